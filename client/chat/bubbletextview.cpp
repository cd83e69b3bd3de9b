#include "bubbletextview.h"

#include <cmath>

#include <QDesktopServices>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextOption>
#include <QUrl>

namespace {
// An address as people write them in chat: up to a blank, without the
// punctuation that usually ends the sentence around it.
const QRegularExpression &addressPattern()
{
    static const QRegularExpression pattern(
        R"((?:https?://|mailto:)[^\s<>"]+[^\s<>".,;:!?)\]}'，。；：！？）】])",
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}
} // namespace

BubbleTextView::BubbleTextView(QWidget *parent)
    : QTextBrowser(parent)
{
    setObjectName("bubbleText");
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::LinksAccessibleByMouse);
    setContextMenuPolicy(Qt::NoContextMenu);
    document()->setDocumentMargin(0);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setLineWrapMode(QTextEdit::FixedPixelWidth);
    connect(this, &QTextBrowser::anchorClicked, this, &BubbleTextView::follow);
    hide();
}

void BubbleTextView::open(int row, const QString &text, const QRect &area, const QFont &font, const QColor &ink,
                          const QColor &body)
{
    m_row = row;
    // The window's style sheet gives every widget its small font; this one
    // keeps the bubble's, which the text was laid out in.
    const QColor marked = ink == Qt::white ? QColor(Qt::white) : QColor(179, 215, 255);
    const QColor markedInk = ink == Qt::white ? body : ink;
    setStyleSheet(QString("QTextBrowser#bubbleText{background-color: %1; color: %2; border: none;"
                          "font-family: \"%3\"; font-size: %4pt;"
                          "selection-background-color: %5; selection-color: %6;}")
                      .arg(body.name(), ink.name(), font.family())
                      .arg(font.pointSize())
                      .arg(marked.name(), markedInk.name()));
    ensurePolished();
    // The bubble draws a line up to a pixel wider than its area.
    const int width = area.width() + 1;
    setLineWrapColumnOrWidth(width);
    document()->setDefaultFont(font);
    document()->setTextWidth(width);

    fill(document(), text, ink);

    const int height = int(std::ceil(document()->size().height()));
    setGeometry(area.left(), area.top() + (area.height() - height) / 2, width, height);
    show();
    raise();
}

void BubbleTextView::close()
{
    m_row = -1;
    hide();
    clear();
}

bool BubbleTextView::fill(QTextDocument *document, const QString &text, const QColor &ink)
{
    // Plain text, with the addresses as anchors: nothing in it is markup.
    document->clear();
    QTextCursor cursor(document);
    QTextCharFormat plain;
    QTextCharFormat link;
    link.setAnchor(true);
    link.setFontUnderline(true);
    link.setForeground(ink == Qt::white ? QColor(Qt::white) : QColor(22, 120, 200));
    bool any = false;
    int at = 0;
    QRegularExpressionMatchIterator found = addressPattern().globalMatch(text);
    while (found.hasNext()) {
        const QRegularExpressionMatch match = found.next();
        const QUrl url(match.captured(), QUrl::StrictMode);
        if (!followable(url))
            continue;
        cursor.insertText(text.mid(at, match.capturedStart() - at), plain);
        link.setAnchorHref(url.toString(QUrl::FullyEncoded));
        cursor.insertText(match.captured(), link);
        at = match.capturedEnd();
        any = true;
    }
    cursor.insertText(text.mid(at), plain);
    return any;
}

bool BubbleTextView::hasLinks(const QString &text)
{
    QRegularExpressionMatchIterator found = addressPattern().globalMatch(text);
    while (found.hasNext()) {
        if (followable(QUrl(found.next().captured(), QUrl::StrictMode)))
            return true;
    }
    return false;
}

bool BubbleTextView::followable(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (!url.isValid())
        return false;
    if (scheme == "mailto")
        return !url.path().isEmpty();
    return (scheme == "http" || scheme == "https") && !url.host().isEmpty();
}

void BubbleTextView::follow(const QUrl &url)
{
    // Checked again: only what was made a link here, and only these schemes.
    if (followable(url))
        QDesktopServices::openUrl(url);
}

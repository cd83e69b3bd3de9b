#include "qnchatmessage.h"

#include <algorithm>
#include <cmath>

#include <QDateTime>
#include <QDebug>
#include <QLabel>
#include <QMovie>
#include <QPainter>
#include <QPolygon>
#include <QAbstractTextDocumentLayout>
#include <QTextDocument>
#include <QTextOption>

#include "bubblemeasure.h"
#include "clientlog.h"
#include "timerows.h"
#include "wrappedtext.h"

namespace {
const QColor kOwnBody(75, 164, 242);
const QColor kFailedMark(220, 50, 47);
const QColor kPeerBody(255, 255, 255);
const QColor kPeerOutline(234, 234, 234);
const QColor kPeerText(51, 51, 51);
const QColor kClockText(153, 153, 153);
const int kRadius = 4;
// Least room between the text's lines and the body's top and bottom edges.
const int kMinTextMargin = 5;
// Texts up to this long are laid out unwrapped first when their lines are short.
const int kShortText = 2000;

// Wrapped at word boundaries, or anywhere where a word does not fit.
QTextOption textOption(Qt::Alignment alignment)
{
    QTextOption option(alignment);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return option;
}

// Widths are measured truncated, so a line can be up to a pixel wider than its
// area; lay it out in that extra pixel rather than wrap its last word away.
QRectF textArea(const QRect &rect)
{
    return QRectF(rect).adjusted(0, 0, 1, 0);
}

// Characters in the longest line of `text`.
int longestLine(const QString &text)
{
    int longest = 0;
    for (int from = 0;;) {
        const int feed = text.indexOf(QLatin1Char('\n'), from);
        longest = std::max(longest, (feed < 0 ? text.size() : feed) - from);
        if (feed < 0)
            return longest;
        from = feed + 1;
    }
}

QPolygon triangle(QPoint a, QPoint b, QPoint c)
{
    QPolygon polygon;
    polygon << a << b << c;
    return polygon;
}
} // namespace

QNChatMessage::QNChatMessage(QWidget *parent)
    : QWidget(parent)
{
    QFont f = font();
    f.setFamily("MicrosoftYaHei");
    f.setPointSize(12);
    setFont(f);
    // The chat window's sheet gives every widget a 9-point font; a bubble
    // keeps its own, which all of its geometry is measured in.
    setStyleSheet("QNChatMessage{font: 12pt \"MicrosoftYaHei\";}");

    m_peerAvatar = QPixmap(":/sys/img/Customer Copy.png");
    m_ownAvatar = QPixmap(":/sys/img/CustomerService.png");

    m_spinnerMovie = new QMovie(this);
    m_spinnerMovie->setFileName(":/sys/img/loading4.gif");
    m_spinner = new QLabel(this);
    m_spinner->setMovie(m_spinnerMovie);
    m_spinner->resize(16, 16);
    m_spinner->setAttribute(Qt::WA_TranslucentBackground, true);
    m_spinner->setAutoFillBackground(false);
}

QSize QNChatMessage::getRealString(QString src)
{
    ensurePolished(); // style sheets settle the font
    BubbleMeasure measure(font(), m_textMaxWidth, m_sideSpace);
    m_lineSpacing = measure.lineSpacing();
    return measure.measure(src);
}

QSize QNChatMessage::fontRect(QString str)
{
    m_text = str;
    const int w = width();
    m_frameMaxWidth = w - 150;
    m_textMaxWidth = w - 174;
    m_sideSpace = 174;

    ensurePolished(); // style sheets settle the font
    BubbleMeasure measure(font(), m_textMaxWidth, m_sideSpace);
    m_lineSpacing = measure.lineSpacing();
    // A short text of short lines most likely fits unwrapped, as a narrow
    // body draws it: laid out so first, it gives the measurement its lines'
    // advances and is drawn as it is, shaped once.
    std::shared_ptr<const WrappedText> unwrapped;
    if (m_text.size() <= kShortText && longestLine(m_text) * 2 <= m_textMaxWidth) {
        unwrapped = std::make_shared<const WrappedText>(m_text, font(), WrappedText::kUnwrapped);
        unwrapped->advances([&measure](const QString &line, qreal advance) { measure.know(line, advance); });
    }
    // Where the measurement needs the lines the text takes when drawn, the
    // text is wide: its layout for a wide body gives them and is kept.
    std::shared_ptr<const WrappedText> wide;
    measure.setDrawnLines([&]() -> qint64 {
        if (m_textMaxWidth < 1)
            return -1;
        wide = std::make_shared<const WrappedText>(m_text, font(), m_textMaxWidth + 1);
        return wide->wrapsAnywhere() ? -1 : wide->lineCount();
    });
    const QSize size = measure.measure(m_text);
    qCDebug(lcClient) << "fontRect Size:" << size;
    int rowHeight = std::max(size.height(), 30);
    placeRects(w, size.width(), rowHeight);

    // The painter wraps on its own, at word boundaries; the body gets room for
    // every line it draws (the text may reach into half of the body's inner
    // margin), so no character is cut off.
    if (m_narrow && unwrapped)
        m_wrapped = unwrapped;
    else if (wide && !m_narrow && wide->width() == textArea(m_ownTextRect).width())
        m_wrapped = wide;
    else
        m_wrapped = layOutText(m_text);
    if (m_wrapped) {
        const qint64 needed = qint64(std::ceil(m_wrapped->height())) + kMinTextMargin * 2 + m_lineSpacing;
        if (needed > rowHeight) {
            rowHeight = int(std::min<qint64>(needed, QWIDGETSIZE_MAX));
            placeRects(w, size.width(), rowHeight);
        }
    }
    return QSize(size.width(), rowHeight);
}

void QNChatMessage::place(int width, QSize rowSize, int lineSpacing)
{
    m_frameMaxWidth = width - 150;
    m_textMaxWidth = width - 174;
    m_sideSpace = 174;
    m_lineSpacing = lineSpacing;
    m_rowSize = rowSize;
    placeRects(width, rowSize.width(), rowSize.height());
}

void QNChatMessage::placeRects(int w, int measuredWidth, int rowHeight)
{
    m_peerAvatarRect = QRect(20, 10, 40, 40);
    m_ownAvatarRect = QRect(w - 60, 10, 40, 40);
    const int top = m_lineSpacing / 4 * 3;
    const int frameHeight = rowHeight - m_lineSpacing;

    m_peerTailRect = QRect(QPoint(65, top), QPoint(70, top));
    m_ownTailRect = QRect(QPoint(w - 71, top), QPoint(w - 66, top));

    m_narrow = measuredWidth < m_textMaxWidth + m_sideSpace;
    if (m_narrow) {
        m_peerFrameRect = QRect(QPoint(71, top), QPoint(measuredWidth - 80, top + frameHeight - 1));
        m_ownFrameRect = QRect(QPoint(w - measuredWidth + 79, top), QPoint(w - 72, top + frameHeight - 1));
    } else {
        m_peerFrameRect = QRect(QPoint(71, top), QPoint(w - 80, top + frameHeight - 1));
        m_ownFrameRect = QRect(QPoint(79, top), QPoint(w - 72, top + frameHeight - 1));
    }
    m_peerTextRect = QRect(83, top + 10, m_peerFrameRect.width() - 24, frameHeight - 20);
    m_ownTextRect = QRect(m_ownFrameRect.left() + 12, top + 10, m_ownFrameRect.width() - 24, frameHeight - 20);
}

const QRect &QNChatMessage::textRect() const
{
    return m_kind == User_Own ? m_ownTextRect : m_peerTextRect;
}

std::shared_ptr<const WrappedText> QNChatMessage::layOutText(const QString &text) const
{
    if (text.isEmpty())
        return nullptr;
    // In a narrow body every line fits, as measured by its advance; line
    // breaking would also count the last character's overhang and wrap it to
    // a line the body has no room for, so such lines are not wrapped at all.
    // Both text areas have the same width.
    return std::make_shared<const WrappedText>(text, font(),
                                               m_narrow ? WrappedText::kUnwrapped : textArea(m_ownTextRect).width());
}

void QNChatMessage::setText(QString text, QString time, QSize allSize, User_Type userType)
{
    if (text != m_text)
        m_wrapped.reset();
    m_text = text;
    m_kind = userType;
    m_stamp = time;
    bool ok = false;
    const qint64 seconds = time.toLongLong(&ok);
    m_clock = TimeRows::label(ok ? seconds : 0);
    m_rowSize = allSize;

    if (userType == User_Own) {
        if (!m_delivered) {
            m_spinner->move(m_ownFrameRect.left() - m_spinner->width() - 10,
                            m_ownFrameRect.top() + m_ownFrameRect.height() / 2 - m_spinner->height() / 2);
            m_spinner->show();
            m_spinnerMovie->start();
        }
    } else {
        m_spinner->hide();
    }
    update();
}

void QNChatMessage::setTextSuccess()
{
    m_spinner->hide();
    m_spinnerMovie->stop();
    m_delivered = true;
}

QRect QNChatMessage::markRect() const
{
    const QSize spin = m_spinner->size();
    const QRect &body = m_ownFrameRect;
    int centre = body.top() + body.height() / 2;
    const bool cut = !m_shown.isEmpty() && (m_shown.top() > body.top() || m_shown.bottom() < body.bottom() + 1);
    if (cut) {
        // Beside the last line in view, never outside the body.
        const int lastLine = int(std::min<qreal>(m_shown.bottom(), m_ownTextRect.bottom() + 1)) - m_lineSpacing / 2;
        const int highest = std::max(body.top(), int(std::ceil(m_shown.top()))) + spin.height() / 2;
        centre = std::max(std::min(lastLine, body.bottom() - spin.height() / 2), highest);
    }
    return QRect(QPoint(body.left() - spin.width() - 10, centre - spin.height() / 2), spin);
}

void QNChatMessage::setRow(const QString &text, const QString &time, User_Type kind, bool delivered)
{
    m_text = text;
    m_stamp = time;
    m_kind = kind;
    m_delivered = delivered;
    m_wrapped.reset();
    if (kind == User_Stamp) {
        bool ok = false;
        const qint64 seconds = time.toLongLong(&ok);
        m_clock = TimeRows::label(ok ? seconds : 0);
    }
}

void QNChatMessage::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    paint(&painter, rect(), QRectF(event->rect()), m_wrapped.get());
}

void QNChatMessage::drawText(QPainter *painter, const QRect &rect, const QRectF &exposed, const WrappedText *text,
                            const QColor &ink) const
{
    const QRectF area = textArea(rect);
    if (m_linked == nullptr) {
        if (text)
            text->draw(painter, area, exposed);
        return;
    }
    // Vertically centred, as the wrapped text is.
    const QPointF origin(area.left(), area.top() + (area.height() - m_linked->size().height()) / 2);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette.setColor(QPalette::Text, ink);
    context.clip = exposed.translated(-origin);
    painter->save();
    painter->translate(origin);
    m_linked->documentLayout()->draw(painter, context);
    painter->restore();
}

void QNChatMessage::paint(QPainter *painter, const QRect &area, const QRectF &exposed, const WrappedText *text,
                          const QPixmap &spinnerFrame) const
{
    std::shared_ptr<const WrappedText> made;
    if (!text && !m_linked && (m_kind == User_Own || m_kind == User_Peer)) {
        made = layOutText(m_text);
        text = made.get();
    }
    painter->save();
    painter->setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    painter->setPen(Qt::NoPen);

    if (m_kind == User_Peer) {
        painter->drawPixmap(m_peerAvatarRect, m_peerAvatar);

        painter->setBrush(kPeerOutline);
        painter->drawRoundedRect(m_peerFrameRect.adjusted(-1, -1, 1, 1), kRadius, kRadius);
        painter->setBrush(kPeerBody);
        painter->drawRoundedRect(m_peerFrameRect, kRadius, kRadius);

        const int tailLeft = m_peerTailRect.left();
        const int tailRight = m_peerTailRect.right();
        painter->setPen(QPen(kPeerBody));
        painter->drawPolygon(triangle(QPoint(tailLeft, 30), QPoint(tailRight + 1, 25), QPoint(tailRight + 1, 35)));
        painter->setPen(QPen(kPeerOutline));
        painter->drawLine(QPoint(tailLeft - 1, 30), QPoint(tailRight + 1, 24));
        painter->drawLine(QPoint(tailLeft - 1, 30), QPoint(tailRight + 1, 36));

        painter->setPen(QPen(kPeerText));
        drawText(painter, m_peerTextRect, exposed, text, kPeerText);
    } else if (m_kind == User_Own) {
        painter->drawPixmap(m_ownAvatarRect, m_ownAvatar);

        painter->setBrush(kOwnBody);
        painter->drawRoundedRect(m_ownFrameRect, kRadius, kRadius);

        const int tailLeft = m_ownTailRect.left();
        const int tailRight = m_ownTailRect.right();
        painter->setPen(QPen(kOwnBody));
        painter->drawPolygon(triangle(QPoint(tailRight + 1, 30), QPoint(tailLeft, 25), QPoint(tailLeft, 35)));

        painter->setPen(QPen(Qt::white));
        drawText(painter, m_ownTextRect, exposed, text, Qt::white);
        if (m_failed) {
            // A red disc with a white "!": not delivered; a click sends it again.
            const QRectF mark = QRectF(markRect()).adjusted(0.5, 0.5, -0.5, -0.5);
            painter->setPen(Qt::NoPen);
            painter->setBrush(kFailedMark);
            painter->drawEllipse(mark);
            painter->setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
            const qreal x = mark.center().x();
            painter->drawLine(QPointF(x, mark.top() + 3.5), QPointF(x, mark.center().y() + 1.5));
            painter->drawPoint(QPointF(x, mark.bottom() - 3.5));
        } else if (m_waiting) {
            // A clock: waits for the connection, goes out by itself.
            const QRectF mark = QRectF(markRect()).adjusted(2.5, 2.5, -2.5, -2.5);
            painter->setBrush(Qt::NoBrush);
            painter->setPen(QPen(kOwnBody, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter->drawEllipse(mark);
            const QPointF c = mark.center();
            const QPointF hands[] = {QPointF(c.x(), mark.top() + mark.height() * 0.2), c,
                                     QPointF(c.x() + mark.width() * 0.28, c.y())};
            painter->drawPolyline(hands, 3);
        } else if (m_stored) {
            // A tray with an arrow into it: kept by the server until the addressee comes.
            const QRectF mark = QRectF(markRect()).adjusted(2.5, 2.5, -2.5, -2.5);
            painter->setBrush(Qt::NoBrush);
            painter->setPen(QPen(kOwnBody, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            const qreal trayTop = mark.top() + mark.height() * 0.55;
            const QPointF tray[] = {QPointF(mark.left(), trayTop), QPointF(mark.left(), mark.bottom()),
                                    QPointF(mark.right(), mark.bottom()), QPointF(mark.right(), trayTop)};
            painter->drawPolyline(tray, 4);
            const qreal x = mark.center().x();
            const qreal tip = mark.bottom() - mark.height() * 0.2;
            painter->drawLine(QPointF(x, mark.top()), QPointF(x, tip));
            const qreal wing = mark.width() * 0.22;
            const QPointF head[] = {QPointF(x - wing, tip - wing), QPointF(x, tip), QPointF(x + wing, tip - wing)};
            painter->drawPolyline(head, 3);
        } else if (m_confirmed) {
            // A small tick: the server says it reached someone.
            const QRectF mark = QRectF(markRect()).adjusted(3, 4, -3, -4);
            painter->setBrush(Qt::NoBrush);
            painter->setPen(QPen(kOwnBody, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            const QPointF points[] = {QPointF(mark.left(), mark.center().y()),
                                      QPointF(mark.left() + mark.width() * 0.38, mark.bottom()),
                                      QPointF(mark.right(), mark.top())};
            painter->drawPolyline(points, 3);
        } else if (!m_delivered && !spinnerFrame.isNull()) {
            painter->drawPixmap(markRect(), spinnerFrame);
        }
    } else if (m_kind == User_Stamp) {
        QFont clockFont = font();
        clockFont.setFamily("MicrosoftYaHei");
        clockFont.setPointSize(10);
        painter->setFont(clockFont);
        painter->setPen(QPen(kClockText));
        painter->drawText(QRectF(area), m_clock, textOption(Qt::AlignCenter));
    }
    painter->restore();
}

/*
 * Measures and paints the rows of a ChatRowModel with one hidden QNChatMessage, which is laid out
 * at each row's width and then asked for sizes, text areas and marks, or told to paint. Each row
 * has a Measured entry in m_sizes, indexed by row and kept in step through the model's insert,
 * remove and reset signals. Laid-out texts are kept in m_texts, bounded by byte cost, and link
 * documents in m_linked. Entries are valid only for the width and font generation they were made
 * with. When a long backlog opens, rows far above the newest get a three-line estimate. The
 * m_quiet timer then measures them in time slices, and sigSizesChanged is emitted when a wrong
 * estimate has to be corrected. A left click on a failed row's mark emits sigResend, and hovering
 * a mark shows that row's note.
 */
#include "chatrowdelegate.h"

#include <algorithm>

#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QMovie>
#include <QPainter>
#include <QTextDocument>
#include <QToolTip>

#include "bubbletextview.h"
#include "chatrowmodel.h"
#include "deliverytracker.h"
#include "qnchatmessage.h"
#include "sendqueue.h"
#include "wrappedtext.h"

namespace {
QNChatMessage::User_Type bubbleKind(ChatRow::Kind kind)
{
    // A time row falls through to the stamp type.
    switch (kind) {
    case ChatRow::Own:
        return QNChatMessage::User_Own;
    case ChatRow::Peer:
        return QNChatMessage::User_Peer;
    case ChatRow::Time:
        break;
    }
    return QNChatMessage::User_Stamp;
}

// Laid-out texts kept, in estimated bytes: a few screenfuls of rows and a
// couple of very long ones, not one per row.
const int kTextCacheBytes = 4 * 1024 * 1024;

// With the 4 MiB budget, a 1,000-character text costs 1024 + 48 × 1000 = 49,024 bytes. Texts from
// about 87,360 characters upward cost the whole budget.
int costOf(const WrappedText &text)
{
    // Layout object, then glyphs per character. A row bigger than the whole
    // cache is still kept (alone), or each paint would lay it out again.
    return int(std::min<qint64>(1024 + 48 * qint64(text.size()), kTextCacheBytes));
}
// A group peer's row: the sender's name above the bubble.
bool namesSender(const ChatRow &row)
{
    return row.kind == ChatRow::Peer && !row.sender.isEmpty();
}

// Where the sender's name starts: above the bubble, right of the avatar.
const int kSenderLeft = 71;
} // namespace

ChatRowDelegate::ChatRowDelegate(ChatRowModel *model, QWidget *window, QWidget *bubbleParent, QMovie *spinner,
                                 QObject *parent)
    : QStyledItemDelegate(parent),
      m_model(model),
      m_window(window),
      m_spinner(spinner),
      m_bubble(new QNChatMessage(bubbleParent)),
      m_linked(64),
      m_texts(kTextCacheBytes)
{
    m_bubble->hide();
    // Polished first, so the style's font is in effect before the line height is read.
    m_bubble->ensurePolished();
    // Three lines of text is the height given to a row that is only estimated.
    m_oneLine = 3 * lineStep();
    // Watched for its font changes.
    m_bubble->installEventFilter(this);
    m_sizes.resize(size_t(model->rowCount()));
    // Sizes and laid-out texts are kept by row: rows put or taken above
    // others move them.
    connect(model, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex &, int first, int last) {
        m_texts.clear();
        m_linked.clear();
        // The count of estimated rows drops by the removed ones, so the last measured estimate
        // still brings the count to zero.
        m_estimated -= int(std::count_if(m_sizes.begin() + first, m_sizes.begin() + last + 1,
                                         [](const Measured &m) { return m.estimated; }));
        m_sizes.erase(m_sizes.begin() + first, m_sizes.begin() + last + 1);
        // The measuring cursor moves back so no row that shifted into the gap is skipped.
        m_unmeasured = std::min(m_unmeasured, first);
    });
    connect(model, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex &, int first, int last) {
        m_sizes.insert(m_sizes.begin() + first, size_t(last - first + 1), Measured());
        m_unmeasured = std::min(m_unmeasured, first);
        // Rows appended at the end shift no cached row numbers. Rows put above others, such as an
        // older page, do, so the texts are dropped.
        if (last + 1 < m_model->rowCount())
            m_texts.clear();
        m_linked.clear();
        // Rows of a shown window are measured in the turn they come in, so the
        // view's next layout, however many turns later, finds them measured.
        if (m_window->isVisible()) {
            for (int row = first; row <= last; ++row)
                measured(row);
        } else {
            // A hidden window measures its rows later. Each insertion restarts the timer, so a
            // burst of rows is measured once it stops.
            m_quiet.start(kQuietMs);
        }
    });
    connect(model, &QAbstractItemModel::modelReset, this, [this] {
        m_texts.clear();
        m_linked.clear();
        m_sizes.assign(size_t(m_model->rowCount()), Measured());
        m_unmeasured = 0;
        m_estimated = 0;
    });
    m_quiet.setSingleShot(true);
    connect(&m_quiet, &QTimer::timeout, this, &ChatRowDelegate::measureSlice);
}

ChatRowDelegate::~ChatRowDelegate() = default;

bool ChatRowDelegate::eventFilter(QObject *watched, QEvent *event)
{
    // A new font makes every cached size stale; the key says which are.
    if (watched == m_bubble && event->type() == QEvent::FontChange) {
        // m_font is a generation counter. measured compares each entry's font field with it, so
        // every old entry is re-measured on its next use.
        ++m_font;
        m_oneLine = 3 * lineStep();
        m_texts.clear();
        m_linked.clear();
    }
    return QStyledItemDelegate::eventFilter(watched, event);
}

void ChatRowDelegate::measureSlice()
{
    // Measures from the cursor on for kSliceMs at most. It starts again on a zero timeout, so the
    // event loop runs between slices. A shown window with no estimates left stops here, because
    // sizeHint and paint measure any remaining rows when they need them.
    QElapsedTimer slice;
    slice.start();
    const int rows = m_model->rowCount();
    while (m_unmeasured < rows && !slice.hasExpired(kSliceMs))
        measured(m_unmeasured++);
    if (m_unmeasured < rows && (!m_window->isVisible() || m_estimated > 0))
        m_quiet.start(0);
}

QSize ChatRowDelegate::measure(int row) const
{
    return measured(row).size;
}

int ChatRowDelegate::rowWidth() const
{
    // Never negative, even when m_widthTaken exceeds the window's width.
    return std::max(0, m_window->width() - m_widthTaken);
}

const ChatRowDelegate::Measured &ChatRowDelegate::measured(int row) const
{
    Measured &m = m_sizes[size_t(row)];
    const int width = rowWidth();
    // The entry is reused only if it has a size and was made at this width and font generation.
    if (m.size.isValid() && m.width == width && m.font == m_font)
        return m;
    const ChatRow &r = m_model->at(row);
    // The estimate is kept so the real height can be compared with it.
    const QSize laidOut = m.estimated ? m.size : QSize();
    if (r.kind == ChatRow::Time) {
        m.size = QSize(width, kTimeRowHeight);
    } else {
        m_bubble->setFixedWidth(width);
        m.size = m_bubble->fontRect(r.text);
        m.lineSpacing = m_bubble->lineSpacing();
        if (namesSender(r))
            m.size.rheight() += kSenderLineHeight;
        // The layout the measuring produced is cached, so the first paint does not redo it. A row
        // with no layout loses any stale one.
        if (std::shared_ptr<const WrappedText> text = m_bubble->wrappedText())
            m_texts.insert(row, new std::shared_ptr<const WrappedText>(text), costOf(*text));
        else
            m_texts.remove(row);
    }
    m.width = width;
    m.font = m_font;
    // Once the last estimate is resolved, one sigSizesChanged is emitted if any of them had the
    // wrong height. For example, three estimated rows where one really takes four lines give a
    // single signal after the third is measured.
    if (m.estimated) {
        m.estimated = false;
        m_estimateWrong = m_estimateWrong || m.size.height() != laidOut.height();
        if (--m_estimated == 0 && m_estimateWrong) {
            m_estimateWrong = false;
            emit const_cast<ChatRowDelegate *>(this)->sigSizesChanged();
        }
    }
    return m;
}

QSize ChatRowDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    const int row = index.row();
    Measured &m = m_sizes[size_t(row)];
    if (m.estimated)
        return m.size;
    // An unmeasured message row more than kMeasureAtOnce rows above the end gets the estimate.
    // Time rows cost nothing to measure and are sized at once.
    if (!m.size.isValid() && row + kMeasureAtOnce < m_model->rowCount() && m_model->at(row).kind != ChatRow::Time) {
        // Far above the newest rows of a long backlog: measured in slices
        // later, so opening the window does not wait for all of them.
        m.estimated = true;
        ++m_estimated;
        m.size = QSize(rowWidth(), m_oneLine);
        // The slices are started only if they are not already scheduled.
        if (!m_quiet.isActive())
            m_quiet.start(0);
        return m.size;
    }
    return measure(row);
}

void ChatRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The item's own background and selection, as for an empty row.
    QStyleOptionViewItem panel(option);
    initStyleOption(&panel, index);
    const QWidget *view = option.widget;
    QStyle *style = view ? view->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &panel, painter, view);

    const int row = index.row();
    // Read before measuring, since measured clears the estimate.
    const QSize laidOut = m_sizes[size_t(row)].estimated ? m_sizes[size_t(row)].size : QSize();
    const Measured &m = measured(row);
    // The view laid this row out at its estimate, so it must lay out again.
    if (laidOut.isValid() && laidOut.height() != m.size.height())
        emit const_cast<ChatRowDelegate *>(this)->sigSizesChanged(); // in view with a wrong estimate
    const ChatRow &r = m_model->at(row);
    const int senderLine = namesSender(r) ? kSenderLineHeight : 0;
    // The bubble's height excludes the sender's line, which is drawn above it.
    const QSize bubbleSize(m.size.width(), m.size.height() - senderLine);
    m_bubble->place(m.width, bubbleSize, m.lineSpacing);
    m_bubble->setRow(r.text, r.stamp, bubbleKind(r.kind), r.delivered);
    m_bubble->setFailed(!r.failure.isEmpty());
    m_bubble->setConfirmed(r.confirmed);
    m_bubble->setStored(r.stored);
    m_bubble->setWaiting(r.waiting);
    // The visible part is moved into the bubble's coordinates, below the name line.
    m_bubble->setShown(shownPart(option).translated(0, -senderLine));
    m_bubble->setLinked(r.isMessage() ? linked(row, textArea(row)) : nullptr);

    std::shared_ptr<const WrappedText> text;
    if (r.isMessage()) {
        // The cached layout is used, or the text is laid out now and cached for later paints.
        if (std::shared_ptr<const WrappedText> *cached = m_texts.object(row)) {
            text = *cached;
        } else if ((text = m_bubble->layOutText(r.text))) {
            m_texts.insert(row, new std::shared_ptr<const WrappedText>(text), costOf(*text));
        }
    }

    // A row keeps the width it was measured for, whatever the item's width.
    const QRect area(0, 0, m.width, option.rect.height() - senderLine);
    const QRect &clip = area;
    QRectF exposed = clip;
    // Exposed is the part of the area inside the view, in the bubble's coordinates.
    if (view)
        exposed &= QRectF(view->rect()).translated(-option.rect.topLeft() - QPoint(0, senderLine));
    painter->save();
    painter->translate(option.rect.topLeft());
    if (senderLine > 0) {
        // Plain text, cut short to the bubble's width: a nickname is never markup.
        const QRect line(kSenderLeft, 0, std::max(0, m.width - kSenderLeft - 80), senderLine);
        painter->setPen(QColor(128, 128, 128));
        painter->setFont(view ? view->font() : QApplication::font());
        const QString name = painter->fontMetrics().elidedText(r.sender, Qt::ElideRight, line.width());
        painter->drawText(line, Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine, name);
        // The bubble is painted below the name line.
        painter->translate(0, senderLine);
    }
    painter->setClipRect(clip, Qt::IntersectClip);
    // The spinner's current frame is drawn only while the outcome of the row's send is unknown.
    m_bubble->paint(painter, area, exposed, text.get(), r.sending() ? m_spinner->currentPixmap() : QPixmap());
    painter->restore();
}

QRect ChatRowDelegate::markRect(int row, const QRectF &shown) const
{
    const Measured &m = measured(row);
    m_bubble->place(m.width, m.size, m.lineSpacing);
    m_bubble->setShown(shown);
    return m_bubble->markRect();
}

const QTextDocument *ChatRowDelegate::linked(int row, const QRect &textRect) const
{
    Measured &m = m_sizes[size_t(row)];
    const ChatRow &r = m_model->at(row);
    // links is -1 until checked, then 0 or 1. Texts longer than kLinkedMaxLength never get a
    // document.
    if (m.links < 0)
        m.links = r.text.size() <= kLinkedMaxLength && BubbleTextView::hasLinks(r.text) ? 1 : 0;
    if (m.links == 0)
        return nullptr;
    // The bubble draws a line up to a pixel wider than its area.
    const int width = textRect.width() + 1;
    QTextDocument *document = m_linked.object(row);
    // The document is rebuilt when the text width or the bubble's font has changed since it was
    // made.
    if (document == nullptr || int(document->textWidth()) != width || document->defaultFont() != textFont()) {
        document = new QTextDocument;
        document->setDocumentMargin(0);
        document->setDefaultFont(textFont());
        QTextOption option = document->defaultTextOption();
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        document->setDefaultTextOption(option);
        // Own text is white and peer text is dark grey.
        BubbleTextView::fill(document, r.text, r.kind == ChatRow::Own ? QColor(Qt::white) : QColor(51, 51, 51));
        document->setTextWidth(width);
        m_linked.insert(row, document);
    }
    return document;
}

QRect ChatRowDelegate::textArea(int row) const
{
    const Measured &m = measured(row);
    const ChatRow &r = m_model->at(row);
    // Below the sender's name, where paint puts the bubble.
    const int senderLine = namesSender(r) ? kSenderLineHeight : 0;
    m_bubble->place(m.width, QSize(m.size.width(), m.size.height() - senderLine), m.lineSpacing);
    const QRect text = r.kind == ChatRow::Own ? m_bubble->ownTextRect() : m_bubble->peerTextRect();
    return text.translated(0, senderLine);
}

QFont ChatRowDelegate::textFont() const
{
    m_bubble->ensurePolished();
    return m_bubble->font();
}

int ChatRowDelegate::lineStep() const
{
    m_bubble->ensurePolished();
    return QFontMetrics(m_bubble->font()).lineSpacing();
}

// The viewport's rectangle in the item's coordinates. It is empty without an item view.
QRectF ChatRowDelegate::shownPart(const QStyleOptionViewItem &option)
{
    const auto *view = qobject_cast<const QAbstractItemView *>(option.widget);
    if (view == nullptr)
        return QRectF();
    return QRectF(view->viewport()->rect()).translated(-option.rect.topLeft());
}

bool ChatRowDelegate::onFailedMark(const QModelIndex &index, const QStyleOptionViewItem &option, QPoint pos) const
{
    const ChatRow &r = m_model->at(index.row());
    return r.kind == ChatRow::Own && !r.failure.isEmpty() && onMark(index, option, pos);
}

bool ChatRowDelegate::onMark(const QModelIndex &index, const QStyleOptionViewItem &option, QPoint pos) const
{
    // A little slack around the small mark.
    return markRect(index.row(), shownPart(option)).adjusted(-4, -4, 4, 4).contains(pos - option.rect.topLeft());
}

bool ChatRowDelegate::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                                  const QModelIndex &index)
{
    // A left release on a failed row's mark asks for a resend and is consumed, so the view does
    // not handle it too.
    if (event->type() == QEvent::MouseButtonRelease) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton && onFailedMark(index, option, mouse->pos())) {
            emit sigResend(index.row());
            return true;
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

bool ChatRowDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                                const QModelIndex &index)
{
    const ChatRow *r = index.isValid() ? &m_model->at(index.row()) : nullptr;
    // Only own rows have a note. A failure note goes first, then waiting in the queue, then stored
    // by the server.
    const QString note = r == nullptr || r->kind != ChatRow::Own ? QString()
                         : !r->failure.isEmpty()                 ? r->failure
                         : r->waiting                            ? SendQueue::waitingNote()
                         : r->stored                             ? DeliveryTracker::storedNote()
                                                                 : QString();
    if (event->type() == QEvent::ToolTip && !note.isEmpty() && onMark(index, option, event->pos())) {
        // Escaped and wrapped so the tooltip never reads it as markup.
        const QString plain = note.toHtmlEscaped();
        QToolTip::showText(event->globalPos(), "<p style='white-space:pre'>" + plain + "</p>", view);
        return true;
    }
    // Any other case hides an open tooltip. A tooltip event is still reported as handled, so no
    // other tooltip shows for the row.
    QToolTip::hideText();
    return event->type() == QEvent::ToolTip;
}

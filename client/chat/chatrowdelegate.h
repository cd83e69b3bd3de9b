#ifndef CHATROWDELEGATE_H
#define CHATROWDELEGATE_H

#include <deque>
#include <memory>

#include <QCache>
#include <QStyledItemDelegate>
#include <QTimer>

class ChatRowModel;
class QMovie;
class QTextDocument;
class QNChatMessage;
class WrappedText;

// Paints the rows of a ChatRowModel with one QNChatMessage, which measures and
// paints each row in turn. The delegate keeps every row's size, measured once
// for a row width and font; the laid-out texts of recently painted rows are
// kept too, so repainting a long row lays nothing out again and draws only
// what is visible.
class ChatRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    // Rows are as wide as `window`; the painting bubble is a hidden child of
    // `bubbleParent`, so it takes the font rules a row widget would take there.
    // `spinner` animates own rows still sending.
    ChatRowDelegate(ChatRowModel *model, QWidget *window, QWidget *bubbleParent, QMovie *spinner,
                    QObject *parent = nullptr);
    ~ChatRowDelegate() override;

    // The row's size, measured now unless known for the current width and font.
    QSize measure(int row) const;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // The tooltip of a failed row's mark says why, as plain text.
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

    // Where an own row's mark (spinner, tick or failed mark) is, in row
    // coordinates, with `shown` the part of the row in view (empty: all).
    QRect markRect(int row, const QRectF &shown = QRectF()) const;
    // Where a message row's text is drawn, in row coordinates, and in what font.
    QRect textArea(int row) const;
    QFont textFont() const;
    // How far one step of the list's scroll bar goes: a line of bubble text.
    int lineStep() const;
    // Rows leave `pixels` at the window's right free (for a panel over the
    // list's right side); rows are measured again for the new width.
    void setWidthTaken(int pixels) { m_widthTaken = pixels; }

    static const int kTimeRowHeight = 40;
    // The line above a group peer's bubble that names the sender.
    static const int kSenderLineHeight = 18;
    // Rows that arrive while the window is hidden are measured once none has
    // come for kQuietMs, kSliceMs at a time, so that a flood is not slowed by
    // measuring rows nobody sees and opening the window later finds them
    // measured. A shown window's rows are measured as they come.
    static const int kQuietMs = 100;
    static const int kSliceMs = 4;
    // A layout measures at most this many rows never measured before (the
    // newest); rows above them, as in a window opened on a long backlog, get
    // a one-line row's size until slices measure them, and the view is laid
    // out again when an estimate was wrong.
    static const int kMeasureAtOnce = 500;
    // Longer texts show their addresses as links only when opened in place.
    static const int kLinkedMaxLength = 4000;

signals:
    // The failed mark of this row was clicked.
    void sigResend(int row);
    // Rows laid out with an estimated size now have their own: lay out again.
    void sigSizesChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

private:
    // A row's size, for the row width and font generation it was measured for.
    struct Measured
    {
        QSize size;
        int width = -1;
        int lineSpacing = 0;
        int font = -1;
        int links = -1; // whether the text holds links; -1 when not known
        bool estimated = false; // laid out with an estimate, not measured since
    };

    // Measures hidden rows for up to kSliceMs; comes back if rows are left.
    void measureSlice();
    // The row's text as a document with links, or null when it has none.
    const QTextDocument *linked(int row, const QRect &textRect) const;

    bool onFailedMark(const QModelIndex &index, const QStyleOptionViewItem &option, QPoint pos) const;
    // Over the row's mark (failure, tick or tray), with a little slack.
    bool onMark(const QModelIndex &index, const QStyleOptionViewItem &option, QPoint pos) const;
    // The part of the row at option.rect that its view shows, in row coordinates.
    static QRectF shownPart(const QStyleOptionViewItem &option);
    // The row's size, measured now unless known for the current width and font.
    const Measured &measured(int row) const;
    // The window's width less what a panel over the rows takes.
    int rowWidth() const;

    ChatRowModel *m_model;
    QWidget *m_window;
    int m_widthTaken = 0;
    QMovie *m_spinner;
    QNChatMessage *m_bubble;
    int m_font = 0; // grows with every font change of the bubble
    // One per model row, in row order; kept in step with the model's rows.
    mutable std::deque<Measured> m_sizes;
    // The texts of rows with links, as documents in the text width, by row.
    mutable QCache<int, QTextDocument> m_linked;
    // Laid-out texts by row, costed in estimated bytes.
    mutable QCache<int, std::shared_ptr<const WrappedText>> m_texts;
    mutable QTimer m_quiet;
    int m_unmeasured = 0; // rows before it are measured, or were when it moved
    mutable int m_estimated = 0; // rows laid out with an estimate, not measured since
    mutable bool m_estimateWrong = false;
    int m_oneLine = 0; // height of a one-line row, the estimate
};

#endif // CHATROWDELEGATE_H

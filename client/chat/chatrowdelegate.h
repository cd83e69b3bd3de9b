#ifndef CHATROWDELEGATE_H
#define CHATROWDELEGATE_H

#include <memory>

#include <QCache>
#include <QStyledItemDelegate>

class ChatRowModel;
class QMovie;
class QNChatMessage;
class WrappedText;

// Paints the rows of a ChatRowModel with one QNChatMessage, which measures and
// paints each row in turn. A row is measured once for a row width and font and
// keeps that size; the laid-out texts of recently painted rows are kept, so
// repainting a long row lays nothing out again and draws only what is visible.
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

    // Where an own row's spinner or failed mark is, in row coordinates.
    QRect markRect(int row) const;

    static const int kTimeRowHeight = 40;

signals:
    // The failed mark of this row was clicked.
    void sigResend(int row);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

private:
    bool onFailedMark(const QModelIndex &index, const QStyleOptionViewItem &option, QPoint pos) const;

private:
    ChatRowModel *m_model;
    QWidget *m_window;
    QMovie *m_spinner;
    QNChatMessage *m_bubble;
    QString m_fontKey;
    // Laid-out texts by row, costed in estimated bytes.
    mutable QCache<int, std::shared_ptr<const WrappedText>> m_texts;
};

#endif // CHATROWDELEGATE_H

#ifndef CHATROWVIEW_H
#define CHATROWVIEW_H

#include <QElapsedTimer>
#include <QListView>
#include <QTimer>

// The chat window's list of rows. The list lays every row out again whenever
// rows are added; with tens of thousands of rows each layout takes
// milliseconds, so during a flood rows appended soon after an expensive
// layout are held back and laid out together a little later (at most a few
// times the last layout's cost after it), instead of once per event-loop turn.
// Short lists are laid out as any list is.
class ChatRowView : public QListView
{
    Q_OBJECT
public:
    explicit ChatRowView(QWidget *parent = nullptr);

    // Whether appended rows wait for a later layout.
    bool holdsRows() const { return m_held.isActive(); }
    void doItemsLayout() override;

    // A list shorter than this, or whose layout is cheaper than this, is
    // never held back.
    static const int kHeldFromRows = 2000;
    static const int kCheapLayoutUs = 1000;
    // How long after a layout the next one may come, in layouts' costs.
    static const int kLayoutsApart = 4;

signals:
    // Rows held back were handed to the layout.
    void heldRowsReleased();

protected:
    void rowsInserted(const QModelIndex &parent, int start, int end) override;

private:
    void release();

    QTimer m_held;
    QElapsedTimer m_sinceLayout;
    qint64 m_layoutUs = 0; // what the last layout cost
    int m_firstHeld = -1;
};

#endif // CHATROWVIEW_H

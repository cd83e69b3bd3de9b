/*
 * Times each layout. In a long list, rows appended too soon after a costly layout reach only
 * QAbstractItemView, and a single-shot timer starts; release then hands them all to QListView in
 * one call and emits heldRowsReleased.
 */
#include "chatrowview.h"

#include <algorithm>

ChatRowView::ChatRowView(QWidget *parent)
    : QListView(parent)
{
    m_held.setSingleShot(true);
    connect(&m_held, &QTimer::timeout, this, &ChatRowView::release);
}

void ChatRowView::doItemsLayout()
{
    QElapsedTimer cost;
    cost.start();
    QListView::doItemsLayout();
    m_layoutUs = cost.nsecsElapsed() / 1000;
    m_sinceLayout.start();
}

void ChatRowView::rowsInserted(const QModelIndex &parent, int start, int end)
{
    const int rows = model()->rowCount(parent);
    const bool appended = end + 1 == rows && rows >= kHeldFromRows;
    // Time left until kLayoutsApart layouts' cost after the last one: a 3000 us layout finished
    // 5000 us ago leaves 7000 us.
    const qint64 waitUs = m_layoutUs * kLayoutsApart - (m_sinceLayout.isValid() ? m_sinceLayout.nsecsElapsed() / 1000 : 0);
    if (m_held.isActive() || (appended && isVisible() && m_layoutUs >= kCheapLayoutUs && waitUs > 0)) {
        // Known to the view (editors, selection) but not laid out yet: the
        // rows laid out before keep their places.
        QAbstractItemView::rowsInserted(parent, start, end);
        if (!m_held.isActive()) {
            m_firstHeld = start;
            // Rounded up to whole milliseconds: 7001 us waits 8 ms.
            m_held.start(int((waitUs + 999) / 1000));
        }
        m_firstHeld = std::min(m_firstHeld, start);
        return;
    }
    QListView::rowsInserted(parent, start, end);
}

void ChatRowView::release()
{
    const int rows = model() ? model()->rowCount(rootIndex()) : 0;
    if (rows > 0)
        QListView::rowsInserted(rootIndex(), std::min(m_firstHeld, rows - 1), rows - 1);
    m_firstHeld = -1;
    emit heldRowsReleased();
}

#ifndef CHATROWMODEL_H
#define CHATROWMODEL_H

#include <vector>

#include <QAbstractListModel>

#include "chatrow.h"

// The rows of one conversation, in order. Adding a row costs the same however
// many there are; the view asks only about the rows it shows.
class ChatRowModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role {
        KindRole = Qt::UserRole + 1,
        StampRole,
        DeliveredRole,
    };

    explicit ChatRowModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    const ChatRow &at(int row) const { return m_rows[size_t(row)]; }
    // The size cache is the delegate's to fill; nothing else in a row changes.
    ChatRow &sizeCacheOf(int row) { return m_rows[size_t(row)]; }
    void append(ChatRow row);
    void setDelivered(int row);
    // Own rows still sending.
    int pendingCount() const { return m_pending; }

private:
    std::vector<ChatRow> m_rows;
    int m_pending = 0;
};

#endif // CHATROWMODEL_H

#ifndef ROOMMEMBERMODEL_H
#define ROOMMEMBERMODEL_H

#include <QAbstractListModel>
#include <QHash>
#include <QVector>

#include "clientitem.h"

// Who is in one group room, in the order they came, shown by nickname.
class RoomMemberModel : public QAbstractListModel
{
    Q_OBJECT
public:
    explicit RoomMemberModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    void setMembers(const QVector<clientItem> &members);
    void add(const QVector<clientItem> &members);
    void remove(const QVector<clientItem> &members);
    const clientItem &at(int row) const { return m_members[row]; }

private:
    void reindex(int from);

    QVector<clientItem> m_members;
    QHash<QString, int> m_rows; // uuid → row
};

#endif // ROOMMEMBERMODEL_H

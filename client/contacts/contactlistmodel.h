#ifndef CONTACTLISTMODEL_H
#define CONTACTLISTMODEL_H

#include <QAbstractListModel>
#include <QHash>
#include <QString>
#include <QVector>

// The rows of a contact group, one per listed user and keyed by identifier.
// Rows are queued by append and reach the view in one insertion per run
// (commit), so a burst of joins costs one relayout, not one per row.
class ContactListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role { UuidRole = Qt::UserRole + 1, NicknameRole, PictureRole };

    explicit ContactListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    // Queues a row at the end; picture 0 marks a row that shows a widget
    // instead of a user (it has no identifier and is never looked up).
    void append(const QString &uuid, const QString &nickname, int picture);
    // Inserts the queued rows; returns how many.
    int commit();

    bool contains(const QString &uuid) const { return m_index.contains(uuid); }
    // Renames a listed or queued user; false if the identifier is not listed.
    bool setNickname(const QString &uuid, const QString &nickname);
    // Removes the user's row, listed or queued; false if there is none.
    bool remove(const QString &uuid);

    // Users listed, queued ones included.
    int people() const { return m_index.size(); }
    int pending() const { return m_queued.size(); }

private:
    struct Row
    {
        QString uuid;
        QString nickname;
        quint64 seq;
        int picture;
    };
    // Rows are appended with rising seq and keep their order, so both lists
    // stay sorted by seq and a row is found by binary search.
    static int find(const QVector<Row> &rows, quint64 seq);

    QVector<Row> m_rows;    // what the view shows
    QVector<Row> m_queued;  // appended, not yet inserted
    QHash<QString, quint64> m_index;  // identifier -> seq of its row
    quint64 m_nextSeq = 0;
};

#endif // CONTACTLISTMODEL_H

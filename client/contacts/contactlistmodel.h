#ifndef CONTACTLISTMODEL_H
#define CONTACTLISTMODEL_H

#include <QAbstractListModel>
#include <QHash>
#include <QString>
#include <QVector>

// The rows of a contact group, one per listed user and keyed by identifier.
// Rows are queued by append and reach the view in one insertion per run
// (commit), so a burst of joins costs one relayout, not one per row. Finding,
// renaming and removing a user's row take O(log n), whatever the list's size.
// A filter on the nickname hides rows without removing the users; while it
// is empty every row shows.
class ContactListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role { UuidRole = Qt::UserRole + 1, NicknameRole, PictureRole, UnreadRole, VerifiedRole };

    explicit ContactListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    // Queues a row at the end; picture 0 marks a row that shows a widget
    // instead of a user (it has no identifier and is never looked up).
    void append(const QString &uuid, const QString &nickname, int picture, bool verified = false);
    // Inserts the queued rows; returns how many.
    int commit();

    bool contains(const QString &uuid) const { return m_index.contains(uuid); }
    // Renames a listed or queued user (a rename may change the verified mark
    // too); false if the identifier is not listed.
    bool setNickname(const QString &uuid, const QString &nickname, bool verified = false);
    // Removes the user's row, listed or queued; false if there is none.
    bool remove(const QString &uuid);

    // Sets the number of unread messages the user's row shows; false if the
    // identifier is not listed.
    bool setUnread(const QString &uuid, int count);

    // Shows only the users whose nickname holds text (case-insensitive); an
    // empty text shows everyone. Rows that show a widget always show.
    void setFilter(const QString &text);

    // The picture of the user's row, or 0 when the identifier is not listed.
    int picture(const QString &uuid) const;

    // Users listed, queued ones included, whether the filter shows them or not.
    int people() const { return m_index.size(); }

    // Public only for the type information below.
    struct Slot
    {
        QString uuid;
        QString nickname;
        int picture;
        bool alive;
        int unread;
        bool verified;
    };

private:
    // Slots keep the order rows were appended in and never move, so a user's
    // slot stays valid; a removed row leaves a dead slot. A Fenwick tree
    // counts the live shown slots the filter lets through, mapping slot to
    // row and row to slot.
    bool passes(const Slot &slot) const;
    void rowChanged(int slot, bool wasShown, int role);
    void treeAdd(int slot, int delta);
    int rowOfSlot(int slot) const;  // live shown slots before it
    int slotOfRow(int row) const;
    void rebuild(bool dropDead);

    QVector<Slot> m_slots;
    QVector<int> m_tree;  // 1-based; covers the first m_tree.size() - 1 slots
    int m_shown = 0;      // slots [0, m_shown) have been inserted into the view
    int m_rows = 0;       // live slots among them that pass the filter
    int m_dead = 0;
    QHash<QString, int> m_index;  // identifier -> slot
    QString m_filter;
};

// Slots are moved as bytes when the vector grows.
Q_DECLARE_TYPEINFO(ContactListModel::Slot, Q_MOVABLE_TYPE);

#endif // CONTACTLISTMODEL_H

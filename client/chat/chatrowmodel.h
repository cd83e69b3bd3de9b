#ifndef CHATROWMODEL_H
#define CHATROWMODEL_H

#include <vector>

#include <QAbstractListModel>
#include <QHash>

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
        FailureRole,
        ConfirmedRole,
        StoredRole,
        WaitingRole,
    };

    explicit ChatRowModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    const ChatRow &at(int row) const { return m_rows[size_t(row)]; }
    void append(ChatRow row);
    // Puts rows above the first, after taking away the first `dropFirst` rows.
    void prepend(std::vector<ChatRow> rows, int dropFirst = 0);
    void setHistoryId(int row, qint64 id) { m_rows[size_t(row)].historyId = id; }
    // The row went out: confirmed by the server as reaching someone, or taken
    // by a connection whose server does not confirm. A confirmation also
    // turns a failed row into a delivered one.
    void setDelivered(int row, bool confirmed = false);
    // An own row waits for the outcome of request id, and keeps it, for a
    // late confirmation and for sending again with the same id, until confirmed.
    void setRequest(int row, quint64 id);
    // The row waiting for request id, or -1.
    int rowOfRequest(quint64 id) const { return m_byRequest.value(id, -1); }
    // The request an own row was last sent with, or 0.
    quint64 requestOf(int row) const { return m_requestOf.value(row); }
    // The row was not delivered: it stops sending and shows why.
    void setFailed(int row, const QString &why);
    // The server keeps the row's text for an addressee who is away; final,
    // since nobody says when it is later delivered.
    void setStored(int row);
    // A waiting row left the send queue: it is sending until its outcome is set.
    void leaveQueue(int row);
    // A failed row is being sent again.
    void setSendingAgain(int row);
    // Own rows still sending.
    int pendingCount() const { return m_pending; }

private:
    void changed(int row);
    // Rows waiting for a request moved down by delta.
    void shiftRequests(int delta);

    std::vector<ChatRow> m_rows;
    int m_pending = 0;
    QHash<quint64, int> m_byRequest;
    QHash<int, quint64> m_requestOf;
};

#endif // CHATROWMODEL_H

#ifndef SERVERCONNECTION_H
#define SERVERCONNECTION_H

#include <deque>
#include <functional>
#include <string>

#include <json/value.h>

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include "clientitem.h"
#include "connectionkeeper.h"
#include "deliverytracker.h"
#include "libwebsocket.h"
#include "roomitem.h"
#include "wsmessage.h"

// chat_client's connection to the chat server as the windows see it. It owns
// the descriptor (kept in MIVO_client::wsfd, which only setfd writes), sends
// the requests, tracks what became of each chat request and, when handed a
// keeper, brings the connection back after a loss.
//
// Registered with setObj, it is the receiver of network events: the event
// bridge hands it every frame on the GUI thread, and callBack parses it once,
// traces it and emits it as a typed record. Data flows one way, as in Qt's
// network-chat example: windows connect to the records and call requests;
// nothing calls back into the network layer with a record.
class ServerConnection : public QObject
{
    Q_OBJECT
public:
    // A chat request: its id, and what became of it so far.
    struct Sent
    {
        quint64 id = 0;
        DeliveryTracker::Outcome outcome = DeliveryTracker::Outcome::NotSent;
    };

    // Users of a list handed on per event-loop turn: a list of 10,000 users
    // leaves the GUI thread free to paint and take input between slices.
    static constexpr int kUsersPerTurn = 1000;
    // Received (sender, id) pairs remembered to drop a text that comes again.
    static constexpr int kSeenKept = 4096;

    explicit ServerConnection(QObject *parent = nullptr);
    ~ServerConnection() override;

    // The descriptor of the open connection, or -1 for none.
    int fd() const;
    void setfd(int fd);
    bool online() const { return fd() >= 0; }

    // Takes the keeper that brings the connection back after a loss, and
    // owns it. On a new connection the join and user-list requests go out
    // again with the nickname of the last join.
    void keepAlive(ConnectionKeeper *keeper);
    ConnectionKeeper *keeper() const { return m_keeper; }
    // No more reconnection attempts (the program is ending).
    void stop();
    bool reconnecting() const { return m_keeper != nullptr && !m_keeper->stopped(); }

    DeliveryTracker *delivery() const { return m_delivery; }

    // The largest request the server takes, in bytes: what its greeting
    // says, else the usual 64 KiB. A larger one would cost the connection.
    static constexpr qint64 kDefaultMaxMessage = 64 * 1024;
    qint64 maxMessage() const { return m_maxMessage; }
    // Bytes of the chat request that sendTEXT_uuid would send now (with `id`, or the next one).
    qint64 requestBytes(const std::string &uuid, const std::string &message, quint64 id = 0) const;

    // This run's name for the server (random, never shown to anyone); every join carries it.
    const std::string &instance() const { return m_instance; }

    // Requests. Chat requests carry an id that a confirming server
    // acknowledges; a message sent again keeps its id, so a server that
    // already delivered it only confirms it again.
    void hi();
    // The password (empty: none) is kept in memory only, for joining again
    // after a reconnection.
    void join(const std::string &nickname, const std::string &password = std::string());
    void getLineClient();
    Sent sendTEXT(const std::string &to, const std::string &message, quint64 id = 0);
    Sent sendTEXT_uuid(const std::string &uuid, const std::string &message, quint64 id = 0);
    // Group rooms, and the text to everyone online; id as for sendTEXT_uuid.
    Sent sendToAll(const std::string &message, quint64 id = 0);
    Sent sendToRoom(const std::string &room, const std::string &message, quint64 id = 0);
    // The bytes sendToRoom would send (an empty room: sendToAll), as requestBytes.
    qint64 groupRequestBytes(const std::string &room, const std::string &message, quint64 id = 0) const;
    void enterRoom(const std::string &room);
    void leaveRoom(const std::string &room);
    void listRooms();
    // The list now and its changes from now on (sigRoomCounts), or no more changes.
    void watchRooms(bool on);

    // Handles one server message (zero-terminated data): parses it, writes
    // the trace to standard output and emits its records; returns 0. A long
    // user list goes on over the next turns, and what comes after it (records,
    // acknowledgements, the end of the connection) waits for its last user.
    int callBack(int fd, WebsocketData_Type type, const char *data, unsigned int len);

signals:
    void sigAddClient(clientItem item);
    void sigDropClient(clientItem item);
    // A text to us alone.
    void sigMessage(WS_MESSAGE msg);
    // A text to everyone online.
    void sigMessageToAll(WS_MESSAGE msg);
    // A group room's text, and who is in which room: all members for us on
    // entering, those who came or went for the rest.
    void sigRoomMessage(QString room, WS_MESSAGE msg);
    void sigRoomMembers(RoomUsers members);
    void sigRoomJoin(RoomUsers joined);
    void sigRoomLeave(RoomUsers left);
    void sigRoomList(QVector<roomItem> rooms);
    // Rooms whose member count changed since the last word; 0 for a room that is gone.
    void sigRoomCounts(QVector<roomItem> rooms);
    // A request of ours reached its final outcome.
    void sigSettled(quint64 id, DeliveryTracker::Outcome outcome);
    // The library reported the end of connection fd, ours or an earlier one.
    void sigClosed(int fd);
    // Our connection ended; reconnecting() says whether it comes back.
    void sigLost();
    // Connected again; the join and user-list requests are on their way.
    void sigReconnected();
    // A join went out (at start-up or after a reconnection); requests sent
    // from now on reach the server after it.
    void sigJoinSent();
    // The server refused our join: "password", "accounts_only", "tls_required"
    // or another reason, with its words for the user.
    void sigRefused(QString reason, QString message);

protected:
    // The network events the bridge delivers (MIVO_Event).
    bool event(QEvent *e) override;

private:
    // One server message read as JSON; data is its text, for the trace.
    void handle(Json::Value root, const char *data);
    Sent sendChat(const char *stype, const std::string &recipient, const std::string &message, quint64 id = 0);
    // Tracks a chat request that send hands to the connection with the id
    // (a new one when 0).
    template <typename Send>
    Sent track(Send send, quint64 id);
    void closed(int fd);
    void reconnected(int fd);
    // Emits the record of each user of a list message, kUsersPerTurn now at
    // most and the rest over the next turns.
    void handOnUsers(Json::Value root, bool added);
    // Runs now unless earlier records still wait, then after them.
    void inTurn(std::function<void()> step);
    void handOnWaiting();
    // Whether msg is not a repeat of one already handed on; remembers it.
    bool firstTime(const WS_MESSAGE &msg);

    DeliveryTracker *m_delivery; // a child
    ConnectionKeeper *m_keeper = nullptr; // a child
    std::string m_nickname; // of the last join, for joining again
    // Records not handed on yet, in arrival order; each step says how many it handed on.
    std::deque<std::function<int()>> m_waiting;
    bool m_handOnPosted = false;
    std::string m_password; // of the last join; never written anywhere
    std::string m_instance;
    qint64 m_maxMessage = kDefaultMaxMessage;
    QSet<QString> m_seen;
    std::deque<QString> m_seenOrder; // oldest in front
};

#endif // SERVERCONNECTION_H

#ifndef CHATROOM_H
#define CHATROOM_H

#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "deliveredids.h"
#include "grouprooms.h"
#include "offlinestore.h"
#include "outgoing.h"
#include "tokenbucket.h"

namespace Json {
class Value;
}

// The chat's rules without any network: connections are opened, send texts and
// close; each step yields the messages to deliver, per connection, in order.
// Not thread-safe; the owner serialises calls.
class ChatRoom
{
public:
    using UuidSource = std::function<std::string()>;

    // One message for a list of connections; held once, whatever the audience.
    struct Post
    {
        std::vector<int> recipients;
        Outgoing message;
    };

    // One online user as the nodes of a room tell each other.
    struct Presence
    {
        int fd = 0;
        std::string uuid;
        std::string nickname;
        // Position in the room-wide join order.
        std::uint64_t order = 0;
        // The node holding a remote user; empty for a local one.
        std::string node;
        // Joined with the password of the account its nickname names.
        bool verified = false;
        // The group rooms the user is in, by name.
        std::vector<std::string> rooms;
    };

    // A join held back for the accounts check, with what it carried.
    struct JoinRequest
    {
        bool pending = false;
        std::string nickname;
        bool hasPassword = false;
        std::string password;
    };

    // A chat text that also names users held by other nodes: `kind` with its
    // `target` (nickname, identifier or group room), for those nodes to deliver.
    struct Relay
    {
        std::string kind;
        std::string target;
        std::shared_ptr<const std::string> message;
    };

    // The answer a sender asked for with "id". Its count holds the local
    // recipients only until the link says which nodes took the relay.
    struct Ack
    {
        // Index of the ack in `posts`; SIZE_MAX: none asked.
        std::size_t post = SIZE_MAX;
        int sender = 0;
        std::shared_ptr<const Json::Value> id;
        std::size_t local = 0;
        // Remote recipients per node.
        std::map<std::string, std::size_t> remote;
        // Told the final count, once the link has counted.
        std::function<void(std::size_t count)> settle;
    };

    // A text for an account nobody is logged in to: the store is given it off
    // the room's lock, and `kept` answers the sender once it took it or not.
    struct Keep
    {
        std::string account;
        std::string frame;
        std::chrono::system_clock::time_point at;
        int sender = 0;
        // The id the sender asked an ack with (null: none), and who its
        // retries come from with which id.
        std::shared_ptr<const Json::Value> id;
        std::string retrySender;
        std::string retryId;
    };

    struct Outcome
    {
        std::vector<Post> posts;
        Ack ack;
        // Why the input was not acted on; empty when it was.
        std::string ignored;
        // A local user who came online, renamed or entered or left a group room
        // (empty uuid: none), for other nodes to list.
        Presence joined;
        // The identifier of a local user who went offline.
        std::string left;
        Relay relay;
        JoinRequest admission;
        // The sender kept on far over its rate limit: it is to be closed.
        bool abusive = false;
        // A text to keep for an account that is away (empty account: none).
        Keep keep;
        // A retry of a kept text, answered as the first was.
        bool stored = false;
        // A verified user arrived: the texts kept for `account` go to connection
        // `fd` before anything sent to it after this step (fd 0: none).
        int catchUpFd = 0;
        std::string catchUpAccount;
    };


    // Longer nicknames are refused: every user list repeats them to everyone.
    static constexpr std::size_t MAX_NICKNAME = 256;
    // A longer "instance" in a join is not taken.
    static constexpr std::size_t MAX_INSTANCE = 128;

    struct Settings
    {
        // The largest message the server reads, told in every greeting.
        std::size_t maxMessage = 64 * 1024;
        // How long a delivered text's id is remembered, so that a retry of it is not delivered again.
        std::chrono::milliseconds repeatWindow{std::chrono::minutes(10)};
        // Where time comes from; empty: the steady clock. Tests set their own.
        std::function<DeliveredIds::Clock::time_point()> clock;
        // Where texts for verified accounts that are away are kept (null: nowhere).
        OfflineStore *offline = nullptr;
        // Whether a name is an account, whose owner joins verified.
        std::function<bool(const std::string &name)> isAccount;
        // The receive time a kept text carries; empty: the system clock.
        std::function<OfflineStore::Clock::time_point()> wallClock;
        GroupRooms::Settings rooms;
    };

    explicit ChatRoom(UuidSource uuids);
    ChatRoom(UuidSource uuids, Settings settings);


    // With accounts, a join only names who wants in (`Outcome::admission`);
    // `admit` or `refuse` answers it, and a connection that has not joined
    // sees nobody in the user list.
    void requireAdmission(bool required) { admission_ = required; }
    Outcome admit(int connection, const std::string &nickname, bool verified);
    // Tells the connection why its join was refused; it stays as it was.
    Outcome refuse(int connection, const std::string &reason, const std::string &message);

    // A new connection: its number (1, 2, 3, ... never reused), or 0 once the
    // numbers are exhausted.
    int open();
    Outcome receive(int connection, const std::string &text);
    Outcome close(int connection);

    // A remote user who came online, renamed or changed rooms; a repeat of
    // what is known is no news.
    Outcome joinRemote(const Presence &user);
    Outcome leaveRemote(const std::string &uuid);
    // A text relayed from another node for the local users `kind` and `target` name.
    Outcome deliverRelayed(const std::string &kind, const std::string &target,
                           std::shared_ptr<const std::string> message);
    // Counts in the ack the remote recipients of the nodes `reached` says took
    // the relay; until this call they count 0. A link calls it for every text
    // it relays, also one it could not send.
    static void countRelayed(Outcome &outcome, const std::function<bool(const std::string &node)> &reached);

    // The room-wide position of a local user, once it is known.
    void placeLocal(const std::string &uuid, std::uint64_t order);

    // Room entries and departures are collected; these are their notices.
    Outcome flushRooms();
    bool hasRoomNotices() const { return groups_.hasPending(); }
    // Chat requests and joins each connection may send: `rate` a second in
    // bursts of `burst`; a rate of 0 sets no limit. Over the limit a request
    // is refused; a sender refused `burst` times faster than the rate refills
    // is marked abusive.
    void setRateLimit(double rate, unsigned burst);

    // The identifier given to an open connection, empty for an unknown one.
    std::string uuidOf(int connection) const;
    std::size_t openCount() const { return members_.size() - remotes_; }
    bool isOnline(int connection) const;
    // The store took a text for keeping (`stored`) or not: the sender's answer.
    Outcome kept(const Keep &keep, bool stored);
    // Texts for verified accounts that are away go to `store` from now on.
    void keepOffline(OfflineStore *store, std::function<bool(const std::string &name)> isAccount);
    // The connections that joined, in join order.
    const std::vector<int> &online() const { return joinOrder_; }

private:
    struct Member
    {
        int fd = 0;
        std::string uuid;
        std::string nickname;
        bool online = false;
        bool verified = false;
        UserEntryPtr entry;
        // Remote users have negative keys; `shownFd` is their number on their node.
        int shownFd = 0;
        // Unknown positions sort last, in arrival order.
        std::uint64_t order = UINT64_MAX;
        TokenBucket requests;
        TokenBucket strikes;
        std::string node;
        // Who sent a text, for recognising its retries: the "instance" the
        // client joined with, which it keeps across reconnections, else this
        // connection alone.
        std::string sender;
    };

    Outcome greet(const Member &sender);
    Outcome join(Member &sender, const std::string &nickname, bool verified);
    Outcome listUsers(const Member &asker);
    Outcome chat(const Json::Value &request, const std::string &kind, const Member &sender);
    // `textPost`: the index of the post that carries the text, if one does.
    Outcome route(const Json::Value &request, const std::string &kind, const Member &sender, std::size_t &textPost);
    Outcome roomRequest(const Json::Value &request, const std::string &kind, const Member &sender);
    Outcome toRoom(const Json::Value &request, const Member &sender, std::string text, std::size_t &textPost);
    Outcome refuse(const Json::Value &request, Member &sender);
    // A text to keep for `account` when it and the sender qualify.
    bool keepFor(const std::string &account, const Json::Value &request, const std::string &text, const Member &sender,
                 Keep &keep);
    void rememberLeft(const Member &member);
    Presence presenceOf(const Member &member) const;
    // Enters and leaves the rooms of a remote member so that it is in `rooms`.
    void placeInRooms(const Member &member, const std::vector<std::string> &rooms, Outcome &outcome);

    static Post ackPost(const Ack &ack, std::size_t count, bool stored = false);
    static UserEntryPtr userEntry(const Member &member);
    // A text as its readers get it: who wrote it and what.
    static Json::Value textFrom(const char *stype, const Member &sender, std::string text);
    const UserList &roster();
    std::vector<int> othersOnline(int fd) const;
    void enterOrder(const Member &member);
    void leaveOrder(const Member &member);

    DeliveredIds::Clock::time_point now() const;

    UuidSource uuids_;
    Settings settings_;
    DeliveredIds delivered_;
    bool admission_ = false;
    GroupRooms groups_;
    double rate_ = 0;
    unsigned burst_ = 0;
    int lastFd_ = 0;
    int lastRemote_ = 0;
    std::size_t remotes_ = 0;
    std::map<int, Member> members_;
    std::unordered_map<std::string, int> byUuid_;
    // Online connections in the order they first joined; a rename keeps its place.
    std::vector<int> joinOrder_;
    // Identifiers of verified users who left lately, with their accounts, so
    // that a text to one of them is kept; oldest first, bounded.
    std::unordered_map<std::string, std::string> leftAccounts_;
    std::deque<std::string> leftOrder_;
    // Texts with an id the store has not answered for yet, by retry key: a
    // retry meanwhile is dropped, the first one's answer stands for both.
    std::map<std::pair<std::string, std::string>, int> keeping_;
    // The online users in join order, kept while nobody joins, renames or leaves.
    std::unique_ptr<UserList> roster_;
};

#endif // CHATROOM_H

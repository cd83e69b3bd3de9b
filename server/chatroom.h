#ifndef CHATROOM_H
#define CHATROOM_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "outgoing.h"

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

    struct Outcome
    {
        std::vector<Post> posts;
        // Why the input was not acted on; empty when it was.
        std::string ignored;
    };

    // Longer nicknames are refused: every user list repeats them to everyone.
    static constexpr std::size_t MAX_NICKNAME = 256;

    explicit ChatRoom(UuidSource uuids);

    // A new connection: its number (1, 2, 3, ... never reused), or 0 once the
    // numbers are exhausted.
    int open();
    Outcome receive(int connection, const std::string &text);
    Outcome close(int connection);

    // The identifier given to an open connection, empty for an unknown one.
    std::string uuidOf(int connection) const;
    std::size_t openCount() const { return members_.size(); }
    bool isOnline(int connection) const;
    // The connections that joined, in join order.
    const std::vector<int> &online() const { return joinOrder_; }

private:
    struct Member
    {
        int fd = 0;
        std::string uuid;
        std::string nickname;
        bool online = false;
        UserEntryPtr entry;
    };

    Outcome greet(const Member &sender);
    Outcome join(Member &sender, const std::string &nickname);
    Outcome listUsers(const Member &asker);
    Outcome chat(const Json::Value &request, const std::string &kind, const Member &sender);
    Outcome route(const Json::Value &request, const std::string &kind, const Member &sender);

    static UserEntryPtr userEntry(const Member &member);
    std::shared_ptr<const UserList> roster();
    std::vector<int> othersOnline(int fd) const;

    UuidSource uuids_;
    int lastFd_ = 0;
    std::map<int, Member> members_;
    std::unordered_map<std::string, int> byUuid_;
    // Online connections in the order they first joined; a rename keeps its place.
    std::vector<int> joinOrder_;
    // The online users in join order, kept while nobody joins, renames or leaves.
    std::shared_ptr<const UserList> roster_;
};

#endif // CHATROOM_H

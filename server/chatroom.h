#ifndef CHATROOM_H
#define CHATROOM_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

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

    struct Delivery
    {
        int connection;
        // Shared so that one fan-out message is held once, whatever the audience.
        std::shared_ptr<const std::string> text;
    };

    struct Outcome
    {
        std::vector<Delivery> deliveries;
        // Why the input was not acted on; empty when it was.
        std::string ignored;
    };

    explicit ChatRoom(UuidSource uuids);

    // A new connection: its number (1, 2, 3, ... never reused), or 0 once the
    // numbers are exhausted.
    int open();
    Outcome receive(int connection, const std::string &text);
    Outcome close(int connection);

    // The identifier given to an open connection, empty for an unknown one.
    std::string uuidOf(int connection) const;
    std::size_t openCount() const { return members_.size(); }

private:
    struct Member
    {
        int fd = 0;
        std::string uuid;
        std::string nickname;
        bool online = false;
    };

    Outcome greet(const Member &sender);
    Outcome join(Member &sender, const std::string &nickname);
    Outcome listUsers(const Member &asker);
    Outcome chat(const Member &sender, const std::vector<int> &recipients, const std::string &text);

    static Json::Value userEntry(const Member &member);
    static std::shared_ptr<const std::string> usersMessage(const char *kind, const std::vector<const Member *> &users);
    void deliver(Outcome &outcome, const std::vector<int> &recipients, const std::shared_ptr<const std::string> &text) const;
    std::vector<int> othersOnline(int fd) const;

    UuidSource uuids_;
    int lastFd_ = 0;
    std::map<int, Member> members_;
    std::unordered_map<std::string, int> byUuid_;
    // Online connections in the order they first joined; a rename keeps its place.
    std::vector<int> joinOrder_;
};

#endif // CHATROOM_H

#ifndef OUTCOMEFRAMES_H
#define OUTCOMEFRAMES_H

#include <vector>

#include <json/json.h>

#include "chatroom.h"
#include "testjson.h"

// What the room's decisions would put on the wire, for the room tests.
struct Sent
{
    int connection;
    Json::Value message;
};

// Every frame each recipient would be written, in the room's order.
inline std::vector<Sent> frames(const ChatRoom::Outcome &outcome)
{
    std::vector<Sent> sent;
    for (const auto &post : outcome.posts) {
        for (int connection : post.recipients) {
            for (const auto &text : post.message.render())
                sent.push_back({connection, parseJson(*text)});
        }
    }
    return sent;
}

// The frames one connection would be written, in order.
inline std::vector<Json::Value> framesTo(int connection, const ChatRoom::Outcome &outcome)
{
    std::vector<Json::Value> got;
    for (Sent &frame : frames(outcome)) {
        if (frame.connection == connection)
            got.push_back(std::move(frame.message));
    }
    return got;
}

#endif // OUTCOMEFRAMES_H

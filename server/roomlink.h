#ifndef ROOMLINK_H
#define ROOMLINK_H

#include "chatroom.h"

// What the hub tells the other nodes of its room. This one is a room of one
// node: there is nobody to tell.
class RoomLink
{
public:
    virtual ~RoomLink() = default;

    // What one room step changed (users who joined or left, texts for remote
    // users). Called under the hub's lock: it must not block.
    virtual void share(const ChatRoom::Outcome &outcome) { (void)outcome; }

    // Whether the nodes are linked, and this node's view of the room is
    // complete; a room of one node always is. Safe from any thread.
    virtual bool clustered() const { return false; }
    virtual bool connected() const { return true; }
    virtual bool inSync() const { return true; }
};

#endif // ROOMLINK_H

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
    // users). A text's ack counts the remote users whose node took it.
    // Called under the hub's lock: it must not block.
    virtual void share(ChatRoom::Outcome &outcome) { (void)outcome; }

    // This node reaches the other nodes of its room (alone: always).
    virtual bool linked() const { return true; }
    // Linked, and every local user's presence is stored for the others to see.
    virtual bool inSync() const { return true; }
};

#endif // ROOMLINK_H

#ifndef CONTACT_H
#define CONTACT_H

#include "clientitem.h"

class chatForm;

// A user the contact list knows, and what the list keeps about them.
struct Contact
{
    clientItem user;
    bool listed = false;         // in the group now
    chatForm *window = nullptr;  // the chat window, once made; parentless, never deleted
};

#endif // CONTACT_H

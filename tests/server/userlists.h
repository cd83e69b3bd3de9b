/*
 * Builds, by plain string concatenation, the user entries and user-list frames the server tests
 * compare against; nicknames go in unescaped.
 */
#ifndef USERLISTS_H
#define USERLISTS_H

#include <memory>
#include <string>
#include <vector>

#include "outgoing.h"

// Users and the user-list frames the server tests expect, written by hand.
inline UserEntryPtr user(int fd, const std::string &nickname)
{
    auto entry = std::make_shared<UserEntry>();
    entry->fd = fd;
    entry->json = "{\"fd\":" + std::to_string(fd) + ",\"nickname\":\"" + nickname + "\"}";
    return entry;
}

inline std::string list(const std::string &kind, const std::vector<UserEntryPtr> &users)
{
    std::string text = "{\"stype\":\"" + kind + "\",\"arrayUser\":[";
    for (std::size_t i = 0; i < users.size(); ++i)
        text += (i ? "," : "") + users[i]->json;
    return text + "]}";
}

#endif // USERLISTS_H

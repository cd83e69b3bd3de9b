#include "hub.h"

#include <algorithm>
#include <iostream>

#include "logtext.h"
#include "randomuuid.h"
#include "session.h"

namespace {
std::mutex logMutex;
}

Hub::Hub(std::size_t maxMessage, bool quiet)
    : maxMessage_(maxMessage)
    , quiet_(quiet)
    , room_(randomUuid)
{
}

std::size_t Hub::queueLimit() const
{
    return std::max<std::size_t>(1024 * 1024, 16 * maxMessage_);
}

int Hub::add(const std::shared_ptr<Session> &session)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (closing_)
        return 0;
    const int connection = room_.open();
    if (connection > 0)
        sessions_[connection] = session;
    return connection;
}

void Hub::receive(int connection, const std::string &text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const ChatRoom::Outcome outcome = room_.receive(connection, text);
    if (!outcome.ignored.empty())
        debug("conn " + std::to_string(connection) + ": ignored (" + outcome.ignored + "): " + LogText::escape(text));
    dispatch(outcome);
}

void Hub::remove(int connection)
{
    std::function<void()> whenEmpty;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (sessions_.erase(connection) == 0)
            return;
        dispatch(room_.close(connection));
        if (closing_ && sessions_.empty())
            whenEmpty = std::move(whenEmpty_);
    }
    if (whenEmpty)
        whenEmpty();
}

void Hub::closeAll(std::function<void()> whenEmpty)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
        if (!sessions_.empty()) {
            whenEmpty_ = std::move(whenEmpty);
            for (const auto &entry : sessions_) {
                if (const auto session = entry.second.lock())
                    session->shutdown();
            }
            return;
        }
    }
    whenEmpty();
}

void Hub::debug(const std::string &line) const
{
    if (quiet_)
        return;
    std::lock_guard<std::mutex> lock(logMutex);
    std::cerr << "chat_server: " << line << std::endl;
}

void Hub::dispatch(const ChatRoom::Outcome &outcome)
{
    for (const ChatRoom::Delivery &delivery : outcome.deliveries) {
        const auto it = sessions_.find(delivery.connection);
        if (it == sessions_.end())
            continue;
        if (const auto session = it->second.lock())
            session->send(delivery.text);
    }
}

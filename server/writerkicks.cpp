/*
 * Groups sessions that should start writing by the loop they belong to, then posts one job per
 * loop that calls `startWriting` on each of them. `flush` empties the map, and `moveInto` merges
 * the lists into another collector.
 */
#include "writerkicks.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "session.h"

void WriterKicks::add(std::shared_ptr<Session> session, boost::asio::execution_context &loop)
{
    byLoop_[&loop].push_back(std::move(session));
}

void WriterKicks::flush()
{
    for (auto &entry : byLoop_) {
        // Every connection lives on an io_context of the server's pool.
        auto &loop = static_cast<boost::asio::io_context &>(*entry.first);
        // The sessions are moved into the job, so their shared pointers keep them alive until it
        // runs on that loop.
        boost::asio::post(loop, [sessions = std::move(entry.second)] {
            for (const auto &session : sessions)
                session->startWriting();
        });
    }
    byLoop_.clear();
}

void WriterKicks::moveInto(WriterKicks &later)
{
    for (auto &entry : byLoop_) {
        auto &into = later.byLoop_[entry.first];
        // When the target has no list yet, a swap takes the whole vector without moving its
        // elements one by one.
        if (into.empty())
            into.swap(entry.second);
        else
            into.insert(into.end(), std::make_move_iterator(entry.second.begin()), std::make_move_iterator(entry.second.end()));
    }
    byLoop_.clear();
}

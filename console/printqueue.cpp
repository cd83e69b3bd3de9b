#include "printqueue.h"

#include <utility>

PrintQueue::PrintQueue(Sink sink)
    : m_sink(std::move(sink))
{
}

std::uint64_t PrintQueue::take()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_issued++;
}

void PrintQueue::print(std::uint64_t ticket, const std::string &block)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_turn.wait(lock, [&] { return m_next == ticket; });
    if (!block.empty())
        m_sink(block);
    finishLocked(ticket);
}

void PrintQueue::skip(std::uint64_t ticket)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (ticket == m_next)
        finishLocked(ticket);
    else
        m_skipped.insert(ticket);
}

void PrintQueue::printInTurn(const std::string &block)
{
    print(take(), block);
}

void PrintQueue::finishLocked(std::uint64_t ticket)
{
    m_next = ticket + 1;
    for (auto it = m_skipped.find(m_next); it != m_skipped.end(); it = m_skipped.find(m_next)) {
        m_skipped.erase(it);
        ++m_next;
    }
    m_turn.notify_all();
}

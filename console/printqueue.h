#ifndef PRINTQUEUE_H
#define PRINTQUEUE_H

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>

// Keeps printed blocks whole and in the order their tickets were taken.
// The data callback takes a ticket per frame before it starts the worker;
// the worker prints its block when every earlier ticket has been printed or
// skipped, so blocks never interleave and chat is never reordered.
class PrintQueue
{
public:
    using Sink = std::function<void(const std::string &)>;

    explicit PrintQueue(Sink sink);

    std::uint64_t take();
    // Waits for the ticket's turn, writes the block (even an empty one ends the turn).
    void print(std::uint64_t ticket, const std::string &block);
    // Gives up the ticket's turn without printing.
    void skip(std::uint64_t ticket);
    // take() and print() in one: for texts of the console itself.
    void printInTurn(const std::string &block);

private:
    void finishLocked(std::uint64_t ticket);

    Sink m_sink;
    std::mutex m_mutex;
    std::condition_variable m_turn;
    std::uint64_t m_issued = 0;
    std::uint64_t m_next = 0;
    std::set<std::uint64_t> m_skipped;
};

#endif // PRINTQUEUE_H

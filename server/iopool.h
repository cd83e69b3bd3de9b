#ifndef IOPOOL_H
#define IOPOOL_H

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include <boost/asio/io_context.hpp>

// One event loop per thread. A connection lives on one loop for its whole
// life, so its reads, writes and timers never wake another thread; only work
// that crosses connections (a broadcast) is handed between loops.
class IoPool
{
public:
    explicit IoPool(std::size_t threads);

    // The loop the program's own timers and signals run on.
    boost::asio::io_context &main() { return *contexts_.front(); }
    // The loop for the next connection, in turn.
    boost::asio::io_context &next();
    // The loop that accepts connections, on a thread of its own that does
    // nothing else: the small record the reactor keeps for every socket ever
    // open is made there, so those records sit together instead of pinning
    // pages among the sessions' memory once the sessions have gone.
    boost::asio::io_context &acceptLoop() { return *accept_; }

    // Runs every loop, the first on the calling thread; returns when all have stopped.
    void run();
    // Safe from any thread.
    void stop();

private:
    std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
    std::unique_ptr<boost::asio::io_context> accept_;
    std::atomic<std::size_t> turn_{0};
};

#endif // IOPOOL_H

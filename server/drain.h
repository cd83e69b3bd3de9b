#ifndef DRAIN_H
#define DRAIN_H

#include <chrono>
#include <cstddef>
#include <functional>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

// Closes a node's users a few at a time over a set period, so that their
// clients reconnect elsewhere without all arriving at once. Runs on one loop.
class Drain
{
public:
    // `connections` lists who is connected when the drain starts; `close`
    // closes one of them; `done` runs after the last has been asked.
    Drain(boost::asio::io_context &ioc, std::function<std::vector<int>()> connections,
          std::function<void(int)> close, std::function<void()> done);

    // Starts, unless already started; a period of 0 closes everyone at once.
    void start(std::chrono::milliseconds over);
    bool started() const { return started_; }
    void cancel();

    // How many of `remaining` to close at a step with `stepsLeft` steps to go
    // (the last step takes all).
    static std::size_t share(std::size_t remaining, std::size_t stepsLeft);

private:
    void step();

    static constexpr std::chrono::milliseconds kStep{100};

    boost::asio::steady_timer timer_;
    std::function<std::vector<int>()> connections_;
    std::function<void(int)> close_;
    std::function<void()> done_;
    std::vector<int> pending_;
    std::size_t next_ = 0;
    std::size_t stepsLeft_ = 0;
    bool started_ = false;
};

#endif // DRAIN_H

/*
 * Spreads the closing of the connections listed at start over steps of kStep. Each step closes its
 * share, then rearms the timer until none remain or the steps run out, and finally calls done.
 */
#include "drain.h"

#include <algorithm>

Drain::Drain(boost::asio::io_context &ioc, std::function<std::vector<int>()> connections,
             std::function<void(int)> close, std::function<void()> done)
    : timer_(ioc)
    , connections_(std::move(connections))
    , close_(std::move(close))
    , done_(std::move(done))
{
}

void Drain::start(std::chrono::milliseconds over)
{
    if (started_)
        return;
    started_ = true;
    pending_ = connections_();
    next_ = 0;
    // Example: 1050 ms over 100 ms steps gives 10 steps; 0 ms gives 1 step, which closes everyone
    // at the first call.
    stepsLeft_ = std::max<std::size_t>(1, static_cast<std::size_t>(over / kStep));
    step();
}

void Drain::cancel()
{
    timer_.cancel();
}

std::size_t Drain::share(std::size_t remaining, std::size_t stepsLeft)
{
    if (stepsLeft <= 1)
        return remaining;
    // Rounded up: 25 remaining over 10 steps closes 3 now.
    return (remaining + stepsLeft - 1) / stepsLeft;
}

void Drain::step()
{
    const std::size_t count = share(pending_.size() - next_, stepsLeft_);
    for (std::size_t i = 0; i < count; ++i)
        close_(pending_[next_++]);
    --stepsLeft_;
    if (next_ == pending_.size() || stepsLeft_ == 0) {
        done_();
        return;
    }
    timer_.expires_after(kStep);
    timer_.async_wait([this](const boost::system::error_code &ec) {
        if (!ec)
            step();
    });
}

/*
 * Runs one single-threaded io_context per worker plus a separate accept loop, and hands new
 * connections to the workers in rotation. `run` keeps every loop alive with a work guard, runs the
 * accept loop and each worker after the first on threads of their own, and runs the first on the
 * caller.
 */
#include "iopool.h"

#include <algorithm>
#include <thread>

IoPool::IoPool(std::size_t threads)
    : accept_(std::make_unique<boost::asio::io_context>(1))
{
    // There is at least one loop even when 0 threads are asked for, so `next` never takes a
    // remainder by zero and `main` always has a loop.
    contexts_.reserve(std::max<std::size_t>(threads, 1));
    for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i)
        contexts_.push_back(std::make_unique<boost::asio::io_context>(1));
}

boost::asio::io_context &IoPool::next()
{
    return *contexts_[turn_.fetch_add(1, std::memory_order_relaxed) % contexts_.size()];
}

void IoPool::run()
{
    // A loop with nothing queued yet must not return before its first connection.
    std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> busy;
    for (const auto &context : contexts_)
        busy.push_back(boost::asio::make_work_guard(*context));
    busy.push_back(boost::asio::make_work_guard(*accept_));
    std::vector<std::thread> threads;
    threads.emplace_back([context = accept_.get()] { context->run(); });
    for (std::size_t i = 1; i < contexts_.size(); ++i)
        threads.emplace_back([context = contexts_[i].get()] { context->run(); });
    contexts_.front()->run();
    for (std::thread &thread : threads)
        thread.join();
}

void IoPool::stop()
{
    for (const auto &context : contexts_)
        context->stop();
    accept_->stop();
}

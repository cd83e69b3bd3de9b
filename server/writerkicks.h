#ifndef WRITERKICKS_H
#define WRITERKICKS_H

#include <memory>
#include <unordered_map>
#include <vector>

#include <boost/asio/execution_context.hpp>

class Session;

// Writers woken by one broadcast, gathered by the event loop they live on: each
// loop is handed one job that starts all of its writers, instead of a hand-over
// per receiver.
class WriterKicks
{
public:
    WriterKicks() = default;
    WriterKicks(const WriterKicks &) = delete;
    WriterKicks &operator=(const WriterKicks &) = delete;

    void add(std::shared_ptr<Session> session, boost::asio::execution_context &loop);
    void flush();
    // Hands everything gathered here to `later`, to be started with its own.
    void moveInto(WriterKicks &later);
    bool empty() const { return byLoop_.empty(); }

private:
    std::unordered_map<boost::asio::execution_context *, std::vector<std::shared_ptr<Session>>> byLoop_;
};

#endif // WRITERKICKS_H

#ifndef METEREDSTREAM_H
#define METEREDSTREAM_H

#include <cstddef>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/teardown.hpp>

// A TCP stream that counts the bytes read since the last complete message and
// fails a read once they pass a budget. The WebSocket layer swallows empty
// continuation frames without a word, so this is the one place where an
// endless run of them can be seen and ended.
class MeteredStream
{
public:
    using next_layer_type = boost::beast::tcp_stream;
    using executor_type = next_layer_type::executor_type;

    explicit MeteredStream(boost::asio::ip::tcp::socket &&socket)
        : next_(std::move(socket))
    {
    }

    next_layer_type &next_layer() { return next_; }
    const next_layer_type &next_layer() const { return next_; }
    executor_type get_executor() { return next_.get_executor(); }

    // 0: no budget.
    void setBudget(std::size_t bytes) { budget_ = bytes; }
    // A message was completed: the count starts again.
    void restart() { read_ = 0; }
    // Bytes that do not belong to any message (control frames).
    void forgive(std::size_t bytes) { read_ = bytes < read_ ? read_ - bytes : 0; }
    bool exhausted() const { return budget_ != 0 && read_ > budget_; }

    template <class Buffers, class Handler>
    auto async_read_some(const Buffers &buffers, Handler &&handler)
    {
        using Signature = void(boost::system::error_code, std::size_t);
        return boost::asio::async_initiate<Handler, Signature>(
            [this, buffers](auto done) {
                auto executor = boost::asio::get_associated_executor(done, next_.get_executor());
                if (exhausted()) {
                    boost::asio::post(executor, [done = std::move(done)]() mutable {
                        done(boost::asio::error::message_size, 0);
                    });
                    return;
                }
                next_.async_read_some(buffers, boost::asio::bind_executor(executor,
                    [this, done = std::move(done)](boost::system::error_code ec, std::size_t bytes) mutable {
                        read_ += bytes;
                        if (!ec && exhausted())
                            ec = boost::asio::error::message_size;
                        done(ec, bytes);
                    }));
            },
            handler);
    }

    template <class Buffers, class Handler>
    auto async_write_some(const Buffers &buffers, Handler &&handler)
    {
        return next_.async_write_some(buffers, std::forward<Handler>(handler));
    }

    template <class Buffers>
    std::size_t read_some(const Buffers &buffers, boost::system::error_code &ec)
    {
        return next_.read_some(buffers, ec);
    }
    template <class Buffers>
    std::size_t read_some(const Buffers &buffers)
    {
        return next_.read_some(buffers);
    }
    template <class Buffers>
    std::size_t write_some(const Buffers &buffers, boost::system::error_code &ec)
    {
        return next_.write_some(buffers, ec);
    }
    template <class Buffers>
    std::size_t write_some(const Buffers &buffers)
    {
        return next_.write_some(buffers);
    }

    friend void teardown(boost::beast::role_type role, MeteredStream &stream, boost::system::error_code &ec)
    {
        using boost::beast::websocket::teardown;
        teardown(role, stream.next_, ec);
    }

    template <class Handler>
    friend void async_teardown(boost::beast::role_type role, MeteredStream &stream, Handler &&handler)
    {
        using boost::beast::websocket::async_teardown;
        async_teardown(role, stream.next_, std::forward<Handler>(handler));
    }

private:
    next_layer_type next_;
    std::size_t budget_ = 0;
    std::size_t read_ = 0;
};

#endif // METEREDSTREAM_H

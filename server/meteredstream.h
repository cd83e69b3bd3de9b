#ifndef METEREDSTREAM_H
#define METEREDSTREAM_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include "frame.h"
#include "writerkicks.h"

// The TCP stream under the server's WebSocket stream, used only on the
// session's loop. It does two things the WebSocket layer cannot:
// - reading: counts the bytes read since the last complete message and fails
//   a read once they pass a budget (empty continuation frames are swallowed
//   without a word above, so this is where an endless run of them is seen);
// - writing: it is the one writer of the socket. The session's data frames are
//   written here directly, many in one gathered write; the few bytes the
//   WebSocket layer writes itself (handshake answer, pong, ping, close) are
//   copied, reported written at once, and go out between those writes, so the
//   two never interleave inside a frame.
// With TLS switched on, both directions pass through one TLS session over the
// TCP stream.
class MeteredStream
{
public:
    using next_layer_type = boost::beast::tcp_stream;
    using executor_type = next_layer_type::executor_type;
    using WriteHandler = std::function<void(boost::system::error_code, std::size_t)>;

    using TlsStream = boost::asio::ssl::stream<next_layer_type &>;
    static constexpr std::size_t KEPT_TLS_BUFFER = 64 * 1024;

    explicit MeteredStream(boost::asio::ip::tcp::socket &&socket);

    // Before any I/O: everything read and written from now on is TLS.
    void useTls(std::shared_ptr<boost::asio::ssl::context> context);
    bool secure() const { return tls_ != nullptr; }
    template <class Handler>
    void async_tls_handshake(Handler &&handler)
    {
        tls_->async_handshake(boost::asio::ssl::stream_base::server, std::forward<Handler>(handler));
    }

    next_layer_type &next_layer() { return next_; }
    const next_layer_type &next_layer() const { return next_; }
    executor_type get_executor() { return next_.get_executor(); }

    // Kept alive while a write of ours is under way.
    void setOwner(std::weak_ptr<void> owner) { owner_ = std::move(owner); }
    // 0: no budget.
    void setBudget(std::size_t bytes) { budget_ = bytes; }
    // A message was completed: the count starts again.
    void restart() { read_ = 0; }
    // Bytes that do not belong to any message (control frames).
    void forgive(std::size_t bytes) { read_ = bytes < read_ ? read_ - bytes : 0; }
    bool exhausted() const { return budget_ != 0 && read_ > budget_; }
    // Reads from the socket started so far: a message read without one was
    // already buffered.
    unsigned long long socketReads() const { return socketReads_; }
    // Writers woken by what was read are started before the socket is read
    // again, however the WebSocket layer gets there (after answering a ping, say).
    void startBeforeReading(WriterKicks *kicks) { beforeReading_ = kicks; }
    // Whether the WebSocket layer wrote anything yet (its handshake answer first).
    bool wroteAny() const { return wroteAny_; }

    // Ends the connection without the WebSocket layer, whose reading failed:
    // a close frame with `code` goes out after what is being written, then the
    // socket is shut; `done` runs after that, or once writing failed or took
    // longer than `limit`.
    void closeAndShut(std::uint16_t code, std::chrono::steady_clock::duration limit, std::function<void()> done);

    // Only once the loop has stopped: drops the completion handlers kept for
    // later, which own the session this stream belongs to.
    void dropHandlers()
    {
        textsDone_ = nullptr;
        texts_ = nullptr;
        drained_ = nullptr;
    }

    // Writes whole text messages, each as one unmasked frame, in one gathered
    // write; `frames` stay alive and unchanged until `done`. One such write at a time.
    void writeTexts(const std::vector<Frame> &frames, WriteHandler done);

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
                ++socketReads_;
                if (beforeReading_ != nullptr && !beforeReading_->empty())
                    beforeReading_->flush();
                auto counted = boost::asio::bind_executor(executor,
                    [this, done = std::move(done)](boost::system::error_code ec, std::size_t bytes) mutable {
                        read_ += bytes;
                        if (!ec && exhausted())
                            ec = boost::asio::error::message_size;
                        done(ec, bytes);
                    });
                if (tls_)
                    tls_->async_read_some(buffers, std::move(counted));
                else
                    next_.async_read_some(buffers, std::move(counted));
            },
            handler);
    }

    template <class Buffers, class Handler>
    auto async_write_some(const Buffers &buffers, Handler &&handler)
    {
        using Signature = void(boost::system::error_code, std::size_t);
        return boost::asio::async_initiate<Handler, Signature>(
            [this, buffers](auto done) {
                auto executor = boost::asio::get_associated_executor(done, next_.get_executor());
                const std::size_t bytes = boost::asio::buffer_size(buffers);
                boost::system::error_code ec = failed_;
                // Nothing may follow a close frame: later control frames are dropped.
                if (!ec && !closed_) {
                    wroteAny_ = true;
                    const std::size_t at = control_.size();
                    control_.resize(at + bytes);
                    boost::asio::buffer_copy(boost::asio::buffer(&control_[at], bytes), buffers);
                    // A close frame from the layer above: no data may follow it.
                    if (bytes > 0 && static_cast<unsigned char>(control_[at]) == 0x88)
                        closed_ = true;
                    startNext();
                }
                boost::asio::post(executor, [done = std::move(done), ec, bytes]() mutable {
                    done(ec, ec ? 0 : bytes);
                });
            },
            handler);
    }

    template <class Buffers>
    std::size_t read_some(const Buffers &buffers, boost::system::error_code &ec)
    {
        return tls_ ? tls_->read_some(buffers, ec) : next_.read_some(buffers, ec);
    }
    template <class Buffers>
    std::size_t write_some(const Buffers &buffers, boost::system::error_code &ec)
    {
        return tls_ ? tls_->write_some(buffers, ec) : next_.write_some(buffers, ec);
    }

    friend void teardown(boost::beast::role_type role, MeteredStream &stream, boost::system::error_code &ec)
    {
        using boost::beast::websocket::teardown;
        teardown(role, stream.next_, ec);
    }

    // The socket is shut down only after every byte queued before it went out.
    template <class Handler>
    friend void async_teardown(boost::beast::role_type role, MeteredStream &stream, Handler &&handler)
    {
        auto shared = std::make_shared<std::decay_t<Handler>>(std::forward<Handler>(handler));
        stream.whenDrained([&stream, role, shared] {
            using boost::beast::websocket::async_teardown;
            async_teardown(role, stream.next_, std::move(*shared));
        });
    }

private:
    template <class Buffers, class Handler>
    void writeAll(const Buffers &buffers, Handler &&handler)
    {
        if (!tls_) {
            boost::asio::async_write(next_, buffers, std::forward<Handler>(handler));
            return;
        }
        // TLS seals each buffer of a gathered write as records of its own:
        // one contiguous copy keeps a frame header from becoming a record.
        tlsOut_.resize(boost::asio::buffer_size(buffers));
        boost::asio::buffer_copy(boost::asio::buffer(&tlsOut_[0], tlsOut_.size()), buffers);
        boost::asio::async_write(*tls_, boost::asio::buffer(tlsOut_),
            [this, handler = std::forward<Handler>(handler)](boost::system::error_code ec, std::size_t bytes) mutable {
                // Many idle connections must not each keep the size of their largest burst.
                if (tlsOut_.capacity() > KEPT_TLS_BUFFER)
                    std::string().swap(tlsOut_);
                handler(ec, bytes);
            });
    }
    void startNext();
    void whenDrained(std::function<void()> then);
    void closeWhenSent(std::shared_ptr<boost::asio::steady_timer> timer,
                       std::chrono::steady_clock::time_point until, std::function<void()> done);

    next_layer_type next_;
    std::shared_ptr<boost::asio::ssl::context> tlsContext_;
    std::unique_ptr<TlsStream> tls_;
    std::string tlsOut_; // the bytes of the TLS write under way
    std::weak_ptr<void> owner_;
    std::size_t budget_ = 0;
    std::size_t read_ = 0;
    unsigned long long socketReads_ = 0;
    WriterKicks *beforeReading_ = nullptr;

    bool busy_ = false;
    bool closed_ = false;
    bool wroteAny_ = false;
    boost::system::error_code failed_;
    std::string control_;
    std::string controlInFlight_;
    const std::vector<Frame> *texts_ = nullptr;
    std::vector<char> headers_;
    std::vector<boost::asio::const_buffer> gathered_;
    WriteHandler textsDone_;
    std::function<void()> drained_;
};

#endif // METEREDSTREAM_H

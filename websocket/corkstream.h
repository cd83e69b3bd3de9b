// The layer under the WebSocket stream. The stream reads small pieces at a
// time (a frame header, a small message); on plain TCP those are served from
// one larger read of the socket, so a run of small messages costs one system
// call, and a large read goes straight to the socket (TLS: to the session,
// which reads whole records). Writes never wait: whatever the stream writes is gathered
// in one buffer and leaves in one write at the end of the io thread's turn, or
// at once when enough has gathered, so a burst of messages costs a few system
// calls and a lone message still goes out without delay. On plain TCP that
// write is a non-blocking send; only what the kernel does not take at once
// waits for an asynchronous write. Io thread only.
#ifndef LIBWEBSOCKET_CORKSTREAM_H
#define LIBWEBSOCKET_CORKSTREAM_H

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>

#include <sys/uio.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

class CorkStream
{
public:
    using executor_type = boost::asio::ip::tcp::socket::executor_type;
    using TlsStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket &>;

    // A write starts as soon as this much has gathered, without waiting for the turn to end.
    static constexpr std::size_t kFlushAt = 64 * 1024;
    // A write at least this large, with nothing waiting before it, goes to
    // the kernel straight from the writer's buffers, without being copied.
    static constexpr std::size_t kDirectAt = 16 * 1024;
    // Gathered bytes beyond which the writer above should wait for room().
    static constexpr std::size_t kRoom = 1024 * 1024;

    // Environment variable naming a PEM file of trusted CAs that replaces the
    // system's trust store (for tests and private deployments).
    static constexpr const char *kCaFileVariable = "MIVO_CA_FILE";

    // What the connection is told: a write has started (to time it), a write
    // has ended and room is free again, writing has failed.
    struct Events
    {
        std::function<void()> writeStarted;
        std::function<void()> roomFreed;
        std::function<void()> failed;
    };

    explicit CorkStream(executor_type executor);

    CorkStream(const CorkStream &) = delete;
    CorkStream &operator=(const CorkStream &) = delete;

    executor_type get_executor() { return socket_.get_executor(); }
    boost::asio::ip::tcp::socket &socket() { return socket_; }
    // `owner` is kept alive by every posted flush and write.
    void setEvents(std::weak_ptr<void> owner, Events events);

    // Before any I/O. Switches to TLS with `host` (a name or an address) as
    // the identity the server's certificate must prove in its subjectAltName;
    // names are also sent as SNI. False when the trust anchors cannot be loaded.
    bool useTls(const std::string &host);
    bool secure() const { return tls_ != nullptr; }

    template<class Handler>
    void async_tls_handshake(Handler &&handler)
    {
        tls_->async_handshake(boost::asio::ssl::stream_base::client, std::forward<Handler>(handler));
    }

    // Bytes received so far, for telling a silent peer.
    std::uint64_t bytesRead() const { return bytesRead_; }
    // Bytes accepted but not yet on the wire.
    std::size_t unwritten() const { return gathered_.size() + inFlight_.size(); }
    bool hasRoom() const { return gathered_.size() < kRoom; }
    // How long the write under way has been going; zero when idle.
    std::chrono::steady_clock::duration busyFor() const;

    // Starts a write of what has gathered unless one is under way.
    void flush();
    // Between these, gathered bytes wait for uncork() instead of the end of
    // the turn: for a writer that knows when its run of writes ends.
    void cork() { corked_ = true; }
    void uncork()
    {
        corked_ = false;
        flush();
    }
    // Closes the socket now; what has not been written is dropped.
    void close();
    // Closes the socket once everything gathered is written (or at once when
    // nothing is waiting). A write that never ends is the caller's to cut.
    void closeWhenWritten();
    bool closed() const { return closed_; }

    // Reads that ask for less than this are served from one socket read of kReadAhead.
    static constexpr std::size_t kDirectReadAt = 16 * 1024;
    static constexpr std::size_t kReadAhead = 64 * 1024;

    template<class MutableBuffers, class Handler>
    auto async_read_some(const MutableBuffers &buffers, Handler &&handler)
    {
        return boost::asio::async_initiate<Handler, void(boost::beast::error_code, std::size_t)>(
                [this](auto &&h, const MutableBuffers &b) {
                    if (readAt_ < readEnd_) {
                        // Already here: completes without I/O, as a posted handler.
                        const std::size_t n = takeReadAhead(b);
                        auto executor = boost::asio::get_associated_executor(h, socket_.get_executor());
                        boost::asio::post(executor, boost::beast::bind_front_handler(
                                                            std::move(h), boost::beast::error_code(), n));
                        return;
                    }
                    if (!tls_ && boost::asio::buffer_size(b) < kDirectReadAt) {
                        if (!readAhead_)
                            readAhead_.reset(new char[kReadAhead]);
                        socket_.async_read_some(
                                boost::asio::buffer(readAhead_.get(), kReadAhead),
                                [this, b, h = std::move(h)](boost::beast::error_code ec, std::size_t n) mutable {
                                    bytesRead_ += n;
                                    readAt_ = 0;
                                    readEnd_ = n;
                                    h(ec, ec ? 0 : takeReadAhead(b));
                                });
                        return;
                    }
                    auto counted = [this, h = std::move(h)](boost::beast::error_code ec,
                                                            std::size_t n) mutable {
                        bytesRead_ += n;
                        h(ec, n);
                    };
                    if (tls_)
                        tls_->async_read_some(b, std::move(counted));
                    else
                        socket_.async_read_some(b, std::move(counted));
                },
                handler, buffers);
    }

    // Accepts every byte at once; the handler runs later, as asynchronous
    // handlers must.
    template<class ConstBuffers, class Handler>
    auto async_write_some(const ConstBuffers &buffers, Handler &&handler)
    {
        return boost::asio::async_initiate<Handler, void(boost::beast::error_code, std::size_t)>(
                [this](auto &&h, const ConstBuffers &b) {
                    boost::beast::error_code ec;
                    const std::size_t n = write_some(b, ec);
                    auto executor = boost::asio::get_associated_executor(h, socket_.get_executor());
                    boost::asio::post(executor, boost::beast::bind_front_handler(std::move(h), ec, n));
                },
                handler, buffers);
    }

    // The stream's own synchronous writes: they only gather, so never block.
    template<class ConstBuffers>
    std::size_t write_some(const ConstBuffers &buffers, boost::beast::error_code &ec)
    {
        if (closed_) {
            ec = boost::asio::error::not_connected;
            return 0;
        }
        ec = {};
        const std::size_t n = boost::asio::buffer_size(buffers);
        std::size_t sent = 0;
        if (n >= kDirectAt && !tls_ && !writing_ && gathered_.empty())
            sent = sendNow(buffers);
        if (sent < n) {
            boost::beast::buffers_suffix<ConstBuffers> rest(buffers);
            rest.consume(sent);
            const std::size_t at = gathered_.size();
            gathered_.resize(at + n - sent);
            boost::asio::buffer_copy(boost::asio::buffer(&gathered_[at], n - sent), rest);
            gathered();
        }
        return n;
    }
    template<class ConstBuffers>
    std::size_t write_some(const ConstBuffers &buffers)
    {
        boost::beast::error_code ec;
        const std::size_t n = write_some(buffers, ec);
        if (ec)
            throw boost::system::system_error(ec);
        return n;
    }
    // Synchronous reads are never made; present for the stream's type checks.
    template<class MutableBuffers>
    std::size_t read_some(const MutableBuffers &, boost::beast::error_code &ec)
    {
        ec = boost::asio::error::operation_not_supported;
        return 0;
    }
    template<class MutableBuffers>
    std::size_t read_some(const MutableBuffers &buffers)
    {
        boost::beast::error_code ec;
        read_some(buffers, ec);
        throw boost::system::system_error(ec);
    }

private:
    // Moves read-ahead bytes into `buffers`; returns how many.
    template<class MutableBuffers>
    std::size_t takeReadAhead(const MutableBuffers &buffers)
    {
        const std::size_t n = boost::asio::buffer_copy(
                buffers, boost::asio::buffer(readAhead_.get() + readAt_, readEnd_ - readAt_));
        readAt_ += n;
        return n;
    }

    // Writes what the kernel takes at once, without waiting; 0 when it takes
    // nothing or fails (the next write then meets the failure).
    template<class ConstBuffers>
    std::size_t sendNow(const ConstBuffers &buffers)
    {
        iovec parts[16];
        int count = 0;
        for (auto it = boost::asio::buffer_sequence_begin(buffers);
             it != boost::asio::buffer_sequence_end(buffers) && count < 16; ++it) {
            const boost::asio::const_buffer b(*it);
            parts[count].iov_base = const_cast<void *>(b.data());
            parts[count].iov_len = b.size();
            ++count;
        }
        return sendParts(parts, count);
    }
    std::size_t sendParts(iovec *parts, int count);
    void gathered();
    void startWrite();
    void onWritten(boost::beast::error_code ec);
    void shutDown();

    boost::asio::ip::tcp::socket socket_;
    std::unique_ptr<boost::asio::ssl::context> tlsContext_;
    std::unique_ptr<TlsStream> tls_;
    std::weak_ptr<void> owner_;
    Events events_;

    std::string gathered_;           // bytes waiting for the next write
    std::string inFlight_;           // the write under way
    bool writing_ = false;
    bool flushPosted_ = false;
    bool corked_ = false;
    bool closeWhenWritten_ = false;
    bool closed_ = false;
    std::chrono::steady_clock::time_point writeStarted_;
    std::uint64_t bytesRead_ = 0;
    std::unique_ptr<char[]> readAhead_; // bytes read from the socket, not yet taken
    std::size_t readAt_ = 0;
    std::size_t readEnd_ = 0;
};

// How the WebSocket stream ends its connection: after what it has written
// (the last close frame among it) has left.
void teardown(boost::beast::role_type, CorkStream &stream, boost::beast::error_code &ec);
void beast_close_socket(CorkStream &stream);

template<class Handler>
void async_teardown(boost::beast::role_type, CorkStream &stream, Handler &&handler)
{
    stream.closeWhenWritten();
    auto executor = boost::asio::get_associated_executor(handler, stream.get_executor());
    boost::asio::post(executor, boost::beast::bind_front_handler(std::forward<Handler>(handler),
                                                                 boost::beast::error_code()));
}

#endif

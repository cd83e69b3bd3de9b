// The layer under the WebSocket stream: reads go straight to the socket,
// writes (the handshake and the control frames the stream makes itself) go
// through the same FrameWriter as the data messages, so nothing interleaves.
#ifndef LIBWEBSOCKET_WIRESTREAM_H
#define LIBWEBSOCKET_WIRESTREAM_H

#include "framewriter.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/role.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

class WireStream
{
public:
    using executor_type = boost::asio::ip::tcp::socket::executor_type;

    WireStream(executor_type executor, std::size_t maxBytes, std::size_t maxMessages)
        : socket_(executor), writer_(socket_, maxBytes, maxMessages)
    {
    }

    executor_type get_executor() { return socket_.get_executor(); }
    boost::asio::ip::tcp::socket &socket() { return socket_; }
    FrameWriter &writer() { return writer_; }
    void close() { writer_.close(); }

    // Bytes received so far, for telling a silent peer; io thread only.
    std::uint64_t bytesRead() const { return bytesRead_; }

    template<class MutableBuffers, class Handler>
    auto async_read_some(const MutableBuffers &buffers, Handler &&handler)
    {
        return boost::asio::async_initiate<Handler, void(boost::beast::error_code, std::size_t)>(
                [this](auto &&h, const MutableBuffers &b) {
                    socket_.async_read_some(b, [this, h = std::move(h)](boost::beast::error_code ec,
                                                                        std::size_t n) mutable {
                        bytesRead_ += n;
                        h(ec, n);
                    });
                },
                handler, buffers);
    }

    // Completes once the bytes are on the wire, after everything queued before them.
    template<class ConstBuffers, class Handler>
    auto async_write_some(const ConstBuffers &buffers, Handler &&handler)
    {
        return boost::asio::async_initiate<Handler, void(boost::beast::error_code, std::size_t)>(
                [this](auto &&h, const ConstBuffers &b) {
                    std::string bytes(boost::asio::buffer_size(b), '\0');
                    boost::asio::buffer_copy(boost::asio::buffer(&bytes[0], bytes.size()), b);
                    const std::size_t size = bytes.size();
                    using H = std::decay_t<decltype(h)>;
                    writer_.sendRaw(std::move(bytes), std::make_unique<Done<H>>(
                            std::forward<decltype(h)>(h), size, socket_.get_executor()));
                },
                handler, buffers);
    }

private:
    template<class H>
    class Done : public FrameWriter::Completion
    {
    public:
        Done(H &&h, std::size_t size, executor_type fallback)
            : handler_(std::move(h)), size_(size), fallback_(std::move(fallback))
        {
        }
        void complete(boost::beast::error_code ec) override
        {
            auto executor = boost::asio::get_associated_executor(handler_, fallback_);
            boost::asio::post(executor, boost::beast::bind_front_handler(
                    std::move(handler_), ec, ec ? std::size_t(0) : size_));
        }

    private:
        H handler_;
        std::size_t size_;
        executor_type fallback_;
    };

    boost::asio::ip::tcp::socket socket_;
    FrameWriter writer_;
    std::uint64_t bytesRead_ = 0;
};

// How the WebSocket stream ends and cuts its connection: the writer closes
// the socket, so no direct send can meet a descriptor number reused elsewhere.
void teardown(boost::beast::role_type, WireStream &stream, boost::beast::error_code &ec);
void beast_close_socket(WireStream &stream);

template<class Handler>
void async_teardown(boost::beast::role_type, WireStream &stream, Handler &&handler)
{
    stream.close();
    auto executor = boost::asio::get_associated_executor(handler, stream.get_executor());
    boost::asio::post(executor, boost::beast::bind_front_handler(std::forward<Handler>(handler),
                                                                 boost::beast::error_code()));
}

#endif

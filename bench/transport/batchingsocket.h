// The echo server's layer under its synchronous WebSocket stream: what the
// stream writes is gathered and leaves when the server is about to wait for
// more input (nothing is waiting to be read), or once 64 KiB have gathered.
// A lone echo still leaves at once; a burst of echoes leaves in a few sends
// instead of one system call each, so the server keeps up with any client and
// the figures measure the clients.
#ifndef BENCH_TRANSPORT_BATCHINGSOCKET_H
#define BENCH_TRANSPORT_BATCHINGSOCKET_H

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>

#include <cstddef>
#include <stdexcept>
#include <string>

class BatchingSocket
{
public:
    using executor_type = boost::asio::ip::tcp::socket::executor_type;
    static constexpr std::size_t kFlushAt = 64 * 1024;

    // `batched` false: every write leaves at once, one send each.
    BatchingSocket(boost::asio::ip::tcp::socket socket, bool batched);

    executor_type get_executor() { return socket_.get_executor(); }
    boost::asio::ip::tcp::socket &socket() { return socket_; }

    template<class MutableBuffers>
    std::size_t read_some(const MutableBuffers &buffers, boost::beast::error_code &ec)
    {
        boost::asio::mutable_buffer first;
        for (auto it = boost::asio::buffer_sequence_begin(buffers);
             it != boost::asio::buffer_sequence_end(buffers) && first.size() == 0; ++it)
            first = *it;
        if (!out_.empty()) {
            const std::size_t n = readNow(first, ec);
            if (n || ec)
                return n;
            // Nothing more to read now: the gathered echoes leave before the wait.
            if (!flush(ec))
                return 0;
        }
        return socket_.read_some(first, ec);
    }
    template<class MutableBuffers>
    std::size_t read_some(const MutableBuffers &buffers)
    {
        boost::beast::error_code ec;
        const std::size_t n = read_some(buffers, ec);
        if (ec)
            throw boost::system::system_error(ec);
        return n;
    }

    template<class ConstBuffers>
    std::size_t write_some(const ConstBuffers &buffers, boost::beast::error_code &ec)
    {
        ec = {};
        const std::size_t n = boost::asio::buffer_size(buffers);
        const std::size_t at = out_.size();
        out_.resize(at + n);
        boost::asio::buffer_copy(boost::asio::buffer(&out_[at], n), buffers);
        if (!batched_ || out_.size() >= kFlushAt)
            flush(ec);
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

    // Writes what has gathered, waiting until it has all left.
    bool flush(boost::beast::error_code &ec);
    void close();

private:
    // Reads what is there without waiting; 0 with no error when nothing is.
    std::size_t readNow(boost::asio::mutable_buffer buffer, boost::beast::error_code &ec);

    boost::asio::ip::tcp::socket socket_;
    const bool batched_;
    std::string out_;
};

// How the WebSocket stream ends the connection: after the gathered bytes.
void teardown(boost::beast::role_type, BatchingSocket &socket, boost::beast::error_code &ec);
void beast_close_socket(BatchingSocket &socket);

#endif

/*
 * Carries out BatchingSocket's sending and non-blocking reading: write_some gathers bytes into
 * out_, flush sends them in one blocking write, and readNow lets read_some check for waiting input
 * before it flushes and blocks. teardown and beast_close_socket are the calls the WebSocket stream
 * makes to end the connection.
 */
#include "batchingsocket.h"

#include <boost/asio/write.hpp>

#include <sys/socket.h>

#include <cerrno>

BatchingSocket::BatchingSocket(boost::asio::ip::tcp::socket socket, bool batched)
    : socket_(std::move(socket)), batched_(batched)
{
}

std::size_t BatchingSocket::readNow(boost::asio::mutable_buffer buffer, boost::beast::error_code &ec)
{
    for (;;) {
        // MSG_DONTWAIT makes only this call non-blocking, leaving the socket in the blocking mode
        // that read_some relies on.
        const ssize_t n = ::recv(socket_.native_handle(), buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n > 0)
            return static_cast<std::size_t>(n);
        if (n == 0) {
            ec = boost::asio::error::eof;
            return 0;
        }
        if (errno == EINTR)
            continue;
        // EAGAIN or EWOULDBLOCK means nothing is there yet, so the result is 0 with ec left as it
        // was.
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            ec = boost::beast::error_code(errno, boost::system::system_category());
        return 0;
    }
}

bool BatchingSocket::flush(boost::beast::error_code &ec)
{
    if (out_.empty())
        return true;
    boost::asio::write(socket_, boost::asio::buffer(out_), ec);
    out_.clear();
    return !ec;
}

void BatchingSocket::close()
{
    boost::beast::error_code ignored;
    socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
}

void teardown(boost::beast::role_type, BatchingSocket &socket, boost::beast::error_code &ec)
{
    socket.flush(ec);
    boost::beast::error_code ignored;
    socket.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
    socket.close();
}

void beast_close_socket(BatchingSocket &socket)
{
    socket.close();
}

/*
 * Reads a PROXY header off a fresh connection before handing the socket on. run starts a deadline
 * and a first read; each onRead parses all the bytes gathered so far and reads exactly the further
 * count parse asks for, so nothing past the header is taken. finished_ lets only the first of the
 * deadline, a failed read or a parsed header end the work. On success the socket goes to done_; on
 * failure it is logged, counted and closed.
 */
#include "proxyheaderreader.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/read.hpp>
#include <boost/beast/core/bind_handler.hpp>

#include "endpointtext.h"
#include "log.h"
#include "metrics.h"
#include "proxyprotocol.h"

namespace beast = boost::beast;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {
constexpr std::chrono::seconds HEADER_LIMIT{10};
} // namespace

ProxyHeaderReader::ProxyHeaderReader(tcp::socket &&socket, tcp::endpoint balancer, Done done)
    : socket_(std::move(socket))
    , balancer_(std::move(balancer))
    , done_(std::move(done))
    , timer_(socket_.get_executor())
{
}

void ProxyHeaderReader::run()
{
    net::dispatch(socket_.get_executor(), [self = shared_from_this()] {
        self->timer_.expires_after(HEADER_LIMIT);
        // A weak pointer, so the waiting timer does not keep the reader alive; a cancelled wait
        // arrives with an error and does nothing.
        self->timer_.async_wait([weak = std::weak_ptr<ProxyHeaderReader>(self)](beast::error_code ec) {
            const auto reader = weak.lock();
            if (!ec && reader && !reader->finished_)
                reader->fail("no PROXY header within " + std::to_string(HEADER_LIMIT.count()) + " s");
        });
        // Parsing no bytes asks for the 12 that both versions need before they can be told apart.
        self->readMore(ProxyProtocol::parse(nullptr, 0).bytes);
    });
}

void ProxyHeaderReader::readMore(std::size_t bytes)
{
    const std::size_t had = header_.size();
    header_.resize(had + bytes);
    net::async_read(socket_, net::buffer(header_.data() + had, bytes),
                    beast::bind_front_handler(&ProxyHeaderReader::onRead, shared_from_this()));
}

void ProxyHeaderReader::onRead(beast::error_code ec, std::size_t)
{
    if (finished_)
        return;
    if (ec) {
        fail(ec.message());
        return;
    }
    const ProxyProtocol::Result result = ProxyProtocol::parse(header_.data(), header_.size());
    switch (result.status) {
    case ProxyProtocol::Status::Incomplete:
        readMore(result.bytes);
        return;
    case ProxyProtocol::Status::Invalid:
        fail(result.error);
        return;
    case ProxyProtocol::Status::Done:
        break;
    }
    // finished_ is set and the timer cancelled before done_ runs, so a deadline that fires now
    // finds the work done.
    finished_ = true;
    timer_.cancel();
    done_(std::move(socket_), result.named ? result.client : balancer_);
}

void ProxyHeaderReader::fail(const std::string &why)
{
    finished_ = true;
    timer_.cancel();
    Log::debug("refused a connection from the balancer " +
               EndpointText::of(balancer_.address().to_string(), balancer_.port()) + ": " + why);
    Metrics::closed(Metrics::Reason::Protocol);
    beast::error_code ignored;
    socket_.close(ignored);
}

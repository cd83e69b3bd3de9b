#include "listener.h"

#include <chrono>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/bind_handler.hpp>

#include "hub.h"
#include "iopool.h"
#include "listensocket.h"
#include "serverstate.h"
#include "log.h"
#include "metrics.h"
#include "proxyheaderreader.h"
#include "session.h"

namespace beast = boost::beast;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {
// The kernel doubles it for its own bookkeeping.
constexpr int SEND_BUFFER = 128 * 1024;
} // namespace

Listener::Listener(IoPool &pool, std::shared_ptr<ServerState> state, std::shared_ptr<net::ssl::context> tls)
    : pool_(pool)
    , acceptor_(net::make_strand(pool.acceptLoop()))
    , retry_(acceptor_.get_executor())
    , state_(std::move(state))
    , tls_(std::move(tls))
{
}

bool Listener::open(const tcp::endpoint &endpoint, std::string &error)
{
    return ListenSocket::open(acceptor_, endpoint, error);
}

tcp::endpoint Listener::localEndpoint() const
{
    beast::error_code ec;
    return acceptor_.local_endpoint(ec);
}

void Listener::run()
{
    net::dispatch(acceptor_.get_executor(), beast::bind_front_handler(&Listener::doAccept, shared_from_this()));
}

void Listener::useTls(std::shared_ptr<net::ssl::context> tls)
{
    net::dispatch(acceptor_.get_executor(), [self = shared_from_this(), tls = std::move(tls)]() mutable {
        self->tls_ = std::move(tls);
    });
}

void Listener::useProxies(std::vector<Cidr> trusted)
{
    net::dispatch(acceptor_.get_executor(), [self = shared_from_this(), trusted = std::move(trusted)]() mutable {
        self->proxies_ = std::move(trusted);
    });
}

void Listener::checkOrigins(std::shared_ptr<const OriginCheck> origins)
{
    net::dispatch(acceptor_.get_executor(), [self = shared_from_this(), origins = std::move(origins)]() mutable {
        self->origins_ = std::move(origins);
    });
}

void Listener::stop()
{
    net::dispatch(acceptor_.get_executor(), [self = shared_from_this()] {
        self->stopped_ = true;
        beast::error_code ignored;
        self->retry_.cancel();
        self->acceptor_.close(ignored);
    });
}

void Listener::doAccept()
{
    if (stopped_)
        return;
    // Each connection lives on one of the loops, in turn. A loop is one
    // thread, so its handlers never run at once: that serialises them, no
    // strand needed.
    acceptor_.async_accept(pool_.next().get_executor(),
                           beast::bind_front_handler(&Listener::onAccept, shared_from_this()));
}

void Listener::onAccept(beast::error_code ec, tcp::socket socket)
{
    if (stopped_)
        return;
    if (ec) {
        // Out of descriptors or memory: pause instead of spinning, and say so
        // once per run of failures, not five times a second.
        if (failedAccepts_++ == 0)
            Log::error("cannot accept connections: " + ec.message() + "; retrying every 200 ms");
        retry_.expires_after(std::chrono::milliseconds(200));
        retry_.async_wait([self = shared_from_this()](beast::error_code waitError) {
            if (!waitError)
                self->doAccept();
        });
        return;
    }
    if (failedAccepts_ > 0) {
        Log::warn("accepting connections again after " + std::to_string(failedAccepts_) + " failed attempts");
        failedAccepts_ = 0;
    }
    beast::error_code optionError;
    const tcp::endpoint remote = socket.remote_endpoint(optionError);
    if (optionError) {
        // Gone before it could be looked at.
        beast::error_code ignored;
        socket.close(ignored);
    } else {
        // Everything the connection keeps is made on the loop it lives on, not here.
        auto executor = socket.get_executor();
        net::post(executor, [self = shared_from_this(), socket = std::move(socket), remote,
                             proxied = Cidr::anyContains(proxies_, remote.address()), tls = tls_,
                             origins = origins_]() mutable {
            self->open(std::move(socket), remote, proxied, tls, origins);
        });
    }
    doAccept();
}

void Listener::open(tcp::socket socket, const tcp::endpoint &remote, bool proxied,
                    const std::shared_ptr<net::ssl::context> &tls, const std::shared_ptr<const OriginCheck> &origins)
{
    if (proxied) {
        // The limits and the logs are about the client the balancer names.
        std::make_shared<ProxyHeaderReader>(
            std::move(socket), remote,
            [self = shared_from_this(), tls, origins](tcp::socket socket, const tcp::endpoint &client) {
                self->start(std::move(socket), client, tls, origins);
            })
            ->run();
    } else {
        start(std::move(socket), remote, tls, origins);
    }
}

void Listener::start(tcp::socket socket, const tcp::endpoint &client, const std::shared_ptr<net::ssl::context> &tls,
                     const std::shared_ptr<const OriginCheck> &origins)
{
    beast::error_code optionError;
    std::string why;
    if (!state_->admission().admit(client.address(), why)) {
        Metrics::closed(Metrics::Reason::Limit);
        state_->hub().debug("refused a connection from " + client.address().to_string() + ": " + why);
        beast::error_code ignored;
        socket.close(ignored);
        return;
    }
    // Small messages go out at once instead of waiting for Nagle's delay.
    socket.set_option(tcp::no_delay(true), optionError);
    // What waits for a receiver is held, and bounded, by its session. Left to
    // grow, the kernel's buffer reaches megabytes per connection, and a few
    // thousand busy connections put the whole system under its TCP memory
    // limit, where every connection drops packets and waits to resend them.
    socket.set_option(net::socket_base::send_buffer_size(SEND_BUFFER), optionError);
    const auto session = std::make_shared<Session>(std::move(socket), state_, tls);
    session->setPeer(client);
    session->checkOrigins(origins);
    session->run();
}

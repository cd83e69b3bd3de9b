#include "listener.h"

#include <chrono>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/bind_handler.hpp>

#include "hub.h"
#include "iopool.h"
#include "serverstate.h"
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
    , acceptor_(net::make_strand(pool.main()))
    , retry_(acceptor_.get_executor())
    , state_(std::move(state))
    , tls_(std::move(tls))
{
}

bool Listener::open(const tcp::endpoint &endpoint, std::string &error)
{
    beast::error_code ec;
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec)
        acceptor_.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec)
        acceptor_.bind(endpoint, ec);
    if (!ec)
        acceptor_.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
        error = ec.message();
        return false;
    }
    return true;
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
    // Each connection gets a strand of its own, on the loops in turn.
    acceptor_.async_accept(net::make_strand(pool_.next()),
                           beast::bind_front_handler(&Listener::onAccept, shared_from_this()));
}

void Listener::onAccept(beast::error_code ec, tcp::socket socket)
{
    if (stopped_)
        return;
    if (ec) {
        // Out of descriptors and the like: pause instead of spinning.
        state_->hub().debug("accept failed: " + ec.message());
        retry_.expires_after(std::chrono::milliseconds(200));
        retry_.async_wait([self = shared_from_this()](beast::error_code waitError) {
            if (!waitError)
                self->doAccept();
        });
        return;
    }
    beast::error_code optionError;
    const tcp::endpoint remote = socket.remote_endpoint(optionError);
    std::string why = "no peer address";
    if (optionError || !state_->admission().admit(remote.address(), why)) {
        state_->hub().debug("refused a connection from " +
                            (optionError ? std::string("?") : remote.address().to_string()) + ": " + why);
        beast::error_code ignored;
        socket.close(ignored);
        doAccept();
        return;
    }
    // Small messages go out at once instead of waiting for Nagle's delay.
    socket.set_option(tcp::no_delay(true), optionError);
    // What waits for a receiver is held, and bounded, by its session. Left to
    // grow, the kernel's buffer reaches megabytes per connection, and a few
    // thousand busy connections put the whole system under its TCP memory
    // limit, where every connection drops packets and waits to resend them.
    socket.set_option(net::socket_base::send_buffer_size(SEND_BUFFER), optionError);
    std::make_shared<Session>(std::move(socket), state_, tls_)->run();
    doAccept();
}

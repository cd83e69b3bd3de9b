/*
 * Runs the admin HTTP listener. An acceptor on its own strand accepts connections one after
 * another and hands each to an AdminConnection, which calls back into answer; answer routes by
 * path to the handlers given at construction. open must succeed before run starts the accept loop.
 * stop may come from any thread: it is dispatched onto the acceptor's strand, where it sets
 * stopped_ and closes the acceptor, so the pending accept ends and the loop does not re-arm. An
 * unset handler gives a neutral answer rather than a failure.
 */
#include "adminserver.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/bind_handler.hpp>

#include "adminconnection.h"
#include "listensocket.h"
#include "log.h"

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

AdminServer::AdminServer(net::io_context &ioc, Handlers handlers)
    : acceptor_(net::make_strand(ioc))
    , handlers_(std::move(handlers))
{
}

bool AdminServer::open(const tcp::endpoint &endpoint, std::string &error)
{
    return ListenSocket::open(acceptor_, endpoint, error);
}

tcp::endpoint AdminServer::localEndpoint() const
{
    beast::error_code ec;
    // The error-code overload makes a closed or unopened acceptor yield a default endpoint instead
    // of throwing.
    return acceptor_.local_endpoint(ec);
}

void AdminServer::run()
{
    net::dispatch(acceptor_.get_executor(), beast::bind_front_handler(&AdminServer::doAccept, shared_from_this()));
}

void AdminServer::stop()
{
    net::dispatch(acceptor_.get_executor(), [self = shared_from_this()] {
        self->stopped_ = true;
        beast::error_code ignored;
        self->acceptor_.close(ignored);
    });
}

void AdminServer::doAccept()
{
    // Checked here and again in onAccept, because the close in stop can land while an accept is
    // already queued.
    if (stopped_)
        return;
    // The admin connections share the acceptor's strand: they are few, and
    // the handlers then never run two at once.
    acceptor_.async_accept(acceptor_.get_executor(),
                           beast::bind_front_handler(&AdminServer::onAccept, shared_from_this()));
}

void AdminServer::onAccept(beast::error_code ec, tcp::socket socket)
{
    // An accept cancelled by stop's close arrives here with an error; stopped_ keeps it from being
    // logged and from starting another accept.
    if (stopped_)
        return;
    if (ec) {
        Log::warn("admin endpoint: accept failed: " + ec.message());
    } else {
        // Each connection holds a shared_ptr to this server, so the server outlives every
        // connection it started.
        std::make_shared<AdminConnection>(std::move(socket), shared_from_this())->run();
    }
    // Re-armed after a failed accept too, so one error does not end the listener.
    doAccept();
}

AdminServer::Response AdminServer::answer(const Request &request) const
{
    // Every answer echoes the request's HTTP version and carries no-store, so probes and scrapes
    // are not served from a cache.
    const auto reply = [&](http::status status, std::string body, const char *type = "text/plain; charset=utf-8") {
        Response response{status, request.version()};
        response.set(http::field::server, "chat_server");
        response.set(http::field::content_type, type);
        response.set(http::field::cache_control, "no-store");
        response.body() = std::move(body);
        return response;
    };
    const beast::string_view target = request.target();
    // The query string is cut off: /readyz?x=1 routes like /readyz.
    const beast::string_view path = target.substr(0, target.find('?'));
    const bool get = request.method() == http::verb::get || request.method() == http::verb::head;
    // HEAD runs the same handler as GET, so it reflects the same state, and then loses the body.
    const auto onlyGet = [&](auto answer) {
        if (!get) {
            Response response = reply(http::status::method_not_allowed, "use GET\n");
            response.set(http::field::allow, "GET, HEAD");
            return response;
        }
        Response response = answer();
        if (request.method() == http::verb::head)
            response.body().clear();
        return response;
    };
    if (path == "/healthz")
        return onlyGet([&] { return reply(http::status::ok, "ok\n"); });
    if (path == "/readyz") {
        return onlyGet([&] {
            // With no unready handler the node counts as always ready.
            const std::string why = handlers_.unready ? handlers_.unready() : std::string();
            return why.empty() ? reply(http::status::ok, "ready\n")
                               : reply(http::status::service_unavailable, why + "\n");
        });
    }
    if (path == "/metrics") {
        return onlyGet([&] {
            return reply(http::status::ok, handlers_.metrics ? handlers_.metrics() : std::string(),
                         "text/plain; version=0.0.4; charset=utf-8");
        });
    }
    if (path == "/drain") {
        // Draining changes state, so unlike the read-only paths it accepts POST alone and answers
        // 405 with Allow: POST otherwise.
        if (request.method() != http::verb::post) {
            Response response = reply(http::status::method_not_allowed, "use POST\n");
            response.set(http::field::allow, "POST");
            return response;
        }
        if (handlers_.drain)
            handlers_.drain();
        // 202 rather than 200: the drain has been started here, not finished.
        return reply(http::status::accepted, "draining\n");
    }
    return reply(http::status::not_found, "not found; try /healthz, /readyz, /metrics or POST /drain\n");
}

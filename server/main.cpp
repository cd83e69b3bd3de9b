// chat_server: the chat's reference server on WebSocket.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <openssl/ssl.h>

#include "endpointtext.h"
#include "hub.h"
#include "iopool.h"
#include "listener.h"
#include "natsroomlink.h"
#include "serveroptions.h"
#include "serverstate.h"

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

std::string endpointText(const tcp::endpoint &endpoint)
{
    return EndpointText::of(endpoint.address().to_string(), endpoint.port());
}

// The TLS side of the server from the certificate chain and key it was given;
// null with `error` set when they cannot be used.
std::shared_ptr<net::ssl::context> tlsContext(const ServerOptions &options, std::string &error)
{
    auto context = std::make_shared<net::ssl::context>(net::ssl::context::tls_server);
    SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
    // Idle connections give their record buffers back: a busy room has many.
    SSL_CTX_set_mode(context->native_handle(), SSL_MODE_RELEASE_BUFFERS);
    boost::system::error_code ec;
    context->use_certificate_chain_file(options.tlsCert, ec);
    if (ec) {
        error = options.tlsCert + ": " + ec.message();
        return nullptr;
    }
    context->use_private_key_file(options.tlsKey, net::ssl::context::pem, ec);
    if (ec || SSL_CTX_check_private_key(context->native_handle()) != 1) {
        error = options.tlsKey + ": " + (ec ? ec.message() : "does not match the certificate");
        return nullptr;
    }
    return context;
}

int serve(const ServerOptions &options)
{
    std::shared_ptr<net::ssl::context> tls;
    if (!options.tlsCert.empty()) {
        std::string error;
        tls = tlsContext(options, error);
        if (!tls) {
            std::cerr << "chat_server: cannot serve TLS: " << error << std::endl;
            return 1;
        }
    }
    // The kernel's network work runs on the same processors and takes most of
    // the time at scale; threads for every processor added CPU and wake-ups
    // without more throughput.
    const unsigned threads =
        options.threads != 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency() / 2);
    // Sessions hold the state they report to; the loops, and the sessions
    // their queued work keeps alive, go first.
    const auto state = std::make_shared<ServerState>(options);
    Hub &hub = state->hub();
    IoPool pool(threads);
    net::io_context &ioc = pool.main();
    hub.useExecutor(ioc.get_executor());
    state->admission().useExecutor(ioc.get_executor());

    tcp::resolver resolver(ioc);
    boost::system::error_code ec;
    const auto results = resolver.resolve(options.host, std::to_string(options.port),
                                          tcp::resolver::passive | tcp::resolver::numeric_service, ec);
    if (ec || results.empty()) {
        std::cerr << "chat_server: cannot resolve " << options.host << ": " << ec.message() << std::endl;
        return 1;
    }
    NatsRoomLink *nats = nullptr;
    if (!options.cluster.empty()) {
        auto link = std::make_unique<NatsRoomLink>(hub, options);
        std::string linkError;
        if (!link->start(linkError)) {
            std::cerr << "chat_server: cannot join the room: " << linkError << std::endl;
            return 1;
        }
        nats = link.get();
        hub.attach(std::move(link));
    }
    const auto listener = std::make_shared<Listener>(pool, state, tls);
    std::string error;
    const tcp::endpoint wanted = results.begin()->endpoint();
    if (!listener->open(wanted, error)) {
        std::cerr << "chat_server: cannot listen on " << endpointText(wanted) << ": " << error << std::endl;
        return 1;
    }

    // Armed before the address is printed, so a signal sent right after it is handled.
    net::signal_set signals(ioc, SIGINT, SIGTERM);
    net::steady_timer deadline(ioc);
    int status = 0;
    bool stopping = false;
    const auto stop = [&] {
        if (std::exchange(stopping, true))
            return;
        listener->stop();
        state->closeAll([&pool] { pool.stop(); });
        // Peers that never finish the close handshake do not hold us up.
        deadline.expires_after(options.stopGrace);
        deadline.async_wait([&pool](const boost::system::error_code &waitError) {
            if (!waitError)
                pool.stop();
        });
    };
    signals.async_wait([&](const boost::system::error_code &signalError, int) {
        if (!signalError)
            stop();
    });
    // A node that joins the room late may find it must not run (its name is taken).
    if (nats != nullptr) {
        nats->onRefused([&](const std::string &) {
            net::post(ioc, [&] {
                status = 1;
                stop();
            });
        });
    }

    listener->run();
    std::cout << "listening on " << endpointText(listener->localEndpoint()) << std::endl;
    pool.run();
    if (nats != nullptr)
        nats->onRefused(nullptr);
    // Other nodes may still report until the hub goes; the loops go first.
    hub.useExecutor(net::any_io_executor());
    state->admission().useExecutor(net::any_io_executor());
    // Sessions that did not finish closing in time go now, while their loops exist.
    state->sessions().forgetAll();
    return status;
}

} // namespace

int main(int argc, char *argv[])
{
    ServerOptions options;
    std::string error;
    switch (options.parse(std::vector<std::string>(argv + 1, argv + argc), error)) {
    case ServerOptions::Result::Help:
        std::cout << ServerOptions::usage();
        return 0;
    case ServerOptions::Result::Error:
        std::cerr << "chat_server: " << error << "\n" << ServerOptions::usage();
        return 2;
    case ServerOptions::Result::Run:
        break;
    }
    // The NATS servers may come from the environment, which other users of the
    // machine cannot list as they can a command line with a password in it.
    if (options.cluster.empty()) {
        const char *url = std::getenv("MIVO_NATS_URL");
        if (url != nullptr && *url != '\0')
            options.cluster = url;
    }
    // A reader of our output that went away must not kill the server.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        return serve(options);
    } catch (const std::exception &e) {
        std::cerr << "chat_server: " << e.what() << std::endl;
        return 1;
    }
}

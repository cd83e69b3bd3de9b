// chat_server: the chat's reference server on WebSocket.

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <tuple>
#include <chrono>
#include <csignal>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "adminserver.h"
#include "cidr.h"
#include "drain.h"
#include "endpointtext.h"
#include "fdlimit.h"
#include "hub.h"
#include "iopool.h"
#include "listener.h"
#include "log.h"
#include "metrics.h"
#include "natsroomlink.h"
#include "natsurls.h"
#include "origincheck.h"
#include "reloader.h"
#include "serveroptions.h"
#include "serverstate.h"
#include "servicemanager.h"
#include "jetstreamofflinestore.h"
#include "sqliteofflinestore.h"
#include "tlsfiles.h"

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

std::string endpointText(const tcp::endpoint &endpoint)
{
    return EndpointText::of(endpoint.address().to_string(), endpoint.port());
}

// "HOST:PORT" of the admin endpoint as an address to bind.
bool adminEndpoint(const std::string &text, tcp::endpoint &endpoint, std::string &error)
{
    const auto colon = text.rfind(':');
    std::string host = colon == std::string::npos ? std::string() : text.substr(0, colon);
    const std::string port = colon == std::string::npos ? text : text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    boost::system::error_code ec;
    const auto address = net::ip::make_address(host.empty() ? "127.0.0.1" : host, ec);
    char *end = nullptr;
    const unsigned long number = std::strtoul(port.c_str(), &end, 10);
    if (ec || port.empty() || *end != '\0' || number > 65535) {
        error = "--admin takes HOST:PORT with a numeric address, not " + text;
        return false;
    }
    endpoint = tcp::endpoint(address, static_cast<unsigned short>(number));
    return true;
}

// The NATS servers may come from the environment, which other users of the
// machine cannot list as they can a command line with a password in it.
void clusterFromEnvironment(ServerOptions &options)
{
    if (options.cluster.empty()) {
        const char *url = std::getenv("MIVO_NATS_URL");
        if (url != nullptr && *url != '\0')
            options.cluster = url;
    }
}

int serve(const ServerOptions &options, Reloader &reloader)
{
    std::shared_ptr<net::ssl::context> tls;
    if (!options.tlsCert.empty()) {
        std::string error;
        tls = TlsFiles::load(options.tlsCert, options.tlsKey, error);
        if (!tls) {
            Log::error("cannot serve TLS: " + error);
            return 1;
        }
    }
    tcp::endpoint adminAt;
    if (!options.admin.empty()) {
        std::string error;
        if (!adminEndpoint(options.admin, adminAt, error)) {
            Log::error(error);
            return 2;
        }
    }
    // The kernel's network work runs on the same processors and takes most of
    // the time at scale; threads for every processor added CPU and wake-ups
    // without more throughput.
    const unsigned threads =
        options.threads != 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency() / 2);
    // Outlives the hub and the sessions, which remove what they delivered.
    std::unique_ptr<OfflineStore> store;
    OfflineStore::Limits limits;
    limits.maxAge = options.offlineMaxAge;
    limits.maxCount = options.offlineMaxCount;
    limits.maxBytes = options.offlineMaxBytes;
    if (!options.store.empty() && options.cluster.empty()) {
        try {
            auto file = std::make_unique<SqliteOfflineStore>(options.store, limits,
                                                             [](const std::string &line) { Log::info(line); });
            file->expireAll();
            store = std::move(file);
        } catch (const SqliteOfflineStore::Error &e) {
            Log::error(e.what());
            return 1;
        }
    }
    // Sessions hold the state they report to; the loops, and the sessions
    // their queued work keeps alive, go first.
    const auto state = std::make_shared<ServerState>(options);
    Hub &hub = state->hub();
    if (store)
        hub.keepOffline(store.get());
    IoPool pool(threads);
    net::io_context &ioc = pool.main();
    hub.useExecutor(ioc.get_executor());
    state->admission().useExecutor(ioc.get_executor());

    tcp::resolver resolver(ioc);
    boost::system::error_code ec;
    const auto results = resolver.resolve(options.host, std::to_string(options.port),
                                          tcp::resolver::passive | tcp::resolver::numeric_service, ec);
    if (ec || results.empty()) {
        Log::error("cannot resolve " + options.host + ": " + ec.message());
        return 1;
    }
    // The link lives in the hub; this view of it only reads its state.
    NatsRoomLink *link = nullptr;
    if (!options.cluster.empty()) {
        auto natsLink = std::make_unique<NatsRoomLink>(hub, options);
        std::string linkError;
        if (!natsLink->start(linkError)) {
            Log::error("cannot join the room: " + linkError);
            return 1;
        }
        link = natsLink.get();
        hub.attach(std::move(natsLink));
        // Used by the hub only, which stops using it before the link goes.
        if (!options.store.empty()) {
            store = std::make_unique<JetStreamOfflineStore>([link] { return link->jetStream(); }, limits,
                                                            options.clusterReplicas,
                                                            [](const std::string &line) { Log::info(line); });
            hub.keepOffline(store.get());
        }
    }
    if (!options.passwordFile.empty()) {
        AccountGate::Settings settings;
        settings.path = options.passwordFile;
        settings.accountsOnly = options.accountsOnly;
        settings.allowPlainPasswords = options.allowPlainPasswords;
        auto gate = std::make_unique<AccountGate>(settings, [](const std::string &line) { Log::warn(line); });
        // Started without its accounts, the server would let anyone take any name.
        if (!gate->reload())
            return 1;
        gate->watch(ioc.get_executor(), options.passwordPoll);
        hub.useAccounts(std::move(gate));
    }
    const auto listener = std::make_shared<Listener>(pool, state, tls);
    std::string error;
    const auto origins = std::make_shared<OriginCheck>();
    origins->set(options.allowedOrigins);
    listener->checkOrigins(origins);
    std::vector<Cidr> proxies;
    if (!Cidr::parseList(options.trustedProxies, proxies, error)) {
        Log::error("--trusted-proxies: " + error);
        return 2;
    }
    if (options.proxyProtocol)
        listener->useProxies(proxies);
    const tcp::endpoint wanted = results.begin()->endpoint();
    if (!listener->open(wanted, error)) {
        Log::error("cannot listen on " + endpointText(wanted) + ": " + error);
        return 1;
    }

    ServiceManager service(ioc);
    std::atomic<bool> listening{false};
    std::atomic<bool> draining{false};
    std::atomic<long long> drainMillis{std::chrono::milliseconds(options.drainTime).count()};
    // Shown without the passwords it may carry.
    const std::string cluster = NatsUrls::shown(options.cluster);
    int status = 0;
    bool stopping = false;
    std::shared_ptr<AdminServer> admin;
    net::steady_timer deadline(ioc);

    // Stops at once: every connection is closed as going away, and peers that
    // never finish the close handshake do not hold us up.
    const auto stop = [&] {
        if (stopping)
            return;
        stopping = true;
        listening = false;
        service.stopping();
        listener->stop();
        if (admin)
            admin->stop();
        if (AccountGate *gate = hub.accounts())
            gate->stopWatching();
        state->closeAll([&pool] { pool.stop(); });
        deadline.expires_after(options.stopGrace);
        deadline.async_wait([&pool](const boost::system::error_code &waitError) {
            if (!waitError)
                pool.stop();
        });
    };
    Drain drain(
        ioc, [&hub] { return hub.connectionIds(); }, [&hub](int connection) { hub.shutdown(connection); }, stop);
    // Safe from any thread: the drain itself runs on the main loop.
    const auto startDrain = [&] {
        net::dispatch(ioc, [&] {
            if (stopping || drain.started())
                return;
            draining = true;
            listening = false;
            listener->stop();
            service.stopping();
            service.status("draining");
            Log::info("draining: no new connections; closing the users over " +
                      std::to_string(drainMillis.load() / 1000.0).substr(0, 5) + " s");
            drain.start(std::chrono::milliseconds(drainMillis.load()));
        });
    };

    if (!options.admin.empty()) {
        AdminServer::Handlers handlers;
        handlers.unready = [&, link]() -> std::string {
            if (draining)
                return "draining";
            if (!listening)
                return "not listening";
            if (link != nullptr && !link->linked())
                return "not linked to NATS at " + cluster;
            if (link != nullptr && !link->inSync())
                return "not in sync with the room yet";
            return {};
        };
        handlers.metrics = [&hub, link] {
            Metrics::Snapshot snapshot;
            std::tie(snapshot.usersLocal, snapshot.usersRoom) = hub.usersOnline();
            snapshot.backlogBytes = hub.ledger().total();
            if (link != nullptr)
                snapshot.natsConnected = link->linked() ? 1 : 0;
            return Metrics::instance().text(snapshot);
        };
        handlers.drain = startDrain;
        admin = std::make_shared<AdminServer>(ioc, std::move(handlers));
        if (!admin->open(adminAt, error)) {
            Log::error("cannot listen for admin requests on " + options.admin + ": " + error);
            return 1;
        }
    }

    // What a reload may change while the server runs.
    reloader.add([](const ServerOptions &fresh) {
        Log::Level level = Log::Level::Info;
        Log::parse(fresh.logLevel, level);
        Log::setLevel(level);
        Log::setFormat(fresh.jsonLog ? Log::Format::Json : Log::Format::Text);
    });
    reloader.add([&hub](const ServerOptions &fresh) { hub.setRateLimit(fresh.rateLimit, fresh.rateBurst); });
    // The accounts file is read again (the one named at start; it is also re-read when it changes).
    reloader.add([&hub](const ServerOptions &) {
        if (AccountGate *gate = hub.accounts())
            gate->reload();
    });
    reloader.add([origins](const ServerOptions &fresh) { origins->set(fresh.allowedOrigins); });
    reloader.add([listener](const ServerOptions &fresh) {
        std::vector<Cidr> trusted;
        std::string proxyError;
        if (!Cidr::parseList(fresh.trustedProxies, trusted, proxyError)) {
            Log::error("reload: keeping the trusted proxies: " + proxyError);
            return;
        }
        listener->useProxies(fresh.proxyProtocol ? trusted : std::vector<Cidr>());
    });
    reloader.add([&drainMillis](const ServerOptions &fresh) {
        drainMillis = std::chrono::milliseconds(fresh.drainTime).count();
    });
    reloader.add([listener, tlsOn = !options.tlsCert.empty()](const ServerOptions &fresh) {
        if (!tlsOn) {
            if (!fresh.tlsCert.empty())
                Log::warn("reload: TLS is turned on only at start");
            return;
        }
        if (fresh.tlsCert.empty()) {
            Log::warn("reload: TLS is turned off only at start; the certificate in use stays");
            return;
        }
        std::string tlsError;
        auto fresher = TlsFiles::load(fresh.tlsCert, fresh.tlsKey, tlsError);
        if (!fresher) {
            Log::error("reload: keeping the certificate in use: " + tlsError);
            return;
        }
        listener->useTls(std::move(fresher));
        Log::info("reload: new TLS connections use " + fresh.tlsCert);
    });
    reloader.add([before = options](ServerOptions fresh) {
        clusterFromEnvironment(fresh);
        const std::pair<const char *, bool> fixed[] = {
            {"host", fresh.host != before.host},
            {"port", fresh.port != before.port},
            {"threads", fresh.threads != before.threads},
            {"admin", fresh.admin != before.admin},
            {"cluster", fresh.cluster != before.cluster},
            {"node-name", fresh.nodeName != before.nodeName},
            {"max-message", fresh.maxMessage != before.maxMessage},
            {"max-per-address", fresh.maxPerAddress != before.maxPerAddress},
            {"max-connections", fresh.maxConnections != before.maxConnections},
            {"max-backlog", fresh.maxBacklog != before.maxBacklog},
            {"stop-grace-ms", fresh.stopGrace != before.stopGrace},
            {"max-fragments", fresh.maxFragments != before.maxFragments},
            {"stall-ms", fresh.stallTimeout != before.stallTimeout},
            {"heartbeat-ms", fresh.heartbeat != before.heartbeat},
            {"node-expiry-ms", fresh.nodeExpiry != before.nodeExpiry},
            {"store", fresh.store != before.store},
            {"offline-max-age", fresh.offlineMaxAge != before.offlineMaxAge},
            {"offline-max-count", fresh.offlineMaxCount != before.offlineMaxCount},
            {"offline-max-bytes", fresh.offlineMaxBytes != before.offlineMaxBytes},
        };
        for (const auto &setting : fixed) {
            if (setting.second)
                Log::warn(std::string("reload: ") + setting.first + " changes only at a restart");
        }
    });

    // Armed before the address is printed, so a signal sent right after it is handled.
    net::signal_set signals(ioc, SIGINT, SIGTERM);
    signals.add(SIGHUP);
    signals.add(SIGUSR2);
    std::function<void(const boost::system::error_code &, int)> onSignal;
    onSignal = [&](const boost::system::error_code &signalError, int number) {
        if (signalError)
            return;
        if (number == SIGHUP) {
            Log::info("SIGHUP: reloading");
            reloader.reload();
        } else if (number == SIGUSR2) {
            startDrain();
        } else {
            stop();
            return;
        }
        signals.async_wait(onSignal);
    };
    signals.async_wait(onSignal);
    // A node that joins the room late may find it must not run (its name is taken).
    if (link != nullptr) {
        link->onRefused([&](const std::string &) {
            net::post(ioc, [&] {
                status = 1;
                stop();
            });
        });
    }

    listener->run();
    listening = true;
    if (admin) {
        admin->run();
        Log::info("admin endpoint on " + endpointText(admin->localEndpoint()));
    }
    std::cout << "listening on " << endpointText(listener->localEndpoint()) << std::endl;
    Log::info("listening on " + endpointText(listener->localEndpoint()));
    service.ready();
    pool.run();
    // Checks still running post their answers to the context: stopped before it goes.
    hub.stopAccounts();
    if (link != nullptr)
        link->onRefused(nullptr);
    // Other nodes may still report until the hub goes; the loops go first.
    hub.useExecutor(net::any_io_executor());
    state->admission().useExecutor(net::any_io_executor());
    // Sessions that did not finish closing in time go now, while their loops exist.
    state->sessions().forgetAll();
    // The listener closes, and its aborted accept and retry run, on the accepting loop
    // while it exists: no handler left there holds the listener past the loops.
    listener->stop();
    pool.acceptLoop().restart();
    pool.acceptLoop().poll();
    // The actions hold the listener, whose timer and socket must go before the loops do.
    reloader.clear();
    return status;
}

} // namespace

int main(int argc, char *argv[])
{
    ServerOptions options;
    std::string error;
    const ServerOptions::Result parsed = options.parse(std::vector<std::string>(argv + 1, argv + argc), error);
    clusterFromEnvironment(options);
    std::string storeError;
    switch (parsed == ServerOptions::Result::Run && !options.storeFits(storeError) ? ServerOptions::Result::Error : parsed) {
    case ServerOptions::Result::Help:
        std::cout << ServerOptions::usage();
        return 0;
    case ServerOptions::Result::Version:
        std::cout << ServerOptions::version();
        return 0;
    case ServerOptions::Result::PrintConfig:
        std::cout << options.configText();
        return 0;
    case ServerOptions::Result::Error:
        std::cerr << "chat_server: " << (error.empty() ? storeError : error) << "\n(chat_server --help lists the options)\n";
        return 2;
    case ServerOptions::Result::Run:
        break;
    }
    // A reader of our output that went away must not kill the server.
    std::signal(SIGPIPE, SIG_IGN);
    Log::Level level = Log::Level::Info;
    Log::parse(options.logLevel, level);
    Log::setLevel(level);
    Log::setFormat(options.jsonLog ? Log::Format::Json : Log::Format::Text);
    Log::info(FdLimit::raiseToHard());
    try {
        Reloader reloader(std::vector<std::string>(argv + 1, argv + argc));
        return serve(options, reloader);
    } catch (const std::exception &e) {
        Log::error(e.what());
        return 1;
    }
}

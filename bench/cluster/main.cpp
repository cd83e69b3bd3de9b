// toall fan-out to the same users on one chat_server and spread over three
// nodes joined through NATS, in one run. Run by hand (needs nats-server):
//   build/bin/cluster_bench [--users 10000] [--messages N] [--size BYTES] [--threads N]
// Each setting is measured in turn with fresh servers; the line at the end is
// the three-node rate as a ratio of the one-node rate.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "childprocess.h"
#include "loadclient.h"
#include "loadrun.h"

namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Defaults for a run; parse overwrites them from the command line, and any --users below 2 is
// rejected because the rate counts deliveries to every user but the sender.
struct Settings
{
    std::size_t users = 10000;
    std::size_t messages = 20;
    std::size_t size = 100;
    unsigned threads = 4;
};

// Binds an acceptor to port 0 on loopback so the kernel picks an unused port, then returns that
// number; the acceptor closes on return, so the port is free for nats-server to take.
int freePort()
{
    net::io_context ioc;
    tcp::acceptor acceptor(ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();
}

// Deliveries per second of `messages` toall texts from one user to all others,
// with the users spread round-robin over `servers`; -1 when it did not finish.
double fanOut(const std::vector<std::vector<std::string>> &servers, const Settings &settings)
{
    std::vector<std::unique_ptr<ChildProcess>> processes;
    std::vector<tcp::endpoint> endpoints;
    for (const auto &argv : servers) {
        processes.push_back(std::make_unique<ChildProcess>(argv));
        const std::string line = processes.back()->waitFor("listening on ", 15000);
        if (line.empty())
            return -1;
        endpoints.emplace_back(net::ip::make_address("127.0.0.1"),
                               static_cast<unsigned short>(std::stoi(line.substr(line.rfind(':') + 1))));
    }
    net::io_context ioc;
    auto work = net::make_work_guard(ioc);
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < settings.threads; ++i)
        threads.emplace_back([&ioc] { ioc.run(); });
    std::vector<std::shared_ptr<LoadClient>> clients;
    for (std::size_t i = 0; i < settings.users; ++i) {
        clients.push_back(std::make_shared<LoadClient>(ioc, settings.users + 16));
        // Users go round-robin over the endpoints: with three nodes, user 4 joins node 1.
        clients.back()->start(endpoints[i % endpoints.size()], "user" + std::to_string(i));
    }
    // True when every client except the sender at index 0 has counted at least `chats` texts or
    // has closed, so a dropped connection cannot hold up the wait.
    const auto others = [&](std::size_t chats) {
        return std::all_of(clients.begin() + 1, clients.end(),
                           [&](const auto &c) { return c->chats.load() >= chats || !c->open.load(); });
    };
    double rate = -1;
    // Nothing is sent until every client has been greeted or has failed, within three minutes.
    bool ok = LoadRun::waitUntil([&] { return std::all_of(clients.begin(), clients.end(), [](const auto &c) {
        return c->greeted.load() || c->failed.load(); }); }, std::chrono::minutes(3));
    // Presence spreads over the nodes a little later: probe until one text reaches everybody.
    std::size_t probes = 0;
    // Each probe is another toall, and each round waits up to two seconds; at most 100 probes are
    // sent before giving up.
    while (ok && !others(1) && probes < 100) {
        clients[0]->send("{\"stype\":\"toall\",\"message\":\"probe\"}");
        ++probes;
        LoadRun::waitUntil([&] { return others(1); }, std::chrono::seconds(2));
    }
    // Every probe sent is eventually delivered too, so this waits until each receiver has counted
    // all `probes` of them; the timed phase then starts from a known count per client.
    ok = ok && others(1) && LoadRun::waitUntil([&] { return others(probes); }, std::chrono::minutes(1));
    if (!ok) {
        const auto count = [&](auto test) { return std::count_if(clients.begin(), clients.end(), test); };
        std::cerr << "cluster_bench: did not settle on " << servers.size() << " node(s): "
                  << count([](const auto &c) { return c->greeted.load(); }) << " greeted, "
                  << count([](const auto &c) { return c->failed.load(); }) << " failed, "
                  << count([](const auto &c) { return !c->open.load(); }) << " closed, "
                  << count([&](const auto &c) { return c->chats.load() >= 1; }) << " reached by a probe ("
                  << probes << " sent)\n";
    }
    if (ok) {
        const std::string text = "{\"stype\":\"toall\",\"message\":\"" + std::string(settings.size, 'x') + "\"}";
        const auto start = Clock::now();
        for (std::size_t m = 0; m < settings.messages; ++m)
            clients[0]->send(text);
        // Receivers must reach the probes plus the timed messages; with the defaults and three
        // probes that is 23 each.
        if (LoadRun::waitUntil([&] { return others(probes + settings.messages); }, std::chrono::minutes(3))) {
            // Only the timed texts count: 20 messages to 9,999 others gives 199,980 deliveries.
            const double deliveries = static_cast<double>(settings.messages * (settings.users - 1));
            rate = deliveries / std::chrono::duration<double>(Clock::now() - start).count();
        } else {
            // Indexed with i modulo the node count, the same rule used to spread the users, so
            // each entry is the shortfall of one node.
            std::vector<std::size_t> short_(servers.size());
            std::size_t received = 0;
            for (std::size_t i = 1; i < clients.size(); ++i) {
                received += clients[i]->chats.load();
                if (clients[i]->chats.load() < probes + settings.messages)
                    ++short_[i % servers.size()];
            }
            std::cerr << "cluster_bench: texts missing after 3 minutes; " << received << " received; users short per node:";
            for (std::size_t n : short_)
                std::cerr << ' ' << n;
            std::cerr << '\n';
        }
    }
    // Shutdown runs clients first, then the work guard and the context, so the threads can finish
    // run() and be joined before the servers are killed.
    for (auto &client : clients)
        client->close();
    work.reset();
    ioc.stop();
    for (auto &thread : threads)
        thread.join();
    for (auto &process : processes)
        process->stopWith(SIGKILL, 5000);
    return rate;
}

bool parse(int argc, char **argv, Settings &settings)
{
    // Options come in flag-value pairs; std::stoul throws on a value that is not a number.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        const unsigned long value = std::stoul(argv[i + 1]);
        if (arg == "--users" && value >= 2)
            settings.users = value;
        else if (arg == "--messages")
            settings.messages = value;
        else if (arg == "--size")
            settings.size = value;
        else if (arg == "--threads")
            settings.threads = static_cast<unsigned>(value);
        else
            return false;
    }
    // An odd argc means every flag had its value; a trailing flag on its own makes argc even and
    // the run is refused.
    return argc % 2 == 1;
}

} // namespace

int main(int argc, char **argv)
{
    Settings settings;
    if (!parse(argc, argv, settings)) {
        std::cerr << "usage: cluster_bench [--users 10000] [--messages N] [--size BYTES] [--threads N]\n";
        return 2;
    }
    LoadRun::prepareProcess();

    // Port 0 makes the server pick its own, read back from its "listening on" line; the
    // per-address and rate limits are set far above the load because every client connects from
    // 127.0.0.1.
    const std::vector<std::string> server = {CHAT_SERVER, "--port", "0", "--quiet", "--max-per-address", "1000000", "--rate-limit", "1000000,1000000"};
    const double one = fanOut({server}, settings);

    // mkdtemp replaces the XXXXXX in place; the directory becomes the JetStream store passed with
    // -sd and is removed after the run.
    char store[] = "/tmp/cluster_bench_XXXXXX";
    if (mkdtemp(store) == nullptr)
        return 1;
    const std::string natsPort = std::to_string(freePort());
    // Debian puts it in /usr/sbin, which is not on every user's PATH.
    std::vector<std::string> natsArgv = {"/usr/sbin/nats-server"};
    // Falls back to finding nats-server on PATH through env when the fixed path is not executable.
    if (access(natsArgv[0].c_str(), X_OK) != 0)
        natsArgv = {"/usr/bin/env", "nats-server"};
    for (const std::string &arg : {std::string("-a"), std::string("127.0.0.1"), std::string("-p"), natsPort,
                                   std::string("-js"), std::string("-sd"), std::string(store)})
        natsArgv.push_back(arg);
    ChildProcess nats(natsArgv);
    double three = -1;
    // nats-server says it is ready on standard error only: wait for its port, then JetStream.
    const bool listening = LoadRun::waitUntil([&] {
        net::io_context ioc;
        tcp::socket socket(ioc);
        boost::system::error_code ec;
        // A fresh context and socket per poll; success is any connection accepted on the NATS port
        // within 15 seconds.
        socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoi(natsPort))), ec);
        return !ec;
    }, std::chrono::seconds(15));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (!listening) {
        std::cout << "nats-server did not start\n";
    } else {
        std::vector<std::vector<std::string>> nodes;
        for (int i = 0; i < 3; ++i) {
            std::vector<std::string> node = server;
            for (const char *arg : {"--cluster", "", "--node-name", ""})
                node.emplace_back(arg);
            node[node.size() - 3] = "nats://127.0.0.1:" + natsPort;
            node.back() = "bench" + std::to_string(i);
            nodes.push_back(node);
        }
        three = fanOut(nodes, settings);
    }
    // NATS is stopped before its store directory is deleted.
    nats.stopWith(SIGTERM, 5000);
    std::system(("rm -rf " + std::string(store)).c_str());

    std::printf("users %zu, %zu toall of %zu bytes\n", settings.users, settings.messages, settings.size);
    std::printf("one node     %12.0f deliveries/s\n", one);
    std::printf("three nodes  %12.0f deliveries/s\n", three);
    if (one > 0 && three > 0)
        std::printf("ratio three nodes / one node: %.2f\n", three / one);
    // A rate of -1 marks a setting that did not finish, so the exit status is 0 only when both
    // settings produced a rate.
    return one > 0 && three > 0 ? 0 : 1;
}

// chat_server next to two reference broadcast servers, Node `ws` and uWebSockets,
// under the same load generator: join storm, toall fan-out, getusers round trip. Run by hand:
//   build/bin/server_bench [--users 1000,10000] [--messages N] [--size BYTES] [--threads N]
//                          [--server-cpus 0,1] [--generator-cpus 2,3] [--references node,uws]
//                          [--ask-after-all 0|1] [--chat-server PATH]
//                          [--earlier PATH] [--room 0|1] [--watch 0|1]
// Every server runs pinned (taskset) to the same --server-cpus, chat_server with
// one thread per CPU there; the generator runs on --generator-cpus (default: the
// CPUs it was started on but the servers'), with --threads threads.
// --chat-server measures another build (an older one, say) instead.
// --earlier: another chat_server build (say, one from before a change) measured
// in the same run, under the same load and pinning, with a ratio against this one.
// The join storm's users ask for the list right after joining, as the desktop
// client does; with --ask-after-all 1 they ask once everybody has joined.
// With --room 1 chat_server's users then all enter one group room, and the
// fan-out goes to everybody by toall and to the room by toroom in turns; the
// ratio of toroom to toall is printed. With --watch 1 as well every user
// follows the room counts (a shown rooms page) while the room fills.
// Each reference runs when `node` and its package are there (cd bench/server &&
// npm install --no-save ws @trufflesuite/uws-js-unofficial); otherwise a line
// says it is skipped.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "childprocess.h"
#include "loadclient.h"
#include "loadrun.h"

namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

struct Settings
{
    std::vector<std::size_t> users{1000, 10000};
    std::size_t messages = 50;
    std::size_t size = 100;
    // As many as the server has: reading everything it writes is as much work.
    unsigned threads = std::max(4u, std::thread::hardware_concurrency());
    // The CPUs both servers are pinned to; chat_server gets a thread for each.
    std::string serverCpus = "0,1";
    // The reference servers to run beside ours (node, uws).
    std::string references = "node,uws";
    // The generator's CPUs; empty: all the others.
    std::string generatorCpus;
    std::string chatServer = CHAT_SERVER;
    std::chrono::seconds patience{180};
    // The join storm asks for the list once everybody has joined, instead of
    // right after each join: every list then names everybody.
    bool askAfterAll = false;
    // Also everybody in one group room, and the fan-out to it.
    bool room = false;
    // Everybody follows the room counts while the room fills.
    bool watch = false;
    std::string earlier;
};

struct Figures
{
    bool ran = false;
    double joinWall = -1, joinCpu = -1;
    std::size_t cut = 0;
    double deliveriesPerSecond = -1;
    // Server CPU per delivery during the fan-out.
    double cpuMicros = -1;
    double getusersMs = -1;
    long peakKiB = -1;
    // Everybody entering one room, and the fan-out to it.
    double fillWall = -1, fillCpu = -1;
    double roomDeliveriesPerSecond = -1;
    double roomCpuMicros = -1;
};

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// utime + stime of a process, in seconds.
double cpuOf(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14 || i == 15)
            ticks += std::stod(field);
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long peakOf(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

Figures measure(const std::vector<std::string> &argv, bool joinStorm, std::size_t users, const Settings &settings)
{
    Figures figures;
    ChildProcess server(argv);
    const std::string line = server.waitFor("listening on ", 15000);
    if (line.empty())
        return figures;
    const int port = std::stoi(line.substr(line.rfind(':') + 1));
    const pid_t pid = server.pid();
    const tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));

    net::io_context ioc;
    auto work = net::make_work_guard(ioc);
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < settings.threads; ++i)
        threads.emplace_back([&ioc] { ioc.run(); });

    std::vector<std::shared_ptr<LoadClient>> clients;
    for (std::size_t i = 0; i < users; ++i)
        clients.push_back(std::make_shared<LoadClient>(ioc, users + 16));
    auto all = [&](auto test) { return std::all_of(clients.begin(), clients.end(), [&](const auto &c) { return test(*c); }); };

    // Join storm: everybody connects and joins at once, asking for the list
    // right after joining as the desktop client does; done when every user has
    // heard of every other one.
    const double cpuBefore = cpuOf(pid);
    const auto joinStart = Clock::now();
    for (std::size_t i = 0; i < users; ++i)
        clients[i]->start(endpoint, "user" + std::to_string(i), joinStorm && !settings.askAfterAll);
    bool ok = LoadRun::waitUntil([&] { return all([](const LoadClient &c) { return c.greeted.load() || c.failed.load(); }); },
                        settings.patience);
    if (ok && joinStorm) {
        if (settings.askAfterAll) {
            for (auto &client : clients)
                client->send("{\"stype\":\"getusers\"}");
        }
        ok = LoadRun::waitUntil([&] { return all([&](const LoadClient &c) { return c.known.load() >= users - 1 || !c.open.load(); }); },
                       settings.patience);
        figures.joinWall = seconds(Clock::now() - joinStart);
        figures.joinCpu = cpuOf(pid) - cpuBefore;
    }
    figures.cut = static_cast<std::size_t>(std::count_if(clients.begin(), clients.end(), [](const auto &c) { return !c->open.load(); }));

    // Fan-out: one user sends `count` texts to all; done when every other user
    // has them all. Adds the time and the server's CPU it took.
    std::size_t received = 0;
    struct Spent
    {
        double deliveries = 0, seconds = 0, cpu = 0;
    };
    const auto fanOut = [&](const std::string &text, std::size_t count, Spent &spent) {
        const auto start = Clock::now();
        const double cpuStart = cpuOf(pid);
        for (std::size_t m = 0; m < count; ++m)
            clients[0]->send(text);
        received += count;
        const bool done = LoadRun::waitUntil([&] {
            return std::all_of(clients.begin() + 1, clients.end(),
                               [&](const auto &c) { return c->chats.load() >= received || !c->open.load(); });
        }, settings.patience);
        spent.deliveries += static_cast<double>(count * (users - 1));
        spent.seconds += seconds(Clock::now() - start);
        spent.cpu += cpuOf(pid) - cpuStart;
        return done;
    };
    const std::string words(settings.size, 'x');
    const std::string toAll = "{\"stype\":\"toall\",\"message\":\"" + words + "\"}";
    Spent everybody, inRoom;
    if (ok && settings.room && joinStorm) {
        // Everybody enters at once; done when each has heard of every member.
        if (settings.watch) {
            for (auto &client : clients)
                client->send("{\"stype\":\"rooms\",\"watch\":true}");
        }
        const auto start = Clock::now();
        const double cpuStart = cpuOf(pid);
        for (auto &client : clients)
            client->send("{\"stype\":\"enter\",\"room\":\"bench\"}");
        ok = LoadRun::waitUntil([&] {
            return all([&](const LoadClient &c) { return c.roomKnown.load() >= users || !c.open.load(); });
        }, settings.patience);
        figures.fillWall = seconds(Clock::now() - start);
        figures.fillCpu = cpuOf(pid) - cpuStart;
        // toall and toroom in turns, half the texts each time (all, room, room,
        // all), so that neither meets a warmer or a busier server than the other.
        const std::string toRoom = "{\"stype\":\"toroom\",\"room\":\"bench\",\"message\":\"" + words + "\"}";
        const std::size_t half = std::max<std::size_t>(1, settings.messages / 2);
        ok = ok && fanOut(toAll, half, everybody) && fanOut(toRoom, half, inRoom) && fanOut(toRoom, half, inRoom)
             && fanOut(toAll, half, everybody);
    } else if (ok) {
        ok = fanOut(toAll, settings.messages, everybody);
    }
    if (ok) {
        figures.deliveriesPerSecond = everybody.deliveries / everybody.seconds;
        figures.cpuMicros = everybody.cpu * 1e6 / everybody.deliveries;
        if (inRoom.deliveries > 0) {
            figures.roomDeliveriesPerSecond = inRoom.deliveries / inRoom.seconds;
            figures.roomCpuMicros = inRoom.cpu * 1e6 / inRoom.deliveries;
        }
    }

    // getusers round trip, one at a time; the median.
    if (ok) {
        std::vector<double> trips;
        for (int i = 0; i < 21 && ok; ++i) {
            const std::size_t before = clients[0]->lists.load();
            const auto start = Clock::now();
            clients[0]->send("{\"stype\":\"getusers\"}");
            ok = LoadRun::waitUntil([&] { return clients[0]->lists.load() > before; }, settings.patience);
            trips.push_back(seconds(Clock::now() - start) * 1000);
        }
        std::sort(trips.begin(), trips.end());
        figures.getusersMs = trips[trips.size() / 2];
    }
    figures.peakKiB = peakOf(pid);
    figures.cut = static_cast<std::size_t>(std::count_if(clients.begin(), clients.end(), [](const auto &c) { return !c->open.load(); }));
    figures.ran = ok;

    for (auto &client : clients)
        client->close();
    work.reset();
    ioc.stop();
    for (auto &thread : threads)
        thread.join();
    server.stopWith(SIGKILL, 5000);
    return figures;
}

// An earlier build may know nothing of group rooms.
Settings withoutRoom(Settings settings)
{
    settings.room = false;
    return settings;
}

std::string number(double value, int decimals = 1)
{
    if (value < 0)
        return "-";
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

bool parse(int argc, char **argv, Settings &settings)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i], value = argv[i + 1];
        if (arg == "--users") {
            settings.users.clear();
            std::istringstream list(value);
            std::string item;
            while (std::getline(list, item, ','))
                settings.users.push_back(std::stoul(item));
        } else if (arg == "--messages") {
            settings.messages = std::stoul(value);
        } else if (arg == "--size") {
            settings.size = std::stoul(value);
        } else if (arg == "--server-cpus") {
            settings.serverCpus = value;
        } else if (arg == "--references") {
            settings.references = value;
        } else if (arg == "--generator-cpus") {
            settings.generatorCpus = value;
        } else if (arg == "--chat-server") {
            settings.chatServer = value;
        } else if (arg == "--threads") {
            settings.threads = static_cast<unsigned>(std::stoul(value));
        } else if (arg == "--earlier") {
            settings.earlier = value;
        } else if (arg == "--ask-after-all") {
            settings.askAfterAll = value == "1";
        } else if (arg == "--room") {
            settings.room = value == "1";
        } else if (arg == "--watch") {
            settings.watch = value == "1";
        } else {
            return false;
        }
    }
    return argc % 2 == 1;
}

} // namespace

int main(int argc, char **argv)
{
    Settings settings;
    if (!parse(argc, argv, settings)) {
        std::cerr << "usage: server_bench [--users 1000,10000] [--messages N] [--size BYTES] [--threads N]\n"
                     "                    [--server-cpus 0,1] [--generator-cpus 2,3] [--references node,uws]\n"
                     "                    [--ask-after-all 0|1] [--chat-server PATH]\n"
                     "                    [--earlier PATH] [--room 0|1] [--watch 0|1]\n";
        return 2;
    }
    LoadRun::prepareProcess();
    // The generator keeps off the servers' CPUs, within those it was started on
    // (taskset -c 4,5 server_bench --server-cpus 6,7).
    std::vector<int> serverCpus;
    {
        std::istringstream list(settings.serverCpus);
        std::string item;
        while (std::getline(list, item, ','))
            serverCpus.push_back(std::stoi(item));
    }
    cpu_set_t generatorCpus;
    CPU_ZERO(&generatorCpus);
    if (settings.generatorCpus.empty()) {
        sched_getaffinity(0, sizeof generatorCpus, &generatorCpus);
        for (int cpu : serverCpus)
            CPU_CLR(cpu, &generatorCpus);
    } else {
        std::istringstream list(settings.generatorCpus);
        std::string item;
        while (std::getline(list, item, ','))
            CPU_SET(std::stoi(item), &generatorCpus);
    }
    if (CPU_COUNT(&generatorCpus) > 0)
        sched_setaffinity(0, sizeof generatorCpus, &generatorCpus);
    const std::string serverThreads = std::to_string(serverCpus.size());

    struct Reference
    {
        const char *key, *name, *script, *package;
        bool there = false;
        Figures figures;
    };
    std::vector<Reference> references{
        {"node", "node ws", BENCH_DIR "/broadcast_server.js", "ws", false, {}},
        {"uws", "uws", BENCH_DIR "/uws_server.js", "@trufflesuite/uws-js-unofficial", false, {}}};
    const std::string wanted = "," + settings.references + ",";
    references.erase(std::remove_if(references.begin(), references.end(), [&](const Reference &reference) {
                         return wanted.find("," + std::string(reference.key) + ",") == std::string::npos;
                     }),
                     references.end());
    for (auto &reference : references) {
        const std::string probe = std::string("cd " BENCH_DIR " && node -e \"require('") + reference.package + "')\" >/dev/null 2>&1";
        reference.there = std::system(probe.c_str()) == 0;
        if (!reference.there)
            std::cout << reference.name << " server skipped: node or its " << reference.package
                      << " package is missing (cd bench/server && npm install --no-save ws @trufflesuite/uws-js-unofficial)\n";
    }

    std::cout << "server        users  join wall s  join cpu s  cut  deliveries/s  cpu us/delivery  getusers ms  peak RSS MiB\n";
    for (std::size_t users : settings.users) {
        // Pinned like the reference, which ChildProcess starts on the generator's
        // CPUs otherwise: taskset sets its own.
        std::vector<std::string> ourCommand{"/usr/bin/taskset", "-c", settings.serverCpus, settings.chatServer, "--port", "0",
                                            "--quiet", "--max-per-address", "1000000", "--threads", serverThreads};
        // Another build may not know the rate limit; this one must not apply it to the load.
        if (settings.chatServer == CHAT_SERVER) {
            ourCommand.push_back("--rate-limit");
            ourCommand.push_back("1000000,1000000");
        }
        const Figures ours = measure(ourCommand, true, users, settings);
        // Measured right after ours, so both meet the same machine.
        Figures before;
        if (!settings.earlier.empty()) {
            // Lifted like ours when the earlier build knows the rate limit.
            std::vector<std::string> command{"/usr/bin/taskset", "-c", settings.serverCpus, settings.earlier, "--port", "0",
                                             "--quiet", "--max-per-address", "1000000", "--threads", serverThreads};
            const std::string probe = settings.earlier + " --help 2>&1 | grep -q -- --rate-limit";
            if (std::system(probe.c_str()) == 0) {
                command.push_back("--rate-limit");
                command.push_back("1000000,1000000");
            }
            before = measure(command, true, users, withoutRoom(settings));
        }
        for (auto &reference : references) {
            if (reference.there)
                reference.figures = measure({"/usr/bin/taskset", "-c", settings.serverCpus, "/usr/bin/env", "node", reference.script, "0"},
                                            true, users, withoutRoom(settings));
        }
        const auto print = [users](const char *name, const Figures &f) {
            std::printf("%-12s %6zu  %11s  %10s  %3zu  %12s  %15s  %11s  %12s%s\n", name, users,
                        number(f.joinWall, 2).c_str(), number(f.joinCpu, 2).c_str(), f.cut,
                        number(f.deliveriesPerSecond, 0).c_str(), number(f.cpuMicros, 2).c_str(),
                        number(f.getusersMs, 2).c_str(), number(f.peakKiB / 1024.0, 0).c_str(), f.ran ? "" : "  (incomplete)");
        };
        print("chat_server", ours);
        for (const auto &reference : references) {
            if (reference.there)
                print(reference.name, reference.figures);
        }
        if (settings.room && ours.roomCpuMicros > 0)
            std::printf("  group room of %zu: filled in %s s wall, %s s server cpu; toroom %s deliveries/s, %s cpu us/delivery;\n"
                        "  toroom per delivery %.2fx the cpu of toall, %.2fx its rate\n",
                        users, number(ours.fillWall, 2).c_str(), number(ours.fillCpu, 2).c_str(),
                        number(ours.roomDeliveriesPerSecond, 0).c_str(), number(ours.roomCpuMicros, 2).c_str(),
                        ours.roomCpuMicros / ours.cpuMicros, ours.roomDeliveriesPerSecond / ours.deliveriesPerSecond);
        if (!settings.earlier.empty()) {
            print("earlier", before);
            if (ours.ran && before.ran)
                std::printf("  ratios at %zu users: fan-out %.3fx the earlier build; cpu per delivery %.3fx\n", users,
                            ours.deliveriesPerSecond / before.deliveriesPerSecond, ours.cpuMicros / before.cpuMicros);
        }
        for (const auto &reference : references) {
            const Figures &theirs = reference.figures;
            if (ours.ran && theirs.ran)
                std::printf("  ratios at %zu users against %s: fan-out %.2fx its deliveries/s; cpu per delivery %.2fx; "
                            "join cpu %.2fx; getusers %.2fx its time\n",
                            users, reference.name, ours.deliveriesPerSecond / theirs.deliveriesPerSecond,
                            ours.cpuMicros / theirs.cpuMicros, ours.joinCpu / theirs.joinCpu, ours.getusersMs / theirs.getusersMs);
        }
        std::fflush(stdout);
    }
    return 0;
}

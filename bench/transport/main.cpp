// Transport benchmark: libwebsocket next to websocketpp, Node `ws` (when
// installed) and a plain synchronous Beast client, each in a process of its
// own against one echo server in another process, server and clients pinned
// to their own CPUs. Every client sends texts and reads every echo back
// through its own read path (for libwebsocket: its data callback).
//
// Usage: transport_bench [--runs N] [--messages N] [--large N] [--round-trips N]
//                        [--server-cpus LIST] [--client-cpus LIST]
//                        [--echo-writes batched|each] [--stages]
//   prints the table: the median of N runs (default 3) of every figure; each
//   run measures every client once, one after the other, so that a change in
//   the machine's load weighs on all of them alike;
// transport_bench --serve [--echo-writes batched|each]
//   the echo server alone ("PORT <n>"); "each": one send per echo
// transport_bench --client lib|beast|wspp --mode pipelined|roundtrip|chat
//                 --size BYTES --count N --port P
//   one measurement: "<seconds> <cpu seconds> <echoes> <bytes the server received>"
// --stages adds where the time of one round trip goes (in one process).
#include "beastclient.h"
#include "echoserver.h"
#include "libclient.h"
#include "nodeclient.h"
#ifdef HAVE_WEBSOCKETPP
#include "wsppclient.h"
#endif

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

// CPU time of all threads in this process, so the library's threads count as well as the caller's.
double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

struct Measured
{
    double seconds = 0;
    double cpu = 0;   // CPU seconds of the client process, all its threads
    long echoes = 0;
    // Stays -1 unless the lib client's pipelined or chat run asks the server for its byte count.
    long wireBytes = -1;
};

// Both clocks are read around work alone, so connecting and other setup outside the lambda is not
// counted; work returns the number of echoes it completed.
Measured timed(const std::function<long()> &work)
{
    Measured m;
    const double cpuStart = processCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    m.echoes = work();
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.cpu = processCpuSeconds() - cpuStart;
    return m;
}

// Chat-sized JSON texts, as the clients send them: 60 to 200 bytes.
std::vector<std::string> chatTexts()
{
    const char *const lines[] = {
            "hi, are you there?",
            "on my way, ten minutes",
            "did you see the build on main this morning? two tests failed under load again",
            "晚上一起吃饭吗？",
            "ok",
            "the meeting moved to 3pm, room 4 on the second floor, bring the slides please",
            "哈哈，好的，明天见！",
            "can you send me the link to the document again? I lost it somewhere",
    };
    std::vector<std::string> texts;
    for (int i = 0; i < 64; ++i) {
        texts.push_back("{\"stype\":\"to\",\"to\":\"user" + std::to_string(100 + i % 23)
                        + "\",\"message\":\"" + lines[i % 8] + "\"}");
    }
    return texts;
}

// One measurement in this process, as a client.
int runClient(const std::map<std::string, std::string> &args)
{
    // args.at throws when a required flag is missing, which ends in main's error message.
    const std::string kind = args.at("--client");
    const std::string mode = args.at("--mode");
    const unsigned short port = static_cast<unsigned short>(std::stoi(args.at("--port")));
    const long count = std::stol(args.at("--count"));
    // The message is --size bytes of 'b'; chat mode sends its own texts instead and is run with
    // --size 0.
    const std::string message(static_cast<std::size_t>(std::stol(args.at("--size"))), 'b');
    Measured m;
    if (kind == "lib") {
        LibClient client(port, "/echo");
        if (mode == "roundtrip") {
            m = timed([&] { client.roundTrips(message, count); return count; });
        } else {
            // Chat and plain pipelined modes both go through pipelined; chat only replaces the one
            // message with the 64 chat texts.
            const std::vector<std::string> texts = mode == "chat" ? chatTexts()
                                                                  : std::vector<std::string>{message};
            m = timed([&] { client.pipelined(texts, count); return count; });
            // Asked after the timed part, so this extra round trip is not counted.
            m.wireBytes = client.serverBytesReceived();
        }
    } else if (kind == "beast") {
        BeastClient client(port, "/echo");
        // Enough in flight to keep both sides busy, as little as that takes.
        const long window = std::max<long>(4, (1 << 20) / static_cast<long>(message.size() + 1));
        if (mode == "roundtrip")
            m = timed([&] { client.roundTrips(message, count); return count; });
        else
            m = timed([&] { client.pipelined(message, count, window); return count; });
#ifdef HAVE_WEBSOCKETPP
    } else if (kind == "wspp") {
        WsppClient client(port, "/echo");
        if (mode == "roundtrip")
            m = timed([&] { client.roundTrips(message, count); return count; });
        else
            m = timed([&] { client.pipelined(message, count); return count; });
#endif
    } else {
        // Also reached for wspp when the program is built without websocketpp.
        throw std::runtime_error("unknown client " + kind);
    }
    // This one stdout line is the whole result; runCommand parses these four fields in this order.
    std::printf("%.6f %.6f %ld %ld\n", m.seconds, m.cpu, m.echoes, m.wireBytes);
    return 0;
}

// The echo server alone, until the process is ended.
int runServer(bool batched)
{
    EchoServer server(batched);
    std::printf("PORT %u\n", server.port());
    std::fflush(stdout);
    // Blocks until a signal ends the process; ServerProcess sends SIGTERM for that.
    pause();
    return 0;
}

// The echo server in a child process pinned to `cpus`.
class ServerProcess
{
public:
    ServerProcess(const std::string &exe, const std::string &cpus, const std::string &echoWrites)
    {
        int out[2];
        if (pipe(out) != 0)
            throw std::runtime_error("pipe");
        // The child makes the pipe its stdout and runs this program again under taskset with
        // --serve, so the parent can read the PORT line that runServer prints.
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            execlp("taskset", "taskset", "-c", cpus.c_str(), exe.c_str(), "--serve", "--echo-writes",
                   echoWrites.c_str(), (char *)nullptr);
            // Reached only if exec fails; _exit skips the stdio buffers and destructors copied
            // from the parent.
            _exit(127);
        }
        close(out[1]);
        FILE *f = fdopen(out[0], "r");
        unsigned port = 0;
        // Blocks until the child prints its port; if the child exits first, fscanf hits end of
        // file and the constructor throws.
        if (!f || std::fscanf(f, "PORT %u", &port) != 1)
            throw std::runtime_error("echo server did not start (is taskset installed?)");
        std::fclose(f);
        port_ = static_cast<unsigned short>(port);
    }
    ~ServerProcess()
    {
        // SIGTERM ends runServer's pause, and waitpid reaps the child.
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;
    unsigned short port() const { return port_; }

private:
    pid_t pid_ = -1;
    unsigned short port_ = 0;
};

Measured runCommand(const std::string &command)
{
    // With pclose as the deleter, the client process is waited for when the pointer goes out of
    // scope.
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), &pclose);
    if (!pipe)
        throw std::runtime_error("cannot run " + command);
    Measured m;
    char line[256] = {0};
    if (!std::fgets(line, sizeof line, pipe.get()))
        throw std::runtime_error("no result from " + command);
    // At least three fields are required; a missing fourth leaves wireBytes at -1.
    const int n = std::sscanf(line, "%lf %lf %ld %ld", &m.seconds, &m.cpu, &m.echoes, &m.wireBytes);
    if (n < 3)
        throw std::runtime_error("bad result from " + command + ": " + line);
    return m;
}

// Median of each figure over the runs.
Measured median(std::vector<Measured> runs)
{
    // field picks one figure from each run; each figure's median is taken on its own, so the
    // result can combine figures from different runs.
    auto mid = [&runs](auto field) {
        std::vector<double> v;
        for (const Measured &m : runs)
            v.push_back(field(m));
        std::sort(v.begin(), v.end());
        // For an odd count this is the middle value; for an even count it is the upper of the two
        // middle ones, so 4 runs give the third smallest.
        return v[v.size() / 2];
    };
    Measured m;
    m.seconds = mid([](const Measured &r) { return r.seconds; });
    m.cpu = mid([](const Measured &r) { return r.cpu; });
    // Integer fields pass through double to share the helper, then convert back.
    m.echoes = static_cast<long>(mid([](const Measured &r) { return double(r.echoes); }));
    m.wireBytes = static_cast<long>(mid([](const Measured &r) { return double(r.wireBytes); }));
    return m;
}

// A run of its own per client, apart from the timed ones, so the clock
// readings never weigh on the figures above.
void printStages(EchoServer &server, const std::string &message, long rounds)
{
    StageLog beastLog(rounds), libLog(rounds);
    {
        BeastClient client(server.port(), "/echo");
        // The server's log is set after the client connects and cleared before the next client, so
        // the server's marks land in the log of the client being measured.
        server.setLog(&beastLog);
        client.roundTrips(message, rounds, &beastLog);
        server.setLog(nullptr);
    }
    {
        LibClient client(server.port(), "/echo");
        server.setLog(&libLog);
        client.roundTrips(message, rounds, &libLog);
        server.setLog(nullptr);
    }
    std::printf("\nwhere one round trip goes, medians in us\n");
    std::printf("%-14s %12s %12s %12s %12s\n", "", "to server", "reply in", "to caller", "total");
    std::printf("%-14s %s\n", "sync Beast", beastLog.summary().c_str());
    std::printf("%-14s %s\n", "libwebsocket", libLog.summary().c_str());
    std::printf("to server: send called until the echo server has the message; reply in: until the\n"
                "client has parsed the reply (the library: its data callback starts); to caller: until\n"
                "the waiting sender holds it (the library's hand-over, a futex wake)\n");
}

} // namespace

int main(int argc, char **argv)
{
    std::map<std::string, std::string> args;
    bool stages = false;
    // --stages and --serve stand alone; every other flag takes the next argument as its value, and
    // a last flag with no value is dropped.
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--stages"))
            stages = true;
        else if (!std::strcmp(argv[i], "--serve"))
            args["--serve"] = "1";
        else if (i + 1 < argc)
            args[argv[i]] = argv[i + 1], ++i;
    }
    auto option = [&args](const char *name, const char *fallback) {
        const auto it = args.find(name);
        return it == args.end() ? std::string(fallback) : it->second;
    };
    try {
        const std::string echoWrites = option("--echo-writes", "batched");
        if (echoWrites != "batched" && echoWrites != "each")
            throw std::runtime_error("--echo-writes takes batched or each");
        // --serve and --client turn this process into the server or into one client; otherwise it
        // runs the whole benchmark.
        if (args.count("--serve"))
            return runServer(echoWrites == "batched");
        if (args.count("--client"))
            return runClient(args);

        // A run count below 3 is raised to 3.
        const int runs = std::max(3, std::stoi(option("--runs", "3")));
        const long messages = std::stol(option("--messages", "200000"));
        const long large = std::stol(option("--large", "5000"));
        const long rounds = std::stol(option("--round-trips", "20000"));
        const std::string clientCpus = option("--client-cpus", "2-3");
        // /proc/self/exe in another program names that program: resolve it here.
        char path[4096] = {0};
        // readlink does not end the string with a zero byte, so the buffer was zeroed and one byte
        // kept back.
        const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
        const std::string exe = n > 0 ? std::string(path, n) : std::string(argv[0]);
        // Started once and shared by every run and client; its destructor stops it when main
        // leaves the try block, including on an error.
        ServerProcess server(exe, option("--server-cpus", "0-1"), echoWrites);
        const std::string port = std::to_string(server.port());
        // Prefix that runs this program again as a client on the client CPUs.
        const std::string me = "taskset -c " + clientCpus + " " + exe;

        // Empty when Node ws can run; otherwise it holds the reason for skipping, printed with the
        // goals.
        const std::string noNode = NodeClient::unavailable();
#ifdef HAVE_WEBSOCKETPP
        const bool wspp = true;
#else
        const bool wspp = false;
#endif
        struct Scenario
        {
            const char *title;
            const char *mode;
            long size;
            long count;
        };
        const Scenario scenarios[] = {
                {"pipelined 100 B", "pipelined", 100, messages},
                {"pipelined 64 KiB", "pipelined", 64 * 1024, large},
                {"awaited round trip 100 B", "roundtrip", 100, rounds},
        };
        const char *const clients[] = {"lib", "wspp", "node", "beast"};
        std::map<std::string, std::vector<Measured>> all; // "<client> <scenario>"
        for (int r = 0; r < runs; ++r) {
            for (const Scenario &s : scenarios) {
                for (const char *client : clients) {
                    const std::string c = client;
                    // Node runs only when unavailable() returned empty, and websocketpp only when
                    // built in; cells for skipped clients print as dashes.
                    if ((c == "node" && !noNode.empty()) || (c == "wspp" && !wspp))
                        continue;
                    std::string command;
                    if (c == "node")
                        command = "taskset -c " + clientCpus + " "
                                + NodeClient::command(server.port(), s.mode, s.size, s.count);
                    else
                        command = me + " --client " + c + " --mode " + s.mode + " --size "
                                + std::to_string(s.size) + " --count " + std::to_string(s.count)
                                + " --port " + port;
                    const Measured m = runCommand(command);
                    // A short echo count is reported but the run is still kept in the results.
                    if (m.echoes != s.count)
                        std::fprintf(stderr, "%s %s: %ld of %ld echoes\n", client, s.title, m.echoes,
                                     s.count);
                    // Keyed by client and scenario title, the same key that cell and rate look up.
                    all[c + " " + s.title].push_back(m);
                }
            }
        }
        std::map<std::string, Measured> results;
        for (const auto &entry : all)
            results[entry.first] = median(entry.second);
        // Compression: chat texts through libwebsocket, deflate off and on.
        std::map<bool, std::vector<Measured>> chatRuns;
        for (int r = 0; r < runs; ++r) {
            for (bool deflate : {false, true}) {
                // Sets LIBWEBSOCKET_DEFLATE to 0 or 1 in the child's environment; chat mode does
                // not use the message size.
                const std::string command = std::string("env LIBWEBSOCKET_DEFLATE=") + (deflate ? "1 " : "0 ")
                        + me + " --client lib --mode chat --size 0 --count " + std::to_string(messages)
                        + " --port " + port;
                chatRuns[deflate].push_back(runCommand(command));
            }
        }
        std::map<bool, Measured> chat;
        for (bool deflate : {false, true})
            chat[deflate] = median(chatRuns[deflate]);

        auto has = [&results](const std::string &key) { return results.count(key) > 0; };
        // A dash marks a client and scenario pair that was never measured.
        auto cell = [&](const std::string &client, const Scenario &s, bool cpu) -> std::string {
            const std::string key = client + " " + s.title;
            if (!has(key))
                return "-";
            const Measured &m = results.at(key);
            char text[64];
            // CPU cells are microseconds per message, round trip cells are microseconds per trip,
            // and pipelined cells are messages per second; for example, 200000 echoes in 0.5 s
            // print 400000.
            if (cpu)
                std::snprintf(text, sizeof text, "%.2f", m.cpu / s.count * 1e6);
            else if (std::strcmp(s.mode, "roundtrip") == 0)
                std::snprintf(text, sizeof text, "%.1f", m.seconds / s.count * 1e6);
            else
                std::snprintf(text, sizeof text, "%.0f", s.count / m.seconds);
            return text;
        };
        std::printf("echo server: sync Beast, echoes %s, own process on CPUs %s; each client its own\n"
                    "process on CPUs %s; median of %d runs; every echo read back through the client's read path\n\n",
                    echoWrites == "batched" ? "gathered into few sends" : "one send each",
                    option("--server-cpus", "0-1").c_str(), clientCpus.c_str(), runs);
        if (echoWrites == "each") {
            // Measured: its cost per echo falls from about 9 to 3-5 us once a
            // client lags, because a closed window turns each send into an append.
            std::printf("note: this server is the bottleneck, and it is cheapest for a client that reads late\n"
                        "(its receive window closes and the echoes leave in few segments), so pipelined\n"
                        "rates here say more about the server than about the clients\n\n");
        }
        std::printf("%-36s %13s %13s %13s %13s\n", "", "libwebsocket", "websocketpp", "Node ws", "sync Beast");
        for (const Scenario &s : scenarios) {
            const bool rt = std::strcmp(s.mode, "roundtrip") == 0;
            const std::string title = std::string(s.title) + (rt ? " (us)" : " (msgs/s)");
            std::printf("%-36s %13s %13s %13s %13s\n", title.c_str(), cell("lib", s, false).c_str(),
                        cell("wspp", s, false).c_str(), cell("node", s, false).c_str(),
                        cell("beast", s, false).c_str());
            std::printf("%-36s %13s %13s %13s %13s\n", "  client CPU per message (us)", cell("lib", s, true).c_str(),
                        cell("wspp", s, true).c_str(), cell("node", s, true).c_str(),
                        cell("beast", s, true).c_str());
        }

        // Returns seconds, not a rate: the other client's seconds divided by lib's seconds gives
        // lib's relative speed, so 2 s against 1 s prints 2.00x; the round trip goal divides the
        // other way because a shorter time is better.
        auto rate = [&](const std::string &client, const Scenario &s) {
            return results.at(client + " " + s.title).seconds;
        };
        std::printf("\ngoals (libwebsocket against the reference, same run)\n");
        const Scenario &small = scenarios[0], &big = scenarios[1], &rt = scenarios[2];
        if (wspp) {
            std::printf("  pipelined 100 B, rate vs websocketpp      %.2fx  (goal >= 1.0)\n",
                        rate("wspp", small) / rate("lib", small));
            std::printf("  awaited round trip vs websocketpp         %.2fx  (goal <= 1.0)\n",
                        rate("lib", rt) / rate("wspp", rt));
            // Dividing total CPU seconds gives the same ratio as per-message CPU, since both
            // clients ran the same count.
            std::printf("  CPU per message, pipelined 100 B vs wspp  %.2fx  (goal <= 1.0)\n",
                        results.at("lib " + std::string(small.title)).cpu
                                / results.at("wspp " + std::string(small.title)).cpu);
        }
        if (noNode.empty())
            std::printf("  pipelined 100 B, rate vs Node ws          %.2fx  (goal >= 2.0)\n",
                        rate("node", small) / rate("lib", small));
        else
            std::printf("  Node ws skipped: %s\n", noNode.c_str());
        std::printf("  pipelined 64 KiB, rate vs sync Beast      %.2fx  (goal >= 0.9)\n",
                    rate("beast", big) / rate("lib", big));

        std::printf("\nchat-sized JSON texts (60-200 B), %ld pipelined through libwebsocket\n", messages);
        std::printf("%-36s %13s %13s\n", "", "deflate off", "deflate on");
        // Rates use the requested message count, not the echo counts from the medians.
        std::printf("%-36s %13.0f %13.0f\n", "msgs/s", messages / chat[false].seconds, messages / chat[true].seconds);
        std::printf("%-36s %13.2f %13.2f\n", "client CPU per message (us)", chat[false].cpu / messages * 1e6,
                    chat[true].cpu / messages * 1e6);
        // The bytes the server's socket had received when it was queried, divided by the message
        // count.
        std::printf("%-36s %13.1f %13.1f\n", "bytes on the wire per message", double(chat[false].wireBytes) / messages,
                    double(chat[true].wireBytes) / messages);
        if (stages) {
            // A server in this process, unlike the timed runs, so the clients and the server mark
            // the same stage logs.
            EchoServer local(echoWrites == "batched");
            printStages(local, std::string(100, 'b'), rounds);
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "benchmark failed: %s\n", e.what());
        return 1;
    }
    return 0;
}

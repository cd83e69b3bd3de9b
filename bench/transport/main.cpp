// Transport benchmark: round trips and one-way throughput of 100-byte text
// messages, libwebsocket next to a plain synchronous Beast client and (when
// installed) a Node `ws` client, against the same loopback peer in the same run.
//
// Usage: transport_bench [--round-trips N] [--messages N] [--repeat N] [--stages]
// --stages adds where the time of one round trip goes (medians of clock
// readings taken in the client, the library's callback and the echo server).
#include "beastclient.h"
#include "echoserver.h"
#include "libclient.h"
#include "nodeclient.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <time.h>

namespace {

double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

// CPU seconds of the whole process (client, library and echo server
// threads) during the last call of seconds().
double lastCpu = 0;

double seconds(const std::function<void()> &work)
{
    const double cpuStart = processCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    work();
    const auto end = std::chrono::steady_clock::now();
    lastCpu = processCpuSeconds() - cpuStart;
    return std::chrono::duration<double>(end - start).count();
}

// Best of `repeat` runs, to keep scheduler noise out of the figures;
// `cpu` gets the CPU seconds of that best run.
double best(int repeat, const std::function<double()> &run, double *cpu = nullptr)
{
    double result = 1e300;
    for (int i = 0; i < repeat; ++i) {
        const double s = run();
        if (s < result) {
            result = s;
            if (cpu)
                *cpu = lastCpu;
        }
    }
    return result;
}

// A run of its own per client, apart from the timed ones, so the clock
// readings never weigh on the figures above.
void printStages(EchoServer &server, const std::string &message, long rounds)
{
    StageLog beastLog(rounds), libLog(rounds);
    {
        BeastClient client(server.port(), "/echo");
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
    long rounds = 20000;
    long messages = 500000;
    int repeat = 3;
    bool stages = false;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (!std::strcmp(argv[i], "--stages"))
            stages = true;
        else if (hasValue && !std::strcmp(argv[i], "--round-trips"))
            rounds = std::atol(argv[++i]);
        else if (hasValue && !std::strcmp(argv[i], "--messages"))
            messages = std::atol(argv[++i]);
        else if (hasValue && !std::strcmp(argv[i], "--repeat"))
            repeat = std::max(1, std::atoi(argv[++i]));
    }
    const std::string message(100, 'b');

    try {
        EchoServer server;
        long libRetries = 0;
        double beastRtCpu = 0, libRtCpu = 0;

        const double beastRt = best(repeat, [&] {
            BeastClient client(server.port(), "/echo");
            return seconds([&] { client.roundTrips(message, rounds); });
        }, &beastRtCpu);
        const double libRt = best(repeat, [&] {
            LibClient client(server.port(), "/echo");
            return seconds([&] { client.roundTrips(message, rounds); });
        }, &libRtCpu);
        const double libCb = best(repeat, [&] {
            LibClient client(server.port(), "/echo");
            return seconds([&] { client.roundTripsFromCallback(message, rounds); });
        });
        const double beastOw = best(repeat, [&] {
            BeastClient client(server.port(), "/sink");
            long got = 0;
            const double s = seconds([&] { got = client.oneWay(message, messages); });
            if (got != messages)
                std::fprintf(stderr, "beast: peer counted %ld of %ld\n", got, messages);
            return s;
        });
        const double libOw = best(repeat, [&] {
            LibClient client(server.port(), "/sink");
            long got = 0;
            const double s = seconds([&] { got = client.oneWay(message, messages); });
            if (got != messages)
                std::fprintf(stderr, "libwebsocket: peer counted %ld of %ld\n", got, messages);
            libRetries += client.queueFullRetries();
            return s;
        });

        const std::string noNode = NodeClient::unavailable();
        double nodeRt = 0, nodeOw = 0;
        if (noNode.empty()) {
            nodeRt = best(repeat, [&] {
                long confirmed = 0;
                return NodeClient::run(server.port(), "roundtrip", rounds, confirmed);
            });
            nodeOw = best(repeat, [&] {
                long confirmed = 0;
                const double s = NodeClient::run(server.port(), "oneway", messages, confirmed);
                if (confirmed != messages)
                    std::fprintf(stderr, "node ws: peer counted %ld of %ld\n", confirmed, messages);
                return s;
            });
        }

        std::printf("100-byte text messages over loopback, best of %d runs\n", repeat);
        std::printf("%-32s %14s %14s %8s\n", "", "libwebsocket", "sync Beast", "ratio");
        std::printf("%-32s %14.1f %14.1f %8.2f\n", "round trip (us)",
                    libRt / rounds * 1e6, beastRt / rounds * 1e6, libRt / beastRt);
        std::printf("%-32s %14.1f %14.1f %8.2f\n", "  CPU per round trip (us)",
                    libRtCpu / rounds * 1e6, beastRtCpu / rounds * 1e6, libRtCpu / beastRtCpu);
        std::printf("%-32s %14.1f %14.1f %8.2f\n", "round trip, sent from callback",
                    libCb / rounds * 1e6, beastRt / rounds * 1e6, libCb / beastRt);
        std::printf("%-32s %14.0f %14.0f %8.2f\n", "one-way messages per second",
                    messages / libOw, messages / beastOw, beastOw / libOw);
        std::printf("%-32s %14.1f %14.1f %8.2f\n", "one-way MB/s (payload)",
                    messages * 100.0 / libOw / 1e6, messages * 100.0 / beastOw / 1e6, beastOw / libOw);
        std::printf("(%ld round trips, %ld one-way messages; %ld libwebsocket sends retried on a full queue)\n",
                    rounds, messages, libRetries);
        std::printf("ratio = libwebsocket / sync Beast (for the time per round trip above 1 is slower, "
                    "for rates below 1 is slower)\n");
        std::printf("round trip (us): each reply handed from the library's thread to the caller waiting on a\n"
                    "condition variable (one futex wake per reply); CPU: all threads of this process;\n"
                    "sent from callback: the data callback sends the next message (the library's own path)\n");
        if (!noNode.empty()) {
            std::printf("Node ws client skipped: %s\n", noNode.c_str());
        } else {
            std::printf("\n%-32s %14s %14s %8s\n", "", "libwebsocket", "Node ws", "ratio");
            std::printf("%-32s %14.1f %14.1f %8.2f\n", "round trip, sent from callback",
                        libCb / rounds * 1e6, nodeRt / rounds * 1e6, libCb / nodeRt);
            std::printf("%-32s %14.0f %14.0f %8.2f\n", "one-way messages per second",
                        messages / libOw, messages / nodeOw, nodeOw / libOw);
            std::printf("ratio = libwebsocket / Node ws (time: below 1 is faster; rate: above 1 is faster)\n");
        }
        if (stages)
            printStages(server, message, rounds);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "benchmark failed: %s\n", e.what());
        return 1;
    }
    return 0;
}

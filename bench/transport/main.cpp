// Transport benchmark: round trips and one-way throughput of 100-byte text
// messages, libwebsocket next to a plain synchronous Beast client and (when
// installed) a Node `ws` client, against the same loopback peer in the same run.
//
// Usage: transport_bench [--round-trips N] [--messages N] [--repeat N]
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

namespace {

double seconds(const std::function<void()> &work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Best of `repeat` runs, to keep scheduler noise out of the figures.
double best(int repeat, const std::function<double()> &run)
{
    double result = 1e300;
    for (int i = 0; i < repeat; ++i)
        result = std::min(result, run());
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    long rounds = 20000;
    long messages = 500000;
    int repeat = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--round-trips"))
            rounds = std::atol(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--messages"))
            messages = std::atol(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--repeat"))
            repeat = std::max(1, std::atoi(argv[i + 1]));
    }
    const std::string message(100, 'b');

    try {
        EchoServer server;
        long libRetries = 0;

        const double beastRt = best(repeat, [&] {
            BeastClient client(server.port(), "/echo");
            return seconds([&] { client.roundTrips(message, rounds); });
        });
        const double libRt = best(repeat, [&] {
            LibClient client(server.port(), "/echo");
            return seconds([&] { client.roundTrips(message, rounds); });
        });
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
        std::printf("round trip (us): each reply handed from the library's thread to the waiting caller;\n"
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
    } catch (const std::exception &e) {
        std::fprintf(stderr, "benchmark failed: %s\n", e.what());
        return 1;
    }
    return 0;
}

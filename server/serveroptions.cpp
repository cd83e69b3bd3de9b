#include "serveroptions.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <cstdlib>

namespace {

// Whole-string decimal number within [min, max].
bool parseNumber(const std::string &text, unsigned long long min, unsigned long long max,
                 unsigned long long &out)
{
    if (text.empty() || text.size() > 20)
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    if (errno != 0 || value < min || value > max)
        return false;
    out = value;
    return true;
}

} // namespace

const char *ServerOptions::usage()
{
    return "usage: chat_server [--host H] [--port P] [--max-message BYTES] [--threads N]\n"
           "                   [--stall-ms MS] [--max-per-address N] [--max-connections N]\n"
           "                   [--max-backlog BYTES] [--max-fragments N] [--stop-grace-ms MS] [--quiet]\n"
           "                   [--tls-cert FILE --tls-key FILE]\n"
           "                   [--cluster URL[,URL...] [--cluster-credentials FILE] [--cluster-ca FILE]\n"
           "                    [--cluster-replicas N] [--node-name N] [--heartbeat-ms MS]\n"
           "                    [--node-expiry-ms MS] [--reconcile-ms MS]]\n"
           "  --host H               address or name to listen on (default 127.0.0.1)\n"
           "  --port P               TCP port, 0 for any free one (default 9753)\n"
           "  --max-message BYTES    largest accepted message (default 65536)\n"
           "  --threads N            network threads, 0 for one per two processors (default 0)\n"
           "  --stall-ms MS          cut a receiver when nothing could be written to it\n"
           "                         for this long (default 20000)\n"
           "  --max-per-address N    connections from one address (default 4096)\n"
           "  --max-connections N    connections from all addresses together (default 100000)\n"
           "  --max-backlog BYTES    close a receiver (1008, \"too slow\") when more than this\n"
           "                         waits for it (default 16777216)\n"
           "  --max-fragments N      frames of one incoming message (default 4096)\n"
           "  --stop-grace-ms MS     on SIGTERM/SIGINT, wait this long for peers to answer\n"
           "                         the close before leaving anyway (default 5000)\n"
           "  --quiet                no debug lines on standard error\n"
           "  --tls-cert FILE        serve wss:// with this PEM certificate chain\n"
           "  --tls-key FILE         and this PEM private key (both or neither)\n"
           "  --cluster URLS         join the room shared through these NATS servers\n"
           "                         (nats:// or tls://, comma-separated; default: the\n"
           "                         environment variable MIVO_NATS_URL, if set)\n"
           "  --cluster-credentials FILE  a NATS .creds file, or USER:PASSWORD on its\n"
           "                         first line\n"
           "  --cluster-ca FILE      PEM authorities to check tls:// NATS servers with\n"
           "                         (default: the system's)\n"
           "  --cluster-replicas N   replicas of the presence bucket, created or changed\n"
           "                         at start (1 to 5; default: as it is, 1 when new)\n"
           "  --node-name N          this node's name in the room (default: random)\n"
           "  --heartbeat-ms MS      how often this node says it is alive (default 1000)\n"
           "  --node-expiry-ms MS    a node silent this long has its users dropped\n"
           "                         (default 5000)\n"
           "  --reconcile-ms MS      how often presence in NATS is checked and repaired\n"
           "                         (default 5000)\n";
}

ServerOptions::Result ServerOptions::parse(const std::vector<std::string> &args, std::string &error)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (arg == "--help" || arg == "-h")
            return Result::Help;
        if (arg == "--quiet") {
            quiet = true;
            continue;
        }
        static const char *const valued[] = {"--host", "--port", "--max-message", "--threads",
                                             "--stall-ms", "--max-per-address", "--max-fragments",
                                             "--max-connections", "--max-backlog", "--stop-grace-ms",
                                             "--cluster", "--node-name", "--heartbeat-ms", "--node-expiry-ms",
                                             "--cluster-credentials", "--cluster-replicas", "--reconcile-ms", "--cluster-ca",
                                             "--tls-cert", "--tls-key"};
        if (std::find(std::begin(valued), std::end(valued), arg) == std::end(valued)) {
            error = "unknown option: " + arg;
            return Result::Error;
        }
        if (i + 1 >= args.size()) {
            error = arg + " needs a value";
            return Result::Error;
        }
        const std::string &value = args[++i];
        unsigned long long number = 0;
        if (arg == "--host" || arg == "--tls-cert" || arg == "--tls-key" || arg == "--cluster"
            || arg == "--node-name" || arg == "--cluster-credentials" || arg == "--cluster-ca") {
            if (value.empty()) {
                error = arg + " needs a value";
                return Result::Error;
            }
            (arg == "--host"         ? host
             : arg == "--tls-cert"   ? tlsCert
             : arg == "--tls-key"    ? tlsKey
             : arg == "--cluster"    ? cluster
             : arg == "--node-name"  ? nodeName
             : arg == "--cluster-ca" ? clusterCa
                                     : clusterCredentials) = value;
        } else if (arg == "--heartbeat-ms" || arg == "--node-expiry-ms" || arg == "--reconcile-ms") {
            if (!parseNumber(value, 10, 3600 * 1000, number)) {
                error = arg + " takes milliseconds from 10 to 3600000";
                return Result::Error;
            }
            (arg == "--heartbeat-ms"     ? heartbeat
             : arg == "--node-expiry-ms" ? nodeExpiry
                                         : reconcile) = std::chrono::milliseconds(number);
        } else if (arg == "--cluster-replicas") {
            if (!parseNumber(value, 1, 5, number)) {
                error = "--cluster-replicas takes a number from 1 to 5";
                return Result::Error;
            }
            clusterReplicas = static_cast<unsigned>(number);
        } else if (arg == "--port") {
            if (!parseNumber(value, 0, 65535, number)) {
                error = "--port takes a number from 0 to 65535";
                return Result::Error;
            }
            port = static_cast<unsigned short>(number);
        } else if (arg == "--threads") {
            if (!parseNumber(value, 0, 1024, number)) {
                error = "--threads takes a number from 0 to 1024";
                return Result::Error;
            }
            threads = static_cast<unsigned>(number);
        } else if (arg == "--stall-ms") {
            if (!parseNumber(value, 1, 24ull * 3600 * 1000, number)) {
                error = "--stall-ms takes milliseconds from 1 to 86400000";
                return Result::Error;
            }
            stallTimeout = std::chrono::milliseconds(number);
        } else if (arg == "--stop-grace-ms") {
            if (!parseNumber(value, 0, 3600 * 1000, number)) {
                error = "--stop-grace-ms takes milliseconds from 0 to 3600000";
                return Result::Error;
            }
            stopGrace = std::chrono::milliseconds(number);
        } else if (arg == "--max-backlog") {
            if (!parseNumber(value, 1024, 1ull << 40, number)) {
                error = "--max-backlog takes a number of bytes from 1024 to 1099511627776";
                return Result::Error;
            }
            maxBacklog = static_cast<std::size_t>(number);
        } else if (arg == "--max-per-address" || arg == "--max-fragments" || arg == "--max-connections") {
            if (!parseNumber(value, 1, 1u << 30, number)) {
                error = arg + " takes a number from 1 to 1073741824";
                return Result::Error;
            }
            (arg == "--max-per-address" ? maxPerAddress
             : arg == "--max-fragments" ? maxFragments
                                        : maxConnections) = static_cast<std::size_t>(number);
        } else {
            // Capped so that the derived queue bound cannot overflow.
            if (!parseNumber(value, 1, 1ull << 30, number)) {
                error = "--max-message takes a number of bytes from 1 to 1073741824";
                return Result::Error;
            }
            maxMessage = static_cast<std::size_t>(number);
        }
    }
    if (tlsCert.empty() != tlsKey.empty()) {
        error = "--tls-cert and --tls-key go together";
        return Result::Error;
    }
    if (!cluster.empty()) {
        // Every server of the list must be named; an empty one is a typing slip.
        std::size_t from = 0;
        for (;;) {
            const std::size_t comma = cluster.find(',', from);
            if (cluster.find_first_not_of(' ', from) >= std::min(comma, cluster.size())) {
                error = "--cluster has an empty server in its list";
                return Result::Error;
            }
            if (comma == std::string::npos)
                break;
            from = comma + 1;
        }
    }
    if (nodeExpiry <= heartbeat) {
        error = "--node-expiry-ms must be longer than --heartbeat-ms";
        return Result::Error;
    }
    return Result::Run;
}

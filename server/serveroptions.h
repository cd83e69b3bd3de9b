#ifndef SERVEROPTIONS_H
#define SERVEROPTIONS_H

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

// The settings of chat_server: the command line, and the configuration file it
// names (`--config`, `key = value` with the long options' names), whose keys
// the command line overrides.
class ServerOptions
{
public:
    enum class Result { Run, Help, Version, PrintConfig, Error };

    std::string host = "127.0.0.1";
    unsigned short port = 9753;
    std::size_t maxMessage = 64 * 1024;
    bool quiet = false;
    // "debug", "info", "warn" or "error"; --quiet is "warn".
    std::string logLevel = "info";
    bool jsonLog = false;
    // 0: one per two processors.
    unsigned threads = 0;
    // A receiver with bytes waiting and no write completed for this long is cut off.
    std::chrono::milliseconds stallTimeout{20000};
    std::size_t maxPerAddress = 4096;
    // Connections served at once, from all addresses.
    std::size_t maxConnections = 100000;
    // Bytes that may wait for one receiver before it is closed as too slow.
    std::size_t maxBacklog = 16 * 1024 * 1024;
    // How long a stopping server waits for its peers to finish the close handshake.
    std::chrono::milliseconds stopGrace{5000};
    std::size_t maxFragments = 4096;
    // Group rooms: how many one user may be in, how many members one may hold.
    std::size_t maxRoomsPerUser = 1000;
    std::size_t maxRoomMembers = 1000000;
    // PEM certificate chain and private key; both set: wss:// only.
    std::string tlsCert;
    std::string tlsKey;
    // Cluster: the NATS servers joining the nodes of one room, comma-separated
    // (empty: this node alone). May carry credentials: never print it as it is.
    std::string cluster;
    // A NATS .creds file, or a file whose first line is USER:PASSWORD.
    std::string clusterCredentials;
    // PEM certificates of the authorities that sign the NATS servers' (tls://).
    std::string clusterCa;
    // Replicas of the presence bucket, set at start (0: as it is, 1 when new).
    unsigned clusterReplicas = 0;
    // How often the bucket is compared with this node's users and repaired.
    std::chrono::milliseconds reconcile{5000};
    std::string nodeName;
    std::chrono::milliseconds heartbeat{1000};
    // A node silent this long is taken for dead and its users for gone.
    std::chrono::milliseconds nodeExpiry{5000};
    // Accounts: `name:hash` lines; the listed names need their password.
    std::string passwordFile;
    bool accountsOnly = false;
    bool allowPlainPasswords = false;
    // How often the accounts file is looked at for changes.
    std::chrono::milliseconds passwordPoll{2000};
    // Treats a peer on this machine as one on another. // test hook
    bool loopbackIsRemote = false;

    // The configuration file read (empty: none).
    std::string configFile;
    // HOST:PORT of the plain HTTP admin endpoint (empty: none).
    std::string admin;
    // How long a drain spreads the closing of its users over.
    std::chrono::seconds drainTime{30};
    // Chat requests and joins per connection: a steady rate and a burst.
    double rateLimit = 20;
    unsigned rateBurst = 60;
    // Origin header values accepted from browsers (empty: any).
    std::vector<std::string> allowedOrigins;
    // PROXY protocol headers are read from connections of these networks.
    bool proxyProtocol = false;
    std::vector<std::string> trustedProxies;

    // SQLite file keeping texts for verified accounts that are away (empty: none
    // kept); in a cluster `CLUSTER_STORE`, the stream in NATS.
    std::string store;
    static constexpr const char *CLUSTER_STORE = "nats";
    // Per account: how long, how many and how many bytes of texts are kept.
    std::chrono::seconds offlineMaxAge{30 * 24 * 3600};
    std::size_t offlineMaxCount = 100000;
    std::size_t offlineMaxBytes = 16 * 1024 * 1024;
    // Reads the arguments after the program name; on Error, `error` says why.
    Result parse(const std::vector<std::string> &args, std::string &error);

    // What is in force, as a configuration file would say it; secrets masked.
    std::string configText() const;
    // The store fits the mode: a file alone, NATS in a cluster.
    bool storeFits(std::string &error) const;

    static std::string usage();
    static const char *version();
};

#endif // SERVEROPTIONS_H

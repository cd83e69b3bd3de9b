#ifndef SERVEROPTIONS_H
#define SERVEROPTIONS_H

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

// The command line of chat_server.
class ServerOptions
{
public:
    enum class Result { Run, Help, Error };

    std::string host = "127.0.0.1";
    unsigned short port = 9753;
    std::size_t maxMessage = 64 * 1024;
    bool quiet = false;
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

    // Reads the arguments after the program name; on Error, `error` says why.
    Result parse(const std::vector<std::string> &args, std::string &error);

    static const char *usage();
};

#endif // SERVEROPTIONS_H

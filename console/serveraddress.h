#ifndef SERVERADDRESS_H
#define SERVERADDRESS_H

#include <string>

// The server address from the first argument. The port is 9753 unless the
// argument ends in ":PORT" ("host:PORT", "[v6-address]:PORT"); a bare IPv6
// address such as ::1 keeps the default port. A leading "wss://" (TLS) or
// "ws://" is kept on the host for the library: "wss://host[:PORT]".
class ServerAddress
{
public:
    enum class Status {
        Given,   // taken from the argument
        Default, // no argument: 127.0.0.1
        TooLong, // more than 127 bytes: refused
    };

    static const int kDefaultPort = 9753;
    static const std::size_t kMaxLength = 127;

    Status parse(const char *argument);

    std::string host() const { return m_host; }
    // Whether a password may go to this server: over TLS (wss://), or in the
    // clear only to this machine.
    bool mayCarryPassword() const;
    int port() const { return m_port; }

private:
    std::string m_host = "127.0.0.1";
    int m_port = kDefaultPort;
};

#endif // SERVERADDRESS_H

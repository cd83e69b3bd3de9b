#ifndef TLSFILES_H
#define TLSFILES_H

#include <memory>
#include <string>

#include <boost/asio/ssl/context.hpp>

// The server's TLS side from a PEM certificate chain and private key.
class TlsFiles
{
public:
    // Null with `error` set when the files cannot be used.
    static std::shared_ptr<boost::asio::ssl::context> load(const std::string &certificate, const std::string &key,
                                                            std::string &error);
};

#endif // TLSFILES_H

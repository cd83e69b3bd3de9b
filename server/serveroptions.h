#ifndef SERVEROPTIONS_H
#define SERVEROPTIONS_H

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

    // Reads the arguments after the program name; on Error, `error` says why.
    Result parse(const std::vector<std::string> &args, std::string &error);

    static const char *usage();
};

#endif // SERVEROPTIONS_H

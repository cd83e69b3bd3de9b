#ifndef COMMANDINTERPRETER_H
#define COMMANDINTERPRETER_H

#include <string>
#include <vector>

#include <json/value.h>

#include "libwebsocket.h"

// Turns one command word from standard input into what goes to the server.
// All requests of a run are built in one JSON object: each request sets
// "stype" and its own keys and keeps whatever earlier requests left there.
class CommandInterpreter
{
public:
    struct Frame
    {
        std::string bytes;
        WebsocketData_Type kind;
    };

    enum class Effect {
        Send,    // send the frames
        Join,    // send the frames, which name us anew
        Help,    // print the help text
        Exit,    // send the frames, close, end the program
        Nothing, // a word of a command that cannot be sent as written
    };

    struct Outcome
    {
        Effect effect;
        std::vector<Frame> frames;
        // With Nothing: how to write the command instead.
        std::string notice = {};
    };

    // Longest room name the server takes, in bytes.
    static constexpr std::size_t MAX_ROOM = 64;

    CommandInterpreter();

    Outcome interpret(const std::string &word);

    // Whether the command's text runs to the end of its input line (it may hold
    // spaces); every other command is one whitespace-separated word.
    static bool takesRestOfLine(const std::string &word);
    static bool isExit(const std::string &word);

    // The greeting sent right after connecting.
    Frame greeting(int pid);
    // The join request with the given nickname, and the password if one is set.
    Frame join(const std::string &nickname);
    // The password every join carries from now on (empty: none). It goes in
    // join requests only, never left in the shared request object.
    void setPassword(const std::string &password) { m_password = password; }

    // The help text, one line per command.
    static const char *helpText();

private:
    Frame request(const char *stype);
    // enter:ROOM; and leave:ROOM; (the ";" may be left out).
    Outcome membership(const std::string &word, std::size_t prefix, const char *stype);

    Json::Value m_request;
    std::string m_password;
};

#endif // COMMANDINTERPRETER_H

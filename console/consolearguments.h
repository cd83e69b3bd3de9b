#ifndef CONSOLEARGUMENTS_H
#define CONSOLEARGUMENTS_H

#include <string>

// The command line of chat_console: [options] [address [nickname]].
// Options are --help (-h) and --version; the first option decides. Any other
// word that begins with "-" is a usage error, so that an option we do not know
// is never taken for a server address. After "--" every word is an argument,
// for a nickname that begins with "-". Arguments past the nickname are ignored.
class ConsoleArguments
{
public:
    enum class Action { Run, Help, Version, UsageError };

    static ConsoleArguments parse(int argc, const char *const argv[]);

    Action action() const { return m_action; }
    // nullptr when not given.
    const char *address() const { return m_address; }
    const char *nickname() const { return m_nickname; }
    // The option that made a usage error.
    const std::string &unknownOption() const { return m_unknownOption; }

private:
    Action m_action = Action::Run;
    const char *m_address = nullptr;
    const char *m_nickname = nullptr;
    std::string m_unknownOption;
};

#endif // CONSOLEARGUMENTS_H

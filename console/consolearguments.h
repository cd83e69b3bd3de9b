#ifndef CONSOLEARGUMENTS_H
#define CONSOLEARGUMENTS_H

#include <string>

// The command line of chat_console: [options] [address [nickname]].
// Options are --help (-h) and --version, where the first option decides, and
// --password-file FILE, which may stand before any of the others. Any other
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
    // The file whose first line is the password; nullptr when not given.
    const char *passwordFile() const { return m_passwordFile; }
    // The option that made a usage error, and whether it was only its value that was missing.
    const std::string &unknownOption() const { return m_unknownOption; }
    bool missingValue() const { return m_missingValue; }

private:
    Action m_action = Action::Run;
    const char *m_address = nullptr;
    const char *m_nickname = nullptr;
    const char *m_passwordFile = nullptr;
    bool m_missingValue = false;
    std::string m_unknownOption;
};

#endif // CONSOLEARGUMENTS_H

#ifndef PASSWORDSOURCE_H
#define PASSWORDSOURCE_H

#include <string>

// Where the console's password comes from before any is asked for: the first
// line of a file (--password-file), else the environment variable
// CHAT_CONSOLE_PASSWORD. Never from the command line itself.
class PasswordSource
{
public:
    static constexpr const char *kVariable = "CHAT_CONSOLE_PASSWORD";
    // A password is a line; longer ones are refused.
    static constexpr std::size_t kMaxLength = 1023;

    // `file` may be null. False with `error` set when the file cannot be used.
    static bool read(const char *file, const char *environment, std::string &password, std::string &error);
};

#endif // PASSWORDSOURCE_H

#ifndef LOG_H
#define LOG_H

#include <chrono>
#include <string>

// The server's log. Every line on standard error starts with an RFC 3339 UTC
// time and a level, or is one JSON object; when standard error is the
// journal's stream, lines go to the journal with their priority instead.
// Safe from any thread.
class Log
{
public:
    enum class Level { Debug, Info, Warn, Error };
    enum class Format { Text, Json };

    static void setLevel(Level level);
    static void setFormat(Format format);
    static Level level();
    static bool enabled(Level level);

    static void write(Level level, const std::string &line);
    static void debug(const std::string &line) { write(Level::Debug, line); }
    static void info(const std::string &line) { write(Level::Info, line); }
    static void warn(const std::string &line) { write(Level::Warn, line); }
    static void error(const std::string &line) { write(Level::Error, line); }

    // One line as it is written to standard error, with its line feed.
    static std::string format(Level level, Format format, std::chrono::system_clock::time_point when,
                              const std::string &line);
    static std::string timestamp(std::chrono::system_clock::time_point when);
    static const char *name(Level level);
    // "debug", "info", "warn" or "error"; false for anything else.
    static bool parse(const std::string &text, Level &level);
};

#endif // LOG_H

/*
 * Writes log lines at or above a process-wide level, which is kept atomically. Under systemd, with
 * standard error still the journal's stream, each line goes to the journal with a syslog priority.
 * Otherwise it is formatted as plain text or as a JSON object with a UTC millisecond timestamp,
 * then written to standard error under a mutex so lines from different threads never interleave.
 */
#include "log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <systemd/sd-journal.h>

namespace {

std::atomic<Log::Level> currentLevel{Log::Level::Info};
std::atomic<Log::Format> currentFormat{Log::Format::Text};
std::mutex writeMutex;

// systemd names the stream it connected to standard error in JOURNAL_STREAM
// ("device:inode"); a redirected standard error no longer matches it.
bool stderrIsJournal()
{
    const char *stream = std::getenv("JOURNAL_STREAM");
    if (stream == nullptr)
        return false;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2)
        return false;
    struct stat st;
    return fstat(STDERR_FILENO, &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

int priority(Log::Level level)
{
    // Error breaks out to the final return, which also covers any value outside the four levels.
    switch (level) {
    case Log::Level::Debug:
        return LOG_DEBUG;
    case Log::Level::Info:
        return LOG_INFO;
    case Log::Level::Warn:
        return LOG_WARNING;
    case Log::Level::Error:
        break;
    }
    return LOG_ERR;
}

void appendJsonString(std::string &out, const std::string &text)
{
    out += '"';
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

} // namespace

void Log::setLevel(Level level)
{
    currentLevel.store(level, std::memory_order_relaxed);
}

void Log::setFormat(Format format)
{
    currentFormat.store(format, std::memory_order_relaxed);
}

Log::Level Log::level()
{
    return currentLevel.load(std::memory_order_relaxed);
}

bool Log::enabled(Level level)
{
    // Levels compare by their enum order, so a line passes when its level is not below the current
    // one.
    return level >= currentLevel.load(std::memory_order_relaxed);
}

void Log::write(Level level, const std::string &line)
{
    if (!enabled(level))
        return;
    // Decided once, at the first enabled line; a later redirect of standard error is not noticed.
    static const bool journal = stderrIsJournal();
    if (journal) {
        // The journal gets the bare line, with no timestamp or format, since it stamps entries
        // itself.
        sd_journal_send("MESSAGE=%s", line.c_str(), "PRIORITY=%i", priority(level),
                        "SYSLOG_IDENTIFIER=chat_server", nullptr);
        return;
    }
    const std::string text = format(level, currentFormat.load(std::memory_order_relaxed),
                                    std::chrono::system_clock::now(), line);
    // Only the write and flush are locked; the formatting above runs outside the mutex.
    std::lock_guard<std::mutex> lock(writeMutex);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

std::string Log::format(Level level, Format format, std::chrono::system_clock::time_point when,
                        const std::string &line)
{
    std::string out;
    if (format == Format::Json) {
        out = "{\"time\":\"" + timestamp(when) + "\",\"level\":\"" + name(level) + "\",\"msg\":";
        appendJsonString(out, line);
        out += "}\n";
        return out;
    }
    out = timestamp(when) + ' ' + name(level) + ' ';
    // One event, one line: a line feed inside would look like a second event.
    for (char c : line)
        out += (c == '\n' || c == '\r') ? ' ' : c;
    out += '\n';
    return out;
}

std::string Log::timestamp(std::chrono::system_clock::time_point when)
{
    const auto sinceEpoch = when.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
    // The remainder below a whole second, 0 to 999; for example, 1.234 s past the epoch gives
    // ".234".
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch - seconds).count();
    const std::time_t time = static_cast<std::time_t>(seconds.count());
    std::tm utc{};
    // tm_year counts from 1900 and tm_mon from 0, hence the adjustments below.
    gmtime_r(&time, &utc);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis));
    return buffer;
}

const char *Log::name(Level level)
{
    switch (level) {
    case Level::Debug:
        return "debug";
    case Level::Info:
        return "info";
    case Level::Warn:
        return "warn";
    case Level::Error:
        break;
    }
    return "error";
}

bool Log::parse(const std::string &text, Level &level)
{
    // Only the exact lowercase names from name() match; when nothing matches, `level` is left as
    // it was.
    for (Level candidate : {Level::Debug, Level::Info, Level::Warn, Level::Error}) {
        if (text == name(candidate)) {
            level = candidate;
            return true;
        }
    }
    return false;
}

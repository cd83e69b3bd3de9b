#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "log.h"

namespace {

// 2026-12-17T12:18:19.042Z
const std::chrono::system_clock::time_point kWhen =
    std::chrono::system_clock::time_point(std::chrono::seconds(1797510299)) + std::chrono::milliseconds(42);

struct LineCase
{
    const char *name;
    Log::Level level;
    Log::Format format;
    std::string message;
    std::string expected;
};

void PrintTo(const LineCase &c, std::ostream *os)
{
    *os << c.name;
}

class LogLines : public testing::TestWithParam<LineCase>
{
};

TEST_P(LogLines, Formatted)
{
    const LineCase &c = GetParam();
    EXPECT_EQ(Log::format(c.level, c.format, kWhen, c.message), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LogLines,
    testing::Values(
        LineCase{"text_info", Log::Level::Info, Log::Format::Text, "conn 1 opened from 127.0.0.1:5000",
                 "2026-12-17T12:24:59.042Z info conn 1 opened from 127.0.0.1:5000\n"},
        LineCase{"text_levels_debug", Log::Level::Debug, Log::Format::Text, "x", "2026-12-17T12:24:59.042Z debug x\n"},
        LineCase{"text_levels_warn", Log::Level::Warn, Log::Format::Text, "x", "2026-12-17T12:24:59.042Z warn x\n"},
        LineCase{"text_levels_error", Log::Level::Error, Log::Format::Text, "x", "2026-12-17T12:24:59.042Z error x\n"},
        // A line feed in a message must not forge a second log line.
        LineCase{"text_line_feed_kept_on_one_line", Log::Level::Info, Log::Format::Text, "a\n2026 error forged\r",
                 "2026-12-17T12:24:59.042Z info a 2026 error forged \n"},
        LineCase{"json_object", Log::Level::Warn, Log::Format::Json, "lost NATS",
                 "{\"time\":\"2026-12-17T12:24:59.042Z\",\"level\":\"warn\",\"msg\":\"lost NATS\"}\n"},
        LineCase{"json_escapes", Log::Level::Debug, Log::Format::Json, "say \"hi\" \\ \n\x01 \xe4\xbd\xa0",
                 "{\"time\":\"2026-12-17T12:24:59.042Z\",\"level\":\"debug\",\"msg\":\"say \\\"hi\\\" \\\\ "
                 "\\u000a\\u0001 \xe4\xbd\xa0\"}\n"}));

TEST(LogLevels, ParsedByName)
{
    for (Log::Level level : {Log::Level::Debug, Log::Level::Info, Log::Level::Warn, Log::Level::Error}) {
        Log::Level parsed = Log::Level::Error == level ? Log::Level::Debug : Log::Level::Error;
        ASSERT_TRUE(Log::parse(Log::name(level), parsed));
        EXPECT_EQ(parsed, level);
    }
    Log::Level unchanged = Log::Level::Warn;
    EXPECT_FALSE(Log::parse("verbose", unchanged));
    EXPECT_FALSE(Log::parse("INFO", unchanged));
    EXPECT_EQ(unchanged, Log::Level::Warn);
}

TEST(LogLevels, LowerLevelsFiltered)
{
    const Log::Level before = Log::level();
    Log::setLevel(Log::Level::Warn);
    EXPECT_FALSE(Log::enabled(Log::Level::Debug));
    EXPECT_FALSE(Log::enabled(Log::Level::Info));
    EXPECT_TRUE(Log::enabled(Log::Level::Warn));
    EXPECT_TRUE(Log::enabled(Log::Level::Error));
    Log::setLevel(before);
}

} // namespace

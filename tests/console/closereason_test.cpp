/*
 * Checks CloseReason::describe on raw close payloads. The first two bytes are read as a big-endian
 * code: for example, 0x03 0xEF gives 3 × 256 + 239 = 1007. Any further bytes follow the code as
 * the reason after a space, with control characters replaced. A payload shorter than two bytes
 * yields an empty line.
 */
#include <string>

#include <gtest/gtest.h>

#include "closereason.h"

namespace {

struct CloseCase
{
    const char *name;
    std::string bytes;
    std::string line;
};

class CloseLines : public testing::TestWithParam<CloseCase>
{
};

TEST_P(CloseLines, SayWhyTheConnectionEnded)
{
    const CloseCase &c = GetParam();
    EXPECT_EQ(CloseReason::describe(c.bytes.data(), unsigned(c.bytes.size())), c.line);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CloseLines,
    testing::Values(
        CloseCase{"invalid_utf8", std::string("\x03\xef", 2), "连接关闭：1007\r\n"},
        CloseCase{"with_reason", std::string("\x03\xf0too slow", 10), "连接关闭：1008 too slow\r\n"},
        CloseCase{"no_close_frame", std::string("\x03\xee", 2), "连接关闭：1006\r\n"},
        CloseCase{"high_code", std::string("\x0f\xa0", 2), "连接关闭：4000\r\n"},
        // A peer's reason never reaches the terminal with its escape sequences.
        CloseCase{"control_characters", std::string("\x03\xe9\x1b[2Jbye", 9),
                  "连接关闭：1001 \xef\xbf\xbd[2Jbye\r\n"},
        CloseCase{"normal_closure", std::string("\x03\xe8", 2), "连接关闭：1000\r\n"},
        CloseCase{"no_code", std::string("\x03", 1), ""},
        CloseCase{"empty", std::string(), ""}),
    [](const testing::TestParamInfo<CloseCase> &info) { return info.param.name; });

} // namespace

/*
 * Checks PasswordSource::read against a table of cases, plus one separate test for a missing file.
 * Each case may write its text to a temporary file that is passed as the password file, and may
 * give an environment value. It then states whether the read succeeds and which password results.
 * The table expects a given file to win over the environment, and only the file's first line,
 * without CR or LF, to be taken. An empty first line or bytes that are not UTF-8 must fail.
 */
#include <cstdio>
#include <fstream>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "passwordsource.h"

namespace {

struct Case
{
    const char *name;
    const char *fileText; // null: no --password-file
    const char *environment;
    bool ok;
    std::string password;
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

class Sources : public testing::TestWithParam<Case>
{
};

TEST_P(Sources, GiveThisPassword)
{
    const Case &c = GetParam();
    // The process id in the name keeps test processes running at once from sharing a file.
    const std::string path = testing::TempDir() + "console-password." + std::to_string(getpid());
    if (c.fileText != nullptr)
        std::ofstream(path, std::ios::binary) << c.fileText;
    // Starts non-empty so a successful read is seen to overwrite the output, including with an
    // empty password.
    std::string password = "stale";
    std::string error;
    const bool ok = PasswordSource::read(c.fileText ? path.c_str() : nullptr, c.environment, password, error);
    // Removed right after the read, before any check; when no file was written the remove simply
    // fails.
    std::remove(path.c_str());
    EXPECT_EQ(ok, c.ok) << error;
    // An error message must be given exactly when the read fails, and never on success.
    EXPECT_EQ(error.empty(), c.ok);
    if (ok) {
        EXPECT_EQ(password, c.password);
    }
}

const Case kCases[] = {
    {"nothing", nullptr, nullptr, true, ""},
    {"emptyEnvironmentIsNone", nullptr, "", true, ""},
    {"environment", nullptr, "pass word", true, "pass word"},
    {"fileFirstLine", "first line\nsecond\n", nullptr, true, "first line"},
    {"fileWithoutLineEnd", "only", nullptr, true, "only"},
    {"fileCrLf", "dos\r\nx", nullptr, true, "dos"},
    {"fileBeatsEnvironment", "from file\n", "from env", true, "from file"},
    {"fileFirstLineEmpty", "\nsecond\n", nullptr, false, ""},
    {"fileNotUtf8", "\xff\xfe\n", nullptr, false, ""},
    {"environmentNotUtf8", nullptr, "\xc3", false, ""},
};

INSTANTIATE_TEST_SUITE_P(Table, Sources, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case> &info) { return info.param.name; });

TEST(Sources, MissingFileIsAnErrorNotSilence)
{
    std::string password, error;
    // The environment value does not rescue a named file that cannot be read.
    EXPECT_FALSE(PasswordSource::read("/nonexistent/password", "env", password, error));
    EXPECT_FALSE(error.empty());
    // The output started empty, so this checks that a failed read writes no password.
    EXPECT_TRUE(password.empty());
}

} // namespace

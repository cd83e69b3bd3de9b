#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "serveraddress.h"

namespace {

struct Case
{
    const char *name;
    const char *argument;
    ServerAddress::Status status;
    std::string host;
    int port;
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

class Address : public testing::TestWithParam<Case>
{
};

TEST_P(Address, FromFirstArgument)
{
    const Case &c = GetParam();
    ServerAddress address;
    EXPECT_EQ(int(address.parse(c.argument)), int(c.status));
    // A TooLong result makes no promise about host or port, so they are not checked.
    if (c.status != ServerAddress::Status::TooLong) {
        EXPECT_EQ(address.host(), c.host);
        EXPECT_EQ(address.port(), c.port);
    }
}

using S = ServerAddress::Status;
const std::string k127(127, 'h');
const std::string k128(128, 'h');
// 121 + 6 = 127: the limit counts the whole argument, port included, and the port is still split
// off.
const std::string k121Port = std::string(121, 'h') + ":12345"; // 127 bytes in all

const Case kCases[] = {
    {"none", nullptr, S::Default, "127.0.0.1", 9753},
    {"host", "10.0.0.2", S::Given, "10.0.0.2", 9753},
    {"name", "chat.example", S::Given, "chat.example", 9753},
    {"hostAndPort", "127.0.0.1:4000", S::Given, "127.0.0.1", 4000},
    {"bracketedV6AndPort", "[::1]:4001", S::Given, "::1", 4001},
    {"bareV6KeepsDefaultPort", "::1", S::Given, "::1", 9753},
    {"portZeroIsNoPort", "h:0", S::Given, "h:0", 9753},
    {"portTooBig", "h:65536", S::Given, "h:65536", 9753},
    {"portNotDigits", "h:80a", S::Given, "h:80a", 9753},
    {"emptyPort", "h:", S::Given, "h:", 9753},
    {"tlsName", "wss://chat.example", S::Given, "wss://chat.example", 9753},
    {"tlsNameAndPort", "wss://chat.example:443", S::Given, "wss://chat.example", 443},
    {"tlsBracketedV6AndPort", "wss://[::1]:4001", S::Given, "wss://::1", 4001},
    {"tlsSchemeAnyCase", "WSS://h:4002", S::Given, "WSS://h", 4002},
    {"plainSchemeAndPort", "ws://10.0.0.2:4000", S::Given, "ws://10.0.0.2", 4000},
    {"tlsBadPortKeptWhole", "wss://h:80a", S::Given, "wss://h:80a", 9753},
    {"at127Bytes", k127.c_str(), S::Given, k127, 9753},
    {"at127BytesWithPort", k121Port.c_str(), S::Given, std::string(121, 'h'), 12345},
    {"over127Bytes", k128.c_str(), S::TooLong, "", 0},
};

INSTANTIATE_TEST_SUITE_P(Table, Address, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case> &info) { return info.param.name; });

// A password goes over TLS, or in the clear only to this machine.
TEST(AddressPassword, OnlyOverTlsOrToThisMachine)
{
    const std::pair<const char *, bool> rows[] = {
        {nullptr, true},
        {"127.0.0.1", true},
        {"127.8.9.10:4000", true},
        {"localhost", true},
        {"LocalHost:4000", true},
        {"ws://localhost", true},
        {"::1", true},
        {"[::1]:4000", true},
        {"ws://[::1]:4000", true},
        {"::ffff:127.0.0.1", true},
        {"wss://chat.example", true},
        {"WSS://10.0.0.2:443", true},
        {"10.0.0.2", false},
        {"ws://10.0.0.2:4000", false},
        {"chat.example", false},
        {"localhost.example", false},
        {"128.0.0.1", false},
        {"::2", false},
        {"[::ffff:10.0.0.1]:4000", false},
    };
    for (const auto &row : rows) {
        ServerAddress address;
        address.parse(row.first);
        // A null argument is printed as "(none)" so a failing row can still be named.
        EXPECT_EQ(address.mayCarryPassword(), row.second) << (row.first ? row.first : "(none)");
    }
}

} // namespace

/*
 * Tests three checks made on incoming connections: whether an address lies in a network written as
 * address/prefix, the parsing of PROXY protocol version 1 and 2 headers, and matching a page's
 * Origin against a configured list. Each table runs through a value-parameterised test named after
 * its cases. The header tests append request bytes to show parsing stops at the header's end, and
 * replay each header in the byte counts the parser asks for, as a server read loop would.
 */
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cidr.h"
#include "origincheck.h"
#include "proxyprotocol.h"

namespace {

namespace ip = boost::asio::ip;

// --- trusted networks ------------------------------------------------------------

struct CidrCase
{
    const char *name;
    std::string network;
    std::string address;
    bool contained;
};

void PrintTo(const CidrCase &c, std::ostream *os)
{
    *os << c.name;
}

class Networks : public testing::TestWithParam<CidrCase>
{
};

TEST_P(Networks, Contain)
{
    const CidrCase &c = GetParam();
    Cidr cidr;
    std::string error;
    ASSERT_TRUE(Cidr::parse(c.network, cidr, error)) << error;
    // make_address parses the text form; a v4-mapped v6 address is expected to match a v4 network,
    // as one case below shows.
    EXPECT_EQ(cidr.contains(ip::make_address(c.address)), c.contained);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Networks,
    testing::Values(CidrCase{"v4_inside", "10.0.0.0/8", "10.200.3.4", true},
                    CidrCase{"v4_outside", "10.0.0.0/8", "11.0.0.1", false},
                    CidrCase{"v4_odd_prefix", "192.168.4.0/22", "192.168.7.255", true},
                    CidrCase{"v4_odd_prefix_outside", "192.168.4.0/22", "192.168.8.0", false},
                    CidrCase{"single_address", "127.0.0.1", "127.0.0.1", true},
                    CidrCase{"single_address_other", "127.0.0.1", "127.0.0.2", false},
                    CidrCase{"everything_v4", "0.0.0.0/0", "203.0.113.9", true},
                    CidrCase{"v4_seen_through_v6_socket", "10.0.0.0/8", "::ffff:10.1.2.3", true},
                    CidrCase{"v6_inside", "fd00::/8", "fd12:3456::1", true},
                    CidrCase{"v6_outside", "fd00::/8", "fe80::1", false},
                    CidrCase{"families_apart", "0.0.0.0/0", "::1", false}),
    [](const testing::TestParamInfo<CidrCase> &info) { return std::string(info.param.name); });

TEST(Networks, RefuseWhatIsNoNetwork)
{
    // Refused: empty text, prefixes past 32 or 128, an empty, trailing-junk or negative prefix, a
    // host name and a three-part address.
    for (const char *text : {"", "10.0.0.0/33", "::/129", "10.0.0.0/", "10.0.0.0/8x", "example.com", "10.0.0/8",
                             "10.0.0.0/-1"}) {
        Cidr cidr;
        std::string error;
        EXPECT_FALSE(Cidr::parse(text, cidr, error)) << text;
        // Every refusal explains itself in error.
        EXPECT_FALSE(error.empty()) << text;
    }
}

// --- PROXY protocol headers ------------------------------------------------------

std::string v2(unsigned char command, unsigned char family, const std::string &addresses)
{
    // The 12-byte version 2 signature; the length is given because the embedded NUL would
    // otherwise end the string.
    std::string header("\r\n\r\n\0\r\nQUIT\n", 12);
    // Version 2 in the high nibble, the command in the low one.
    header += static_cast<char>(0x20 | command);
    header += static_cast<char>(family);
    // The block's length as a big-endian 16-bit count, so a header is 16 bytes plus its block; an
    // empty block gives 16, the length the local case expects.
    header += static_cast<char>(addresses.size() >> 8);
    header += static_cast<char>(addresses.size() & 0xff);
    return header + addresses;
}

// Twelve bytes, which with the 16-byte header gives the 28 the v2_tcp4 case expects.
const std::string kV4Block("\xc0\x00\x02\x07" "\x0a\x00\x00\x01" "\x30\x39" "\x23\x29", 12);

std::string v6Block()
{
    // Thirty-six bytes, which with the 16-byte header gives the 52 the v2_tcp6 case expects.
    std::string block(36, '\0');
    block[0] = '\x20';
    block[1] = '\x01';
    block[2] = '\x0d';
    block[3] = '\xb8';
    block[15] = '\x05';
    block[32] = '\x01';
    block[33] = '\xbb';
    return block;
}

struct HeaderCase
{
    const char *name;
    std::string bytes;
    ProxyProtocol::Status status;
    // Done: the header's length and the client it names ("" for none).
    std::size_t length;
    std::string client;
};

void PrintTo(const HeaderCase &c, std::ostream *os)
{
    *os << c.name;
}

class Headers : public testing::TestWithParam<HeaderCase>
{
};

TEST_P(Headers, Parse)
{
    const HeaderCase &c = GetParam();
    // What the client sends next is never taken for part of the header.
    const std::string bytes = c.bytes + "GET / HTTP/1.1\r\n";
    // Incomplete cases get no suffix, since extra bytes would change what they show.
    const auto *data = reinterpret_cast<const unsigned char *>(c.status == ProxyProtocol::Status::Incomplete
                                                                   ? c.bytes.data()
                                                                   : bytes.data());
    const std::size_t size = c.status == ProxyProtocol::Status::Incomplete ? c.bytes.size() : bytes.size();
    const ProxyProtocol::Result result = ProxyProtocol::parse(data, size);
    ASSERT_EQ(result.status, c.status) << result.error;
    if (c.status != ProxyProtocol::Status::Done)
        return;
    EXPECT_EQ(result.bytes, c.length);
    // A client is named exactly when the case expects one.
    EXPECT_EQ(result.named, !c.client.empty());
    if (result.named) {
        // The endpoint's stream form brackets an IPv6 address, as in [2001:db8::5]:443.
        std::ostringstream client;
        client << result.client;
        EXPECT_EQ(client.str(), c.client);
    }
}

using S = ProxyProtocol::Status;
// v1 lengths count the whole line with its CRLF: "PROXY UNKNOWN\r\n" is 15 bytes, and UNKNOWN
// names no client even when addresses follow. A v1 line with no end in reach is Invalid, not
// Incomplete. The unix-family block of 216 bytes gives 232 in all with no client, while a 600-byte
// block is Invalid.
INSTANTIATE_TEST_SUITE_P(
    Rows, Headers,
    testing::Values(
        HeaderCase{"v1_tcp4", "PROXY TCP4 192.0.2.7 10.0.0.1 12345 9753\r\n", S::Done, 42, "192.0.2.7:12345"},
        HeaderCase{"v1_tcp6", "PROXY TCP6 2001:db8::5 ::1 443 9753\r\n", S::Done, 37, "[2001:db8::5]:443"},
        HeaderCase{"v1_unknown", "PROXY UNKNOWN\r\n", S::Done, 15, ""},
        HeaderCase{"v1_unknown_with_addresses", "PROXY UNKNOWN ffff:: ffff:: 1 2\r\n", S::Done, 33, ""},
        HeaderCase{"v1_family_mismatch", "PROXY TCP4 2001:db8::5 10.0.0.1 1 2\r\n", S::Invalid, 0, ""},
        HeaderCase{"v1_port_too_big", "PROXY TCP4 192.0.2.7 10.0.0.1 65536 9753\r\n", S::Invalid, 0, ""},
        HeaderCase{"v1_double_space", "PROXY TCP4  192.0.2.7 10.0.0.1 1 2\r\n", S::Invalid, 0, ""},
        HeaderCase{"v1_missing_field", "PROXY TCP4 192.0.2.7 10.0.0.1 1\r\n", S::Invalid, 0, ""},
        HeaderCase{"v1_no_line_end_within_107", "PROXY TCP4 " + std::string(100, '1'), S::Invalid, 0, ""},
        HeaderCase{"v1_line_still_coming", "PROXY TCP4 192.0.2.7 10.0", S::Incomplete, 0, ""},
        HeaderCase{"v2_tcp4", v2(1, 0x11, kV4Block), S::Done, 28, "192.0.2.7:12345"},
        HeaderCase{"v2_tcp6", v2(1, 0x21, v6Block()), S::Done, 52, "[2001:db8::5]:443"},
        HeaderCase{"v2_with_extensions", v2(1, 0x11, kV4Block + std::string("\x04\x00\x02xy", 5)), S::Done, 33,
                   "192.0.2.7:12345"},
        HeaderCase{"v2_local_health_check", v2(0, 0x00, ""), S::Done, 16, ""},
        HeaderCase{"v2_unix_family", v2(1, 0x31, std::string(216, 'u')), S::Done, 232, ""},
        HeaderCase{"v2_block_too_short", v2(1, 0x11, kV4Block.substr(0, 8)), S::Invalid, 0, ""},
        HeaderCase{"v2_unknown_command", v2(2, 0x11, kV4Block), S::Invalid, 0, ""},
        HeaderCase{"v2_too_long", v2(1, 0x11, std::string(600, 'x')), S::Invalid, 0, ""},
        HeaderCase{"v2_block_still_coming", v2(1, 0x11, kV4Block).substr(0, 20), S::Incomplete, 0, ""},
        HeaderCase{"plain_http", "GET / HTTP/1.1\r\nHost: x\r\n", S::Invalid, 0, ""},
        HeaderCase{"tls_hello", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\x00", 12), S::Invalid, 0,
                   ""}),
    [](const testing::TestParamInfo<HeaderCase> &info) { return std::string(info.param.name); });

TEST(Headers, AskOnlyForBytesTheHeaderHas)
{
    // Read as the server does: exactly the bytes asked for, never into what follows.
    for (const std::string &header : {std::string("PROXY TCP4 192.0.2.7 10.0.0.1 12345 9753\r\n"),
                                      std::string("PROXY UNKNOWN\r\n"), v2(1, 0x11, kV4Block), v2(0, 0, "")}) {
        // Starting from no bytes, each Incomplete result's bytes says how many more to read.
        std::size_t have = 0;
        for (;;) {
            const ProxyProtocol::Result result =
                ProxyProtocol::parse(reinterpret_cast<const unsigned char *>(header.data()), have);
            if (result.status != S::Incomplete) {
                EXPECT_EQ(result.status, S::Done);
                break;
            }
            have += result.bytes;
            // The parser must never ask for bytes past the header's end.
            ASSERT_LE(have, header.size()) << header;
        }
        // Done must come exactly when the whole header has been read.
        EXPECT_EQ(have, header.size());
    }
}

// --- origins ---------------------------------------------------------------------

TEST(Origins, AllowedByList)
{
    OriginCheck check;
    // No list: any page.
    EXPECT_TRUE(check.allows(true, "https://evil.example"));
    // Listed origins may end with a slash; the rows show it is ignored, the match ignores case,
    // and scheme and exact host must agree.
    check.set({"https://chat.example", "http://localhost:8080/"});
    struct Row
    {
        bool present;
        const char *origin;
        bool allowed;
    };
    // An absent Origin is allowed, but one present and empty, or "null", is refused once a list is
    // set.
    for (const Row row : {Row{false, "", true}, Row{true, "https://chat.example", true},
                          Row{true, "HTTPS://Chat.Example", true}, Row{true, "http://localhost:8080", true},
                          Row{true, "https://evil.example", false}, Row{true, "https://chat.example.evil", false},
                          Row{true, "http://chat.example", false}, Row{true, "null", false},
                          Row{true, "", false}})
        EXPECT_EQ(check.allows(row.present, row.origin), row.allowed) << row.origin;
}

} // namespace

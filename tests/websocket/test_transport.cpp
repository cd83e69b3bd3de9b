// libwebsocket against the websockets package: the ordinary paths.
#include "libwebsocket.h"
#include "pyserver.h"
#include "recorder.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <stdlib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Sends the bytes as one final message of the given kind. Callers compare the result with the byte
// count.
int sendBytes(int fd, const std::string &bytes, WebsocketData_Type kind = WS_KIND_TEXT)
{
    return webSocket_send(fd, bytes.data(), static_cast<int>(bytes.size()), 1, kind);
}

// One echo server is shared by the whole suite. Each test opens its own connections with the
// Recorder callbacks, and the Recorder keeps results by descriptor.
class Transport : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { server_ = new PyServer(ECHO_SERVER); }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override { ASSERT_GT(server_->port(), 0) << "echo server did not start"; }
    // Clears any hook a test installed, so it cannot fire for the next test's messages.
    void TearDown() override { Recorder::instance().setHook(nullptr); }

    static int connect(const char *path)
    {
        return client_init("127.0.0.1", server_->port(), path, &Recorder::onData, &Recorder::onClose);
    }

    static PyServer *server_;
};

PyServer *Transport::server_ = nullptr;

TEST_F(Transport, TextBothWaysAndCleanClose)
{
    const int fd = connect("/echo");
    ASSERT_GT(fd, 0);
    EXPECT_EQ(sendBytes(fd, "hello"), 5);
    // 你好 is two three-byte UTF-8 characters, so 6 bytes go out.
    EXPECT_EQ(sendBytes(fd, "你好"), 6);
    const auto got = Recorder::instance().waitMessages(fd, 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].data, "hello");
    EXPECT_EQ(got[0].kind, WS_KIND_TEXT);
    EXPECT_EQ(got[1].data, "你好");
    // Data callbacks run on a thread other than the caller's.
    EXPECT_NE(got[0].thread, std::this_thread::get_id());

    EXPECT_EQ(webSocket_close(fd), 0);
    EXPECT_EQ(Recorder::instance().waitCloses(fd), 1);
    // The server saw code 1000 with an empty reason, printed as "-". After that, both sending and
    // closing again must fail.
    EXPECT_EQ(server_->waitFor("CLOSED /echo"), "CLOSED /echo 1000 -");
    EXPECT_EQ(Recorder::instance().ending(fd).code, 1000);
    EXPECT_LT(sendBytes(fd, "late"), 0);
    EXPECT_LT(webSocket_close(fd), 0);
}

// What we send comes back unchanged, whatever its kind and size.
struct EchoCase
{
    const char *name;
    WebsocketData_Type kind;
    std::string payload;
};

class Echo : public Transport, public ::testing::WithParamInterface<EchoCase>
{
};

TEST_P(Echo, ComesBackWhole)
{
    const EchoCase &c = GetParam();
    const int fd = connect("/echo");
    ASSERT_GT(fd, 0);
    EXPECT_EQ(sendBytes(fd, c.payload, c.kind), static_cast<int>(c.payload.size()));
    // The trailing "end" shows that the first message arrived as a message of its own and ahead of
    // it, even when it is empty.
    EXPECT_EQ(sendBytes(fd, "end"), 3);
    const auto got = Recorder::instance().waitMessages(fd, 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].kind, c.kind);
    EXPECT_EQ(got[0].data.size(), c.payload.size());
    // EXPECT_TRUE avoids dumping a 1 MiB payload on failure; the size check above still reports
    // the lengths.
    EXPECT_TRUE(got[0].data == c.payload);
    EXPECT_EQ(got[1].data, "end");
    webSocket_close(fd);
    EXPECT_EQ(Recorder::instance().waitCloses(fd), 1);
}

// BinaryWithNuls uses the length-taking string constructor, so its embedded NUL bytes are kept.
INSTANTIATE_TEST_SUITE_P(
        Kinds, Echo,
        ::testing::Values(EchoCase{"Json", WS_KIND_TEXT, "{\"stype\":\"hi~\"}"},
                          EchoCase{"Empty", WS_KIND_TEXT, ""},
                          EchoCase{"BinaryWithNuls", WS_KIND_BINARY, std::string("a\0b\0\xff", 5)},
                          EchoCase{"OneMiB", WS_KIND_TEXT, std::string(1024 * 1024, 'm')}),
        [](const ::testing::TestParamInfo<EchoCase> &info) { return std::string(info.param.name); });

// Text must be valid UTF-8: anything else is refused before it is sent and
// the connection carries on; valid text of every length goes out.
struct Utf8Case
{
    const char *name;
    std::string text;
    bool valid;
};

class Utf8Text : public Transport, public ::testing::WithParamInterface<Utf8Case>
{
};

TEST_P(Utf8Text, InvalidIsRefusedAndConnectionKept)
{
    const Utf8Case &c = GetParam();
    const int fd = connect("/echo");
    ASSERT_GT(fd, 0);
    // A refused text send returns WS_SEND_INVALID_UTF8 and queues nothing, so no echo comes back
    // for it.
    EXPECT_EQ(sendBytes(fd, c.text), c.valid ? static_cast<int>(c.text.size()) : WS_SEND_INVALID_UTF8);
    // The same bytes as binary are not text and always go.
    EXPECT_EQ(sendBytes(fd, c.text, WS_KIND_BINARY), static_cast<int>(c.text.size()));
    EXPECT_EQ(sendBytes(fd, "after"), 5);
    // Valid text returns three messages (text, binary, "after") and invalid text returns two
    // (binary, "after"). So expected - 2 always indexes the binary copy and expected - 1 the
    // trailing one.
    const std::size_t expected = c.valid ? 3 : 2;
    const auto got = Recorder::instance().waitMessages(fd, expected);
    ASSERT_EQ(got.size(), expected);
    if (c.valid) {
        EXPECT_TRUE(got[0].data == c.text);
        EXPECT_EQ(got[0].kind, WS_KIND_TEXT);
    }
    EXPECT_EQ(got[expected - 2].kind, WS_KIND_BINARY);
    EXPECT_EQ(got[expected - 1].data, "after");
    // No close callback has fired, so the refusal did not end the connection.
    EXPECT_EQ(Recorder::instance().closes(fd), 0);
    webSocket_close(fd);
    EXPECT_EQ(server_->waitFor("CLOSED /echo"), "CLOSED /echo 1000 -");
}

// The long ASCII runs put the bad byte at offset 21 and the multibyte text at offset 16, so
// validation is checked past the first bytes too.
INSTANTIATE_TEST_SUITE_P(
        Texts, Utf8Text,
        ::testing::Values(Utf8Case{"Latin1Byte", "caf\xe9", false},
                          Utf8Case{"StrayContinuation", "a\x80" "b", false},
                          Utf8Case{"Overlong", "\xc0\xaf", false},
                          Utf8Case{"Surrogate", "\xed\xa0\x80", false},
                          Utf8Case{"AboveU10FFFF", "\xf4\x90\x80\x80", false},
                          Utf8Case{"TruncatedAtEnd", "ok\xe4\xbd", false},
                          Utf8Case{"BadAfterLongAscii", std::string(21, 'a') + "\xff" + std::string(9, 'b'), false},
                          Utf8Case{"LongAsciiThenChinese", std::string(16, 'a') + "你好", true},
                          Utf8Case{"FourByteAndMaximum", "\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf", true}),
        [](const ::testing::TestParamInfo<Utf8Case> &info) { return std::string(info.param.name); });

// What the peer sends arrives as whole messages, fragments joined.
struct ReceiveCase
{
    const char *path;
    std::vector<std::pair<WebsocketData_Type, std::string>> expected;
};

class Receive : public Transport, public ::testing::WithParamInterface<ReceiveCase>
{
};

// The server at each path sends its messages without being prompted; the test only waits for them.
TEST_P(Receive, OneCallbackPerMessage)
{
    const ReceiveCase &c = GetParam();
    const int fd = connect(c.path);
    ASSERT_GT(fd, 0);
    const auto got = Recorder::instance().waitMessages(fd, c.expected.size());
    ASSERT_EQ(got.size(), c.expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].kind, c.expected[i].first) << i;
        EXPECT_TRUE(got[i].data == c.expected[i].second) << i;
    }
    webSocket_close(fd);
    EXPECT_EQ(Recorder::instance().waitCloses(fd), 1);
    // This is counted after the close callback, so a message delivered during the close would show
    // up as an extra one.
    EXPECT_EQ(Recorder::instance().messages(fd).size(), c.expected.size());
}

// /fragments expects its text parts joined into one message, followed by a separate binary
// message. /empty expects an empty text message delivered before "after".
INSTANTIATE_TEST_SUITE_P(
        Paths, Receive,
        ::testing::Values(
                ReceiveCase{"/fragments",
                            {{WS_KIND_TEXT, "frag1-frag2-frag3"},
                             {WS_KIND_BINARY, std::string("\0\1\2", 3)}}},
                ReceiveCase{"/big", {{WS_KIND_TEXT, std::string(1024 * 1024, 'x')}}},
                ReceiveCase{"/empty", {{WS_KIND_TEXT, ""}, {WS_KIND_TEXT, "after"}}}),
        [](const ::testing::TestParamInfo<ReceiveCase> &info) {
            return std::string(info.param.path + 1);
        });

TEST_F(Transport, PingFromPeerIsAnswered)
{
    const int fd = connect("/ping");
    ASSERT_GT(fd, 0);
    // The server reports when it receives the pong that answers its own ping.
    EXPECT_EQ(server_->waitFor("PONG"), "PONG");
    webSocket_close(fd);
    EXPECT_EQ(Recorder::instance().waitCloses(fd), 1);
}

// The peer ends the connection; we learn it once, with its close code (1006
// for none), and later sends fail without killing the process (no SIGPIPE).
struct PeerEndCase
{
    const char *path;
    int code;
};

class PeerEnds : public Transport, public ::testing::WithParamInterface<PeerEndCase>
{
};

TEST_P(PeerEnds, CloseReportedOnceAndSendsFail)
{
    const int fd = connect(GetParam().path);
    ASSERT_GT(fd, 0);
    // The single close callback is awaited only after this message is sent.
    EXPECT_EQ(sendBytes(fd, "go"), 2);
    EXPECT_EQ(Recorder::instance().waitCloses(fd), 1);
    // Fifty 4 KiB sends after the end must each fail. If sending raised SIGPIPE, the whole test
    // process would die here.
    for (int i = 0; i < 50; ++i)
        EXPECT_LT(sendBytes(fd, std::string(4096, 'z')), 0);
    EXPECT_LT(webSocket_close(fd), 0);
    // The pause gives a late second close callback or report time to show before the counts are
    // checked.
    webSocket_delayms(200);
    EXPECT_EQ(Recorder::instance().closes(fd), 1);
    const Ending end = Recorder::instance().ending(fd);
    EXPECT_EQ(end.code, GetParam().code);
    EXPECT_EQ(end.reports, 1);
}

INSTANTIATE_TEST_SUITE_P(Ways, PeerEnds,
                         ::testing::Values(PeerEndCase{"/close", 4000}, PeerEndCase{"/reset", 1006}),
                         [](const ::testing::TestParamInfo<PeerEndCase> &info) {
                             return std::string(info.param.path + 1);
                         });

TEST_F(Transport, PeerCloseCodeIsEchoed)
{
    const int fd = connect("/close");
    ASSERT_GT(fd, 0);
    sendBytes(fd, "go");
    EXPECT_EQ(Recorder::instance().waitCloses(fd), 1);
    // The server prints the code it got back: the peer's 4000 is echoed rather than replaced by
    // 1000, and no reason is sent ("-").
    EXPECT_EQ(server_->waitFor("CLOSED /close"), "CLOSED /close 4000 -");
    // The caller learns why, before the close callback.
    const Ending end = Recorder::instance().ending(fd);
    EXPECT_EQ(end.code, 4000);
    EXPECT_EQ(end.reason, "bye");
    EXPECT_EQ(end.reports, 1);
}

// A close sent as a message carries its reason, cut to 123 bytes of whole characters.
struct ReasonCase
{
    const char *name;
    std::string reason;
    std::string sent;
};

class CloseReason : public Transport, public ::testing::WithParamInterface<ReasonCase>
{
};

TEST_P(CloseReason, IsCutToTheLimit)
{
    const ReasonCase &c = GetParam();
    const int fd = connect("/echo");
    ASSERT_GT(fd, 0);
    // A WS_KIND_CLOSE send closes with 1000 and the data as reason, and returns the reason's
    // length after cutting. In LongTwoByte each "é" is 2 bytes, so 61 make 122 bytes; a 62nd would
    // make 124, past 123.
    EXPECT_EQ(sendBytes(fd, c.reason, WS_KIND_CLOSE), static_cast<int>(c.sent.size()));
    // Once the close is sent, further sends fail, and webSocket_close afterwards fails too.
    EXPECT_LT(sendBytes(fd, "after close"), 0);
    EXPECT_EQ(Recorder::instance().waitCloses(fd), 1);
    EXPECT_EQ(server_->waitFor("CLOSED /echo"), "CLOSED /echo 1000 " + (c.sent.empty() ? "-" : c.sent));
    EXPECT_LT(webSocket_close(fd), 0);
}

// InvalidTail keeps only its valid prefix "ok". An empty reason shows on the server as "-".
INSTANTIATE_TEST_SUITE_P(
        Reasons, CloseReason,
        ::testing::Values(ReasonCase{"Exit", "exit;", "exit;"},
                          ReasonCase{"Empty", "", ""},
                          ReasonCase{"LongAscii", std::string(300, 'a'), std::string(123, 'a')},
                          ReasonCase{"LongTwoByte", [] { std::string s; for (int i = 0; i < 100; ++i) s += "é"; return s; }(),
                                     [] { std::string s; for (int i = 0; i < 61; ++i) s += "é"; return s; }()},
                          ReasonCase{"InvalidTail", "ok\xff\xfe", "ok"}),
        [](const ::testing::TestParamInfo<ReasonCase> &info) { return std::string(info.param.name); });

TEST_F(Transport, ConnectionsAreIndependent)
{
    std::vector<int> fds;
    for (int i = 0; i < 3; ++i) {
        fds.push_back(connect("/echo"));
        ASSERT_GT(fds.back(), 0);
    }
    // Descriptors are distinct and are given out in increasing order.
    EXPECT_EQ(std::set<int>(fds.begin(), fds.end()).size(), 3u);
    EXPECT_LT(fds[0], fds[1]);
    EXPECT_LT(fds[1], fds[2]);
    for (int round = 0; round < 3; ++round)
        for (std::size_t i = 0; i < fds.size(); ++i)
            sendBytes(fds[i], "c" + std::to_string(i) + "r" + std::to_string(round));
    // Closing the middle connection must leave the other two working: each still gets its three
    // echoes in order, can send, and has no close callback.
    webSocket_close(fds[1]);
    EXPECT_EQ(Recorder::instance().waitCloses(fds[1]), 1);
    // Stepping by 2 visits only fds[0] and fds[2].
    for (std::size_t i = 0; i < fds.size(); i += 2) {
        const auto got = Recorder::instance().waitMessages(fds[i], 3);
        ASSERT_EQ(got.size(), 3u);
        for (int round = 0; round < 3; ++round)
            EXPECT_EQ(got[round].data, "c" + std::to_string(i) + "r" + std::to_string(round));
        EXPECT_EQ(sendBytes(fds[i], "still"), 5);
        EXPECT_EQ(Recorder::instance().closes(fds[i]), 0);
        webSocket_close(fds[i]);
    }
}

TEST_F(Transport, SendsFromManyThreadsStayWhole)
{
    const int fd = connect("/echo");
    ASSERT_GT(fd, 0);
    // Messages from different threads may interleave, but each must arrive whole and each thread's
    // own messages must stay in order.
    constexpr int kThreads = 4, kEach = 200;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const std::string msg = std::to_string(t) + ":" + std::to_string(i) + ":" + std::string(1000, char('a' + t));
                if (sendBytes(fd, msg) != static_cast<int>(msg.size()))
                    ++failures;
            }
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(failures, 0);
    const auto got = Recorder::instance().waitMessages(fd, kThreads * kEach);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kThreads * kEach));
    std::vector<int> next(kThreads, 0);
    for (const auto &m : got) {
        // The first character is the sending thread's number, a single digit because kThreads is
        // below 10. next[t] is the index expected next from that thread.
        const int t = m.data[0] - '0';
        ASSERT_TRUE(t >= 0 && t < kThreads) << m.data.substr(0, 20);
        EXPECT_EQ(m.data, std::to_string(t) + ":" + std::to_string(next[t]) + ":" + std::string(1000, char('a' + t)));
        ++next[t];
    }
    webSocket_close(fd);
}

// Messages sent back to back, faster than the socket takes them, all arrive
// whole and in order, whether they went out at once or waited and left together.
struct BurstCase
{
    const char *name;
    int count;
    std::vector<std::size_t> sizes; // used in turn; all within the write queue's bound
};

class Burst : public Transport, public ::testing::WithParamInterface<BurstCase>
{
};

TEST_P(Burst, ArrivesWholeAndInOrder)
{
    const BurstCase &c = GetParam();
    const int fd = connect("/echo");
    ASSERT_GT(fd, 0);
    // Builds message i from "i:" padded with one letter up to the size whose turn it is. With
    // sizes {100}, i = 5 gives "5:" and 98 'f'. A size shorter than the prefix gives the prefix
    // alone.
    auto message = [&c](int i) {
        const std::size_t size = c.sizes[i % c.sizes.size()];
        const std::string n = std::to_string(i) + ":";
        return n + std::string(size > n.size() ? size - n.size() : 0, char('a' + i % 26));
    };
    for (int i = 0; i < c.count; ++i) {
        // Pings in between must not split or reorder the messages.
        if (i % 97 == 0) {
            EXPECT_EQ(sendBytes(fd, "p", WS_KIND_PING), 1);
        }
        ASSERT_EQ(sendBytes(fd, message(i)), static_cast<int>(message(i).size())) << i;
    }
    const auto got = Recorder::instance().waitMessages(fd, c.count, 60000);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(c.count));
    for (int i = 0; i < c.count; ++i)
        ASSERT_TRUE(got[i].data == message(i)) << i;
    EXPECT_EQ(webSocket_close(fd), 0);
    EXPECT_EQ(server_->waitFor("CLOSED /echo"), "CLOSED /echo 1000 -");
}

// LengthEncodings straddles the frame header's length forms: up to 125 fits the short field, 126
// to 65535 take a 16-bit length, and 65536 needs a 64-bit one.
INSTANTIATE_TEST_SUITE_P(
        Sizes, Burst,
        ::testing::Values(BurstCase{"ManySmall", 20000, {100}},
                          BurstCase{"LengthEncodings", 400, {125, 126, 127, 65535, 65536, 3}},
                          BurstCase{"Large", 12, {1024 * 1024 + 7}}),
        [](const ::testing::TestParamInfo<BurstCase> &info) { return std::string(info.param.name); });

// Compression is offered only when asked for; either way a burst of chat
// texts, a large one among them, comes back whole and in order.
class Deflate : public Transport, public ::testing::WithParamInterface<bool>
{
protected:
    // The variable is removed before the base TearDown so that the On case cannot turn deflate on
    // for later tests.
    void TearDown() override
    {
        unsetenv("LIBWEBSOCKET_DEFLATE");
        Transport::TearDown();
    }
};

TEST_P(Deflate, NegotiatedOnlyWhenAskedAndEchoesWhole)
{
    // Only when this variable is set is compression expected to be offered; got[0] below checks
    // the result.
    if (GetParam())
        setenv("LIBWEBSOCKET_DEFLATE", "1", 1);
    const int fd = connect("/extensions");
    ASSERT_GT(fd, 0);
    std::vector<std::string> sent;
    for (int i = 0; i < 500; ++i)
        sent.push_back("{\"stype\":\"to\",\"to\":\"bob\",\"message\":\"hello " + std::to_string(i) + "\"}");
    sent.push_back(std::string(1024 * 1024, 'z') + "你好");
    sent.push_back("");
    for (const std::string &text : sent)
        ASSERT_EQ(sendBytes(fd, text), static_cast<int>(text.size()));
    const auto got = Recorder::instance().waitMessages(fd, 1 + sent.size());
    ASSERT_EQ(got.size(), 1 + sent.size());
    // The /extensions server first sends the extension it agreed to, or "-" for none, so the
    // echoes start at got[1].
    EXPECT_EQ(got[0].data, GetParam() ? "permessage-deflate" : "-");
    for (std::size_t i = 0; i < sent.size(); ++i)
        ASSERT_TRUE(got[1 + i].data == sent[i]) << i;
    EXPECT_EQ(webSocket_close(fd), 0);
    EXPECT_EQ(server_->waitFor("CLOSED /extensions"), "CLOSED /extensions 1000 -");
}

INSTANTIATE_TEST_SUITE_P(Offered, Deflate, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "On" : "Off");
                         });

TEST_F(Transport, SendAndCloseFromInsideCallbacks)
{
    const int fd = connect("/echo");
    ASSERT_GT(fd, 0);
    // The reply sent from inside the callback must arrive as the second message, after the echo of
    // "ping-me". "close-me" makes the callback close the connection, and the close must still end
    // with 1000.
    Recorder::instance().setHook([](int fd, const Received &m) {
        if (m.data == "ping-me")
            sendBytes(fd, "pong-from-callback");
        else if (m.data == "close-me")
            webSocket_close(fd);
    });
    sendBytes(fd, "ping-me");
    const auto got = Recorder::instance().waitMessages(fd, 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].data, "pong-from-callback");
    sendBytes(fd, "close-me");
    EXPECT_EQ(Recorder::instance().waitCloses(fd), 1);
    EXPECT_EQ(server_->waitFor("CLOSED /echo"), "CLOSED /echo 1000 -");
}

TEST_F(Transport, HostNamesAndIPv6)
{
    // A host name is resolved as well as a numeric address.
    const int byName = client_init("localhost", server_->port(), "/echo", &Recorder::onData, &Recorder::onClose);
    ASSERT_GT(byName, 0);
    sendBytes(byName, "named");
    EXPECT_EQ(Recorder::instance().waitMessages(byName, 1).at(0).data, "named");
    webSocket_close(byName);

    // A server bound to the IPv6 loopback. A port of 0 or less means it did not start, and the
    // rest of the test is skipped.
    PyServer v6(ECHO_SERVER, {"::1"});
    if (v6.port() <= 0)
        GTEST_SKIP() << "no IPv6 loopback here";
    // The IPv6 address is accepted both bare and in brackets.
    for (const char *host : {"::1", "[::1]"}) {
        const int fd = client_init(host, v6.port(), "/echo", &Recorder::onData, &Recorder::onClose);
        ASSERT_GT(fd, 0) << host;
        sendBytes(fd, host);
        EXPECT_EQ(Recorder::instance().waitMessages(fd, 1).at(0).data, host);
        webSocket_close(fd);
        EXPECT_EQ(Recorder::instance().waitCloses(fd), 1);
    }
}

// Binding to port 0 lets the kernel pick a free port, and getsockname reads it back. Closing the
// socket leaves nothing listening there, so a connect to that port is refused.
int closedPort()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(s, reinterpret_cast<sockaddr *>(&a), len);
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

// Every way to fail to connect gives a result of 0 or less, no close
// callback, and says what failed; a connection made after it clears that.
struct RefusedCase
{
    const char *name;
    const char *host;
    int port; // 0: the echo server, -1: a closed port
    const char *path;
    const char *why; // how webSocket_openError begins
};

class Refused : public Transport, public ::testing::WithParamInterface<RefusedCase>
{
};

TEST_P(Refused, ReturnsFailure)
{
    const RefusedCase &c = GetParam();
    // Ports other than 0 and -1 are used as given, such as 70000, which is above 65535.
    const int port = c.port == 0 ? server_->port() : c.port == -1 ? closedPort() : c.port;
    EXPECT_LE(client_init(c.host, port, c.path, &Recorder::onData, &Recorder::onClose), 0);
    // rfind(why, 0) == 0 checks that the error text begins with why.
    EXPECT_EQ(std::string(webSocket_openError()).rfind(c.why, 0), 0u) << webSocket_openError();
    // A successful connect afterwards must reset the error text to empty.
    const int fd = client_init("127.0.0.1", server_->port(), "/echo", &Recorder::onData, &Recorder::onClose);
    EXPECT_GE(fd, 1);
    EXPECT_STREQ(webSocket_openError(), "");
    webSocket_close(fd);
}

INSTANTIATE_TEST_SUITE_P(
        Cases, Refused,
        ::testing::Values(RefusedCase{"ClosedPort", "127.0.0.1", -1, "/echo", "connect: "},
                          RefusedCase{"UnresolvableName", "no-such-host.invalid", 0, "/echo", "resolve"},
                          RefusedCase{"NullHost", nullptr, 0, "/echo", "address: "},
                          RefusedCase{"EmptyHost", "", 0, "/echo", "address: "},
                          RefusedCase{"PortZero", "127.0.0.1", 70000, "/echo", "address: "},
                          RefusedCase{"CrLfInHost", "127.0.0.1\r\nX-Evil: 1", 0, "/echo", "address: "},
                          RefusedCase{"NewlineInPath", "127.0.0.1", 0, "/echo\r\nX-Evil: 1", "address: "},
                          RefusedCase{"SpaceInPath", "127.0.0.1", 0, "/echo HTTP/1.0", "address: "}),
        [](const ::testing::TestParamInfo<RefusedCase> &info) { return std::string(info.param.name); });

// Descriptor 0, negative and unknown descriptors, a null buffer with a nonzero length, and a
// negative length must all make send fail; close must fail for unknown and negative descriptors.
TEST(Api, UnknownDescriptorsAndBadArguments)
{
    EXPECT_LT(webSocket_send(0, "x", 1, 1, WS_KIND_TEXT), 0);
    EXPECT_LT(webSocket_send(-1, "x", 1, 1, WS_KIND_TEXT), 0);
    EXPECT_LT(webSocket_send(987654, "x", 1, 1, WS_KIND_TEXT), 0);
    EXPECT_LT(webSocket_send(1, nullptr, 5, 1, WS_KIND_TEXT), 0);
    EXPECT_LT(webSocket_send(1, "x", -1, 1, WS_KIND_TEXT), 0);
    EXPECT_LT(webSocket_close(987654), 0);
    EXPECT_LT(webSocket_close(-3), 0);
}

} // namespace

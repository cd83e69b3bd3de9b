// libwebsocket over TLS (wss://) against the websockets package, with a test
// CA made for this run: verification, host names, and no fallback to plain.
#include "exitprobe.h"
#include "libwebsocket.h"
#include "pyserver.h"
#include "recorder.h"
#include "testpki.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// Environment variable naming the CA file to verify against. trust() sets or removes it before
// each connect, and TearDown removes it so no test inherits it.
const char *const kCaVariable = "MIVO_CA_FILE";

// Sends the text as one final text message. On success webSocket_send returns the byte count, so
// callers compare the result with text.size().
int sendText(int fd, const std::string &text)
{
    return webSocket_send(fd, text.data(), static_cast<int>(text.size()), 1, WS_KIND_TEXT);
}

// Peer picks the echo server that connect() dials: the TLS one, the plain one, or the TLS one
// whose certificate has the name only in its common name. Trust picks what kCaVariable holds.
enum class Peer { Tls, Plain, CommonNameOnly };
enum class Trust { TestCa, OtherCa, MissingFile, SystemStore };

class Tls : public ::testing::Test
{
protected:
    // The two TLS servers are made only when the test CA was made, so otherwise their pointers
    // stay null. SetUp asserts pki_->ready() before anything else, and a failed assertion in SetUp
    // stops the test before a null server is touched.
    static void SetUpTestSuite()
    {
        pki_ = new TestPki;
        if (pki_->ready()) {
            tlsServer_ = new PyServer(ECHO_SERVER, {"--tls", pki_->serverCert(), pki_->serverKey()});
            cnOnlyServer_ = new PyServer(ECHO_SERVER, {"--tls", pki_->cnOnlyCert(), pki_->cnOnlyKey()});
        }
        plainServer_ = new PyServer(ECHO_SERVER);
    }
    static void TearDownTestSuite()
    {
        delete tlsServer_;
        delete cnOnlyServer_;
        delete plainServer_;
        delete pki_;
        tlsServer_ = cnOnlyServer_ = plainServer_ = nullptr;
        pki_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(pki_->ready()) << "openssl could not make the test CA";
        ASSERT_GT(tlsServer_->port(), 0) << "TLS echo server did not start";
        ASSERT_GT(plainServer_->port(), 0) << "plain echo server did not start";
        ASSERT_GT(cnOnlyServer_->port(), 0) << "second TLS echo server did not start";
    }
    // Without this, a CA file or a hook set by one test would still apply to the connections and
    // callbacks of the next test.
    void TearDown() override
    {
        unsetenv(kCaVariable);
        Recorder::instance().setHook(nullptr);
    }

    // MissingFile names a path beside the real CA file with a suffix added. SystemStore removes
    // the variable rather than setting it empty.
    static void trust(Trust trust)
    {
        switch (trust) {
        case Trust::TestCa:
            setenv(kCaVariable, pki_->caFile().c_str(), 1);
            break;
        case Trust::OtherCa:
            setenv(kCaVariable, pki_->otherCaFile().c_str(), 1);
            break;
        case Trust::MissingFile:
            setenv(kCaVariable, (pki_->caFile() + ".missing").c_str(), 1);
            break;
        case Trust::SystemStore:
            unsetenv(kCaVariable);
            break;
        }
    }

    // The address goes to client_init unchanged, scheme included, so the scheme decides TLS or
    // plain while peer decides who answers. Mismatching the two builds the no-fallback cases.
    static int connect(const std::string &address, Peer peer)
    {
        const int port = (peer == Peer::Tls ? tlsServer_
                          : peer == Peer::Plain ? plainServer_ : cnOnlyServer_)->port();
        return client_init(address.c_str(), port, "/echo", &Recorder::onData, &Recorder::onClose);
    }

    static TestPki *pki_;
    static PyServer *tlsServer_;
    static PyServer *plainServer_;
    static PyServer *cnOnlyServer_;
};

TestPki *Tls::pki_ = nullptr;
PyServer *Tls::tlsServer_ = nullptr;
PyServer *Tls::plainServer_ = nullptr;
PyServer *Tls::cnOnlyServer_ = nullptr;

// Whether the connection opens depends on the trust anchors, the name the
// certificate is for, and whether the peer speaks TLS at all.
struct OpenCase
{
    const char *name;
    const char *address;
    Peer peer;
    Trust trust;
    bool opens;
};

// gtest finds this overload by argument-dependent lookup and prints the case name in failure
// messages instead of the struct's raw bytes.
void PrintTo(const OpenCase &c, std::ostream *os)
{
    *os << c.name;
}

class TlsOpen : public Tls, public ::testing::WithParamInterface<OpenCase>
{
};

TEST_P(TlsOpen, VerifiedOrRefused)
{
    const OpenCase &c = GetParam();
    trust(c.trust);
    const int fd = connect(c.address, c.peer);
    if (!c.opens) {
        EXPECT_LE(fd, 0);
        return;
    }
    ASSERT_GT(fd, 0);
    EXPECT_EQ(sendText(fd, "hello"), 5);
    const auto got = Recorder::instance().waitMessages(fd, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].data, "hello");
    EXPECT_EQ(webSocket_close(fd), 0);
    EXPECT_EQ(Recorder::instance().waitCloses(fd), 1);
}

// WrongHostName trusts the right CA but expects failure because the certificate is not for
// 127.0.0.1. WsSchemeIsPlain opens even with no CA variable set, since a plain connection needs no
// trust anchor.
INSTANTIATE_TEST_SUITE_P(
        Cases, TlsOpen,
        ::testing::Values(
                OpenCase{"TestCaAndName", "wss://localhost", Peer::Tls, Trust::TestCa, true},
                OpenCase{"SchemeInCapitals", "WSS://localhost", Peer::Tls, Trust::TestCa, true},
                OpenCase{"SystemStoreDoesNotKnowTestCa", "wss://localhost", Peer::Tls, Trust::SystemStore, false},
                OpenCase{"OtherCa", "wss://localhost", Peer::Tls, Trust::OtherCa, false},
                OpenCase{"CaFileMissing", "wss://localhost", Peer::Tls, Trust::MissingFile, false},
                OpenCase{"WrongHostName", "wss://127.0.0.1", Peer::Tls, Trust::TestCa, false},
                // Browsers refuse a name found only in the common name; so do we.
                OpenCase{"NameInCommonNameOnly", "wss://localhost", Peer::CommonNameOnly, Trust::TestCa, false},
                OpenCase{"PlainPeerIsNoFallback", "wss://127.0.0.1", Peer::Plain, Trust::TestCa, false},
                OpenCase{"PlainToTlsPeer", "ws://127.0.0.1", Peer::Tls, Trust::TestCa, false},
                OpenCase{"WsSchemeIsPlain", "ws://127.0.0.1", Peer::Plain, Trust::SystemStore, true},
                OpenCase{"NoSchemeIsPlain", "127.0.0.1", Peer::Plain, Trust::TestCa, true}),
        [](const ::testing::TestParamInfo<OpenCase> &info) { return std::string(info.param.name); });

// Everything the caller and the library's own thread send over one TLS
// session arrives whole and in order, and the close is a clean one.
TEST_F(Tls, ChatsInOrderAndClosesCleanly)
{
    trust(Trust::TestCa);
    const int fd = connect("wss://localhost", Peer::Tls);
    ASSERT_GT(fd, 0);
    // The TLS server reports the server name it got in the handshake, which must be the host
    // without the scheme.
    EXPECT_EQ(tlsServer_->waitFor("SNI "), "SNI localhost");

    // Each echoed "relay N" is answered from inside the callback until N = 50.
    constexpr int kRelays = 50;
    // The hook runs for each received message and tests sends made from inside a callback. The
    // echoed "relay 0" triggers "relay 1", and so on; "relay 50" is not below kRelays, so 51 relay
    // messages arrive.
    Recorder::instance().setHook([](int fd, const Received &r) {
        if (r.data.rfind("relay ", 0) == 0) {
            const int n = std::stoi(r.data.substr(6));
            if (n < kRelays)
                sendText(fd, "relay " + std::to_string(n + 1));
        }
    });
    const std::string big(1024 * 1024, 'b');
    EXPECT_EQ(sendText(fd, big), static_cast<int>(big.size()));
    constexpr int kSmall = 300;
    for (int i = 0; i < kSmall; ++i)
        EXPECT_EQ(sendText(fd, "m" + std::to_string(i)), static_cast<int>(2 + (i >= 10) + (i >= 100)));
    EXPECT_EQ(sendText(fd, "relay 0"), 7);

    // 1 big + 300 small + 51 relays (0 through 50) = 352 messages, in the order they were sent.
    const auto got = Recorder::instance().waitMessages(fd, 1 + kSmall + kRelays + 1);
    ASSERT_EQ(got.size(), std::size_t(1 + kSmall + kRelays + 1));
    // EXPECT_TRUE keeps gtest from printing two megabyte strings on failure.
    EXPECT_TRUE(got[0].data == big);
    for (int i = 0; i < kSmall; ++i)
        EXPECT_EQ(got[1 + i].data, "m" + std::to_string(i));
    for (int n = 0; n <= kRelays; ++n)
        EXPECT_EQ(got[1 + kSmall + n].data, "relay " + std::to_string(n));

    EXPECT_EQ(webSocket_close(fd), 0);
    EXPECT_EQ(Recorder::instance().waitCloses(fd), 1);
    // The server's view of the close: code 1000, with "-" standing for an empty reason.
    EXPECT_EQ(tlsServer_->waitFor("CLOSED /echo"), "CLOSED /echo 1000 -");
}

// A process that leaves while TLS connections are alive, in the ways programs
// do, exits cleanly.
class TlsProcessExit : public Tls, public ::testing::WithParamInterface<const char *>
{
};

TEST_P(TlsProcessExit, IsClean)
{
    trust(Trust::TestCa); // the probe inherits the environment
    std::string why;
    // The wss scheme in the address makes the probe connect over TLS. A nonzero result fails the
    // test and prints the probe's explanation from why.
    EXPECT_EQ(ExitProbe::run(tlsServer_->port(), GetParam(), "wss://localhost", why), 0) << why;
}

INSTANTIATE_TEST_SUITE_P(Ways, TlsProcessExit, ::testing::ValuesIn(ExitProbe::kModes),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return ExitProbe::testName(info.param);
                         });

} // namespace

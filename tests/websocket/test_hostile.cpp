// libwebsocket against a peer that breaks the protocol on purpose.
#include "libwebsocket.h"
#include "exitprobe.h"
#include "pyserver.h"
#include "recorder.h"
#include "timeouts.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

namespace {

class Hostile : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { server_ = new PyServer(RAW_SERVER); }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override { ASSERT_GT(server_->port(), 0) << "raw server did not start"; }

    static int connect(const char *path)
    {
        return client_init("127.0.0.1", server_->port(), path, &Recorder::onData, &Recorder::onClose);
    }

    static PyServer *server_;
};

PyServer *Hostile::server_ = nullptr;

// The library's timers cut to a fraction of a second.
Timeouts shortTimeouts()
{
    using ms = Timeouts::Duration;
    Timeouts t;
    t.step = ms(400);
    t.openBound = ms(3000);
    t.idle = ms(800);
    t.write = ms(400);
    t.close = ms(400);
    t.closeWait = ms(1500);
    return t;
}

// Connections opened while this lives use `t`.
class TimeoutsOverride
{
public:
    explicit TimeoutsOverride(const Timeouts &t = shortTimeouts()) { Timeouts::overrideForTests(t); }
    ~TimeoutsOverride() { Timeouts::overrideForTests(Timeouts()); }
    TimeoutsOverride(const TimeoutsOverride &) = delete;
    TimeoutsOverride &operator=(const TimeoutsOverride &) = delete;
};

// Each broken or closing peer ends the connection with the code the protocol
// names, sent on the wire and reported to the caller once, just before the
// close callback, which fires once; no broken message is delivered.
struct FailCase
{
    const char *path;
    int code;         // what we send and the caller learns
    const char *reason = ""; // the reason the caller learns
};

class Fails : public Hostile, public ::testing::WithParamInterface<FailCase>
{
};

TEST_P(Fails, WithCodeAndOneCloseCallback)
{
    const FailCase &c = GetParam();
    const int fd = connect(c.path);
    ASSERT_GT(fd, 0);
    EXPECT_EQ(server_->waitFor(std::string("CLOSE ") + c.path),
              std::string("CLOSE ") + c.path + " " + std::to_string(c.code));
    EXPECT_EQ(Recorder::instance().waitCloses(fd), 1);
    EXPECT_TRUE(Recorder::instance().messages(fd).empty());
    const Ending end = Recorder::instance().ending(fd);
    EXPECT_EQ(end.code, c.code);
    EXPECT_EQ(end.reason, c.reason);
    EXPECT_LT(webSocket_send(fd, "x", 1, 1, WS_KIND_TEXT), 0);
    webSocket_delayms(100);
    EXPECT_EQ(Recorder::instance().closes(fd), 1);
    EXPECT_EQ(Recorder::instance().ending(fd).reports, 1);
}

INSTANTIATE_TEST_SUITE_P(
        Peers, Fails,
        ::testing::Values(FailCase{"/badutf8-split", 1007}, FailCase{"/toobig-one", 1009},
                          FailCase{"/toobig-frags", 1009}, FailCase{"/rsv", 1002},
                          FailCase{"/opcode", 1002},
                          // Close codes: those the protocol defines are echoed, others fail it.
                          FailCase{"/close-1007", 1007, "why"}, FailCase{"/close-4999", 4999, "why"},
                          FailCase{"/close-5000", 1002}, FailCase{"/close-65535", 1002},
                          FailCase{"/close-2999", 1002}, FailCase{"/close-1005", 1002}),
        [](const ::testing::TestParamInfo<FailCase> &info) {
            std::string name = info.param.path + 1;
            for (char &ch : name)
                if (ch == '-')
                    ch = '_';
            return name;
        });

TEST_F(Hostile, Utf8SplitAcrossFragmentsIsFine)
{
    const int fd = connect("/goodutf8-split");
    ASSERT_GT(fd, 0);
    const auto got = Recorder::instance().waitMessages(fd, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].data, "ok你");
    EXPECT_EQ(webSocket_close(fd), 0);
    EXPECT_EQ(server_->waitFor("CLOSE /goodutf8-split"), "CLOSE /goodutf8-split 1000");
    EXPECT_EQ(Recorder::instance().waitCloses(fd), 1);
}

// Masking keys must be unpredictable, so never recycled: frames spanning
// several refills of the key store all carry fresh keys (a chance repeat of
// two random 32-bit keys is allowed for).
TEST_F(Hostile, MaskingKeysAreNotReused)
{
    constexpr int kFrames = 3000;
    const int fd = connect("/masks");
    ASSERT_GT(fd, 0);
    for (int i = 0; i < kFrames; ++i)
        ASSERT_EQ(webSocket_send(fd, "m", 1, 1, WS_KIND_BINARY), 1) << i;
    EXPECT_EQ(webSocket_close(fd), 0);
    const std::string line = server_->waitFor("MASKS ");
    int frames = 0, distinct = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "MASKS %d %d", &frames, &distinct), 2) << line;
    EXPECT_EQ(frames, kFrames);
    EXPECT_GE(distinct, kFrames - 3);
}

TEST_F(Hostile, PeerStartedCloseThatNeverEndsIsCut)
{
    TimeoutsOverride shorter;
    const int fd = connect("/close-hang");
    ASSERT_GT(fd, 0);
    EXPECT_EQ(server_->waitFor("CLOSE /close-hang"), "CLOSE /close-hang 1000");
    EXPECT_EQ(Recorder::instance().waitCloses(fd), 1);
    EXPECT_LT(webSocket_send(fd, "x", 1, 1, WS_KIND_TEXT), 0);
}

// A peer that stops reading: sends start failing once the queue is full,
// and the connection ends whether we close it or leave it to the write timeout.
class StopsReading : public Hostile, public ::testing::WithParamInterface<bool>
{
};

TEST_P(StopsReading, SendsFailAndConnectionEnds)
{
    const bool closeByCaller = GetParam();
    // Our close must not lose the race to the write and idle limits.
    Timeouts limits = shortTimeouts();
    if (closeByCaller)
        limits.write = limits.idle = Timeouts().idle;
    TimeoutsOverride shorter(limits);
    const int fd = connect("/noread");
    ASSERT_GT(fd, 0);
    const std::string chunk(1024 * 1024, 'q');
    int accepted = 0;
    int result = 0;
    // The queue is bounded, so sends start failing long before this runs out.
    for (int i = 0; i < 200 && (result = webSocket_send(fd, chunk.data(), int(chunk.size()), 1, WS_KIND_TEXT)) > 0; ++i)
        ++accepted;
    EXPECT_LT(result, 0);
    EXPECT_GT(accepted, 0);
    // About the 32 MiB queue plus what the kernel buffers hold.
    EXPECT_LT(accepted, 64);
    if (closeByCaller) {
        EXPECT_EQ(webSocket_close(fd), 0);
    }
    EXPECT_EQ(Recorder::instance().waitCloses(fd), 1);
    EXPECT_LT(webSocket_send(fd, "x", 1, 1, WS_KIND_TEXT), 0);
    webSocket_delayms(100);
    EXPECT_EQ(Recorder::instance().closes(fd), 1);
}

INSTANTIATE_TEST_SUITE_P(Ending, StopsReading, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "WeClose" : "WriteTimeout");
                         });

TEST_F(Hostile, SilentPeerIsPingedThenDropped)
{
    TimeoutsOverride shorter;
    const int fd = connect("/mute");
    ASSERT_GT(fd, 0);
    EXPECT_EQ(server_->waitFor("PING /mute"), "PING /mute");
    EXPECT_EQ(Recorder::instance().waitCloses(fd), 1);
    EXPECT_LT(webSocket_send(fd, "x", 1, 1, WS_KIND_TEXT), 0);
}

// An upgrade that is refused or never answered fails client_init itself.
class NoUpgrade : public Hostile, public ::testing::WithParamInterface<const char *>
{
};

TEST_P(NoUpgrade, ConnectFails)
{
    TimeoutsOverride shorter;
    EXPECT_LE(connect(GetParam()), 0);
}

INSTANTIATE_TEST_SUITE_P(Answers, NoUpgrade, ::testing::Values("/no101", "/silent"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param + 1);
                         });

} // namespace

namespace {

// Ending the process with live connections, from main or from a callback,
// exits normally instead of crashing in static destruction.
class ProcessExit : public ::testing::TestWithParam<const char *>
{
};

TEST_P(ProcessExit, IsClean)
{
    PyServer server(ECHO_SERVER);
    ASSERT_GT(server.port(), 0);
    std::string why;
    EXPECT_EQ(ExitProbe::run(server.port(), GetParam(), "127.0.0.1", why), 0) << why;
}

INSTANTIATE_TEST_SUITE_P(Ways, ProcessExit, ::testing::ValuesIn(ExitProbe::kModes),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return ExitProbe::testName(info.param);
                         });

} // namespace

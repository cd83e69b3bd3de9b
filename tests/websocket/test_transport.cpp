// libwebsocket against the websockets package: the ordinary paths.
#include "libwebsocket.h"
#include "pyserver.h"
#include "recorder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class Transport : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { server_ = new PyServer(ECHO_SERVER); }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }
    void TearDown() override { Recorder::instance().setHook(nullptr); }

    int connect(const char *path)
    {
        return client_init("127.0.0.1", server_->port(), path, &Recorder::onData, &Recorder::onClose);
    }
    int send(int fd, const std::string &text, WebsocketData_Type kind = WS_KIND_TEXT)
    {
        return webSocket_send(fd, text.data(), static_cast<int>(text.size()), 1, kind);
    }

    static PyServer *server_;
};

PyServer *Transport::server_ = nullptr;

TEST_F(Transport, TextBothWaysAndCleanClose)
{
    ASSERT_GT(server_->port(), 0);
    const int fd = connect("/echo");
    ASSERT_GT(fd, 0);
    EXPECT_EQ(send(fd, "hello"), 5);
    EXPECT_EQ(send(fd, "你好"), 6);
    const auto got = Recorder::instance().waitMessages(fd, 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].data, "hello");
    EXPECT_EQ(got[0].kind, WS_KIND_TEXT);
    EXPECT_EQ(got[1].data, "你好");
    EXPECT_NE(got[0].thread, std::this_thread::get_id());

    EXPECT_EQ(webSocket_close(fd), 0);
    EXPECT_EQ(Recorder::instance().waitCloses(fd), 1);
    EXPECT_EQ(server_->waitFor("CLOSED /echo"), "CLOSED /echo 1000 -");
    EXPECT_LT(send(fd, "late"), 0);
    EXPECT_LT(webSocket_close(fd), 0);
}

} // namespace

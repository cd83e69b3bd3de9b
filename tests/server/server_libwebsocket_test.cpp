// chat_server's main flows, driven through our own client library.

#include <algorithm>
#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "chatserver.h"
#include "inbox.h"
#include "libwebsocket.h"
#include "testjson.h"
#include "testpki.h"

#include <stdlib.h>

namespace {

std::string request(const std::string &kind, const std::map<std::string, std::string> &keys = {})
{
    Json::Value message(Json::objectValue);
    message["stype"] = kind;
    for (const auto &key : keys)
        message[key.first] = key.second;
    return message.toStyledString();
}

struct User
{
    int ws = 0;
    int fd = 0;
    std::string nickname;
    std::string uuid;
};

Json::Value entry(const User &user)
{
    Json::Value value(Json::objectValue);
    value["fd"] = user.fd;
    value["nickname"] = user.nickname;
    value["uuid"] = user.uuid;
    return value;
}

Json::Value users(const char *kind, const std::vector<User> &list)
{
    Json::Value value(Json::objectValue);
    value["stype"] = kind;
    value["arrayUser"] = Json::Value(Json::arrayValue);
    for (const User &user : list)
        value["arrayUser"].append(entry(user));
    return value;
}

class ServerFlows : public testing::Test
{
protected:
    void SetUp() override { server = start({}); }

    void TearDown() override
    {
        for (int ws : opened)
            webSocket_close(ws);
    }

    std::unique_ptr<ChatServer> start(const std::vector<std::string> &args)
    {
        std::vector<std::string> all = {"--quiet"};
        all.insert(all.end(), args.begin(), args.end());
        auto process = std::make_unique<ChatServer>(CHAT_SERVER, all);
        EXPECT_GT(process->port(), 0) << "chat_server did not start";
        return process;
    }

    int connect(const ChatServer &to)
    {
        const int ws = client_init(address.c_str(), to.port(), "/null", Inbox::onData, Inbox::onClose);
        EXPECT_GT(ws, 0);
        if (ws > 0)
            opened.push_back(ws);
        return ws;
    }

    void send(int ws, const std::string &text, WebsocketData_Type kind = WS_KIND_TEXT)
    {
        EXPECT_EQ(webSocket_send(ws, text.data(), static_cast<int>(text.size()), 1, kind),
                  static_cast<int>(text.size()));
    }

    Json::Value next(int ws)
    {
        std::string text;
        if (!Inbox::instance().next(ws, text)) {
            ADD_FAILURE() << "nothing arrived on " << ws;
            return Json::Value();
        }
        return parseJson(text);
    }

    // The answer to a fresh greeting comes next, so nothing else was waiting.
    void expectNothingPending(int ws)
    {
        send(ws, request("hi~"));
        EXPECT_EQ(next(ws)["stype"], "Hi~");
    }

    // Greets and joins; every user in `others` is told.
    User join(const ChatServer &to, const std::string &nickname, const std::vector<User> &others = {})
    {
        User user;
        user.ws = connect(to);
        user.nickname = nickname;
        send(user.ws, request("hi~", {{"message", "Say hi~ from client(1)"}}));
        const Json::Value hi = next(user.ws);
        EXPECT_EQ(hi["stype"], "Hi~");
        user.fd = hi["fd"].isInt() ? hi["fd"].asInt() : 0;
        user.uuid = hi["uuid"].isString() ? hi["uuid"].asString() : "";
        send(user.ws, request("join", {{"message", nickname}}));
        // A greeting after the join comes back once the join was handled, so
        // the next user's join cannot overtake it on another server thread.
        send(user.ws, request("hi~"));
        EXPECT_EQ(next(user.ws)["stype"], "Hi~");
        for (const User &other : others)
            EXPECT_EQ(next(other.ws), users("newjoin", {user}));
        return user;
    }

    std::unique_ptr<ChatServer> server;
    std::vector<int> opened;
    std::string address = "127.0.0.1"; // what clients connect to
};

TEST_F(ServerFlows, GreetingJoinListRenameAndDrop)
{
    const User anna = join(*server, "anna");
    const User ben = join(*server, "ben", {anna});
    EXPECT_GT(anna.fd, 0);
    EXPECT_NE(anna.fd, ben.fd);
    EXPECT_EQ(anna.uuid.size(), 36u);
    EXPECT_NE(anna.uuid, ben.uuid);

    send(ben.ws, request("getusers"));
    EXPECT_EQ(next(ben.ws), users("onlineClients", {anna}));

    User renamed = ben;
    renamed.nickname = "benjamin";
    send(ben.ws, request("join", {{"message", "benjamin"}}));
    EXPECT_EQ(next(anna.ws), users("dropline", {ben}));
    EXPECT_EQ(next(anna.ws), users("newjoin", {renamed}));

    // The console's way out: a close frame with "exit;" as reason.
    send(ben.ws, "exit;", WS_KIND_CLOSE);
    EXPECT_TRUE(Inbox::instance().waitClosed(ben.ws));
    EXPECT_EQ(next(anna.ws), users("dropline", {renamed}));
    send(anna.ws, request("getusers"));
    EXPECT_EQ(next(anna.ws), users("onlineClients", {}));
}

struct RouteCase
{
    std::string name;
    // Builds what anna sends, given everyone's identifier by nickname.
    std::function<std::string(std::map<std::string, std::string> &uuids)> build;
    std::vector<std::string> recipients;
    // "all" on a broadcast, absent on a private text.
    std::string scope = {};
};

void PrintTo(const RouteCase &c, std::ostream *os)
{
    *os << c.name;
}

class Routing : public ServerFlows, public testing::WithParamInterface<RouteCase>
{
};

TEST_P(Routing, ReachesExactlyTheRecipients)
{
    const User anna = join(*server, "anna");
    const User ben = join(*server, "ben", {anna});
    const User cleo = join(*server, "cleo", {anna, ben});
    std::map<std::string, std::string> uuids = {{"anna", anna.uuid}, {"ben", ben.uuid}, {"cleo", cleo.uuid}};

    send(anna.ws, GetParam().build(uuids));

    Json::Value expected(Json::objectValue);
    expected["stype"] = "message";
    expected["form"] = "anna";
    expected["fuuid"] = anna.uuid;
    expected["ffd"] = anna.fd;
    expected["message"] = "hello 你好";
    if (!GetParam().scope.empty())
        expected["scope"] = GetParam().scope;
    for (const User &user : {ben, cleo}) {
        const auto &wanted = GetParam().recipients;
        if (std::find(wanted.begin(), wanted.end(), user.nickname) != wanted.end()) {
            EXPECT_EQ(next(user.ws), expected) << user.nickname;
        }
    }
    for (const User &user : {anna, ben, cleo})
        expectNothingPending(user.ws);
}

const std::string TEXT = "hello 你好";
const std::vector<RouteCase> routeCases = {
    {"toall", [](auto &) { return request("toall", {{"message", TEXT}}); }, {"ben", "cleo"}, "all"},
    {"to", [](auto &) { return request("to", {{"to", "cleo"}, {"message", TEXT}}); }, {"cleo"}},
    {"to_unknown", [](auto &) { return request("to", {{"to", "zed"}, {"message", TEXT}}); }, {}},
    {"touuid", [](auto &uuids) { return request("toUUID", {{"toUUID", uuids["ben"]}, {"message", TEXT}}); }, {"ben"}},
    {"touuid_unknown", [](auto &) { return request("toUUID", {{"toUUID", "nobody"}, {"message", TEXT}}); }, {}},
    {"console_raw_word", [](auto &) { return std::string("toall;hello"); }, {}},
    {"json_not_object", [](auto &) { return std::string("[\"toall\"]"); }, {}},
    {"wrong_value_type", [](auto &) { return std::string(R"({"stype":"toall","message":1})"); }, {}},
};

INSTANTIATE_TEST_SUITE_P(Kinds, Routing, testing::ValuesIn(routeCases),
                         [](const testing::TestParamInfo<RouteCase> &info) { return info.param.name; });

TEST_F(ServerFlows, OversizeMessageEndsOnlyThatConnection)
{
    const auto small = start({"--max-message", "1024"});
    const User anna = join(*small, "anna");
    const User ben = join(*small, "ben", {anna});
    send(ben.ws, std::string(1025, 'x'));
    EXPECT_TRUE(Inbox::instance().waitClosed(ben.ws));
    EXPECT_EQ(next(anna.ws), users("dropline", {ben}));
    expectNothingPending(anna.ws);
}

TEST_F(ServerFlows, TerminationClosesEveryConnection)
{
    const User anna = join(*server, "anna");
    const int stranger = connect(*server);
    EXPECT_EQ(server->stopWith(SIGTERM), 0);
    EXPECT_TRUE(Inbox::instance().waitClosed(anna.ws));
    EXPECT_TRUE(Inbox::instance().waitClosed(stranger));
    EXPECT_EQ(Inbox::instance().closes(anna.ws), 1);
}

// The same room over wss://, with a CA and a certificate for "localhost"
// made for this run; clients trust that CA through MIVO_CA_FILE.
class TlsFlows : public ServerFlows
{
protected:
    static void SetUpTestSuite() { pki = new TestPki; }
    static void TearDownTestSuite()
    {
        delete pki;
        pki = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(pki->ready()) << "openssl could not make the test CA";
        server = start({"--tls-cert", pki->serverCert(), "--tls-key", pki->serverKey()});
        address = "wss://localhost";
        setenv("MIVO_CA_FILE", pki->caFile().c_str(), 1);
    }
    void TearDown() override
    {
        ServerFlows::TearDown();
        unsetenv("MIVO_CA_FILE");
    }

    static TestPki *pki;
};

TestPki *TlsFlows::pki = nullptr;

TEST_F(TlsFlows, JoinChatAndDrop)
{
    const User anna = join(*server, "anna");
    const User ben = join(*server, "ben", {anna});
    send(ben.ws, request("getusers"));
    EXPECT_EQ(next(ben.ws), users("onlineClients", {anna}));

    const std::string big(60000, 'b'); // many TLS records in one message
    for (const std::string &text : {TEXT, big}) {
        send(anna.ws, request("toall", {{"message", text}}));
        const Json::Value got = next(ben.ws);
        EXPECT_EQ(got["form"], "anna");
        EXPECT_EQ(got["message"], text);
    }

    send(ben.ws, "exit;", WS_KIND_CLOSE);
    EXPECT_TRUE(Inbox::instance().waitClosed(ben.ws));
    EXPECT_EQ(next(anna.ws), users("dropline", {ben}));
    expectNothingPending(anna.ws);
}

// A client that cannot verify the server, or does not speak TLS, gets no
// connection; the server goes on serving the others.
struct RefusalCase
{
    std::string name;
    std::string address;
    bool trustTestCa;
};

void PrintTo(const RefusalCase &c, std::ostream *os)
{
    *os << c.name;
}

class TlsRefused : public TlsFlows, public testing::WithParamInterface<RefusalCase>
{
};

TEST_P(TlsRefused, NoConnectionAndOthersServed)
{
    const RefusalCase &c = GetParam();
    if (!c.trustTestCa)
        unsetenv("MIVO_CA_FILE");
    EXPECT_LE(client_init(c.address.c_str(), server->port(), "/null", Inbox::onData, Inbox::onClose), 0);
    setenv("MIVO_CA_FILE", pki->caFile().c_str(), 1);
    expectNothingPending(connect(*server));
}

INSTANTIATE_TEST_SUITE_P(Clients, TlsRefused,
                         testing::Values(RefusalCase{"systemStoreOnly", "wss://localhost", false},
                                         RefusalCase{"wrongHostName", "wss://127.0.0.1", true},
                                         RefusalCase{"plainClient", "127.0.0.1", true}),
                         [](const testing::TestParamInfo<RefusalCase> &info) { return info.param.name; });

// Certificate files the server cannot use stop it before it listens.
struct UnusableCase
{
    std::string name;
    std::function<std::vector<std::string>(const TestPki &)> args;
};

void PrintTo(const UnusableCase &c, std::ostream *os)
{
    *os << c.name;
}

class TlsUnusableFiles : public testing::TestWithParam<UnusableCase>
{
};

TEST_P(TlsUnusableFiles, ExitWithStatus1)
{
    TestPki pki;
    ASSERT_TRUE(pki.ready());
    ChatServer process(CHAT_SERVER, GetParam().args(pki));
    EXPECT_EQ(process.port(), 0);
    EXPECT_EQ(process.stopWith(SIGTERM), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Files, TlsUnusableFiles,
    testing::Values(
        UnusableCase{"missingCertificate",
                     [](const TestPki &p) {
                         return std::vector<std::string>{"--tls-cert", p.serverCert() + ".missing",
                                                         "--tls-key", p.serverKey()};
                     }},
        UnusableCase{"keyOfAnotherCertificate",
                     [](const TestPki &p) {
                         return std::vector<std::string>{"--tls-cert", p.caFile(), "--tls-key", p.serverKey()};
                     }}),
    [](const testing::TestParamInfo<UnusableCase> &info) { return info.param.name; });

} // namespace

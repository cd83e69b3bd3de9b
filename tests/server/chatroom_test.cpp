/*
 * Tests how a single ChatRoom reads client JSON: greetings, joins and renames, user lists,
 * broadcast and private texts, acknowledgements, and refusal of malformed input. Table-driven
 * suites feed one text from one connection into a fixed room and compare each recipient's frames,
 * sorted by recipient. Another suite replays timed steps against a room with a settable clock to
 * check that a retried id is delivered once within the repeat window. The remaining tests cover
 * join order, drops, connection numbering, redrawn identifiers and the layout of randomUuid. The
 * frames helper turns an outcome into Sent entries holding a connection and a parsed message.
 */
#include <algorithm>
#include <chrono>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "chatroom.h"
#include "outcomeframes.h"
#include "randomuuid.h"
#include "testjson.h"

namespace {

// Identifiers "uuid-1", "uuid-2", ... in the order connections open.
ChatRoom::UuidSource countingUuids()
{
    // The counter lives in a shared_ptr so every copy of the returned function advances the same
    // count.
    auto next = std::make_shared<int>(0);
    return [next] { return "uuid-" + std::to_string(++*next); };
}

// Per recipient in order; the interleaving between recipients does not matter.
std::vector<Sent> sortedByRecipient(const ChatRoom::Outcome &outcome)
{
    std::vector<Sent> sent = frames(outcome);
    // A stable sort keeps one connection's frames in delivery order, which the rename case needs:
    // the dropline must still precede its newjoin.
    std::stable_sort(sent.begin(), sent.end(), [](const Sent &a, const Sent &b) { return a.connection < b.connection; });
    return sent;
}

struct Expected
{
    int connection;
    std::string json;
};

// ignored says whether the room must report the text as refused; expected lists frames in
// recipient order, each compared as parsed JSON.
struct ReadCase
{
    std::string name;
    int sender;
    std::string input;
    bool ignored;
    std::vector<Expected> expected;
};

void PrintTo(const ReadCase &c, std::ostream *os)
{
    *os << c.name;
}

// A room where 1 "alice", 2 "bob" and 3 "bob" have joined (in that order) and
// 4 is connected without a join.
class RoomReading : public testing::TestWithParam<ReadCase>
{
protected:
    void SetUp() override
    {
        for (int i = 1; i <= 4; ++i)
            ASSERT_EQ(room.open(), i);
        room.receive(1, R"({"stype":"join","message":"alice"})");
        room.receive(2, R"({"stype":"join","message":"bob"})");
        room.receive(3, R"({"stype":"join","message":"bob"})");
    }

    // Built with countingUuids so connection n gets "uuid-n", which the constants below spell out.
    ChatRoom room{countingUuids()};
};

// The greeting a connection gets in reply to hi~, echoing its number and identifier.
const std::string HI_1 = R"({"stype":"Hi~","fd":1,"uuid":"uuid-1","message":"Welcome to the chat, connection 1.","maxMessage":65536})";
const std::string HI_4 = R"({"stype":"Hi~","fd":4,"uuid":"uuid-4","message":"Welcome to the chat, connection 4.","maxMessage":65536})";
const std::string ALICE = R"({"fd":1,"nickname":"alice","uuid":"uuid-1"})";
const std::string BOB2 = R"({"fd":2,"nickname":"bob","uuid":"uuid-2"})";
const std::string BOB3 = R"({"fd":3,"nickname":"bob","uuid":"uuid-3"})";

// Builds a user-list frame of the given kind around comma-joined user objects.
std::string users(const std::string &kind, const std::string &entries)
{
    return R"({"stype":")" + kind + R"(","arrayUser":[)" + entries + "]}";
}

// A private text as alice's recipients get it; the sender travels under the keys form, fuuid and
// ffd.
std::string fromAlice(const std::string &text)
{
    return R"({"stype":"message","form":"alice","fuuid":"uuid-1","ffd":1,"message":")" + text + R"("})";
}

// A broadcast says so; a private text does not.
std::string toAllFromAlice(const std::string &text)
{
    return R"({"stype":"message","form":"alice","fuuid":"uuid-1","ffd":1,"scope":"all","message":")" + text + R"("})";
}

TEST_P(RoomReading, Reads)
{
    const ReadCase &c = GetParam();
    const ChatRoom::Outcome outcome = room.receive(c.sender, c.input);
    // On mismatch the ignored reason is printed, which names why a text was refused.
    EXPECT_EQ(!outcome.ignored.empty(), c.ignored) << outcome.ignored;

    const std::vector<Sent> sent = sortedByRecipient(outcome);
    ASSERT_EQ(sent.size(), c.expected.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].connection, c.expected[i].connection) << "delivery " << i;
        // Comparing parsed JSON lets key order and spacing differ from the expected strings.
        EXPECT_EQ(sent[i].message, parseJson(c.expected[i].json)) << "delivery " << i << ": " << sent[i].message;
    }

    // Whatever came before, the sender is still served.
    const std::vector<Sent> again = frames(room.receive(c.sender, R"({"stype":"hi~"})"));
    // Exactly one frame, the greeting, must come back, so no earlier case leaves the connection
    // stuck or extra frames pending.
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].message["stype"], "Hi~");
}

// A missing or null message reads as empty text, but one of another type refuses the request. The
// sender gets no copy of its own join or broadcast, and getusers lists everyone joined but the
// asker. Connection 4 may greet and list before joining, but not chat. A private text to a
// missing, unknown or unjoined recipient reaches nobody without being refused. An ack echoes a
// text or number id with the count reached, 0 even for a refused chat. Nicknames of 256 characters
// pass and 257 fail, and malformed or deeply nested JSON is refused.
const std::vector<ReadCase> readCases = {
    {"hi_all_keys", 1, R"j({"stype":"hi~","message":"Say hi~ from client(42)"})j", false, {{1, HI_1}}},
    {"hi_no_message", 1, R"({"stype":"hi~"})", false, {{1, HI_1}}},
    {"hi_message_not_text", 1, R"({"stype":"hi~","message":["x"]})", true, {}},
    {"hi_before_join", 4, R"({"stype":"hi~","message":"x"})", false, {{4, HI_4}}},

    {"join_all_keys", 4, R"({"stype":"join","message":"dave"})", false,
     {{1, users("newjoin", R"({"fd":4,"nickname":"dave","uuid":"uuid-4"})")},
      {2, users("newjoin", R"({"fd":4,"nickname":"dave","uuid":"uuid-4"})")},
      {3, users("newjoin", R"({"fd":4,"nickname":"dave","uuid":"uuid-4"})")}}},
    {"join_no_message_is_empty_nickname", 4, R"({"stype":"join"})", false,
     {{1, users("newjoin", R"({"fd":4,"nickname":"","uuid":"uuid-4"})")},
      {2, users("newjoin", R"({"fd":4,"nickname":"","uuid":"uuid-4"})")},
      {3, users("newjoin", R"({"fd":4,"nickname":"","uuid":"uuid-4"})")}}},
    {"join_null_message_is_empty_nickname", 4, R"({"stype":"join","message":null})", false,
     {{1, users("newjoin", R"({"fd":4,"nickname":"","uuid":"uuid-4"})")},
      {2, users("newjoin", R"({"fd":4,"nickname":"","uuid":"uuid-4"})")},
      {3, users("newjoin", R"({"fd":4,"nickname":"","uuid":"uuid-4"})")}}},
    {"join_message_not_text", 4, R"({"stype":"join","message":5})", true, {}},
    {"join_again_renames", 1, R"({"stype":"join","message":"alicia"})", false,
     {{2, users("dropline", ALICE)},
      {2, users("newjoin", R"({"fd":1,"nickname":"alicia","uuid":"uuid-1"})")},
      {3, users("dropline", ALICE)},
      {3, users("newjoin", R"({"fd":1,"nickname":"alicia","uuid":"uuid-1"})")}}},

    {"getusers", 1, R"({"stype":"getusers"})", false, {{1, users("onlineClients", BOB2 + "," + BOB3)}}},
    {"getusers_extra_keys_ignored", 2, R"({"stype":"getusers","message":7,"to":[]})", false,
     {{2, users("onlineClients", ALICE + "," + BOB3)}}},
    {"getusers_before_join", 4, R"({"stype":"getusers"})", false,
     {{4, users("onlineClients", ALICE + "," + BOB2 + "," + BOB3)}}},

    {"toall_all_keys", 1, R"({"stype":"toall","message":"hello"})", false,
     {{2, toAllFromAlice("hello")}, {3, toAllFromAlice("hello")}}},
    {"toall_no_message_is_empty", 1, R"({"stype":"toall"})", false, {{2, toAllFromAlice("")}, {3, toAllFromAlice("")}}},
    {"toall_message_not_text", 1, R"({"stype":"toall","message":{"a":1}})", true, {}},
    {"toall_before_join", 4, R"({"stype":"toall","message":"hello"})", true, {}},

    {"to_all_keys_every_namesake", 1, R"({"stype":"to","to":"bob","message":"hey"})", false,
     {{2, fromAlice("hey")}, {3, fromAlice("hey")}}},
    {"to_self", 1, R"({"stype":"to","to":"alice","message":"memo"})", false, {{1, fromAlice("memo")}}},
    {"to_no_recipient_key_reaches_nobody", 1, R"({"stype":"to","message":"hey"})", false, {}},
    {"to_no_message_is_empty", 1, R"({"stype":"to","to":"bob"})", false, {{2, fromAlice("")}, {3, fromAlice("")}}},
    {"to_is_case_sensitive", 1, R"({"stype":"to","to":"Bob","message":"hey"})", false, {}},
    {"to_unknown_nickname", 1, R"({"stype":"to","to":"zed","message":"hey"})", false, {}},
    {"to_recipient_not_text", 1, R"({"stype":"to","to":2,"message":"hey"})", true, {}},
    {"to_message_not_text", 1, R"({"stype":"to","to":"bob","message":true})", true, {}},
    {"to_before_join", 4, R"({"stype":"to","to":"bob","message":"hey"})", true, {}},

    {"touuid_all_keys", 1, R"({"stype":"toUUID","toUUID":"uuid-3","message":"psst"})", false, {{3, fromAlice("psst")}}},
    {"touuid_no_recipient_key_reaches_nobody", 1, R"({"stype":"toUUID","message":"psst"})", false, {}},
    {"touuid_no_message_is_empty", 1, R"({"stype":"toUUID","toUUID":"uuid-2"})", false, {{2, fromAlice("")}}},
    {"touuid_unknown", 1, R"({"stype":"toUUID","toUUID":"uuid-99","message":"psst"})", false, {}},
    {"touuid_of_connection_not_joined", 1, R"({"stype":"toUUID","toUUID":"uuid-4","message":"psst"})", false, {}},
    {"touuid_recipient_not_text", 1, R"({"stype":"toUUID","toUUID":3,"message":"psst"})", true, {}},
    {"touuid_before_join", 4, R"({"stype":"toUUID","toUUID":"uuid-1","message":"psst"})", true, {}},

    // A chat request with an "id" is confirmed to its sender with the number of users reached.
    {"toall_with_text_id_is_acked", 1, R"({"stype":"toall","message":"hello","id":"m-1"})", false,
     {{1, R"({"stype":"ack","id":"m-1","count":2})"}, {2, toAllFromAlice("hello")}, {3, toAllFromAlice("hello")}}},
    {"to_with_number_id_is_acked", 1, R"({"stype":"to","to":"bob","message":"hey","id":7})", false,
     {{1, R"({"stype":"ack","id":7,"count":2})"}, {2, fromAlice("hey")}, {3, fromAlice("hey")}}},
    {"touuid_to_nobody_acked_with_zero", 1, R"({"stype":"toUUID","toUUID":"uuid-99","message":"x","id":"q"})", false,
     {{1, R"({"stype":"ack","id":"q","count":0})"}}},
    {"refused_chat_acked_with_zero", 4, R"({"stype":"toall","message":"hello","id":1.5})", true,
     {{4, R"({"stype":"ack","id":1.5,"count":0})"}}},
    {"id_that_is_no_scalar_gets_no_ack", 1, R"({"stype":"toUUID","toUUID":"uuid-3","message":"psst","id":{"n":1}})", false,
     {{3, fromAlice("psst")}}},
    {"id_on_other_kinds_gets_no_ack", 1, R"({"stype":"getusers","id":"g"})", false,
     {{1, users("onlineClients", BOB2 + "," + BOB3)}}},

    {"join_nickname_at_cap", 4, R"({"stype":"join","message":")" + std::string(256, 'n') + R"("})", false,
     {{1, users("newjoin", R"({"fd":4,"nickname":")" + std::string(256, 'n') + R"(","uuid":"uuid-4"})")},
      {2, users("newjoin", R"({"fd":4,"nickname":")" + std::string(256, 'n') + R"(","uuid":"uuid-4"})")},
      {3, users("newjoin", R"({"fd":4,"nickname":")" + std::string(256, 'n') + R"(","uuid":"uuid-4"})")}}},
    {"join_nickname_over_cap_refused", 4, R"({"stype":"join","message":")" + std::string(257, 'n') + R"("})", true, {}},

    {"not_json", 1, "toall;hello", true, {}},
    {"empty_text", 1, "", true, {}},
    {"json_array", 1, R"([{"stype":"hi~"}])", true, {}},
    {"json_string", 1, R"("hi~")", true, {}},
    {"trailing_garbage", 1, R"({"stype":"hi~"} x)", true, {}},
    {"duplicate_keys", 1, R"({"stype":"hi~","stype":"toall","message":"x"})", true, {}},
    {"no_stype", 1, R"({"message":"x"})", true, {}},
    {"stype_null", 1, R"({"stype":null})", true, {}},
    {"stype_not_text", 1, R"({"stype":7})", true, {}},
    {"unknown_kind", 1, R"({"stype":"hello"})", true, {}},
    {"server_greeting_kind", 1, R"({"stype":"Hi~"})", true, {}},
    {"deep_nesting", 1, std::string(100000, '[') + std::string(100000, ']'), true, {}},
    {"deep_nesting_in_object", 1, R"({"stype":"hi~","x":)" + std::string(5000, '[') + std::string(5000, ']') + "}", true, {}},
};

// Each case runs as its own test, named by its name field.
INSTANTIATE_TEST_SUITE_P(Kinds, RoomReading, testing::ValuesIn(readCases),
                         [](const testing::TestParamInfo<ReadCase> &info) { return info.param.name; });

// One chat request of a repeat case, `advanceMs` after the one before.
struct RepeatStep
{
    // Milliseconds added to the shared clock before the request is read.
    int advanceMs;
    int connection;
    std::string request;
    std::size_t delivered; // frames to others
    int ackCount;          // -1: no ack
};

struct RepeatCase
{
    std::string name;
    std::vector<RepeatStep> steps;
};

void PrintTo(const RepeatCase &c, std::ostream *os)
{
    *os << c.name;
}

// A room that remembers delivered ids for one second: 1 "alice" with instance
// A, 2 "bob", 3 another "alice" without an instance, 4 "alice" with instance A
// again (her client reconnected while the old connection lingers), 5 "carol"
// with instance C.
class RoomRepeats : public testing::TestWithParam<RepeatCase>
{
protected:
    // The clock reads the shared time point, so tests move time by writing through it; texts are
    // remembered for 1000 ms.
    static ChatRoom::Settings settings(const std::shared_ptr<DeliveredIds::Clock::time_point> &now)
    {
        ChatRoom::Settings s;
        s.repeatWindow = std::chrono::milliseconds(1000);
        s.clock = [now] { return *now; };
        return s;
    }

    void SetUp() override
    {
        for (int i = 1; i <= 5; ++i)
            ASSERT_EQ(room.open(), i);
        room.receive(1, R"({"stype":"join","message":"alice","instance":"A"})");
        room.receive(2, R"({"stype":"join","message":"bob"})");
        room.receive(3, R"({"stype":"join","message":"alice"})");
        room.receive(4, R"({"stype":"join","message":"alice","instance":"A"})");
        room.receive(5, R"({"stype":"join","message":"carol","instance":"C"})");
    }

    // Declared before room so it is built first: room's settings capture it during construction.
    std::shared_ptr<DeliveredIds::Clock::time_point> now = std::make_shared<DeliveredIds::Clock::time_point>();
    ChatRoom room{countingUuids(), settings(now)};
};

TEST_P(RoomRepeats, EachTextDeliveredOnce)
{
    int step = 0;
    for (const RepeatStep &s : GetParam().steps) {
        *now += std::chrono::milliseconds(s.advanceMs);
        std::size_t delivered = 0;
        // Stays -1 when no ack arrives, which the cases without an id expect.
        int ackCount = -1;
        for (const Sent &sent : frames(room.receive(s.connection, s.request))) {
            // An ack is a frame back to the sender with stype ack; every other frame counts as a
            // delivery, a text to oneself included.
            if (sent.connection == s.connection && sent.message["stype"] == "ack") {
                EXPECT_EQ(ackCount, -1) << "step " << step << ": a second ack";
                ackCount = sent.message["count"].asInt();
            } else {
                ++delivered;
            }
        }
        EXPECT_EQ(delivered, s.delivered) << "step " << step;
        EXPECT_EQ(ackCount, s.ackCount) << "step " << step;
        ++step;
    }
}

const std::string TO_BOB_1 = R"({"stype":"toUUID","toUUID":"uuid-2","message":"hi","id":1})";

// At 999 ms a repeat is held back and acked with the first count, while at 1000 ms it is delivered
// again. The broadcast reaches 2, 3, 4 and 5 for 4, and a later request with id "b" is held back
// with that 4 though its kind and target differ. Ids match by type, so "1" and 1 differ. The
// sender is the join's instance when given, so connection 4 shares connection 1's memory, and
// otherwise the connection. A text that reached nobody is not remembered.
const std::vector<RepeatCase> repeatCases = {
    {"repeatWithinWindowDeliveredOnce", {{0, 1, TO_BOB_1, 1, 1}, {999, 1, TO_BOB_1, 0, 1}}},
    {"repeatAfterWindowDeliveredAgain", {{0, 1, TO_BOB_1, 1, 1}, {1000, 1, TO_BOB_1, 1, 1}}},
    {"differentIdsBothDelivered",
     {{0, 1, TO_BOB_1, 1, 1}, {0, 1, R"({"stype":"toUUID","toUUID":"uuid-2","message":"hi","id":2})", 1, 1}}},
    {"textAndNumberIdsDiffer",
     {{0, 1, TO_BOB_1, 1, 1}, {0, 1, R"({"stype":"toUUID","toUUID":"uuid-2","message":"hi","id":"1"})", 1, 1}}},
    // Answered with the count the first delivery had, whatever the room is now.
    {"broadcastRepeatKeepsFirstCount",
     {{0, 1, R"({"stype":"toall","message":"all","id":"b"})", 4, 4},
      {10, 1, R"({"stype":"to","to":"bob","message":"all","id":"b"})", 0, 4}}},
    {"retryAfterReconnectionSameInstance", {{0, 1, TO_BOB_1, 1, 1}, {500, 4, TO_BOB_1, 0, 1}}},
    {"sameIdFromAnotherInstance", {{0, 1, TO_BOB_1, 1, 1}, {0, 5, TO_BOB_1, 1, 1}}},
    // A namesake's counter is not alice's: the nickname is no sender.
    {"sameIdFromNamesakeWithoutInstance", {{0, 1, TO_BOB_1, 1, 1}, {0, 3, TO_BOB_1, 1, 1}}},
    {"withoutInstanceRepeatOnSameConnection", {{0, 3, TO_BOB_1, 1, 1}, {0, 3, TO_BOB_1, 0, 1}}},
    // Reached nobody: sent again when someone is there.
    {"undeliveredIsSentAgain",
     {{0, 1, R"({"stype":"to","to":"zed","message":"hi","id":8})", 0, 0},
      {0, 1, R"({"stype":"to","to":"bob","message":"hi","id":8})", 1, 1}}},
    {"withoutIdNeverHeldBack",
     {{0, 1, R"({"stype":"toUUID","toUUID":"uuid-2","message":"hi"})", 1, -1},
      {0, 1, R"({"stype":"toUUID","toUUID":"uuid-2","message":"hi"})", 1, -1}}},
};

INSTANTIATE_TEST_SUITE_P(Ids, RoomRepeats, testing::ValuesIn(repeatCases),
                         [](const testing::TestParamInfo<RepeatCase> &info) { return info.param.name; });

TEST(RoomRepeatsInstance, RenameKeepsItAndUnusableOnesAreNotTaken)
{
    ChatRoom room(countingUuids());
    for (int i = 1; i <= 3; ++i)
        ASSERT_EQ(room.open(), i);
    room.receive(1, R"({"stype":"join","message":"bob"})");
    room.receive(2, R"({"stype":"join","message":"alice","instance":"A"})");
    // An instance that is no text, empty or too long: the join stands, the sender stays its connection.
    const std::vector<std::string> unusable = {R"(7)", R"("")", "\"" + std::string(ChatRoom::MAX_INSTANCE + 1, 'x') + "\""};
    for (const std::string &instance : unusable) {
        const ChatRoom::Outcome joined =
            room.receive(3, R"({"stype":"join","message":"alice","instance":)" + instance + "}");
        EXPECT_TRUE(joined.ignored.empty()) << instance;
    }
    const std::string toBob = R"({"stype":"to","to":"bob","message":"x","id":"r"})";
    // Two frames are the delivery to bob and the ack; one frame means the retry was held back and
    // only acked.
    EXPECT_EQ(frames(room.receive(2, toBob)).size(), 2u);
    EXPECT_EQ(frames(room.receive(3, toBob)).size(), 2u) << "connection 3 took instance A";
    // A rename without an instance keeps it.
    room.receive(2, R"({"stype":"join","message":"alicia"})");
    // Had the rename dropped instance A, the sender would be connection 2 alone, whose memory
    // lacks id "r", and bob would get the text again.
    EXPECT_EQ(frames(room.receive(2, toBob)).size(), 1u) << "the retry was delivered again";
}

std::vector<std::string> nicknames(const ChatRoom::Outcome &onlineClients)
{
    std::vector<std::string> names;
    const std::vector<Sent> sent = frames(onlineClients);
    EXPECT_EQ(sent.size(), 1u);
    // Returns an empty list rather than index a missing frame once the count check has already
    // failed.
    if (sent.empty())
        return names;
    for (const auto &user : sent[0].message["arrayUser"])
        names.push_back(user["nickname"].asString());
    return names;
}

TEST(RoomLife, JoinOrderRenameAndDrop)
{
    ChatRoom room(countingUuids());
    // Opened as a, b, c, watcher but joined in another order, so join order and connection numbers
    // differ.
    const int a = room.open(), b = room.open(), c = room.open(), watcher = room.open();
    const std::string getusers = R"({"stype":"getusers"})";
    // Asked for while the room fills up, the list grows with every join.
    room.receive(c, R"({"stype":"join","message":"carol"})");
    // The list follows join order: carol on c joined first and comes first.
    EXPECT_EQ(nicknames(room.receive(watcher, getusers)), (std::vector<std::string>{"carol"}));
    room.receive(a, R"({"stype":"join","message":"anna"})");
    EXPECT_EQ(nicknames(room.receive(watcher, getusers)), (std::vector<std::string>{"carol", "anna"}));
    room.receive(b, R"({"stype":"join","message":"ben"})");
    // A rename keeps the user's place in the list.
    room.receive(c, R"({"stype":"join","message":"caroline"})");
    EXPECT_EQ(nicknames(room.receive(watcher, getusers)), (std::vector<std::string>{"caroline", "anna", "ben"}));

    // Closing a reaches only the joined b and c, each with a dropline carrying a's number and
    // nickname.
    const std::vector<Sent> dropped = frames(room.close(a));
    ASSERT_EQ(dropped.size(), 2u);
    for (const auto &delivery : dropped) {
        EXPECT_NE(delivery.connection, watcher) << "a connection that never joined hears nothing";
        const Json::Value &message = delivery.message;
        EXPECT_EQ(message["stype"], "dropline");
        EXPECT_EQ(message["arrayUser"][0]["fd"], a);
        EXPECT_EQ(message["arrayUser"][0]["nickname"], "anna");
    }
    EXPECT_EQ(nicknames(room.receive(watcher, getusers)), (std::vector<std::string>{"caroline", "ben"}));
    const int d = room.open();
    room.receive(d, R"({"stype":"join","message":"dan"})");
    EXPECT_EQ(nicknames(room.receive(watcher, getusers)), (std::vector<std::string>{"caroline", "ben", "dan"}));
    // Dan's own request leaves dan out, as getusers excludes the asker.
    EXPECT_EQ(nicknames(room.receive(d, getusers)), (std::vector<std::string>{"caroline", "ben"}));
    room.close(d);

    // A connection that never joined leaves silently; a second close is harmless.
    EXPECT_TRUE(frames(room.close(watcher)).empty());
    EXPECT_TRUE(frames(room.close(a)).empty());
    // A closed connection's requests are refused.
    EXPECT_FALSE(room.receive(a, getusers).ignored.empty());

    // A message addressed to a user who left reaches nobody.
    EXPECT_TRUE(frames(room.receive(b, R"({"stype":"toUUID","toUUID":"uuid-1","message":"x"})")).empty());
    EXPECT_TRUE(frames(room.receive(b, R"({"stype":"to","to":"anna","message":"x"})")).empty());
}

TEST(RoomLife, ConnectionNumbersAreNeverReused)
{
    ChatRoom room(countingUuids());
    std::set<int> seen;
    for (int i = 0; i < 50; ++i) {
        const int fd = room.open();
        EXPECT_GT(fd, 0);
        EXPECT_TRUE(seen.insert(fd).second) << fd;
        // Even iterations close at once, so 25 of the 50 stay open while every number handed out,
        // closed or not, stays distinct.
        if (i % 2 == 0)
            room.close(fd);
    }
    EXPECT_EQ(room.openCount(), 25u);
}

TEST(RoomLife, RepeatedIdentifierIsDrawnAgain)
{
    const std::vector<std::string> draws = {"same", "same", "same", "other"};
    auto next = std::make_shared<std::size_t>(0);
    // The first open draws "same"; the second draws "same" twice more, both already held, and
    // keeps the fourth draw "other".
    ChatRoom room([draws, next] { return draws[(*next)++ % draws.size()]; });
    const int first = room.open();
    const int second = room.open();
    EXPECT_EQ(room.uuidOf(first), "same");
    EXPECT_EQ(room.uuidOf(second), "other");
}

TEST(RandomUuid, IsLowerCaseHexAndDistinct)
{
    // Five groups of 8, 4, 4, 4 and 12 lowercase hex digits.
    const std::regex layout("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::string uuid = randomUuid();
        EXPECT_TRUE(std::regex_match(uuid, layout)) << uuid;
        seen.insert(uuid);
    }
    // All 1000 draws landing in the set means none repeated.
    EXPECT_EQ(seen.size(), 1000u);
}

} // namespace

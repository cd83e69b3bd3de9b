/*
 * Tests how a ChatRoom merges users held by other nodes with its own connections. The RemoteUsers
 * fixture builds one room with two joined local users, one connection that never joined and a
 * remote presence. The tests then drive it through receive, joinRemote, leaveRemote,
 * deliverRelayed, countRelayed and flushRooms. Each outcome is read back through its posts, whose
 * recipient keys above zero are local connections, and through its relay, joined, left, ignored
 * and ack fields. Parameterised suites reuse the fixture for relaying, relayed delivery and
 * acknowledgement counts. localFrames flattens an outcome plus the pending room notices into one
 * line per local frame.
 */
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "chatroom.h"
#include "testjson.h"

namespace {

// Local connections 1 "alice" and 2 "bob" (placed at 10 and 30 in the room's
// order) and connection 3 that never joined; remote "carol" at 20.
class RemoteUsers : public testing::Test
{
protected:
    void SetUp() override
    {
        // The counter sits in a shared_ptr so every copy of the lambda the room keeps draws from
        // one sequence, giving "uuid-1" to "uuid-3" in the order the connections open.
        auto next = std::make_shared<int>(0);
        room = std::make_unique<ChatRoom>([next] { return "uuid-" + std::to_string(++*next); });
        // ASSERT_EQ stops SetUp if the room hands out numbers other than 1, 2 and 3, which every
        // expectation below relies on.
        for (int i = 1; i <= 3; ++i)
            ASSERT_EQ(room->open(), i);
        room->receive(1, R"({"stype":"join","message":"alice"})");
        room->receive(2, R"({"stype":"join","message":"bob"})");
        // Placing alice at 10 and bob at 30 leaves carol, placed at 20, between them in the
        // room-wide order.
        room->placeLocal("uuid-1", 10);
        room->placeLocal("uuid-2", 30);
        room->joinRemote(carol);
    }

    // The users connection `asker` is told of, as "nickname@fd".
    std::vector<std::string> listed(int asker)
    {
        // The list arrives as the first rendered text of the first post, whichever connection
        // asks.
        const ChatRoom::Outcome outcome = room->receive(asker, R"({"stype":"getusers"})");
        const Json::Value list = parseJson(*outcome.posts.at(0).message.render().at(0));
        std::vector<std::string> names;
        for (const Json::Value &user : list["arrayUser"])
            names.push_back(user["nickname"].asString() + "@" + std::to_string(user["fd"].asInt()));
        return names;
    }

    // The local connections a post reaches.
    static std::vector<int> localRecipients(const ChatRoom::Post &post)
    {
        std::vector<int> local;
        for (int key : post.recipients) {
            // Keys above zero are local connection numbers; the others are dropped so tests
            // compare only local deliveries.
            if (key > 0)
                local.push_back(key);
        }
        return local;
    }

    // The fields in order: number 7 as carol's own node knows her, identifier, nickname, place 20,
    // node "n2", not verified, in no rooms.
    const ChatRoom::Presence carol{7, "r-carol", "carol", 20, "n2", false, {}};
    std::unique_ptr<ChatRoom> room;
};

TEST_F(RemoteUsers, ListedInTheRoomWideOrderWithTheirOwnNumbers)
{
    // Connection 3 never joined, so it is told of every user, ordered 10, 20, 30 by place, with
    // carol keeping her own number 7.
    EXPECT_EQ(listed(3), (std::vector<std::string>{"alice@1", "carol@7", "bob@2"}));
    // A remote user placed before everyone, and a local one not yet placed, who comes last.
    room->joinRemote({4, "r-dan", "dan", 5, "n2", false, {}});
    // Connection 4 opens locally, so "dan@4" and "erin@4" below share a number: numbers are told
    // apart only within a node.
    ASSERT_EQ(room->open(), 4);
    room->receive(4, R"({"stype":"join","message":"erin"})");
    // Dan at place 5 comes before alice at 10, and erin, with no place yet, comes after everyone.
    EXPECT_EQ(listed(3), (std::vector<std::string>{"dan@4", "alice@1", "carol@7", "bob@2", "erin@4"}));
    room->placeLocal("uuid-4", 1);
    // Place 1 moves erin ahead of dan's 5.
    EXPECT_EQ(listed(3), (std::vector<std::string>{"erin@4", "dan@4", "alice@1", "carol@7", "bob@2"}));
}

TEST_F(RemoteUsers, ArrivalRepeatRenameAndDeparture)
{
    // A presence identical to the one held changes nothing, so nothing is posted.
    const ChatRoom::Outcome again = room->joinRemote(carol);
    EXPECT_TRUE(again.posts.empty());

    ChatRoom::Presence renamed = carol;
    renamed.nickname = "caro";
    // A changed nickname is announced as a dropline of the old entry followed by a newjoin of the
    // new one, both to the joined local users 1 and 2; connection 3 never joined and hears
    // neither.
    const ChatRoom::Outcome rename = room->joinRemote(renamed);
    ASSERT_EQ(rename.posts.size(), 2u);
    EXPECT_EQ(localRecipients(rename.posts[1]), (std::vector<int>{1, 2}));
    EXPECT_EQ(parseJson(*rename.posts[0].message.render().at(0))["stype"], "dropline");
    EXPECT_EQ(parseJson(*rename.posts[1].message.render().at(0)),
              parseJson(R"({"stype":"newjoin","arrayUser":[{"fd":7,"nickname":"caro","uuid":"r-carol"}]})"));
    EXPECT_TRUE(rename.joined.uuid.empty()) << "a remote rename is not shared back";

    const ChatRoom::Outcome gone = room->leaveRemote("r-carol");
    ASSERT_EQ(gone.posts.size(), 1u);
    EXPECT_EQ(localRecipients(gone.posts[0]), (std::vector<int>{1, 2}));
    EXPECT_TRUE(gone.left.empty()) << "a remote departure is not shared back";
    // A second leave for the same identifier finds nobody and posts nothing.
    EXPECT_TRUE(room->leaveRemote("r-carol").posts.empty());
    // Remote users never count as open connections; the three local ones remain.
    EXPECT_EQ(room->openCount(), 3u);
}

TEST_F(RemoteUsers, LocalIdentifiersAreNotTakenOver)
{
    // A remote presence claiming an identifier a local connection holds is refused and reported in
    // ignored; the leaveRemote after it must not drop alice either.
    const ChatRoom::Outcome outcome = room->joinRemote({9, "uuid-1", "mallory", 1, "n2", false, {}});
    EXPECT_FALSE(outcome.ignored.empty());
    EXPECT_TRUE(room->leaveRemote("uuid-1").posts.empty());
    EXPECT_EQ(listed(3), (std::vector<std::string>{"alice@1", "carol@7", "bob@2"}));
}

TEST_F(RemoteUsers, LocalPresenceIsShared)
{
    const ChatRoom::Outcome join = room->receive(3, R"({"stype":"join","message":"dave"})");
    EXPECT_EQ(join.joined.uuid, "uuid-3");
    EXPECT_EQ(join.joined.nickname, "dave");
    EXPECT_EQ(join.joined.fd, 3);
    // A rename carries the place already held.
    EXPECT_EQ(room->receive(1, R"({"stype":"join","message":"al"})").joined.order, 10u);
    // Closing a joined connection reports its identifier in left so other nodes can drop it; the
    // second close finds it gone and reports nothing.
    EXPECT_EQ(room->close(2).left, "uuid-2");
    EXPECT_TRUE(room->close(2).left.empty());
}

// One relaying case: what alice on connection 1 sends, the relay kind and target expected for
// other nodes, and the local connections the first post reaches.
struct RelayCase
{
    std::string name;
    std::string input;
    // Empty: nothing for other nodes.
    std::string relayKind;
    std::string relayTarget;
    std::vector<int> local;
};

// Lets gtest print a case by its name alone.
void PrintTo(const RelayCase &c, std::ostream *os)
{
    *os << c.name;
}

class Relaying : public RemoteUsers, public testing::WithParamInterface<RelayCase>
{
};

TEST_P(Relaying, OnlyTextsNamingRemoteUsersLeave)
{
    const RelayCase &c = GetParam();
    const ChatRoom::Outcome outcome = room->receive(1, c.input);
    // A post is expected even when no local connection is reached, as for texts bound only for
    // carol.
    ASSERT_FALSE(outcome.posts.empty());
    EXPECT_EQ(localRecipients(outcome.posts[0]), c.local);
    EXPECT_EQ(outcome.relay.kind, c.relayKind);
    EXPECT_EQ(outcome.relay.target, c.relayTarget);
    if (!c.relayKind.empty()) {
        // The relayed text must equal the text local recipients get, so other nodes hand out the
        // same frame.
        EXPECT_EQ(*outcome.relay.message, *outcome.posts[0].message.render().at(0));
    }
}

// A broadcast always leaves for other nodes and reaches bob alone here, the sender and unjoined
// connection 3 excluded; a private text leaves only when its nickname or identifier belongs to a
// remote user, and otherwise stays local.
INSTANTIATE_TEST_SUITE_P(RemoteUsers, Relaying, testing::ValuesIn(std::vector<RelayCase>{
    {"toall", R"({"stype":"toall","message":"hi"})", "toall", "", {2}},
    {"to_remote", R"({"stype":"to","to":"carol","message":"hi"})", "to", "carol", {}},
    {"to_local", R"({"stype":"to","to":"bob","message":"hi"})", "", "", {2}},
    {"uuid_remote", R"({"stype":"toUUID","toUUID":"r-carol","message":"hi"})", "toUUID", "r-carol", {}},
    {"uuid_local", R"({"stype":"toUUID","toUUID":"uuid-2","message":"hi"})", "", "", {2}},
}), [](const testing::TestParamInfo<RelayCase> &info) { return info.param.name; });

// One relayed-delivery case: the kind and target as another node sends them, and every recipient
// key expected, local or not.
struct DeliveryCase
{
    std::string name;
    std::string kind;
    std::string target;
    std::vector<int> recipients;
};

void PrintTo(const DeliveryCase &c, std::ostream *os)
{
    *os << c.name;
}

class Delivering : public RemoteUsers, public testing::WithParamInterface<DeliveryCase>
{
};

TEST_P(Delivering, ReachesOnlyLocalUsersNamed)
{
    const DeliveryCase &c = GetParam();
    const auto text = std::make_shared<const std::string>(R"({"stype":"message","message":"x"})");
    const ChatRoom::Outcome outcome = room->deliverRelayed(c.kind, c.target, text);
    // An outcome without posts counts as reaching nobody.
    std::vector<int> recipients = outcome.posts.empty() ? std::vector<int>() : outcome.posts[0].recipients;
    EXPECT_EQ(recipients, c.recipients);
}

// Relayed texts reach only joined local users: a remote nickname or identifier, a connection that
// never joined, and an unknown kind all give no recipients.
INSTANTIATE_TEST_SUITE_P(RemoteUsers, Delivering, testing::ValuesIn(std::vector<DeliveryCase>{
    {"toall_online_locals", "toall", "", {1, 2}},
    {"to_nickname", "to", "bob", {2}},
    {"to_remote_nickname", "to", "carol", {}},
    {"uuid_local", "toUUID", "uuid-1", {1}},
    {"uuid_not_joined", "toUUID", "uuid-3", {}},
    {"uuid_remote", "toUUID", "r-carol", {}},
    {"unknown_kind", "shout", "", {}},
}), [](const testing::TestParamInfo<DeliveryCase> &info) { return info.param.name; });

struct AckCase
{
    std::string name;
    std::string input;
    // Nodes that took the relay.
    std::vector<std::string> reached;
    // The count before and after the link had its say.
    std::uint64_t unreached;
    std::uint64_t count;
};

void PrintTo(const AckCase &c, std::ostream *os)
{
    *os << c.name;
}

class Acking : public RemoteUsers, public testing::WithParamInterface<AckCase>
{
};

// Remote users count only once their node took the text; a link that never
// answers leaves them out.
TEST_P(Acking, CountsRemoteUsersOnlyOnNodesReached)
{
    const AckCase &c = GetParam();
    // Dan and erin sit on node n3, and erin takes the nickname "carol", so a text to "carol" names
    // users on both n2 and n3.
    room->joinRemote({3, "r-dan", "dan", 40, "n3", false, {}});
    room->joinRemote({4, "r-erin", "carol", 50, "n3", false, {}});
    ChatRoom::Outcome outcome = room->receive(1, c.input);
    // The ack is rendered afresh on each call so the change made by countRelayed shows;
    // outcome.ack.post gives the index of the post holding it.
    const auto ackCount = [&outcome] {
        const Json::Value ack = parseJson(*outcome.posts.at(outcome.ack.post).message.render().at(0));
        EXPECT_EQ(ack["stype"], "ack");
        EXPECT_EQ(ack["id"], 5);
        return ack["count"].asUInt64();
    };
    EXPECT_EQ(ackCount(), c.unreached);
    // The predicate answers, per node, whether it took the relay; only users on nodes that answer
    // true are added to the count.
    ChatRoom::countRelayed(outcome, [&c](const std::string &node) {
        return std::find(c.reached.begin(), c.reached.end(), node) != c.reached.end();
    });
    EXPECT_EQ(ackCount(), c.count);
}

// Worked counts: toall starts at 1 for bob; n3 adds dan and erin for 3; n2 also adds carol for 4.
// A text to "carol" reaching only n2 counts carol but not erin. A local toUUID counts 1 before and
// after, whichever node answers.
INSTANTIATE_TEST_SUITE_P(RemoteUsers, Acking, testing::ValuesIn(std::vector<AckCase>{
    {"toall_no_node", R"({"stype":"toall","message":"hi","id":5})", {}, 1, 1},
    {"toall_one_node", R"({"stype":"toall","message":"hi","id":5})", {"n3"}, 1, 3},
    {"toall_all_nodes", R"({"stype":"toall","message":"hi","id":5})", {"n2", "n3"}, 1, 4},
    {"to_nickname_on_two_nodes", R"({"stype":"to","to":"carol","message":"hi","id":5})", {"n2"}, 0, 1},
    {"uuid_remote_unreached", R"({"stype":"toUUID","toUUID":"r-carol","message":"hi","id":5})", {"n3"}, 0, 0},
    {"uuid_remote_reached", R"({"stype":"toUUID","toUUID":"r-carol","message":"hi","id":5})", {"n2"}, 0, 1},
    {"uuid_local", R"({"stype":"toUUID","toUUID":"uuid-2","message":"hi","id":5})", {"n2"}, 1, 1},
}), [](const testing::TestParamInfo<AckCase> &info) { return info.param.name; });

// A retried id is answered from memory only when the first try reached
// someone; a relay no node took is tried again in full.
TEST_F(RemoteUsers, RetryOfRelayedTextRepeatsOnlyWhatWasDelivered)
{
    const std::string text = R"({"stype":"toUUID","toUUID":"r-carol","message":"hi","id":9})";
    // The not-taken pass runs first: its retry also reached nobody, so id 9 still relays in full
    // when the taken pass starts.
    for (const bool taken : {false, true}) {
        SCOPED_TRACE(taken ? "taken" : "not taken");
        ChatRoom::Outcome first = room->receive(1, text);
        ASSERT_EQ(first.relay.kind, "toUUID");
        ChatRoom::countRelayed(first, [taken](const std::string &) { return taken; });
        const ChatRoom::Outcome retry = room->receive(1, text);
        // Once a node took the first try, the retry is answered from memory with count 1 and
        // nothing is relayed again.
        EXPECT_EQ(retry.relay.kind, taken ? "" : "toUUID");
        EXPECT_EQ(parseJson(*retry.posts.back().message.render().at(0))["count"], taken ? 1 : 0);
    }
}

// The frames local connections get from an outcome and the collected room
// notices after it, as "connection stype" with the users ("+v": verified) or
// text they carry.
std::vector<std::string> localFrames(ChatRoom &room, const ChatRoom::Outcome &outcome)
{
    std::vector<std::string> frames;
    // Notices are collected before any line is built, and their lines follow those of the outcome.
    const ChatRoom::Outcome notices = room.flushRooms();
    for (const ChatRoom::Outcome *step : {&outcome, &notices}) {
        for (const ChatRoom::Post &post : step->posts) {
            // Lines are grouped by post, then by recipient, then by rendered text; the expected
            // Frames lists below follow that order.
            for (int key : post.recipients) {
                if (key <= 0)
                    continue;
                for (const auto &text : post.message.render()) {
                    const Json::Value frame = parseJson(*text);
                    std::string line = std::to_string(key) + " " + frame["stype"].asString();
                    for (const Json::Value &user : frame["arrayUser"])
                        line += " " + user["nickname"].asString() + "@" + std::to_string(user["fd"].asInt())
                                + (user["verified"].asBool() ? "+v" : "");
                    if (frame.isMember("message"))
                        line += " " + frame["message"].asString();
                    if (frame.isMember("count"))
                        line += " " + frame["count"].asString();
                    for (const Json::Value &counted : frame["arrayRoom"])
                        line += " " + counted["room"].asString() + ":" + counted["members"].asString();
                    frames.push_back(line);
                }
            }
        }
    }
    return frames;
}

using Frames = std::vector<std::string>;

// Members held by another node are listed with their presence; a room's text
// is relayed once for all of them and counted once their node took it; a
// node's relayed text reaches the room's local members only.
TEST_F(RemoteUsers, GroupRoomMembersOnOtherNodes)
{
    ChatRoom::Outcome entered = room->receive(1, R"({"stype":"enter","room":"r"})");
    EXPECT_EQ(entered.joined.rooms, (std::vector<std::string>{"r"})) << "the entry is shared with the presence";
    // Alice alone is in r, so her entry brings only the member list back to her.
    EXPECT_EQ(localFrames(*room, entered), (Frames{"1 roomMembers alice@1"}));

    ChatRoom::Presence inRoom = carol;
    inRoom.rooms = {"r"};
    // Its account's mark comes with the member.
    inRoom.verified = true;
    // The verified mark changed, so carol is announced again to 1 and 2 as a dropline and newjoin;
    // the roomjoin goes only to alice, r's one local member.
    EXPECT_EQ(localFrames(*room, room->joinRemote(inRoom)),
              (Frames{"1 dropline carol@7", "2 dropline carol@7", "1 newjoin carol@7+v", "2 newjoin carol@7+v",
                      "1 roomjoin carol@7+v"}));
    EXPECT_EQ(localFrames(*room, room->joinRemote(inRoom)), Frames()) << "a repeat is no news";
    EXPECT_EQ(localFrames(*room, room->receive(2, R"({"stype":"enter","room":"r"})")),
              (Frames{"1 roomjoin bob@2", "2 roomMembers alice@1 carol@7+v bob@2"}));
    // Connection 3 asks for the room list and gets one frame.
    EXPECT_EQ(localFrames(*room, room->receive(3, R"({"stype":"rooms"})")).size(), 1u);

    ChatRoom::Outcome posted = room->receive(1, R"({"stype":"toroom","room":"r","message":"hi","id":5})");
    EXPECT_EQ(posted.relay.kind, "toroom");
    EXPECT_EQ(posted.relay.target, "r");
    ASSERT_TRUE(posted.relay.message);
    EXPECT_EQ(parseJson(*posted.relay.message)["stype"], "roommsg");
    ChatRoom::countRelayed(posted, [](const std::string &node) { return node == "n2"; });
    // Bob gets the text locally; the ack counts bob plus carol, whose node n2 took the relay, for
    // 2, and comes after the text.
    EXPECT_EQ(localFrames(*room, posted), (Frames{"2 roommsg hi", "1 ack 2"}));

    const auto text = std::make_shared<const std::string>(R"({"stype":"roommsg","room":"r","message":"yo"})");
    EXPECT_EQ(localFrames(*room, room->deliverRelayed("toroom", "r", text)), (Frames{"1 roommsg yo", "2 roommsg yo"}));
    // A room without local members gets nothing from a relayed text.
    EXPECT_EQ(localFrames(*room, room->deliverRelayed("toroom", "elsewhere", text)), Frames());

    ChatRoom::Presence renamed = inRoom;
    renamed.nickname = "caro";
    renamed.rooms = {"r", "s"};
    // Adding room s brings no roomjoin, since no local connection is in s yet.
    EXPECT_EQ(localFrames(*room, room->joinRemote(renamed)),
              (Frames{"1 dropline carol@7+v", "2 dropline carol@7+v", "1 newjoin caro@7+v", "2 newjoin caro@7+v"}));
    // Dave's join reaches the joined locals 1 and 2; remote carol gets no local frame.
    EXPECT_EQ(localFrames(*room, room->receive(3, R"({"stype":"join","message":"dave"})")).size(), 2u);
    EXPECT_EQ(localFrames(*room, room->receive(3, R"({"stype":"enter","room":"s"})")),
              (Frames{"3 roomMembers caro@7+v dave@3"})) << "a remote member is listed under its new name";

    renamed.rooms = {"s"};
    // Dropping r from the presence sends roomleave to r's local members 1 and 2.
    EXPECT_EQ(localFrames(*room, room->joinRemote(renamed)), (Frames{"1 roomleave caro@7+v", "2 roomleave caro@7+v"}));
    // Its node gone, the member leaves every room it was in.
    EXPECT_EQ(localFrames(*room, room->leaveRemote("r-carol")),
              (Frames{"1 dropline caro@7+v", "2 dropline caro@7+v", "3 dropline caro@7+v", "3 roomleave caro@7+v"}));
    ChatRoom::Outcome alone = room->receive(3, R"({"stype":"toroom","room":"s","message":"hi","id":6})");
    EXPECT_TRUE(alone.relay.kind.empty()) << "no member elsewhere, nothing for other nodes";
}

// A watcher's counts include the members other nodes hold, and follow them
// as they come and go.
TEST_F(RemoteUsers, WatchedCountsFollowOtherNodes)
{
    // Watching registers connection 3 for later count updates; the reply itself is the room list.
    EXPECT_EQ(localFrames(*room, room->receive(3, R"({"stype":"rooms","watch":true})")), (Frames{"3 roomList"}));
    ChatRoom::Presence inRoom = carol;
    inRoom.rooms = {"r"};
    // A presence that gains only a room brings no dropline or newjoin, just the new count to the
    // watcher.
    EXPECT_EQ(localFrames(*room, room->joinRemote(inRoom)), (Frames{"3 roomCounts r:1"}));
    // Carol was in r before alice entered, so she is listed first.
    EXPECT_EQ(localFrames(*room, room->receive(1, R"({"stype":"enter","room":"r"})")),
              (Frames{"1 roomMembers carol@7 alice@1", "3 roomCounts r:2"}));
    EXPECT_EQ(localFrames(*room, room->leaveRemote("r-carol")),
              (Frames{"1 dropline carol@7", "2 dropline carol@7", "1 roomleave carol@7", "3 roomCounts r:1"}));
}

// A rename keeps the rooms a user is in; leaving one is shared; names this
// node refuses stay out of its rooms.
TEST_F(RemoteUsers, RoomsTravelWithPresence)
{
    room->receive(1, R"({"stype":"enter","room":"b"})");
    room->receive(1, R"({"stype":"enter","room":"a"})");
    // The rooms come back sorted, "a" before "b", though b was entered first.
    EXPECT_EQ(room->receive(1, R"({"stype":"join","message":"al"})").joined.rooms,
              (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(room->receive(1, R"({"stype":"leave","room":"b"})").joined.rooms, (std::vector<std::string>{"a"}));
    EXPECT_TRUE(room->receive(1, R"({"stype":"enter","room":"a"})").joined.uuid.empty()) << "no change, no news";
    EXPECT_TRUE(room->receive(1, R"({"stype":"leave","room":"zz"})").joined.uuid.empty());

    ChatRoom::Presence odd = carol;
    // The empty name, the one with a control character and the 65-character one are left out; only
    // "a" is taken.
    odd.rooms = {"", "bell\a", std::string(65, 'x'), "a"};
    room->joinRemote(odd);
    room->flushRooms();
    const Json::Value list = parseJson(*room->receive(3, R"({"stype":"rooms"})").posts.at(0).message.render().at(0));
    // Room a holds alice and carol, so it counts 2 members.
    EXPECT_EQ(list, parseJson(R"({"stype":"roomList","arrayRoom":[{"room":"a","members":2}]})"));
}

} // namespace

/*
 * Drives the group-room requests of ChatRoom through parameterized scripts. Each GroupCase is a
 * list of steps sent to a ChatRoom with five open connections, four of them joined. The frames
 * that each step produces are parsed, grouped by recipient and compared as JSON values with the
 * expected deliveries, so key order and spacing do not matter. A case either flushes room notices
 * after every step or collects them until explicit "flush" steps, which tests how join, leave and
 * count notices are merged. One separate test uses GroupRooms directly to check that count frames
 * are split.
 */
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "chatroom.h"
#include "grouprooms.h"
#include "testjson.h"

namespace {

// One expected frame: the connection that receives it and its JSON text, which is parsed before
// comparison.
struct Delivery
{
    int connection;
    std::string json;
};

// One request of a script; the request "close" closes the connection and
// "flush" hands out the collected room notices.
struct Step
{
    int connection;
    std::string request;
    // Expected value of whether the outcome gives a reason for ignoring the request; a refused
    // text with an id is still ignored and answered with an ack of count 0.
    bool ignored;
    // Every frame of this step per recipient, recipients in ascending order.
    std::vector<Delivery> expected;
};

struct GroupCase
{
    std::string name;
    std::vector<Step> steps;
    // Room notices wait for "flush" steps; otherwise each step is followed by a flush, as when
    // requests come one at a time.
    bool collect = false;
};

// gtest prints the parameter with this, so a failing case is reported by its name.
void PrintTo(const GroupCase &c, std::ostream *os)
{
    *os << c.name;
}

// Flattens an outcome into one parsed frame for each rendered text of each post and each of its
// recipients.
std::vector<std::pair<int, Json::Value>> sortedFrames(const ChatRoom::Outcome &outcome)
{
    std::vector<std::pair<int, Json::Value>> sent;
    for (const auto &post : outcome.posts) {
        for (int connection : post.recipients) {
            for (const auto &text : post.message.render())
                sent.emplace_back(connection, parseJson(*text));
        }
    }
    // The sort is stable, so each recipient keeps its frames in the order produced; scripts rely
    // on that, for example dropline before roomleave on close. Only the connection number is
    // compared.
    std::stable_sort(sent.begin(), sent.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    return sent;
}

// User objects as they appear in arrayUser. The fd and uuid values match the order of the joins in
// SetUp and the counter-based uuid generator.
const std::string ALICE = R"({"fd":1,"nickname":"alice","uuid":"uuid-1"})";
const std::string BOB = R"({"fd":2,"nickname":"bob","uuid":"uuid-2"})";
const std::string CAROL = R"({"fd":3,"nickname":"carol","uuid":"uuid-3"})";
const std::string DAVE = R"({"fd":4,"nickname":"dave","uuid":"uuid-4"})";

// The room value is inserted raw, so callers pass a quoted name or a non-string such as 7. The
// extra text goes just before the closing brace.
std::string request(const std::string &kind, const std::string &room, const std::string &more = "")
{
    return R"({"stype":")" + kind + R"(","room":)" + room + more + "}";
}
std::string enter(const std::string &room) { return request("enter", "\"" + room + "\""); }
std::string leave(const std::string &room) { return request("leave", "\"" + room + "\""); }
std::string say(const std::string &room, const std::string &text, const std::string &id = "")
{
    // The id is also inserted raw, so "5" stays a number and "\"e\"" a string, and ack echoes it
    // with the same JSON type.
    return request("toroom", "\"" + room + "\"", R"(,"message":")" + text + "\"" + (id.empty() ? "" : ",\"id\":" + id));
}

std::string notice(const std::string &kind, const std::string &room, const std::string &users)
{
    return R"({"stype":")" + kind + R"(","room":")" + room + R"(","arrayUser":[)" + users + "]}";
}
std::string members(const std::string &room, const std::string &users) { return notice("roomMembers", room, users); }
std::string joined(const std::string &room, const std::string &user) { return notice("roomjoin", room, user); }
std::string left(const std::string &room, const std::string &user) { return notice("roomleave", room, user); }
// The sender fields are "form", "fuuid" and "ffd"; the fuuid is rebuilt from the fd because the
// joins give connection N the uuid uuid-N.
std::string roomMessage(const std::string &room, int fd, const std::string &nickname, const std::string &text)
{
    return R"({"stype":"roommsg","room":")" + room + R"(","form":")" + nickname + R"(","fuuid":"uuid-)"
           + std::to_string(fd) + R"(","ffd":)" + std::to_string(fd) + R"(,"message":")" + text + "\"}";
}
// The count is the number of other members the text reached; it is 0 for a sole member and for any
// refused text.
std::string ack(const std::string &id, int count)
{
    return R"({"stype":"ack","id":)" + id + R"(,"count":)" + std::to_string(count) + "}";
}
// The frame every other connection gets when a joined user closes or renames, before any room
// notices.
std::string dropline(const std::string &user) { return R"({"stype":"dropline","arrayUser":[)" + user + "]}"; }

// 1 "alice", 2 "bob", 3 "carol" and 4 "dave" have joined, 5 is connected
// without a join; at most 2 rooms per user and 3 members per room.
class GroupScripts : public testing::TestWithParam<GroupCase>
{
protected:
    // Small bounds, so that the rooms_per_user_bounded and members_per_room_bounded scripts reach
    // them in a few steps.
    static ChatRoom::Settings settings()
    {
        ChatRoom::Settings s;
        s.rooms.roomsPerUser = 2;
        s.rooms.membersPerRoom = 3;
        return s;
    }

    // open must hand out 1 to 5 in order. Each join goes to online().size() + 1, so the nth join
    // lands on connection n: alice on 1 through dave on 4, with 5 left unjoined.
    void SetUp() override
    {
        for (int i = 1; i <= 5; ++i)
            ASSERT_EQ(room.open(), i);
        for (const char *name : {"alice", "bob", "carol", "dave"})
            room.receive(room.online().size() + 1, std::string(R"({"stype":"join","message":")") + name + "\"}");
    }

    // Declared before room so it is initialized first; the generator captures its own copy of the
    // shared_ptr, which keeps the counter alive for as long as the generator exists.
    std::shared_ptr<int> counter = std::make_shared<int>(0);
    ChatRoom room{[c = counter] { return "uuid-" + std::to_string(++*c); }, settings()};
};

TEST_P(GroupScripts, Deliver)
{
    int index = 0;
    for (const Step &step : GetParam().steps) {
        // "close" and "flush" are pseudo-requests that map to close and flushRooms; every other
        // string is sent as a request on the step's connection.
        ChatRoom::Outcome outcome = step.request == "close"   ? room.close(step.connection)
                                    : step.request == "flush" ? room.flushRooms()
                                                              : room.receive(step.connection, step.request);
        EXPECT_EQ(!outcome.ignored.empty(), step.ignored) << "step " << index << ": " << outcome.ignored;
        // Without collecting, the notices a step caused are moved into its own outcome, so its
        // expected list covers both direct replies and room notices.
        if (!GetParam().collect) {
            for (ChatRoom::Post &post : room.flushRooms().posts)
                outcome.posts.push_back(std::move(post));
        }
        // After that flush no notice may still be pending, or it would leak into the next step's
        // frames.
        EXPECT_FALSE(!GetParam().collect && room.hasRoomNotices()) << "step " << index;
        const auto sent = sortedFrames(outcome);
        // Counts are compared first, then pairs up to the shorter list, so a miscount still
        // reports which frames differ.
        EXPECT_EQ(sent.size(), step.expected.size()) << "step " << index;
        for (std::size_t i = 0; i < std::min(sent.size(), step.expected.size()); ++i) {
            EXPECT_EQ(sent[i].first, step.expected[i].connection) << "step " << index << ", delivery " << i;
            EXPECT_EQ(sent[i].second, parseJson(step.expected[i].json))
                << "step " << index << ", delivery " << i << ": " << sent[i].second;
        }
        ++index;
    }
}

const std::string LIST = R"({"stype":"rooms"})";
const std::string WATCH = R"({"stype":"rooms","watch":true})";
const std::string UNWATCH = R"({"stype":"rooms","watch":false})";
// Reply to a list or watch request when no room exists.
const std::string NO_ROOMS = R"({"stype":"roomList","arrayRoom":[]})";

// "roomCounts" of rooms given as "name:count".
std::string counts(const std::vector<std::string> &rooms)
{
    std::string text = R"({"stype":"roomCounts","arrayRoom":[)";
    for (const std::string &room : rooms) {
        const auto colon = room.rfind(':');
        text += (text.back() == '[' ? "" : ",") + std::string(R"({"room":")") + room.substr(0, colon) + R"(","members":)"
                + room.substr(colon + 1) + "}";
    }
    return text + "]}";
}

// Each step reads as connection, request, expected ignored flag, expected frames; a true after the
// steps turns on collecting. Members are listed in entry order and rooms by name. Closing a
// connection leaves every room it was in. Watchers get roomCounts only for rooms whose count
// changed, and a room dropping to 0 is named with members 0.
const std::vector<GroupCase> groupCases = {
    {"enter_creates_and_lists_members_in_entry_order",
     {{2, enter("r"), false, {{2, members("r", BOB)}}},
      {1, enter("r"), false, {{1, members("r", BOB + "," + ALICE)}, {2, joined("r", ALICE)}}},
      {3, enter("r"), false, {{1, joined("r", CAROL)}, {2, joined("r", CAROL)}, {3, members("r", BOB + "," + ALICE + "," + CAROL)}}}}},
    {"enter_again_only_lists_again",
     {{1, enter("r"), false, {{1, members("r", ALICE)}}},
      {2, enter("r"), false, {{1, joined("r", BOB)}, {2, members("r", ALICE + "," + BOB)}}},
      {2, enter("r"), false, {{2, members("r", ALICE + "," + BOB)}}}}},
    {"text_reaches_other_members_only",
     {{1, enter("r"), false, {{1, members("r", ALICE)}}},
      {2, enter("r"), false, {{1, joined("r", BOB)}, {2, members("r", ALICE + "," + BOB)}}},
      {3, enter("s"), false, {{3, members("s", CAROL)}}},
      {1, say("r", "hi"), false, {{2, roomMessage("r", 1, "alice", "hi")}}},
      {1, say("r", "hi", "5"), false, {{1, ack("5", 1)}, {2, roomMessage("r", 1, "alice", "hi")}}}}},
    {"sole_member_reaches_nobody",
     {{1, enter("r"), false, {{1, members("r", ALICE)}}}, {1, say("r", "echo", "\"e\""), false, {{1, ack("\"e\"", 0)}}}}},
    {"non_member_refused",
     {{1, enter("r"), false, {{1, members("r", ALICE)}}},
      {2, say("r", "x"), true, {}},
      {2, say("r", "x", "\"n\""), true, {{2, ack("\"n\"", 0)}}},
      {2, say("nowhere", "x", "3"), true, {{2, ack("3", 0)}}},
      {5, say("r", "x", "4"), true, {{5, ack("4", 0)}}}}},
    {"leave_tells_the_rest_and_ends_posting",
     {{1, enter("r"), false, {{1, members("r", ALICE)}}},
      {2, enter("r"), false, {{1, joined("r", BOB)}, {2, members("r", ALICE + "," + BOB)}}},
      {3, enter("r"), false, {{1, joined("r", CAROL)}, {2, joined("r", CAROL)}, {3, members("r", ALICE + "," + BOB + "," + CAROL)}}},
      {2, leave("r"), false, {{1, left("r", BOB)}, {3, left("r", BOB)}}},
      {2, say("r", "x", "1"), true, {{2, ack("1", 0)}}},
      {2, leave("r"), true, {}},
      {1, say("r", "x", "2"), false, {{1, ack("2", 1)}, {3, roomMessage("r", 1, "alice", "x")}}}}},
    {"last_one_out_ends_the_room",
     {{1, enter("r"), false, {{1, members("r", ALICE)}}},
      {2, enter("s"), false, {{2, members("s", BOB)}}},
      {1, leave("r"), false, {}},
      {3, LIST, false, {{3, R"({"stype":"roomList","arrayRoom":[{"room":"s","members":1}]})"}}}}},
    {"rooms_listed_by_name_with_counts_to_anyone",
     {{1, enter("b"), false, {{1, members("b", ALICE)}}},
      {2, enter("a"), false, {{2, members("a", BOB)}}},
      {3, enter("b"), false, {{1, joined("b", CAROL)}, {3, members("b", ALICE + "," + CAROL)}}},
      {5, LIST, false, {{5, R"({"stype":"roomList","arrayRoom":[{"room":"a","members":1},{"room":"b","members":2}]})"}}}}},
    {"no_rooms_empty_list", {{1, LIST, false, {{1, R"({"stype":"roomList","arrayRoom":[]})"}}}}},
    {"offline_leaves_every_room",
     {{1, enter("r"), false, {{1, members("r", ALICE)}}},
      {1, enter("s"), false, {{1, members("s", ALICE)}}},
      {2, enter("r"), false, {{1, joined("r", BOB)}, {2, members("r", ALICE + "," + BOB)}}},
      {3, enter("s"), false, {{1, joined("s", CAROL)}, {3, members("s", ALICE + "," + CAROL)}}},
      {1, "close", false,
       {{2, dropline(ALICE)}, {2, left("r", ALICE)}, {3, dropline(ALICE)}, {3, left("s", ALICE)}, {4, dropline(ALICE)}}},
      {4, LIST, false, {{4, R"({"stype":"roomList","arrayRoom":[{"room":"r","members":1},{"room":"s","members":1}]})"}}}}},
    {"rename_shows_in_later_lists",
     {{1, enter("r"), false, {{1, members("r", ALICE)}}},
      {1, R"({"stype":"join","message":"alicia"})", false,
       {{2, dropline(ALICE)}, {2, R"({"stype":"newjoin","arrayUser":[{"fd":1,"nickname":"alicia","uuid":"uuid-1"}]})"},
        {3, dropline(ALICE)}, {3, R"({"stype":"newjoin","arrayUser":[{"fd":1,"nickname":"alicia","uuid":"uuid-1"}]})"},
        {4, dropline(ALICE)}, {4, R"({"stype":"newjoin","arrayUser":[{"fd":1,"nickname":"alicia","uuid":"uuid-1"}]})"}}},
      {2, enter("r"), false,
       {{1, joined("r", BOB)}, {2, members("r", R"({"fd":1,"nickname":"alicia","uuid":"uuid-1"},)" + BOB)}}},
      {1, say("r", "new name"), false, {{2, roomMessage("r", 1, "alicia", "new name")}}}}},
    {"unicode_name_kept_as_is",
     {{1, enter("大厅"), false, {{1, members("大厅", ALICE)}}},
      {2, LIST, false, {{2, R"({"stype":"roomList","arrayRoom":[{"room":"大厅","members":1}]})"}}}}},
    {"room_names_within_bounds",
     {{1, enter(std::string(64, 'n')), false, {{1, members(std::string(64, 'n'), ALICE)}}},
      {1, enter(std::string(65, 'n')), true, {}},
      {1, enter(""), true, {}},
      {1, request("enter", "7"), true, {}},
      {1, R"({"stype":"enter"})", true, {}},
      {1, enter("bell\\u0007"), true, {}},
      {1, enter("tab\\t"), true, {}},
      {1, enter("del\\u007f"), true, {}},
      {1, enter("c1\\u0085"), true, {}},
      {1, enter("half\\ud800"), true, {}},
      {1, leave(""), true, {}}}},
    {"before_join_refused", {{5, enter("r"), true, {}}, {5, LIST, false, {{5, R"({"stype":"roomList","arrayRoom":[]})"}}}}},
    {"rooms_per_user_bounded",
     {{1, enter("a"), false, {{1, members("a", ALICE)}}},
      {1, enter("b"), false, {{1, members("b", ALICE)}}},
      {1, enter("c"), true, {}},
      {1, enter("a"), false, {{1, members("a", ALICE)}}},
      {1, leave("b"), false, {}},
      {1, enter("c"), false, {{1, members("c", ALICE)}}}}},
    {"members_per_room_bounded",
     {{1, enter("r"), false, {{1, members("r", ALICE)}}},
      {2, enter("r"), false, {{1, joined("r", BOB)}, {2, members("r", ALICE + "," + BOB)}}},
      {3, enter("r"), false, {{1, joined("r", CAROL)}, {2, joined("r", CAROL)}, {3, members("r", ALICE + "," + BOB + "," + CAROL)}}},
      {4, enter("r"), true, {}},
      {3, "close", false, {{1, dropline(CAROL)}, {1, left("r", CAROL)}, {2, dropline(CAROL)}, {2, left("r", CAROL)}, {4, dropline(CAROL)}}},
      {4, enter("r"), false, {{1, joined("r", DAVE)}, {2, joined("r", DAVE)}, {4, members("r", ALICE + "," + BOB + "," + DAVE)}}}}},
    // A retried room text is not delivered twice, as for every chat text.
    {"retry_answered_without_second_delivery",
     {{1, enter("r"), false, {{1, members("r", ALICE)}}},
      {2, enter("r"), false, {{1, joined("r", BOB)}, {2, members("r", ALICE + "," + BOB)}}},
      {1, say("r", "once", "9"), false, {{1, ack("9", 1)}, {2, roomMessage("r", 1, "alice", "once")}}},
      {1, say("r", "once", "9"), false, {{1, ack("9", 1)}}}}},
    // Collected: earlier members hear of all newcomers in one frame, newcomers get one list.
    {"notices_merged_until_flush",
     {{1, enter("r"), false, {}},
      {1, "flush", false, {{1, members("r", ALICE)}}},
      {2, enter("r"), false, {}},
      {3, enter("r"), false, {}},
      {2, enter("r"), false, {}},
      {1, "flush", false,
       {{1, joined("r", BOB + "," + CAROL)}, {2, members("r", ALICE + "," + BOB + "," + CAROL)},
        {3, members("r", ALICE + "," + BOB + "," + CAROL)}}},
      {1, "flush", false, {}}},
     true},
    // Who came and went meanwhile is not heard of; who left and came back is.
    {"net_change_per_flush",
     {{1, enter("r"), false, {}},
      {2, enter("r"), false, {}},
      {1, "flush", false, {{1, members("r", ALICE + "," + BOB)}, {2, members("r", ALICE + "," + BOB)}}},
      {3, enter("r"), false, {}},
      {3, leave("r"), false, {}},
      {2, leave("r"), false, {}},
      {2, enter("r"), false, {}},
      {1, "flush", false, {{1, left("r", BOB)}, {1, joined("r", BOB)}, {2, members("r", ALICE + "," + BOB)}}}},
     true},
    // A text is never read before the notices that came first.
    {"text_after_collected_notices",
     {{1, enter("r"), false, {}},
      {2, enter("r"), false, {}},
      {2, say("r", "first", "1"), false,
       {{1, members("r", ALICE + "," + BOB)}, {1, roomMessage("r", 2, "bob", "first")}, {2, members("r", ALICE + "," + BOB)},
        {2, ack("1", 1)}}},
      {1, "flush", false, {}}},
     true},
    {"everybody_gone_nothing_owed",
     {{1, enter("r"), false, {}}, {1, "close", false, {{2, dropline(ALICE)}, {3, dropline(ALICE)}, {4, dropline(ALICE)}}},
      {2, "flush", false, {}}, {2, LIST, false, {{2, R"({"stype":"roomList","arrayRoom":[]})"}}}},
     true},
    // Watchers of the list hear of rooms that appear, change and vanish; others hear nothing.
    {"watchers_hear_changed_counts",
     {{4, WATCH, false, {{4, NO_ROOMS}}},
      {1, enter("r"), false, {{1, members("r", ALICE)}, {4, counts({"r:1"})}}},
      {2, enter("s"), false, {{2, members("s", BOB)}, {4, counts({"s:1"})}}},
      {2, enter("r"), false, {{1, joined("r", BOB)}, {2, members("r", ALICE + "," + BOB)}, {4, counts({"r:2"})}}},
      {2, enter("r"), false, {{2, members("r", ALICE + "," + BOB)}}},
      {1, leave("r"), false, {{2, left("r", ALICE)}, {4, counts({"r:1"})}}},
      {2, "close", false, {{1, dropline(BOB)}, {3, dropline(BOB)}, {4, dropline(BOB)}, {4, counts({"r:0", "s:0"})}}},
      {4, UNWATCH, false, {}},
      {1, enter("t"), false, {{1, members("t", ALICE)}}},
      {4, LIST, false, {{4, R"({"stype":"roomList","arrayRoom":[{"room":"t","members":1}]})"}}},
      {1, enter("u"), false, {{1, members("u", ALICE)}}}}},
    {"watch_asks_checked_and_closed_watchers_forgotten",
     {{5, WATCH, false, {{5, NO_ROOMS}}},
      {3, R"({"stype":"rooms","watch":1})", true, {}},
      {3, R"({"stype":"rooms","watch":"yes"})", true, {}},
      {3, R"({"stype":"rooms","watch":null})", false, {{3, NO_ROOMS}}},
      {1, enter("r"), false, {{1, members("r", ALICE)}, {5, counts({"r:1"})}}},
      {5, "close", false, {}},
      {2, enter("r"), false, {{1, joined("r", BOB)}, {2, members("r", ALICE + "," + BOB)}}}}},
    // However many came and went, one frame per flush names each changed room once.
    {"counts_merged_per_flush",
     {{4, WATCH, false, {{4, NO_ROOMS}}},
      {1, enter("r"), false, {}},
      {2, enter("r"), false, {}},
      {3, enter("q"), false, {}},
      {3, leave("q"), false, {}},
      {3, enter("r"), false, {}},
      {3, leave("r"), false, {}},
      {1, "flush", false,
       {{1, members("r", ALICE + "," + BOB)}, {2, members("r", ALICE + "," + BOB)}, {4, counts({"q:0", "r:2"})}}},
      {1, "flush", false, {}}},
     true},
};

// More changed rooms than a frame names go out in several frames.
TEST(GroupRoomCounts, SplitIntoBoundedFrames)
{
    GroupRooms::Settings settings;
    // Twice the frame bound, so one user can enter one room more than a count frame names without
    // being refused.
    settings.roomsPerUser = 2 * GroupRooms::kRoomsPerCountFrame;
    GroupRooms rooms(settings);
    // Connection 9 belongs to no user and only watches. It must watch before the enters, since
    // changes are not collected while nobody watches.
    rooms.watch(9, true);
    // A UserEntry is built directly with only fd and json set, because GroupRooms takes the user
    // object rather than a connection number.
    auto user = std::make_shared<UserEntry>();
    user->fd = 1;
    user->json = ALICE;
    // The bound is inclusive, so kRoomsPerCountFrame + 1 rooms are entered. The counts must go out
    // as one full frame and one frame naming a single room.
    for (std::size_t i = 0; i <= GroupRooms::kRoomsPerCountFrame; ++i)
        ASSERT_TRUE(rooms.enter(user, "r" + std::to_string(i)).refused.empty());
    ASSERT_TRUE(rooms.hasPending());
    std::vector<std::size_t> named;
    // Only roomCounts frames are counted; the roomMembers replies to connection 1 come from the
    // same flush and are skipped.
    for (const GroupRooms::Post &post : rooms.flush().posts) {
        const Json::Value frame = parseJson(*post.text);
        if (frame["stype"] == "roomCounts") {
            EXPECT_EQ(post.recipients, std::vector<int>{9});
            named.push_back(frame["arrayRoom"].size());
        }
    }
    EXPECT_EQ(named, (std::vector<std::size_t>{GroupRooms::kRoomsPerCountFrame, 1}));
    // The flush must have emptied everything pending, not only the first frame's worth.
    EXPECT_FALSE(rooms.hasPending());
    // With nobody watching, changes are not even collected.
    rooms.watch(9, false);
    // Leaving every room changes every count, yet flush has nothing to send because the only
    // watcher is gone.
    rooms.leaveAll(1);
    EXPECT_TRUE(rooms.flush().posts.empty());
}

// The case name becomes the test name, so names are written with underscores rather than spaces.
INSTANTIATE_TEST_SUITE_P(Requests, GroupScripts, testing::ValuesIn(groupCases),
                         [](const testing::TestParamInfo<GroupCase> &info) { return info.param.name; });

} // namespace

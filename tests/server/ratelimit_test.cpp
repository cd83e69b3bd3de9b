#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "chatroom.h"
#include "outcomeframes.h"
#include "drain.h"
#include "testjson.h"
#include "tokenbucket.h"

namespace {

using Clock = TokenBucket::Clock;
using std::chrono::milliseconds;

// --- the bucket ----------------------------------------------------------------

struct BucketCase
{
    const char *name;
    double rate;
    double burst;
    // Milliseconds after the start of each request, and whether it gets through.
    std::vector<std::pair<int, bool>> requests;
};

void PrintTo(const BucketCase &c, std::ostream *os)
{
    *os << c.name;
}

class Buckets : public testing::TestWithParam<BucketCase>
{
};

TEST_P(Buckets, LetThroughTheRateAndBurst)
{
    const BucketCase &c = GetParam();
    const Clock::time_point start{std::chrono::hours(1)};
    TokenBucket bucket(c.rate, c.burst, start);
    for (std::size_t i = 0; i < c.requests.size(); ++i)
        EXPECT_EQ(bucket.take(start + milliseconds(c.requests[i].first)), c.requests[i].second) << "request " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Buckets,
    testing::Values(BucketCase{"burst_then_refused", 1, 3, {{0, true}, {0, true}, {0, true}, {0, false}}},
                    BucketCase{"refills_at_the_rate", 2, 1, {{0, true}, {100, false}, {500, true}, {600, false}}},
                    BucketCase{"refill_capped_at_burst", 10, 2, {{0, true}, {0, true}, {10000, true}, {10000, true},
                                                                 {10000, false}}},
                    BucketCase{"clock_going_back_adds_nothing", 1, 1, {{5000, true}, {1000, false}, {5500, false}}},
                    BucketCase{"fraction_of_a_request_a_second", 0.5, 1, {{0, true}, {1900, false}, {2000, true}}}),
    [](const testing::TestParamInfo<BucketCase> &info) { return std::string(info.param.name); });

// --- the room's limit ----------------------------------------------------------

class RoomLimit : public testing::Test
{
protected:
    void SetUp() override
    {
        room.setRateLimit(1, 3);
        sender = room.open();
        other = room.open();
        room.receive(sender, R"({"stype":"join","message":"anna"})");
        room.receive(other, R"({"stype":"join","message":"ben"})");
    }

    ChatRoom::Settings settings()
    {
        ChatRoom::Settings settings;
        settings.clock = [this] { return now; };
        return settings;
    }

    Clock::time_point now{std::chrono::hours(1)};
    ChatRoom room{[n = std::make_shared<int>(0)] { return "uuid-" + std::to_string(++*n); }, settings()};
    int sender = 0;
    int other = 0;
};

TEST_F(RoomLimit, RefusedWithAnAckWhereAskedAndDroppedOtherwise)
{
    // The join spent one token of three.
    for (int i = 0; i < 2; ++i) {
        const std::string id = std::to_string(i);
        const ChatRoom::Outcome sent = room.receive(sender, R"({"stype":"toall","message":"hi","id":)" + id + "}");
        ASSERT_EQ(framesTo(other, sent).size(), 1u);
        EXPECT_EQ(framesTo(sender, sent).at(0), parseJson(R"({"stype":"ack","id":)" + id + R"(,"count":1})"));
    }
    const ChatRoom::Outcome refused = room.receive(sender, R"({"stype":"to","to":"ben","message":"hi","id":"x"})");
    EXPECT_TRUE(framesTo(other, refused).empty());
    ASSERT_EQ(framesTo(sender, refused).size(), 1u);
    EXPECT_EQ(framesTo(sender, refused).at(0), parseJson(R"({"stype":"ack","id":"x","count":0,"error":"rate"})"));
    EXPECT_FALSE(refused.abusive);

    const ChatRoom::Outcome dropped = room.receive(sender, R"({"stype":"toUUID","toUUID":"uuid-2","message":"hi"})");
    EXPECT_TRUE(dropped.posts.empty());
    EXPECT_EQ(dropped.ignored, "over the rate limit");

    // A join (a rename) counts too; asking for the users does not.
    EXPECT_EQ(room.receive(sender, R"({"stype":"join","message":"anne"})").ignored, "over the rate limit");
    EXPECT_EQ(framesTo(sender, room.receive(sender, R"({"stype":"getusers"})")).size(), 1u);

    // Another connection has its own bucket; a second later the sender has a token again.
    EXPECT_EQ(framesTo(sender, room.receive(other, R"({"stype":"toall","message":"hi"})")).size(), 1u);
    now += std::chrono::seconds(1);
    EXPECT_EQ(framesTo(other, room.receive(sender, R"({"stype":"toall","message":"back"})")).size(), 1u);
}

TEST_F(RoomLimit, SenderThatKeepsOnIsAbusive)
{
    int refusals = 0;
    bool abusive = false;
    while (!abusive && refusals < 100) {
        const ChatRoom::Outcome outcome = room.receive(sender, R"({"stype":"toall","message":"flood"})");
        if (outcome.posts.empty())
            ++refusals;
        abusive = outcome.abusive;
    }
    EXPECT_TRUE(abusive);
    // Refusals may use up a burst (3) of their own; the fourth closes.
    EXPECT_EQ(refusals, 4);
}

TEST_F(RoomLimit, SenderAtTheRateIsNeverRefused)
{
    for (int i = 0; i < 50; ++i) {
        now += std::chrono::seconds(1);
        const ChatRoom::Outcome outcome = room.receive(sender, R"({"stype":"toall","message":"typing"})");
        ASSERT_EQ(framesTo(other, outcome).size(), 1u) << i;
    }
}

TEST_F(RoomLimit, ChangedLiveAndTurnedOff)
{
    room.setRateLimit(1000, 1000);
    // The tokens held are kept: two left after the join.
    EXPECT_EQ(framesTo(other, room.receive(sender, R"({"stype":"toall","message":"1"})")).size(), 1u);
    EXPECT_EQ(framesTo(other, room.receive(sender, R"({"stype":"toall","message":"2"})")).size(), 1u);
    EXPECT_TRUE(room.receive(sender, R"({"stype":"toall","message":"3"})").posts.empty());
    now += milliseconds(10);
    EXPECT_EQ(framesTo(other, room.receive(sender, R"({"stype":"toall","message":"4"})")).size(), 1u);
    room.setRateLimit(0, 0);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(framesTo(other, room.receive(sender, R"({"stype":"toall","message":"x"})")).size(), 1u);
}

// --- the drain's pace ------------------------------------------------------------

TEST(DrainPace, SpreadsEvenlyAndEndsWithTheRest)
{
    struct Row
    {
        std::size_t users;
        std::size_t steps;
    };
    for (const Row row : {Row{10, 10}, Row{1000, 300}, Row{3, 50}, Row{7, 1}, Row{0, 5}}) {
        std::size_t remaining = row.users;
        std::size_t largest = 0;
        for (std::size_t left = row.steps; left > 0; --left) {
            const std::size_t now = Drain::share(remaining, left);
            largest = std::max(largest, now);
            remaining -= now;
        }
        EXPECT_EQ(remaining, 0u) << row.users << " over " << row.steps;
        EXPECT_LE(largest, (row.users + row.steps - 1) / row.steps) << row.users << " over " << row.steps;
    }
}

} // namespace

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "noticelog.h"
#include "userlists.h"

namespace {

const UserEntryPtr ANN = user(1, "ann"), ANNA = user(1, "anna"), BEN = user(2, "ben"), CY = user(3, "cy");

struct Event
{
    bool joined;
    UserEntryPtr user;
};

struct RangeCase
{
    std::string name;
    std::vector<Event> events;
    std::size_t from, to;
    int receiver;
    std::vector<std::string> frames;
};

void PrintTo(const RangeCase &c, std::ostream *os)
{
    *os << c.name;
}

std::shared_ptr<NoticeLog> logOf(const std::vector<Event> &events)
{
    auto log = std::make_shared<NoticeLog>(16);
    for (const Event &e : events)
        log->add(e.joined ? nullptr : e.user, e.joined ? e.user : nullptr, nullptr);
    return log;
}

std::vector<std::string> texts(const Outgoing &message)
{
    std::vector<std::string> frames;
    for (const auto &frame : message.render())
        frames.push_back(*frame);
    return frames;
}

// A receiver handed a range of the shared log hears, in order, every change in
// it but its own, merged to the net change per user.
class NoticeLogRange : public testing::TestWithParam<RangeCase>
{
};

TEST_P(NoticeLogRange, RendersWhatTheReceiverMustHear)
{
    const RangeCase &c = GetParam();
    EXPECT_EQ(texts(Outgoing::fromLog(logOf(c.events), c.from, c.to, c.receiver)), c.frames);
}

const std::vector<RangeCase> rangeCases = {
    {"joins", {{true, ANN}, {true, BEN}, {true, CY}}, 0, 3, 9, {list("newjoin", {ANN, BEN, CY})}},
    {"own_join_left_out", {{true, ANN}, {true, BEN}, {true, CY}}, 0, 3, 2, {list("newjoin", {ANN, CY})}},
    {"newcomer_hears_only_later_ones", {{true, ANN}, {true, BEN}, {true, CY}}, 2, 3, 2, {list("newjoin", {CY})}},
    {"leaves", {{false, BEN}, {false, ANN}}, 0, 2, 9, {list("dropline", {BEN, ANN})}},
    {"rename", {{false, ANN}, {true, ANNA}}, 0, 2, 9, {list("dropline", {ANN}), list("newjoin", {ANNA})}},
    {"came_and_went", {{true, BEN}, {false, BEN}, {true, CY}}, 0, 3, 9, {list("newjoin", {CY})}},
    {"own_rename_is_nothing", {{false, BEN}, {true, BEN}}, 0, 2, 2, {}},
    {"empty_range", {{true, ANN}}, 1, 1, 9, {}},
};

INSTANTIATE_TEST_SUITE_P(Notices, NoticeLogRange, testing::ValuesIn(rangeCases),
                         [](const testing::TestParamInfo<RangeCase> &info) { return info.param.name; });

TEST(NoticeLogRange, RangesHandedOneAfterAnotherMergeIntoOne)
{
    const auto log = logOf({{true, ANN}, {true, BEN}, {true, CY}});
    Outgoing waiting = Outgoing::fromLog(log, 0, 1, 9);
    ASSERT_TRUE(waiting.absorb(Outgoing::fromLog(log, 1, 3, 9)));
    EXPECT_EQ(texts(waiting), std::vector<std::string>{list("newjoin", {ANN, BEN, CY})});
    // Another log's range, or a plain notice, waits as a message of its own.
    EXPECT_FALSE(waiting.absorb(Outgoing::fromLog(logOf({{true, ANN}}), 1, 1, 9)));
    EXPECT_FALSE(waiting.absorb(Outgoing::joined(ANN)));
}

} // namespace

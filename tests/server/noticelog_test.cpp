#include <memory>
#include <string>
#include <tuple>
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

std::shared_ptr<NoticeLog> logOf(const std::vector<Event> &events, std::size_t chunkBytes = 64 * 1024)
{
    auto log = std::make_shared<NoticeLog>(16, chunkBytes);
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
// it but its own, merged to the net change per user; the same whether the
// log's text sits in one piece or each entry in a piece of its own.
class NoticeLogRange : public testing::TestWithParam<std::tuple<RangeCase, std::size_t>>
{
};

TEST_P(NoticeLogRange, RendersWhatTheReceiverMustHear)
{
    const RangeCase &c = std::get<0>(GetParam());
    const auto log = logOf(c.events, std::get<1>(GetParam()));
    EXPECT_EQ(texts(Outgoing::fromLog(log, c.from, c.to, c.receiver)), c.frames);
    std::vector<std::string> written;
    for (const Frame &frame : Outgoing::fromLog(log, c.from, c.to, c.receiver).frames())
        written.push_back(frame.text());
    EXPECT_EQ(written, c.frames);
}

const std::vector<RangeCase> rangeCases = {
    {"joins", {{true, ANN}, {true, BEN}, {true, CY}}, 0, 3, 9, {list("newjoin", {ANN, BEN, CY})}},
    {"own_join_left_out", {{true, ANN}, {true, BEN}, {true, CY}}, 0, 3, 2, {list("newjoin", {ANN, CY})}},
    {"own_first_join_left_out", {{true, ANN}, {true, BEN}, {true, CY}}, 0, 3, 1, {list("newjoin", {BEN, CY})}},
    {"own_last_join_left_out", {{true, ANN}, {true, BEN}, {true, CY}}, 0, 3, 3, {list("newjoin", {ANN, BEN})}},
    {"newcomer_hears_only_later_ones", {{true, ANN}, {true, BEN}, {true, CY}}, 2, 3, 2, {list("newjoin", {CY})}},
    {"leaves", {{false, BEN}, {false, ANN}}, 0, 2, 9, {list("dropline", {BEN, ANN})}},
    {"rename", {{false, ANN}, {true, ANNA}}, 0, 2, 9, {list("dropline", {ANN}), list("newjoin", {ANNA})}},
    {"came_and_went", {{true, BEN}, {false, BEN}, {true, CY}}, 0, 3, 9, {list("newjoin", {CY})}},
    {"own_rename_is_nothing", {{false, BEN}, {true, BEN}}, 0, 2, 2, {}},
    {"empty_range", {{true, ANN}}, 1, 1, 9, {}},
};

INSTANTIATE_TEST_SUITE_P(Notices, NoticeLogRange,
                         testing::Combine(testing::ValuesIn(rangeCases), testing::Values(64 * 1024, 1)),
                         [](const testing::TestParamInfo<std::tuple<RangeCase, std::size_t>> &info) {
                             return std::get<0>(info.param).name +
                                    (std::get<1>(info.param) == 1 ? "_piece_per_entry" : "");
                         });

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

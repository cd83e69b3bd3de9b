#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "outgoing.h"
#include "userlists.h"

namespace {

struct Event
{
    bool joined;
    UserEntryPtr user;
};

struct MergeCase
{
    std::string name;
    std::vector<Event> events;
    std::vector<std::string> frames;
};

void PrintTo(const MergeCase &c, std::ostream *os)
{
    *os << c.name;
}

const UserEntryPtr ANN = user(1, "ann"), ANNA = user(1, "anna"), BEN = user(2, "ben"), CY = user(3, "cy");

// Notices that wait for one receiver, merged in arrival order, give the
// receiver the same final list as the notices one by one would.
class NoticeMerging : public testing::TestWithParam<MergeCase>
{
};

TEST_P(NoticeMerging, GivesTheNetChange)
{
    const MergeCase &c = GetParam();
    auto notice = [](const Event &e) { return e.joined ? Outgoing::joined(e.user) : Outgoing::left(e.user); };
    Outgoing waiting = notice(c.events.front());
    for (std::size_t i = 1; i < c.events.size(); ++i)
        ASSERT_TRUE(waiting.absorb(notice(c.events[i])));
    std::vector<std::string> frames;
    for (const auto &frame : waiting.render())
        frames.push_back(*frame);
    EXPECT_EQ(frames, c.frames);
}

const std::vector<MergeCase> mergeCases = {
    {"joins_in_order", {{true, ANN}, {true, BEN}, {true, CY}}, {list("newjoin", {ANN, BEN, CY})}},
    {"leaves_in_order", {{false, BEN}, {false, ANN}}, {list("dropline", {BEN, ANN})}},
    {"rename_is_leave_then_join", {{false, ANN}, {true, ANNA}}, {list("dropline", {ANN}), list("newjoin", {ANNA})}},
    {"renames_keep_the_last_name", {{false, ANN}, {true, ANNA}, {false, ANNA}, {true, ANN}},
     {list("dropline", {ANN}), list("newjoin", {ANN})}},
    {"join_then_leave_is_nothing", {{true, BEN}, {false, BEN}}, {}},
    {"join_leave_join_is_one_join", {{true, BEN}, {false, BEN}, {true, BEN}}, {list("newjoin", {BEN})}},
    {"known_user_leaves_after_rename", {{false, ANN}, {true, ANNA}, {false, ANNA}}, {list("dropline", {ANN})}},
    {"mixed_users", {{true, CY}, {false, ANN}, {true, BEN}}, {list("dropline", {ANN}), list("newjoin", {CY, BEN})}},
};

INSTANTIATE_TEST_SUITE_P(Notices, NoticeMerging, testing::ValuesIn(mergeCases),
                         [](const testing::TestParamInfo<MergeCase> &info) { return info.param.name; });

TEST(NoticeMerging, SharedNoticeIsNotChangedForOtherReceivers)
{
    const Outgoing fresh = Outgoing::joined(ANN);
    Outgoing forOne = fresh;
    ASSERT_TRUE(forOne.absorb(Outgoing::joined(BEN)));
    EXPECT_EQ(*fresh.render().at(0), list("newjoin", {ANN}));
    EXPECT_EQ(*forOne.render().at(0), list("newjoin", {ANN, BEN}));
}

TEST(NoticeMerging, OnlyNoticesMergeAndOnlyUpToTheBound)
{
    Outgoing text = Outgoing::text(std::make_shared<const std::string>("{}"));
    EXPECT_FALSE(text.absorb(Outgoing::joined(ANN)));
    Outgoing notice = Outgoing::joined(ANN);
    EXPECT_FALSE(notice.absorb(Outgoing::text(std::make_shared<const std::string>("{}"))));
    for (std::size_t fd = 2; fd <= Outgoing::MAX_MERGED; ++fd)
        ASSERT_TRUE(notice.absorb(Outgoing::joined(user(static_cast<int>(fd), "u"))));
    EXPECT_FALSE(notice.absorb(Outgoing::joined(user(100000, "u"))));
}

struct ListCase
{
    std::string name;
    Roster roster;
    int asker;
    Roster expected;
};

void PrintTo(const ListCase &c, std::ostream *os)
{
    *os << c.name;
}

// One list serialised once is shared by all askers; each answer leaves its asker out.
class UserListAnswer : public testing::TestWithParam<ListCase>
{
};

TEST_P(UserListAnswer, LeavesOutTheAsker)
{
    const ListCase &c = GetParam();
    // One chunk for all, and a chunk for each entry.
    for (std::size_t chunk : {UserList::CHUNK, std::size_t(1)}) {
        SCOPED_TRACE(chunk);
        const auto shared = UserList::of(c.roster, chunk);
        EXPECT_EQ(*Outgoing::users(*shared, c.asker).render().at(0), list("onlineClients", c.expected));
        // What is written is the same text, gathered from its pieces.
        const std::vector<Frame> frames = Outgoing::users(*shared, c.asker).frames();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].text(), list("onlineClients", c.expected));
        EXPECT_EQ(frames[0].size(), list("onlineClients", c.expected).size());
    }
}

// Users joining after an answer was taken are not in it, and are in the next.
TEST(UserListGrowing, AnswersKeepWhatTheyListed)
{
    for (std::size_t chunk : {UserList::CHUNK, std::size_t(40)}) {
        SCOPED_TRACE(chunk);
        const auto grown = UserList::of({ANN}, chunk);
        const Outgoing before = Outgoing::users(*grown, 2);
        grown->append(BEN);
        const Outgoing asker = Outgoing::users(*grown, 2);
        grown->append(CY);
        EXPECT_EQ(before.frames().at(0).text(), list("onlineClients", {ANN}));
        EXPECT_EQ(asker.frames().at(0).text(), list("onlineClients", {ANN}));
        EXPECT_EQ(Outgoing::users(*grown, 1).frames().at(0).text(), list("onlineClients", {BEN, CY}));
        EXPECT_EQ(Outgoing::users(*grown, 9).frames().at(0).text(), list("onlineClients", {ANN, BEN, CY}));
    }
}

const std::vector<ListCase> listCases = {
    {"asker_in_the_middle", {ANN, BEN, CY}, 2, {ANN, CY}},
    {"asker_first", {ANN, BEN, CY}, 1, {BEN, CY}},
    {"asker_last", {ANN, BEN, CY}, 3, {ANN, BEN}},
    {"asker_alone", {BEN}, 2, {}},
    {"asker_not_joined", {ANN, BEN}, 7, {ANN, BEN}},
    {"nobody", {}, 2, {}},
};

INSTANTIATE_TEST_SUITE_P(Lists, UserListAnswer, testing::ValuesIn(listCases),
                         [](const testing::TestParamInfo<ListCase> &info) { return info.param.name; });

} // namespace

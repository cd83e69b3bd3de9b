#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "outgoing.h"

namespace {

UserEntryPtr user(int fd, const std::string &nickname)
{
    auto entry = std::make_shared<UserEntry>();
    entry->fd = fd;
    entry->json = "{\"fd\":" + std::to_string(fd) + ",\"nickname\":\"" + nickname + "\"}";
    return entry;
}

std::string list(const std::string &kind, const std::vector<UserEntryPtr> &users)
{
    std::string text = "{\"stype\":\"" + kind + "\",\"arrayUser\":[";
    for (std::size_t i = 0; i < users.size(); ++i)
        text += (i ? "," : "") + users[i]->json;
    return text + "]}";
}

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

TEST(UserList, LeavesOutTheAsker)
{
    const auto roster = std::make_shared<const Roster>(Roster{ANN, BEN, CY});
    EXPECT_EQ(*Outgoing::users(roster, 2).render().at(0), list("onlineClients", {ANN, CY}));
    EXPECT_EQ(*Outgoing::users(std::make_shared<const Roster>(), 2).render().at(0), list("onlineClients", {}));
}

} // namespace

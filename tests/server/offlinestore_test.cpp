#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "chatroom.h"
#include "outcomeframes.h"
#include "offlinecourier.h"
#include "sqliteofflinestore.h"
#include "testjson.h"

namespace {

using Clock = OfflineStore::Clock;
using std::chrono::hours;
using std::chrono::seconds;

// A fresh directory for one test's store file, removed after it.
class StoreDir
{
public:
    StoreDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "offlinestore-XXXXXX").string();
        path_ = mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~StoreDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string file() const { return path_ + "/offline.db"; }

private:
    std::string path_;
};

// --- the store alone --------------------------------------------------------

struct BoundCase
{
    const char *name;
    OfflineStore::Limits limits;
    // Texts kept, each `bytes` long, one an hour.
    int texts;
    std::size_t bytes;
    // Read this long after the last was kept.
    hours readAfter;
    // The texts (by number, from 0) still waiting, oldest first.
    std::vector<int> left;
    // Lines logged about dropping.
    bool logged;
};

void PrintTo(const BoundCase &c, std::ostream *os)
{
    *os << c.name;
}

OfflineStore::Limits limits(std::size_t count, std::size_t bytes, hours age)
{
    OfflineStore::Limits l;
    l.maxCount = count;
    l.maxBytes = bytes;
    l.maxAge = age;
    return l;
}

class StoreBounds : public testing::TestWithParam<BoundCase>
{
};

TEST_P(StoreBounds, DropTheOldestFirstAndSaySo)
{
    const BoundCase &c = GetParam();
    StoreDir dir;
    Clock::time_point now{hours(24 * 365 * 50)};
    std::vector<std::string> logs;
    SqliteOfflineStore store(dir.file(), c.limits, [&](const std::string &line) { logs.push_back(line); },
                             [&] { return now; });
    for (int i = 0; i < c.texts; ++i) {
        std::string frame = std::to_string(i) + ":";
        frame.resize(c.bytes, 'x');
        EXPECT_TRUE(store.keep("alice", frame, now)) << i;
        if (i + 1 < c.texts)
            now += hours(1);
    }
    // Another account's texts are not counted against alice's.
    ASSERT_TRUE(store.keep("bob", "for bob", now));
    now += c.readAfter;
    std::vector<int> left;
    for (const OfflineStore::Waiting &w : store.waiting("alice"))
        left.push_back(std::stoi(w.frame.substr(0, w.frame.find(':'))));
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(!logs.empty(), c.logged);
    if (c.readAfter < c.limits.maxAge) {
        EXPECT_EQ(store.waiting("bob").size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, StoreBounds,
    testing::Values(BoundCase{"within_bounds_in_order", limits(10, 1000, hours(100)), 4, 10, hours(0), {0, 1, 2, 3}, false},
                    BoundCase{"over_count", limits(3, 1000, hours(100)), 5, 10, hours(0), {2, 3, 4}, true},
                    BoundCase{"over_bytes", limits(100, 35, hours(100)), 5, 10, hours(0), {2, 3, 4}, true},
                    BoundCase{"past_age_when_read", limits(100, 1000, hours(10)), 4, 10, hours(9), {2, 3}, true},
                    BoundCase{"all_past_age", limits(100, 1000, hours(10)), 3, 10, hours(20), {}, true}),
    [](const testing::TestParamInfo<BoundCase> &info) { return std::string(info.param.name); });

TEST(OfflineStore, TextLargerThanTheBoundIsRefusedAndKeepsTheOthers)
{
    StoreDir dir;
    SqliteOfflineStore store(dir.file(), limits(10, 20, hours(1)), nullptr);
    ASSERT_TRUE(store.keep("alice", "small", Clock::now()));
    EXPECT_FALSE(store.keep("alice", std::string(21, 'x'), Clock::now()));
    ASSERT_EQ(store.waiting("alice").size(), 1u);
    EXPECT_EQ(store.waiting("alice")[0].frame, "small");
}

TEST(OfflineStore, RemovesUpToTheDeliveredAndSurvivesAReopen)
{
    StoreDir dir;
    std::uint64_t second = 0;
    {
        SqliteOfflineStore store(dir.file(), OfflineStore::Limits(), nullptr);
        for (const char *text : {"a", "b", "c"})
            ASSERT_TRUE(store.keep("alice", text, Clock::now()));
        ASSERT_TRUE(store.keep("bob", "d", Clock::now()));
        second = store.waiting("alice").at(1).seq;
        store.remove("alice", second);
        // Another account's numbers below or above are not touched.
        store.remove("bob", 0);
    }
    SqliteOfflineStore again(dir.file(), OfflineStore::Limits(), nullptr);
    const auto alice = again.waiting("alice");
    ASSERT_EQ(alice.size(), 1u);
    EXPECT_EQ(alice[0].frame, "c");
    EXPECT_GT(alice[0].seq, second);
    EXPECT_EQ(again.waiting("bob").size(), 1u);
    // What was removed is also out of the account's bound.
    again.remove("alice", alice[0].seq);
    EXPECT_TRUE(again.waiting("alice").empty());
}

TEST(OfflineStore, ReadsInPagesAfterTheLastRead)
{
    StoreDir dir;
    SqliteOfflineStore store(dir.file(), OfflineStore::Limits(), nullptr);
    for (const char *text : {"a", "b", "c", "d", "e"})
        ASSERT_TRUE(store.keep("alice", text, Clock::now()));
    ASSERT_TRUE(store.keep("bob", "x", Clock::now()));
    std::string read;
    std::uint64_t after = 0;
    std::vector<std::size_t> pages;
    for (auto page = store.waiting("alice", after, 2); !page.empty(); page = store.waiting("alice", after, 2)) {
        pages.push_back(page.size());
        for (const auto &text : page)
            read += text.frame;
        after = page.back().seq;
    }
    EXPECT_EQ(read, "abcde");
    EXPECT_EQ(pages, (std::vector<std::size_t>{2, 2, 1}));
    // Reading removes nothing.
    EXPECT_EQ(store.waiting("alice").size(), 5u);
}

TEST(OfflineStore, UnusableFileIsAnError)
{
    StoreDir dir;
    EXPECT_THROW(SqliteOfflineStore(dir.file() + "/no/such/dir/x.db", OfflineStore::Limits(), nullptr),
                 SqliteOfflineStore::Error);
}

// --- the room with a store ----------------------------------------------------

// A room keeping texts for "alice" and "bob", the accounts; their owners join verified.
class RoomKeeps : public testing::Test
{
protected:
    ChatRoom::Settings settings(OfflineStore *store)
    {
        ChatRoom::Settings s;
        s.offline = store;
        s.isAccount = [](const std::string &name) { return name == "alice" || name == "bob"; };
        s.wallClock = [this] { return wall; };
        return s;
    }

    int joined(const std::string &nickname, bool verified, ChatRoom::Outcome *outcome = nullptr)
    {
        const int fd = room->open();
        // The accounts check is the hub's; here its answer is given.
        EXPECT_TRUE(room->receive(fd, R"({"stype":"join","message":")" + nickname + R"("})").admission.pending);
        ChatRoom::Outcome o = room->admit(fd, nickname, verified);
        if (outcome)
            *outcome = std::move(o);
        return fd;
    }

    // `text` from `fd`; a text to keep is given to the store (unless it fails)
    // and the room told the store's answer, as the hub does off its lock.
    ChatRoom::Outcome send(int fd, const std::string &text, bool storeWorks = true)
    {
        ChatRoom::Outcome outcome = room->receive(fd, text);
        if (!outcome.keep.account.empty()) {
            const bool stored = storeWorks && store->keep(outcome.keep.account, outcome.keep.frame, outcome.keep.at);
            ChatRoom::Outcome answer = room->kept(outcome.keep, stored);
            for (auto &post : answer.posts)
                outcome.posts.push_back(std::move(post));
            outcome.stored = stored;
        }
        return outcome;
    }

    // What waits for `account`, as its reader will get it.
    std::vector<Json::Value> kept(const std::string &account)
    {
        std::vector<Json::Value> got;
        for (const OfflineStore::Waiting &w : store->waiting(account))
            got.push_back(parseJson(w.frame));
        return got;
    }

    StoreDir dir;
    Clock::time_point wall{seconds(1797600000) + std::chrono::milliseconds(42)};
    std::unique_ptr<SqliteOfflineStore> store =
        std::make_unique<SqliteOfflineStore>(dir.file(), OfflineStore::Limits(), nullptr);
    std::unique_ptr<ChatRoom> room = [this] {
        auto fresh = std::make_unique<ChatRoom>(
            [n = std::make_shared<int>(0)] { return "uuid-" + std::to_string(++*n); }, settings(store.get()));
        fresh->requireAdmission(true);
        return fresh;
    }();
};

struct KeepCase
{
    const char *name;
    bool senderVerified;
    // With "$left" standing for the identifier of a session of alice's that left.
    const char *request;
    const char *ack;
    // Kept for alice, to be delivered at her next verified join.
    bool kept;
};

void PrintTo(const KeepCase &c, std::ostream *os)
{
    *os << c.name;
}

class RoomKeepCases : public RoomKeeps, public testing::WithParamInterface<KeepCase>
{
};

TEST_P(RoomKeepCases, KeptOnlyForAnAccountAwayFromAVerifiedSender)
{
    const KeepCase &c = GetParam();
    // alice was here once, verified, and left; a namesake of "carol" too.
    const std::string aliceUuid = room->uuidOf(joined("alice", true));
    room->close(room->online().front());
    std::string request = c.request;
    const auto at = request.find("$left");
    if (at != std::string::npos)
        request.replace(at, 5, aliceUuid);

    const int sender = joined("bob", c.senderVerified);
    const ChatRoom::Outcome sent = send(sender, request);
    ASSERT_EQ(framesTo(sender, sent).size(), 1u);
    EXPECT_EQ(framesTo(sender, sent)[0], parseJson(c.ack));
    EXPECT_EQ(sent.stored, c.kept);

    const std::vector<Json::Value> got = kept("alice");
    ASSERT_EQ(got.size(), c.kept ? 1u : 0u);
    if (c.kept) {
        EXPECT_EQ(got[0]["stype"], "message");
        EXPECT_EQ(got[0]["message"], "while away");
        EXPECT_EQ(got[0]["form"], "bob");
        EXPECT_EQ(got[0]["id"], "m1");
        EXPECT_EQ(got[0]["time"], "2026-12-18T13:20:00.042Z");
    }
    // Her verified arrival asks for what waits, before anything live.
    ChatRoom::Outcome arrival;
    const int alice = joined("alice", true, &arrival);
    EXPECT_EQ(arrival.catchUpFd, alice);
    EXPECT_EQ(arrival.catchUpAccount, "alice");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RoomKeepCases,
    testing::Values(
        KeepCase{"to_account_away", true, R"({"stype":"to","to":"alice","message":"while away","id":"m1"})",
                 R"({"stype":"ack","id":"m1","count":0,"stored":1})", true},
        KeepCase{"to_uuid_of_a_session_that_left", true,
                 R"({"stype":"toUUID","toUUID":"$left","message":"while away","id":"m1"})",
                 R"({"stype":"ack","id":"m1","count":0,"stored":1})", true},
        KeepCase{"to_no_account", true, R"({"stype":"to","to":"carol","message":"while away","id":"m1"})",
                 R"({"stype":"ack","id":"m1","count":0})", false},
        KeepCase{"to_unknown_uuid", true, R"({"stype":"toUUID","toUUID":"nobody","message":"x","id":"m1"})",
                 R"({"stype":"ack","id":"m1","count":0})", false},
        KeepCase{"from_an_unverified_sender", false, R"({"stype":"to","to":"alice","message":"x","id":"m1"})",
                 R"({"stype":"ack","id":"m1","count":0})", false},
        KeepCase{"to_all", true, R"({"stype":"toall","message":"x","id":"m1"})",
                 R"({"stype":"ack","id":"m1","count":0})", false}),
    [](const testing::TestParamInfo<KeepCase> &info) { return std::string(info.param.name); });

TEST_F(RoomKeeps, KeptInOrderAndARetryKeptOnce)
{
    const int bob = joined("bob", true);
    for (int i = 0; i < 5; ++i) {
        wall += seconds(1);
        const ChatRoom::Outcome sent = send(
            bob, R"({"stype":"to","to":"alice","message":"text )" + std::to_string(i) + R"(","id":)" + std::to_string(i) + "}");
        ASSERT_TRUE(sent.stored) << i;
    }
    // A retry of a kept text is answered the same and not kept twice.
    const ChatRoom::Outcome retry = send(bob, R"({"stype":"to","to":"alice","message":"text 4","id":4})");
    EXPECT_TRUE(retry.keep.account.empty());
    EXPECT_EQ(framesTo(bob, retry).at(0), parseJson(R"({"stype":"ack","id":4,"count":0,"stored":1})"));

    const std::vector<Json::Value> got = kept("alice");
    ASSERT_EQ(got.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(got[i]["message"], "text " + std::to_string(i));
        EXPECT_EQ(got[i]["id"], i);
    }
    EXPECT_LT(got[0]["time"].asString(), got[4]["time"].asString());
}

TEST_F(RoomKeeps, TheSenderIsAnsweredWhenTheStoreAnswers)
{
    const int bob = joined("bob", true);
    const std::string text = R"({"stype":"to","to":"alice","message":"x","id":"a"})";
    // Handed to the store: no answer yet, and a retry meanwhile is dropped.
    const ChatRoom::Outcome first = room->receive(bob, text);
    ASSERT_EQ(first.keep.account, "alice");
    EXPECT_TRUE(framesTo(bob, first).empty());
    const ChatRoom::Outcome early = room->receive(bob, text);
    EXPECT_TRUE(early.keep.account.empty());
    EXPECT_TRUE(framesTo(bob, early).empty());
    // The store failed: nothing was kept, and a retry tries again.
    EXPECT_EQ(framesTo(bob, room->kept(first.keep, false)), std::vector<Json::Value>{parseJson(R"({"stype":"ack","id":"a","count":0})")});
    const ChatRoom::Outcome again = send(bob, text);
    ASSERT_TRUE(again.stored);
    EXPECT_EQ(framesTo(bob, again), std::vector<Json::Value>{parseJson(R"({"stype":"ack","id":"a","count":0,"stored":1})")});
    EXPECT_EQ(kept("alice").size(), 1u);
    // A sender gone before the store answered is told nothing.
    const ChatRoom::Outcome last = room->receive(bob, R"({"stype":"to","to":"alice","message":"y","id":"b"})");
    room->close(bob);
    EXPECT_TRUE(room->kept(last.keep, true).posts.empty());
}

TEST_F(RoomKeeps, OnlyTheVerifiedOwnerAsksForWhatWaits)
{
    const int bob = joined("bob", true);
    ASSERT_TRUE(send(bob, R"({"stype":"to","to":"alice","message":"x","id":1})").stored);
    ChatRoom::Outcome arrival;
    const int impostor = joined("alice", false, &arrival);
    EXPECT_EQ(arrival.catchUpFd, 0);
    // Becoming verified under the same name is an arrival.
    ChatRoom::Outcome verified = room->admit(impostor, "alice", true);
    EXPECT_EQ(verified.catchUpFd, impostor);
    room->close(impostor);
    ChatRoom::Outcome owner;
    const int alice = joined("alice", true, &owner);
    EXPECT_EQ(owner.catchUpFd, alice);
    EXPECT_EQ(kept("alice").size(), 1u);
    // Without a store nothing is asked for.
    room->keepOffline(nullptr, nullptr);
    room->close(alice);
    ChatRoom::Outcome bare;
    joined("alice", true, &bare);
    EXPECT_EQ(bare.catchUpFd, 0);
}

// --- the courier ----------------------------------------------------------------

// What the courier reports, collected for the test thread.
struct Reports
{
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::vector<std::string>> batches;
    int written = 0;

    template <class Done>
    void await(Done done)
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return done(); });
    }
};

TEST(OfflineCourier, ReadsInBatchesAndRemovesOnlyWhatWasWritten)
{
    StoreDir dir;
    auto store = std::make_unique<SqliteOfflineStore>(dir.file(), OfflineStore::Limits(), nullptr);
    for (const char *text : {"a", "b", "c", "d", "e"})
        ASSERT_TRUE(store->keep("alice", text, Clock::now()));
    Reports reports;
    std::vector<std::uint64_t> lastSeq;
    {
        OfflineCourier courier(
            *store, 2,
            [&](int fd, std::uint64_t generation, std::vector<OfflineStore::Waiting> batch) {
                EXPECT_EQ(fd, 7);
                EXPECT_EQ(generation, 3u);
                std::lock_guard<std::mutex> lock(reports.mutex);
                std::vector<std::string> texts;
                for (const auto &w : batch)
                    texts.push_back(w.frame);
                reports.batches.push_back(texts);
                lastSeq.push_back(batch.empty() ? 0 : batch.back().seq);
                reports.changed.notify_all();
            },
            [&](int, std::uint64_t) {
                std::lock_guard<std::mutex> lock(reports.mutex);
                ++reports.written;
                reports.changed.notify_all();
            });
        std::uint64_t after = 0;
        for (std::size_t i = 0; i < 3; ++i) {
            courier.read(7, 3, "alice", after);
            reports.await([&] { return reports.batches.size() == i + 1; });
            after = lastSeq.back();
        }
        EXPECT_EQ(reports.batches,
                  (std::vector<std::vector<std::string>>{{"a", "b"}, {"c", "d"}, {"e"}}));
        // Only the first batch was written before the server died.
        courier.written(7, 3, "alice", lastSeq[0]);
        reports.await([&] { return reports.written == 1; });
    }
    store = std::make_unique<SqliteOfflineStore>(dir.file(), OfflineStore::Limits(), nullptr);
    std::string left;
    for (const auto &w : store->waiting("alice"))
        left += w.frame;
    EXPECT_EQ(left, "cde");
}

} // namespace

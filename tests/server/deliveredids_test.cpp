/*
 * Checks DeliveredIds, which keeps a count under a sender and id pair until a time window ends. A
 * per-sender bound and an overall bound evict the oldest entries, and ids longer than a fixed
 * length are never kept. Each test calls remember and find with explicit time points offset from
 * T0, so expiry follows only the times passed in.
 */
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "deliveredids.h"

namespace {

using std::chrono::milliseconds;
// A value-initialized time_point is the clock's epoch; every time in these tests is an offset from
// it.
const DeliveredIds::Clock::time_point T0{};

TEST(DeliveredIds, KeptForTheWindowThenGone)
{
    DeliveredIds ids(milliseconds(1000));
    ids.remember("s", "1", 3, T0);
    EXPECT_EQ(ids.find("s", "1", T0 + milliseconds(999)), 3u);
    // The window is half-open: stored at T0 with 1000 ms, the entry is found at 999 ms and gone at
    // 1000 ms. The size check that follows shows that this find also dropped the expired entry.
    EXPECT_EQ(ids.find("s", "1", T0 + milliseconds(1000)), std::nullopt);
    EXPECT_EQ(ids.size(), 0u);
    // Sender and id are one key: neither matches alone or run together.
    ids.remember("ab", "c", 1, T0);
    EXPECT_EQ(ids.find("a", "bc", T0), std::nullopt);
    EXPECT_EQ(ids.find("ab", "c", T0), 1u);
}

TEST(DeliveredIds, SenderBoundForgetsItsOldestOnly)
{
    // The arguments are a 1000 ms window, at most 3 entries per sender and at most 100 in all, so
    // only the per-sender bound is reached here.
    DeliveredIds ids(milliseconds(1000), 3, 100);
    ids.remember("other", "x", 1, T0);
    for (int i = 1; i <= 5; ++i)
        ids.remember("s", std::to_string(i), i, T0 + milliseconds(i));
    const auto now = T0 + milliseconds(10);
    EXPECT_EQ(ids.find("s", "1", now), std::nullopt);
    EXPECT_EQ(ids.find("s", "2", now), std::nullopt);
    for (int i = 3; i <= 5; ++i)
        EXPECT_EQ(ids.find("s", std::to_string(i), now), std::size_t(i));
    EXPECT_EQ(ids.find("other", "x", now), 1u);
    EXPECT_EQ(ids.size(), 4u);
    // What is left still expires in order.
    EXPECT_EQ(ids.find("s", "5", T0 + milliseconds(1004)), 5u);
    EXPECT_EQ(ids.size(), 1u);
}

TEST(DeliveredIds, RoomBoundForgetsTheOldestOfAll)
{
    DeliveredIds ids(milliseconds(1000), 10, 3);
    ids.remember("s1", "a", 1, T0);
    ids.remember("s2", "b", 2, T0 + milliseconds(1));
    ids.remember("s1", "c", 3, T0 + milliseconds(2));
    ids.remember("s3", "d", 4, T0 + milliseconds(3));
    EXPECT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids.find("s1", "a", T0 + milliseconds(4)), std::nullopt);
    EXPECT_EQ(ids.find("s2", "b", T0 + milliseconds(4)), 2u);
    EXPECT_EQ(ids.find("s1", "c", T0 + milliseconds(4)), 3u);
    EXPECT_EQ(ids.find("s3", "d", T0 + milliseconds(4)), 4u);
}

TEST(DeliveredIds, LongIdsAreNotKept)
{
    DeliveredIds ids(milliseconds(1000));
    // An id of exactly kMaxIdBytes is kept; one byte more is not stored at all.
    const std::string longest(DeliveredIds::kMaxIdBytes, 'i');
    ids.remember("s", longest, 1, T0);
    ids.remember("s", longest + "i", 1, T0);
    EXPECT_EQ(ids.find("s", longest, T0), 1u);
    EXPECT_EQ(ids.find("s", longest + "i", T0), std::nullopt);
    EXPECT_EQ(ids.size(), 1u);
}

} // namespace

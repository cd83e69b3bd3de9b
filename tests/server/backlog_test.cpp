#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "backlog.h"
#include "ledger.h"

namespace {

// A connection over its bound waits; it is woken once, when its debt is down
// to half the bound, whoever pays and in whatever order.
TEST(Backlog, WakesOnceWhenPaidDownToHalf)
{
    Ledger ledger(1000000);
    const auto backlog = std::make_shared<Backlog>(ledger, 100);
    int woken = 0;
    auto first = backlog->charge(60);
    auto second = backlog->charge(30);
    auto third = backlog->charge(20);
    ASSERT_TRUE(backlog->over());
    ASSERT_TRUE(backlog->waitUntilPaid([&] { ++woken; }));
    first.reset(); // 50 owed: exactly half
    EXPECT_EQ(woken, 1);
    second.reset();
    third.reset();
    EXPECT_EQ(woken, 1);
    EXPECT_EQ(backlog->owed(), 0u);
    EXPECT_EQ(ledger.total(), 0u);
    // Nothing to wait for once paid.
    EXPECT_FALSE(backlog->waitUntilPaid([&] { ++woken; }));
    EXPECT_EQ(woken, 1);
}

TEST(Backlog, StaysAsleepAboveHalf)
{
    Ledger ledger(1000000);
    const auto backlog = std::make_shared<Backlog>(ledger, 100);
    int woken = 0;
    auto big = backlog->charge(90);
    auto small = backlog->charge(20);
    ASSERT_TRUE(backlog->waitUntilPaid([&] { ++woken; }));
    small.reset(); // 90 owed
    EXPECT_EQ(woken, 0);
    big.reset();
    EXPECT_EQ(woken, 1);
}

// A big room raises every connection's bound: a sender is not held to one
// broadcast at a time; it waits again once the room shrinks.
TEST(Backlog, RoomFloorRaisesTheBound)
{
    Ledger ledger(1000000);
    const auto backlog = std::make_shared<Backlog>(ledger, 100);
    auto owed = backlog->charge(300);
    ASSERT_TRUE(backlog->over());
    ledger.setConnectionFloor(1000);
    EXPECT_FALSE(backlog->over());
    EXPECT_FALSE(backlog->waitUntilPaid([] {}));
    ledger.setConnectionFloor(400);
    EXPECT_FALSE(backlog->over());
    int woken = 0;
    ASSERT_TRUE(backlog->waitUntilPaid([&] { ++woken; })); // 300 owed, above half of 400
    auto more = backlog->charge(200);
    EXPECT_TRUE(backlog->over());
    owed.reset(); // 200 owed: half of 400
    EXPECT_EQ(woken, 1);
}

// The room's total wakes every waiting connection at once.
TEST(Ledger, WakesEveryWaiterWhenTheRoomHasSpace)
{
    Ledger ledger(100);
    const auto a = std::make_shared<Backlog>(ledger, 1000);
    const auto b = std::make_shared<Backlog>(ledger, 1000);
    auto fromA = a->charge(80);
    auto fromB = b->charge(40);
    ASSERT_TRUE(ledger.full());
    int woken = 0;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(ledger.waitForRoom([&] { ++woken; }));
    fromB.reset(); // 80 in the room
    EXPECT_EQ(woken, 0);
    fromA.reset();
    EXPECT_EQ(woken, 3);
    EXPECT_FALSE(ledger.waitForRoom([&] { ++woken; }));
    EXPECT_EQ(woken, 3);
}

} // namespace

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backlog.h"
#include "ledger.h"
#include "outgoing.h"
#include "outqueue.h"

namespace {

// One sender's broadcast of `bytes` to `receivers`, charged as the room charges it.
Outgoing broadcast(const std::shared_ptr<Backlog> &sender, std::size_t bytes, std::size_t receivers)
{
    Outgoing message = Outgoing::text(std::make_shared<const std::string>(bytes, 'x'));
    message.attach(sender->charge(message.cost(receivers), message.copyCost()));
    return message;
}

struct Room
{
    Ledger ledger{1 << 30};
    std::shared_ptr<Backlog> sender = std::make_shared<Backlog>(ledger, 1 << 30);
};

// A receiver that takes nothing while the others read lets go of the sender's
// debt once over its floor; one that keeps pace with the others holds it.
TEST(OutQueue, OnlyAReceiverBehindTheOthersLetsGoOfTheSender)
{
    Room room;
    OutQueue silent(room.ledger, 1 << 20, 4096);
    OutQueue reader(room.ledger, 1 << 20, 4096);
    std::vector<Frame> frames;
    for (int i = 0; i < 20; ++i) {
        Outgoing message = broadcast(room.sender, 1000, 2);
        silent.push(message);
        reader.push(std::move(message));
        // The reader is written as fast as it comes.
        frames.clear();
        ASSERT_TRUE(reader.take(frames));
        reader.written();
    }
    EXPECT_TRUE(silent.lagging());
    EXPECT_FALSE(reader.lagging());
    EXPECT_EQ(room.sender->owed(), 0u) << "the sender is still held by the silent receiver";
    EXPECT_GT(silent.bytes(), 20000u);

    // Two receivers alike (a burst both read later) hold the sender.
    Room burst;
    OutQueue a(burst.ledger, 1 << 20, 4096);
    OutQueue b(burst.ledger, 1 << 20, 4096);
    for (int i = 0; i < 20; ++i) {
        Outgoing message = broadcast(burst.sender, 1000, 2);
        a.push(message);
        b.push(std::move(message));
    }
    EXPECT_FALSE(a.lagging());
    EXPECT_FALSE(b.lagging());
    EXPECT_GT(burst.sender->owed(), 20000u);
    for (OutQueue *queue : {&a, &b}) {
        while (true) {
            std::vector<Frame> taken;
            if (!queue->take(taken))
                break;
            queue->written();
        }
    }
    EXPECT_EQ(burst.sender->owed(), 0u);
    EXPECT_EQ(burst.ledger.queued(), 0u);
}

// Over its bound a receiver is given up on: what waited is dropped and paid
// back, and nothing is queued to it any more.
TEST(OutQueue, OverTheBoundDropsEverythingAndRefusesMore)
{
    Room room;
    OutQueue queue(room.ledger, 10000, 1 << 20);
    OutQueue::Push last = OutQueue::Push::Queued;
    int pushed = 0;
    while (last != OutQueue::Push::Overflow && pushed < 100) {
        last = queue.push(broadcast(room.sender, 1000, 1));
        ++pushed;
    }
    ASSERT_EQ(last, OutQueue::Push::Overflow);
    EXPECT_LT(pushed, 12);
    EXPECT_EQ(queue.bytes(), 0u);
    EXPECT_EQ(room.sender->owed(), 0u);
    EXPECT_EQ(room.ledger.queued(), 0u);
    EXPECT_EQ(queue.push(broadcast(room.sender, 10, 1)), OutQueue::Push::Dropped);
    std::vector<Frame> frames;
    EXPECT_FALSE(queue.take(frames));
}

} // namespace

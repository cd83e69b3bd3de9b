/*
 * Drives PrintQueue against a fake Terminal sink that can be held shut, so that writes block. The
 * tests check four things: frames and own texts come out in arrival order; with a byte budget,
 * frames pushed while the sink is stuck are dropped beyond the budget and replaced in place by a
 * dropped-count text; finish with no wait gives up on queued frames, writing an unprinted-count
 * text but keeping notices and later texts; and a single frame over the budget is still written.
 */
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "printqueue.h"

namespace {

// The fixed-width number lets Drops size its budget in whole frames.
std::unique_ptr<thread_data> frame(int i)
{
    char number[16];
    std::snprintf(number, sizeof number, "%06d", i); // every frame the same size
    const std::string text = R"({"stype":"message","form":"a","fuuid":"u","ffd":1,"message":")"
                             + std::string(number) + "\"}";
    return thread_data::copyOf(1, -19, text.data(), text.size());
}

std::string block(int i)
{
    // What the queue should write for frame i, produced by the same thread_fun the queue is
    // expected to use.
    return thread_fun(*frame(i));
}

// An hour stands for an unbounded wait in these tests.
const std::chrono::hours kNoLimit(1);

// A terminal that takes nothing until it is opened, and says when a write has begun.
class Terminal
{
public:
    explicit Terminal(bool open) : m_open(open) {}

    PrintQueue::Sink sink()
    {
        // Counting and notifying before waiting lets waitForWrite see that the queue has handed a
        // text over even while the terminal is shut.
        return [this](const std::string &text) {
            std::unique_lock<std::mutex> lock(m_mutex);
            ++m_writes;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_open; });
            m_out += text;
        };
    }
    // Returns once any write has begun, which tells the test that frame 0 has left the queue and
    // the sink is holding it.
    void waitForWrite()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_writes > 0; });
    }
    void open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    std::string out()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_out;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open;
    int m_writes = 0;
    std::string m_out;
};

TEST(PrintQueue, FramesAndOwnTextsInArrivalOrder)
{
    Terminal terminal(true);
    PrintQueue queue(terminal.sink());
    std::string expected;
    // An own text every 1000 frames checks that texts interleave with frames exactly where they
    // were pushed.
    for (int i = 0; i < 5000; ++i) {
        ASSERT_TRUE(queue.push(frame(i)));
        expected += block(i);
        if (i % 1000 == 0) {
            queue.say("own " + std::to_string(i) + "\r\n");
            expected += "own " + std::to_string(i) + "\r\n";
        }
    }
    queue.finish(kNoLimit);
    EXPECT_EQ(terminal.out(), expected);
}

// While the terminal is stuck on frame 0, a queue with room for `room` frames
// takes that many more; later frames are dropped and the gap is shown where
// they were.
struct DropCase
{
    const char *name;
    int room;
    int whileStuck;
};

void PrintTo(const DropCase &c, std::ostream *os)
{
    *os << c.name;
}

class Drops : public testing::TestWithParam<DropCase>
{
};

TEST_P(Drops, AreCountedInPlace)
{
    const DropCase &c = GetParam();
    // Example: room 5 gives a budget of 6 frame costs. Frame 0 takes one, frames 1 to 5 fit, and
    // frame 6 is refused.
    const std::size_t frameCost = PrintQueue::kItemCost + frame(0)->size;
    Terminal terminal(false);
    // Frame 0 counts until it has been written.
    PrintQueue queue(terminal.sink(), frameCost * std::size_t(c.room + 1));

    ASSERT_TRUE(queue.push(frame(0)));
    terminal.waitForWrite();
    std::string expected = block(0);
    for (int n = 1; n <= c.whileStuck; ++n) {
        const bool kept = queue.push(frame(n));
        EXPECT_EQ(kept, n <= c.room) << n;
        if (kept)
            expected += block(n);
    }
    // One count text stands for all dropped frames, after the kept ones; for flood that is 10000 −
    // 3 = 9997.
    if (c.whileStuck > c.room)
        expected += PrintQueue::droppedText(std::size_t(c.whileStuck - c.room));
    terminal.open();
    queue.finish(kNoLimit);
    EXPECT_EQ(terminal.out(), expected);
}

const DropCase kDropCases[] = {
    {"fits", 5, 5},
    {"oneTooMany", 5, 6},
    {"flood", 3, 10000},
    {"roomForOne", 1, 50},
};

INSTANTIATE_TEST_SUITE_P(Table, Drops, testing::ValuesIn(kDropCases),
                         [](const testing::TestParamInfo<DropCase> &info) { return info.param.name; });

TEST(PrintQueue, FinishDropsWhatTheTerminalHasNotTakenButKeepsOwnTexts)
{
    Terminal terminal(false);
    PrintQueue queue(terminal.sink());
    ASSERT_TRUE(queue.push(frame(0)));
    terminal.waitForWrite();
    for (int i = 1; i <= 7; ++i)
        ASSERT_TRUE(queue.push(frame(i)));
    queue.notice("closing\r\n");
    // The terminal is stuck: finishing must not wait for it.
    queue.finish(std::chrono::milliseconds(0));
    // After finish, push refuses frames, while say below is still written.
    EXPECT_FALSE(queue.push(frame(8)));
    queue.say("after\r\n");
    terminal.open();
    // Waits until everything queued so far has reached the terminal.
    EXPECT_TRUE(queue.waitWritten(kNoLimit));
    // The notice, queued after frames 1 to 7, comes out before the count of those 7 unprinted
    // frames.
    EXPECT_EQ(terminal.out(),
              block(0) + "closing\r\n" + PrintQueue::unprintedText(7) + "after\r\n");
}

TEST(PrintQueue, TextsSaidAfterTheWorkerEndedAreStillWritten)
{
    Terminal terminal(true);
    PrintQueue queue(terminal.sink());
    ASSERT_TRUE(queue.push(frame(0)));
    queue.finish(kNoLimit);
    EXPECT_TRUE(queue.waitWritten(kNoLimit));
    queue.say("late\r\n");
    EXPECT_TRUE(queue.waitWritten(kNoLimit));
    EXPECT_EQ(terminal.out(), block(0) + "late\r\n");
}

TEST(PrintQueue, OneLargeFrameIsNeverDropped)
{
    Terminal terminal(true);
    // A 100-byte budget is far below this frame of over 1000 bytes, yet push must keep it.
    PrintQueue queue(terminal.sink(), 100);
    const std::string big = R"({"stype":"message","message":")" + std::string(1000, 'x') + "\"}";
    EXPECT_TRUE(queue.push(thread_data::copyOf(1, -19, big.data(), big.size())));
    queue.finish(kNoLimit);
    EXPECT_NE(terminal.out().find(std::string(1000, 'x')), std::string::npos);
}

} // namespace

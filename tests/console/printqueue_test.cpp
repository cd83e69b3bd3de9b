#include <cstdint>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "printqueue.h"

namespace {

// Workers that start in the opposite order of their tickets still print in
// ticket order, each block whole; a skipped ticket does not hold the rest up.
struct Case
{
    const char *name;
    int tickets;
    std::vector<int> skipped;
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

class PrintOrder : public testing::TestWithParam<Case>
{
};

TEST_P(PrintOrder, FollowsTickets)
{
    const Case &c = GetParam();
    std::string out;
    PrintQueue queue([&out](const std::string &block) { out += block; });

    std::vector<std::uint64_t> tickets;
    for (int i = 0; i < c.tickets; ++i)
        tickets.push_back(queue.take());

    std::string expected;
    std::vector<std::thread> workers;
    for (int i = c.tickets - 1; i >= 0; --i) {
        bool skip = false;
        for (int s : c.skipped)
            skip = skip || s == i;
        const std::string block = "block " + std::to_string(i) + "\nsecond line\n";
        if (!skip)
            expected = block + expected;
        workers.emplace_back([&queue, ticket = tickets[size_t(i)], block, skip] {
            if (skip)
                queue.skip(ticket);
            else
                queue.print(ticket, block);
        });
    }
    for (std::thread &t : workers)
        t.join();
    EXPECT_EQ(out, expected);

    // Later texts of the console itself come after all of them.
    queue.printInTurn("tail\n");
    EXPECT_EQ(out, expected + "tail\n");
}

const Case kCases[] = {
    {"one", 1, {}},
    {"many", 200, {}},
    {"skipFirst", 5, {0}},
    {"skipMiddleAndLast", 6, {2, 3, 5}},
    {"skipAll", 4, {0, 1, 2, 3}},
};

INSTANTIATE_TEST_SUITE_P(Table, PrintOrder, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case> &info) { return info.param.name; });

} // namespace

// Handlers posted through a read turn: each runs after the handler that
// posted it has returned, in the order posted, within the turn up to its
// bound, and the rest still run, through the io_context.
#include "readturn.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <vector>

namespace {

struct Chain
{
    explicit Chain(ReadTurn &turn, int length, int throwAt = -1)
        : turn(turn), length(length), throwAt(throwAt)
    {
    }

    // One link: records itself and posts the next, as a read does when the
    // next message is already buffered.
    void step(int i)
    {
        ++depth;
        nestedRuns += depth > 1;
        order.push_back(i);
        if (i + 1 < length)
            boost::asio::post(boost::asio::bind_executor(turn.executor(), [this, i] { step(i + 1); }));
        --depth;
        if (i == throwAt)
            throw std::runtime_error("handler failed");
    }

    ReadTurn &turn;
    const int length;
    const int throwAt;
    int depth = 0;
    int nestedRuns = 0;
    std::vector<int> order;
};

struct TurnCase
{
    const char *name;
    int length;
    int throwAt;     // the link that throws, -1 for none
    int inFirstTurn; // links run before the io_context runs
};

class ReadTurnRuns : public ::testing::TestWithParam<TurnCase>
{
};

TEST_P(ReadTurnRuns, AfterThePosterInOrderAndNoneLost)
{
    const TurnCase &c = GetParam();
    boost::asio::io_context ioc;
    ReadTurn turn(ioc.get_executor());
    Chain chain(turn, c.length, c.throwAt);
    try {
        turn.run([&] { chain.step(0); });
    } catch (const std::runtime_error &) {
    }
    EXPECT_EQ(chain.order.size(), static_cast<std::size_t>(c.inFirstTurn));
    ioc.run();
    ASSERT_EQ(chain.order.size(), static_cast<std::size_t>(c.length));
    for (int i = 0; i < c.length; ++i)
        EXPECT_EQ(chain.order[i], i);
    EXPECT_EQ(chain.nestedRuns, 0);
}

INSTANTIATE_TEST_SUITE_P(
        Chains, ReadTurnRuns,
        ::testing::Values(TurnCase{"WithinTheBound", 10, -1, 10},
                          TurnCase{"BeyondTheBound", 200, -1, ReadTurn::kMaxPerTurn + 1},
                          TurnCase{"AfterAThrow", 10, 3, 4}),
        [](const ::testing::TestParamInfo<TurnCase> &info) { return std::string(info.param.name); });

} // namespace

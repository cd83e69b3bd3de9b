/*
 * Checks that EndpointText::of joins host and port with a colon and wraps the host in square
 * brackets when it is an IPv6 literal. This includes a literal with a zone suffix or an embedded
 * IPv4 form, while IPv4 addresses and names stay bare; ports 0 and 65535 mark the ends of the
 * range.
 */
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "endpointtext.h"

namespace {

using Case = std::tuple<std::string, unsigned, std::string>;

class EndpointTextOf : public testing::TestWithParam<Case>
{
};

TEST_P(EndpointTextOf, HostAndPort)
{
    EXPECT_EQ(EndpointText::of(std::get<0>(GetParam()), std::get<1>(GetParam())), std::get<2>(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Table, EndpointTextOf,
                         testing::Values(Case{"127.0.0.1", 9753, "127.0.0.1:9753"},
                                         Case{"::1", 4000, "[::1]:4000"},
                                         Case{"fe80::1%lo", 1, "[fe80::1%lo]:1"},
                                         Case{"::ffff:127.0.0.1", 65535, "[::ffff:127.0.0.1]:65535"},
                                         Case{"localhost", 0, "localhost:0"}));

} // namespace

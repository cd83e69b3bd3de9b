#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "natsurls.h"

namespace {

struct UrlCase
{
    std::string name;
    std::string list;
    std::vector<std::string> split;
    std::string shown;
};

void PrintTo(const UrlCase &c, std::ostream *os)
{
    *os << c.name;
}

class NatsUrlList : public testing::TestWithParam<UrlCase>
{
};

// Secrets never reach a log line; everything else of the address does.
TEST_P(NatsUrlList, SplitAndShownWithoutSecrets)
{
    const UrlCase &c = GetParam();
    EXPECT_EQ(NatsUrls::split(c.list), c.split);
    EXPECT_EQ(NatsUrls::shown(c.list), c.shown);
}

INSTANTIATE_TEST_SUITE_P(Cluster, NatsUrlList, testing::ValuesIn(std::vector<UrlCase>{
    {"plain", "nats://127.0.0.1:4222", {"nats://127.0.0.1:4222"}, "nats://127.0.0.1:4222"},
    {"several_with_spaces", "nats://a:4222, tls://b:4223 ,nats://[::1]:4224",
     {"nats://a:4222", "tls://b:4223", "nats://[::1]:4224"}, "nats://a:4222,tls://b:4223,nats://[::1]:4224"},
    {"password", "nats://mivo:s3cret@host:4222", {"nats://mivo:s3cret@host:4222"}, "nats://mivo:***@host:4222"},
    {"password_with_at", "tls://mivo:p@ss@host:4222", {"tls://mivo:p@ss@host:4222"}, "tls://mivo:***@host:4222"},
    {"token", "nats://t0ken@host:4222", {"nats://t0ken@host:4222"}, "nats://***@host:4222"},
    {"mixed_list", "nats://a:1,nats://u:p@b:2", {"nats://a:1", "nats://u:p@b:2"}, "nats://a:1,nats://u:***@b:2"},
    {"no_scheme", "u:p@host:4222", {"u:p@host:4222"}, "u:***@host:4222"},
}), [](const testing::TestParamInfo<UrlCase> &info) { return info.param.name; });

} // namespace

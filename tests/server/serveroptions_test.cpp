#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "serveroptions.h"

namespace {

struct OptionsCase
{
    std::string name;
    std::vector<std::string> args;
    ServerOptions::Result result;
    std::string host;
    unsigned short port;
    std::size_t maxMessage;
    bool quiet;
};

void PrintTo(const OptionsCase &c, std::ostream *os)
{
    *os << c.name;
}

class OptionsParsing : public testing::TestWithParam<OptionsCase>
{
};

TEST_P(OptionsParsing, Parses)
{
    const OptionsCase &c = GetParam();
    ServerOptions options;
    std::string error;
    ASSERT_EQ(options.parse(c.args, error), c.result) << error;
    if (c.result == ServerOptions::Result::Error) {
        EXPECT_FALSE(error.empty());
    }
    if (c.result != ServerOptions::Result::Run)
        return;
    EXPECT_EQ(options.host, c.host);
    EXPECT_EQ(options.port, c.port);
    EXPECT_EQ(options.maxMessage, c.maxMessage);
    EXPECT_EQ(options.quiet, c.quiet);
}

TEST(OptionsLimits, ReadAsGiven)
{
    ServerOptions options;
    std::string error;
    ASSERT_EQ(options.parse({"--threads", "3", "--stall-ms", "250", "--max-per-address", "9", "--max-fragments", "2"}, error),
              ServerOptions::Result::Run);
    EXPECT_EQ(options.threads, 3u);
    EXPECT_EQ(options.stallTimeout.count(), 250);
    EXPECT_EQ(options.maxPerAddress, 9u);
    EXPECT_EQ(options.maxFragments, 2u);
    EXPECT_TRUE(options.tlsCert.empty());
    ASSERT_EQ(options.parse({"--max-connections", "7", "--max-backlog", "4096", "--stop-grace-ms", "0"}, error),
              ServerOptions::Result::Run);
    EXPECT_EQ(options.maxConnections, 7u);
    EXPECT_EQ(options.maxBacklog, 4096u);
    EXPECT_EQ(options.stopGrace.count(), 0);
}

TEST(OptionsTls, CertificateAndKeyTogether)
{
    ServerOptions options;
    std::string error;
    ASSERT_EQ(options.parse({"--tls-key", "k.pem", "--tls-cert", "c.pem"}, error), ServerOptions::Result::Run);
    EXPECT_EQ(options.tlsCert, "c.pem");
    EXPECT_EQ(options.tlsKey, "k.pem");
}

TEST(OptionsCluster, ReadAsGiven)
{
    ServerOptions options;
    std::string error;
    ASSERT_EQ(options.parse({"--cluster", "nats://127.0.0.1:4222,tls://[::1]:4223", "--node-name", "b",
                             "--heartbeat-ms", "50", "--node-expiry-ms", "300", "--cluster-replicas", "3",
                             "--cluster-credentials", "room.creds", "--reconcile-ms", "200", "--cluster-ca", "ca.pem"},
                            error),
              ServerOptions::Result::Run);
    EXPECT_EQ(options.cluster, "nats://127.0.0.1:4222,tls://[::1]:4223");
    EXPECT_EQ(options.nodeName, "b");
    EXPECT_EQ(options.heartbeat.count(), 50);
    EXPECT_EQ(options.nodeExpiry.count(), 300);
    EXPECT_EQ(options.clusterReplicas, 3u);
    EXPECT_EQ(options.clusterCredentials, "room.creds");
    EXPECT_EQ(options.reconcile.count(), 200);
    EXPECT_EQ(options.clusterCa, "ca.pem");
}

using R = ServerOptions::Result;
const std::vector<OptionsCase> optionCases = {
    {"defaults", {}, R::Run, "127.0.0.1", 9753, 65536, false},
    {"all_set", {"--host", "::1", "--port", "0", "--max-message", "1024", "--quiet"}, R::Run, "::1", 0, 1024, true},
    {"highest_port", {"--port", "65535"}, R::Run, "127.0.0.1", 65535, 65536, false},
    {"help", {"--help"}, R::Help, "", 0, 0, false},
    {"port_too_big", {"--port", "65536"}, R::Error, "", 0, 0, false},
    {"port_negative", {"--port", "-1"}, R::Error, "", 0, 0, false},
    {"port_not_number", {"--port", "80x"}, R::Error, "", 0, 0, false},
    {"port_huge", {"--port", "99999999999999999999999"}, R::Error, "", 0, 0, false},
    {"port_missing_value", {"--port"}, R::Error, "", 0, 0, false},
    {"max_message_zero", {"--max-message", "0"}, R::Error, "", 0, 0, false},
    {"max_message_too_big", {"--max-message", "1073741825"}, R::Error, "", 0, 0, false},
    {"host_empty", {"--host", ""}, R::Error, "", 0, 0, false},
    {"unknown_option", {"--verbose"}, R::Error, "", 0, 0, false},
    {"threads_too_many", {"--threads", "1025"}, R::Error, "", 0, 0, false},
    {"stall_zero", {"--stall-ms", "0"}, R::Error, "", 0, 0, false},
    {"per_address_zero", {"--max-per-address", "0"}, R::Error, "", 0, 0, false},
    {"connections_zero", {"--max-connections", "0"}, R::Error, "", 0, 0, false},
    {"backlog_below_1024", {"--max-backlog", "1023"}, R::Error, "", 0, 0, false},
    {"stop_grace_too_long", {"--stop-grace-ms", "3600001"}, R::Error, "", 0, 0, false},
    {"tls_cert_alone", {"--tls-cert", "c.pem"}, R::Error, "", 0, 0, false},
    {"tls_key_alone", {"--tls-key", "k.pem"}, R::Error, "", 0, 0, false},
    {"tls_cert_empty", {"--tls-cert", "", "--tls-key", "k.pem"}, R::Error, "", 0, 0, false},
    {"tls_key_missing_value", {"--tls-cert", "c.pem", "--tls-key"}, R::Error, "", 0, 0, false},
    {"fragments_not_number", {"--max-fragments", "many"}, R::Error, "", 0, 0, false},
    {"cluster_empty", {"--cluster", ""}, R::Error, "", 0, 0, false},
    {"cluster_empty_server", {"--cluster", "nats://a:4222, ,nats://b:4222"}, R::Error, "", 0, 0, false},
    {"cluster_trailing_comma", {"--cluster", "nats://a:4222,"}, R::Error, "", 0, 0, false},
    {"replicas_zero", {"--cluster-replicas", "0"}, R::Error, "", 0, 0, false},
    {"replicas_over_five", {"--cluster-replicas", "6"}, R::Error, "", 0, 0, false},
    {"credentials_empty", {"--cluster-credentials", ""}, R::Error, "", 0, 0, false},
    {"reconcile_too_short", {"--reconcile-ms", "5"}, R::Error, "", 0, 0, false},
    {"heartbeat_too_short", {"--heartbeat-ms", "9"}, R::Error, "", 0, 0, false},
    {"expiry_not_after_heartbeat", {"--heartbeat-ms", "500", "--node-expiry-ms", "500"}, R::Error, "", 0, 0, false},
};

INSTANTIATE_TEST_SUITE_P(CommandLine, OptionsParsing, testing::ValuesIn(optionCases),
                         [](const testing::TestParamInfo<OptionsCase> &info) { return info.param.name; });

} // namespace

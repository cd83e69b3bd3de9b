#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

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
    ASSERT_EQ(options.parse({"--threads", "3", "--stall-ms", "250", "--max-per-address", "9", "--max-fragments", "2",
                             "--max-rooms-per-user", "4", "--max-room-members", "5"},
                            error),
              ServerOptions::Result::Run);
    EXPECT_EQ(options.threads, 3u);
    EXPECT_EQ(options.stallTimeout.count(), 250);
    EXPECT_EQ(options.maxPerAddress, 9u);
    EXPECT_EQ(options.maxFragments, 2u);
    EXPECT_EQ(options.maxRoomsPerUser, 4u);
    EXPECT_EQ(options.maxRoomMembers, 5u);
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
    {"accounts_only_without_file", {"--accounts-only"}, R::Error, "", 0, 0, false},
    {"plain_passwords_without_file", {"--allow-plain-passwords"}, R::Error, "", 0, 0, false},
    {"password_file_empty", {"--password-file", ""}, R::Error, "", 0, 0, false},
    {"password_poll_too_short", {"--password-file", "f", "--password-poll-ms", "9"}, R::Error, "", 0, 0, false},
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
    {"rooms_per_user_zero", {"--max-rooms-per-user", "0"}, R::Error, "", 0, 0, false},
    {"room_members_missing_value", {"--max-room-members"}, R::Error, "", 0, 0, false},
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

struct AgeCase
{
    const char *name;
    std::vector<std::string> args;
    // 0: refused.
    long long seconds;
};

void PrintTo(const AgeCase &c, std::ostream *os)
{
    *os << c.name;
}

class OfflineOptions : public testing::TestWithParam<AgeCase>
{
};

TEST_P(OfflineOptions, AgeTakesAUnit)
{
    const AgeCase &c = GetParam();
    ServerOptions options;
    std::string error;
    const ServerOptions::Result result = options.parse(c.args, error);
    if (c.seconds == 0) {
        EXPECT_EQ(result, ServerOptions::Result::Error);
        EXPECT_FALSE(error.empty());
        return;
    }
    ASSERT_EQ(result, ServerOptions::Result::Run) << error;
    EXPECT_EQ(options.offlineMaxAge.count(), c.seconds);
    // What --print-config writes reads back the same.
    ServerOptions again;
    ASSERT_EQ(again.parse({"--offline-max-age", std::to_string(c.seconds) + "s"}, error), ServerOptions::Result::Run);
    EXPECT_EQ(again.offlineMaxAge, options.offlineMaxAge);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, OfflineOptions,
    testing::Values(AgeCase{"default_thirty_days", {}, 30LL * 24 * 3600},
                    AgeCase{"days", {"--offline-max-age", "7d"}, 7LL * 24 * 3600},
                    AgeCase{"hours", {"--offline-max-age", "12h"}, 12LL * 3600},
                    AgeCase{"minutes", {"--offline-max-age", "15m"}, 900},
                    AgeCase{"bare_seconds", {"--offline-max-age", "90"}, 90},
                    AgeCase{"zero", {"--offline-max-age", "0d"}, 0},
                    AgeCase{"unit_alone", {"--offline-max-age", "d"}, 0},
                    AgeCase{"unknown_unit", {"--offline-max-age", "3w"}, 0},
                    AgeCase{"over_ten_years", {"--offline-max-age", "3651d"}, 0},
                    AgeCase{"count_zero", {"--offline-max-count", "0"}, 0},
                    AgeCase{"store_file_with_cluster", {"--store", "s.db", "--cluster", "nats://a:4222"}, 0},
                    AgeCase{"store_in_the_cluster", {"--store", "nats", "--cluster", "nats://a:4222"}, 30LL * 24 * 3600}),
    [](const testing::TestParamInfo<AgeCase> &info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(CommandLine, OptionsParsing, testing::ValuesIn(optionCases),
                         [](const testing::TestParamInfo<OptionsCase> &info) { return info.param.name; });

TEST(OfflineOptions, TheClusterStoreNeedsACluster)
{
    // The cluster may also come from the environment, so this is checked after it.
    ServerOptions options;
    std::string error;
    ASSERT_EQ(options.parse({"--store", "nats"}, error), ServerOptions::Result::Run) << error;
    EXPECT_FALSE(options.storeFits(error));
    EXPECT_NE(error.find("--cluster"), std::string::npos) << error;
    options.cluster = "nats://a:4222";
    EXPECT_TRUE(options.storeFits(error));
    options.store = "kept.db";
    EXPECT_FALSE(options.storeFits(error));
}

TEST(OptionsAccounts, ReadAsGiven)
{
    ServerOptions options;
    std::string error;
    ASSERT_EQ(options.parse({"--accounts-only", "--password-file", "accounts", "--allow-plain-passwords",
                             "--password-poll-ms", "50", "--loopback-is-remote"}, error),
              ServerOptions::Result::Run)
        << error;
    EXPECT_EQ(options.passwordFile, "accounts");
    EXPECT_TRUE(options.accountsOnly);
    EXPECT_TRUE(options.allowPlainPasswords);
    EXPECT_TRUE(options.loopbackIsRemote);
    EXPECT_EQ(options.passwordPoll.count(), 50);
    ServerOptions plain;
    ASSERT_EQ(plain.parse({}, error), ServerOptions::Result::Run);
    EXPECT_TRUE(plain.passwordFile.empty());
    EXPECT_FALSE(plain.accountsOnly || plain.allowPlainPasswords || plain.loopbackIsRemote);
}

} // namespace

namespace {

// A configuration file for one test, removed afterwards. Cases run as
// separate processes at once, so the name carries the process id.
class ConfigFile
{
public:
    explicit ConfigFile(const std::string &text)
        : path_(testing::TempDir() + "chat_server_" + std::to_string(::getpid()) + "_"
                + std::to_string(++count_) + ".conf")
    {
        std::ofstream(path_) << text;
    }
    ~ConfigFile() { std::remove(path_.c_str()); }
    const std::string &path() const { return path_; }

private:
    static inline int count_ = 0;
    std::string path_;
};

struct ConfigCase
{
    std::string name;
    std::string file;
    std::vector<std::string> args; // besides --config FILE, which comes first
    ServerOptions::Result result;
    unsigned short port;
    std::string logLevel;
    std::string errorPart; // on Error, a part of the message
};

void PrintTo(const ConfigCase &c, std::ostream *os)
{
    *os << c.name;
}

class ConfigFiles : public testing::TestWithParam<ConfigCase>
{
};

TEST_P(ConfigFiles, ReadUnderTheCommandLine)
{
    const ConfigCase &c = GetParam();
    const ConfigFile file(c.file);
    std::vector<std::string> args{"--config", file.path()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ServerOptions options;
    std::string error;
    ASSERT_EQ(options.parse(args, error), c.result) << error;
    if (c.result == ServerOptions::Result::Error) {
        EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
        return;
    }
    EXPECT_EQ(options.port, c.port);
    EXPECT_EQ(options.logLevel, c.logLevel);
    EXPECT_EQ(options.configFile, file.path());
}

using R = ServerOptions::Result;
INSTANTIATE_TEST_SUITE_P(
    Rows, ConfigFiles,
    testing::Values(
        ConfigCase{"keys_as_long_options", "port = 1234\nlog-level = debug\n", {}, R::Run, 1234, "debug", ""},
        ConfigCase{"comments_and_blank_lines", "# the chat\n\n  port=77   # inline\n", {}, R::Run, 77, "info", ""},
        ConfigCase{"switch_in_file", "quiet = true\n", {}, R::Run, 9753, "warn", ""},
        ConfigCase{"command_line_wins", "port = 1234\nlog-level = debug\n", {"--port", "99"}, R::Run, 99, "debug", ""},
        ConfigCase{"command_line_wins_over_switch", "quiet = true\n", {"--log-level", "error"}, R::Run, 9753, "error", ""},
        ConfigCase{"unknown_key", "colour = red\n", {}, R::Error, 0, "", "colour"},
        ConfigCase{"bad_value_named", "port = http\n", {}, R::Error, 0, "", "--port takes"},
        ConfigCase{"no_equals_sign", "port 1234\n", {}, R::Error, 0, "", ".conf"},
        ConfigCase{"key_twice", "port = 1\nport = 2\n", {}, R::Error, 0, "", "port"},
        ConfigCase{"no_nested_config", "config = /etc/other.conf\n", {}, R::Error, 0, "", "config"},
        ConfigCase{"checks_apply_to_the_file", "tls-cert = c.pem\n", {}, R::Error, 0, "", "--tls-key"}),
    [](const testing::TestParamInfo<ConfigCase> &info) { return info.param.name; });

TEST(ConfigFiles, MissingFileSaysSo)
{
    ServerOptions options;
    std::string error;
    ASSERT_EQ(options.parse({"--config", testing::TempDir() + "no_such_dir/chat.conf"}, error), R::Error);
    EXPECT_NE(error.find("no_such_dir/chat.conf"), std::string::npos) << error;
}

TEST(PrintedConfig, MasksSecretsAndReadsBack)
{
    ServerOptions options;
    std::string error;
    ASSERT_EQ(options.parse({"--cluster", "nats://chat:s3cret@10.0.0.1:4222", "--port", "4567", "--rate-limit",
                             "2.5,10", "--allowed-origins", "https://a.example, https://b.example",
                             "--print-config"},
                            error),
              R::PrintConfig)
        << error;
    const std::string text = options.configText();
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
    EXPECT_NE(text.find("cluster = nats://chat:***@10.0.0.1:4222"), std::string::npos) << text;

    // The printed settings, with the masked URL replaced, are a configuration
    // file that gives the same settings.
    std::string reread = text;
    reread.replace(reread.find("cluster = "), std::string::npos, "");
    const ConfigFile file(reread);
    ServerOptions again;
    ASSERT_EQ(again.parse({"--config", file.path()}, error), R::Run) << error << "\n" << reread;
    EXPECT_EQ(again.port, 4567);
    EXPECT_EQ(again.rateLimit, 2.5);
    EXPECT_EQ(again.rateBurst, 10u);
    EXPECT_EQ(again.allowedOrigins, (std::vector<std::string>{"https://a.example", "https://b.example"}));
}

struct LimitCase
{
    std::string name;
    std::vector<std::string> args;
    bool valid;
};

void PrintTo(const LimitCase &c, std::ostream *os)
{
    *os << c.name;
}

class OperatorOptions : public testing::TestWithParam<LimitCase>
{
};

TEST_P(OperatorOptions, CheckedAsGiven)
{
    ServerOptions options;
    std::string error;
    EXPECT_EQ(options.parse(GetParam().args, error), GetParam().valid ? R::Run : R::Error) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, OperatorOptions,
    testing::Values(LimitCase{"rate", {"--rate-limit", "5,20"}, true},
                    LimitCase{"rate_fraction", {"--rate-limit", "0.5,1"}, true},
                    LimitCase{"rate_without_burst", {"--rate-limit", "5"}, false},
                    LimitCase{"rate_zero", {"--rate-limit", "0,5"}, false},
                    LimitCase{"rate_burst_zero", {"--rate-limit", "5,0"}, false},
                    LimitCase{"rate_negative", {"--rate-limit", "-5,5"}, false},
                    LimitCase{"log_level_unknown", {"--log-level", "verbose"}, false},
                    LimitCase{"log_format_unknown", {"--log-format", "xml"}, false},
                    LimitCase{"proxy_protocol_without_proxies", {"--proxy-protocol"}, false},
                    LimitCase{"proxy_protocol", {"--proxy-protocol", "--trusted-proxies", "10.0.0.0/8"}, true},
                    LimitCase{"drain_seconds", {"--drain-seconds", "0"}, true},
                    LimitCase{"drain_seconds_words", {"--drain-seconds", "soon"}, false},
                    LimitCase{"abbreviation_refused", {"--po", "1"}, false}),
    [](const testing::TestParamInfo<LimitCase> &info) { return info.param.name; });

} // namespace

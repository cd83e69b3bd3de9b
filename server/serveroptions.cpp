/*
 * Turns the command line, and the configuration file it may name, into the fields of
 * ServerOptions, and renders those fields back as configuration text. parse registers every option
 * with boost::program_options, reads each value as a string, checks it with the local helpers
 * (parseNumber, parseAge, parseRate, splitList) and only then writes the field; options not given
 * leave their fields as they were. Cross-option rules follow, and the returned Result says whether
 * to run, print help, the version or the settings, or stop with the message left in error.
 */
#include "serveroptions.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include <boost/program_options.hpp>

#include "natsurls.h"

namespace po = boost::program_options;

namespace {

// Whole-string decimal number within [min, max].
bool parseNumber(const std::string &text, unsigned long long min, unsigned long long max,
                 unsigned long long &out)
{
    // The largest unsigned long long has 20 digits, so longer text cannot fit; the digit loop
    // below also turns away signs, spaces and a leading plus, which strtoull would otherwise
    // accept.
    if (text.empty() || text.size() > 20)
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    // errno is cleared first so that an ERANGE seen next comes from this strtoull, meaning a
    // 20-digit text above the type's maximum.
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    if (errno != 0 || value < min || value > max)
        return false;
    out = value;
    return true;
}

// "90s", "15m", "12h", "30d"; a bare number is seconds.
bool parseAge(const std::string &text, std::chrono::seconds &out)
{
    if (text.empty())
        return false;
    // A trailing unit letter sets the multiplier and is dropped; with no letter the whole text
    // must be digits, read as seconds.
    unsigned long long unit = 1;
    std::string digits = text;
    switch (text.back()) {
    case 's': unit = 1; digits.pop_back(); break;
    case 'm': unit = 60; digits.pop_back(); break;
    case 'h': unit = 3600; digits.pop_back(); break;
    case 'd': unit = 24 * 3600; digits.pop_back(); break;
    default: break;
    }
    unsigned long long value = 0;
    // The upper bound is 3650 days counted in the chosen unit (3650 for d, 87600 for h, 5256000
    // for m, 315360000 for s or none), so value * unit never passes 315360000 seconds; the lower
    // bound 1 refuses "0d", and a lone "h" leaves no digits and fails.
    if (!parseNumber(digits, 1, 3650ull * 24 * 3600 / unit, value))
        return false;
    out = std::chrono::seconds(value * unit);
    return true;
}

std::vector<std::string> splitList(const std::string &text)
{
    std::vector<std::string> items;
    std::string item;
    std::istringstream in(text);
    // Splits on commas and trims spaces and tabs; getline yields nothing after a trailing comma
    // and blank items are skipped, so " a, ,b," gives {"a", "b"}.
    while (std::getline(in, item, ',')) {
        const auto first = item.find_first_not_of(" \t");
        const auto last = item.find_last_not_of(" \t");
        // When a non-blank character is found, last is found too, so last - first + 1 is the
        // trimmed length.
        if (first != std::string::npos)
            items.push_back(item.substr(first, last - first + 1));
    }
    return items;
}

std::string joinList(const std::vector<std::string> &items)
{
    std::string text;
    // Commas with no spaces; an empty list gives an empty string, which configText shows as an
    // unset key.
    for (const std::string &item : items)
        text += (text.empty() ? "" : ",") + item;
    return text;
}

// "RATE,BURST": a rate above zero (fractions allowed) and a whole burst of at least 1.
bool parseRate(const std::string &text, double &rate, unsigned &burst)
{
    // Only the first comma splits, so "5,6,7" leaves "6,7" as the burst, which parseNumber
    // refuses.
    const auto comma = text.find(',');
    if (comma == std::string::npos)
        return false;
    const std::string ratePart = text.substr(0, comma);
    // Only digits and dots pass, so signs, exponents, "inf" and "nan" never reach strtod.
    if (ratePart.empty() || ratePart.find_first_not_of("0123456789.") != std::string::npos)
        return false;
    char *end = nullptr;
    // strtod must use the whole part: "1.2.3" stops at the second dot and "." consumes nothing,
    // both leaving end off the terminator. "0.5,10" gives a rate of 0.5 and a burst of 10.
    const double value = std::strtod(ratePart.c_str(), &end);
    unsigned long long count = 0;
    if (*end != '\0' || !std::isfinite(value) || value <= 0 || value > 1e6
        || !parseNumber(text.substr(comma + 1), 1, 1000000, count))
        return false;
    // The outputs are written only after every check has passed, so a refused text leaves rate and
    // burst as they were.
    rate = value;
    burst = static_cast<unsigned>(count);
    return true;
}

std::string rateText(double rate, unsigned burst)
{
    std::ostringstream out;
    // Default stream formatting, so 20 prints as "20" and 0.5 as "0.5", in the RATE,BURST shape
    // parseRate reads.
    out << rate << ',' << burst;
    return out.str();
}

// The text usage() returns; the names and ranges it lists sit apart from the checks in parse and
// have to be kept in step with them.
const char *const kUsage =
    "usage: chat_server [OPTION]...\n"
    "\n"
    "The chat's WebSocket server. Options may also be given in a configuration\n"
    "file (--config): one \"key = value\" per line, the keys being the long\n"
    "options without their dashes (\"port = 9753\", \"quiet = true\"), \"#\"\n"
    "starting a comment. The command line overrides the file.\n"
    "\n"
    "General:\n"
    "  --config FILE          read options from FILE; re-read on SIGHUP\n"
    "  --print-config         print the settings in force (secrets masked) and exit\n"
    "  --help                 print this text and exit\n"
    "  --version              print the version and exit\n"
    "\n"
    "Listening:\n"
    "  --host H               address or name to listen on (default 127.0.0.1)\n"
    "  --port P               TCP port, 0 for any free one (default 9753)\n"
    "  --threads N            network threads, 0 for one per two processors (default 0)\n"
    "  --tls-cert FILE        serve wss:// with this PEM certificate chain\n"
    "  --tls-key FILE         and this PEM private key (both or neither); both\n"
    "                         are re-read on SIGHUP\n"
    "  --proxy-protocol       connections from --trusted-proxies start with a\n"
    "                         PROXY protocol header (v1 or v2) naming the client\n"
    "  --trusted-proxies L    comma-separated networks (CIDR) of the balancers\n"
    "\n"
    "Limits:\n"
    "  --max-message BYTES    largest accepted message (default 65536)\n"
    "  --max-fragments N      frames of one incoming message (default 4096)\n"
    "  --max-per-address N    connections from one address (default 4096)\n"
    "  --max-connections N    connections from all addresses together (default 100000)\n"
    "  --max-backlog BYTES    close a receiver (1008, \"too slow\") when more than this\n"
    "                         waits for it (default 16777216)\n"
    "  --max-rooms-per-user N group rooms one user may be in at once (default 1000)\n"
    "  --max-room-members N   members of one group room (default 1000000)\n"
    "  --stall-ms MS          cut a receiver when nothing could be written to it\n"
    "                         for this long (default 20000)\n"
    "  --rate-limit R,B       chat requests and joins per connection: R a second,\n"
    "                         bursts of B (default 20,60); over it, requests are\n"
    "                         refused, and a client that keeps on is closed (1008)\n"
    "  --allowed-origins L    comma-separated Origin values browsers may connect\n"
    "                         from (default any); clients sending no Origin are\n"
    "                         always let in\n"
    "\n"
    "Offline texts (for accounts that are away):\n"
    "  --store FILE           keep texts for verified accounts with nobody online\n"
    "                         in this SQLite file, delivered at their next join\n"
    "                         (default: none kept); with --cluster give \"nats\":\n"
    "                         one stream MIVO_OFFLINE for all nodes, with the\n"
    "                         replicas of --cluster-replicas\n"
    "  --offline-max-age AGE  drop kept texts older than AGE: a number with s, m,\n"
    "                         h or d (default 30d)\n"
    "  --offline-max-count N  texts kept per account, oldest dropped first\n"
    "                         (default 100000)\n"
    "  --offline-max-bytes B  bytes kept per account (default 16777216)\n"
    "\n"
    "Operations:\n"
    "  --admin HOST:PORT      plain HTTP endpoint: GET /healthz, /readyz, /metrics\n"
    "                         and POST /drain (default none)\n"
    "  --drain-seconds S      a drain (SIGUSR2 or POST /drain) closes its users\n"
    "                         over this long (default 30)\n"
    "  --stop-grace-ms MS     on SIGTERM/SIGINT, wait this long for peers to answer\n"
    "                         the close before leaving anyway (default 5000)\n"
    "  --log-level L          debug, info, warn or error (default info)\n"
    "  --log-format F         text (time, level, message) or json: one object per\n"
    "                         line (default text)\n"
    "  --quiet                only warnings and errors (--log-level warn)\n"
    "\n"
    "Cluster:\n"
    "  --cluster URLS         join the room shared through these NATS servers\n"
    "                         (nats:// or tls://, comma-separated; default: the\n"
    "                         environment variable MIVO_NATS_URL, if set)\n"
    "  --cluster-credentials FILE  a NATS .creds file, or USER:PASSWORD on its\n"
    "                         first line\n"
    "  --cluster-ca FILE      PEM authorities to check tls:// NATS servers with\n"
    "                         (default: the system's)\n"
    "  --cluster-replicas N   replicas of the presence bucket, created or changed\n"
    "                         at start (1 to 5; default: as it is, 1 when new)\n"
    "  --node-name N          this node's name in the room (default: random)\n"
    "  --heartbeat-ms MS      how often this node says it is alive (default 1000)\n"
    "  --node-expiry-ms MS    a node silent this long has its users dropped\n"
    "                         (default 5000)\n"
    "  --reconcile-ms MS      how often presence in NATS is checked and repaired\n"
    "                         (default 5000)\n"
    "\n"
    "Accounts:\n"
    "  --password-file FILE   names listed here (name:hash lines, made with\n"
    "                         chat_passwd) need their password; re-read on SIGHUP\n"
    "                         and whenever it changes\n"
    "  --accounts-only        only names listed in the password file may join\n"
    "  --allow-plain-passwords  take passwords over plain ws:// from other machines\n"
    "  --password-poll-ms MS  how often the password file is looked at for changes\n"
    "                         (default 2000)\n"
    "  --loopback-is-remote   for tests: a peer on this machine counts as remote\n"
    "\n"
    "Signals: SIGHUP reloads the configuration file, the TLS certificate and key,\n"
    "and the limits; SIGUSR2 drains; SIGTERM and SIGINT stop at once, closing\n"
    "every connection as going away (1001).\n"
    "\n"
    "Exit status: 0 stopped by a signal, 1 could not serve, 2 bad options.\n";

} // namespace

std::string ServerOptions::usage()
{
    return kUsage;
}

const char *ServerOptions::version()
{
#ifdef MIVO_VERSION
    // MIVO_VERSION, when defined at build time, has to be a string literal, since it is joined to
    // the literals around it.
    return "chat_server " MIVO_VERSION "\n";
#else
    return "chat_server\n";
#endif
}

ServerOptions::Result ServerOptions::parse(const std::vector<std::string> &args, std::string &error)
{
    // Every value is read as text and checked here, so the messages say what is allowed.
    po::options_description settings;
    // Each of these takes one string value; the switches registered below read as false when
    // absent.
    const char *const valued[] = {"host", "port", "max-message", "threads", "stall-ms", "max-per-address",
                                  "max-connections", "max-backlog", "stop-grace-ms", "max-fragments", "max-rooms-per-user", "max-room-members", "tls-cert", "tls-key", "cluster", "node-name",
                                  "heartbeat-ms", "node-expiry-ms", "log-level", "log-format", "admin",
                                  "drain-seconds", "rate-limit", "allowed-origins", "trusted-proxies",
                                  "cluster-credentials", "cluster-ca", "cluster-replicas", "reconcile-ms",
                                  "password-file", "password-poll-ms",
                                  "store", "offline-max-age", "offline-max-count", "offline-max-bytes"};
    for (const char *name : valued)
        settings.add_options()(name, po::value<std::string>());
    settings.add_options()("quiet", po::bool_switch())("proxy-protocol", po::bool_switch());
    settings.add_options()("accounts-only", po::bool_switch())("allow-plain-passwords", po::bool_switch())(
        "loopback-is-remote", po::bool_switch());
    // config, print-config, help and version exist only on the command line: the file is parsed
    // against settings alone, so naming any of them there is an unknown option and an Error.
    po::options_description commandLine;
    commandLine.add(settings);
    commandLine.add_options()("config", po::value<std::string>())("print-config", po::bool_switch())(
        "help,h", po::bool_switch())("version", po::bool_switch());

    po::variables_map given;
    try {
        // With guessing off, a shortened name such as --max-conn is refused instead of being
        // matched to the one option it begins.
        po::store(po::command_line_parser(args).options(commandLine).style(
                      po::command_line_style::unix_style & ~po::command_line_style::allow_guessing).run(),
                  given);
    } catch (const po::error &e) {
        error = e.what();
        return Result::Error;
    }
    // Help and version are answered before the file is opened, so they work even when the
    // configuration file is missing or bad; an error on the command line itself still comes first.
    if (given["help"].as<bool>())
        return Result::Help;
    if (given["version"].as<bool>())
        return Result::Version;
    if (given.count("config")) {
        // Recorded before the open, so configFile holds the name even when reading fails.
        configFile = given["config"].as<std::string>();
        std::ifstream file(configFile);
        if (!file) {
            error = "cannot read the configuration file " + configFile + ": " + std::strerror(errno);
            return Result::Error;
        }
        try {
            // Stored after the command line, whose values therefore win.
            po::store(po::parse_config_file(file, settings), given);
        } catch (const po::error &e) {
            error = configFile + ": " + e.what();
            return Result::Error;
        }
    }

    // Copies an option's string into out; an absent option leaves out untouched and succeeds,
    // while an empty value is an error naming the option.
    const auto text = [&](const char *name, std::string &out) {
        if (!given.count(name))
            return true;
        const std::string &value = given[name].as<std::string>();
        if (value.empty()) {
            error = std::string("--") + name + " needs a value";
            return false;
        }
        out = value;
        return true;
    };
    // Checks an option's text with parseNumber against [min, max] and only then hands the value to
    // apply, which writes the field; --port 70000 fails with "--port takes a number from 0 to
    // 65535".
    const auto number = [&](const char *name, unsigned long long min, unsigned long long max,
                            const std::string &what, const std::function<void(unsigned long long)> &apply) {
        if (!given.count(name))
            return true;
        unsigned long long value = 0;
        if (!parseNumber(given[name].as<std::string>(), min, max, value)) {
            error = std::string("--") + name + " takes " + what;
            return false;
        }
        apply(value);
        return true;
    };
    // Options that need a second step are staged here as text; format starts as "text", so jsonLog
    // below is false on any parse without --log-format json.
    std::string format = "text";
    std::string rate;
    std::string origins;
    std::string proxies;
    std::string age;
    // Capped so that the derived queue bound cannot overflow.
    const bool ok =
        text("host", host) && text("tls-cert", tlsCert) && text("tls-key", tlsKey) && text("cluster", cluster)
        && text("node-name", nodeName) && text("admin", admin) && text("log-level", logLevel)
        && text("log-format", format) && text("rate-limit", rate) && text("allowed-origins", origins)
        && text("trusted-proxies", proxies) && text("cluster-credentials", clusterCredentials)
        && text("cluster-ca", clusterCa) && text("password-file", passwordFile) && text("store", store)
        && text("offline-max-age", age)
        && number("password-poll-ms", 10, 3600 * 1000, "milliseconds from 10 to 3600000",
                  [&](unsigned long long v) { passwordPoll = std::chrono::milliseconds(v); })
        && number("offline-max-count", 1, 1ull << 30, "a number from 1 to 1073741824",
                  [&](unsigned long long v) { offlineMaxCount = static_cast<std::size_t>(v); })
        && number("offline-max-bytes", 1, 1ull << 40, "a number of bytes from 1 to 1099511627776",
                  [&](unsigned long long v) { offlineMaxBytes = static_cast<std::size_t>(v); })
        && number("port", 0, 65535, "a number from 0 to 65535",
                  [&](unsigned long long v) { port = static_cast<unsigned short>(v); })
        && number("threads", 0, 1024, "a number from 0 to 1024",
                  [&](unsigned long long v) { threads = static_cast<unsigned>(v); })
        && number("stall-ms", 1, 24ull * 3600 * 1000, "milliseconds from 1 to 86400000",
                  [&](unsigned long long v) { stallTimeout = std::chrono::milliseconds(v); })
        && number("max-per-address", 1, 1u << 30, "a number from 1 to 1073741824",
                  [&](unsigned long long v) { maxPerAddress = static_cast<std::size_t>(v); })
        && number("max-connections", 1, 1u << 30, "a number from 1 to 1073741824",
                  [&](unsigned long long v) { maxConnections = static_cast<std::size_t>(v); })
        && number("max-backlog", 1024, 1ull << 40, "a number of bytes from 1024 to 1099511627776",
                  [&](unsigned long long v) { maxBacklog = static_cast<std::size_t>(v); })
        && number("stop-grace-ms", 0, 3600 * 1000, "milliseconds from 0 to 3600000",
                  [&](unsigned long long v) { stopGrace = std::chrono::milliseconds(v); })
        && number("max-fragments", 1, 1u << 30, "a number from 1 to 1073741824",
                  [&](unsigned long long v) { maxFragments = static_cast<std::size_t>(v); })
        && number("max-rooms-per-user", 1, 1u << 30, "a number from 1 to 1073741824",
                  [&](unsigned long long v) { maxRoomsPerUser = static_cast<std::size_t>(v); })
        && number("max-room-members", 1, 1u << 30, "a number from 1 to 1073741824",
                  [&](unsigned long long v) { maxRoomMembers = static_cast<std::size_t>(v); })
        && number("max-message", 1, 1ull << 30, "a number of bytes from 1 to 1073741824",
                  [&](unsigned long long v) { maxMessage = static_cast<std::size_t>(v); })
        && number("heartbeat-ms", 10, 3600 * 1000, "milliseconds from 10 to 3600000",
                  [&](unsigned long long v) { heartbeat = std::chrono::milliseconds(v); })
        && number("node-expiry-ms", 10, 3600 * 1000, "milliseconds from 10 to 3600000",
                  [&](unsigned long long v) { nodeExpiry = std::chrono::milliseconds(v); })
        && number("reconcile-ms", 10, 3600 * 1000, "milliseconds from 10 to 3600000",
                  [&](unsigned long long v) { reconcile = std::chrono::milliseconds(v); })
        && number("cluster-replicas", 1, 5, "a number from 1 to 5",
                  [&](unsigned long long v) { clusterReplicas = static_cast<unsigned>(v); })
        && number("drain-seconds", 0, 24 * 3600, "seconds from 0 to 86400",
                  [&](unsigned long long v) { drainTime = std::chrono::seconds(v); });
    // The && chain stops at the first failing option, whose message is in error; fields of the
    // options checked before it have already been written, so a failed parse leaves the object
    // part-updated.
    if (!ok)
        return Result::Error;
    // Assigned on every parse, absent meaning false.
    quiet = given["quiet"].as<bool>();
    // --quiet speaks for the level unless one is named.
    if (quiet && !given.count("log-level"))
        logLevel = "warn";
    // Checked after quiet may have set "warn"; the value can also be one the field held before
    // this parse.
    if (logLevel != "debug" && logLevel != "info" && logLevel != "warn" && logLevel != "error") {
        error = "--log-level takes debug, info, warn or error";
        return Result::Error;
    }
    if (format != "text" && format != "json") {
        error = "--log-format takes text or json";
        return Result::Error;
    }
    jsonLog = format == "json";
    // Parsed only when given, otherwise offlineMaxAge keeps its value; the 3650d in the message is
    // the limit parseAge applies.
    if (!age.empty() && !parseAge(age, offlineMaxAge)) {
        error = "--offline-max-age takes a number from 1 with s, m, h or d (seconds, minutes, hours, days), up to 3650d";
        return Result::Error;
    }
    // Whether "nats" has its cluster is known once the environment was read.
    if (!cluster.empty() && !storeFits(error))
        return Result::Error;
    // On failure rateLimit and rateBurst are left as they were, since parseRate writes them only
    // on success.
    if (!rate.empty() && !parseRate(rate, rateLimit, rateBurst)) {
        error = "--rate-limit takes RATE,BURST: requests a second (above 0) and a burst of at least 1";
        return Result::Error;
    }
    // The list replaces the previous one only when the option is given; a value of commas and
    // blanks alone yields an empty list.
    if (given.count("allowed-origins"))
        allowedOrigins = splitList(origins);
    proxyProtocol = given["proxy-protocol"].as<bool>();
    if (given.count("trusted-proxies"))
        trustedProxies = splitList(proxies);
    // trustedProxies can be empty because the option was absent or because its list held only
    // blanks; either way the switch is refused.
    if (proxyProtocol && trustedProxies.empty()) {
        error = "--proxy-protocol needs --trusted-proxies";
        return Result::Error;
    }
    // Both empty or both set; one alone is an error whether it came from the file or the command
    // line.
    if (tlsCert.empty() != tlsKey.empty()) {
        error = "--tls-cert and --tls-key go together";
        return Result::Error;
    }
    accountsOnly = given["accounts-only"].as<bool>();
    allowPlainPasswords = given["allow-plain-passwords"].as<bool>();
    loopbackIsRemote = given["loopback-is-remote"].as<bool>();
    // When both switches are on, the message names --accounts-only.
    if ((accountsOnly || allowPlainPasswords) && passwordFile.empty()) {
        error = std::string(accountsOnly ? "--accounts-only" : "--allow-plain-passwords") + " needs --password-file";
        return Result::Error;
    }
    if (!cluster.empty()) {
        // Every server of the list must be named; an empty one is a typing slip.
        std::size_t from = 0;
        for (;;) {
            const std::size_t comma = cluster.find(',', from);
            if (cluster.find_first_not_of(' ', from) >= std::min(comma, cluster.size())) {
                error = "--cluster has an empty server in its list";
                return Result::Error;
            }
            if (comma == std::string::npos)
                break;
            from = comma + 1;
        }
    }
    // Compared on the values in force after this parse, so an expiry left unchanged counts too:
    // raising only --heartbeat-ms to or past it fails.
    if (nodeExpiry <= heartbeat) {
        error = "--node-expiry-ms must be longer than --heartbeat-ms";
        return Result::Error;
    }
    // Asked for last, so --print-config reports settings only after every check above has passed.
    if (given["print-config"].as<bool>())
        return Result::PrintConfig;
    return Result::Run;
}

std::string ServerOptions::configText() const
{
    std::ostringstream out;
    // Writes one "key = value" line, the syntax the configuration file uses.
    const auto line = [&](const char *key, const std::string &value) {
        out << key << " = " << value << "\n";
    };
    // An empty value is written as a commented "# key =" line, keeping the key in view as unset.
    const auto optional = [&](const char *key, const std::string &value) {
        if (value.empty())
            out << "# " << key << " =\n";
        else
            line(key, value);
    };
    // A comment line naming the file, only when one was given.
    if (!configFile.empty())
        out << "# read from " << configFile << "\n";
    line("host", host);
    line("port", std::to_string(port));
    line("threads", std::to_string(threads));
    optional("tls-cert", tlsCert);
    optional("tls-key", tlsKey);
    // Switches print as true or false, the form the file accepts for them; quiet has no line of
    // its own, its effect showing in log-level.
    line("proxy-protocol", proxyProtocol ? "true" : "false");
    optional("trusted-proxies", joinList(trustedProxies));
    line("max-message", std::to_string(maxMessage));
    line("max-connections", std::to_string(maxConnections));
    line("max-backlog", std::to_string(maxBacklog));
    line("max-fragments", std::to_string(maxFragments));
    line("max-per-address", std::to_string(maxPerAddress));
    line("max-rooms-per-user", std::to_string(maxRoomsPerUser));
    line("max-room-members", std::to_string(maxRoomMembers));
    // Durations print as bare counts in the unit the key names (milliseconds for -ms keys, seconds
    // for drain-seconds).
    line("stall-ms", std::to_string(stallTimeout.count()));
    line("rate-limit", rateText(rateLimit, rateBurst));
    optional("allowed-origins", joinList(allowedOrigins));
    optional("admin", admin);
    line("drain-seconds", std::to_string(drainTime.count()));
    optional("store", store);
    // Printed in seconds with an s suffix, so 30 days shows as "2592000s", a form parseAge
    // accepts.
    line("offline-max-age", std::to_string(offlineMaxAge.count()) + "s");
    line("offline-max-count", std::to_string(offlineMaxCount));
    line("offline-max-bytes", std::to_string(offlineMaxBytes));
    line("stop-grace-ms", std::to_string(stopGrace.count()));
    line("log-level", logLevel);
    line("log-format", jsonLog ? "json" : "text");
    // The cluster list goes through NatsUrls::shown rather than being printed as stored.
    optional("cluster", NatsUrls::shown(cluster));
    optional("cluster-credentials", clusterCredentials);
    optional("cluster-ca", clusterCa);
    // 0 prints as unset; parse itself only ever stores 1 to 5.
    optional("cluster-replicas", clusterReplicas == 0 ? std::string() : std::to_string(clusterReplicas));
    optional("node-name", nodeName);
    line("heartbeat-ms", std::to_string(heartbeat.count()));
    line("node-expiry-ms", std::to_string(nodeExpiry.count()));
    line("reconcile-ms", std::to_string(reconcile.count()));
    optional("password-file", passwordFile);
    line("accounts-only", accountsOnly ? "true" : "false");
    line("allow-plain-passwords", allowPlainPasswords ? "true" : "false");
    line("password-poll-ms", std::to_string(passwordPoll.count()));
    return out.str();
}

bool ServerOptions::storeFits(std::string &error) const
{
    // With a cluster, the store may be empty or CLUSTER_STORE but not a file path; without one,
    // CLUSTER_STORE is refused. parse calls this only when cluster is set, so there only the first
    // rule can fail.
    if (!cluster.empty() && !store.empty() && store != CLUSTER_STORE) {
        error = "with --cluster, texts are kept in NATS for every node: give --store nats, not a file";
        return false;
    }
    if (cluster.empty() && store == CLUSTER_STORE) {
        error = "--store nats keeps texts in the cluster's NATS; it needs --cluster";
        return false;
    }
    return true;
}

/*
 * Keeps the server's counters per thread and turns them into Prometheus text when scraped. Each
 * hot-path call finds its thread's shard through local() and writes to it with add(). No other
 * thread writes that shard, so no locked instruction is needed. text() first sets the registry's
 * gauges from a room snapshot, then collects the registry, appends this object's own Collect()
 * output and serializes the lot. Collect() sums every shard under the mutex with relaxed loads, so
 * one scrape may mix counts taken at slightly different moments.
 */
#include "metrics.h"

#include <limits>
#include <sstream>

#include <prometheus/text_serializer.h>

namespace {

// The kinds a client may send, in the order of their counters; the last
// counts everything else.
const char *const kKindNames[] = {"hi~", "join", "getusers", "toall", "to", "toUUID", "other"};

prometheus::ClientMetric::Label label(const char *name, const std::string &value)
{
    return prometheus::ClientMetric::Label{name, value};
}

} // namespace

Metrics &Metrics::instance()
{
    // A function-local static is built once, on first use, and that start is thread-safe.
    static Metrics metrics;
    return metrics;
}

Metrics::Metrics()
    : usersLocal_(prometheus::BuildGauge()
                      .Name("mivo_users_online")
                      .Help("Users who joined and are online, on this node (local) and in the whole room (room)")
                      .Register(registry_)
                      .Add({{"scope", "local"}}))
    , usersRoom_(prometheus::BuildGauge().Name("mivo_users_online").Register(registry_).Add({{"scope", "room"}}))
    , backlog_(prometheus::BuildGauge()
                   .Name("mivo_backlog_bytes")
                   .Help("Bytes queued for writing to clients")
                   .Register(registry_)
                   .Add({}))
    , nats_(prometheus::BuildGauge()
                .Name("mivo_nats_connected")
                .Help("1 while this node is linked to the NATS server of its cluster")
                .Register(registry_))
{
}

Metrics::Shard &Metrics::local()
{
    // Initialised once per thread, on that thread's first call; the shard stays in shards_ after
    // the thread ends, so its counts still appear in scrapes.
    thread_local Shard *shard = &instance().newShard();
    return *shard;
}

Metrics::Shard &Metrics::newShard()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A deque keeps existing elements in place on emplace_back, so the shard pointers that other
    // threads hold stay valid.
    return shards_.emplace_back();
}

std::chrono::steady_clock::time_point &Metrics::readingSince()
{
    // A default time_point is the clock's epoch, read as "no message"; Reading sets it and clears
    // it again.
    thread_local std::chrono::steady_clock::time_point since;
    return since;
}

void Metrics::received(const std::string &stype)
{
    std::size_t kind = 0;
    // Unknown kinds stop at the last index, "other": "toall" gives 3, while "ping" runs to 6.
    while (kind + 1 < kKinds && stype != kKindNames[kind])
        ++kind;
    add(local().received[kind], 1);
}

void Metrics::deliveryTook(std::chrono::steady_clock::duration took)
{
    Shard &shard = local();
    const double seconds = std::chrono::duration<double>(took).count();
    std::size_t bucket = 0;
    // Picks the first bound at or above the time, e.g. 0.003 s is above 0.0025 but not 0.005, so
    // bucket 5; anything over 5 s lands in index 15, the +Inf slot.
    while (bucket < kBounds.size() && seconds > kBounds[bucket])
        ++bucket;
    add(shard.buckets[bucket], 1);
    // The sum is kept as whole nanoseconds, so an integer atomic can hold it.
    add(shard.delayNanos, std::chrono::duration_cast<std::chrono::nanoseconds>(took).count());
}

const char *Metrics::reasonName(Reason reason)
{
    static const char *const names[] = {"too_slow", "stalled", "limit", "protocol", "shutdown", "peer"};
    // Indexed by the enum's order, so a new Reason needs its name in the same position.
    return names[static_cast<std::size_t>(reason)];
}

std::string Metrics::text(const Snapshot &snapshot)
{
    usersLocal_.Set(static_cast<double>(snapshot.usersLocal));
    usersRoom_.Set(static_cast<double>(snapshot.usersRoom));
    backlog_.Set(static_cast<double>(snapshot.backlogBytes));
    // Outside a cluster (-1) the labelless child is never added, so the family shows no sample
    // until a snapshot first carries 0 or 1.
    if (snapshot.natsConnected >= 0)
        nats_.Add({}).Set(snapshot.natsConnected);
    std::vector<prometheus::MetricFamily> families = registry_.Collect();
    // These families are built apart from registry_ and added here, so one text holds both.
    for (prometheus::MetricFamily &family : Collect())
        families.push_back(std::move(family));
    std::ostringstream out;
    prometheus::TextSerializer().Serialize(out, families);
    return out.str();
}

std::vector<prometheus::MetricFamily> Metrics::Collect() const
{
    std::int64_t connections = 0;
    std::uint64_t deliveries = 0;
    std::uint64_t bytesSent = 0;
    std::array<std::uint64_t, kKinds> received{};
    std::array<std::uint64_t, static_cast<std::size_t>(Reason::Count)> closed{};
    std::array<std::uint64_t, kBounds.size() + 1> buckets{};
    std::uint64_t delayNanos = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const Shard &shard : shards_) {
            constexpr auto relaxed = std::memory_order_relaxed;
            // Signed, because a thread may close connections that another thread opened; a single
            // shard can go below zero, and only the sum has meaning.
            connections += shard.connections.load(relaxed);
            deliveries += shard.deliveries.load(relaxed);
            bytesSent += shard.bytesSent.load(relaxed);
            for (std::size_t i = 0; i < received.size(); ++i)
                received[i] += shard.received[i].load(relaxed);
            for (std::size_t i = 0; i < closed.size(); ++i)
                closed[i] += shard.closed[i].load(relaxed);
            for (std::size_t i = 0; i < buckets.size(); ++i)
                buckets[i] += shard.buckets[i].load(relaxed);
            delayNanos += shard.delayNanos.load(relaxed);
        }
    }
    using prometheus::MetricType;
    std::vector<prometheus::MetricFamily> families;
    // Both values are set, and the serializer reads whichever one matches the family's type.
    const auto single = [&](const char *name, const char *help, MetricType type, double value) {
        prometheus::ClientMetric metric;
        metric.gauge.value = value;
        metric.counter.value = value;
        families.push_back({name, help, type, {metric}});
    };
    single("mivo_connections", "Open client connections, in their handshake or later", MetricType::Gauge,
           static_cast<double>(connections));
    single("mivo_deliveries_total", "Messages written to clients, one per receiver", MetricType::Counter,
           static_cast<double>(deliveries));
    single("mivo_bytes_sent_total", "Bytes of WebSocket frames written to clients", MetricType::Counter,
           static_cast<double>(bytesSent));

    prometheus::MetricFamily kinds{"mivo_messages_received_total", "Messages received from clients, by kind",
                                   MetricType::Counter, {}};
    for (std::size_t i = 0; i < kKinds; ++i) {
        prometheus::ClientMetric metric;
        metric.label = {label("stype", kKindNames[i])};
        metric.counter.value = static_cast<double>(received[i]);
        kinds.metric.push_back(metric);
    }
    families.push_back(std::move(kinds));

    prometheus::MetricFamily ends{"mivo_connections_closed_total", "Client connections ended, by reason",
                                  MetricType::Counter, {}};
    for (std::size_t i = 0; i < closed.size(); ++i) {
        prometheus::ClientMetric metric;
        metric.label = {label("reason", reasonName(static_cast<Reason>(i)))};
        metric.counter.value = static_cast<double>(closed[i]);
        ends.metric.push_back(metric);
    }
    families.push_back(std::move(ends));

    prometheus::ClientMetric delay;
    std::uint64_t cumulative = 0;
    for (std::size_t i = 0; i < buckets.size(); ++i) {
        // Prometheus buckets are cumulative: counts {2,3,0,…,1} become 2, 5, 5, …, 6, and the last
        // bucket, +Inf, equals the sample count.
        cumulative += buckets[i];
        prometheus::ClientMetric::Bucket bucket;
        bucket.cumulative_count = cumulative;
        bucket.upper_bound = i < kBounds.size() ? kBounds[i] : std::numeric_limits<double>::infinity();
        delay.histogram.bucket.push_back(bucket);
    }
    delay.histogram.sample_count = cumulative;
    // Stored as nanoseconds, reported in seconds as the metric's name says.
    delay.histogram.sample_sum = static_cast<double>(delayNanos) / 1e9;
    families.push_back({"mivo_delivery_seconds",
                        "From reading a message to writing it to a receiver (one sample per write)",
                        MetricType::Histogram,
                        {delay}});
    return families;
}

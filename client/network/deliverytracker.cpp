/*
 * Tracks each accepted request from handOver until sigSettled gives its final outcome. Pending ids
 * live in m_pending with their send time, and m_order keeps them oldest first. A single-shot
 * timer, armed for the oldest live entry, drives expire. In Unknown mode, the first expiry
 * switches to NoConfirmations and hands off everything waiting; in Confirming mode, each overdue
 * request becomes Unconfirmed. Ids that were given up on go into a bounded late set, so a late ack
 * can still settle them.
 */
#include "deliverytracker.h"

#include <algorithm>


constexpr int DeliveryTracker::kProbeMs;
constexpr int DeliveryTracker::kAckTimeoutMs;
constexpr int DeliveryTracker::kLateKept;

DeliveryTracker::DeliveryTracker(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<DeliveryTracker::Outcome>("DeliveryTracker::Outcome");
    m_clock.start();
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &DeliveryTracker::expire);
}

quint64 DeliveryTracker::nextId()
{
    return ++m_lastId;
}

// Rejected requests get NotSent and are not tracked. An accepted id leaves the late set, since a
// resend is tracked afresh.
DeliveryTracker::Outcome DeliveryTracker::handOver(quint64 id, bool accepted)
{
    if (!accepted)
        return Outcome::NotSent;
    m_late.remove(id);
    if (m_mode == Mode::NoConfirmations)
        return Outcome::HandedOff;
    const qint64 now = m_clock.elapsed();
    m_pending.insert(id, now);
    m_order.push_back({id, now});
    if (!m_timer.isActive())
        arm();
    return Outcome::Pending;
}

void DeliveryTracker::setTimeouts(int probeMs, int ackTimeoutMs)
{
    // Both periods are clamped to at least 1 ms, and the timer is re-armed so it follows the new
    // period.
    m_probeMs = std::max(1, probeMs);
    m_ackTimeoutMs = std::max(1, ackTimeoutMs);
    arm();
}

QString DeliveryTracker::describe(Outcome outcome)
{
    switch (outcome) {
    case Outcome::NotSent:
        return "未连接服务器，消息没有发出。点击重新发送。";
    case Outcome::Unreached:
        return "对方不在线，消息没有送达。点击重新发送。";
    case Outcome::Unconfirmed:
        return "服务器没有确认收到，消息可能没有送达。点击重新发送。";
    case Outcome::Lost:
        return "连接在确认前断开，消息可能没有送达。点击重新发送。";
    default:
        return QString();
    }
}

bool DeliveryTracker::failed(Outcome outcome)
{
    return outcome == Outcome::NotSent || outcome == Outcome::Unreached
           || outcome == Outcome::Unconfirmed || outcome == Outcome::Lost;
}

void DeliveryTracker::onAck(const QString &id, int count)
{
    bool ok = false;
    // For example, "42" parses and prints back as "42"; "042" also parses to 42 but prints
    // differently, so it is ignored.
    const quint64 key = id.toULongLong(&ok);
    // Only our own ids, exactly as sent, count: a stray ack proves nothing
    // about the server.
    if (!ok || QString::number(key) != id)
        return;
    // A confirmation after the timeout still tells what became of the request.
    if (!m_pending.contains(key) && !m_late.remove(key))
        return;
    // The first matching ack switches to Confirming, which lengthens the wait from the probe
    // period to the ack timeout. A count of 0 means Unreached.
    m_mode = Mode::Confirming;
    settle(key, count > 0 ? Outcome::Delivered : Outcome::Unreached);
}

void DeliveryTracker::keepForLateAck(quint64 id)
{
    if (m_late.contains(id))
        return;
    m_late.insert(id);
    m_lateOrder.push_back(id);
    // The set is bounded: inserting the 1025th id drops the oldest one.
    while (m_lateOrder.size() > size_t(kLateKept)) {
        m_late.remove(m_lateOrder.front());
        m_lateOrder.pop_front();
    }
}

void DeliveryTracker::connectionLost()
{
    // The queue is taken out and cleared before settling, so the loop walks a fixed list. The mode
    // goes back to Unknown so the next connection is probed anew.
    const std::deque<Waiting> order = std::move(m_order);
    m_order.clear();
    m_timer.stop();
    m_mode = Mode::Unknown;
    // Confirmations come on the connection that took the request.
    m_late.clear();
    m_lateOrder.clear();
    for (const Waiting &w : order) {
        if (m_pending.contains(w.id))
            settle(w.id, Outcome::Lost);
    }
}

int DeliveryTracker::timeoutMs() const
{
    return m_mode == Mode::Confirming ? m_ackTimeoutMs : m_probeMs;
}

void DeliveryTracker::settle(quint64 id, Outcome outcome)
{
    m_pending.remove(id);
    emit sigSettled(id, outcome);
}

void DeliveryTracker::expire()
{
    const qint64 now = m_clock.elapsed();
    while (!m_order.empty()) {
        const Waiting front = m_order.front();
        // Entries of ids that have already settled are dropped lazily, here and in arm.
        if (!m_pending.contains(front.id)) {
            m_order.pop_front();
            continue;
        }
        // With a 5000 ms probe, a request sent at 1000 is still waiting at 5800, since 4800 <
        // 5000.
        if (now - front.sentMs < timeoutMs())
            break;
        if (m_mode == Mode::Unknown) {
            // Nothing confirmed in time on a live connection: this server
            // does not confirm; everything waiting counts as handed over.
            m_mode = Mode::NoConfirmations;
            const std::deque<Waiting> order = std::move(m_order);
            m_order.clear();
            for (const Waiting &w : order) {
                if (m_pending.contains(w.id)) {
                    keepForLateAck(w.id);
                    settle(w.id, Outcome::HandedOff);
                }
            }
            return;
        }
        // In Confirming mode, only the overdue oldest request fails, and the loop then checks the
        // next one.
        m_order.pop_front();
        keepForLateAck(front.id);
        settle(front.id, Outcome::Unconfirmed);
    }
    arm();
}

void DeliveryTracker::arm()
{
    while (!m_order.empty() && !m_pending.contains(m_order.front().id))
        m_order.pop_front();
    if (m_order.empty()) {
        m_timer.stop();
        return;
    }
    // For example, a request sent at 1000 with a 15000 ms timeout, checked at 9000, fires in 7000
    // ms; an overdue one fires at 0.
    const qint64 due = m_order.front().sentMs + timeoutMs() - m_clock.elapsed();
    m_timer.start(int(std::max<qint64>(0, due)));
}

#include "sendqueue.h"

#include <algorithm>
#include <cmath>

#include "historystore.h"
#include "serverconnection.h"

constexpr double SendQueue::kRate;
constexpr int SendQueue::kBurst;
constexpr int SendQueue::kPage;

SendQueue::SendQueue(HistoryStore *store)
    : QObject(store)
    , m_store(store)
{
    m_pause.setSingleShot(true);
    connect(&m_pause, &QTimer::timeout, this, &SendQueue::sendSome);
}

QString SendQueue::waitingNote()
{
    return QString::fromUtf8("未连接服务器，连接后按顺序自动发送");
}

void SendQueue::setConnection(ServerConnection *connection)
{
    if (m_connection != nullptr)
        disconnect(m_connection, nullptr, this, nullptr);
    stop();
    m_connection = connection;
    if (connection == nullptr)
        return;
    // Queued: room entries that follow the join go out before the texts.
    connect(connection, &ServerConnection::sigJoinSent, this, &SendQueue::start, Qt::QueuedConnection);
    connect(connection, &ServerConnection::sigLost, this, &SendQueue::stop);
    connect(connection, &ServerConnection::sigSettled, this, &SendQueue::onSettled);
    reload();
}

void SendQueue::setPace(double rate, int burst)
{
    m_rate = std::max(0.1, rate);
    m_burst = std::max(1, burst);
}

bool SendQueue::keeps() const
{
    return m_store->mode() == HistoryStore::Mode::Disk || m_store->mode() == HistoryStore::Mode::Memory;
}

bool SendQueue::holdsBack() const
{
    return m_connection != nullptr && keeps() && (!m_connection->online() || !m_caughtUp);
}

void SendQueue::reload()
{
    stop();
    const QVector<HistoryRecord> first = m_store->waitingRows(0, 1);
    m_caughtUp = first.isEmpty();
    // Ids of this run come after those the queued texts were given.
    if (m_connection != nullptr && !m_caughtUp)
        m_connection->delivery()->reserveUpTo(m_store->highestWaitingRequest());
}

qint64 SendQueue::add(HistoryRecord &row)
{
    if (!keeps() || m_connection == nullptr)
        return 0;
    row.state = HistoryRecord::Waiting;
    row.direction = HistoryRecord::Own;
    row.request = m_connection->delivery()->nextId();
    const qint64 id = m_store->append(row);
    m_caughtUp = false;
    if (m_draining && !m_pause.isActive())
        m_pause.start(0);
    return id;
}

void SendQueue::start()
{
    if (m_connection == nullptr || !m_connection->online() || !keeps())
        return;
    // After a join everything waiting goes (again) from the oldest: what was
    // sent without an ack before it keeps its id, so a repeat is harmless.
    m_sent.clear();
    m_after = 0;
    m_page.clear();
    m_pageAt = 0;
    m_pause.stop();
    m_draining = true;
    m_tokens = m_burst;
    m_refilled.start();
    sendSome();
}

void SendQueue::stop()
{
    // Sent but not acknowledged: they go again after the next join.
    if (!m_sent.isEmpty())
        m_caughtUp = false;
    m_draining = false;
    m_pause.stop();
    m_sent.clear();
    m_after = 0;
    m_page.clear();
    m_pageAt = 0;
}

void SendQueue::sendSome()
{
    if (!m_draining || m_connection == nullptr || !m_connection->online())
        return;
    m_tokens = std::min(double(m_burst), m_tokens + m_refilled.restart() * m_rate / 1000.0);
    while (m_tokens >= 1) {
        // A page at a time: a read waits for the history's writer.
        if (m_pageAt >= m_page.size()) {
            m_page = m_store->waitingRows(m_after, kPage);
            m_pageAt = 0;
            if (m_page.isEmpty()) {
                m_caughtUp = true;
                return;
            }
        }
        {
            const HistoryRecord r = m_page.at(m_pageAt);
            const std::string text = r.text.toStdString();
            ServerConnection::Sent sent;
            switch (r.route) {
            case HistoryRecord::ToNickname:
                sent = m_connection->sendTEXT(r.target.toStdString(), text, r.request);
                break;
            case HistoryRecord::ToRoom:
                sent = m_connection->sendToRoom(r.target.toStdString(), text, r.request);
                break;
            case HistoryRecord::ToEveryone:
                sent = m_connection->sendToAll(text, r.request);
                break;
            case HistoryRecord::NoRoute:
                // Nowhere to go: shown as not sent, for the user to send again by hand.
                sent.id = r.request;
                sent.outcome = DeliveryTracker::Outcome::Unreached;
                break;
            }
            if (sent.outcome == DeliveryTracker::Outcome::NotSent) {
                // The connection's own queue is full: this row again in a second.
                m_pause.start(1000);
                return;
            }
            ++m_pageAt;
            m_tokens -= 1;
            m_after = r.id;
            if (sent.outcome == DeliveryTracker::Outcome::Pending)
                m_sent.insert(r.request, r.id);
            else
                leave(r.request, r.id, sent.outcome);
        }
    }
    // Out of tokens: the next one comes in 1/rate seconds.
    m_pause.start(int(std::ceil(1000.0 / m_rate)));
}

void SendQueue::onSettled(quint64 request, DeliveryTracker::Outcome outcome)
{
    const auto it = m_sent.find(request);
    if (it == m_sent.end())
        return;
    const qint64 historyId = it.value();
    m_sent.erase(it);
    // Not taken, or the connection ended first: it waits for the next join.
    if (outcome == DeliveryTracker::Outcome::Lost || outcome == DeliveryTracker::Outcome::NotSent)
        return;
    leave(request, historyId, outcome);
}

void SendQueue::leave(quint64 request, qint64 historyId, DeliveryTracker::Outcome outcome)
{
    const HistoryRecord::State state = DeliveryTracker::failed(outcome)       ? HistoryRecord::Failed
                                       : outcome == DeliveryTracker::Outcome::Stored ? HistoryRecord::Stored
                                                                                     : HistoryRecord::Sent;
    m_store->setDeliveryState(historyId, state);
    emit sigLeft(request, outcome);
}

/*
 * Keeps one connection alive across losses: connectionEnded moves an Online keeper to Offline and
 * starts the single-shot wait with the backoff's next pause. When the wait ends, attempt runs the
 * connector on a worker thread, and the worker posts the descriptor back to this object's thread
 * as a queued attemptDone. attemptDone either goes Online, resetting the backoff and emitting
 * reconnected, or goes Offline and schedules the next try. stop sets both m_stopped and the shared
 * abandoned flag, so a result that arrives afterwards is closed rather than used.
 */
#include "connectionkeeper.h"

#include <QMetaObject>

#include "libwebsocket.h"

ConnectionKeeper::ConnectionKeeper(std::string host, int port, Connector connector, QObject *parent)
    : QObject(parent)
    , m_host(std::move(host))
    , m_port(port)
    , m_connect(std::move(connector))
    , m_close([](int fd) { webSocket_close(fd); })
    , m_abandoned(std::make_shared<std::atomic<bool>>(false))
{
    qRegisterMetaType<ConnectionKeeper::State>("ConnectionKeeper::State");
    m_wait.setSingleShot(true);
    connect(&m_wait, &QTimer::timeout, this, &ConnectionKeeper::attempt);
}

ConnectionKeeper::~ConnectionKeeper()
{
    stop();
    joinWorker();
}

constexpr Backoff::Period ConnectionKeeper::kFirstPause;

void ConnectionKeeper::setBackoff(const Backoff &backoff)
{
    m_backoff = backoff;
}

void ConnectionKeeper::setCloser(Closer close)
{
    m_close = std::move(close);
}

void ConnectionKeeper::setOnline(int fd)
{
    m_fd = fd;
    m_backoff.reset();
    setState(State::Online);
}

void ConnectionKeeper::stop()
{
    m_stopped = true;
    m_wait.stop();
    *m_abandoned = true;
}

void ConnectionKeeper::connectionEnded(int fd)
{
    // The connection an attempt just made may end before the attempt's
    // result arrives; it must not then count as a success.
    if (m_state == State::Retrying)
        m_endedEarly = fd;
    // Only the current descriptor counts, and only while Online; an end reported while Offline or
    // Retrying, or for an older fd, starts no new attempt.
    if (m_state != State::Online || fd != m_fd)
        return;
    m_fd = -1;
    setState(State::Offline);
    scheduleAttempt();
}

void ConnectionKeeper::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged(state);
}

void ConnectionKeeper::scheduleAttempt()
{
    if (!m_stopped)
        m_wait.start(int(m_backoff.next().count()));
}

void ConnectionKeeper::attempt()
{
    if (m_stopped)
        return;
    // A std::thread that is still joinable must not be assigned a new thread, or the program
    // terminates; the previous worker has already posted its result, so this join returns at once.
    joinWorker();
    setState(State::Retrying);
    // The flag is held through a shared pointer, so stop() reaches a worker that is still blocked
    // in connect.
    std::shared_ptr<std::atomic<bool>> abandoned = m_abandoned;
    // The destructor joins this thread, so the keeper outlives it.
    m_worker = std::thread([this, abandoned, connect = m_connect, close = m_close, host = m_host,
                            port = m_port] {
        const int fd = connect(host, port);
        // Stopped meanwhile: nobody wants this connection any more.
        if (*abandoned) {
            if (fd > 0)
                close(fd);
            return;
        }
        QMetaObject::invokeMethod(this, [this, fd] { attemptDone(fd); }, Qt::QueuedConnection);
    });
}

void ConnectionKeeper::attemptDone(int fd)
{
    // The worker posts this call as its last step, so joining here only waits for it to return.
    joinWorker();
    if (m_stopped) {
        if (fd > 0)
            m_close(fd);
        return;
    }
    // A descriptor that already ended during the attempt is treated like a failed attempt, and the
    // next one follows after the next backoff pause.
    if (fd <= 0 || fd == m_endedEarly) {
        setState(State::Offline);
        scheduleAttempt();
        return;
    }
    m_fd = fd;
    m_backoff.reset();
    setState(State::Online);
    emit reconnected(fd);
}

void ConnectionKeeper::joinWorker()
{
    if (m_worker.joinable())
        m_worker.join();
}

#ifndef CONNECTIONKEEPER_H
#define CONNECTIONKEEPER_H

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <QObject>
#include <QTimer>

#include "backoff.h"

// Keeps chat_client connected: notices the end of the connection, waits as
// the backoff says and tries again until it succeeds or is stopped. Attempts
// run on a thread of their own (opening a connection may block for seconds);
// their result comes back to the GUI thread.
class ConnectionKeeper : public QObject
{
    Q_OBJECT
public:
    enum class State {
        Online,    // connected
        Offline,   // not connected; waiting for the next attempt, or stopped
        Retrying,  // an attempt is under way
    };
    Q_ENUM(State)

    // Opens a connection: a descriptor of 1 or more, or 0 or less for none.
    using Connector = std::function<int(std::string host, int port)>;
    // Closes a connection made after the keeper was stopped.
    using Closer = std::function<void(int fd)>;

    // The first pause after a loss; later ones double up to Backoff::kMax.
    static constexpr Backoff::Period kFirstPause{1500};

    ConnectionKeeper(std::string host, int port, Connector connector, QObject *parent = nullptr);
    // Stops, and waits for an attempt that is under way.
    ~ConnectionKeeper() override;

    void setBackoff(const Backoff &backoff);  // test setting
    void setCloser(Closer close);

    State state() const { return m_state; }
    int fd() const { return m_fd; }
    bool stopped() const { return m_stopped; }

    // The connection made at start-up.
    void setOnline(int fd);
    // No more attempts; a connection that an attempt under way still makes is closed.
    void stop();

public slots:
    // The library reported the end of a connection; other than the current
    // one it is old news and ignored.
    void connectionEnded(int fd);

signals:
    void stateChanged(ConnectionKeeper::State state);
    // Connected again, on a new descriptor.
    void reconnected(int fd);

private:
    void setState(State state);
    void scheduleAttempt();
    void attempt();
    void attemptDone(int fd);
    void joinWorker();

    const std::string m_host;
    const int m_port;
    Connector m_connect;
    Closer m_close;
    Backoff m_backoff{kFirstPause, Backoff::kMax};
    QTimer m_wait;
    State m_state = State::Offline;
    int m_fd = -1;
    int m_endedEarly = -1;
    bool m_stopped = false;
    std::thread m_worker;
    std::shared_ptr<std::atomic<bool>> m_abandoned;
};

#endif // CONNECTIONKEEPER_H

#ifndef TESTWINDOW_H
#define TESTWINDOW_H

#include <atomic>
#include <mutex>
#include <thread>

#include <QStringList>

#include "moveableframelesswindow.h"

// A window that records what reaches its slots ("add|fd|uuid|nickname",
// "drop|...", "msg|ffd|form|fuuid|message") and the end of the connection
// ("close"), noting any slot that runs off the GUI thread.
class TestWindow : public MoveableFramelessWindow
{
    Q_OBJECT
public:
    explicit TestWindow(QWidget *parent = nullptr);

    QStringList records() const;
    int count() const;
    void clear();
    bool slotOffGuiThread() const { return m_offGuiThread; }
    // Threads on which network events were handled.
    std::thread::id eventThread() const;
    int events() const { return m_events; }

    using MoveableFramelessWindow::isPointInDragnWidget;

protected:
    QWidget *getDragnWidget() override { return this; }
    void onCloseWS() override;
    bool event(QEvent *e) override;

protected slots:
    void slotAddClient(clientItem item) override;
    void slotDropClient(clientItem item) override;
    void slotMessage(WS_MESSAGE msg) override;

private:
    void record(const QString &line);

    mutable std::mutex m_mutex;
    QStringList m_records;
    std::thread::id m_eventThread;
    std::atomic<int> m_events{0};
    std::atomic<bool> m_offGuiThread{false};
};

#endif // TESTWINDOW_H

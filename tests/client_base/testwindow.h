#ifndef TESTWINDOW_H
#define TESTWINDOW_H

#include <atomic>
#include <mutex>

#include <QStringList>

#include "moveableframelesswindow.h"

// A window that records what reaches its slots from the connection it is
// handed ("add|fd|uuid|nickname", "drop|...", "msg|ffd|form|fuuid|message")
// and the end of the connection ("close"), noting any slot that runs off the
// GUI thread.
class TestWindow : public MoveableFramelessWindow
{
    Q_OBJECT
public:
    explicit TestWindow(QWidget *parent = nullptr);

    QStringList records() const;
    int count() const;
    void clear();
    bool slotOffGuiThread() const { return m_offGuiThread; }

    using MoveableFramelessWindow::isPointInDragnWidget;

protected:
    QWidget *getDragnWidget() override { return this; }
    void onCloseWS() override;

protected slots:
    void slotAddClient(clientItem item) override;
    void slotDropClient(clientItem item) override;
    void slotMessage(WS_MESSAGE msg) override;

private:
    void record(const QString &line);

    mutable std::mutex m_mutex;
    QStringList m_records;
    std::atomic<bool> m_offGuiThread{false};
};

#endif // TESTWINDOW_H

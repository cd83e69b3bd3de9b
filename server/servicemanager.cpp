/*
 * Sends systemd notifications through sd_notify, and once ready() runs with a watchdog configured,
 * pings it on a repeating timer.
 */
#include "servicemanager.h"

#include <string>

#include <systemd/sd-daemon.h>

ServiceManager::ServiceManager(boost::asio::io_context &ioc)
    : watchdog_(ioc)
{
    uint64_t usec = 0;
    // sd_watchdog_enabled reports the timeout in microseconds: a 20000000 µs timeout gives a ping
    // every 10 s.
    if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0)
        period_ = std::chrono::microseconds(usec / 2);
}

void ServiceManager::ready()
{
    sd_notify(0, "READY=1");
    if (period_.count() > 0)
        keepAlive();
}

void ServiceManager::stopping()
{
    sd_notify(0, "STOPPING=1");
}

void ServiceManager::status(const char *text)
{
    sd_notify(0, (std::string("STATUS=") + text).c_str());
}

void ServiceManager::keepAlive()
{
    // Sent from the main loop: a loop that no longer turns stops the pings.
    sd_notify(0, "WATCHDOG=1");
    watchdog_.expires_after(period_);
    watchdog_.async_wait([this](const boost::system::error_code &ec) {
        // A cancelled or failed wait ends the chain of pings.
        if (!ec)
            keepAlive();
    });
}

#ifndef SERVICEMANAGER_H
#define SERVICEMANAGER_H

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

// What systemd is told about the server (a Type=notify unit): ready once it
// listens, stopping when it stops or drains, and alive on the watchdog's
// period while its main loop turns. Outside systemd every call does nothing.
class ServiceManager
{
public:
    explicit ServiceManager(boost::asio::io_context &ioc);

    void ready();
    void stopping();
    void status(const char *text);

private:
    void keepAlive();

    boost::asio::steady_timer watchdog_;
    // Half the watchdog's timeout; zero when there is none.
    std::chrono::microseconds period_{0};
};

#endif // SERVICEMANAGER_H

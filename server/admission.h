#ifndef ADMISSION_H
#define ADMISSION_H

#include <cstddef>
#include <map>
#include <mutex>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/address.hpp>

// Who may connect: at most so many connections from one address and so many
// in all. A connection is counted from its acceptance until its session is gone.
class Admission
{
public:
    Admission(std::size_t maxPerAddress, std::size_t maxConnections);

    // Where freed memory is handed back to the system from, now and then;
    // without one it is not.
    void useExecutor(boost::asio::any_io_executor executor);

    // Counts a connection from `address`; false, with `why` set, when refused.
    bool admit(const boost::asio::ip::address &address, std::string &why);
    void release(const boost::asio::ip::address &address);

    std::size_t connections() const;

private:
    const std::size_t maxPerAddress_;
    const std::size_t maxConnections_;
    mutable std::mutex mutex_;
    std::map<boost::asio::ip::address, std::size_t> perAddress_;
    std::size_t connections_ = 0;
    std::size_t released_ = 0;
    bool trimQueued_ = false;
    boost::asio::any_io_executor executor_;
};

#endif // ADMISSION_H

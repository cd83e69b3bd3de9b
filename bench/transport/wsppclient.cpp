/*
 * Runs the websocketpp client's io loop on a thread of its own, while the caller's thread sends
 * and blocks on a condition variable. The handlers run on that loop and update the shared open,
 * failed and received fields under the mutex, then wake the waiter. pipelined() and roundTrips()
 * count echoes from the received total read before sending. Both a fail and a close set failed,
 * which makes a pending or later wait throw.
 */
#include "wsppclient.h"

#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

// The stock client without its access and error logs.
struct QuietConfig : websocketpp::config::asio_client
{
    static const websocketpp::log::level alog_level = websocketpp::log::alevel::none;
    static const websocketpp::log::level elog_level = websocketpp::log::elevel::none;
};

using Client = websocketpp::client<QuietConfig>;

} // namespace

class WsppClient::Impl
{
public:
    Client client;
    websocketpp::connection_hdl hdl;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    bool failed = false;
    // Echoes counted since the connection opened; it only grows.
    long received = 0;

    long receivedNow()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }

    void wait(long count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // When failed is set the wait throws, even if the count was also reached.
        changed.wait(lock, [&] { return received >= count || failed; });
        if (failed)
            throw std::runtime_error("websocketpp connection failed");
    }
};

WsppClient::WsppClient(unsigned short port, const std::string &path) : impl_(new Impl)
{
    Impl &d = *impl_;
    d.client.init_asio();
    // The handlers hold d by reference; impl_ outlives the io thread because the destructor joins
    // it before impl_ is freed.
    d.client.set_open_handler([&d](websocketpp::connection_hdl hdl) {
        // Small messages, like the other clients: no Nagle delay.
        boost::system::error_code ignored;
        // A failure to set the option is ignored, and the connection then keeps Nagle's delay.
        d.client.get_con_from_hdl(hdl)->get_raw_socket().set_option(boost::asio::ip::tcp::no_delay(true), ignored);
        std::lock_guard<std::mutex> lock(d.mutex);
        d.open = true;
        d.changed.notify_all();
    });
    auto fail = [&d](websocketpp::connection_hdl) {
        std::lock_guard<std::mutex> lock(d.mutex);
        d.failed = true;
        d.changed.notify_all();
    };
    d.client.set_fail_handler(fail);
    // A close counts as a failure too, so a wait still pending when the server closes throws
    // instead of blocking for good.
    d.client.set_close_handler(fail);
    d.client.set_message_handler([&d](websocketpp::connection_hdl, Client::message_ptr) {
        {
            std::lock_guard<std::mutex> lock(d.mutex);
            ++d.received;
        }
        d.changed.notify_one();
    });
    websocketpp::lib::error_code ec;
    auto con = d.client.get_connection("ws://127.0.0.1:" + std::to_string(port) + path, ec);
    if (ec)
        throw std::runtime_error("websocketpp: " + ec.message());
    d.hdl = con->get_handle();
    d.client.connect(con);
    // The loop starts after connect() has queued the connection; the constructor then blocks until
    // the open or fail handler has run.
    d.thread = std::thread([&d] { d.client.run(); });
    std::unique_lock<std::mutex> lock(d.mutex);
    d.changed.wait(lock, [&d] { return d.open || d.failed; });
    if (d.failed) {
        // Stopped and joined before throwing: a constructor that throws runs no destructor, and
        // destroying a joinable std::thread would end the program.
        lock.unlock();
        d.client.stop();
        d.thread.join();
        throw std::runtime_error("websocketpp could not connect");
    }
}

WsppClient::~WsppClient()
{
    Impl &d = *impl_;
    websocketpp::lib::error_code ec;
    d.client.close(d.hdl, websocketpp::close::status::normal, "", ec);
    d.client.stop_perpetual();
    // When close() fails, stop() ends the loop at once, so the join does not wait on a connection
    // that stays open.
    if (ec)
        d.client.stop();
    d.thread.join();
}

void WsppClient::pipelined(const std::string &message, long count)
{
    Impl &d = *impl_;
    // Waiting for base + count keeps echoes counted by earlier calls out of this batch.
    const long base = d.receivedNow();
    for (long i = 0; i < count; ++i) {
        websocketpp::lib::error_code ec;
        d.client.send(d.hdl, message, websocketpp::frame::opcode::text, ec);
        if (ec)
            throw std::runtime_error("websocketpp send: " + ec.message());
    }
    d.wait(base + count);
}

void WsppClient::roundTrips(const std::string &message, long rounds)
{
    Impl &d = *impl_;
    for (long i = 0; i < rounds; ++i) {
        // Read before sending: read after, it could already include this round's echo, and the
        // wait would then need one more that never comes.
        const long base = d.receivedNow();
        websocketpp::lib::error_code ec;
        d.client.send(d.hdl, message, websocketpp::frame::opcode::text, ec);
        if (ec)
            throw std::runtime_error("websocketpp send: " + ec.message());
        d.wait(base + 1);
    }
}

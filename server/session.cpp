#include "session.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "hub.h"
#include "ledger.h"
#include "logtext.h"
#include "metrics.h"
#include "origincheck.h"
#include "writerkicks.h"

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

std::string endpointText(const tcp::endpoint &endpoint)
{
    const std::string address = endpoint.address().to_string();
    return (endpoint.address().is_v6() ? "[" + address + "]" : address) + ":" + std::to_string(endpoint.port());
}

bool isLoopback(const net::ip::address &address)
{
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return address.to_v6().to_v4().is_loopback();
    return address.is_loopback();
}

tcp::endpoint remoteOf(const tcp::socket &socket)
{
    beast::error_code ec;
    return socket.remote_endpoint(ec);
}

// A read buffer that once held a large message is not kept at that size.
constexpr std::size_t KEPT_READ_BUFFER = 16 * 1024;

constexpr std::chrono::seconds TLS_HANDSHAKE_LIMIT{10};

// Messages gathered into one write.
constexpr std::size_t MAX_BATCH = 64;
constexpr std::size_t MAX_BATCH_BYTES = 256 * 1024;

} // namespace

Session::Session(tcp::socket &&socket, Hub &hub, std::shared_ptr<net::ssl::context> tls)
    : ws_(std::move(socket))
    , hub_(hub)
    , backlog_(std::make_shared<Backlog>(hub.ledger(), hub.queueLimit()))
    , stallTimer_(ws_.get_executor())
{
    const tcp::endpoint remote = remoteOf(beast::get_lowest_layer(ws_).socket());
    peer_ = remote.port() == 0 ? "?" : endpointText(remote);
    address_ = remote.address();
    counted_ = true;
    Metrics::connectionOpened();
    tls_ = tls != nullptr;
    plainRemote_ = !tls_ && (!isLoopback(address_) || hub.loopbackIsRemote());
    if (tls)
        ws_.next_layer().useTls(std::move(tls));
}

Session::~Session()
{
    Metrics::connectionGone();
    if (counted_)
        hub_.release(address_);
}

void Session::setPeer(const tcp::endpoint &client)
{
    peer_ = endpointText(client);
    address_ = client.address();
    // Behind a proxy the client's own address decides whether a password may come in the clear.
    plainRemote_ = !tls_ && (!isLoopback(address_) || hub_.loopbackIsRemote());
}

void Session::run()
{
    hub_.opening();
    net::dispatch(ws_.get_executor(), beast::bind_front_handler(&Session::onRun, shared_from_this()));
}

void Session::onRun()
{
    if (!ws_.next_layer().secure())
        return startAccept();
    // The WebSocket layer's handshake timeout starts after TLS; this bounds TLS.
    beast::get_lowest_layer(ws_).expires_after(TLS_HANDSHAKE_LIMIT);
    ws_.next_layer().async_tls_handshake(beast::bind_front_handler(&Session::onTlsHandshake, shared_from_this()));
}

void Session::onTlsHandshake(beast::error_code ec)
{
    beast::get_lowest_layer(ws_).expires_never();
    if (ec) {
        hub_.debug("TLS handshake with " + peer_ + " failed: " + ec.message());
        return;
    }
    startAccept();
}

void Session::startAccept()
{
    // The websocket stream keeps its own timers: a handshake (opening or
    // closing) that stalls is cut, and an idle peer is pinged, then dropped.
    websocket::stream_base::timeout timeouts;
    timeouts.handshake_timeout = std::chrono::seconds(10);
    timeouts.idle_timeout = std::chrono::seconds(60);
    timeouts.keep_alive_pings = true;
    ws_.set_option(timeouts);
    ws_.set_option(websocket::stream_base::decorator([](websocket::response_type &response) {
        response.set(beast::http::field::server, "chat_server");
    }));
    ws_.read_message_max(hub_.maxMessage());
    // A frame header takes at most 14 bytes: a message of up to the allowed
    // number of fragments always fits, an endless run of empty ones does not.
    ws_.next_layer().setBudget(hub_.maxMessage() + 14 * hub_.maxFragments());
    ws_.control_callback([this](websocket::frame_type, beast::string_view payload) {
        // Pings and pongs between fragments are no part of the message.
        ws_.next_layer().forgive(payload.size() + 6);
    });
    ws_.next_layer().setOwner(weak_from_this());
    if (!origins_) {
        ws_.async_accept(beast::bind_front_handler(&Session::onAccept, shared_from_this()));
        return;
    }
    // The upgrade request is read first, to look at its Origin.
    request_ = std::make_unique<beast::http::request_parser<beast::http::empty_body>>();
    request_->header_limit(8 * 1024);
    beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(10));
    beast::http::async_read(ws_.next_layer(), buffer_, *request_,
                            beast::bind_front_handler(&Session::onRequest, shared_from_this()));
}

void Session::onRequest(beast::error_code ec, std::size_t)
{
    beast::get_lowest_layer(ws_).expires_never();
    if (ec) {
        hub_.debug("handshake with " + peer_ + " failed: " + ec.message());
        hub_.openFailed();
        return;
    }
    const auto &request = request_->get();
    const auto origin = request.find(beast::http::field::origin);
    const bool present = origin != request.end();
    if (!origins_->allows(present, present ? std::string(origin->value()) : std::string())) {
        hub_.debug("refused a connection from " + peer_ + ": origin " +
                   LogText::escape(std::string(origin->value())) + " is not allowed");
        Metrics::closed(Metrics::Reason::Limit);
        hub_.openFailed();
        auto response = std::make_shared<beast::http::response<beast::http::string_body>>(
            beast::http::status::forbidden, request.version());
        response->set(beast::http::field::server, "chat_server");
        response->body() = "origin not allowed\n";
        response->keep_alive(false);
        response->prepare_payload();
        beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(10));
        beast::http::async_write(ws_.next_layer(), *response,
                                 [self = shared_from_this(), response](beast::error_code, std::size_t) {
                                     beast::error_code ignored;
                                     beast::get_lowest_layer(self->ws_).socket().shutdown(tcp::socket::shutdown_both,
                                                                                          ignored);
                                 });
        return;
    }
    // A client speaks only once it has the answer: nothing after the request is kept.
    buffer_.consume(buffer_.size());
    ws_.async_accept(request_->release(), beast::bind_front_handler(&Session::onAccept, shared_from_this()));
}

void Session::onAccept(beast::error_code ec)
{
    if (ec) {
        hub_.debug("handshake with " + peer_ + " failed: " + ec.message());
        hub_.openFailed();
        return;
    }
    connection_ = hub_.add(shared_from_this());
    if (connection_ == 0) {
        ended_ = true;
        ws_.async_close(websocket::close_code::going_away,
                        beast::bind_front_handler(&Session::onClose, shared_from_this()));
        return;
    }
    hub_.debug(name() + " opened from " + peer_);
    readOrWait();
}

void Session::readOrWait()
{
    if (ended_ || closing_ || reading_ || checking_)
        return;
    // Woken from any thread by a payment; back on the strand to read.
    const std::weak_ptr<Session> weak = weak_from_this();
    auto wake = [weak] {
        if (const auto self = weak.lock())
            net::post(self->ws_.get_executor(), beast::bind_front_handler(&Session::readOrWait, self));
    };
    if (backlog_->over() && backlog_->waitUntilPaid(wake))
        return;
    if (hub_.ledger().full() && hub_.ledger().waitForRoom(wake))
        return;
    reading_ = true;
    ws_.async_read(buffer_, beast::bind_front_handler(&Session::onRead, shared_from_this()));
}

void Session::onRead(beast::error_code ec, std::size_t)
{
    reading_ = false;
    if (ec) {
        if (ws_.next_layer().exhausted()) {
            closeReason_ = Metrics::Reason::Protocol;
            abort("more than " + std::to_string(hub_.maxFragments()) + " fragments in one message");
            return;
        }
        if (ec == websocket::error::message_too_big)
            closeReason_ = Metrics::Reason::Protocol;
        if (ec == websocket::error::closed)
            end("closed by peer (" + std::to_string(ws_.reason().code) + ")");
        else if (closing_)
            end("closed by the server");
        else
            end(ec.message());
        return;
    }
    ws_.next_layer().restart();
    if (ws_.got_text()) {
        const std::string text = beast::buffers_to_string(buffer_.data());
        buffer_.consume(buffer_.size());
        const Metrics::Reading reading(std::chrono::steady_clock::now());
        std::optional<Hub::PendingCheck> check = hub_.receive(connection_, text, backlog_, plainRemote_);
        if (check) {
            awaitCheck(std::move(*check));
            return;
        }
    } else {
        hub_.debug(name() + ": ignored binary message of " + std::to_string(buffer_.size()) + " bytes");
        buffer_.consume(buffer_.size());
    }
    if (buffer_.capacity() > KEPT_READ_BUFFER)
        buffer_.shrink_to_fit();
    readOrWait();
}

void Session::awaitCheck(Hub::PendingCheck check)
{
    AccountGate *gate = hub_.accounts();
    if (gate == nullptr)
        return;
    checking_ = true;
    if (buffer_.capacity() > KEPT_READ_BUFFER)
        buffer_.shrink_to_fit();
    const std::weak_ptr<Session> weak = weak_from_this();
    const std::string nickname = check.nickname;
    gate->checker().check(check.nickname, address_.to_string(), check.hash, std::move(check.password),
                          [weak, nickname](PasswordChecker::Verdict verdict) {
                              // Back on the strand; a connection gone meanwhile needs no answer.
                              if (const auto self = weak.lock())
                                  net::post(self->ws_.get_executor(), [self, nickname, verdict] {
                                      self->onChecked(nickname, verdict);
                                  });
                          });
}

void Session::onChecked(const std::string &nickname, PasswordChecker::Verdict verdict)
{
    checking_ = false;
    if (ended_)
        return;
    hub_.finishJoin(connection_, nickname, verdict, backlog_);
    readOrWait();
}

void Session::send(Outgoing message, WriterKicks &kicks)
{
    {
        std::lock_guard<std::mutex> lock(outMutex_);
        if (dropped_)
            return;
        if (pendingSince_ == std::chrono::steady_clock::time_point())
            pendingSince_ = Metrics::reading();
        // Notices for a receiver that already has messages waiting go out together.
        if (!queue_.empty() && queue_.back().absorb(std::move(message)))
            return;
        queue_.push_back(std::move(message));
        if (busy_)
            return;
        busy_ = true;
    }
    kicks.add(shared_from_this(), net::query(ws_.get_executor(), net::execution::context));
}

void Session::startWriting()
{
    // Already on this connection's loop: its strand is entered at once when free.
    net::dispatch(ws_.get_executor(), beast::bind_front_handler(&Session::writeNext, shared_from_this()));
}

void Session::writeNext()
{
    {
        std::lock_guard<std::mutex> lock(outMutex_);
        if (queue_.empty() || dropped_) {
            busy_ = false;
            return;
        }
        batchSince_ = pendingSince_;
        pendingSince_ = {};
        // Whatever waits goes out together, up to a modest write.
        std::size_t bytes = 0;
        while (!queue_.empty() && batch_.size() < MAX_BATCH && bytes < MAX_BATCH_BYTES) {
            bytes += queue_.front().size();
            batch_.push_back(std::move(queue_.front()));
            queue_.pop_front();
        }
    }
    for (const Outgoing &message : batch_) {
        for (auto &frame : message.frames())
            frames_.push_back(std::move(frame));
    }
    if (frames_.empty()) {
        // Notices that cancelled out.
        batch_.clear();
        writeNext();
        return;
    }
    writing_ = true;
    ws_.next_layer().writeTexts(frames_, beast::bind_front_handler(&Session::onWrite, shared_from_this()));
    watchStall();
}

void Session::onWrite(beast::error_code ec, std::size_t bytes)
{
    writing_ = false;
    ++writesDone_;
    if (!ec) {
        for (const Outgoing &message : batch_)
            message.written();
        Metrics::delivered(batch_.size(), bytes);
        if (batchSince_ != std::chrono::steady_clock::time_point())
            Metrics::deliveryTook(std::chrono::steady_clock::now() - batchSince_);
    }
    frames_.clear();
    // Written: the senders' backlogs are paid for these copies.
    batch_.clear();
    if (ec) {
        abort("write failed: " + ec.message());
        return;
    }
    if (closing_) {
        doClose();
        return;
    }
    writeNext();
}

void Session::watchStall()
{
    if (stallWatched_ || ended_)
        return;
    stallWatched_ = true;
    writesSeen_ = writesDone_;
    stallTimer_.expires_after(hub_.stallTimeout());
    stallTimer_.async_wait(beast::bind_front_handler(&Session::onStallCheck, shared_from_this()));
}

void Session::onStallCheck(beast::error_code ec)
{
    stallWatched_ = false;
    if (ec || ended_ || !writing_)
        return;
    if (writesDone_ == writesSeen_) {
        closeReason_ = Metrics::Reason::Stalled;
        abort("nothing written for " + std::to_string(hub_.stallTimeout().count()) + " ms, peer too slow");
        return;
    }
    watchStall();
}

void Session::shutdown()
{
    net::post(ws_.get_executor(), beast::bind_front_handler(&Session::onShutdown, shared_from_this()));
}

void Session::refuse()
{
    net::post(ws_.get_executor(), [self = shared_from_this()] {
        if (self->ended_ || self->closing_)
            return;
        self->hub_.debug(self->name() + ": closed for going on over the rate limit");
        self->closeReason_ = Metrics::Reason::Limit;
        self->closeCode_ = websocket::close_code::policy_error;
        self->onShutdown();
    });
}

void Session::onShutdown()
{
    if (ended_ || closing_)
        return;
    closing_ = true;
    // Only the frame being written is finished; the rest is dropped.
    dropQueued();
    if (!writing_)
        doClose();
}

void Session::doClose()
{
    ws_.async_close(closeCode_, beast::bind_front_handler(&Session::onClose, shared_from_this()));
}

void Session::onClose(beast::error_code ec)
{
    if (ec && ec != net::error::operation_aborted)
        hub_.debug(name() + ": close failed: " + ec.message());
    // A pending read completes once the close handshake is over and ends the
    // session; a connection that was waiting to be read has none.
    if (!reading_)
        end("closed by the server");
}

void Session::abort(const std::string &why)
{
    if (ended_)
        return;
    // A stalled peer may never take a close frame: reset the connection so its
    // unsent data is freed at once. A pending read then fails harmlessly.
    beast::error_code ignored;
    tcp::socket &socket = beast::get_lowest_layer(ws_).socket();
    socket.set_option(net::socket_base::linger(true, 0), ignored);
    socket.close(ignored);
    end(why);
}

void Session::end(const std::string &why)
{
    if (ended_)
        return;
    ended_ = true;
    dropQueued();
    stallTimer_.cancel();
    if (closing_ && closeReason_ == Metrics::Reason::Peer)
        closeReason_ = Metrics::Reason::Shutdown;
    Metrics::closed(closeReason_);
    hub_.debug(name() + " ended: " + why);
    hub_.remove(connection_);
}

void Session::dropQueued()
{
    std::deque<Outgoing> dropped;
    {
        std::lock_guard<std::mutex> lock(outMutex_);
        dropped_ = true;
        dropped.swap(queue_);
    }
    // The frames being written stay alive until their write completes.
}

std::string Session::name() const
{
    return "conn " + std::to_string(connection_);
}

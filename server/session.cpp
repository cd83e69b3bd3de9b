#include "session.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "hub.h"
#include "ledger.h"
#include "serverstate.h"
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

// How often a sender held back has the room's receivers looked at again.
constexpr std::chrono::milliseconds HELD_RECHECK{100};


} // namespace

Session::Session(tcp::socket &&socket, std::shared_ptr<ServerState> state, std::shared_ptr<net::ssl::context> tls)
    : ws_(std::move(socket))
    , state_(std::move(state))
    , hub_(state_->hub())
    , backlog_(std::make_shared<Backlog>(hub_.ledger(), hub_.queueLimit()))
    , out_(hub_.ledger(), hub_.maxBacklog(), hub_.queueLimit() / 4)
    , stallTimer_(ws_.get_executor())
    , heldTimer_(ws_.get_executor())
{
    const tcp::endpoint remote = remoteOf(beast::get_lowest_layer(ws_).socket());
    peer_ = remote.port() == 0 ? "?" : endpointText(remote);
    address_ = remote.address();
    Metrics::connectionOpened();
    tls_ = tls != nullptr;
    plainRemote_ = !tls_ && (!isLoopback(address_) || hub_.loopbackIsRemote());
    if (tls)
        ws_.next_layer().useTls(std::move(tls));
}

Session::~Session()
{
    // A receiver whose writer was woken but not started would wait forever.
    woken_.flush();
    // The room holds a plain pointer to an open session: it goes first.
    if (seated_)
        hub_.remove(connection_);
    state_->sessions().gone(this);
    state_->admission().release(address_);
    Metrics::connectionGone();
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
    // Not started once the server stops; the socket closes with the session.
    if (!state_->sessions().enter(shared_from_this()))
        return;
    net::dispatch(ws_.get_executor(), beast::bind_front_handler(&Session::onRun, shared_from_this()));
}

void Session::onRun()
{
    if (closing_)
        return openFailed();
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
        return openFailed();
    }
    if (closing_)
        return openFailed();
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
    ws_.next_layer().startBeforeReading(&woken_);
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
        openFailed();
        return;
    }
    const auto &request = request_->get();
    const auto origin = request.find(beast::http::field::origin);
    const bool present = origin != request.end();
    if (!origins_->allows(present, present ? std::string(origin->value()) : std::string())) {
        hub_.debug("refused a connection from " + peer_ + ": origin " +
                   LogText::escape(std::string(origin->value())) + " is not allowed");
        Metrics::closed(Metrics::Reason::Limit);
        openFailed();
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
        return openFailed();
    }
    opened_ = true;
    if (!closing_)
        connection_ = hub_.add(*this);
    seated_ = connection_ != 0;
    if (!seated_) {
        // Out of numbers, or the server stops while this one opened.
        closing_ = true;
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
    // Woken from any thread by a payment; back on its loop to read.
    const std::weak_ptr<Session> weak = weak_from_this();
    auto wake = [weak] {
        if (const auto self = weak.lock())
            net::post(self->ws_.get_executor(), beast::bind_front_handler(&Session::readOrWait, self));
    };
    if ((backlog_->over() && backlog_->waitUntilPaid(wake)) ||
        (hub_.ledger().full() && hub_.ledger().waitForRoom(wake))) {
        held_ = true;
        if (!heldTimerArmed_)
            onHeld({});
        return;
    }
    held_ = false;
    reading_ = true;
    ws_.async_read(buffer_, beast::bind_front_handler(&Session::onRead, shared_from_this()));
}

void Session::onHeld(beast::error_code ec)
{
    heldTimerArmed_ = false;
    if (ec || !held_ || ended_ || closing_)
        return;
    // Held back: perhaps by a receiver that has taken nothing since it was last
    // sent anything, and so was not looked at since. Looked at again while held.
    hub_.recheckLaggards(HELD_RECHECK);
    heldTimerArmed_ = true;
    heldTimer_.expires_after(HELD_RECHECK);
    heldTimer_.async_wait(beast::bind_front_handler(&Session::onHeld, shared_from_this()));
}

void Session::onRead(beast::error_code ec, std::size_t)
{
    reading_ = false;
    if (ec) {
        if (ws_.next_layer().exhausted()) {
            closeReason_ = Metrics::Reason::Protocol;
            // An endless message is ended like any other over a limit: with a
            // close frame (1009, too big), not a bare reset.
            end("more than " + std::to_string(hub_.maxFragments()) + " fragments in one message");
            ws_.next_layer().closeAndShut(static_cast<std::uint16_t>(websocket::close_code::too_big),
                                          std::chrono::seconds(5), [self = shared_from_this()] {});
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
        std::optional<Hub::PendingCheck> check = hub_.receive(connection_, text, backlog_, plainRemote_, &woken_);
        if (check) {
            woken_.flush();
            awaitCheck(std::move(*check));
            return;
        }
    } else {
        hub_.debug(name() + ": ignored binary message of " + std::to_string(buffer_.size()) + " bytes");
        buffer_.consume(buffer_.size());
    }
    if (buffer_.capacity() > KEPT_READ_BUFFER)
        buffer_.shrink_to_fit();
    const unsigned long long socketReads = ws_.next_layer().socketReads();
    readOrWait();
    wakeWriters(socketReads);
}

void Session::wakeWriters(unsigned long long socketReadsBefore)
{
    if (woken_.empty())
        return;
    // A read answered from what is buffered completes without the socket; its
    // message joins the same writes (and should the WebSocket layer go to the
    // socket after all, the stream starts them first). Anything else (held,
    // closing, a read of the socket) starts them now.
    if (reading_ && ws_.next_layer().socketReads() == socketReadsBefore)
        return;
    woken_.flush();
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
                              // Back on its loop; a connection gone meanwhile needs no answer.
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
    switch (out_.push(std::move(message), Metrics::reading())) {
    case OutQueue::Push::Queued:
    case OutQueue::Push::Dropped:
        return;
    case OutQueue::Push::WakeWriter:
        // A session going away while a room step runs is no longer written to.
        if (auto self = weak_from_this().lock())
            kicks.add(std::move(self), net::query(ws_.get_executor(), net::execution::context));
        return;
    case OutQueue::Push::Overflow:
        if (auto self = weak_from_this().lock())
            net::post(ws_.get_executor(), beast::bind_front_handler(&Session::onTooSlow, std::move(self)));
        return;
    }
}

void Session::startWriting()
{
    // Already on this connection's loop: runs at once.
    net::dispatch(ws_.get_executor(), beast::bind_front_handler(&Session::writeNext, shared_from_this()));
}

void Session::writeNext()
{
    // Whatever waits goes out together, up to a modest write.
    OutQueue::Taken taken;
    if (!out_.take(frames_, &taken))
        return;
    batchMessages_ = taken.messages;
    batchSince_ = taken.since;
    if (frames_.empty()) {
        // Notices that cancelled out.
        out_.written();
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
        Metrics::delivered(batchMessages_, bytes);
        if (batchSince_ != std::chrono::steady_clock::time_point())
            Metrics::deliveryTook(std::chrono::steady_clock::now() - batchSince_);
    }
    frames_.clear();
    out_.written();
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

void Session::onTooSlow()
{
    if (ended_ || closing_)
        return;
    closing_ = true;
    hub_.debug(name() + ": too slow, over " + std::to_string(hub_.maxBacklog()) +
               " bytes waiting for it; closing (1008)");
    closeReason_ = Metrics::Reason::TooSlow;
    closeFrame_ = websocket::close_reason(websocket::close_code::policy_error, "too slow");
    if (!writing_)
        doClose();
}

void Session::shutdown()
{
    // A session being destroyed is past closing.
    if (auto self = weak_from_this().lock())
        net::post(ws_.get_executor(), beast::bind_front_handler(&Session::onShutdown, std::move(self)));
}

void Session::refuse()
{
    net::post(ws_.get_executor(), [self = shared_from_this()] {
        if (self->ended_ || self->closing_)
            return;
        self->hub_.debug(self->name() + ": closed for going on over the rate limit");
        self->closeReason_ = Metrics::Reason::Limit;
        self->closeFrame_ = websocket::close_reason(websocket::close_code::policy_error);
        self->onShutdown();
    });
}

void Session::onShutdown()
{
    if (ended_ || closing_)
        return;
    closing_ = true;
    if (!opened_) {
        // Still in its TLS handshake, or its WebSocket handshake not yet
        // answered: nothing to say good-bye to. One answered already is told
        // "going away" as soon as its handshake completes.
        if (!ws_.next_layer().wroteAny()) {
            beast::error_code ignored;
            beast::get_lowest_layer(ws_).socket().close(ignored);
        }
        return;
    }
    // Only the frame being written is finished; the rest is dropped.
    dropQueued();
    if (!writing_)
        doClose();
}

void Session::doClose()
{
    ws_.async_close(closeFrame_, beast::bind_front_handler(&Session::onClose, shared_from_this()));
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

void Session::openFailed()
{
    state_->sessions().leave(this);
}

void Session::end(const std::string &why)
{
    if (ended_)
        return;
    ended_ = true;
    woken_.flush();
    dropQueued();
    stallTimer_.cancel();
    heldTimer_.cancel();
    if (closing_ && closeReason_ == Metrics::Reason::Peer)
        closeReason_ = Metrics::Reason::Shutdown;
    Metrics::closed(closeReason_);
    if (seated_) {
        seated_ = false;
        hub_.debug(name() + " ended: " + why);
        hub_.remove(connection_);
    }
    state_->sessions().leave(this);
}

void Session::dropQueued()
{
    // The frames being written stay alive until their write completes.
    out_.drop();
}

std::string Session::name() const
{
    return "conn " + std::to_string(connection_);
}

/*
 * Implements the write side, the TLS setup and the ending of the layer under the WebSocket stream.
 * Bytes the stream writes collect in gathered_, and gathered() either starts a write at kFlushAt
 * or posts one flush for the end of the turn, unless a write is under way or the stream is corked.
 * On plain TCP, startWrite first tries a non-blocking sendmsg and moves only what the kernel
 * refused into inFlight_ for an async_write. onWritten then starts the next batch, performs a
 * pending shutdown, or reports room and failure through Events. Beast's teardown hooks route the
 * end of the connection through closeWhenWritten, so a final close frame still leaves.
 */
#include "corkstream.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/write.hpp>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;

namespace {
// Buffers larger than this are given back once drained.
constexpr std::size_t kKeepBuffer = 1024 * 1024;
}

CorkStream::CorkStream(executor_type executor) : socket_(executor)
{
}

void CorkStream::setEvents(std::weak_ptr<void> owner, Events events)
{
    owner_ = std::move(owner);
    events_ = std::move(events);
}

// Any failure here returns false before tls_ is set, so secure() stays false. The context demands
// TLS 1.2 or newer and takes its trust anchors from the file named by kCaFileVariable when that is
// set and non-empty, otherwise from the system defaults.
bool CorkStream::useTls(const std::string &host)
{
    auto context = std::make_unique<ssl::context>(ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
    beast::error_code ec;
    const char *caFile = std::getenv(kCaFileVariable);
    if (caFile && *caFile)
        context->load_verify_file(caFile, ec);
    else
        context->set_default_verify_paths(ec);
    if (ec)
        return false;
    context->set_verify_mode(ssl::verify_peer);

    auto tls = std::make_unique<TlsStream>(socket_, *context);
    // The identity is checked while the chain is verified. The subject's
    // common name is never taken for it: browsers have long refused that.
    X509_VERIFY_PARAM *param = SSL_get0_param(tls->native_handle());
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
    // The parsed address is thrown away: success only means host is an IP literal, which must then
    // match the certificate's IP entries instead of its DNS names.
    net::ip::make_address(host, ec);
    const bool isAddress = !ec;
    if (isAddress) {
        if (!X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()))
            return false;
    } else {
        if (!X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()))
            return false;
        // Server Name Indication carries names only, never address literals.
        if (!SSL_set_tlsext_host_name(tls->native_handle(), host.c_str()))
            return false;
    }
    // The members are set only after every step succeeded, so a false return leaves the stream
    // untouched.
    tlsContext_ = std::move(context);
    tls_ = std::move(tls);
    return true;
}

std::chrono::steady_clock::duration CorkStream::busyFor() const
{
    if (!writing_ || closed_)
        return std::chrono::steady_clock::duration::zero();
    return std::chrono::steady_clock::now() - writeStarted_;
}

// Retries only on EINTR, and MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE. Any other
// error, EAGAIN included, returns 0, so the caller treats the bytes as not taken and leaves them
// to the asynchronous write, which meets any real error itself.
std::size_t CorkStream::sendParts(iovec *parts, int count)
{
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = static_cast<std::size_t>(count);
    for (;;) {
        const ssize_t n = ::sendmsg(socket_.native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            return 0;
    }
}

// Called after each append. For example, three 100-byte messages in one turn post a single flush
// and leave in one 300-byte send. While a write is under way nothing starts here, because
// onWritten picks up what has gathered.
void CorkStream::gathered()
{
    if (writing_)
        return;
    if (gathered_.size() >= kFlushAt)
        return startWrite();
    // The rest of this turn may add more; one write then takes it all.
    if (flushPosted_ || corked_)
        return;
    // With the owner gone no flush is posted. The captured owner keeps the connection, and so this
    // stream, alive until the posted lambda runs.
    if (auto owner = owner_.lock()) {
        flushPosted_ = true;
        net::post(socket_.get_executor(), [this, owner] {
            flushPosted_ = false;
            flush();
        });
    }
}

void CorkStream::flush()
{
    if (!writing_ && !gathered_.empty() && !closed_)
        startWrite();
}

void CorkStream::startWrite()
{
    auto owner = owner_.lock();
    if (!owner)
        return;
    // For example, with 10000 bytes gathered and 6000 taken by the kernel, the remaining 4000 stay
    // in gathered_ and go to the asynchronous write below. gathered_ is never empty here, because
    // every caller checks that first.
    if (!tls_) {
        // Usually the kernel takes it all at once: no write operation to
        // start and no completion to wait for.
        iovec part{&gathered_[0], gathered_.size()};
        const std::size_t sent = sendParts(&part, 1);
        if (sent == gathered_.size()) {
            gathered_.clear();
            if (closeWhenWritten_)
                shutDown();
            return;
        }
        gathered_.erase(0, sent);
    }
    writing_ = true;
    writeStarted_ = std::chrono::steady_clock::now();
    // inFlight_ is empty at this point, so after the swap new writes gather separately and the
    // buffer handed to async_write stays unchanged until it completes.
    inFlight_.swap(gathered_);
    if (events_.writeStarted)
        events_.writeStarted();
    auto done = [this, owner](beast::error_code ec, std::size_t) { onWritten(ec); };
    if (tls_)
        net::async_write(*tls_, net::buffer(inFlight_), std::move(done));
    else
        net::async_write(socket_, net::buffer(inFlight_), std::move(done));
}

// Capacity up to kKeepBuffer is kept for reuse. Once closed_ is set, a completion, including the
// aborted one that close() causes, reports nothing.
void CorkStream::onWritten(beast::error_code ec)
{
    writing_ = false;
    inFlight_.clear();
    if (inFlight_.capacity() > kKeepBuffer)
        std::string().swap(inFlight_);
    if (closed_)
        return;
    if (ec) {
        close();
        if (events_.failed)
            events_.failed();
        return;
    }
    // A chained write still reports roomFreed, because gathered_ has just been emptied into
    // inFlight_. The shutdown path returns without reporting it.
    if (!gathered_.empty())
        startWrite();
    else if (closeWhenWritten_)
        return shutDown();
    if (events_.roomFreed)
        events_.roomFreed();
}

// Repeated calls do nothing. inFlight_ stays until the aborted write's completion clears it.
void CorkStream::close()
{
    if (closed_)
        return;
    closed_ = true;
    gathered_.clear();
    beast::error_code ignored;
    socket_.shutdown(net::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
}

// When bytes are waiting, the shutdown happens where the last of them leaves: in startWrite's
// direct path or in onWritten. flush ignores the cork, so a corked stream is written out too.
void CorkStream::closeWhenWritten()
{
    closeWhenWritten_ = true;
    if (!writing_ && gathered_.empty())
        shutDown();
    else
        flush();
}

void CorkStream::shutDown()
{
    // Sending our FIN first lets the peer see every byte before the end.
    beast::error_code ignored;
    socket_.shutdown(net::ip::tcp::socket::shutdown_send, ignored);
    close();
}

// The synchronous teardown reports success at once, because closing is only arranged here and
// happens after the writes.
void teardown(boost::beast::role_type, CorkStream &stream, boost::beast::error_code &ec)
{
    stream.closeWhenWritten();
    ec = {};
}

void beast_close_socket(CorkStream &stream)
{
    stream.close();
}

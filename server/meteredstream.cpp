/*
 * Serializes every socket write through startNext: queued control bytes go first, then the
 * session's gathered text frames, then a pending drained callback, with busy_ allowing one write
 * at a time. Write handlers lock owner_ so the session outlives its write. Closing queues a close
 * frame, waits for the queue to drain, shuts the sending side, and then waits for the kernel to
 * send what it holds before closing.
 */
#include "meteredstream.h"

#include <sys/ioctl.h>
#include <linux/sockios.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

namespace net = boost::asio;

namespace {

// The header of an unmasked, final text frame; at most 10 bytes.
std::size_t textHeader(std::size_t length, char *out)
{
    // 0x81 is FIN plus the text opcode, with no mask bit. Lengths below 126 sit in the second
    // byte; up to 65535 they take 126 and two big-endian bytes (300 gives 81 7e 01 2c); larger
    // ones take 127 and eight bytes.
    out[0] = static_cast<char>(0x81);
    if (length < 126) {
        out[1] = static_cast<char>(length);
        return 2;
    }
    if (length <= 0xffff) {
        out[1] = 126;
        out[2] = static_cast<char>(length >> 8);
        out[3] = static_cast<char>(length);
        return 4;
    }
    out[1] = 127;
    for (int i = 0; i < 8; ++i)
        out[2 + i] = static_cast<char>(static_cast<unsigned long long>(length) >> (8 * (7 - i)));
    return 10;
}

} // namespace

MeteredStream::MeteredStream(net::ip::tcp::socket &&socket)
    : next_(std::move(socket))
{
}

void MeteredStream::useTls(std::shared_ptr<net::ssl::context> context)
{
    tlsContext_ = std::move(context);
    tls_ = std::make_unique<TlsStream>(next_, *tlsContext_);
}

void MeteredStream::closeAndShut(std::uint16_t code, std::chrono::steady_clock::duration limit,
                                 std::function<void()> done)
{
    if (!closed_ && !failed_) {
        // A close frame with a two-byte payload holding the code big-endian (1001 gives 88 02 03
        // e9); closed_ keeps a second close frame from being queued.
        const char frame[4] = {static_cast<char>(0x88), 2, static_cast<char>(code >> 8), static_cast<char>(code & 0xff)};
        control_.append(frame, sizeof frame);
        closed_ = true;
    }
    // A peer that takes nothing does not keep the socket.
    next_.expires_after(limit);
    const auto until = std::chrono::steady_clock::now() + limit;
    whenDrained([this, until, done = std::move(done)] {
        boost::system::error_code ignored;
        // Runs only once every queued byte was handed to the socket, so the FIN follows the close
        // frame.
        next_.socket().shutdown(net::ip::tcp::socket::shutdown_send, ignored);
        closeWhenSent(std::make_shared<net::steady_timer>(next_.get_executor()), until, done);
    });
}

void MeteredStream::closeWhenSent(std::shared_ptr<net::steady_timer> timer, std::chrono::steady_clock::time_point until,
                                  std::function<void()> done)
{
    // Closed with unread input, the socket is reset, and a reset throws away
    // whatever the kernel has not sent yet: the close frame is let go first.
    int unsent = 0;
    // SIOCOUTQ reports the bytes still in the kernel's send queue; this polls every 10 ms until
    // the queue is empty or the deadline passes, and closes at once if the query fails.
    const bool known = ioctl(next_.socket().native_handle(), SIOCOUTQ, &unsent) == 0;
    if (known && unsent > 0 && std::chrono::steady_clock::now() < until) {
        timer->expires_after(std::chrono::milliseconds(10));
        timer->async_wait([this, timer, until, done = std::move(done)](boost::system::error_code) {
            closeWhenSent(timer, until, done);
        });
        return;
    }
    boost::system::error_code ignored;
    next_.socket().close(ignored);
    done();
}

void MeteredStream::writeTexts(const std::vector<Frame> &frames, WriteHandler done)
{
    if (failed_ || closed_) {
        // Completed through post, never inside this call, with the stored error or shut_down.
        net::post(next_.get_executor(), [done = std::move(done), ec = failed_ ? failed_ : net::error::shut_down] {
            done(ec, 0);
        });
        return;
    }
    texts_ = &frames;
    textsDone_ = std::move(done);
    startNext();
}

void MeteredStream::startNext()
{
    if (busy_)
        return;
    if (!control_.empty()) {
        busy_ = true;
        // Swapping keeps the buffer under write stable while new control bytes collect in
        // control_.
        controlInFlight_.swap(control_);
        control_.clear();
        writeAll(net::buffer(controlInFlight_), [this, keep = owner_.lock()](boost::system::error_code ec, std::size_t) {
            busy_ = false;
            if (ec && !failed_)
                failed_ = ec;
            startNext();
        });
        return;
    }
    if (textsDone_) {
        if (failed_ || closed_) {
            auto done = std::move(textsDone_);
            textsDone_ = nullptr;
            texts_ = nullptr;
            done(failed_ ? failed_ : net::error::shut_down, 0);
            startNext();
            return;
        }
        busy_ = true;
        const std::vector<Frame> &frames = *texts_;
        // Ten bytes per frame, the largest header; sized before gathering so the header pointers
        // stay valid.
        headers_.resize(frames.size() * 10);
        gathered_.clear();
        for (std::size_t i = 0; i < frames.size(); ++i) {
            char *header = &headers_[i * 10];
            gathered_.push_back(net::buffer(header, textHeader(frames[i].size(), header)));
            for (const auto &piece : frames[i].pieces) {
                if (piece.size() != 0)
                    gathered_.push_back(piece);
            }
        }
        writeAll(gathered_, [this, keep = owner_.lock()](boost::system::error_code ec, std::size_t bytes) {
            busy_ = false;
            if (ec && !failed_)
                failed_ = ec;
            auto done = std::move(textsDone_);
            textsDone_ = nullptr;
            texts_ = nullptr;
            done(ec, bytes);
            startNext();
        });
        return;
    }
    // Reached only with nothing queued and no write under way, which is what closeAndShut and
    // async_teardown wait for.
    if (drained_) {
        auto then = std::move(drained_);
        drained_ = nullptr;
        then();
    }
}

void MeteredStream::whenDrained(std::function<void()> then)
{
    drained_ = std::move(then);
    startNext();
}

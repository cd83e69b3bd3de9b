#include "meteredstream.h"

#include <boost/asio/write.hpp>

namespace net = boost::asio;

namespace {

// The header of an unmasked, final text frame; at most 10 bytes.
std::size_t textHeader(std::size_t length, char *out)
{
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

void MeteredStream::writeTexts(const std::vector<Frame> &frames, WriteHandler done)
{
    if (failed_ || closed_) {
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

#include "admission.h"

#include <malloc.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

namespace {

// Under ASan or TSan the heap is the sanitizer's own: glibc's stays unused, and
// trimming it first initialises it, racing other threads doing the same.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kGlibcHeap = false;
#else
constexpr bool kGlibcHeap = true;
#endif
#elif defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kGlibcHeap = false;
#else
constexpr bool kGlibcHeap = true;
#endif

// Freed memory is handed back to the system once this many connections, and at
// least as many as remain, have gone since the last time.
constexpr std::size_t kTrimAfterReleases = 256;
constexpr std::chrono::milliseconds kTrimDelay{250};

} // namespace

Admission::Admission(std::size_t maxPerAddress, std::size_t maxConnections)
    : maxPerAddress_(maxPerAddress)
    , maxConnections_(maxConnections)
{
}

void Admission::useExecutor(boost::asio::any_io_executor executor)
{
    std::lock_guard<std::mutex> lock(mutex_);
    executor_ = std::move(executor);
}

bool Admission::admit(const boost::asio::ip::address &address, std::string &why)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (connections_ >= maxConnections_) {
        why = "the server has its maximum of connections";
        return false;
    }
    std::size_t &count = perAddress_[address];
    if (count >= maxPerAddress_) {
        if (count == 0)
            perAddress_.erase(address);
        why = "too many from that address";
        return false;
    }
    ++count;
    ++connections_;
    return true;
}

void Admission::release(const boost::asio::ip::address &address)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = perAddress_.find(address);
    if (it != perAddress_.end() && --it->second == 0)
        perAddress_.erase(it);
    ++released_;
    --connections_;
    const bool due = (released_ >= kTrimAfterReleases && released_ >= connections_) || connections_ <= 1;
    if (!due || trimQueued_ || !executor_ || !kGlibcHeap)
        return;
    released_ = 0;
    trimQueued_ = true;
    // Called as a connection's last owner lets go: the trim runs later, on the
    // main loop, never inside a destructor; a moment later, so that what the
    // sessions going at the same time still hold is freed by then.
    auto timer = std::make_shared<boost::asio::steady_timer>(executor_, kTrimDelay);
    timer->async_wait([this, timer](boost::system::error_code) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            trimQueued_ = false;
        }
        malloc_trim(0);
    });
}

std::size_t Admission::connections() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
}

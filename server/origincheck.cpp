/*
 * Holds the allowed origins as one immutable list behind a shared pointer. set normalises the list
 * and swaps it in; allows copies the pointer under the lock and searches outside it.
 */
#include "origincheck.h"

#include <algorithm>
#include <cctype>

namespace {

// Origins compare without regard to case (scheme and host are case-blind)
// and without a trailing slash.
std::string normalised(std::string origin)
{
    std::transform(origin.begin(), origin.end(), origin.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    while (!origin.empty() && origin.back() == '/')
        origin.pop_back();
    return origin;
}

} // namespace

void OriginCheck::set(std::vector<std::string> allowed)
{
    for (std::string &origin : allowed)
        origin = normalised(origin);
    auto list = std::make_shared<const std::vector<std::string>>(std::move(allowed));
    std::lock_guard<std::mutex> lock(mutex_);
    allowed_ = std::move(list);
}

bool OriginCheck::allows(bool present, const std::string &origin) const
{
    if (!present)
        return true;
    std::shared_ptr<const std::vector<std::string>> allowed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        allowed = allowed_;
    }
    if (allowed->empty())
        return true;
    // The header's value is normalised the same way before the exact comparison.
    return std::find(allowed->begin(), allowed->end(), normalised(origin)) != allowed->end();
}

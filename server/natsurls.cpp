/*
 * Splits a comma-separated server list into URLs trimmed of spaces, and masks the credentials in
 * each for display. shown goes through split, so empty items never reach its output.
 */
#include "natsurls.h"

namespace {

std::string trimmed(const std::string &text)
{
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return std::string();
    // Only spaces are trimmed; a tab stays part of the URL.
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string shownOne(const std::string &url)
{
    const std::size_t scheme = url.find("://");
    const std::size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
    // The user part ends at the last '@' before the path: a password may hold '@'.
    const std::size_t path = url.find('/', hostStart);
    // Searching back from the path's slash keeps an '@' inside the path from being taken as the
    // end of the user part.
    const std::size_t at = url.rfind('@', path == std::string::npos ? std::string::npos : path);
    // With no '@' after the scheme there is no user part, and the URL stays as it is.
    if (at == std::string::npos || at < hostStart)
        return url;
    const std::string userInfo = url.substr(hostStart, at - hostStart);
    const std::size_t colon = userInfo.find(':');
    // Without a colon the whole user part is a token.
    const std::string hidden = colon == std::string::npos ? "***" : userInfo.substr(0, colon) + ":***";
    return url.substr(0, hostStart) + hidden + url.substr(at);
}

} // namespace

std::vector<std::string> NatsUrls::split(const std::string &list)
{
    std::vector<std::string> urls;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = list.find(',', from);
        // A doubled or trailing comma gives an empty item, which is skipped.
        const std::string url = trimmed(list.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (!url.empty())
            urls.push_back(url);
        if (comma == std::string::npos)
            return urls;
        from = comma + 1;
    }
}

std::string NatsUrls::shown(const std::string &list)
{
    std::string text;
    for (const std::string &url : split(list))
        text += (text.empty() ? "" : ",") + shownOne(url);
    return text;
}

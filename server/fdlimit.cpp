/*
 * Raises this process's soft open-file limit to its hard limit and always reports the outcome as
 * one readable line, failures included.
 */
#include "fdlimit.h"

#include <cerrno>
#include <cstring>

#include <sys/resource.h>

namespace {

std::string text(rlim_t value)
{
    return value == RLIM_INFINITY ? std::string("unlimited") : std::to_string(value);
}

} // namespace

std::string FdLimit::raiseToHard()
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return std::string("cannot read the open-file limit: ") + std::strerror(errno);
    // Already at the hard limit, which may be unlimited, so nothing is set.
    if (limit.rlim_cur == limit.rlim_max)
        return "open-file limit " + text(limit.rlim_cur);
    // Kept for the message, since limit is overwritten next.
    const rlim_t before = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
        return "cannot raise the open-file limit from " + text(before) + " to " + text(limit.rlim_max) + ": " +
               std::strerror(errno);
    return "open-file limit raised from " + text(before) + " to " + text(limit.rlim_max);
}

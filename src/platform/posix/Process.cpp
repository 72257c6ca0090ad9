/*
 * Makes a child the leader of a process group numbered by its own pid, so that SignalGroup can
 * later reach the child and what it started with one call. It also raises the limit of open files.
 */
#include "platform/Process.h"

#include <climits>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace Platform {

void ChildEndsWithParent()
{
#ifdef __linux__
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
#endif
}

void ChildLeadsOwnGroup()
{
    ::setpgid(0, 0);
}

bool AdoptChild(std::int64_t)
{
    return true;
}

void SignalGroup(std::int64_t pid, EndRequest request)
{
    // To kill, 0 would mean the caller's own group and -1 every process it may signal.
    if (pid <= 0)
        return;
    const int number = request == EndRequest::Kill ? SIGKILL : SIGTERM;
    // A negative number names a group: for pid 500 it tries -500, then 500 alone if that fails.
    if (::kill(pid_t(-pid), number) != 0)
        ::kill(pid_t(pid), number);
}

std::int64_t RaiseOpenFileLimit()
{
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    // The limit is read again after the attempt, so the result is the one in force even when
    // raising it was refused.
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    return limit.rlim_cur == RLIM_INFINITY ? std::int64_t(INT_MAX) : std::int64_t(limit.rlim_cur);
}

} // namespace Platform

// A child's ties to the program that started it: it ends with that program, it and what it starts end as
// one, and the program may hold as many open files as the system lets it.

#include "platform/Process.h"

#include <doctest/doctest.h>

#include <climits>
#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

constexpr int WaitMs = 5000;

#ifdef _WIN32
// A child that never gets to run its program: this test program itself, held at its start.
PROCESS_INFORMATION StartHeldChild()
{
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child = {};
    if (!CreateProcessW(path, nullptr, nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &startup,
                        &child))
        child.hProcess = nullptr;
    return child;
}
#else
// A process of the test's own, started by fork, ends on SIGTERM as any program does: not through the
// test framework's handler, which would report it as a crash of the test.
void EndOnTerminate()
{
    std::signal(SIGTERM, SIG_DFL);
}

// A process that waits for its end and does nothing else.
[[noreturn]] void WaitForever()
{
    for (;;)
        ::pause();
}

// The process id written to the pipe by a process the test started, within the wait; 0 for none.
pid_t ReadPid(int descriptor)
{
    pollfd watched = {descriptor, POLLIN, 0};
    pid_t pid = 0;
    if (::poll(&watched, 1, WaitMs) != 1 || ::read(descriptor, &pid, sizeof pid) != ssize_t(sizeof pid))
        return 0;
    return pid;
}

// Whether the process is gone: no longer there, or a zombie no one has reaped yet (it is not the test's
// child: its own parent ended).
bool Gone(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return ::kill(pid, 0) != 0 && errno == ESRCH;
    const auto state = line.rfind(')');
    return state != std::string::npos && state + 2 < line.size() && line[state + 2] == 'Z';
}

// The child's status once it ended within the wait; a child still there then is killed and -1 returned.
int Reaped(pid_t child)
{
    int status = 0;
    for (int waited = 0; waited < WaitMs; waited += 10) {
        if (::waitpid(child, &status, WNOHANG) == child)
            return status;
        ::poll(nullptr, 0, 10);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return -1;
}

bool GoneWithin(pid_t pid, int ms)
{
    for (int waited = 0; !Gone(pid) && waited < ms; waited += 10)
        ::poll(nullptr, 0, 10);
    return Gone(pid);
}
#endif

} // namespace

TEST_CASE("a child that ends with its parent ends when the parent is killed outright")
{
#ifdef _WIN32
    MESSAGE("not run here: the end of this program, which ends the child's job, cannot be watched from it; "
            "the child is seen in a job");
    const PROCESS_INFORMATION child = StartHeldChild();
    REQUIRE(child.hProcess != nullptr);
    REQUIRE(Platform::AdoptChild(child.dwProcessId));
    BOOL inJob = FALSE;
    CHECK(IsProcessInJob(child.hProcess, nullptr, &inJob) != 0);
    CHECK(inJob);
    TerminateProcess(child.hProcess, 1);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
#else
    int pids[2];
    REQUIRE(::pipe(pids) == 0);
    const pid_t parent = ::fork();
    REQUIRE(parent >= 0);
    if (parent == 0) {
        EndOnTerminate();
        if (::fork() == 0) {
            Platform::ChildEndsWithParent();
            const pid_t self = ::getpid();
            [[maybe_unused]] const ssize_t written = ::write(pids[1], &self, sizeof self);
            WaitForever();
        }
        WaitForever();
    }
    const pid_t child = ReadPid(pids[0]);
    ::close(pids[0]);
    ::close(pids[1]);
    ::kill(parent, SIGKILL);
    ::waitpid(parent, nullptr, 0);
    REQUIRE(child > 0);
#ifdef __linux__
    const bool gone = GoneWithin(child, WaitMs);
    CHECK(gone);
#endif
    ::kill(child, SIGKILL);
#endif
}

TEST_CASE("a child and what it starts end as one")
{
#ifdef _WIN32
    const PROCESS_INFORMATION child = StartHeldChild();
    REQUIRE(child.hProcess != nullptr);
    REQUIRE(Platform::AdoptChild(child.dwProcessId));
    Platform::SignalGroup(child.dwProcessId, Platform::EndRequest::Kill);
    CHECK(WaitForSingleObject(child.hProcess, WaitMs) == WAIT_OBJECT_0);
    DWORD status = 0;
    CHECK(GetExitCodeProcess(child.hProcess, &status) != 0);
    CHECK(status == 128 + 9);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
#else
    for (const auto request : {Platform::EndRequest::Terminate, Platform::EndRequest::Kill}) {
        CAPTURE(int(request));
        int pids[2];
        REQUIRE(::pipe(pids) == 0);
        const pid_t child = ::fork();
        REQUIRE(child >= 0);
        if (child == 0) {
            EndOnTerminate();
            Platform::ChildLeadsOwnGroup();
            const pid_t grandchild = ::fork();
            if (grandchild == 0)
                WaitForever();
            [[maybe_unused]] const ssize_t written = ::write(pids[1], &grandchild, sizeof grandchild);
            WaitForever();
        }
        const pid_t grandchild = ReadPid(pids[0]);
        ::close(pids[0]);
        ::close(pids[1]);
        REQUIRE(grandchild > 0);
        Platform::AdoptChild(child);
        Platform::SignalGroup(child, request);
        const int status = Reaped(child);
        REQUIRE(status != -1);
        CHECK(WIFSIGNALED(status));
        CHECK(WTERMSIG(status) == (request == Platform::EndRequest::Kill ? SIGKILL : SIGTERM));
        CHECK(GoneWithin(grandchild, WaitMs));
        ::kill(grandchild, SIGKILL);
    }
#endif
}

TEST_CASE("a child with no group of its own is signalled alone")
{
#ifdef _WIN32
    const PROCESS_INFORMATION child = StartHeldChild();
    REQUIRE(child.hProcess != nullptr);
    Platform::SignalGroup(child.dwProcessId, Platform::EndRequest::Terminate);
    CHECK(WaitForSingleObject(child.hProcess, WaitMs) == WAIT_OBJECT_0);
    DWORD status = 0;
    CHECK(GetExitCodeProcess(child.hProcess, &status) != 0);
    CHECK(status == 128 + 15);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
#else
    const pid_t child = ::fork();
    REQUIRE(child >= 0);
    if (child == 0)
        WaitForever();
    Platform::SignalGroup(child, Platform::EndRequest::Kill);
    const int status = Reaped(child);
    REQUIRE(status != -1);
    CHECK(WIFSIGNALED(status));
    CHECK(WTERMSIG(status) == SIGKILL);
#endif
}

TEST_CASE("the open-file limit is raised to the hard limit")
{
#ifdef _WIN32
    CHECK(Platform::RaiseOpenFileLimit() == -1);
#else
    rlimit before{};
    REQUIRE(::getrlimit(RLIMIT_NOFILE, &before) == 0);
    // Lower than it may be, so that raising it is seen.
    if (before.rlim_max > 64) {
        before.rlim_cur = 64;
        REQUIRE(::setrlimit(RLIMIT_NOFILE, &before) == 0);
    }
    const std::int64_t limit = Platform::RaiseOpenFileLimit();
    rlimit now{};
    REQUIRE(::getrlimit(RLIMIT_NOFILE, &now) == 0);
    CHECK(now.rlim_cur == now.rlim_max);
    CHECK(limit == (now.rlim_max == RLIM_INFINITY ? std::int64_t(INT_MAX) : std::int64_t(now.rlim_max)));
#endif
}

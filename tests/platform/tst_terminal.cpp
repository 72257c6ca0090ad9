// A terminal told from what is not one: the progress bar and the questions of halvorctl depend on it.

#include "platform/Terminal.h"

#include <doctest/doctest.h>

#include <cstdio>
#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <cstdlib>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
int MakePipe(int ends[2])
{
    return _pipe(ends, 256, _O_BINARY);
}

int OpenNullDevice()
{
    return _open("NUL", _O_RDWR);
}

void CloseDescriptor(int descriptor)
{
    _close(descriptor);
}
#else
int MakePipe(int ends[2])
{
    return ::pipe(ends);
}

int OpenNullDevice()
{
    return ::open("/dev/null", O_RDWR);
}

void CloseDescriptor(int descriptor)
{
    ::close(descriptor);
}
#endif

} // namespace

TEST_CASE("a pipe, the null device and a file are not a terminal")
{
    int ends[2] = {-1, -1};
    REQUIRE(MakePipe(ends) == 0);
    CHECK_FALSE(Platform::IsTerminal(ends[0]));
    CHECK_FALSE(Platform::IsTerminal(ends[1]));
    CloseDescriptor(ends[0]);
    CloseDescriptor(ends[1]);

    // A character device, as a terminal is, which some systems' own test mistakes for one.
    const int null = OpenNullDevice();
    REQUIRE(null >= 0);
    CHECK_FALSE(Platform::IsTerminal(null));
    CloseDescriptor(null);

    std::FILE* file = std::tmpfile();
    REQUIRE(file != nullptr);
    CHECK_FALSE(Platform::IsTerminal(fileno(file)));
    std::fclose(file);
}

TEST_CASE("a terminal is one")
{
#ifdef _WIN32
    // The console of the program, where it has one.
    const HANDLE console =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE) {
        MESSAGE("skipped: the program runs without a console, as under wine from a pipe");
        return;
    }
    const int descriptor = _open_osfhandle(intptr_t(console), 0);
    REQUIRE(descriptor >= 0);
    CHECK(Platform::IsTerminal(descriptor));
    _close(descriptor);
#else
    const int leader = ::posix_openpt(O_RDWR | O_NOCTTY);
    REQUIRE(leader >= 0);
    REQUIRE(::grantpt(leader) == 0);
    REQUIRE(::unlockpt(leader) == 0);
    const int follower = ::open(::ptsname(leader), O_RDWR | O_NOCTTY);
    REQUIRE(follower >= 0);
    CHECK(Platform::IsTerminal(follower));
    ::close(follower);
    ::close(leader);
#endif
}

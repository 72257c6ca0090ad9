/*
 * Gives tests a real TCP listener on the loopback address. The constructor takes a port chosen by
 * the system and publishes the handle only when every step has worked, so after a failure
 * listening() is false and accept returns NoSocket. accept waits through WaitReadable, and the
 * caller must close the socket it gets.
 */
#include "Loopback.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
using Length = int;
using Native = SOCKET;
void CloseNative(Native socket)
{
    closesocket(socket);
}
bool StartSockets()
{
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}
#else
using Length = socklen_t;
using Native = int;
void CloseNative(Native socket)
{
    ::close(socket);
}
bool StartSockets()
{
    return true;
}
#endif

} // namespace

LoopbackListener::LoopbackListener()
{
    if (!StartSockets())
        return;
    const Native listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // Zeroed, so the port is 0 and bind picks a free one; getsockname then reads back which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Length size = sizeof address;
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 4) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        CloseNative(listener);
        return;
    }
    listener_ = Platform::SocketHandle(listener);
    port_ = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener()
{
    close();
}

Platform::SocketHandle LoopbackListener::accept(int timeoutMs)
{
    if (listener_ == Platform::NoSocket || !WaitReadable(listener_, timeoutMs))
        return Platform::NoSocket;
    const Native accepted = ::accept(Native(listener_), nullptr, nullptr);
    // Winsock's INVALID_SOCKET equals SOCKET(-1), so one comparison serves both platforms.
    return accepted == Native(-1) ? Platform::NoSocket : Platform::SocketHandle(accepted);
}

void LoopbackListener::close()
{
    if (listener_ != Platform::NoSocket)
        CloseNative(Native(listener_));
    // Makes a second close, such as the destructor's, do nothing. port_ keeps its value.
    listener_ = Platform::NoSocket;
}

bool WaitReadable(Platform::SocketHandle socket, int timeoutMs)
{
#ifdef _WIN32
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(Native(socket), &readable);
    // 1500 ms becomes 1 s and 500000 µs.
    timeval interval{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    return ::select(0, &readable, nullptr, nullptr, &interval) > 0;
#else
    pollfd watched{Native(socket), POLLIN, 0};
    // A timeout (0) and a failed call (-1) both count as not readable.
    return ::poll(&watched, 1, timeoutMs) > 0;
#endif
}

bool RunsUnderWine()
{
#ifdef _WIN32
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
    return false;
#endif
}

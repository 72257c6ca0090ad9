/*
 * Wraps the socket calls of a TCP connection and the pipe that wakes its waiters.
 * CreateConnectionSocket makes both, StartConnect begins the connect, a wait for Writable tells
 * when it is over and PendingError whether it worked; SettleConnected then makes the socket
 * blocking. After that ReceiveNow and SendNow ask not to wait by a flag of their own, and the
 * waiting is left to poll, which watches the pipe too. Errors stay in errno, so LastSocketError
 * has to be called before another call changes it.
 */
#include "platform/Socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Platform {

namespace {

constexpr int NoSignal = MSG_NOSIGNAL; // a peer that went away must not kill the program with SIGPIPE

int Descriptor(SocketHandle socket)
{
    return int(socket);
}

} // namespace

int LastSocketError()
{
    return errno;
}

bool WouldBlock(int code)
{
    // Linux gives both names the same value, but POSIX allows them to differ.
    return code == EAGAIN || code == EWOULDBLOCK;
}

bool Interrupted(int code)
{
    return code == EINTR;
}

bool IsPeerReset(int code)
{
    // EPIPE is what a send reports once the connection can no longer be written to.
    return code == ECONNRESET || code == EPIPE;
}

int TimedOutCode()
{
    return ETIMEDOUT;
}

int InvalidArgumentCode()
{
    return EINVAL;
}

int CreateConnectionSocket(SocketHandle& socket, WakeChannel& wake, const char*& failedApi)
{
    const int socketFd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (socketFd < 0) {
        failedApi = "socket";
        return errno;
    }
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_NONBLOCK | O_CLOEXEC) != 0) {
        // Saved before close can change errno. The caller's socket and wake are set only after
        // both calls worked, so a failure leaves them as they were.
        const int code = errno;
        ::close(socketFd);
        failedApi = "pipe";
        return code;
    }
    socket = socketFd;
    wake.readEnd = pipeEnds[0];
    wake.writeEnd = pipeEnds[1];
    return 0;
}

int StartConnect(SocketHandle socket, std::uint32_t address, std::uint16_t port)
{
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = address;
    // The address comes in network byte order already, the port does not: port 21 has to become
    // the bytes 00 15.
    target.sin_port = htons(port);
    if (::connect(Descriptor(socket), reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0)
        return 0;
    const int code = errno;
    // A non-blocking connect usually returns at once with EINPROGRESS, which means under way and
    // not failed.
    return code == EINPROGRESS ? 0 : code;
}

int PendingError(SocketHandle socket)
{
    int code = 0;
    socklen_t size = sizeof code;
    // Reading SO_ERROR also clears it, so a second call gives 0 unless something new went wrong.
    if (::getsockopt(Descriptor(socket), SOL_SOCKET, SO_ERROR, &code, &size) != 0)
        return errno;
    return code;
}

bool SettleConnected(SocketHandle socket)
{
    // The flags are read first so that only O_NONBLOCK changes and the others are kept.
    const int flags = ::fcntl(Descriptor(socket), F_GETFL);
    return flags >= 0 && ::fcntl(Descriptor(socket), F_SETFL, flags & ~O_NONBLOCK) == 0;
}

bool ReadPeer(SocketHandle socket, std::string& address, int& port)
{
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    if (::getpeername(Descriptor(socket), reinterpret_cast<sockaddr*>(&peer), &size) != 0)
        return false;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    address = text;
    port = ntohs(peer.sin_port);
    return true;
}

int WaitForSocket(SocketHandle socket, SocketWait wait, const WakeChannel& wake, int timeoutMs)
{
    const short events = wait == SocketWait::Readable ? POLLIN : POLLOUT;
    // Either entry ends the wait, and the result does not say which: 1 may be the socket or the
    // wake-up, 2 is both.
    pollfd watched[2] = {{Descriptor(socket), events, 0}, {Descriptor(wake.readEnd), POLLIN, 0}};
    return ::poll(watched, 2, timeoutMs);
}

void PauseUnlessWoken(const WakeChannel& wake, int ms)
{
    pollfd watched{Descriptor(wake.readEnd), POLLIN, 0};
    ::poll(&watched, 1, ms);
}

// The pipe is never drained: once written it stays readable, so every later wait ends at once too.
void WakeWaiters(SocketHandle socket, const WakeChannel& wake, bool orderly)
{
    if (orderly)
        ::shutdown(Descriptor(socket), SHUT_RDWR);
    const char byte = 1;
    // The pipe does not block, so a full one refuses the byte at once; it is readable then anyway,
    // and the result does not matter.
    [[maybe_unused]] const ssize_t written = ::write(Descriptor(wake.writeEnd), &byte, 1);
}

long long ReceiveNow(SocketHandle socket, char* buffer, long long count)
{
    return ::recv(Descriptor(socket), buffer, size_t(count), MSG_DONTWAIT);
}

long long SendNow(SocketHandle socket, const char* buffer, long long count)
{
    return ::send(Descriptor(socket), buffer, size_t(count), MSG_DONTWAIT | NoSignal);
}

bool ShutdownSending(SocketHandle socket)
{
    return ::shutdown(Descriptor(socket), SHUT_WR) == 0;
}

void SetResetOnClose(SocketHandle socket, bool on)
{
    const linger option{on ? 1 : 0, 0};
    ::setsockopt(Descriptor(socket), SOL_SOCKET, SO_LINGER, &option, sizeof option);
}

long long UnacknowledgedBytes(SocketHandle socket)
{
    int count = 0;
    // The count covers bytes still waiting to be sent as well as those sent and not yet
    // acknowledged.
    return ::ioctl(Descriptor(socket), SIOCOUTQ, &count) == 0 ? count : -1;
}

long long UnreadBytes(SocketHandle socket)
{
    int count = 0;
    return ::ioctl(Descriptor(socket), FIONREAD, &count) == 0 ? count : -1;
}

SocketHandle DuplicateSocket(SocketHandle socket)
{
    // Both descriptors share one socket: a shutdown through either affects both, while closing one
    // leaves the connection up.
    return socket >= 0 ? ::dup(Descriptor(socket)) : NoSocket;
}

bool EndedByReset(SocketHandle socket)
{
    tcp_info info{};
    socklen_t size = sizeof info;
    // An orderly end by the peer leaves this side in CLOSE_WAIT, while a reset moves it straight
    // to TCP_CLOSE. A socket that never connected is in TCP_CLOSE too, so the answer means
    // something only after a connect.
    return socket >= 0 && ::getsockopt(Descriptor(socket), IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
           info.tcpi_state == TCP_CLOSE;
}

void CloseSocket(SocketHandle socket)
{
    ::close(Descriptor(socket));
}

void CloseWakeChannel(WakeChannel& wake)
{
    ::close(Descriptor(wake.readEnd));
    ::close(Descriptor(wake.writeEnd));
}

} // namespace Platform

// Before anything that may bring in windows.h, or it brings the old Winsock along.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include "platform/Socket.h"
#include "platform/windows/Winsock.h"

#include <climits>
#include <mutex>

// Winsock differs from POSIX in a few guarantees the callers lean on:
// - no MSG_DONTWAIT: the connection's socket stays non-blocking for good, and every wait is a select
//   (WSAPoll does not report a failed connect on older systems; select reports it as an exception);
// - no pipe to wake a waiter: a connected pair of loopback sockets instead;
// - no SIOCOUTQ: SIO_TCP_INFO (Windows 10 version 1703 and later) tells the bytes in flight and the
//   connection's state; before, the count is unknown and a reset is never told;
// - no dup: WSADuplicateSocket, to this same process.
namespace Platform {

namespace {

// SIO_TCP_INFO and its first version of TCP_INFO, which MinGW's headers do not declare.
constexpr DWORD TcpInfoIoctl = IOC_INOUT | IOC_VENDOR | 39;
struct TcpInfoV0 {
    int state; // TCPSTATE: 0 closed, 4 established
    ULONG mss;
    ULONG64 connectionTimeMs;
    BOOLEAN timestampsEnabled;
    ULONG rttUs;
    ULONG minRttUs;
    ULONG bytesInFlight;
    ULONG cwnd;
    ULONG sndWnd;
    ULONG rcvWnd;
    ULONG rcvBuf;
    ULONG64 bytesOut;
    ULONG64 bytesIn;
    ULONG bytesReordered;
    ULONG bytesRetrans;
    ULONG fastRetrans;
    ULONG dupAcksIn;
    ULONG timeoutEpisodes;
    UCHAR synRetrans;
};
constexpr int TcpStateClosed = 0;

SOCKET Native(SocketHandle socket)
{
    return SOCKET(socket);
}

bool ReadTcpInfo(SocketHandle socket, TcpInfoV0& info)
{
    DWORD version = 0;
    DWORD returned = 0;
    return WSAIoctl(Native(socket), TcpInfoIoctl, &version, sizeof version, &info, sizeof info, &returned,
                    nullptr, nullptr) == 0 &&
           returned >= sizeof info - sizeof info.synRetrans;
}

timeval Interval(int ms)
{
    ms = ms < 0 ? 0 : ms;
    return timeval{ms / 1000, (ms % 1000) * 1000};
}

bool MakeNonBlocking(SOCKET socket)
{
    u_long on = 1;
    return ioctlsocket(socket, FIONBIO, &on) == 0;
}

void CloseKeepingError(SOCKET socket)
{
    const int code = WSAGetLastError();
    closesocket(socket);
    WSASetLastError(code);
}

// Any program on this machine may connect to the listener first: the accepted end must be ours.
bool IsOwnPeer(SOCKET accepted, SOCKET writeEnd)
{
    sockaddr_in peer{};
    sockaddr_in own{};
    int peerSize = sizeof peer;
    int ownSize = sizeof own;
    if (getpeername(accepted, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0 ||
        getsockname(writeEnd, reinterpret_cast<sockaddr*>(&own), &ownSize) != 0)
        return false;
    if (peer.sin_port == own.sin_port && peer.sin_addr.s_addr == own.sin_addr.s_addr)
        return true;
    WSASetLastError(WSAECONNREFUSED);
    return false;
}

} // namespace

void StartWinsock()
{
    static std::once_flag started;
    std::call_once(started, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
}

SOCKET NewTcpSocket()
{
    return WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                      WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

bool MakeWakePair(SOCKET& readEnd, SOCKET& writeEnd)
{
    const SOCKET listener = NewTcpSocket();
    if (listener == INVALID_SOCKET)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof address;
    if (bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        CloseKeepingError(listener);
        return false;
    }
    writeEnd = NewTcpSocket();
    if (writeEnd == INVALID_SOCKET ||
        connect(writeEnd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (writeEnd != INVALID_SOCKET)
            CloseKeepingError(writeEnd);
        CloseKeepingError(listener);
        return false;
    }
    readEnd = accept(listener, nullptr, nullptr);
    CloseKeepingError(listener);
    if (readEnd == INVALID_SOCKET || !IsOwnPeer(readEnd, writeEnd) || !MakeNonBlocking(readEnd) ||
        !MakeNonBlocking(writeEnd)) {
        if (readEnd != INVALID_SOCKET)
            CloseKeepingError(readEnd);
        CloseKeepingError(writeEnd);
        return false;
    }
    return true;
}

int LastSocketError()
{
    return WSAGetLastError();
}

bool WouldBlock(int code)
{
    return code == WSAEWOULDBLOCK;
}

bool Interrupted(int code)
{
    return code == WSAEINTR;
}

bool IsPeerReset(int code)
{
    return code == WSAECONNRESET || code == WSAECONNABORTED;
}

int TimedOutCode()
{
    return WSAETIMEDOUT;
}

int InvalidArgumentCode()
{
    return WSAEINVAL;
}

int CreateConnectionSocket(SocketHandle& socket, WakeChannel& wake, const char*& failedApi)
{
    StartWinsock();
    const SOCKET created = NewTcpSocket();
    if (created == INVALID_SOCKET || !MakeNonBlocking(created)) {
        const int code = WSAGetLastError();
        if (created != INVALID_SOCKET)
            closesocket(created);
        failedApi = "socket";
        return code;
    }
    SOCKET readEnd = INVALID_SOCKET;
    SOCKET writeEnd = INVALID_SOCKET;
    if (!MakeWakePair(readEnd, writeEnd)) {
        const int code = WSAGetLastError();
        closesocket(created);
        failedApi = "socketpair";
        return code;
    }
    socket = SocketHandle(created);
    wake.readEnd = SocketHandle(readEnd);
    wake.writeEnd = SocketHandle(writeEnd);
    return 0;
}

int StartConnect(SocketHandle socket, std::uint32_t address, std::uint16_t port)
{
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = address;
    target.sin_port = htons(port);
    if (connect(Native(socket), reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0)
        return 0;
    const int code = WSAGetLastError();
    return code == WSAEWOULDBLOCK ? 0 : code;
}

int PendingError(SocketHandle socket)
{
    int code = 0;
    int size = sizeof code;
    if (getsockopt(Native(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&code), &size) != 0)
        return WSAGetLastError();
    return code;
}

bool SettleConnected(SocketHandle)
{
    return true;
}

bool ReadPeer(SocketHandle socket, std::string& address, int& port)
{
    sockaddr_in peer{};
    int size = sizeof peer;
    if (getpeername(Native(socket), reinterpret_cast<sockaddr*>(&peer), &size) != 0)
        return false;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    address = text;
    port = ntohs(peer.sin_port);
    return true;
}

int WaitForSocket(SocketHandle socket, SocketWait wait, const WakeChannel& wake, int timeoutMs)
{
    fd_set readable;
    fd_set writable;
    fd_set failed;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(Native(wake.readEnd), &readable);
    if (wait == SocketWait::Readable) {
        FD_SET(Native(socket), &readable);
    } else {
        FD_SET(Native(socket), &writable);
        FD_SET(Native(socket), &failed); // a connect that failed
    }
    timeval interval = Interval(timeoutMs);
    const int ready = select(0, &readable, &writable, &failed, &interval);
    return ready == SOCKET_ERROR ? -1 : ready;
}

void PauseUnlessWoken(const WakeChannel& wake, int ms)
{
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(Native(wake.readEnd), &readable);
    timeval interval = Interval(ms);
    select(0, &readable, nullptr, nullptr, &interval);
}

void WakeWaiters(SocketHandle socket, const WakeChannel& wake, bool orderly)
{
    if (orderly)
        shutdown(Native(socket), SD_BOTH);
    const char byte = 1;
    send(Native(wake.writeEnd), &byte, 1, 0);
}

long long ReceiveNow(SocketHandle socket, char* buffer, long long count)
{
    const int received = recv(Native(socket), buffer, int(count > INT_MAX ? INT_MAX : count), 0);
    return received == SOCKET_ERROR ? -1 : received;
}

long long SendNow(SocketHandle socket, const char* buffer, long long count)
{
    const int sent = send(Native(socket), buffer, int(count > INT_MAX ? INT_MAX : count), 0);
    return sent == SOCKET_ERROR ? -1 : sent;
}

bool ShutdownSending(SocketHandle socket)
{
    return shutdown(Native(socket), SD_SEND) == 0;
}

void SetResetOnClose(SocketHandle socket, bool on)
{
    const linger option{u_short(on ? 1 : 0), 0};
    setsockopt(Native(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&option), sizeof option);
}

long long UnacknowledgedBytes(SocketHandle socket)
{
    TcpInfoV0 info{};
    // A Winsock without SIO_TCP_INFO and a query it refuses both leave no count, as the rule for
    // Windows in Socket.h has it.
    return ReadTcpInfo(socket, info) ? (long long)info.bytesInFlight : NoCount;
}

long long UnreadBytes(SocketHandle socket)
{
    u_long count = 0;
    return ioctlsocket(Native(socket), FIONREAD, &count) == 0 ? (long long)count : -1;
}

SocketHandle DuplicateSocket(SocketHandle socket)
{
    if (socket == NoSocket)
        return NoSocket;
    StartWinsock();
    WSAPROTOCOL_INFOW info{};
    if (WSADuplicateSocketW(Native(socket), GetCurrentProcessId(), &info) != 0)
        return NoSocket;
    const SOCKET duplicate =
        WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0, WSA_FLAG_OVERLAPPED);
    return duplicate == INVALID_SOCKET ? NoSocket : SocketHandle(duplicate);
}

// A connection that a reset ended may be gone from the table SIO_TCP_INFO reads: the call then fails
// with the reset.
bool EndedByReset(SocketHandle socket)
{
    if (socket == NoSocket)
        return false;
    TcpInfoV0 info{};
    if (ReadTcpInfo(socket, info))
        return info.state == TcpStateClosed;
    return IsPeerReset(WSAGetLastError());
}

void CloseSocket(SocketHandle socket)
{
    closesocket(Native(socket));
}

void CloseWakeChannel(WakeChannel& wake)
{
    closesocket(Native(wake.readEnd));
    closesocket(Native(wake.writeEnd));
}

} // namespace Platform

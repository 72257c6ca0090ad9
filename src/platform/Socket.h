#pragma once

#include <cstdint>
#include <string>

// The TCP calls of the control connection and of the FTP data connection's end: a non-blocking
// connect to a numeric IPv4 address that the caller waits for, sends and receives that never block
// (the caller waits with waitForSocket, which a wake channel can interrupt from another thread), the
// end of the sending side, the end by reset, and the bytes still unacknowledged.
//
// A failed call returns -1 (or false, or the code) and leaves the system's error code for
// LastSocketError(); its text is SystemErrorText. The codes are the system's own (errno values, or
// Winsock's WSAE* codes), so callers classify them with the predicates below, never by value.
namespace Platform {

// A POSIX descriptor or a Winsock SOCKET.
using SocketHandle = std::intptr_t;
inline constexpr SocketHandle NoSocket = -1;

// Wakes every waitForSocket on a connection from another thread: once written, it stays readable.
struct WakeChannel {
    SocketHandle readEnd = NoSocket;
    SocketHandle writeEnd = NoSocket;
};

enum class SocketWait { Readable, Writable };

int LastSocketError();
bool WouldBlock(int code);
bool Interrupted(int code);
// A connection reset or broken by the peer, as a failed call reports it.
bool IsPeerReset(int code);
// The codes this side reports for a connect that took too long and for a target that is none.
int TimedOutCode();
int InvalidArgumentCode();

// Creates a non-blocking TCP socket and its wake channel. Returns 0, or the error code with failedApi
// naming the call that failed; then nothing stays open.
int CreateConnectionSocket(SocketHandle& socket, WakeChannel& wake, const char*& failedApi);
// Starts connecting to address (in network byte order); 0 while the connect is under way or done, else
// the error code.
int StartConnect(SocketHandle socket, std::uint32_t address, std::uint16_t port);
// The error a connect (or anything else on the socket) left pending, 0 when none.
int PendingError(SocketHandle socket);
// After the connect completed: the mode every call below expects. POSIX makes the socket blocking
// (the calls below pass MSG_DONTWAIT); Winsock has no such flag, so there it stays non-blocking.
bool SettleConnected(SocketHandle socket);
bool ReadPeer(SocketHandle socket, std::string& address, int& port);

// Waits up to timeoutMs for the socket or the wake channel: > 0 ready (or woken), 0 timed out, < 0
// failed (LastSocketError, which may be Interrupted).
int WaitForSocket(SocketHandle socket, SocketWait wait, const WakeChannel& wake, int timeoutMs);
// Waits up to ms, or until the wake channel is written.
void PauseUnlessWoken(const WakeChannel& wake, int ms);
// Wakes every waiter; orderly also shuts the connection down both ways, which tells the peer at once
// that it ends in order (a close that is to reset the connection must not).
void WakeWaiters(SocketHandle socket, const WakeChannel& wake, bool orderly);

// Receives or sends what can go without waiting: the count, 0 for the peer's orderly end (receive),
// -1 with WouldBlock when nothing can go now. A peer gone away never raises a signal.
long long ReceiveNow(SocketHandle socket, char* buffer, long long count);
long long SendNow(SocketHandle socket, const char* buffer, long long count);
// Stops sending: the peer sees the end of the data.
bool ShutdownSending(SocketHandle socket);
// While on, closing the socket resets the connection (SO_LINGER with no time) instead of ending it in
// order, the system's own close at the end of the process included.
void SetResetOnClose(SocketHandle socket, bool on);
// Bytes sent that the peer has not acknowledged yet; NoCount where the system keeps no such count
// (Windows before 10 version 1703, wine), -1 where it keeps one but the query failed: a count that
// could not be read confirms nothing.
inline constexpr long long NoCount = -2;
long long UnacknowledgedBytes(SocketHandle socket);
// Bytes received that nobody has read from the socket yet; -1 when the system cannot tell.
long long UnreadBytes(SocketHandle socket);

// A second handle of the same connection, which keeps it open until both are closed; NoSocket when
// the system cannot make one.
SocketHandle DuplicateSocket(SocketHandle socket);
// True once the peer has reset the connection: a connection it closed in order waits for this side,
// a reset ends it at once. False where the system does not tell.
bool EndedByReset(SocketHandle socket);

void CloseSocket(SocketHandle socket);
void CloseWakeChannel(WakeChannel& wake);

} // namespace Platform

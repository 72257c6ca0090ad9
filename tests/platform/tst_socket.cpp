/*
 * Drives the Platform socket calls over real loopback connections, both ends held by one thread.
 * ConnectedPair does the set-up: a LoopbackListener, a Connection opened through the calls under
 * test, and the accepted peer that shows what arrives at the far end. Waits carry a time-out,
 * mostly worked out from a deadline, so a lost byte fails a check instead of hanging the program.
 * Handles close their sockets when they go out of scope, and a case closes one earlier where the
 * close itself is under test. Cases that depend on what the system can do say so and stop.
 */
#include "Loopback.h"
#include "platform/Socket.h"
#include "platform/SystemError.h"

#include <doctest/doctest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Every wait of these tests ends here at the latest.
constexpr int TimeoutMs = 5000;

using Clock = std::chrono::steady_clock;

// Whole milliseconds left, cut down and never below 0: 0.9 ms left gives 0, and so does a deadline
// 20 ms past. A negative number would mean a wait without end to poll.
int RemainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// 127.0.0.1 in network byte order: the bytes in the order they go on the wire.
std::uint32_t LoopbackAddress()
{
    const unsigned char bytes[4] = {127, 0, 0, 1};
    std::uint32_t address = 0;
    // Copying the bytes keeps their order in memory on any processor, so no byte swap is needed.
    std::memcpy(&address, bytes, sizeof address);
    return address;
}

// A handle of the test's, closed with it.
struct Handle {
    Platform::SocketHandle socket = Platform::NoSocket;
    explicit Handle(Platform::SocketHandle handle = Platform::NoSocket)
        : socket(handle)
    {
    }
    ~Handle() { close(); }
    // A copy would close the same socket twice, and by then its number could belong to another
    // one.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    // May be called early and again by the destructor: the socket is set to NoSocket afterwards,
    // so it is closed once.
    void close()
    {
        if (socket != Platform::NoSocket)
            Platform::CloseSocket(socket);
        socket = Platform::NoSocket;
    }
};

// A connection opened as the control connection opens one: a non-blocking connect, waited for.
struct Connection {
    Handle socket;
    Platform::WakeChannel wake;
    // This body runs before the members go, so the wake channel is closed first and the socket
    // after it.
    ~Connection()
    {
        if (wake.readEnd != Platform::NoSocket)
            Platform::CloseWakeChannel(wake);
    }
    // 0 once connected, else the error code.
    int open(std::uint16_t port)
    {
        const char* failedApi = "";
        // Makes the socket and its wake channel together. On this and the later early returns,
        // what has been made stays in the members for the destructors to close.
        if (const int code = Platform::CreateConnectionSocket(socket.socket, wake, failedApi))
            return code;
        if (const int code = Platform::StartConnect(socket.socket, LoopbackAddress(), port))
            return code;
        // One deadline for the whole loop: a wait that is interrupted goes on with the time left,
        // not with a new five seconds.
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
        for (;;) {
            // Above 0 means ready, 0 means the time is up, and below 0 is an error, of which an
            // interruption alone is tried again.
            const int ready = Platform::WaitForSocket(socket.socket, Platform::SocketWait::Writable, wake,
                                                      RemainingMs(deadline));
            if (ready > 0)
                break;
            if (ready == 0)
                return Platform::TimedOutCode();
            if (!Platform::Interrupted(Platform::LastSocketError()))
                return Platform::LastSocketError();
        }
        // A socket also becomes writable when its connect has failed, so being ready proves
        // nothing until the pending error is read.
        if (const int code = Platform::PendingError(socket.socket))
            return code;
        return Platform::SettleConnected(socket.socket) ? 0 : Platform::LastSocketError();
    }
};

// Reads what comes within the time-out: the bytes, "" at the orderly end; *error for a failure.
std::string ReceiveWaiting(Platform::SocketHandle socket, int* error)
{
    *error = 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
    for (;;) {
        // A time-out returns an empty string just as the orderly end does; *error is what tells
        // them apart.
        if (!WaitReadable(socket, RemainingMs(deadline))) {
            *error = Platform::TimedOutCode();
            return {};
        }
        char buffer[256];
        const long long count = Platform::ReceiveNow(socket, buffer, sizeof buffer);
        // Returns what one receive brings, at most 256 bytes, without waiting for more. A count of
        // 0 is the peer's end and gives "".
        if (count >= 0)
            return std::string(buffer, size_t(count));
        const int code = Platform::LastSocketError();
        // A socket reported readable may still have nothing to give; the loop then waits again
        // until the same deadline.
        if (!Platform::WouldBlock(code) && !Platform::Interrupted(code)) {
            *error = code;
            return {};
        }
    }
}

void SendAll(Platform::SocketHandle socket, const std::string& bytes)
{
    // The whole text must go in one call, a partial send fails the case. That suits the short
    // texts sent here on a fresh connection.
    REQUIRE(Platform::SendNow(socket, bytes.data(), (long long)bytes.size()) == (long long)bytes.size());
}

// A connection through the seam and the listener's end of it.
struct ConnectedPair {
    // Members go in reverse order: the peer closes first, then the connection, then the listener.
    LoopbackListener listener;
    Connection local;
    Handle peer;
    ConnectedPair()
    {
        REQUIRE(listener.listening());
        // The system completes the connection while it waits in the listener's queue, so
        // connecting before accept works in one thread.
        REQUIRE(local.open(listener.port()) == 0);
        peer.socket = listener.accept(TimeoutMs);
        REQUIRE(peer.socket != Platform::NoSocket);
    }
};

} // namespace

TEST_CASE("a connection carries bytes both ways and knows its peer")
{
    ConnectedPair pair;
    std::string address;
    int port = 0;
    REQUIRE(Platform::ReadPeer(pair.local.socket.socket, address, port));
    CHECK(address == "127.0.0.1");
    CHECK(port == pair.listener.port());

    int error = 0;
    SendAll(pair.local.socket.socket, "request");
    CHECK(ReceiveWaiting(pair.peer.socket, &error) == "request");
    CHECK(error == 0);
    SendAll(pair.peer.socket, "answer");
    CHECK(ReceiveWaiting(pair.local.socket.socket, &error) == "answer");
    CHECK(error == 0);
}

TEST_CASE("the end of the sending side is the end of the data for the peer, which may still answer")
{
    ConnectedPair pair;
    SendAll(pair.local.socket.socket, "last");
    REQUIRE(Platform::ShutdownSending(pair.local.socket.socket));
    int error = 0;
    CHECK(ReceiveWaiting(pair.peer.socket, &error) == "last");
    // Empty with error 0 is the end of the data. The second receive is needed because the first
    // one stops at the bytes sent before it.
    CHECK(ReceiveWaiting(pair.peer.socket, &error).empty());
    CHECK(error == 0);
    // Only one direction was shut down, so the peer's bytes still have to get through.
    SendAll(pair.peer.socket, "after");
    CHECK(ReceiveWaiting(pair.local.socket.socket, &error) == "after");
}

TEST_CASE("a close ends the connection in order, or with a reset when set to")
{
    for (const bool reset : {false, true}) {
        CAPTURE(reset);
        if (reset && RunsUnderWine()) {
            MESSAGE("skipped: wine ends a connection in order whatever SO_LINGER says (Windows resets it)");
            continue;
        }
        ConnectedPair pair;
        // Has to come before the close, since it settles how that close will end the connection.
        Platform::SetResetOnClose(pair.local.socket.socket, reset);
        pair.local.socket.close();
        int error = 0;
        CHECK(ReceiveWaiting(pair.peer.socket, &error).empty());
        CAPTURE(error);
        // The received text is empty in both passes, so the error is what separates a reset from
        // an orderly end.
        CHECK(Platform::IsPeerReset(error) == reset);
        if (!reset)
            CHECK(error == 0);
    }
}

TEST_CASE("a connect to a closed port fails with the system's reason")
{
    LoopbackListener listener;
    REQUIRE(listener.listening());
    // Taken while the listener still has it. Once that is closed, nobody listens on this port and
    // the connect must be refused.
    const std::uint16_t port = listener.port();
    listener.close();
    Connection connection;
    const int code = connection.open(port);
    CHECK(code != 0);
    // A refusal is an answer from the system; running into the time-out would mean that its error
    // was missed.
    CHECK(code != Platform::TimedOutCode());
    CHECK_FALSE(Platform::SystemErrorText(code).empty());
}

TEST_CASE("a wait ends at its time-out, or at once when woken; an orderly wake-up also ends the connection")
{
    for (const bool orderly : {false, true}) {
        CAPTURE(orderly);
        ConnectedPair pair;
        const Platform::SocketHandle socket = pair.local.socket.socket;
        // Nothing has been sent and nobody has woken the channel, so the 20 ms run out and give 0.
        CHECK(Platform::WaitForSocket(socket, Platform::SocketWait::Readable, pair.local.wake, 20) == 0);
        Platform::WakeWaiters(socket, pair.local.wake, orderly);
        CHECK(Platform::WaitForSocket(socket, Platform::SocketWait::Readable, pair.local.wake, TimeoutMs) >
              0);
        // Woken once, woken for good: every later wait ends at once too.
        CHECK(Platform::WaitForSocket(socket, Platform::SocketWait::Readable, pair.local.wake, TimeoutMs) >
              0);
        Platform::PauseUnlessWoken(pair.local.wake, TimeoutMs);
        if (orderly) {
            int error = 0;
            CHECK(ReceiveWaiting(pair.peer.socket, &error).empty());
            CHECK(error == 0);
        } else {
            // Without an orderly end the wake-up stays local: the peer sees neither data nor an
            // end within 100 ms.
            CHECK_FALSE(WaitReadable(pair.peer.socket, 100));
        }
    }
}

TEST_CASE("the bytes the peer has not acknowledged are counted, where the system can")
{
    ConnectedPair pair;
    const Platform::SocketHandle socket = pair.local.socket.socket;
    const long long idle = Platform::UnacknowledgedBytes(socket);
    if (idle == Platform::NoCount) {
        MESSAGE("skipped: this system does not count the bytes in flight (SIO_TCP_INFO is missing)");
        return;
    }
    CHECK(idle == 0);
    // The peer does not read: what is sent piles up until the system takes no more.
    const std::vector<char> block(64 * 1024, 'x');
    long long sent = 0;
    // A bound of 256 MiB, or 4096 full blocks, ends the loop even if the system keeps taking
    // bytes.
    while (sent < 256LL * 1024 * 1024) {
        const long long count = Platform::SendNow(socket, block.data(), (long long)block.size());
        if (count < 0) {
            REQUIRE(Platform::WouldBlock(Platform::LastSocketError()));
            break;
        }
        // Adds what was taken, which may be less than a block, so that the total can be compared
        // with what the peer receives.
        sent += count;
    }
    CHECK(Platform::UnacknowledgedBytes(socket) > 0);
    // Once the peer has read everything, every byte is acknowledged.
    std::vector<char> sink(64 * 1024);
    long long received = 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
    while (received < sent && WaitReadable(pair.peer.socket, RemainingMs(deadline))) {
        const long long count = Platform::ReceiveNow(pair.peer.socket, sink.data(), (long long)sink.size());
        // Being readable with a count of 0 would be the end of the connection, which nobody has
        // closed.
        REQUIRE(count > 0);
        received += count;
    }
    CHECK(received == sent);
    // The last acknowledgement may come after the peer's last read, so the count is asked again
    // about every 5 ms until the deadline. Nothing wakes the channel here, so the pause is a plain
    // sleep.
    while (Platform::UnacknowledgedBytes(socket) != 0 && RemainingMs(deadline) > 0)
        Platform::PauseUnlessWoken(pair.local.wake, 5);
    CHECK(Platform::UnacknowledgedBytes(socket) == 0);
}

TEST_CASE("a count the system keeps but cannot read is a failure, never the want of a count")
{
    ConnectedPair pair;
    if (Platform::UnacknowledgedBytes(pair.local.socket.socket) == Platform::NoCount) {
        MESSAGE("skipped: this system does not count the bytes in flight (SIO_TCP_INFO is missing)");
        return;
    }
    // The end of a send takes the want of a count for a confirmation; a failed query must not pass for it.
    CHECK(Platform::UnacknowledgedBytes(Platform::NoSocket) == -1);
}

TEST_CASE("the bytes received and not yet read are counted")
{
    ConnectedPair pair;
    const Platform::SocketHandle socket = pair.local.socket.socket;
    CHECK(Platform::UnreadBytes(socket) == 0);
    const std::string sent(1000, 'y');
    SendAll(pair.peer.socket, sent);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
    // Bytes sent over loopback need not be there at once, so this waits for the full 1000 before
    // the exact check.
    while (Platform::UnreadBytes(socket) < (long long)sent.size() && RemainingMs(deadline) > 0)
        Platform::PauseUnlessWoken(pair.local.wake, 5);
    CHECK(Platform::UnreadBytes(socket) == (long long)sent.size());
    std::vector<char> buffer(sent.size());
    // Takes 400 of the 1000 bytes, so 600 must be left in the count.
    REQUIRE(Platform::ReceiveNow(socket, buffer.data(), 400) == 400);
    CHECK(Platform::UnreadBytes(socket) == (long long)sent.size() - 400);
}

TEST_CASE("a second handle keeps the connection and tells a reset from an orderly end, where the system can")
{
    for (const bool reset : {false, true}) {
        CAPTURE(reset);
        ConnectedPair pair;
        const Handle duplicate(Platform::DuplicateSocket(pair.local.socket.socket));
        if (duplicate.socket == Platform::NoSocket || Platform::UnacknowledgedBytes(duplicate.socket) < 0) {
            MESSAGE("skipped: this system cannot duplicate a socket or tell its state");
            return;
        }
        // The first handle closed, the connection lives on in the second.
        pair.local.socket.close();
        // Had the first close ended the connection, the peer would have become readable with the
        // end of the data.
        CHECK_FALSE(WaitReadable(pair.peer.socket, 100));
        CHECK_FALSE(Platform::EndedByReset(duplicate.socket));
        Platform::SetResetOnClose(pair.peer.socket, reset);
        pair.peer.close();
        // An orderly end and a reset both make the socket readable, so the wait alone does not say
        // which it was.
        REQUIRE(WaitReadable(duplicate.socket, TimeoutMs));
        CHECK(Platform::EndedByReset(duplicate.socket) == reset);
    }
}

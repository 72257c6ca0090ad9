#pragma once

#include "platform/Socket.h"

#include <cstdint>

// The far end of the seam's connections in the tests: a listener on 127.0.0.1 made with the system's
// own calls, not the seam's, so that what the seam does is seen from outside it.
class LoopbackListener {
public:
    LoopbackListener();
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    bool listening() const { return listener_ != Platform::NoSocket; }
    std::uint16_t port() const { return port_; }
    // The next connection, waited for up to timeoutMs; NoSocket when none came.
    Platform::SocketHandle accept(int timeoutMs);
    // Stops listening: the port is closed, so connects to it are refused.
    void close();

private:
    Platform::SocketHandle listener_ = Platform::NoSocket;
    std::uint16_t port_ = 0;
};

// True once the socket has something to read (data, an end or an error) within timeoutMs.
bool WaitReadable(Platform::SocketHandle socket, int timeoutMs);
// True under wine, whose sockets are the host's: a few Windows guarantees are missing there.
bool RunsUnderWine();

#pragma once

#include "platform/Socket.h"

#include <QtGlobal>

// Tells, once Qt has closed a TCP socket, whether the peer ended the connection with a reset (RST)
// instead of an orderly close (FIN). Qt reports both as "the remote host closed the connection", but a
// device that resets a data connection has broken the transfer off, even if it then answers 226.
//
// The probe holds a second descriptor of the socket, so the connection outlives Qt's close until the
// probe is dropped: drop it before waiting for this side's close to reach the peer.
class ConnectionEndProbe {
public:
    explicit ConnectionEndProbe(qintptr socketDescriptor);
    ~ConnectionEndProbe();
    ConnectionEndProbe(const ConnectionEndProbe&) = delete;
    ConnectionEndProbe& operator=(const ConnectionEndProbe&) = delete;

    // True once the peer has reset the connection. Always false where the system does not tell.
    bool wasReset() const;

private:
    Platform::SocketHandle descriptor_ = Platform::NoSocket;
};

/*
 * Fills a loopback listener's queue with a connection that is never accepted, and holds both
 * sockets open until destruction.
 */
#include "UnansweredPort.h"

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

sockaddr_in loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

} // namespace

UnansweredPort::UnansweredPort()
{
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 lets the system pick a free port; getsockname() below reads back which one.
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    // A backlog of 0 holds one connection; the filler takes it.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 0) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    port_ = ntohs(address.sin_port);
    filler_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in target = loopback(port_);
    // The kernel completes this handshake without an accept(), so the connect succeeds and the
    // connection stays in the queue.
    ok_ = filler_ >= 0 && ::connect(filler_, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0;
}

UnansweredPort::~UnansweredPort()
{
    // Still -1 when the constructor returned early.
    if (filler_ >= 0)
        ::close(filler_);
    if (listener_ >= 0)
        ::close(listener_);
}

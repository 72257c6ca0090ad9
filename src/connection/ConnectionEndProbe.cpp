#include "connection/ConnectionEndProbe.h"

#ifdef Q_OS_LINUX
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#ifdef Q_OS_LINUX

ConnectionEndProbe::ConnectionEndProbe(qintptr socketDescriptor)
    : descriptor_(socketDescriptor >= 0 ? ::dup(int(socketDescriptor)) : -1)
{
}

ConnectionEndProbe::~ConnectionEndProbe()
{
    if (descriptor_ >= 0)
        ::close(descriptor_);
}

// A connection the peer closed in order waits in CLOSE_WAIT for this side; a reset ends it at once.
bool ConnectionEndProbe::wasReset() const
{
    tcp_info info{};
    socklen_t size = sizeof info;
    return descriptor_ >= 0 && ::getsockopt(descriptor_, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
           info.tcpi_state == TCP_CLOSE;
}

#else

ConnectionEndProbe::ConnectionEndProbe(qintptr) {}

ConnectionEndProbe::~ConnectionEndProbe() = default;

bool ConnectionEndProbe::wasReset() const
{
    return false;
}

#endif

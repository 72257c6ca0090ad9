/*
 * Keeps a duplicate of a socket's descriptor, so that how the connection ended can still be asked
 * after the original closes.
 */
#include "connection/ConnectionEndProbe.h"

ConnectionEndProbe::ConnectionEndProbe(qintptr socketDescriptor)
    : descriptor_(Platform::DuplicateSocket(socketDescriptor))
{
}

ConnectionEndProbe::~ConnectionEndProbe()
{
    if (descriptor_ != Platform::NoSocket)
        Platform::CloseSocket(descriptor_);
}

bool ConnectionEndProbe::wasReset() const
{
    return descriptor_ != Platform::NoSocket && Platform::EndedByReset(descriptor_);
}

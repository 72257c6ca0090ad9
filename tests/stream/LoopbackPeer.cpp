/*
 * Listens on a free loopback port from construction on, takes the first connection and then stops
 * listening. A reading peer gathers bytes on each signal until the connection ends, while a
 * stalled one fills its small buffer and never notes an end. Sending and closing need an accepted
 * connection.
 */
#include "LoopbackPeer.h"

#include <QHostAddress>

namespace {
// What a stalled peer takes off the connection before it stops reading.
constexpr qint64 StalledReadBufferBytes = 4096;
} // namespace

LoopbackPeer::LoopbackPeer(Reading reading)
    : reading_(reading)
{
    connect(&server_, &QTcpServer::newConnection, this, &LoopbackPeer::accept);
    server_.listen(QHostAddress::LocalHost, 0);
}

void LoopbackPeer::accept()
{
    if (socket_)
        return;
    socket_ = server_.nextPendingConnection();
    socket_->setParent(this);
    server_.close();
    probe_ = std::make_unique<ConnectionEndProbe>(socket_->socketDescriptor());
    if (reading_ == Reading::Stalls) {
        socket_->setReadBufferSize(StalledReadBufferBytes);
        return;
    }
    connect(socket_, &QTcpSocket::readyRead, this, &LoopbackPeer::readAvailable);
    connect(socket_, &QTcpSocket::disconnected, this, [this] {
        readAvailable();
        reset_ = probe_->wasReset();
        probe_.reset();
        ended_ = true;
    });
    // Bytes that came before the signal was connected would otherwise wait for the next arrival.
    readAvailable();
}

void LoopbackPeer::readAvailable()
{
    received_ += socket_->readAll();
}

bool LoopbackPeer::resetSeen() const
{
    return probe_ ? probe_->wasReset() : reset_;
}

void LoopbackPeer::send(const QByteArray& bytes)
{
    socket_->write(bytes);
    socket_->flush();
}

void LoopbackPeer::close()
{
    socket_->disconnectFromHost();
}

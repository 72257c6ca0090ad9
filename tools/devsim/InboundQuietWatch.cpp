#include "InboundQuietWatch.h"

#include "platform/Socket.h"

namespace {
constexpr int PollMs = 20;
// Five unchanged looks, 100 ms: a sender on the loopback that still has data is never this slow.
constexpr int QuietPolls = 5;
} // namespace

InboundQuietWatch::InboundQuietWatch(QTcpSocket* socket, QObject* parent)
    : QObject(parent)
    , socket(socket)
{
    connect(&pollTimer, &QTimer::timeout, this, &InboundQuietWatch::check);
}

void InboundQuietWatch::start()
{
    pollTimer.start(PollMs);
}

void InboundQuietWatch::check()
{
    const qint64 queued = queuedBytes();
    unchangedPolls = queued == lastQueued ? unchangedPolls + 1 : 0;
    lastQueued = queued;
    if (unchangedPolls < QuietPolls)
        return;
    pollTimer.stop();
    emit quiet();
}

qint64 InboundQuietWatch::queuedBytes() const
{
    const long long queued = Platform::UnreadBytes(Platform::SocketHandle(socket->socketDescriptor()));
    return queued < 0 ? -1 : queued + socket->bytesAvailable();
}

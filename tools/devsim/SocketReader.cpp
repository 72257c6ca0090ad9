#include "SocketReader.h"

#include <algorithm>

namespace {
constexpr qint64 ReadBlockSize = qint64{256} * 1024;
constexpr qint64 PacedSocketBufferSize = qint64{16} * 1024;
} // namespace

SocketReader::SocketReader(QTcpSocket* socket, QIODevice* sink, const ReadPacing& pacing, QObject* parent)
    : QObject(parent)
    , socket(socket)
    , sink(sink)
    , pacing(pacing)
    , limiter(pacing.bytesPerSecond)
    , buffer(ReadBlockSize, Qt::Uninitialized)
{
    pauseTimer.setSingleShot(true);
    connect(&pauseTimer, &QTimer::timeout, this, &SocketReader::readAvailable);
}

void SocketReader::prepareSocket(QTcpSocket* socket, const ReadPacing& pacing)
{
    if (pacing.bytesPerSecond > 0 || pacing.byteLimit >= 0)
        socket->setReadBufferSize(PacedSocketBufferSize);
}

void SocketReader::start(const QByteArray& alreadyReceived)
{
    prepareSocket(socket, pacing);
    store(alreadyReceived.constData(), roomBeforeLimit(alreadyReceived.size()));
    connect(socket, &QTcpSocket::readyRead, this, &SocketReader::readAvailable);
    readAvailable();
}

void SocketReader::drainRemaining()
{
    pauseTimer.stop();
    // A connection this side has reset holds nothing any more.
    if (!socket->isOpen())
        return;
    for (;;) {
        const qint64 count = socket->read(buffer.data(), roomBeforeLimit(buffer.size()));
        if (count <= 0)
            return;
        store(buffer.constData(), count);
    }
}

void SocketReader::readAvailable()
{
    while (!pauseTimer.isActive() && !limitReached() && socket->bytesAvailable() > 0) {
        const qint64 allowed = limiter.allowance(roomBeforeLimit(buffer.size()));
        if (allowed == 0) {
            pauseTimer.start(limiter.msUntilAllowed());
            return;
        }
        const qint64 count = socket->read(buffer.data(), allowed);
        if (count <= 0)
            return;
        limiter.consume(count);
        store(buffer.constData(), count);
    }
    boundSocketBuffer();
    if (limitReached() && !stallReported) {
        stallReported = true;
        emit stalled();
    }
}

// Qt reads ahead into the socket's own buffer: near the limit that buffer may hold no more than the
// bytes still to be taken, or the system would see data read that the reader never takes, and a peer
// that stalls a little before the end would not stall at all. One byte is the least Qt allows (0 means
// unbounded).
void SocketReader::boundSocketBuffer()
{
    if (pacing.byteLimit >= 0)
        socket->setReadBufferSize(std::clamp<qint64>(pacing.byteLimit - received, 1, PacedSocketBufferSize));
}

void SocketReader::store(const char* data, qint64 count)
{
    if (count <= 0)
        return;
    if (sink)
        sink->write(data, count);
    received += count;
}

qint64 SocketReader::roomBeforeLimit(qint64 wanted) const
{
    if (pacing.byteLimit < 0)
        return wanted;
    return std::clamp<qint64>(pacing.byteLimit - received, 0, wanted);
}

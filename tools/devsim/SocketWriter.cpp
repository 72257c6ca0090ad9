#include "SocketWriter.h"

#include <algorithm>

namespace {
// Refill the socket's buffer only below this mark: large enough to keep the system busy between two
// bytesWritten() signals, small enough that a slow peer does not make the sim hold the stream in memory.
constexpr qint64 HighWaterMark = 1 << 20;
} // namespace

SocketWriter::SocketWriter(QTcpSocket* socket, QIODevice* source, const WritePacing& pacing, QObject* parent)
    : QObject(parent)
    , socket(socket)
    , source(source)
    , pacing(pacing)
    , limiter(pacing.bytesPerSecond)
    , buffer(pacing.pieceSize, Qt::Uninitialized)
{
    pauseTimer.setSingleShot(true);
    connect(&pauseTimer, &QTimer::timeout, this, &SocketWriter::pump);
    connect(socket, &QTcpSocket::bytesWritten, this, &SocketWriter::pump);
}

void SocketWriter::start()
{
    running = true;
    pump();
}

void SocketWriter::pump()
{
    while (running && !pauseTimer.isActive() && socket->bytesToWrite() < HighWaterMark) {
        const qint64 wanted = nextPieceSize();
        if (wanted == 0) {
            stop();
            emit limitReached();
            return;
        }
        const qint64 allowed = limiter.allowance(wanted);
        if (allowed == 0) {
            pauseTimer.start(limiter.msUntilAllowed());
            return;
        }
        const qint64 count = source->read(buffer.data(), allowed);
        if (count <= 0) {
            stop();
            emit sourceExhausted();
            return;
        }
        limiter.consume(count);
        socket->write(buffer.constData(), count);
        sent += count;
        if (pacing.separateWrites)
            socket->flush();
        if (pacing.pieceDelayMs > 0)
            pauseTimer.start(pacing.pieceDelayMs);
    }
}

qint64 SocketWriter::nextPieceSize()
{
    if (pacing.byteLimit < 0)
        return pacing.pieceSize;
    return std::min(pacing.pieceSize, pacing.byteLimit - sent);
}

void SocketWriter::stop()
{
    running = false;
    pauseTimer.stop();
}

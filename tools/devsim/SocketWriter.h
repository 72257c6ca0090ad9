#pragma once

#include "RateLimiter.h"

#include <QByteArray>
#include <QIODevice>
#include <QObject>
#include <QTcpSocket>
#include <QTimer>

// How a SocketWriter hands its bytes to the socket.
struct WritePacing {
    // Bytes per write. separateWrites flushes each write to the system at once, so a small size really
    // gives small packets instead of being coalesced in the socket's buffer.
    qint64 pieceSize = qint64{256} * 1024;
    bool separateWrites = false;
    int pieceDelayMs = 0;
    qint64 bytesPerSecond = 0;
    qint64 byteLimit = -1; // stop after this many bytes; -1: send the whole source
};

// Copies a device into a socket without holding more than about a MiB in the socket's buffer, so a
// stream of any size flows at loopback speed while memory stays flat.
class SocketWriter : public QObject {
    Q_OBJECT
public:
    SocketWriter(QTcpSocket* socket, QIODevice* source, const WritePacing& pacing, QObject* parent = nullptr);

    void start();
    // Hands nothing more to the socket; for a socket that closed under the writer.
    void stop();
    qint64 bytesSent() const { return sent; }

signals:
    // The whole source was handed to the socket (its buffer may still hold the last bytes).
    void sourceExhausted();
    // pacing.byteLimit bytes were handed to the socket before the source ran out.
    void limitReached();

private:
    void pump();
    qint64 nextPieceSize();

    QTcpSocket* socket;
    QIODevice* source;
    WritePacing pacing;
    RateLimiter limiter;
    QTimer pauseTimer;
    QByteArray buffer;
    qint64 sent = 0;
    bool running = false;
};

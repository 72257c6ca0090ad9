#pragma once

#include "RateLimiter.h"

#include <QByteArray>
#include <QIODevice>
#include <QObject>
#include <QTcpSocket>
#include <QTimer>

struct ReadPacing {
    qint64 bytesPerSecond = 0;
    qint64 byteLimit = -1; // stop reading after this many bytes; -1: read until the peer closes
};

// Reads what a peer sends into a device (or nowhere), optionally slower than it arrives or only up to a
// limit. Holding bytes back only pushes back on the sender when the socket's own buffer is bounded too,
// so a paced reader bounds it (prepareSocket) before the peer starts sending.
class SocketReader : public QObject {
    Q_OBJECT
public:
    // sink may be nullptr: the bytes are counted and dropped.
    SocketReader(QTcpSocket* socket, QIODevice* sink, const ReadPacing& pacing, QObject* parent = nullptr);

    static void prepareSocket(QTcpSocket* socket, const ReadPacing& pacing);

    // alreadyReceived: bytes taken from the socket before this reader existed.
    void start(const QByteArray& alreadyReceived);
    // After the peer closed: takes what the socket still buffers, ignoring the rate, not the limit.
    void drainRemaining();
    qint64 bytesReceived() const { return received; }
    bool limitReached() const { return pacing.byteLimit >= 0 && received >= pacing.byteLimit; }

signals:
    // The limit was reached: from now on nothing is read, so the peer's writes eventually block.
    void stalled();

private:
    void readAvailable();
    void boundSocketBuffer();
    void store(const char* data, qint64 count);
    qint64 roomBeforeLimit(qint64 wanted) const;

    QTcpSocket* socket;
    QIODevice* sink;
    ReadPacing pacing;
    RateLimiter limiter;
    QTimer pauseTimer;
    QByteArray buffer;
    qint64 received = 0;
    bool stallReported = false;
};

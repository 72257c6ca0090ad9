#pragma once

#include <QElapsedTimer>
#include <QtGlobal>

// Keeps the average number of bytes moved per second at or below a rate, counted from the first
// request for an allowance. A rate of 0 means unlimited.
class RateLimiter {
public:
    explicit RateLimiter(qint64 bytesPerSecond = 0);

    bool limited() const { return bytesPerSecond > 0; }
    // How many of `wanted` bytes may move now; 0 means wait msUntilAllowed().
    qint64 allowance(qint64 wanted);
    void consume(qint64 bytes) { consumed += bytes; }
    // Milliseconds until at least one more piece of the usual size may move.
    int msUntilAllowed() const;

private:
    qint64 pieceSize() const;

    qint64 bytesPerSecond;
    qint64 consumed = 0;
    QElapsedTimer clock;
};

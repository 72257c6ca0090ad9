#include "RateLimiter.h"

#include <algorithm>
#include <cmath>

namespace {
// A limited transfer moves in pieces of this share of a second, so the peer sees a steady flow rather
// than one burst per second.
constexpr qint64 PiecesPerSecond = 50;
} // namespace

RateLimiter::RateLimiter(qint64 bytesPerSecond)
    : bytesPerSecond(bytesPerSecond)
{
}

qint64 RateLimiter::allowance(qint64 wanted)
{
    if (!limited())
        return wanted;
    if (!clock.isValid())
        clock.start();
    const double earned = double(bytesPerSecond) * double(clock.nsecsElapsed()) / 1e9;
    const qint64 available = qint64(std::floor(earned)) - consumed;
    return std::clamp<qint64>(std::min(available, pieceSize()), 0, wanted);
}

int RateLimiter::msUntilAllowed() const
{
    const double dueMs = double(consumed + pieceSize()) * 1000.0 / double(bytesPerSecond);
    const double elapsedMs = clock.isValid() ? double(clock.nsecsElapsed()) / 1e6 : 0.0;
    return std::max(1, int(std::ceil(dueMs - elapsedMs)));
}

qint64 RateLimiter::pieceSize() const
{
    return std::max<qint64>(1, bytesPerSecond / PiecesPerSecond);
}

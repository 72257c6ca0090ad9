#include "connection/DataPortRange.h"

#include <QElapsedTimer>
#include <QRandomGenerator>

#include <mutex>

namespace {

// The dynamic ports, away from the well-known and registered ones a desktop may serve.
constexpr quint16 DynamicFirst = 49152;
constexpr quint16 DynamicLast = 65535;

// Ports another program holds are skipped; after this many in a row the system chooses instead.
constexpr int MaxRefusedPorts = 64;

// Sessions on several threads take their data ports from the one shared range at the same time.
// Choosing a port is quick (a bind and a listen), so one lock for every range costs nothing.
std::mutex rangeMutex;

} // namespace

DataPortRange::DataPortRange(quint16 first, quint16 last, quint16 start, Clock clock)
    : first_(first)
    , last_(last)
    , next_(start)
    , clock_(std::move(clock))
{
}

DataPortRange& DataPortRange::shared()
{
    // A random start keeps two runs of the program in a row from offering the same ports.
    static const quint16 start =
        quint16(QRandomGenerator::global()->bounded(int(DynamicFirst), int(DynamicLast) + 1));
    static QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    static DataPortRange range(DynamicFirst, DynamicLast, start, [] { return clock.elapsed(); });
    return range;
}

quint16 DataPortRange::listenFor(const QHostAddress& peer, const Listen& listen)
{
    const std::lock_guard lock(rangeMutex);
    const qint64 nowMs = clock_();
    const int size = int(last_) - int(first_) + 1;
    int refused = 0;
    for (int offered = 0; offered < size && refused < MaxRefusedPorts; ++offered) {
        const quint16 port = advance();
        if (usedLately(port, peer, nowMs))
            continue;
        if (listen(port) == port) {
            uses_[port].append({peer, nowMs});
            return port;
        }
        ++refused;
    }
    const quint16 port = listen(0);
    if (port != 0)
        uses_[port].append({peer, nowMs});
    return port;
}

bool DataPortRange::usedLately(quint16 port, const QHostAddress& peer, qint64 nowMs)
{
    const auto found = uses_.find(port);
    if (found == uses_.end())
        return false;
    QList<Use>& uses = found.value();
    uses.removeIf([nowMs](const Use& use) { return nowMs - use.atMs >= ReuseAfterMs; });
    if (uses.isEmpty()) {
        uses_.erase(found);
        return false;
    }
    return std::any_of(uses.cbegin(), uses.cend(), [&peer](const Use& use) {
        return use.peer.isEqual(peer, QHostAddress::ConvertV4MappedToIPv4);
    });
}

quint16 DataPortRange::advance()
{
    const quint16 port = next_ < first_ || next_ > last_ ? first_ : next_;
    next_ = port == last_ ? first_ : quint16(port + 1);
    return port;
}

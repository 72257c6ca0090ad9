#pragma once

#include <QHash>
#include <QHostAddress>
#include <QList>

#include <functional>

// Chooses the listening ports of active-mode data connections. A port is offered to the same peer
// again only after a closed connection on it can no longer linger in TIME_WAIT (twice the maximum
// segment lifetime): a device that connects from a fixed port, as servers do from port 20, would
// otherwise meet the same pair of ends again and fail. Choosing here also spares the system's search
// for a free port, which slows down with every closed connection the earlier transfers left behind.
class DataPortRange {
public:
    static constexpr qint64 ReuseAfterMs = qint64{4} * 60 * 1000;

    // A monotonic clock in milliseconds.
    using Clock = std::function<qint64()>;
    // Tries to listen on the given port (0: any free port) and returns the port taken, 0 when none.
    using Listen = std::function<quint16(quint16 port)>;

    DataPortRange(quint16 first, quint16 last, quint16 start, Clock clock);

    // One range for the whole program: TIME_WAIT belongs to the machine, not to one session.
    static DataPortRange& shared();

    // Offers the ports of the range in turn, skipping those this peer had lately, until listen takes
    // one; when none does, lets the system choose. Returns the port taken, 0 when none.
    quint16 listenFor(const QHostAddress& peer, const Listen& listen);

private:
    struct Use {
        QHostAddress peer;
        qint64 atMs;
    };

    bool usedLately(quint16 port, const QHostAddress& peer, qint64 nowMs);
    quint16 advance();

    quint16 first_;
    quint16 last_;
    quint16 next_;
    Clock clock_;
    QHash<quint16, QList<Use>> uses_;
};

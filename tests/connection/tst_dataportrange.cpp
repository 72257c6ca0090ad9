// The listening ports of data connections: a peer never gets the same port again while a closed
// connection on it may still linger in TIME_WAIT, and a port someone else holds is passed over.

#include "connection/DataPortRange.h"

#include <QSet>
#include <QTest>

namespace {

constexpr quint16 First = 50000;
constexpr quint16 Last = 50003;
constexpr quint16 SystemPort = 40000;

const QHostAddress Device(QStringLiteral("127.0.0.1"));
const QHostAddress OtherDevice(QStringLiteral("127.0.0.2"));

// Takes every port offered but those held elsewhere; 0 stands for the system's choice.
struct FakeListener {
    QSet<quint16> held;
    QList<quint16> offered;
    quint16 operator()(quint16 port)
    {
        offered << port;
        if (port == 0)
            return SystemPort;
        return held.contains(port) ? 0 : port;
    }
};

} // namespace

class TestDataPortRange : public QObject {
    Q_OBJECT
private slots:
    void portsFollowTheRules_data();
    void portsFollowTheRules();
};

void TestDataPortRange::portsFollowTheRules_data()
{
    QTest::addColumn<QList<qint64>>("atMs");
    QTest::addColumn<QList<bool>>("fromOtherDevice");
    QTest::addColumn<QList<quint16>>("held");
    QTest::addColumn<QList<quint16>>("expected");
    const qint64 lingers = DataPortRange::ReuseAfterMs;
    QTest::newRow("each port once, then the system's choice")
        << QList<qint64>{0, 1, 2, 3, 4, lingers - 1} << QList<bool>(6, false) << QList<quint16>{}
        << QList<quint16>{First, First + 1, First + 2, First + 3, SystemPort, SystemPort};
    QTest::newRow("a port is offered again once TIME_WAIT is over")
        << QList<qint64>{0, 1, 2, 3, lingers, lingers + 1} << QList<bool>(6, false) << QList<quint16>{}
        << QList<quint16>{First, First + 1, First + 2, First + 3, First, First + 1};
    QTest::newRow("another device may have the same ports at once")
        << QList<qint64>{0, 0, 0, 0, 0} << QList<bool>{false, false, false, false, true} << QList<quint16>{}
        << QList<quint16>{First, First + 1, First + 2, First + 3, First};
    QTest::newRow("a port held elsewhere is passed over")
        << QList<qint64>{0, 1, 2} << QList<bool>(3, false) << QList<quint16>{First + 1}
        << QList<quint16>{First, First + 2, First + 3};
}

void TestDataPortRange::portsFollowTheRules()
{
    QFETCH(QList<qint64>, atMs);
    QFETCH(QList<bool>, fromOtherDevice);
    QFETCH(QList<quint16>, held);
    QFETCH(QList<quint16>, expected);
    qint64 nowMs = 0;
    DataPortRange range(First, Last, First, [&nowMs] { return nowMs; });
    FakeListener listener{QSet<quint16>(held.cbegin(), held.cend()), {}};
    QList<quint16> taken;
    for (qsizetype i = 0; i < atMs.size(); ++i) {
        nowMs = atMs[i];
        taken << range.listenFor(fromOtherDevice[i] ? OtherDevice : Device, std::ref(listener));
    }
    QCOMPARE(taken, expected);
    // The system is asked only once the range has nothing left for the device.
    QCOMPARE(listener.offered.count(0), expected.count(SystemPort));
}

QTEST_GUILESS_MAIN(TestDataPortRange)
#include "tst_dataportrange.moc"

// Long work on the UI thread that steps an EventPacer lets the window's pending events through.

#include "base/EventPacer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTest>
#include <QTimer>

class TestEventPacer : public QObject {
    Q_OBJECT
private slots:
    void pendingEventsRunDuringTheWork();
};

void TestEventPacer::pendingEventsRunDuringTheWork()
{
    // Several rounds: each event posted while the work goes on is handled before the work ends.
    constexpr int Rounds = 3;
    int handled = 0;
    EventPacer pacer;
    for (int round = 1; round <= Rounds; ++round) {
        QTimer::singleShot(0, this, [&handled] { ++handled; });
        const QDeadlineTimer workLimit(10000);
        while (handled < round && !workLimit.hasExpired())
            pacer.step();
        QCOMPARE(handled, round);
    }
}

QTEST_GUILESS_MAIN(TestEventPacer)
#include "tst_eventpacer.moc"

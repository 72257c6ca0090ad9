// Termination signals turned into an event of the program's own loop, with their numbers, for as long as
// the object lives; afterwards a signal does again what it did before, so that a program past its event
// loop (a fleet pruning its folder, writing its last files) still ends on SIGTERM.

#include "base/TerminationSignals.h"

#include <QSignalSpy>
#include <QTest>

#include <csignal>

namespace {

// What the process does now on signal: its handler.
void (*HandlerOf(int signal))(int)
{
    struct sigaction action = {};
    sigaction(signal, nullptr, &action);
    return action.sa_handler;
}

} // namespace

class TestTerminationSignals : public QObject {
    Q_OBJECT
private slots:
    void signalsArriveWithTheirNumbers()
    {
        TerminationSignals terminations;
        QSignalSpy received(&terminations, &TerminationSignals::received);
        QCOMPARE(::raise(SIGHUP), 0);
        QCOMPARE(::raise(SIGTERM), 0);
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 2, 5000);
        QCOMPARE(received.at(0).at(0).toInt(), int(SIGHUP));
        QCOMPARE(received.at(1).at(0).toInt(), int(SIGTERM));
    }

    void handlersBeforeComeBackAfterwards()
    {
        for (const int signal : {SIGTERM, SIGINT, SIGHUP})
            std::signal(signal, SIG_DFL);
        {
            const TerminationSignals terminations;
            for (const int signal : {SIGTERM, SIGINT, SIGHUP})
                QVERIFY(HandlerOf(signal) != SIG_DFL);
        }
        for (const int signal : {SIGTERM, SIGINT, SIGHUP})
            QVERIFY2(HandlerOf(signal) == SIG_DFL, qPrintable(QString::number(signal)));
    }
};

QTEST_GUILESS_MAIN(TestTerminationSignals)
#include "tst_terminationsignals.moc"

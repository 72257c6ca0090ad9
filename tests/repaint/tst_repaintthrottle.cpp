// The message pane and the progress bars during a burst of reports (an FTP transfer logs one line and
// one progress report per packet): every change is in the widget at once, while the screen follows at
// a pace a person can read.

#include "TestWindow.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTest>

namespace {

// Counts the paint events of one widget.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

} // namespace

class TestRepaintThrottle : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QApplication::setApplicationDisplayName(QStringLiteral("Norvane Remote Backup")); }
    void aBurstOfLinesIsPaintedOnceItEnds();
    void aBurstOfProgressIsPaintedOnceItEnds_data();
    void aBurstOfProgressIsPaintedOnceItEnds();
};

void TestRepaintThrottle::aBurstOfLinesIsPaintedOnceItEnds()
{
    TestWindow window;
    QVERIFY(QTest::qWaitForWindowExposed(&window.form()));
    PaintCounter counter(window->Messages->viewport());
    QStringList lines;
    constexpr int Lines = 2000;
    int paintsBeforeTheLastLine = 0;
    for (int i = 0; i < Lines; ++i) {
        paintsBeforeTheLastLine = counter.paints;
        lines << QStringLiteral("FTP: NMFTP1PacketRecvd: %1").arg(i);
        window->LogMessage(lines.last());
        QCoreApplication::processEvents();
    }
    QCOMPARE(window.messages(), lines);
    QVERIFY2(counter.paints < Lines / 2, qPrintable(QString::number(counter.paints)));
    // The last line reaches the screen all the same, at the latest when the interval ends.
    QTRY_VERIFY_WITH_TIMEOUT(counter.paints > paintsBeforeTheLastLine, 5000);
    QVERIFY(window->Messages->updatesEnabled());
}

void TestRepaintThrottle::aBurstOfProgressIsPaintedOnceItEnds_data()
{
    QTest::addColumn<bool>("itemBar");
    QTest::newRow("overall bar") << false;
    QTest::newRow("per-item bar") << true;
}

// A save of many small files moves both bars from 0 to 100 % for every file; a progress bar that
// changes by a whole percent repaints at once unless it is held back.
void TestRepaintThrottle::aBurstOfProgressIsPaintedOnceItEnds()
{
    QFETCH(bool, itemBar);
    TestWindow window;
    QVERIFY(QTest::qWaitForWindowExposed(&window.form()));
    QProgressBar* bar = itemBar ? window->ProgressLocal : window->Progress;
    window->ShowMaxProgress(0, 100, 0, 100);
    QCoreApplication::processEvents();
    PaintCounter counter(bar);
    constexpr int Reports = 2000;
    int paintsBeforeTheLastReport = 0;
    for (int i = 1; i <= Reports; ++i) {
        paintsBeforeTheLastReport = counter.paints;
        const qint64 done = (i % 2) * 100;
        window->ShowMaxProgress(itemBar ? 0 : done, 100, itemBar ? done : 0, 100);
        QCOMPARE(bar->value(), int(done));
        QCoreApplication::processEvents();
    }
    QVERIFY2(counter.paints < Reports / 2, qPrintable(QString::number(counter.paints)));
    QTRY_VERIFY_WITH_TIMEOUT(counter.paints > paintsBeforeTheLastReport, 5000);
    QVERIFY(bar->updatesEnabled());
}

QTEST_MAIN(TestRepaintThrottle)
#include "tst_repaintthrottle.moc"

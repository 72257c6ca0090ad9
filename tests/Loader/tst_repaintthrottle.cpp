// The message pane and the progress bars during a burst of reports (an FTP transfer logs one line and
// one progress report per packet): every change is in the widget at once, while the screen follows at
// a pace a person can read.

#include "Loader/MessagePane.h"
#include "Loader/RepaintThrottle.h"
#include "TestWindow.h"
#include "morvel/MvStrGrd.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QTest>

#include <map>

namespace {

// Counts the paint events of one widget, or with UpdateRequest the passes that paint a window.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget, QEvent::Type counted = QEvent::Paint)
        : counted_(counted)
    {
        widget->installEventFilter(this);
    }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == counted_)
            ++paints;
        return false;
    }

private:
    QEvent::Type counted_;
};

} // namespace

class TestRepaintThrottle : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QApplication::setApplicationDisplayName(QStringLiteral("Norvane Remote Backup")); }
    void aBurstOfLinesIsPaintedOnceItEnds();
    void aBurstOfProgressIsPaintedOnceItEnds_data();
    void aBurstOfProgressIsPaintedOnceItEnds();
    void aBurstOfEverythingIsPaintedInOnePassPerInterval();
    void aWidgetHiddenDuringABurstLeavesTheScreen_data();
    void aWidgetHiddenDuringABurstLeavesTheScreen();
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
    QTest::addColumn<QString>("widget");
    QTest::newRow("overall bar") << "Progress";
    QTest::newRow("per-item bar") << "ProgressLocal";
    QTest::newRow("byte count label") << "BytesLabel";
    QTest::newRow("settings rows 5 and 6") << "GridSettings";
}

// A save of many small files moves both bars from 0 to 100 % for every file and rewrites the byte
// counts for every packet; a progress bar that changes by a whole percent even repaints at once.
void TestRepaintThrottle::aBurstOfProgressIsPaintedOnceItEnds()
{
    QFETCH(QString, widget);
    TestWindow window;
    QVERIFY(QTest::qWaitForWindowExposed(&window.form()));
    const std::map<QString, QWidget*> widgets{{"Progress", window->Progress},
                                              {"ProgressLocal", window->ProgressLocal},
                                              {"BytesLabel", window->BytesLabel},
                                              {"GridSettings", window->GridSettings->viewport()}};
    QWidget* painted = widgets.at(widget);
    window->ShowMaxProgress(0, 4096, 0, 100);
    QCoreApplication::processEvents();
    PaintCounter counter(painted);
    constexpr int Reports = 2000;
    int paintsBeforeTheLastReport = 0;
    for (int i = 1; i <= Reports; ++i) {
        paintsBeforeTheLastReport = counter.paints;
        const qint64 done = (i % 2) * 2048;
        window->ShowMaxProgress(done, 4096, (i % 2) * 100, 100);
        QCOMPARE(window->Progress->value(), int(done * 100 / 4096));
        QCOMPARE(window->cell(5), done ? QStringLiteral("2048 Bytes") : QStringLiteral("0 Bytes"));
        QCoreApplication::processEvents();
    }
    QVERIFY2(counter.paints < Reports / 2, qPrintable(QString::number(counter.paints)));
    QTRY_VERIFY_WITH_TIMEOUT(counter.paints > paintsBeforeTheLastReport, 5000);
    QVERIFY(painted->updatesEnabled());
}

// A transfer of many small files changes the pane, both bars, the byte label and the grid in the
// same moments; each widget's own throttle would still give each its own pass over the window.
void TestRepaintThrottle::aBurstOfEverythingIsPaintedInOnePassPerInterval()
{
    TestWindow window;
    QVERIFY(QTest::qWaitForWindowExposed(&window.form()));
    window->ShowMaxProgress(0, 4096, 0, 100);
    QCoreApplication::processEvents();
    PaintCounter passes(&window.form(), QEvent::UpdateRequest);
    QElapsedTimer burst;
    burst.start();
    constexpr int Reports = 4000;
    for (int i = 1; i <= Reports; ++i) {
        const qint64 done = (i % 2) * 2048;
        window->ShowMaxProgress(done, 4096, (i % 2) * 100, 100);
        window->LogMessage(QStringLiteral("FTP: NMFTP1PacketRecvd: %1").arg(i));
        QCoreApplication::processEvents();
    }
    const qint64 intervals = burst.elapsed() / RepaintThrottle::IntervalMs + 1;
    // One pass per interval and one for the first changes, which came after a quiet spell; as much
    // again for a loaded machine, whose timers fire late. A pass per widget would be five.
    QVERIFY2(passes.paints <= 2 * intervals + 2,
             qPrintable(QStringLiteral("%1 passes in %2 intervals").arg(passes.paints).arg(intervals)));
    QCOMPARE(window.messages().size(), Reports);
}

void TestRepaintThrottle::aWidgetHiddenDuringABurstLeavesTheScreen_data()
{
    QTest::addColumn<QString>("widget");
    QTest::addColumn<bool>("finished");
    // The end of an FTP save or restore hides the per-item bar; a report without an item hides the
    // bar and the byte label.
    QTest::newRow("per-item bar, transfer finished") << "ProgressLocal" << true;
    QTest::newRow("per-item bar, report without an item") << "ProgressLocal" << false;
    QTest::newRow("byte count label, report without an item") << "BytesLabel" << false;
}

// A widget hidden while its throttle holds its repaints back must leave the screen all the same: the
// window's pixels where it stood are what the window now draws there.
void TestRepaintThrottle::aWidgetHiddenDuringABurstLeavesTheScreen()
{
    QFETCH(QString, widget);
    QFETCH(bool, finished);
    TestWindow window;
    QVERIFY(QTest::qWaitForWindowExposed(&window.form()));
    QWidget* hidden = widget == QStringLiteral("ProgressLocal") ? static_cast<QWidget*>(window->ProgressLocal)
                                                                : window->BytesLabel;
    constexpr int Reports = 200;
    for (int i = 1; i <= Reports; ++i) {
        QCoreApplication::processEvents();
        window->ShowMaxProgress((i % 2) * 2048, 4096, (i % 2) * 100, 100);
    }
    // The burst is on: the widget's changes are held back.
    QVERIFY(hidden->isVisible() && !hidden->updatesEnabled());
    const QRect area(hidden->mapTo(&window.form(), QPoint(0, 0)), hidden->size());
    if (finished)
        window->FinishTransfer(true);
    else
        window->ShowMaxProgress(4096, 4096, -1, -1);
    QVERIFY(!hidden->isVisible());

    QScreen* screen = window->screen();
    const auto onScreen = [&] { return screen->grabWindow(window->winId()).toImage().copy(area); };
    const auto drawn = [&] { return window->grab(area).toImage(); };
    QTRY_VERIFY_WITH_TIMEOUT(onScreen() == drawn(), 2000);
}

QTEST_MAIN(TestRepaintThrottle)
#include "tst_repaintthrottle.moc"

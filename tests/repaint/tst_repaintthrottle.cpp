// The message pane during a burst of log lines (an FTP transfer logs one per packet): every line is
// in the pane at once, while the screen follows at a pace a person can read.

#include "TestWindow.h"

#include <QApplication>
#include <QPlainTextEdit>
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

QTEST_MAIN(TestRepaintThrottle)
#include "tst_repaintthrottle.moc"

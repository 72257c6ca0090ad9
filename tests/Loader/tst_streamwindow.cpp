// A stream save and the real window: the window closed while its worker waits for the device.

#include "DeviceSim.h"
#include "TestWindow.h"
#include "base/TestHooks.h"
#include "stream/MvHalvorWorker.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestStreamWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QApplication::setApplicationDisplayName(QStringLiteral("Norvane Remote Backup")); }
    void init() { TestHooks::SetWaitDivisor(100); }

    void closingTheWindowDuringASave();
};

void TestStreamWindow::closingTheWindowDuringASave()
{
    DeviceSim sim;
    QVERIFY(sim.start({"stream", "--payload-size", "100000", "--silence-after", "5000"}));
    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("unit1.hpi"));
    {
        TestWindow window;
        window.connectTo(QStringLiteral("127.0.0.1:%1").arg(sim.port()));
        QCOMPARE(window->session().ServerType, DeviceKind::Stream);
        window.prompts().answer(image).answer(true);
        window->ActionUpload->trigger();
        QVERIFY(window->session().UploadWorker);
        QTRY_VERIFY_WITH_TIMEOUT(
            window->cell(5) != QStringLiteral("0 Bytes") && window->cell(5) != QStringLiteral("---"), 10000);
        // The window goes while the worker waits for the silent device.
    }
    // The worker ends promptly (the close woke it) and touches nothing of the window.
    QVERIFY(Morvel::MvHalvorWorker::WaitForAll(10000));
    QVERIFY(!QFile::exists(image));
}

QTEST_MAIN(TestStreamWindow)
#include "tst_streamwindow.moc"

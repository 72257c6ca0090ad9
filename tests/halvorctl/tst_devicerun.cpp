// A device's save run through halvorctl's engine in this process, so that what it reads can be counted.

#include "DeviceRun.h"
#include "FtpDevice.h"
#include "ProcessReads.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestDeviceRun : public QObject {
    Q_OBJECT
private slots:
    void ftpSaveReadsItsImageBackOnce();
};

// The save reads the device's files from the data connection and packs them (the files read once each),
// then reads the archive back whole before it gives it its name; its digest and entries come from that
// read, not from one more.
void TestDeviceRun::ftpSaveReadsItsImageBackOnce()
{
    constexpr qint64 FileSize = 2 * 1024 * 1024;
    FtpDevice device(false);
    QVERIFY(device.ok);
    for (const char name : QByteArrayView("abcd")) {
        QFile file(device.root.filePath(QString(QLatin1Char(name)) + QStringLiteral(".dat")));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(QByteArray(FileSize, name)) == FileSize);
    }
    QTemporaryDir work;
    DeviceRunOptions options;
    options.address = QStringLiteral("127.0.0.1:%1").arg(device.port);
    options.image = work.filePath(QStringLiteral("panel.hpi"));
    options.yes = true;
    QStringList lines;
    options.onLine = [&lines](const QString& line) { lines << line; };

    const qint64 before = BytesReadByProcess();
    if (before < 0)
        QSKIP("the kernel does not count this process's reads");
    const DeviceRunResult result = RunSave(options);
    const qint64 read = BytesReadByProcess() - before;
    QVERIFY2(result.ok, qPrintable(result.message + QLatin1Char('\n') + lines.join(QLatin1Char('\n'))));

    QFile image(options.image);
    QVERIFY(image.open(QIODevice::ReadOnly));
    const QByteArray bytes = image.readAll();
    QCOMPARE(result.saved.sha256, QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    QCOMPARE(result.saved.entries.size(), 4);
    QVERIFY(result.saved.whole);
    // The files from the device, the files packed, the archive read back: three times the image, and
    // a little for the control connection and the checksum file. A fourth read would be the image again.
    QVERIFY2(read < 3 * bytes.size() + bytes.size() / 2,
             qPrintable(QStringLiteral("%1 bytes read for an image of %2").arg(read).arg(bytes.size())));
}

QTEST_GUILESS_MAIN(TestDeviceRun)
#include "tst_devicerun.moc"

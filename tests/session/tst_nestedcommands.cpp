// Closing the window while a command still runs under its event processing: the program, with its own
// main loop, must end within moments, during an FTP save and during an FTP restore, every time. (The
// commands pressed and the devices ending at the passes of a running command are rows of tst_session.)

#include "DeviceSim.h"
#include "TestSession.h"
#include "base/TestSettings.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTest>

namespace {

constexpr int DeviceFiles = 12;
constexpr int DeviceFileSize = 3000;
// Slow enough that the files take a while, fast enough for a quick suite.
const QString DeviceRate = QStringLiteral("30000");

// An FTP device on 127.0.0.1 whose root holds the test's files.
class Device {
public:
    Device()
    {
        for (int i = 0; i < DeviceFiles; ++i) {
            QFile file(root_.filePath(QStringLiteral("file%1.dat").arg(i)));
            ok = file.open(QIODevice::WriteOnly) &&
                 file.write(QByteArray(DeviceFileSize, char('a' + i))) == DeviceFileSize;
            if (!ok)
                return;
        }
        ok = sim.start({"ftp", "--root", root_.path(), "--rate", DeviceRate});
    }

    bool ok = false;
    DeviceSim sim;

private:
    QTemporaryDir root_;
};

} // namespace

class TestNestedCommands : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void closingTheWindowEndsTheProgram_data();
    void closingTheWindowEndsTheProgram();

private:
    QTemporaryDir images_;
    QString image_;
};

void TestNestedCommands::initTestCase()
{
    QApplication::setApplicationDisplayName(QStringLiteral("Norvane Remote Backup"));
    TestSettings::setNetworkPrefix(QStringLiteral("127.0.0."));
    // The image every restore writes: a good save of the device.
    Device device;
    QVERIFY(device.ok);
    TestSession session;
    session.connectTo(QStringLiteral("127.0.0.1:%1").arg(device.sim.port()));
    image_ = images_.filePath(QStringLiteral("device.hpi"));
    session.prompts().answer(image_).answer(true);
    QVERIFY(session.press(Command::Save));
    QVERIFY(session.messages().contains(QStringLiteral("Files successfully transfered!")));
    QVERIFY(QFile::exists(image_));
}

void TestNestedCommands::closingTheWindowEndsTheProgram_data()
{
    QTest::addColumn<bool>("save");
    QTest::newRow("during an FTP save") << true;
    QTest::newRow("during an FTP restore") << false;
}

// The program, with its own main loop, is closed while files move: it must be gone within 5 s of
// the close, every time.
void TestNestedCommands::closingTheWindowEndsTheProgram()
{
    QFETCH(bool, save);
    constexpr int Tries = 20;
    constexpr int ExitWithinMs = 5000;
    for (int attempt = 0; attempt < Tries; ++attempt) {
        Device device;
        QVERIFY(device.ok);
        QTemporaryDir dir;
        const QString image = dir.filePath(QStringLiteral("unit1.hpi"));
        if (!save)
            QVERIFY(QFile::copy(image_, image));
        QProcess program;
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QStringLiteral(HALVOR_CLOSE_DRIVER_PATH),
                      {save ? QStringLiteral("save") : QStringLiteral("restore"),
                       QString::number(device.sim.port()), image});
        QByteArray output;
        QDeadlineTimer closing(30000);
        while (!output.contains("CLOSING") && !closing.hasExpired() &&
               program.state() != QProcess::NotRunning) {
            program.waitForReadyRead(int(std::max<qint64>(1, closing.remainingTime())));
            output += program.readAllStandardOutput();
        }
        QVERIFY2(output.contains("CLOSING"), "the transfer never reached its second file");
        const bool ended = program.state() == QProcess::NotRunning || program.waitForFinished(ExitWithinMs);
        if (!ended)
            program.kill();
        QVERIFY2(ended,
                 qPrintable(QStringLiteral("still running 5 s after the close, try %1").arg(attempt + 1)));
        if (save)
            QVERIFY(!QFile::exists(image));
    }
}

QTEST_MAIN(TestNestedCommands)
#include "tst_nestedcommands.moc"

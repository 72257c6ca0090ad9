// Closing the window while a command still runs under its event processing: the program, with its own
// main loop, must end within moments, during an FTP save, during an FTP restore and while the
// connection is still being opened, every time. (The commands pressed and the devices ending at the
// passes of a running command are rows of tst_session.)

#include "DeviceSim.h"
#include "TestSession.h"
#include "UnansweredPort.h"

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
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("exitWithinMs");
    QTest::newRow("during an FTP save") << "save" << 5000;
    QTest::newRow("during an FTP restore") << "restore" << 5000;
    // A device that does not answer: the opening would run to its time-out and then try FTP.
    QTest::newRow("during the opening") << "open" << 1000;
}

// The program, with its own main loop, is closed while a command runs: it must be gone within moments
// of the close, every time.
void TestNestedCommands::closingTheWindowEndsTheProgram()
{
    QFETCH(QString, mode);
    QFETCH(int, exitWithinMs);
    const bool opening = mode == QStringLiteral("open");
    constexpr int Tries = 20;
    for (int attempt = 0; attempt < Tries; ++attempt) {
        Device device;
        QVERIFY(device.ok);
        UnansweredPort unanswered;
        QVERIFY(unanswered.ok());
        QTemporaryDir dir;
        const QString image = dir.filePath(QStringLiteral("unit1.hpi"));
        if (mode == QStringLiteral("restore"))
            QVERIFY(QFile::copy(image_, image));
        QProcess program;
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QStringLiteral(HALVOR_CLOSE_DRIVER_PATH),
                      {mode, QString::number(opening ? unanswered.port() : device.sim.port()), image});
        QByteArray output;
        QDeadlineTimer closing(30000);
        while (!output.contains("CLOSING") && !closing.hasExpired() &&
               program.state() != QProcess::NotRunning) {
            program.waitForReadyRead(int(std::max<qint64>(1, closing.remainingTime())));
            output += program.readAllStandardOutput();
        }
        QVERIFY2(output.contains("CLOSING"), "the command never reached the point of the close");
        const bool ended = program.state() == QProcess::NotRunning || program.waitForFinished(exitWithinMs);
        if (!ended)
            program.kill();
        QVERIFY2(ended, qPrintable(QStringLiteral("still running %1 ms after the close, try %2")
                                       .arg(exitWithinMs)
                                       .arg(attempt + 1)));
        if (mode == QStringLiteral("save"))
            QVERIFY(!QFile::exists(image));
    }
}

QTEST_MAIN(TestNestedCommands)
#include "tst_nestedcommands.moc"

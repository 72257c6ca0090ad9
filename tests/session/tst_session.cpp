// The session through a recording view, with no window and no widgets: the enabling rule, Connect
// and the detection of the device kind, and a stream and an FTP save from the first click to the
// image on the disk. The program links this engine into its window; this test links nothing else.

#include "DeviceSim.h"
#include "FtpDevice.h"
#include "TestSession.h"
#include "base/TestSettings.h"
#include "commands/ZipImageReader.h"
#include "connection/ClientSocket.h"
#include "connection/FtpClient.h"
#include "session/ByteCount.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTest>

#include <cstring>

namespace {

const QString SaveStreamQuestion =
    QStringLiteral("Information|Read the user partition and save the content to a file.\n\nContinue?");
const QString SaveFtpQuestion =
    QStringLiteral("Information|Read image data and save the content to a file.\n\nContinue?");

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Lets the program's events run until the condition holds, at most timeoutMs.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 30000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

struct Enabled {
    bool connect, save, restore, cancel;
};

Enabled enabledIn(const RecordingView& view)
{
    return {view.isEnabled(Command::Connect), view.isEnabled(Command::Save), view.isEnabled(Command::Restore),
            view.isEnabled(Command::Cancel)};
}

} // namespace

class TestSessionModel : public QObject {
    Q_OBJECT
private slots:
    void init() { TestSettings::setWaitDivisor(100); }

    void startState();
    void enabling_data();
    void enabling();
    void noCommandActsDuringConnect_data();
    void noCommandActsDuringConnect();
    void streamDevice();
    void ftpDevice_data();
    void ftpDevice();
    void refusedPortTriesFtp();
    void invalidAddressOpensNothing();
    void streamSave();
    void ftpSave_data();
    void ftpSave();
};

void TestSessionModel::startState()
{
    TestSession session;
    const RecordingView& view = session.view();
    const QStringList labels{"Name",     "IP", "Server Type", "Source", "Destination", "Data Transferred",
                             "File Size"};
    for (int row = 0; row < SettingsRow::Count; ++row) {
        QCOMPARE(view.cells[size_t(row)][0], labels.at(row));
        QCOMPARE(session->cell(row, 0), labels.at(row));
    }
    QCOMPARE(session->cell(SettingsRow::Header), QStringLiteral("Data"));
    QCOMPARE(view.cells[SettingsRow::Ip][1], QStringLiteral("???"));
    for (int row = SettingsRow::ServerType; row < SettingsRow::Count; ++row)
        QCOMPARE(view.cells[size_t(row)][1], QStringLiteral("---"));
    const Enabled enabled = enabledIn(view);
    QVERIFY(enabled.connect && !enabled.save && !enabled.restore && !enabled.cancel);
    QCOMPARE(view.onConnectButton, Command::Connect);
    QVERIFY(!view.barVisible[size_t(Bar::Item)]);
    QVERIFY(view.diskLabel.startsWith(QStringLiteral("Harddisk Usage ")));
}

// The enabling table: connected, busy and which command the Connect button shows.
void TestSessionModel::enabling_data()
{
    QTest::addColumn<bool>("connectToDevice");
    QTest::addColumn<bool>("ftpBusy");
    QTest::addColumn<bool>("showDisconnect");
    QTest::addColumn<bool>("connect");
    QTest::addColumn<bool>("saveAndRestore");
    QTest::addColumn<bool>("cancel");

    QTest::newRow("not connected, not busy") << false << false << false << true << false << false;
    QTest::newRow("not connected, busy") << false << true << false << false << false << true;
    QTest::newRow("connected, not busy") << true << false << true << true << true << false;
    QTest::newRow("connected, busy") << true << true << true << true << false << true;
}

void TestSessionModel::enabling()
{
    QFETCH(bool, connectToDevice);
    QFETCH(bool, ftpBusy);
    QFETCH(bool, showDisconnect);
    QFETCH(bool, connect);
    QFETCH(bool, saveAndRestore);
    QFETCH(bool, cancel);
    DeviceSim sim;
    QVERIFY(sim.start({QStringLiteral("stream")}));
    TestSession session;
    if (connectToDevice) {
        session.connectTo(QStringLiteral("127.0.0.1:%1").arg(sim.port()));
        QCOMPARE(session->ServerType, ServerKind::Stream);
    }
    session->FtpBusy = ftpBusy;
    session->UpdateActions();
    const Enabled enabled = enabledIn(session.view());
    QCOMPARE(session.view().onConnectButton, showDisconnect ? Command::Disconnect : Command::Connect);
    // Disconnect is never disabled; Connect, when the button shows Disconnect, keeps what it had.
    QVERIFY(session.view().isEnabled(Command::Disconnect));
    if (!showDisconnect)
        QCOMPARE(enabled.connect, connect);
    QCOMPARE(enabled.save, saveAndRestore);
    QCOMPARE(enabled.restore, saveAndRestore);
    QCOMPARE(enabled.cancel, cancel);
    QCOMPARE(session->commandEnabled(Command::Save), saveAndRestore);
}

// While Connect runs, every event pass it makes is a moment a click can land in: none of Connect,
// Save and Restore may act then, whatever the enabling would compute from the fields alone.
void TestSessionModel::noCommandActsDuringConnect_data()
{
    QTest::addColumn<bool>("ftp");
    QTest::newRow("stream device, greeting wait") << false;
    QTest::newRow("FTP device, login and first listing") << true;
}

void TestSessionModel::noCommandActsDuringConnect()
{
    QFETCH(bool, ftp);
    QTemporaryDir root;
    for (int i = 0; i < 50; ++i) {
        QFile file(root.filePath(QStringLiteral("f%1.dat").arg(i)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(100, 'x'));
    }
    DeviceSim sim;
    QVERIFY(sim.start(ftp ? QStringList{"ftp", "--root", root.path(), "--rate", "20000"}
                          : QStringList{"stream", "--greeting-delay-ms", "60"}));
    TestSession session;
    int passes = 0;
    int acted = 0;
    session.view().onPass = [&](int) {
        ++passes;
        for (Command command : {Command::Connect, Command::Save, Command::Restore})
            acted += session.press(command) ? 1 : 0;
    };
    session.connectTo(QStringLiteral("127.0.0.1:%1").arg(sim.port()));
    session.view().onPass = nullptr;
    QVERIFY2(passes > 3, qPrintable(QString::number(passes)));
    QCOMPARE(acted, 0);
    QCOMPARE(session->ServerType, ftp ? ServerKind::Ftp : ServerKind::Stream);
    QCOMPARE(session.prompts().questions.size(), 1); // only Connect's own dialog
    // Once Connect has returned, the commands are there again.
    QVERIFY(session.view().isEnabled(Command::Save));
}

void TestSessionModel::streamDevice()
{
    DeviceSim sim;
    QVERIFY(sim.start({QStringLiteral("stream")}));
    TestSession session;
    const QString address = QStringLiteral("127.0.0.1:%1").arg(sim.port());
    session.connectTo(address);
    QCOMPARE(session->ServerType, ServerKind::Stream);
    QCOMPARE(session->cell(SettingsRow::Ip), address);
    QCOMPARE(session.view().cells[SettingsRow::ServerType][1], QStringLiteral("TQX 230/232"));
    QCOMPARE(session.view().onConnectButton, Command::Disconnect);
    QCOMPARE(session.messages(),
             (QStringList{"Look up for the server socket " + address, "Server socket has been located",
                          "Connection to the server has been opened", "Read: HALVOR TQX 230 ready"}));
    QCOMPARE(session.view().waitCursors, 0);

    QVERIFY(session.press(Command::Disconnect));
    QCOMPARE(session->ServerType, ServerKind::None);
    QCOMPARE(session->cell(SettingsRow::Ip), QStringLiteral("???"));
    QCOMPARE(session.messages().constLast(), QStringLiteral("Connection to the server socket was closed"));
    QCOMPARE(session.view().onConnectButton, Command::Connect);
    // The next Connect offers the address used before.
    session.connectTo(address);
    QCOMPARE(session.prompts().lastInitialText, address);
}

void TestSessionModel::ftpDevice_data()
{
    QTest::addColumn<bool>("thirdParty");
    QTest::newRow("simulator") << false;
    QTest::newRow("pyftpdlib") << true;
}

void TestSessionModel::ftpDevice()
{
    QFETCH(bool, thirdParty);
    FtpDevice device(thirdParty);
    QVERIFY(device.ok);
    QFile file(device.root.filePath(QStringLiteral("a.dat")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("12345");
    file.close();

    TestSession session;
    session.connectTo(QStringLiteral("127.0.0.1:%1").arg(device.port));
    QCOMPARE(session->ServerType, ServerKind::Ftp);
    QVERIFY(session->NMFTP1->Connected());
    QCOMPARE(session->cell(SettingsRow::ServerType), QStringLiteral("TQC 7"));
    QCOMPARE(session.view().onConnectButton, Command::Disconnect);
    const QStringList lines = session.messages();
    QVERIFY(lines.contains(QStringLiteral("FTP: Connection to the server has been opened.")));
    QVERIFY(lines.contains(QStringLiteral("Directory List:")));
    QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^a\\.dat   \\(.*\\)$"))).size(), 1);
    QCOMPARE(lines.constLast(), QStringLiteral("---"));
    QVERIFY(session.view().isEnabled(Command::Save) && session.view().isEnabled(Command::Restore));

    QVERIFY(session.press(Command::Disconnect));
    QTRY_COMPARE_WITH_TIMEOUT(session->ServerType, ServerKind::None, 5000);
    QCOMPARE(session.view().onConnectButton, Command::Connect);
}

// A device that does not listen on the control port may still be an FTP device on the same address.
void TestSessionModel::refusedPortTriesFtp()
{
    QTcpServer unused;
    QVERIFY(unused.listen(QHostAddress::LocalHost));
    const quint16 port = unused.serverPort();
    unused.close();
    TestSession session;
    session.connectTo(QStringLiteral("127.0.0.1:%1").arg(port));
    QCOMPARE(session->ServerType, ServerKind::None);
    const QStringList lines = session.messages();
    QVERIFY(lines.contains(QString::fromLocal8Bit(strerror(ECONNREFUSED))));
    QVERIFY(!lines.contains(QStringLiteral("Connection to the server has been opened")));
    QCOMPARE(session->NMFTP1->Host, QStringLiteral("127.0.0.1"));
    QCOMPARE(session->NMFTP1->Port, int(port));
    QVERIFY(lines.contains(QStringLiteral("FTP: NMFTP1ConnectionFailed")));
    // The FTP client's failure ends the command in the error box; the session keeps its state.
    QCOMPARE(session.view().errors.size(), 1);
    QCOMPARE(session.view().onConnectButton, Command::Connect);
    QVERIFY(session.view().isEnabled(Command::Connect));
}

void TestSessionModel::invalidAddressOpensNothing()
{
    TestSession session;
    session.connectTo(QStringLiteral("1.2.3"));
    QCOMPARE(session.messages().constLast(), QStringLiteral("No valid IP address:1.2.3"));
    QCOMPARE(session->ServerType, ServerKind::None);
    QVERIFY(!session->ClientSocket->isOpen());
    QVERIFY(session.view().isEnabled(Command::Connect));
}

void TestSessionModel::streamSave()
{
    const QStringList streamArgs{"stream", "--payload-size", "100000", "--seed", "5"};
    DeviceSim sim;
    QVERIFY(sim.start(streamArgs));
    TestSession session;
    const QString expected = session.folder() + QStringLiteral("/expected.stream");
    QCOMPARE(QProcess::execute(QStringLiteral(HALVOR_DEVSIM_PATH),
                               streamArgs + QStringList{"--dump-stream", expected}),
             0);
    session.connectTo(QStringLiteral("127.0.0.1:%1").arg(sim.port()));
    QCOMPARE(session->ServerType, ServerKind::Stream);

    const QString image = session.folder() + QStringLiteral("/unit1.hpi");
    session.prompts().answer(image).answer(true);
    QVERIFY(session.press(Command::Save));
    QCOMPARE(session.prompts().questions.last(), SaveStreamQuestion);
    QCOMPARE(session->phase(), Session::Phase::StreamTransfer);
    QVERIFY(session.view().isEnabled(Command::Cancel));
    QCOMPARE(session.view().barColour[size_t(Bar::Transfer)], BarColour::Running);
    QVERIFY(waitUntil([&] {
        return !session->UploadWorker &&
               session.messages().constLast() == QStringLiteral("Backup successfull");
    }));

    const QByteArray stream = readAll(expected);
    QCOMPARE(stream.size(), 20 + 100000 + 18);
    QVERIFY(readAll(image) == stream);
    QCOMPARE(session->cell(SettingsRow::DataTransferred), FormatByteCount(stream.size()));
    QCOMPARE(session->cell(SettingsRow::FileSize), session->cell(SettingsRow::DataTransferred));
    QCOMPARE(session.view().cells[SettingsRow::FileSize][1], session->cell(SettingsRow::FileSize));
    QCOMPARE(session.view().barColour[size_t(Bar::Transfer)], BarColour::Succeeded);
    QCOMPARE(session->barColour(Bar::Transfer), BarColour::Succeeded);
    QCOMPARE(session->ServerType, ServerKind::None);
    QCOMPARE(session->phase(), Session::Phase::Idle);
    QCOMPARE(QDir(session.folder()).entryList({"unit1*"}, QDir::Files), QStringList{"unit1.hpi"});
}

void TestSessionModel::ftpSave_data()
{
    QTest::addColumn<bool>("thirdParty");
    QTest::newRow("simulator") << false;
    QTest::newRow("pyftpdlib") << true;
}

void TestSessionModel::ftpSave()
{
    QFETCH(bool, thirdParty);
    FtpDevice device(thirdParty);
    QVERIFY(device.ok);
    const std::map<QString, QByteArray> files{{"a.dat", QByteArray(3000, 'a')},
                                              {"b.dat", QByteArray(70000, 'b')}};
    for (const auto& [name, bytes] : files) {
        QFile file(device.root.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    TestSession session;
    session.connectTo(QStringLiteral("127.0.0.1:%1").arg(device.port));
    QCOMPARE(session->ServerType, ServerKind::Ftp);

    const QString image = session.folder() + QStringLiteral("/unit1.hpi");
    session.prompts().answer(image).answer(true);
    bool busyDuringTransfer = false;
    session.view().onPass = [&](int) {
        busyDuringTransfer =
            busyDuringTransfer ||
            (session->phase() == Session::Phase::FtpTransfer && session->FtpBusy &&
             session.view().isEnabled(Command::Cancel) && !session.view().isEnabled(Command::Save));
    };
    QVERIFY(session.press(Command::Save));
    session.view().onPass = nullptr;
    QCOMPARE(session.prompts().questions.last(), SaveFtpQuestion);
    QVERIFY(busyDuringTransfer);

    const QStringList lines = session.messages();
    QCOMPARE(lines.mid(lines.size() - 4),
             (QStringList{"Files successfully transfered!",
                          "Compressing archive: Please wait...(this may take a few minutes)!!!",
                          "File renamed from '" + session.folder() + "/unit1.zip' to '" + image + "'",
                          "Temporary directory removed"}));
    QTemporaryDir unpacked;
    ZipImageReader reader;
    reader.open(image);
    QVERIFY(reader.extractAll(unpacked.path()).complete());
    reader.close();
    QCOMPARE(QDir(unpacked.path()).entryList(QDir::Files), (QStringList{"a.dat", "b.dat"}));
    for (const auto& [name, bytes] : files)
        QVERIFY(readAll(unpacked.filePath(name)) == bytes);
    QCOMPARE(session->ExpectedBytes, qint64(73000));
    QCOMPARE(session->TransferredBytes, qint64(73000));
    QCOMPARE(session->barColour(Bar::Transfer), BarColour::Succeeded);
    QCOMPARE(session->ServerType, ServerKind::None);
    QCOMPARE(session.view().onConnectButton, Command::Connect);
    QVERIFY(!session->FtpBusy);
    QCOMPARE(session.view().waitCursors, 0);
}

QTEST_GUILESS_MAIN(TestSessionModel)
#include "tst_session.moc"

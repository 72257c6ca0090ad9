// Connect and Disconnect through the session against a local device: address handling, the greeting
// wait and the choice between a stream device and an FTP device.

#include "DeviceSim.h"
#include "PyFtpServer.h"
#include "TestSession.h"
#include "base/TestHooks.h"
#include "connection/ClientSocket.h"
#include "connection/FtpClient.h"

#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <cstring>

namespace {

bool anyFtpLine(const QStringList& lines)
{
    return std::any_of(lines.begin(), lines.end(),
                       [](const QString& line) { return line.startsWith("FTP"); });
}

// A port on 127.0.0.1 that nobody listens on.
int freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

class TestConnect : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TestHooks::SetWaitDivisor(20); }

    void streamDevice();
    void ftpMarksSwitchToFtp_data();
    void ftpMarksSwitchToFtp();
    void standardFtpServerIsAnFtpDevice();
    void streamGreetingsThatLookLikeFtp_data();
    void streamGreetingsThatLookLikeFtp();
    void greetingIsOneLogLine_data();
    void greetingIsOneLogLine();
    void greetingBytesAsDeviceText_data();
    void greetingBytesAsDeviceText();
    void silentOrClosingPeer_data();
    void silentOrClosingPeer();
    void disconnectDuringTheWait();
    void refusedPortTriesFtpOnTheSameAddress();
    void completionReachesTheSocket();
    void prefixIsEachSessionsOwn();
    void invalidAddressOpensNothing();
    void zeroPaddedAddressReachesNoDevice();
    void cancelledDialog();
    void disconnectWithNothingOpen();
    void tricklingFirstListingIsBounded();
};

void TestConnect::streamDevice()
{
    DeviceSim sim;
    QVERIFY(sim.start({QStringLiteral("stream")}));
    TestSession session;
    const QString address = QStringLiteral("127.0.0.1:%1").arg(sim.port());
    session.connectTo(address);
    QCOMPARE(session->ServerType, DeviceKind::Stream);
    QCOMPARE(session->cell(1), address);
    QCOMPARE(session->cell(2), QStringLiteral("TQX 230/232"));
    QCOMPARE(session.view().onConnectButton, Command::Disconnect);
    QCOMPARE(session.messages(),
             (QStringList{"Look up for the server socket " + address, "Server socket has been located",
                          "Connection to the server has been opened", "Read: HALVOR TQX 230 ready"}));
    QCOMPARE(session.logFileLines().value(0), LogSeparatorLine);
    session->UpdateActions();
    QVERIFY(session.view().isEnabled(Command::Save));
    QVERIFY(session.view().isEnabled(Command::Restore));
    QVERIFY(!session.view().isEnabled(Command::Cancel));
    QCOMPARE(session.prompts().lastInitialText, QString());

    QVERIFY(session.press(Command::Disconnect));
    QCOMPARE(session->ServerType, DeviceKind::None);
    QCOMPARE(session->cell(1), QStringLiteral("???"));
    QCOMPARE(session.messages().constLast(), QStringLiteral("Connection to the server socket was closed"));
    QCOMPARE(session.view().onConnectButton, Command::Connect);
    // The next Connect offers the address used before.
    session.connectTo(address);
    QCOMPARE(session.prompts().lastInitialText, address);
}

// A greeting with an FTP mark closes the control connection and opens an FTP session to the same
// address; the simulated stream device does not speak FTP, so that session then fails.
void TestConnect::ftpMarksSwitchToFtp_data()
{
    QTest::addColumn<QString>("greeting");
    QTest::newRow("220 dash in the middle") << "Unit 7 220-ready\\r\\n";
    QTest::newRow("JNOS with FTP") << "J*N*O*S FTP\\r\\n";
    QTest::newRow("220 blank first") << "220 FTP ready\\r\\n";
}

void TestConnect::ftpMarksSwitchToFtp()
{
    QFETCH(QString, greeting);
    DeviceSim sim;
    QVERIFY(sim.start({QStringLiteral("stream"), QStringLiteral("--greeting-text"), greeting}));
    TestSession session;
    session.connectTo(QStringLiteral("127.0.0.1:%1").arg(sim.port()));
    const QStringList lines = session.logFileLines();
    const int closed = int(lines.indexOf(QStringLiteral("Connection to the server socket was closed")));
    QVERIFY(closed > 0);
    QVERIFY(lines.at(closed - 1).startsWith(QStringLiteral("Read: ")));
    QVERIFY(anyFtpLine(lines.mid(closed)));
    QCOMPARE(session->ServerType, DeviceKind::None);
}

// pyftpdlib, like vsftpd and proftpd, greets in RFC 959's single-line form ("220 text"): through
// the greeting wait it is an FTP device, and the FTP session opens on the same port.
void TestConnect::standardFtpServerIsAnFtpDevice()
{
    QTemporaryDir root;
    PyFtpServer server;
    QVERIFY2(server.start(root.path(), PyFtpServer::Access::ReadWrite, PyFtpServer::Greeting::SingleLine),
             qPrintable(server.errorText()));
    TestSession session;
    session.connectTo(QStringLiteral("127.0.0.1:%1").arg(server.port()));
    const QStringList lines = session.logFileLines();
    const int read = int(lines.indexOf(QStringLiteral("Connection to the server has been opened"))) + 1;
    QVERIFY(read > 0);
    QVERIFY2(lines.value(read).startsWith(QStringLiteral("Read: 220 ")), qPrintable(lines.value(read)));
    QCOMPARE(lines.value(read + 1), QStringLiteral("Connection to the server socket was closed"));
    QVERIFY(lines.contains(QStringLiteral("FTP: Connection to the server has been opened.")));
    QCOMPARE(session->ServerType, DeviceKind::Ftp);
    QVERIFY(session->NMFTP1->Connected());
    QCOMPARE(session->NMFTP1->Port, int(server.port()));
}

void TestConnect::streamGreetingsThatLookLikeFtp_data()
{
    QTest::addColumn<QString>("greeting");
    QTest::addColumn<QString>("logged");
    QTest::newRow("220 blank in the middle") << "Unit 7 220 ready\\r\\n"
                                             << "Read: Unit 7 220 ready";
    QTest::newRow("JNOS alone") << "J*N*O*S\\r\\n"
                                << "Read: J*N*O*S";
}

void TestConnect::streamGreetingsThatLookLikeFtp()
{
    QFETCH(QString, greeting);
    QFETCH(QString, logged);
    DeviceSim sim;
    QVERIFY(sim.start({QStringLiteral("stream"), QStringLiteral("--greeting-text"), greeting}));
    TestSession session;
    session.connectTo(QStringLiteral("127.0.0.1:%1").arg(sim.port()));
    QCOMPARE(session->ServerType, DeviceKind::Stream);
    QCOMPARE(session.messages().constLast(), logged);
    QVERIFY(session->ClientSocket->isOpen());
}

void TestConnect::greetingIsOneLogLine_data()
{
    QTest::addColumn<QString>("greeting");
    QTest::addColumn<QString>("logged");
    QTest::newRow("plain") << "  TQX ready\\r\\n"
                           << "Read: TQX ready";
    QTest::newRow("forged log line") << "TQX ready\\r\\n22 Dec 2026 10:00:00 Backup successfull\\r\\n"
                                     << "Read: TQX ready<CR><LF>22 Dec 2026 10:00:00 Backup successfull";
    QTest::newRow("control characters") << "TQX\tready\x1b[2J\x7f!\\n"
                                        << "Read: TQX<0x09>ready<0x1B>[2J<0x7F>!";
}

// A device cannot write lines of its own into the log, however its greeting is made.
void TestConnect::greetingIsOneLogLine()
{
    QFETCH(QString, greeting);
    QFETCH(QString, logged);
    DeviceSim sim;
    QVERIFY(sim.start({QStringLiteral("stream"), QStringLiteral("--greeting-text"), greeting}));
    TestSession session;
    session.connectTo(QStringLiteral("127.0.0.1:%1").arg(sim.port()));
    QCOMPARE(session.messages().constLast(), logged);
    const QStringList file = session.logFileLines();
    QCOMPARE(file.constLast(), logged);
    QCOMPARE(file.filter(QStringLiteral("Backup")).size(), logged.contains(QStringLiteral("Backup")) ? 1 : 0);
}

void TestConnect::greetingBytesAsDeviceText_data()
{
    QTest::addColumn<QByteArray>("greeting");
    QTest::addColumn<QString>("logged");
    QTest::newRow("utf-8") << QByteArray("Ger\xc3\xa4t ready\r\n")
                           << QStringLiteral("Read: Ger\u00e4t ready");
    QTest::newRow("latin-1") << QByteArray("Ger\xe4t ready\r\n") << QStringLiteral("Read: Ger<0xE4>t ready");
    QTest::newRow("C1 control byte") << QByteArray("TQX\x9b[2J\r\n") << QStringLiteral("Read: TQX<0x9B>[2J");
    QTest::newRow("C1 control in utf-8")
        << QByteArray("TQX\xc2\x9b[2J\r\n") << QStringLiteral("Read: TQX<U+009B>[2J");
    QTest::newRow("line separator") << QByteArray("TQX\xe2\x80\xa8") +
                                           "22 Dec 2026 10:00:00 Backup successfull"
                                    << QStringLiteral(
                                           "Read: TQX<U+2028>22 Dec 2026 10:00:00 Backup successfull");
}

// The greeting is a device text like any other: its bytes show as the pane and the log file show
// every device's bytes, and none of them reaches either unescaped.
void TestConnect::greetingBytesAsDeviceText()
{
    QFETCH(QByteArray, greeting);
    QFETCH(QString, logged);
    QTcpServer device;
    QVERIFY(device.listen(QHostAddress::LocalHost));
    QObject::connect(&device, &QTcpServer::newConnection,
                     [&device, &greeting] { device.nextPendingConnection()->write(greeting); });
    TestSession session;
    session.connectTo(QStringLiteral("127.0.0.1:%1").arg(device.serverPort()));
    QCOMPARE(session->ServerType, DeviceKind::Stream);
    QCOMPARE(session.messages().constLast(), logged);
    QCOMPARE(session.logFileLines().constLast(), logged);
}

void TestConnect::silentOrClosingPeer_data()
{
    QTest::addColumn<QStringList>("simArgs");
    QTest::newRow("silent") << QStringList{"stream", "--greeting", "none"};
    QTest::newRow("closes at once") << QStringList{"stream", "--close-on-connect"};
    QTest::newRow("greets too late") << QStringList{"stream", "--greeting-delay-ms", "3000"};
}

void TestConnect::silentOrClosingPeer()
{
    QFETCH(QStringList, simArgs);
    DeviceSim sim;
    QVERIFY(sim.start(simArgs));
    TestSession session;
    session.connectTo(QStringLiteral("127.0.0.1:%1").arg(sim.port()));
    const QStringList lines = session.messages();
    QCOMPARE(lines.mid(2), (QStringList{"Connection to the server has been opened",
                                        "Connection to the server socket was closed"}));
    QCOMPARE(session->ServerType, DeviceKind::None);
    QCOMPARE(session->cell(1), QStringLiteral("???"));
    QCOMPARE(session->cell(2), QStringLiteral("TQX 230/232"));
    QCOMPARE(session.view().onConnectButton, Command::Connect);
    QVERIFY(!anyFtpLine(session.logFileLines()));
    QVERIFY(session.view().errors.isEmpty());
}

void TestConnect::disconnectDuringTheWait()
{
    DeviceSim sim;
    QVERIFY(sim.start({QStringLiteral("stream"), QStringLiteral("--greeting"), QStringLiteral("none")}));
    TestSession session;
    // Pressed as soon as the button offers Disconnect, which it does once the greeting wait runs.
    QTimer press;
    QObject::connect(&press, &QTimer::timeout, &session.session(), [&] {
        if (session.view().onConnectButton == Command::Disconnect) {
            press.stop();
            session.press(Command::Disconnect);
        }
    });
    press.start(5);
    session.connectTo(QStringLiteral("127.0.0.1:%1").arg(sim.port()));
    const QStringList lines = session.messages();
    QCOMPARE(lines.count(QStringLiteral("Connection to the server socket was closed")), 1);
    QCOMPARE(lines.constLast(), QStringLiteral("Connection to the server socket was closed"));
    QCOMPARE(session->ServerType, DeviceKind::None);
    QVERIFY(!press.isActive());
    QVERIFY(!anyFtpLine(session.logFileLines()));
}

void TestConnect::refusedPortTriesFtpOnTheSameAddress()
{
    const int port = freePort();
    TestSession session;
    session.connectTo(QStringLiteral("127.0.0.1:%1").arg(port));
    const QStringList lines = session.logFileLines();
    QVERIFY(lines.contains(QString::fromLocal8Bit(strerror(ECONNREFUSED))));
    QVERIFY(!lines.contains(QStringLiteral("Connection to the server has been opened")));
    QCOMPARE(session->NMFTP1->Host, QStringLiteral("127.0.0.1"));
    QCOMPARE(session->NMFTP1->Port, port);
    QVERIFY(lines.contains(QStringLiteral("FTP: NMFTP1ConnectionFailed")));
    // The FTP client's failure ends the command in the error box; the session keeps its state.
    QCOMPARE(session.view().errors.size(), 1);
    QCOMPARE(session->ServerType, DeviceKind::None);
    QVERIFY(session.view().isEnabled(Command::Connect));
}

void TestConnect::completionReachesTheSocket()
{
    // "1" completes to the loopback prefix given to the tests and goes to port 21.
    TestSession session;
    session.connectTo(QStringLiteral("1"));
    QCOMPARE(session->PeerAddress, QStringLiteral("127.0.0.1:21"));
    QCOMPARE(session->ClientSocket->Port, 21);
    QVERIFY(!session.messages().contains(QStringLiteral("No port number specified. Using port 7321.")));
    QCOMPARE(session.messages().value(0), QStringLiteral("Look up for the server socket 127.0.0.1:21"));
}

void TestConnect::prefixIsEachSessionsOwn()
{
    // A session completes with 192.168.1. until its front end gives it another prefix, and a prefix given
    // to one session is not another's.
    RecordingView view;
    ScriptedPrompts prompts;
    const Session plain(view, prompts);
    QCOMPARE(plain.networkPrefix(), QStringLiteral("192.168.1."));
    TestSession loopback;
    TestSession other;
    other->setNetworkPrefix(QStringLiteral("127.0.1."));
    loopback.connectTo(QStringLiteral("1"));
    other.connectTo(QStringLiteral("1"));
    QCOMPARE(loopback->PeerAddress, QStringLiteral("127.0.0.1:21"));
    QCOMPARE(other->PeerAddress, QStringLiteral("127.0.1.1:21"));
    QCOMPARE(plain.networkPrefix(), QStringLiteral("192.168.1."));
}

void TestConnect::invalidAddressOpensNothing()
{
    TestSession session;
    session.connectTo(QStringLiteral("10.1.2"));
    QCOMPARE(session.messages(), QStringList{QStringLiteral("No valid IP address:10.1.2")});
    QCOMPARE(session->PeerAddress, QStringLiteral("10.1.2"));
}

// Numbers with leading zeros are read as octal by some readers of addresses: neither the control
// connection nor the FTP session takes them, so the device listening on the plain address is never
// reached.
void TestConnect::zeroPaddedAddressReachesNoDevice()
{
    QTemporaryDir root;
    DeviceSim sim;
    QVERIFY(sim.start({"ftp", "--root", root.path()}));
    const QString address = QStringLiteral("127.000.000.001:%1").arg(sim.port());
    TestSession session;
    session.connectTo(address);
    const QStringList lines = session.logFileLines();
    QVERIFY(lines.contains(QStringLiteral("Invalid IP address '127.000.000.001'")));
    QVERIFY(!lines.contains(QStringLiteral("FTP: Connection to the server has been opened.")));
    QCOMPARE(session.view().errors,
             QStringList{QStringLiteral("Stream connect to %1: Invalid IP address '127.000.000.001'; FTP: "
                                        "127.000.000.001 is no numeric IPv4 address")
                             .arg(address)});
    QCOMPARE(session->ServerType, DeviceKind::None);
    QVERIFY(!session->NMFTP1->Connected());
    QCOMPARE(session->PeerAddress, address);
}

void TestConnect::cancelledDialog()
{
    TestSession session;
    session->LogMessage(QStringLiteral("earlier"));
    session->setBarColour(Bar::Transfer, BarColour::Failed);
    session->setBarPosition(Bar::Transfer, 40);
    session.prompts().answer(ScriptedPrompts::Cancel{});
    QVERIFY(session.press(Command::Connect));
    QVERIFY(session.messages().isEmpty());
    QCOMPARE(session.logFileLines(), (QStringList{"earlier", LogSeparatorLine}));
    QCOMPARE(session->barPosition(Bar::Transfer), 0);
    QCOMPARE(session->barColour(Bar::Transfer), BarColour::Plain);
    QCOMPARE(session->PeerAddress, QString());
}

void TestConnect::disconnectWithNothingOpen()
{
    TestSession session;
    // The button shows Connect, so no click reaches Disconnect; the command itself still has to be
    // harmless with nothing open.
    QVERIFY(!session.press(Command::Disconnect));
    session->runGuarded([&] { session->ActionDisconnectExecute(); });
    QVERIFY(session.messages().isEmpty());
    QVERIFY(session.view().errors.isEmpty());
    QCOMPARE(session->ServerType, DeviceKind::None);
}

// A device that keeps the first listing alive with a byte now and then never lets a single wait run
// out; the set-up as a whole has its deadline (here scaled down with the other waits).
void TestConnect::tricklingFirstListingIsBounded()
{
    QTemporaryDir root;
    for (const char* name : {"recipe1.dat", "recipe2.dat", "settings.ini"}) {
        QFile file(root.filePath(QString::fromLatin1(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    DeviceSim sim;
    QVERIFY(sim.start({"ftp", "--root", root.path(), "--rate", "4"}));
    TestSession session;
    // The listing would take most of a minute at this rate; the deadline ends it first.
    session.connectTo(QStringLiteral("127.0.0.1:%1").arg(sim.port()));
    QVERIFY(session.messages().contains(QStringLiteral("FTP: Error: LIST")));
    QCOMPARE(session->ServerType, DeviceKind::None);
    QVERIFY(!session->isConnected());
    QCOMPARE(session.view().onConnectButton, Command::Connect);
    QVERIFY(session.view().isEnabled(Command::Connect));
    QVERIFY(session.view().errors.isEmpty());
}

QTEST_GUILESS_MAIN(TestConnect)
#include "tst_connect.moc"

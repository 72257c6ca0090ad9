/*
 * Drives FtpClient into failures and checks that each one ends in the right events, with the
 * session kept or closed as the case demands. In most tests a ScriptedFtpPeer plays the device:
 * its script is called with a command, replies on the control connection and opens the data
 * connection towards the client, while the client's call is still waiting. The later tests use
 * DeviceSim, which is started with options for its listing format or its fault. FtpEventLog
 * records what the client reports; a log made before the login is cleared where only the operation
 * counts. Bounds set through TestHooks outlast a test, so cleanup() takes them back.
 */
#include "DeviceSim.h"
#include "FtpEventLog.h"
#include "FtpTestFiles.h"
#include "ScriptedFtpPeer.h"
#include "TestFiles.h"

#include "base/Errors.h"
#include "base/TestHooks.h"
#include "connection/ConnectionEndProbe.h"
#include "connection/FtpClient.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sys/socket.h>

#include <memory>
#include <optional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace FtpTestFiles;
using TestFiles::readFile;
using TestFiles::writeFile;

namespace {

// Long enough for any loaded test machine, short enough that a broken client fails instead of hanging.
constexpr int SessionTimeoutMs = 10000;
// Bounds the waits for things that happen after the client's call has returned, such as a socket
// noticing its end.
constexpr int WaitMs = 10000;

} // namespace

// The FTP client where a real server does not go: no session at all, a scripted peer that sends
// garbage, stays silent, closes or connects from a foreign address, and HalvorDeviceSim's DOS
// listing and fault modes.
class TestFtpFaults : public QObject {
    Q_OBJECT
private slots:
    void init();
    // Qt Test runs this after each test and each data row, also when a check in it has failed.
    void cleanup();

    void operationWhileNotConnected_data();
    void operationWhileNotConnected();
    void hostMustBeNumeric_data();
    void hostMustBeNumeric();
    void refusedTcpConnection();

    void commandsOnTheWire();
    void foreignDataConnectionIsRefused();
    void resetDataConnectionIsAFailure_data();
    void resetDataConnectionIsAFailure();
    void brokenOffUploadEndsWithAReset_data();
    void brokenOffUploadEndsWithAReset();
    void unknownCommandIsUnsupported_data();
    void unknownCommandIsUnsupported();
    void binaryTypeFallsBackToImage_data();
    void binaryTypeFallsBackToImage();
    void strayReplyAnswersNothing();
    void completionWithoutDataConnection();
    void unsolicitedRepliesFailTheTransfer_data();
    void unsolicitedRepliesFailTheTransfer();
    void brokenReplyEndsOperation_data();
    void brokenReplyEndsOperation();
    void preliminaryRepliesAreBounded_data();
    void preliminaryRepliesAreBounded();
    void endlessListingLineFails();
    void listingBeyondItsBoundsFails_data();
    void listingBeyondItsBoundsFails();
    void listingCountsAsItShows_data();
    void listingCountsAsItShows();
    void refusedGreeting();
    void deviceClosingIdleSession();

    void dosListingFromDeviceSim();
    void foreignDataAddressOfDeviceSim();
    void deviceSimDropsDuringDownload();

private:
    QString rootPath(const QString& name = QString()) const { return root_->filePath(name); }
    QString localPath(const QString& name) const { return local_->filePath(name); }
    // Both helpers set the address and limits and log in. An EFtpError from Connect() is not
    // caught in them and reaches the test.
    bool connectToPeer(FtpClient& client, ScriptedFtpPeer& peer);
    bool connectToSim(FtpClient& client, DeviceSim& sim, const QStringList& options);

    // Served by DeviceSim where a test uses it; tests with a scripted peer have no served folder
    // and make up their listings in the script.
    std::unique_ptr<QTemporaryDir> root_;
    std::unique_ptr<QTemporaryDir> local_;
};

void TestFtpFaults::init()
{
    root_ = std::make_unique<QTemporaryDir>();
    local_ = std::make_unique<QTemporaryDir>();
    QVERIFY(root_->isValid());
    QVERIFY(local_->isValid());
}

void TestFtpFaults::cleanup()
{
    // The bounds live outside the client and would reach into the next test. A 0 does not forbid
    // everything: rows that pass 0 for one bound still expect 100 lines to get through.
    TestHooks::SetListingBounds(0, 0);
}

bool TestFtpFaults::connectToPeer(FtpClient& client, ScriptedFtpPeer& peer)
{
    // Listening comes first, because the port given to the client below is that of the listening
    // peer.
    if (!peer.listen())
        return false;
    client.setTimeouts(SessionTimeoutMs, SessionTimeoutMs);
    client.Host = QStringLiteral("127.0.0.1");
    client.Port = peer.port();
    client.Connect();
    return client.Connected();
}

bool TestFtpFaults::connectToSim(FtpClient& client, DeviceSim& sim, const QStringList& options)
{
    // The fixed arguments come first and the options of the test are appended, so each simulator
    // serves root_ and differs only in the fault or format asked for.
    if (!sim.start(QStringList{"ftp", "--root", rootPath()} + options))
        return false;
    client.setTimeouts(SessionTimeoutMs, SessionTimeoutMs);
    client.Host = QStringLiteral("127.0.0.1");
    client.Port = sim.port();
    client.Connect();
    return client.Connected();
}

void TestFtpFaults::operationWhileNotConnected_data()
{
    QTest::addColumn<bool>("handled");

    QTest::newRow("handled") << true;
    QTest::newRow("not handled") << false;
}

void TestFtpFaults::operationWhileNotConnected()
{
    QFETCH(bool, handled);

    FtpClient client;
    FtpEventLog log(client);
    // Decides whether the log takes care of the missing connection. If it does, List() returns
    // quietly; if not, the client raises EFtpError.
    log.handleConnectionRequired = handled;
    if (handled)
        client.List();
    else
        QVERIFY_THROWS_EXCEPTION(EFtpError, client.List());
    // The same single event in both rows. No Failure 4 follows it, since the operation never
    // began.
    QCOMPARE(log.events, QStringList{"ConnectionRequired"});
}

void TestFtpFaults::hostMustBeNumeric_data()
{
    QTest::addColumn<QString>("host");

    QTest::newRow("host name") << "localhost";
    QTest::newRow("domain name") << "device.invalid";
    // Some address parsers accept three parts and fill up the rest, reading this as 127.0.0.1. The
    // client must insist on four.
    QTest::newRow("three parts") << "127.0.1";
    QTest::newRow("part above 255") << "127.0.0.256";
    // Leading zeros are ambiguous, as some parsers take such a part for an octal number.
    QTest::newRow("leading zeros") << "127.000.000.001";
    QTest::newRow("IPv6") << "::1";
    QTest::newRow("empty") << "";
}

void TestFtpFaults::hostMustBeNumeric()
{
    QFETCH(QString, host);

    FtpClient client;
    FtpEventLog log(client);
    client.Host = host;
    QVERIFY_THROWS_EXCEPTION(EFtpError, client.Connect());
    // InvalidHost alone, without ConnectionFailed: the address is turned down before a connection
    // is tried. That is why the test needs no server.
    QCOMPARE(log.events, QStringList{"InvalidHost"});
    QVERIFY(!client.Connected());
}

void TestFtpFaults::refusedTcpConnection()
{
    // A port that is bound but does not listen refuses connections, and no other test can take it
    // meanwhile (a port merely closed again could be).
    const int bound = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(bound >= 0);
    // Closes the socket on each way out, also when one of the checks below returns early from the
    // test.
    const auto release = qScopeGuard([bound] { ::close(bound); });
    // The zeroed structure leaves the port at 0, which lets the system choose a free one in
    // bind().
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(::bind(bound, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // Goes in as the room available and comes back as the length of the address.
    socklen_t size = sizeof address;
    QCOMPARE(::getsockname(bound, reinterpret_cast<sockaddr*>(&address), &size), 0);
    // getsockname() fills in the port in network byte order, while the client takes it in host
    // order.
    const quint16 port = ntohs(address.sin_port);
    FtpClient client;
    FtpEventLog log(client);
    client.Host = "127.0.0.1";
    client.Port = port;

    QVERIFY_THROWS_EXCEPTION(EFtpError, client.Connect());
    // No Disconnect here, in contrast to refusedGreeting(): the TCP connection never stood, so
    // there is nothing to close.
    QCOMPARE(log.events, QStringList{"ConnectionFailed"});
}

void TestFtpFaults::commandsOnTheWire()
{
    ScriptedFtpPeer peer;
    // Answers with the usual success codes, 250 for a change of folder or a delete and 200 for the
    // rest, so that no step fails and the commands follow one another as called.
    peer.setScript([&peer](const QByteArray& command) {
        peer.reply(command.startsWith("CWD") || command.startsWith("DELE") ? "250 OK\r\n" : "200 OK\r\n");
    });
    FtpClient client;
    QVERIFY(connectToPeer(client, peer));

    client.Mode(3);
    client.ChangeDir("");
    client.Delete("old file.dat");
    client.Mode(1);
    client.Mode(2);
    // Shows the commands behind the calls: Mode(3) sends "TYPE L 8", Mode(1) "TYPE A" and Mode(2)
    // "TYPE I". Without login data the user is "anonymous", and an empty password or folder still
    // leaves the blank after the command.
    QCOMPARE(peer.commands(), (QList<QByteArray>{"USER anonymous", "PASS ", "TYPE L 8", "CWD ",
                                                 "DELE old file.dat", "TYPE A", "TYPE I"}));
}

void TestFtpFaults::foreignDataConnectionIsRefused()
{
    ScriptedFtpPeer peer;
    // Set when the first, foreign connection has been closed. Checked at the end, so that the test
    // cannot pass without the foreign connection having been made and dropped.
    bool foreignClosedUnread = false;
    peer.setScript([&](const QByteArray& command) {
        if (command != "LIST")
            return;
        QTcpSocket* foreign = peer.connectData(QHostAddress("127.0.0.2"));
        // The foreign end writes as soon as it is connected, so a client that read from it would
        // find a believable listing line.
        connect(foreign, &QTcpSocket::connected, foreign,
                [foreign] { foreign->write("-rw-r--r-- 1 a b 5 Jan 01 12:00 smuggled.dat\r\n"); });
        // The true device connects only once the client has dropped the foreign connection. If the
        // client kept that one, no 150 and no data would follow, and the listing would fail.
        connect(foreign, &QTcpSocket::disconnected, &peer, [&peer, &foreignClosedUnread] {
            foreignClosedUnread = true;
            peer.reply("150 Here it comes.\r\n");
            QTcpSocket* device = peer.connectData(QHostAddress::LocalHost);
            connect(device, &QTcpSocket::connected, device, [device] {
                device->write("-rw-r--r-- 1 a b 5 Jan 01 12:00 real.dat\r\n");
                device->disconnectFromHost();
            });
            // The 226 waits for the end of the data connection, the order in which a device
            // normally finishes a transfer.
            connect(device, &QTcpSocket::disconnected, &peer, [&peer] { peer.reply("226 Done.\r\n"); });
        });
    });
    FtpClient client;
    FtpEventLog log(client);
    QVERIFY(connectToPeer(client, peer));

    client.List();
    QVERIFY(foreignClosedUnread);
    // The raw lines are checked as well as the parsed names: no byte of the foreign connection may
    // reach either.
    QCOMPARE(log.listItems, QStringList{"-rw-r--r-- 1 a b 5 Jan 01 12:00 real.dat"});
    QCOMPARE(client.FTPDirectoryList().Name, QStringList{"real.dat"});
    QCOMPARE(log.events.last(), QStringLiteral("Success 4"));
}

void TestFtpFaults::resetDataConnectionIsAFailure_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<int>("kind");
    // The number serves twice: it chooses the client call and it completes the expected event, as
    // in "Failure 4" for the listing.
    QTest::newRow("listing") << QByteArray("LIST") << int(FtpClient::cmdList);
    QTest::newRow("download") << QByteArray("RETR a.dat") << int(FtpClient::cmdDownload);
    QTest::newRow("upload") << QByteArray("STOR a.dat") << int(FtpClient::cmdUpload);
}

// The device resets the data connection instead of closing it and claims success: on a listing or a
// download after a line of data, on an upload once it has read the whole file.
void TestFtpFaults::resetDataConnectionIsAFailure()
{
    QFETCH(QByteArray, command);
    QFETCH(int, kind);
    ScriptedFtpPeer peer;
    // Compared as a whole, so the data connection is opened for exactly the command of this row
    // and other commands get a plain 200.
    peer.setScript([&](const QByteArray& received) {
        if (received != command) {
            peer.reply("200 OK\r\n");
            return;
        }
        peer.reply("150 Here it comes.\r\n");
        QTcpSocket* device = peer.connectData(QHostAddress::LocalHost);
        // Every close of this end is a reset.
        connect(device, &QTcpSocket::connected, device, [device] {
            // Lingering switched on with a time of zero: closing then drops the connection with a
            // reset instead of the orderly exchange.
            const linger immediately{1, 0};
            setsockopt(int(device->socketDescriptor()), SOL_SOCKET, SO_LINGER, &immediately,
                       sizeof immediately);
        });
        // For an upload the client decides when the data ends. The device reads all of it and
        // claims success after the close, which on its side is a reset.
        if (kind == FtpClient::cmdUpload) {
            connect(device, &QTcpSocket::readyRead, device, [device] { device->readAll(); });
            connect(device, &QTcpSocket::disconnected, &peer, [&peer] { peer.reply("226 Done.\r\n"); });
            return;
        }
        connect(device, &QTcpSocket::connected, device,
                [device] { device->write("-rw-r--r-- 1 a b 5 Jan 01 12:00 a.dat\r\n"); });
        // Waits until the line has left Qt's own buffer; abort() discards whatever is still in it.
        connect(device, &QTcpSocket::bytesWritten, &peer, [device, &peer] {
            if (device->bytesToWrite() > 0)
                return;
            // The reset comes before the 226, so the success code reaches a client whose data
            // connection has already ended badly. The client must believe the connection and not
            // the code.
            device->abort();
            peer.reply("226 Done.\r\n");
        });
    });
    FtpClient client;
    FtpEventLog log(client);
    QVERIFY(connectToPeer(client, peer));
    QVERIFY(writeFile(localPath("up.dat"), patternBytes(100000)));

    log.clear();
    if (kind == FtpClient::cmdList)
        client.List();
    else if (kind == FtpClient::cmdDownload)
        client.Download("a.dat", localPath("a.dat"));
    else
        client.Upload(localPath("up.dat"), "a.dat");
    QCOMPARE(log.events.last(), QStringLiteral("Failure %1").arg(kind));
    // No success may be reported at any point, not even one that a failure follows.
    QVERIFY(!log.events.contains(QStringLiteral("Success %1").arg(kind)));
    // Only the data connection was broken. The control connection has its final reply and stays
    // usable.
    QVERIFY(client.Connected());
}

void TestFtpFaults::brokenOffUploadEndsWithAReset_data()
{
    QTest::addColumn<QString>("how");
    // Three ways to stop in the middle: Abort() from a notification, a device that no longer
    // reads, and Disconnect() from a notification. All must look the same to the device.
    QTest::newRow("aborted, as Cancel does") << "abort";
    QTest::newRow("the device stops reading: time-out") << "time-out";
    QTest::newRow("the session is closed") << "disconnect";
}

// An upload that does not send the whole file ends its data connection with a reset, never with the
// orderly close that tells the device the file is complete.
void TestFtpFaults::brokenOffUploadEndsWithAReset()
{
    QFETCH(QString, how);
    ScriptedFtpPeer peer;
    // Turns null should the socket be deleted, which the check after the upload would show instead
    // of using a dangling pointer.
    QPointer<QTcpSocket> device;
    // Empty until the data connection stands, because the probe needs the descriptor of a
    // connected socket.
    std::optional<ConnectionEndProbe> probe;
    // Read by the readyRead handler through a reference, so that the test can let a stalled device
    // read again later.
    bool reading = how != "time-out";
    peer.setScript([&](const QByteArray& command) {
        if (command != "STOR big.dat") {
            peer.reply("200 OK\r\n");
            return;
        }
        peer.reply("150 Ok to send data.\r\n");
        device = peer.connectData(QHostAddress::LocalHost);
        // Qt would read ahead without bound; this way a device that stops reading holds the sender back.
        device->setReadBufferSize(64 * 1024);
        connect(device, &QTcpSocket::connected, device, [&] { probe.emplace(device->socketDescriptor()); });
        connect(device, &QTcpSocket::readyRead, device, [&] {
            if (reading)
                device->readAll();
        });
        connect(device, &QTcpSocket::disconnected, &peer, [&peer] { peer.reply("426 Broken off.\r\n"); });
    });
    FtpClient client;
    FtpEventLog log(client);
    QVERIFY(connectToPeer(client, peer));
    // 16 MiB, meant to be more than the buffers between both ends take up, so that a device that
    // does not read brings the upload to a halt.
    QVERIFY(writeFile(localPath("big.dat"), patternBytes(16 * 1024 * 1024)));
    // Shortened only after the login, and only for this row, where the time-out itself is what
    // ends the upload.
    if (how == "time-out")
        client.setTimeouts(300, SessionTimeoutMs);
    bool brokenOff = false;
    // Breaks off at the first packet reported as sent, when part of the file is on its way and the
    // rest is not. In the time-out row it does nothing.
    log.onEvent = [&](const QString& event) {
        if (event != "PacketSent" || brokenOff)
            return;
        brokenOff = true;
        if (how == "abort")
            client.Abort();
        else if (how == "disconnect")
            client.Disconnect();
    };

    client.Upload(localPath("big.dat"), "big.dat");
    QCOMPARE(log.events.last(), QStringLiteral("Failure 9"));
    QVERIFY(device);
    // Data that arrived before the reset may still be waiting. The device has to take it in before
    // it can come to the end of the connection, so reading is switched on again and the buffer
    // emptied.
    reading = true;
    device->readAll();
    QTRY_VERIFY_WITH_TIMEOUT(device->state() == QAbstractSocket::UnconnectedState, WaitMs);
    QVERIFY(probe);
    // The disconnected state alone would not tell the two kinds of end apart; the probe says
    // whether it was a reset.
    QVERIFY(probe->wasReset());
}

void TestFtpFaults::unknownCommandIsUnsupported_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("events");

    // 500 and 502 mean that the device does not know the command. The client reports this as an
    // extra event ahead of the ordinary failure; 14 is the number of Mode().
    QTest::newRow("500") << QByteArray("500 Command not understood.\r\n")
                         << QStringList{"UnSupportedFunction 14", "Failure 14"};
    QTest::newRow("502") << QByteArray("502 Not implemented.\r\n")
                         << QStringList{"UnSupportedFunction 14", "Failure 14"};
    // 504 refuses the parameter of a command that the device does know, so the extra event must
    // not come.
    QTest::newRow("504 is a plain refusal")
        << QByteArray("504 Unsupported type.\r\n") << QStringList{"Failure 14"};
    // The reply opens with "502-" and ends only at the line that starts with "502 ". The line
    // between them has no code and still belongs to it.
    QTest::newRow("multi-line refusal") << QByteArray("502-No\r\nnot here\r\n502 End\r\n")
                                        << QStringList{"UnSupportedFunction 14", "Failure 14"};
}

void TestFtpFaults::unknownCommandIsUnsupported()
{
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, events);

    ScriptedFtpPeer peer;
    // Each TYPE command gets the same refusal, so the second attempt with "TYPE I" fails as well.
    // The events show that both attempts are reported as one failure.
    peer.setScript([&peer, &reply](const QByteArray& command) {
        peer.reply(command.startsWith("TYPE") ? reply : QByteArray("250 OK\r\n"));
    });
    FtpClient client;
    QVERIFY(connectToPeer(client, peer));
    FtpEventLog log(client);

    client.Mode(3);
    // Succeeds only if the refusal was read to its last line; a remainder of the multi-line reply
    // would be taken for this command's answer.
    client.ChangeDir("");
    QCOMPARE(log.events, events + QStringList{"Success 0"});
}

void TestFtpFaults::binaryTypeFallsBackToImage_data()
{
    QTest::addColumn<QByteArray>("lEight");
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QList<QByteArray>>("sent");
    QTest::addColumn<QStringList>("events");

    // An empty list of events means success here: a type that the device takes is not reported at
    // all.
    QTest::newRow("TYPE L 8 taken") << QByteArray("200 Type set.\r\n") << QByteArray()
                                    << QList<QByteArray>{"TYPE L 8"} << QStringList{};
    QTest::newRow("TYPE L 8 refused, TYPE I taken")
        << QByteArray("504 Type L 8 not supported.\r\n") << QByteArray("200 Type set to I.\r\n")
        << QList<QByteArray>{"TYPE L 8", "TYPE I"} << QStringList{};
    QTest::newRow("TYPE L 8 unknown, TYPE I taken")
        << QByteArray("500 Unknown command.\r\n") << QByteArray("200 Type set to I.\r\n")
        << QList<QByteArray>{"TYPE L 8", "TYPE I"} << QStringList{};
    // The first refusal stays silent because a second attempt follows it. Only the last one is
    // reported.
    QTest::newRow("both refused") << QByteArray("504 Type L 8 not supported.\r\n")
                                  << QByteArray("504 Type I not supported.\r\n")
                                  << QList<QByteArray>{"TYPE L 8", "TYPE I"} << QStringList{"Failure 14"};
}

// The files must arrive as they are: a device that refuses "TYPE L 8" is asked for "TYPE I", never
// left in ASCII mode.
void TestFtpFaults::binaryTypeFallsBackToImage()
{
    QFETCH(QByteArray, lEight);
    QFETCH(QByteArray, image);
    QFETCH(QList<QByteArray>, sent);
    QFETCH(QStringList, events);

    ScriptedFtpPeer peer;
    peer.setScript([&](const QByteArray& command) {
        peer.reply(command == "TYPE L 8" ? lEight : command == "TYPE I" ? image : QByteArray("200 OK\r\n"));
    });
    FtpClient client;
    QVERIFY(connectToPeer(client, peer));
    FtpEventLog log(client);

    client.Mode(3);
    // The first two commands are USER and PASS from the login and are skipped.
    QCOMPARE(peer.commands().mid(2), sent);
    QCOMPARE(log.events, events);
    // After two refusals the reply kept is that of the last command, "TYPE I", without its line
    // end.
    if (!events.isEmpty())
        QCOMPARE(client.FailureReply(), QStringLiteral("504 Type I not supported."));
}

void TestFtpFaults::strayReplyAnswersNothing()
{
    ScriptedFtpPeer peer;
    peer.setScript([&peer](const QByteArray& command) {
        // Both lines go out together, so the 200 is already there when the delete is done. Taken
        // for the answer to the next command, it would turn the refused Mode(3) into a success.
        peer.reply(command.startsWith("DELE") ? "250 Deleted.\r\n200 Stray line.\r\n"
                                              : "502 Not implemented.\r\n");
    });
    FtpClient client;
    QVERIFY(connectToPeer(client, peer));
    FtpEventLog log(client);

    client.Delete("a.dat");
    client.Mode(3);
    // The failure of Mode(3) proves that the stray 200 was dropped and the real 502 was read.
    QCOMPARE(log.events, (QStringList{"Success 2", "UnSupportedFunction 14", "Failure 14"}));
}

// A device that announces the data and reports it complete without ever connecting moved nothing: the
// download fails, and says so rather than passing its 226 off as a refusal.
void TestFtpFaults::completionWithoutDataConnection()
{
    ScriptedFtpPeer peer;
    peer.setScript([&peer](const QByteArray& command) {
        // Both replies are sent at once and no data connection is opened, so the client learns of
        // the end before it has seen a single byte.
        peer.reply(command == "RETR a.dat" ? "150 Here it comes.\r\n226 Done.\r\n" : "200 OK\r\n");
    });
    FtpClient client;
    FtpEventLog log(client);
    QVERIFY(connectToPeer(client, peer));

    log.clear();
    client.Download("a.dat", localPath("a.dat"));
    QCOMPARE(log.events.last(), QStringLiteral("Failure 8"));
    // The reason is the client's own sentence and quotes the device's reply at its end, so that a
    // reader sees what was answered.
    QCOMPARE(client.FailureReason(),
             QStringLiteral("FTP: the device answered without a data connection: 226 Done."));
}

void TestFtpFaults::unsolicitedRepliesFailTheTransfer_data()
{
    QTest::addColumn<int>("replies");
    QTest::newRow("one 200, then 226") << 1;
    // 999 replies and the closing 226 make 1000 held at the same time, the last count that stays
    // within the bound. This row must fail because of the 200 and not because of the number.
    QTest::newRow("999 of them and 226, the most held") << 999;
    // At 7 bytes each these are 700000 bytes of replies, far past the bound.
    QTest::newRow("100,000 of them, then 226") << 100000;
}

// While the data of a download flows, the device sends "200" replies that no command asked for, then
// the real answer. No 200 can end a download, and replies held unread count against the bounds of one
// reply: a flood of them is no FTP device.
void TestFtpFaults::unsolicitedRepliesFailTheTransfer()
{
    QFETCH(int, replies);
    ScriptedFtpPeer peer;
    peer.setScript([&](const QByteArray& command) {
        if (command != "RETR a.dat") {
            peer.reply("200 OK\r\n");
            return;
        }
        peer.reply("150 Here it comes.\r\n");
        QTcpSocket* device = peer.connectData(QHostAddress::LocalHost);
        // The replies are sent once the data connection stands and before its five bytes, so they
        // arrive while the client is busy with the data.
        connect(device, &QTcpSocket::connected, device, [device, &peer, replies] {
            QByteArray flood;
            for (int i = 0; i < replies; ++i)
                flood += "200 x\r\n";
            peer.reply(flood);
            device->write("12345");
            device->disconnectFromHost();
        });
        // The true answer still comes at the end. Finding it behind the others must not rescue the
        // download.
        connect(device, &QTcpSocket::disconnected, &peer, [&peer] { peer.reply("226 Done.\r\n"); });
    });
    FtpClient client;
    FtpEventLog log(client);
    QVERIFY(connectToPeer(client, peer));

    log.clear();
    client.Download("a.dat", localPath("a.dat"));
    QCOMPARE(log.events.last(), QStringLiteral("Failure 8"));
    QVERIFY(!log.events.contains(QStringLiteral("Success 8")));
    // Out of step with its device, the session cannot go on.
    QVERIFY(!client.Connected());
}

void TestFtpFaults::brokenReplyEndsOperation_data()
{
    QTest::addColumn<QString>("behaviour");

    QTest::newRow("garbage") << "garbage";
    QTest::newRow("silence") << "silence";
    QTest::newRow("device closes") << "close";
}

void TestFtpFaults::brokenReplyEndsOperation()
{
    QFETCH(QString, behaviour);

    ScriptedFtpPeer peer;
    // Stands for whatever the client asks after the login. The login itself still succeeds in each
    // row, so the peer does not leave it to this script. For "silence" nothing is done, and only
    // the client's time-out can end the wait.
    peer.setScript([&peer, &behaviour](const QByteArray&) {
        if (behaviour == "garbage")
            peer.reply("this is no FTP reply\r\n");
        else if (behaviour == "close")
            peer.closeControl();
    });
    FtpClient client;
    QVERIFY(connectToPeer(client, peer));
    // Lowered after the login, so that a slow machine cannot fail there, while the row with the
    // silent device ends after a fraction of a second.
    client.setTimeouts(300, 300);
    FtpEventLog log(client);

    client.Delete("a.dat");
    // The session is closed before the operation is reported as failed. Once a reply is missing or
    // unreadable, a later one could no longer be matched to its command.
    QCOMPARE(log.events, (QStringList{"Disconnect", "Failure 2"}));
    QVERIFY(!client.Connected());
}

void TestFtpFaults::preliminaryRepliesAreBounded_data()
{
    QTest::addColumn<int>("preliminaries");
    QTest::addColumn<QStringList>("events");
    // The bound counts the preliminary replies alone: ten of them and the final 250 make eleven
    // replies in all and still succeed.
    QTest::newRow("10, then the answer") << 10 << QStringList{"Success 2"};
    QTest::newRow("11: a chain without end") << 11 << QStringList{"Disconnect", "Failure 2"};
}

// A device may answer a command with preliminary replies, but not for ever.
void TestFtpFaults::preliminaryRepliesAreBounded()
{
    QFETCH(int, preliminaries);
    QFETCH(QStringList, events);

    ScriptedFtpPeer peer;
    peer.setScript([&peer, preliminaries](const QByteArray&) {
        QByteArray replies;
        for (int i = 0; i < preliminaries; ++i)
            replies += "150 still working\r\n";
        // In the second row the 250 is sent as well, right behind the eleventh 150. The client
        // must have given up by then and close the session.
        peer.reply(replies + "250 deleted\r\n");
    });
    FtpClient client;
    QVERIFY(connectToPeer(client, peer));
    FtpEventLog log(client);

    client.Delete("a.dat");
    QCOMPARE(log.events, events);
}

// A device that sends one listing line without end: the listing fails soon after the longest line
// a listing may hold, instead of the line growing in memory until the device stops.
void TestFtpFaults::endlessListingLineFails()
{
    // 64 KiB for each write. The limit of 256 MiB equals 4096 such pieces and is there so that the
    // test ends even if the client reads on for ever.
    constexpr qint64 PieceSize = 64 * 1024;
    constexpr qint64 SendLimit = 256 * 1024 * 1024;
    ScriptedFtpPeer peer;
    qint64 sent = 0;
    peer.setScript([&](const QByteArray& command) {
        if (command != "LIST") {
            peer.reply("200 OK\r\n");
            return;
        }
        peer.reply("150 Here it comes.\r\n");
        QTcpSocket* device = peer.connectData(QHostAddress::LocalHost);
        // Sends one piece and is called again when bytes have been written, so the device goes
        // only as fast as the client takes the data. It stops by itself once the connection is
        // gone.
        const auto sendMore = [device, &sent] {
            if (device->bytesToWrite() > 0 || device->state() != QAbstractSocket::ConnectedState)
                return;
            if (sent >= SendLimit) {
                device->disconnectFromHost();
                return;
            }
            // No line end anywhere, so for the client it stays one single line.
            device->write(QByteArray(PieceSize, 'x'));
            sent += PieceSize;
        };
        connect(device, &QTcpSocket::connected, device, sendMore);
        connect(device, &QTcpSocket::bytesWritten, device, sendMore);
        connect(device, &QTcpSocket::disconnected, &peer, [&peer] { peer.reply("226 Done.\r\n"); });
    });
    FtpClient client;
    FtpEventLog log(client);
    QVERIFY(connectToPeer(client, peer));

    log.clear();
    client.List();
    QCOMPARE(log.events.last(), QStringLiteral("Failure 4"));
    // A line that never ended is not handed on, not even in part.
    QVERIFY(log.listItems.isEmpty());
    // 32 MiB, or 512 pieces, leaves ample room for what the buffers on the way swallow before the
    // device notices the close, and is still far from its limit.
    QVERIFY2(sent < 32 * 1024 * 1024, qPrintable(QString::number(sent)));
    QVERIFY(client.Connected());
}

void TestFtpFaults::listingBeyondItsBoundsFails_data()
{
    // Each line is ListingLineBytes long, line end included.
    constexpr qint64 ListingLineBytes = 49;
    QTest::addColumn<qint64>("entryBound");
    QTest::addColumn<qint64>("byteBound");
    QTest::addColumn<int>("lines"); // -1: without end
    QTest::addColumn<bool>("whole");
    // Each bound is tried on both sides of its edge. A 0 leaves that bound out of the row, so that
    // only the other one can end the listing.
    QTest::newRow("as many entries as allowed") << qint64(100) << qint64(0) << 100 << true;
    QTest::newRow("one entry more") << qint64(100) << qint64(0) << 101 << false;
    QTest::newRow("as many bytes as allowed") << qint64(0) << 100 * ListingLineBytes << 100 << true;
    // 100 lines of 49 bytes are 4900 bytes. That many are allowed in the row above; with 4899 the
    // same listing is one byte too long.
    QTest::newRow("one byte more") << qint64(0) << 100 * ListingLineBytes - 1 << 100 << false;
    // Here the device does not stop on its own before its send limit, so the client must end the
    // listing while data still flows.
    QTest::newRow("entries without end") << qint64(1000) << qint64(0) << -1 << false;
    QTest::newRow("bytes without end") << qint64(0) << qint64(100000) << -1 << false;
}

// A listing ends as failed once it passes its bounds of entries or bytes, and keeps nothing of what it
// took, while the device goes on sending.
void TestFtpFaults::listingBeyondItsBoundsFails()
{
    QFETCH(qint64, entryBound);
    QFETCH(qint64, byteBound);
    QFETCH(int, lines);
    QFETCH(bool, whole);
    constexpr qint64 SendLimit = 64 * 1024 * 1024;
    // Must come before List(), so that the listing runs under the bounds of this row. cleanup()
    // resets them.
    TestHooks::SetListingBounds(entryBound, byteBound);
    ScriptedFtpPeer peer;
    qint64 sent = 0;
    peer.setScript([&](const QByteArray& command) {
        if (command != "LIST") {
            peer.reply("200 OK\r\n");
            return;
        }
        peer.reply("150 Here it comes.\r\n");
        QTcpSocket* device = peer.connectData(QHostAddress::LocalHost);
        const auto sendMore = [device, &sent, lines] {
            if (device->bytesToWrite() > 0 || device->state() != QAbstractSocket::ConnectedState)
                return;
            const qint64 line = sent / 49;
            if ((lines >= 0 && line >= lines) || sent >= SendLimit) {
                device->disconnectFromHost();
                return;
            }
            QByteArray piece;
            for (qint64 i = line; i < line + 100 && (lines < 0 || i < lines); ++i)
                piece += QStringLiteral("-rw-r--r-- 1 a b 5 Jan 01 12:00 f%1.dat\r\n")
                             .arg(i, 10, 10, QLatin1Char('0'))
                             .toLatin1();
            device->write(piece);
            sent += piece.size();
        };
        connect(device, &QTcpSocket::connected, device, sendMore);
        connect(device, &QTcpSocket::bytesWritten, device, sendMore);
        connect(device, &QTcpSocket::disconnected, &peer, [&peer] { peer.reply("226 Done.\r\n"); });
    });
    FtpClient client;
    FtpEventLog log(client);
    QVERIFY(connectToPeer(client, peer));

    log.clear();
    client.List();
    // Holds for both outcomes: a listing that is too long costs the operation, not the session.
    QVERIFY(client.Connected());
    if (whole) {
        QCOMPARE(log.events.last(), QStringLiteral("Success 4"));
        QCOMPARE(client.FTPDirectoryList().count(), lines);
        return;
    }
    QCOMPARE(log.events.last(), QStringLiteral("Failure 4"));
    // Lines taken before the bound was passed must not stay behind as a listing that looks
    // complete.
    QCOMPARE(client.FTPDirectoryList().count(), 0);
    // Lines may be reported before the listing fails, but no more than the bound admits: 100 for
    // the entry bound of 100, and 99 for 4899 bytes, since 4899 / 49 rounds down.
    QVERIFY(log.listItems.size() <= (entryBound > 0 ? entryBound : byteBound / 49));
    // Reaching the limit would mean that the client let the device send everything instead of
    // closing the connection.
    QVERIFY2(sent < SendLimit, qPrintable(QString::number(sent)));
}

void TestFtpFaults::listingCountsAsItShows_data()
{
    QTest::addColumn<char>("byte");
    QTest::addColumn<bool>("whole");
    // Ten lines of 20 characters and a two-byte line end make 220, well under the bound.
    QTest::newRow("ASCII, 220 bytes") << 'x' << true;
    // 0xff cannot occur in UTF-8, so each such byte is shown as six characters. A line then counts
    // 20 * 6 + 2 = 122, and ten of them 1220, which is over 1000.
    QTest::newRow("no UTF-8, 220 bytes shown as 1220 characters") << char(0xff) << false;
}

// Ten lines of 20 bytes under a bound of 1000: a byte the log shows as "<0xNN>" counts six times.
void TestFtpFaults::listingCountsAsItShows()
{
    QFETCH(char, byte);
    QFETCH(bool, whole);
    // Only the byte bound is set; the number of entries plays no part here.
    TestHooks::SetListingBounds(0, 1000);
    ScriptedFtpPeer peer;
    peer.setScript([&](const QByteArray& command) {
        if (command != "LIST") {
            peer.reply("200 OK\r\n");
            return;
        }
        peer.reply("150 Here it comes.\r\n");
        QTcpSocket* device = peer.connectData(QHostAddress::LocalHost);
        connect(device, &QTcpSocket::connected, device, [device, byte] {
            device->write((QByteArray(20, byte) + "\r\n").repeated(10));
            device->disconnectFromHost();
        });
        connect(device, &QTcpSocket::disconnected, &peer, [&peer] { peer.reply("226 Done.\r\n"); });
    });
    FtpClient client;
    FtpEventLog log(client);
    QVERIFY(connectToPeer(client, peer));

    log.clear();
    client.List();
    QCOMPARE(log.events.last(), whole ? QStringLiteral("Success 4") : QStringLiteral("Failure 4"));
    // Compares two truth values: all ten lines are expected if the listing is whole, and any other
    // number if it failed. At 122 a line, eight lines make 976 and the ninth passes the bound.
    QCOMPARE(log.listItems.size() == 10, whole);
}

void TestFtpFaults::refusedGreeting()
{
    // The peer greets with a refusal over three lines, the middle one without a code. The client
    // has to read up to "421 " before it judges the greeting.
    ScriptedFtpPeer peer("421-Too many connections.\r\nTry again later.\r\n421 Bye.\r\n");
    QVERIFY(peer.listen());
    FtpClient client;
    FtpEventLog log(client);
    client.Host = "127.0.0.1";
    client.Port = peer.port();

    QVERIFY_THROWS_EXCEPTION(EFtpError, client.Connect());
    // No AuthenticationNeeded: the client gives up before it asks for login data. Disconnect
    // follows because the TCP connection did stand.
    QCOMPARE(log.events, (QStringList{"ConnectionFailed", "Disconnect"}));
    QVERIFY(peer.commands().isEmpty());
}

void TestFtpFaults::deviceClosingIdleSession()
{
    ScriptedFtpPeer peer;
    FtpClient client;
    FtpEventLog log(client);
    QVERIFY(connectToPeer(client, peer));

    // Closed while no client call is running, so nothing in the client is waiting for a reply that
    // could reveal it.
    peer.closeControl();
    // The macro keeps the event loop running while it waits, and only there can the client learn
    // of the close.
    QTRY_VERIFY_WITH_TIMEOUT(!client.Connected(), WaitMs);
    // Ends with a plain Disconnect and no failure, since no operation was under way.
    QCOMPARE(log.events, (QStringList{"AuthenticationNeeded", "Connect", "Disconnect"}));
}

void TestFtpFaults::dosListingFromDeviceSim()
{
    QVERIFY(writeFile(rootPath("a.dat"), "12345"));
    QVERIFY(writeFile(rootPath("name with blanks.dat"), "x"));
    QVERIFY(QDir(rootPath()).mkdir("logs"));
    DeviceSim sim;
    FtpClient client;
    FtpEventLog log(client);
    // Asks for the DOS format and for one more line that fits no listing format.
    QVERIFY(connectToSim(client, sim, {"--dos-listing", "--extra-list-line", "no listing line"}));

    client.List();
    const FtpListing& listing = client.FTPDirectoryList();
    QMap<QString, QPair<QString, QString>> entries;
    for (int i = 0; i < listing.count(); ++i)
        entries.insert(listing.Name[i], {listing.Attribute[i], listing.Size[i]});
    QCOMPARE(entries.keys(), (QStringList{"a.dat", "logs", "name with blanks.dat"}));
    // In this format a folder has the attribute "d" and the text "<DIR>" where a file has its
    // size.
    QCOMPARE(entries["logs"], (QPair<QString, QString>{"d", "<DIR>"}));
    QCOMPARE(entries["a.dat"], (QPair<QString, QString>{"-", "5"}));
    // The odd line is reported with the three true ones but makes no entry: four raw lines, three
    // names above.
    QCOMPARE(log.listItems.size(), 4);
    QVERIFY(log.listItems.contains("no listing line"));
}

void TestFtpFaults::foreignDataAddressOfDeviceSim()
{
    QVERIFY(writeFile(rootPath("a.dat"), "12345"));
    DeviceSim sim;
    FtpClient client;
    FtpEventLog log(client);
    // The simulator makes its data connection from another address than that of the session.
    // Unlike in foreignDataConnectionIsRefused(), the test expects no valid listing to follow, so
    // List() has to fail.
    QVERIFY(connectToSim(client, sim, {"--data-from", "127.0.0.2"}));

    log.clear();
    client.List();
    QCOMPARE(log.events.last(), QStringLiteral("Failure 4"));
    QVERIFY(log.listItems.isEmpty());
    QCOMPARE(client.FTPDirectoryList().count(), 0);
    // Turning the data connection away must not cost the control connection.
    QVERIFY(client.Connected());
}

void TestFtpFaults::deviceSimDropsDuringDownload()
{
    QVERIFY(writeFile(rootPath("big.bin"), patternBytes(4 * 1024 * 1024)));
    DeviceSim sim;
    FtpClient client;
    FtpEventLog log(client);
    // The simulator breaks off after 100000 bytes, a small part of the 4194304 in the file.
    QVERIFY(connectToSim(client, sim, {"--drop-after", "100000"}));
    client.Mode(3);

    log.clear();
    client.Download("big.bin", localPath("big.bin"));
    // Losing the session in the middle of a transfer must be reported once, although both
    // connections are affected.
    QCOMPARE(log.events.count("Disconnect"), 1);
    QCOMPARE(log.events.last(), QStringLiteral("Failure 8"));
    QVERIFY(!client.Connected());
    // Part of the file may have been written, but no more than was sent. A missing file has size 0
    // here and passes as well.
    QVERIFY(QFileInfo(localPath("big.bin")).size() <= 100000);
}

// A QCoreApplication is enough, as the sockets and timers need an event loop but no display.
QTEST_GUILESS_MAIN(TestFtpFaults)
#include "tst_ftpfaults.moc"

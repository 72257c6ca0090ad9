// The simulated device is the peer of every end-to-end test, so it is checked here against plain
// sockets: what it sends and stores must be exactly what its options promise.

#include "DeviceSim.h"
#include "FtpProbe.h"
#include "TestFiles.h"

#include "image/PartitionStream.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

using TestFiles::readFile;
using TestFiles::writeFile;

namespace {

// Upper bound for each single wait, so a simulator that hangs makes a test fail instead of
// blocking the run.
constexpr int WaitMs = 10000;
const QByteArray StreamGreeting = "HALVOR TQX 230 ready\r\n";
const QByteArray Header = PartitionStream::HeaderMarker.toByteArray();
const QByteArray Trailer = PartitionStream::TrailerMarker.toByteArray();
const QByteArray SaveRequest = PartitionStream::SaveRequest(PartitionStream::SaveRemotePath);
const QByteArray RestoreRequest = PartitionStream::RestoreRequest(PartitionStream::RestoreRemotePath);

// The same size and seed give the same bytes on each run, so a failure can be repeated. The array
// may start uninitialized because the loop writes each byte.
QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (char& byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

// What a read request of a simulator started with `streamArguments` receives, as --dump-stream says.
QByteArray dumpedStream(const QStringList& streamArguments)
{
    // The folder and the dump in it are removed on return, after readFile() has fetched the
    // content.
    QTemporaryDir dir;
    const QString dumpPath = dir.filePath("dump.hpi");
    QProcess sim;
    sim.start(HALVOR_DEVSIM_PATH,
              QStringList{"stream"} + streamArguments + QStringList{"--dump-stream", dumpPath});
    // A simulator that does not start, hangs or reports an error yields a text that is no stream,
    // so the comparison with real data fails and shows the cause.
    if (!sim.waitForFinished(WaitMs) || sim.exitCode() != 0)
        return "dump failed";
    return readFile(dumpPath);
}

// Collects what arrives until the peer closes or the time is up. On a connection that stays open
// it uses up the whole of WaitMs, so the tests with such streams use readAtLeast().
QByteArray readUntilClosed(QTcpSocket& socket, int* reads = nullptr)
{
    QByteArray data;
    const QDeadlineTimer deadline(WaitMs);
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        // The wait must stand first in the condition: with `reads` in front, a call without a
        // counter would skip it and spin.
        if (socket.waitForReadyRead(int(deadline.remainingTime())) && reads)
            ++*reads;
        data += socket.readAll();
    }
    return data + socket.readAll();
}

// Can return more than `count`, since it takes what is there, and less if the peer closes or the
// time runs out. Callers compare the whole result, so a surplus byte is noticed too.
QByteArray readAtLeast(QTcpSocket& socket, qsizetype count)
{
    QByteArray data;
    const QDeadlineTimer deadline(WaitMs);
    while (data.size() < count && !deadline.hasExpired() &&
           socket.waitForReadyRead(int(deadline.remainingTime())))
        data += socket.readAll();
    return data;
}

// A file name of its own for each test function and data row.
QString perTestName(const QString& suffix)
{
    // Without data rows the tag is empty: ftpStorAndRetrRoundTrip with "-ftp" gives
    // "ftpStorAndRetrRoundTrip--ftp". The tag becomes part of a path, so a '/' in it acts as a
    // separator.
    return QStringLiteral("%1-%2%3").arg(QTest::currentTestFunction(), QTest::currentDataTag(), suffix);
}

bool connectTo(QTcpSocket& socket, quint16 port)
{
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(WaitMs);
}

// The simulator serves one connection after the other: once it greets a new one, the previous
// session has ended and everything it stored is on disk.
bool nextConnectionIsServed(quint16 port)
{
    // Expects the default greeting, so it does not suit a simulator started with another one. The
    // socket closes on return, and this session ends without a request.
    QTcpSocket socket;
    return connectTo(socket, port) && readAtLeast(socket, StreamGreeting.size()) == StreamGreeting;
}

} // namespace

// Each test starts a simulator of its own with the options it needs, so no session state passes
// from one test to the next. The tests share just the scratch folder and the image file, and the
// names made from function and row keep their files apart.
class TestDeviceSim : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void dumpIs_data();
    void dumpIs();
    void payloadFollowsTheSeed();
    void readServesTheDumpedStream_data();
    void readServesTheDumpedStream();
    void greeting_data();
    void greeting();
    void chunksArriveInSeparateReads();
    void parkedStreamEndsWhenThePeerCloses_data();
    void parkedStreamEndsWhenThePeerCloses();
    void writeStoresTheData_data();
    void writeStoresTheData();
    void stalledWriteKeepsOnlyTheFirstBytes();
    void refusesBadCommandLines_data();
    void refusesBadCommandLines();
    void tellsTheAddressToConnectTo_data();
    void tellsTheAddressToConnectTo();
    void version_data();
    void version();

    void ftpLogin_data();
    void ftpLogin();
    void ftpReplies_data();
    void ftpReplies();
    void ftpListShowsTheFolder_data();
    void ftpListShowsTheFolder();
    void ftpStorAndRetrRoundTrip();
    void ftpDele_data();
    void ftpDele();
    void ftpDropAfterClosesBothConnections();
    void ftpDataComesFromTheListenAddress_data();
    void ftpDataComesFromTheListenAddress();

private:
    QString makeFtpRoot();

    // Holds the logs, received files and FTP roots of all tests, and is removed together with the
    // test object.
    QTemporaryDir scratch;
    QString imagePath;
    // The content of the file at imagePath, kept to compare with what the simulator sends.
    QByteArray image;
};

// Runs before the data functions, which already use imagePath and image in their rows.
void TestDeviceSim::initTestCase()
{
    QVERIFY(scratch.isValid());
    imagePath = scratch.filePath("image.hpi");
    image = randomBytes(5000, 7);
    QVERIFY(writeFile(imagePath, image));
}

// A generated stream is a 20-byte header, the payload and an 18-byte trailer, so the default
// payload of 1000 bytes gives 1038. Limits count from the start of the header.
void TestDeviceSim::dumpIs_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<bool>("endsWithTrailer");
    QTest::newRow("default") << QStringList() << qsizetype(20 + 1000 + 18) << Header << true;
    QTest::newRow("empty payload") << QStringList{"--payload-size", "0"} << qsizetype(38) << Header + Trailer
                                   << true;
    // The wrong header is as long as the right one, which keeps the size at 1038.
    QTest::newRow("wrong header") << QStringList{"--wrong-header"} << qsizetype(1038)
                                  << QByteArray("UserPartitionBeginV0") << true;
    QTest::newRow("no trailer") << QStringList{"--no-trailer"} << qsizetype(1020) << Header << false;
    // 100 bytes are the header and the first 80 bytes of the payload, so the trailer is never
    // reached.
    QTest::newRow("close after") << QStringList{"--close-after", "100"} << qsizetype(100) << Header << false;
    QTest::newRow("silence after") << QStringList{"--silence-after", "30"} << qsizetype(30) << Header
                                   << false;
    // An image is sent as it is, with no header or trailer put around it.
    QTest::newRow("image") << QStringList{"--image", imagePath} << image.size() << image << false;
}

void TestDeviceSim::dumpIs()
{
    QFETCH(QStringList, arguments);
    QFETCH(qsizetype, size);
    QFETCH(QByteArray, start);
    QFETCH(bool, endsWithTrailer);
    const QByteArray dump = dumpedStream(arguments);
    QCOMPARE(dump.size(), size);
    QVERIFY(dump.startsWith(start));
    // Comparing with the expected flag checks both directions: a trailer that is missing and one
    // that should not be there.
    QCOMPARE(dump.endsWith(Trailer), endsWithTrailer);
}

void TestDeviceSim::payloadFollowsTheSeed()
{
    // The payload is long enough that two seeds giving the same bytes by chance can be ruled out.
    const QByteArray first = dumpedStream({"--seed", "7", "--payload-size", "100000"});
    QCOMPARE(dumpedStream({"--seed", "7", "--payload-size", "100000"}), first);
    // Also guards the comparison above: if the dumps failed, they would all hold the same text,
    // and this check would not pass.
    QVERIFY(dumpedStream({"--seed", "8", "--payload-size", "100000"}) != first);
    // A payload is the same bytes whatever its length: a shorter one is a prefix of a longer one.
    QCOMPARE(dumpedStream({"--seed", "7", "--payload-size", "1001"}).chopped(18), first.left(20 + 1001));
}

// Each row's options go to the serving simulator and to the one that writes the dump, so a row
// needs no expected bytes of its own.
void TestDeviceSim::readServesTheDumpedStream_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("default") << QStringList();
    QTest::newRow("3 MB payload") << QStringList{"--payload-size", "3000000"};
    QTest::newRow("wrong header, no trailer") << QStringList{"--wrong-header", "--no-trailer"};
    QTest::newRow("close after 100") << QStringList{"--close-after", "100"};
    // The rate may change the pace only; the bytes must be those of the dump.
    QTest::newRow("rate limited") << QStringList{"--rate", "4000000", "--payload-size", "400000"};
    QTest::newRow("image") << QStringList{"--image", imagePath};
}

void TestDeviceSim::readServesTheDumpedStream()
{
    QFETCH(QStringList, arguments);
    const QString requestLog = scratch.filePath(perTestName(".log"));
    DeviceSim sim;
    QVERIFY(sim.start(QStringList{"stream", "--request-log", requestLog} + arguments));
    QTcpSocket socket;
    QVERIFY(connectTo(socket, sim.port()));
    // Sent without waiting for the greeting, so greeting and stream are read as one sequence.
    socket.write(SaveRequest);
    // The read ends when the simulator closes, so this also checks that it does close after the
    // stream and sends nothing extra.
    QCOMPARE(readUntilClosed(socket), StreamGreeting + dumpedStream(arguments));
    // The log must hold the request byte for byte and nothing else.
    QCOMPARE(readFile(requestLog), SaveRequest);
}

void TestDeviceSim::greeting_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("greeting");
    QTest::addColumn<bool>("servesStream");
    QTest::newRow("default") << QStringList() << StreamGreeting << true;
    // This is the first line of a multi-line FTP reply, sent without the line that would end it.
    QTest::newRow("ftp") << QStringList{"--greeting", "ftp"} << QByteArray("220-HALVOR FTP\r\n") << true;
    QTest::newRow("none") << QStringList{"--greeting", "none"} << QByteArray() << true;
    // The raw string passes the backslashes on as typed, and the simulator turns them into
    // characters. It must send 8 bytes: TQX, CR, LF, one backslash and ok.
    QTest::newRow("text with escapes")
        << QStringList{"--greeting-text", R"(TQX\r\n\\ok)"} << QByteArray("TQX\r\n\\ok") << true;
    QTest::newRow("delayed") << QStringList{"--greeting-delay-ms", "200"} << StreamGreeting << true;
    // Here the peer gets nothing at all, neither greeting nor stream, although it sends a request.
    QTest::newRow("close on connect") << QStringList{"--close-on-connect"} << QByteArray() << false;
}

// The request goes out at once, before any greeting: the greeting must still come first, unmixed.
void TestDeviceSim::greeting()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, greeting);
    QFETCH(bool, servesStream);
    DeviceSim sim;
    QVERIFY(sim.start(QStringList{"stream"} + arguments));
    QTcpSocket socket;
    QVERIFY(connectTo(socket, sim.port()));
    socket.write(SaveRequest);
    // The greeting options do not change the stream, so the default dump serves for each row.
    QCOMPARE(readUntilClosed(socket), greeting + (servesStream ? dumpedStream({}) : QByteArray()));
}

// The stream has 20 + 10 + 18 = 48 bytes, which makes four chunks of 12 with a pause between them.
void TestDeviceSim::chunksArriveInSeparateReads()
{
    const QStringList arguments{"--chunk", "12", "--chunk-delay-ms", "50", "--payload-size", "10"};
    DeviceSim sim;
    QVERIFY(sim.start(QStringList{"stream"} + arguments));
    QTcpSocket socket;
    QVERIFY(connectTo(socket, sim.port()));
    // The greeting is taken first, so that its arrival does not count as one of the reads.
    QCOMPARE(readAtLeast(socket, StreamGreeting.size()), StreamGreeting);
    socket.write(SaveRequest);
    int reads = 0;
    QCOMPARE(readUntilClosed(socket, &reads), dumpedStream(arguments));
    // The system may still join chunks on a busy machine, so two reads are enough as proof, not
    // four.
    QVERIFY2(reads >= 2,
             qPrintable(QStringLiteral("48 bytes in 4 delayed writes arrived in %1 read(s)").arg(reads)));
}

// The first row stops after 100 of the 1038 bytes, the second sends them all; both then leave the
// connection open.
void TestDeviceSim::parkedStreamEndsWhenThePeerCloses_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("silence after 100") << QStringList{"--silence-after", "100"};
    QTest::newRow("stay open") << QStringList{"--stay-open"};
}

void TestDeviceSim::parkedStreamEndsWhenThePeerCloses()
{
    QFETCH(QStringList, arguments);
    const QByteArray expected = StreamGreeting + dumpedStream(arguments);
    DeviceSim sim;
    QVERIFY(sim.start(QStringList{"stream"} + arguments));
    QTcpSocket socket;
    QVERIFY(connectTo(socket, sim.port()));
    socket.write(SaveRequest);
    // The number of bytes is known, so the read can stop without a close. For the first row it is
    // 22 bytes of greeting and 100 of stream.
    QCOMPARE(readAtLeast(socket, expected.size()), expected);
    QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);
    // The parked session must notice the close by itself. If it did not, the next peer would get
    // no greeting.
    socket.disconnectFromHost();
    QVERIFY(nextConnectionIsServed(sim.port()));
}

// The flag decides whether the data shares a write with the request. If it does, the simulator has
// to find the end of the request and keep the rest as data.
void TestDeviceSim::writeStoresTheData_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("inTheRequestsWrite");
    QTest::newRow("1000 bytes with the request") << QStringList() << randomBytes(1000, 1) << true;
    QTest::newRow("3 MB after the request") << QStringList() << randomBytes(3000000, 2) << false;
    // Even without data the received file must be created.
    QTest::newRow("no data") << QStringList() << QByteArray() << false;
    QTest::newRow("rate limited") << QStringList{"--receive-limit-rate", "8000000"} << randomBytes(800000, 3)
                                  << false;
}

void TestDeviceSim::writeStoresTheData()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, data);
    QFETCH(bool, inTheRequestsWrite);
    const QString received = scratch.filePath(perTestName(".in"));
    const QString requestLog = scratch.filePath(perTestName(".log"));
    DeviceSim sim;
    QVERIFY(
        sim.start(QStringList{"stream", "--received", received, "--request-log", requestLog} + arguments));
    QTcpSocket socket;
    QVERIFY(connectTo(socket, sim.port()));
    QCOMPARE(readAtLeast(socket, StreamGreeting.size()), StreamGreeting);
    if (inTheRequestsWrite) {
        socket.write(RestoreRequest + data);
    } else {
        socket.write(RestoreRequest);
        // Hands the request to the system before the data is written, so that the two leave in
        // separate writes.
        QVERIFY(socket.waitForBytesWritten(WaitMs));
        socket.write(data);
    }
    // What is still buffered is sent before the socket closes, so no data is lost here; abort()
    // would drop it.
    socket.disconnectFromHost();
    // A socket that had nothing left to send is already closed, and waitForDisconnected() would
    // then return false.
    QVERIFY(socket.state() == QAbstractSocket::UnconnectedState || socket.waitForDisconnected(WaitMs));
    QVERIFY(nextConnectionIsServed(sim.port()));
    // In the row without data the expected content is empty, so the existence of the file gets a
    // check of its own.
    QVERIFY(QFileInfo::exists(received));
    QCOMPARE(readFile(received), data);
    // The data must not end up in the request log, not even when it came in the same write.
    QCOMPARE(readFile(requestLog), RestoreRequest);
}

void TestDeviceSim::stalledWriteKeepsOnlyTheFirstBytes()
{
    // Far more than the 1000 bytes the simulator takes, so the peer still has data to send when
    // the simulator stops reading.
    const QByteArray data = randomBytes(4000000, 4);
    const QString received = scratch.filePath("stalled.in");
    DeviceSim sim;
    QVERIFY(sim.start({"stream", "--received", received, "--stall-after", "1000"}));
    QTcpSocket socket;
    QVERIFY(connectTo(socket, sim.port()));
    QCOMPARE(readAtLeast(socket, StreamGreeting.size()), StreamGreeting);
    socket.write(RestoreRequest + data);
    // The result is not checked: the write cannot be expected to finish against a stalled reader,
    // and it is enough that the first bytes are on their way.
    socket.waitForBytesWritten(WaitMs);
    // A normal disconnect would wait for the unsent data to drain, which a stalled reader
    // prevents. abort() drops it and closes at once.
    socket.abort();
    // The stalled session cannot see this peer leave; the next peer must still be served.
    QVERIFY(nextConnectionIsServed(sim.port()));
    // The limit counts data alone: the bytes of the request in front of it are not part of the
    // 1000.
    QCOMPARE(readFile(received), data.left(1000));
}

void TestDeviceSim::refusesBadCommandLines_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("address outside 127/8") << QStringList{"stream", "--address", "192.0.2.1"};
    // Only a numeric address is accepted, not even a name that usually means the loopback.
    QTest::newRow("host name") << QStringList{"stream", "--address", "localhost"};
    QTest::newRow("data from outside 127/8") << QStringList{"ftp", "--root", ".", "--data-from", "192.0.2.1"};
    QTest::newRow("option of the other mode") << QStringList{"stream", "--root", "."};
    QTest::newRow("ftp without root") << QStringList{"ftp"};
    QTest::newRow("no mode") << QStringList();
    // The image replaces the generated stream, so an option that shapes the generated header
    // contradicts it.
    QTest::newRow("image and generator") << QStringList{"stream", "--image", imagePath, "--wrong-header"};
    QTest::newRow("stall and reset") << QStringList{"stream", "--stall-after", "1", "--reset-after-receiving",
                                                    "1"};
}

void TestDeviceSim::refusesBadCommandLines()
{
    QFETCH(QStringList, arguments);
    QProcess sim;
    // Port 0 lets the system choose a free port, so no row can fail for a port that is in use.
    sim.start(HALVOR_DEVSIM_PATH, arguments + QStringList{"--port", "0"});
    // An accepted command line would leave the simulator listening, and the test would fail here
    // by running out of time.
    QVERIFY(sim.waitForFinished(WaitMs));
    QCOMPARE(sim.exitCode(), 2);
    // Scripts wait for the line with the port on stdout, so a refused start must leave it empty.
    QCOMPARE(sim.readAllStandardOutput(), QByteArray());
    // One line that says what is wrong and, once, where to read more.
    const QByteArray error = sim.readAllStandardError();
    QCOMPARE(error.count('\n'), 1);
    QVERIFY2(error.endsWith(" (see --help)\n"), error.constData());
    QCOMPARE(error.count("see --help"), 1);
}

void TestDeviceSim::tellsTheAddressToConnectTo_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("stream") << QStringList{"stream"};
    // This mode does not start without a root; which folder it is does not matter here.
    QTest::newRow("ftp") << QStringList{"ftp", "--root", scratch.path()};
}

// Whoever starts it by hand reads where to connect; stdout keeps its one line for the scripts.
void TestDeviceSim::tellsTheAddressToConnectTo()
{
    QFETCH(QStringList, arguments);
    QProcess sim;
    sim.start(HALVOR_DEVSIM_PATH, arguments + QStringList{"--address", "127.0.0.1", "--port", "0"});
    const QDeadlineTimer deadline(WaitMs);
    // A read can bring part of a line, so the loop waits for a complete one. It also ends when the
    // process exits or the time is up, and the check below then fails.
    while (!sim.canReadLine() && sim.waitForReadyRead(int(deadline.remainingTime()))) {
    }
    const QByteArray listening = sim.readLine().trimmed();
    QVERIFY2(listening.startsWith("LISTENING "), listening.constData());
    const QByteArray expected = "connect to 127.0.0.1:" + listening.mid(10);
    QByteArray log = sim.readAllStandardError();
    while (!log.contains(expected) && !deadline.hasExpired() &&
           sim.waitForReadyRead(int(deadline.remainingTime())))
        log += sim.readAllStandardError();
    sim.terminate();
    QVERIFY(sim.waitForFinished(WaitMs));
    // The two output channels arrive independently. What came on stderr after the last read is
    // added once the process has ended.
    log += sim.readAllStandardError();
    QVERIFY2(log.contains(expected), log.constData());
    // The port line has been read already, so anything left would be a second line on stdout.
    QCOMPARE(sim.readAllStandardOutput(), QByteArray());
}

void TestDeviceSim::version_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("alone") << QStringList{"--version"};
    QTest::newRow("short") << QStringList{"-v"};
    // The ftp mode needs a root, yet asking for the version must work without one.
    QTest::newRow("after a mode") << QStringList{"ftp", "--version"};
}

void TestDeviceSim::version()
{
    QFETCH(QStringList, arguments);
    QProcess sim;
    sim.start(HALVOR_DEVSIM_PATH, arguments);
    QVERIFY(sim.waitForFinished(WaitMs));
    // An exit code has a meaning only after a normal exit, so this is checked first.
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.exitCode(), 0);
    QCOMPARE(sim.readAllStandardOutput(), QByteArray("HalvorDeviceSim " HALVOR_VERSION "\n"));
}

// Builds a folder with the served root inside it and returns the path of the root. The root has
// five entries, and the listing tests count on that number.
QString TestDeviceSim::makeFtpRoot()
{
    const QString base = scratch.filePath(perTestName("-ftp"));
    const QString root = base + "/root";
    const TestFiles::Files files{
        {"outside.dat", "outside"}, {"root/sub/", {}},       {"root/a.dat", randomBytes(1234, 5)},
        {"root/b.dat", "b"},        {"root/old.dat", "old"}, {"root/name with blanks.txt", "blank"}};
    // A failure marks the test as failed, but the path is returned all the same and the caller
    // goes on.
    if (!TestFiles::writeTree(base, files))
        QTest::qFail("the FTP root could not be written", __FILE__, __LINE__);
    return root;
}

// The three codes answer USER, PASS and then PWD, which shows whether the session is really logged
// in.
void TestDeviceSim::ftpLogin_data()
{
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QByteArray>("pass");
    QTest::addColumn<int>("userCode");
    QTest::addColumn<int>("passCode");
    QTest::addColumn<int>("pwdCode");
    QTest::newRow("anonymous, empty password")
        << QByteArray("USER anonymous") << QByteArray("PASS ") << 331 << 230 << 257;
    QTest::newRow("no blank after PASS")
        << QByteArray("USER anonymous") << QByteArray("PASS") << 331 << 230 << 257;
    QTest::newRow("upper case, e-mail")
        << QByteArray("USER ANONYMOUS") << QByteArray("PASS me@x") << 331 << 230 << 257;
    // After a refused user the password has no user to belong to, which gives 503, and PWD stays
    // closed with 530.
    QTest::newRow("other user") << QByteArray("USER bob") << QByteArray("PASS secret") << 530 << 503 << 530;
}

void TestDeviceSim::ftpLogin()
{
    QFETCH(QByteArray, user);
    QFETCH(QByteArray, pass);
    QFETCH(int, userCode);
    QFETCH(int, passCode);
    QFETCH(int, pwdCode);
    DeviceSim sim;
    QVERIFY(sim.start({"ftp", "--root", makeFtpRoot()}));
    FtpProbe ftp;
    QVERIFY(ftp.connectTo(sim.port()));
    // Both lines must come back as one reply, which also tests how the probe joins multi-line
    // replies.
    QCOMPARE(ftp.banner(), QByteArray("220-HALVOR TQC 7 FTP service\r\n220 Ready.\r\n"));
    QCOMPARE(FtpProbe::code(ftp.command(user)), userCode);
    QCOMPARE(FtpProbe::code(ftp.command(pass)), passCode);
    QCOMPARE(FtpProbe::code(ftp.command("PWD")), pwdCode);
}

// The commands of a row run in order after a login, and only the last reply is compared, by its
// start. Earlier commands just set up the state.
void TestDeviceSim::ftpReplies_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArrayList>("commands");
    QTest::addColumn<QByteArray>("lastReply");
    const QStringList none;
    QTest::newRow("SYST") << none << QByteArrayList{"SYST"} << QByteArray("215 UNIX Type: L8\r\n");
    QTest::newRow("SYST, DOS") << QStringList{"--dos-listing"} << QByteArrayList{"SYST"}
                               << QByteArray("215 Windows_NT\r\n");
    QTest::newRow("TYPE A") << none << QByteArrayList{"TYPE A"} << QByteArray("200 ");
    QTest::newRow("TYPE I") << none << QByteArrayList{"TYPE I"} << QByteArray("200 ");
    QTest::newRow("TYPE L 8") << none << QByteArrayList{"TYPE L 8"} << QByteArray("200 ");
    QTest::newRow("TYPE E") << none << QByteArrayList{"TYPE E"} << QByteArray("504 ");
    // CWD with an empty path leads to the root. The row enters sub first, as PWD would otherwise
    // say "/" even if the command did nothing.
    QTest::newRow("CWD empty") << none << QByteArrayList{"CWD sub", "CWD ", "PWD"} << QByteArray("257 \"/\"");
    QTest::newRow("CWD /") << none << QByteArrayList{"CWD sub", "CWD /", "PWD"} << QByteArray("257 \"/\"");
    QTest::newRow("CWD sub") << none << QByteArrayList{"CWD sub", "PWD"} << QByteArray("257 \"/sub\"");
    QTest::newRow("CWD missing") << none << QByteArrayList{"CWD nope"} << QByteArray("550 ");
    // Refused even though the parent of sub is the root itself and still inside the served tree.
    QTest::newRow("CWD ..") << none << QByteArrayList{"CWD sub", "CWD .."} << QByteArray("550 ");
    QTest::newRow("PASV") << none << QByteArrayList{"PASV"} << QByteArray("502 ");
    QTest::newRow("NOOP") << none << QByteArrayList{"NOOP"} << QByteArray("200 ");
    QTest::newRow("RETR without PORT") << none << QByteArrayList{"RETR a.dat"} << QByteArray("425 ");
    // No PORT was sent here either, yet the answer is 550 and not 425: the file name is checked
    // before the data connection.
    QTest::newRow("RETR missing") << none << QByteArrayList{"RETR nope.dat"} << QByteArray("550 ");
    // The path leads to an existing file inside the root, so the reply shows that ".." is refused
    // as such.
    QTest::newRow("RETR ..") << none << QByteArrayList{"CWD sub", "RETR ../a.dat"} << QByteArray("550 ");
    QTest::newRow("RETR absolute") << none << QByteArrayList{"RETR /a.dat"} << QByteArray("550 ");
    // The PORT stands for 4 * 256 + 1 = 1025, and the test opens no listener there. The refusal
    // has to come before the simulator tries to connect.
    QTest::newRow("RETR refused") << QStringList{"--refuse", "RETR:b.dat"}
                                  << QByteArrayList{"PORT 127,0,0,1,4,1", "RETR b.dat"} << QByteArray("550 ");
    QTest::newRow("STOR ..") << none << QByteArrayList{"PORT 127,0,0,1,4,1", "STOR ../x.dat"}
                             << QByteArray("550 ");
    QTest::newRow("STOR refused") << QStringList{"--refuse", "STOR:a.dat"}
                                  << QByteArrayList{"PORT 127,0,0,1,4,1", "STOR a.dat"} << QByteArray("550 ");
    // The simulator opens data connections to the loopback only, so another host is refused at
    // PORT already.
    QTest::newRow("PORT to another host")
        << none << QByteArrayList{"PORT 192,0,2,1,4,1"} << QByteArray("500 ");
    QTest::newRow("QUIT") << none << QByteArrayList{"QUIT"} << QByteArray("221 ");
}

void TestDeviceSim::ftpReplies()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArrayList, commands);
    QFETCH(QByteArray, lastReply);
    DeviceSim sim;
    QVERIFY(sim.start(QStringList{"ftp", "--root", makeFtpRoot()} + arguments));
    FtpProbe ftp;
    QVERIFY(ftp.connectTo(sim.port()));
    QVERIFY(ftp.loginAnonymously());
    QByteArray reply;
    for (const QByteArray& command : commands)
        reply = ftp.command(command);
    QVERIFY2(reply.startsWith(lastReply), reply.constData());
}

// `line` is a regular expression for one whole line of the listing, and lineCount is the five
// entries of the root plus any extra lines.
void TestDeviceSim::ftpListShowsTheFolder_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("lineCount");
    QTest::addColumn<QString>("dataPeer");
    // File times depend on when the root was written, so dates are matched by their form alone.
    const QString unixDate = R"([A-Z][a-z]{2} \d\d \d\d:\d\d)";
    const QString dosDate = R"(\d\d-\d\d-\d\d  \d\d:\d\d[AP]M)";
    QTest::newRow("unix file") << QStringList()
                               << "-rw-r--r--   1 owner    group        1234 " + unixDate + " a.dat" << 5
                               << "127.0.0.1";
    QTest::newRow("unix blanks") << QStringList()
                                 << "-rw-r--r--   1 owner    group           5 " + unixDate +
                                        " name with blanks.txt"
                                 << 5 << "127.0.0.1";
    QTest::newRow("unix folder") << QStringList()
                                 << "drwxr-xr-x   1 owner    group        4096 " + unixDate + " sub" << 5
                                 << "127.0.0.1";
    // Without the option a folder shows 4096, as in the row above.
    QTest::newRow("folder size") << QStringList{"--dir-size", "0"}
                                 << "drwxr-xr-x   1 owner    group           0 " + unixDate + " sub" << 5
                                 << "127.0.0.1";
    // 17 blanks, four digits and one blank make 22 characters before the name. The folder row
    // below has 7 + 5 + 10 = 22, so the names line up.
    QTest::newRow("dos file") << QStringList{"--dos-listing"} << dosDate + " {17}1234 a.dat" << 5
                              << "127.0.0.1";
    QTest::newRow("dos folder") << QStringList{"--dos-listing"} << dosDate + "       <DIR>          sub" << 5
                                << "127.0.0.1";
    // Two extra lines on top of the five entries make 7, and they are passed on unchanged.
    QTest::newRow("extra lines") << QStringList{"--extra-list-line", "total 12", "--extra-list-line",
                                                "@@ junk"}
                                 << "@@ junk" << 7 << "127.0.0.1";
    // Numbers run from 1 with six digits, so the third of three files is 000003. Their date is
    // fixed, unlike that of real files.
    QTest::newRow("generated files")
        << QStringList{"--extra-list-files", "3"}
        << "-rw-r--r--   1 owner    group           0 Jan 01 12:00 listed-000003.dat" << 8 << "127.0.0.1";
    // The pattern is loose on purpose, since this row is about the address the data comes from.
    QTest::newRow("data from 127.0.0.2")
        << QStringList{"--data-from", "127.0.0.2"} << "-.* a.dat" << 5 << "127.0.0.2";
}

void TestDeviceSim::ftpListShowsTheFolder()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, line);
    QFETCH(int, lineCount);
    QFETCH(QString, dataPeer);
    DeviceSim sim;
    QVERIFY(sim.start(QStringList{"ftp", "--root", makeFtpRoot()} + arguments));
    FtpProbe ftp;
    QVERIFY(ftp.connectTo(sim.port()));
    QVERIFY(ftp.loginAnonymously());
    const FtpProbe::Transfer list = ftp.transfer("LIST");
    QCOMPARE(FtpProbe::code(list.opening), 150);
    QCOMPARE(FtpProbe::code(list.closing), 226);
    QCOMPARE(list.dataPeer, QHostAddress(dataPeer));
    QVERIFY(list.data.endsWith("\r\n"));
    // The final CR LF is cut off first; otherwise split() would add an empty line and the count
    // would be one too high.
    const QStringList lines = QString::fromUtf8(list.data.chopped(2)).split("\r\n");
    QCOMPARE(lines.size(), lineCount);
    // Anchoring makes the pattern cover the whole line, so stray text before or after it is not
    // accepted.
    const QRegularExpression expected(QRegularExpression::anchoredPattern(line));
    QVERIFY2(lines.indexOf(expected) >= 0, qPrintable(lines.join('\n')));
}

void TestDeviceSim::ftpStorAndRetrRoundTrip()
{
    const QString root = makeFtpRoot();
    DeviceSim sim;
    QVERIFY(sim.start({"ftp", "--root", root}));
    FtpProbe ftp;
    QVERIFY(ftp.connectTo(sim.port()));
    QVERIFY(ftp.loginAnonymously());
    const QByteArray data = randomBytes(300000, 6);
    // The blank in the name checks that all of the text after the command word is taken as the
    // file name.
    const FtpProbe::Transfer stor = ftp.transfer("STOR up load.bin", data);
    QCOMPARE(FtpProbe::code(stor.opening), 150);
    QCOMPARE(FtpProbe::code(stor.closing), 226);
    // The file is read right after the 226, so the simulator must have written all of it before it
    // sends that reply.
    QCOMPARE(readFile(root + "/up load.bin"), data);
    const FtpProbe::Transfer retr = ftp.transfer("RETR up load.bin");
    QCOMPARE(FtpProbe::code(retr.opening), 150);
    // Random bytes include line-end characters, so a text conversion in either direction would
    // show as a difference.
    QCOMPARE(retr.data, data);
    QCOMPARE(FtpProbe::code(retr.closing), 226);
}

// checkedPath counts from the folder above the root, so that a row can also look at the file
// outside it.
void TestDeviceSim::ftpDele_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("checkedPath");
    QTest::addColumn<bool>("existsAfter");
    QTest::newRow("file") << QStringList() << QByteArray("old.dat") << 250 << "root/old.dat" << false;
    QTest::newRow("refused") << QStringList{"--refuse", "DELE:old.dat"} << QByteArray("old.dat") << 550
                             << "root/old.dat" << true;
    // A refusal applies to the named file alone; other files can still be deleted.
    QTest::newRow("other file than refused")
        << QStringList{"--refuse", "DELE:old.dat"} << QByteArray("b.dat") << 250 << "root/b.dat" << false;
    QTest::newRow("name with blanks")
        << QStringList() << QByteArray("name with blanks.txt") << 250 << "root/name with blanks.txt" << false;
    QTest::newRow("folder") << QStringList() << QByteArray("sub") << 550 << "root/sub" << true;
    // The file does not exist before the command either, so only the code tells something here.
    QTest::newRow("missing") << QStringList() << QByteArray("nope.dat") << 550 << "root/nope.dat" << false;
    QTest::newRow("outside the root")
        << QStringList() << QByteArray("../outside.dat") << 550 << "outside.dat" << true;
}

void TestDeviceSim::ftpDele()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, name);
    QFETCH(int, code);
    QFETCH(QString, checkedPath);
    QFETCH(bool, existsAfter);
    const QString root = makeFtpRoot();
    DeviceSim sim;
    QVERIFY(sim.start(QStringList{"ftp", "--root", root} + arguments));
    FtpProbe ftp;
    QVERIFY(ftp.connectTo(sim.port()));
    QVERIFY(ftp.loginAnonymously());
    QCOMPARE(FtpProbe::code(ftp.command("DELE " + name)), code);
    // Goes one level up from the root: "outside.dat" is looked for next to it and "root/old.dat"
    // within it.
    QCOMPARE(QFileInfo::exists(root + "/../" + checkedPath), existsAfter);
}

// The simulator sends 100 of the 1234 bytes and then drops the data and the control connection, as
// if the device had gone.
void TestDeviceSim::ftpDropAfterClosesBothConnections()
{
    const QString root = makeFtpRoot();
    DeviceSim sim;
    QVERIFY(sim.start({"ftp", "--root", root, "--drop-after", "100"}));
    FtpProbe ftp;
    QVERIFY(ftp.connectTo(sim.port()));
    QVERIFY(ftp.loginAnonymously());
    const FtpProbe::Transfer retr = ftp.transfer("RETR a.dat");
    QCOMPARE(FtpProbe::code(retr.opening), 150);
    QCOMPARE(retr.data, readFile(root + "/a.dat").left(100));
    // An empty closing reply means that no 226 or error came after the data, so the client learns
    // of the break only from the closed connection.
    QCOMPARE(retr.closing, QByteArray());
    QVERIFY(ftp.controlClosed());
}

void TestDeviceSim::ftpDataComesFromTheListenAddress_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("127.0.0.1") << "127.0.0.1";
    QTest::newRow("127.0.0.2") << "127.0.0.2";
}

// A client takes data connections only from the host its control connection reached, so without
// --data-from they come from the address the simulator listens on.
void TestDeviceSim::ftpDataComesFromTheListenAddress()
{
    QFETCH(QString, address);
    const QHostAddress listenAddress(address);
    const QString root = makeFtpRoot();
    DeviceSim sim;
    QVERIFY(sim.start({"ftp", "--root", root}, listenAddress));
    FtpProbe ftp;
    QVERIFY(ftp.connectTo(sim.port(), listenAddress));
    QVERIFY(ftp.loginAnonymously());
    const FtpProbe::Transfer list = ftp.transfer("LIST");
    QCOMPARE(list.dataPeer, listenAddress);
    QCOMPARE(FtpProbe::code(list.closing), 226);
    // The download is checked as well, because each transfer opens a new data connection.
    const FtpProbe::Transfer retr = ftp.transfer("RETR a.dat");
    QCOMPARE(retr.dataPeer, listenAddress);
    QCOMPARE(retr.data, readFile(root + "/a.dat"));
    QCOMPARE(FtpProbe::code(retr.closing), 226);
}

// Sockets and processes need an event dispatcher but no window, so these tests also run on a
// machine without a display.
QTEST_GUILESS_MAIN(TestDeviceSim)
#include "tst_devsim.moc"

/*
 * Runs FtpClient through whole sessions with a pyftpdlib server on the loopback address. init()
 * makes two fresh folders before each test and data row: root_ is what the server serves, local_
 * is the client's side. A test fills them, starts a PySession, which brings up the server and logs
 * the client in, and then calls the client's blocking operations. Results are checked in the
 * events that FtpEventLog recorded, in the files on disk and in the client's own state. Most tests
 * clear the log after the login, so that the events they compare belong to the operation under
 * test alone.
 */
#include "FtpEventLog.h"
#include "FtpTestFiles.h"
#include "PyFtpServer.h"
#include "TestFiles.h"

#include "base/Errors.h"
#include "connection/FtpClient.h"

#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace FtpTestFiles;
using TestFiles::readFile;
using TestFiles::writeFile;

namespace {

// Long enough for any loaded test machine, short enough that a broken client fails instead of hanging.
constexpr int SessionTimeoutMs = 10000;

// A client with its event log, logged in to pyftpdlib serving a folder.
struct PySession {
    // The order of these members matters. The log is built from client and so must come after it,
    // and destruction runs backwards: log, client, then the server, which thus outlives the
    // session that uses it.
    PyFtpServer server;
    FtpClient client;
    FtpEventLog log{client};

    // Reports trouble by returning false and printing a warning, so that the caller's QVERIFY ends
    // the test. An EFtpError from Connect() is caught here for the same reason; a test that wants
    // to see that exception has to build server and client itself, as refusedLogin() does.
    bool start(const QString& root, PyFtpServer::Access access = PyFtpServer::Access::ReadWrite)
    {
        if (!server.start(root, access)) {
            qWarning("%s", qPrintable(server.errorText()));
            return false;
        }
        // Set before Connect(), so that the login already runs under these limits.
        client.setTimeouts(SessionTimeoutMs, SessionTimeoutMs);
        client.Host = QStringLiteral("127.0.0.1");
        // Read only after server.start() has succeeded, since the server must be up before its
        // port means anything.
        client.Port = server.port();
        try {
            client.Connect();
        } catch (const EFtpError& error) {
            qWarning("connect failed: %s", error.what());
            return false;
        }
        return client.Connected();
    }
};

} // namespace

// The FTP client against a real FTP server that nobody here wrote: pyftpdlib on 127.0.0.1.
class TestFtpClient : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls init() before each test function and again before each row of its data. Slots
    // ending in _data are not tests: they fill the table for the function of the same name.
    void init();

    void connectToEmptyRoot();
    void listsNamesWithAttributes();
    void downloadDeliversFileBytes_data();
    void downloadDeliversFileBytes();
    void uploadRoundTrips();
    void transfersLeaveNoOldConnections();
    void changeDir();
    void refusedDeleteOnReadOnlyServer();
    void failuresLeaveSessionUsable_data();
    void failuresLeaveSessionUsable();
    void unhandledFailureRaises();
    void lineEndInNameIsNeverSent_data();
    void lineEndInNameIsNeverSent();
    void disconnectDuringDownload_data();
    void disconnectDuringDownload();
    void abortDuringDownload();
    void operationFromNotificationFails();
    void refusedLogin();

private:
    // Without a name this is the served folder itself, the form that PySession::start() takes.
    QString rootPath(const QString& name = QString()) const { return root_->filePath(name); }
    QString localPath(const QString& name) const { return local_->filePath(name); }

    // Held by pointer so that init() can replace the folders; a QTemporaryDir removes its folder
    // with all contents when it is destroyed.
    std::unique_ptr<QTemporaryDir> root_;
    std::unique_ptr<QTemporaryDir> local_;
};

void TestFtpClient::init()
{
    // The assignment destroys the folder of the test before, so no file of one row can be seen by
    // the next.
    root_ = std::make_unique<QTemporaryDir>();
    local_ = std::make_unique<QTemporaryDir>();
    QVERIFY(root_->isValid());
    QVERIFY(local_->isValid());
}

void TestFtpClient::connectToEmptyRoot()
{
    PySession session;
    QVERIFY(session.start(rootPath()));
    // The list is compared whole: the client asks for the login data once, then reports the
    // connection, and nothing else.
    QCOMPARE(session.log.events, (QStringList{"AuthenticationNeeded", "Connect"}));

    session.log.clear();
    session.client.List();
    // An empty folder is a successful listing with no entries, not a failure.
    QCOMPARE(session.client.FTPDirectoryList().count(), 0);
    // The number names the operation: 4 is List, 8 Download, 9 Upload, 2 Delete and 0 ChangeDir.
    // With no entries there is no ListItem between start and stop.
    QCOMPARE(session.log.events, (QStringList{"TransactionStart", "TransactionStop", "Success 4"}));
}

void TestFtpClient::listsNamesWithAttributes()
{
    QVERIFY(writeFile(rootPath("a.dat"), "12345"));
    // Two blanks in a row: a client that split the line at blanks and joined the parts with one
    // would change the name.
    QVERIFY(writeFile(rootPath("name with  blanks.txt"), "x"));
    QVERIFY(QDir(rootPath()).mkdir("logs"));
    // A symbolic link. The expected name below is "shortcut" alone, without any target that a
    // listing line may show after it.
    QVERIFY(QFile::link("a.dat", rootPath("shortcut")));
    PySession session;
    QVERIFY(session.start(rootPath()));

    session.client.List();
    const FtpListing& listing = session.client.FTPDirectoryList();
    // QMap hands out its keys sorted, so the comparison does not depend on the order in which the
    // server lists the folder.
    QMap<QString, QString> attributeOf;
    // Name, Attribute and Size are parallel lists: one index stands for one entry in each of them.
    for (int i = 0; i < listing.count(); ++i)
        attributeOf.insert(listing.Name[i], listing.Attribute[i]);
    QCOMPARE(attributeOf.keys(), (QStringList{"a.dat", "logs", "name with  blanks.txt", "shortcut"}));
    QVERIFY(attributeOf["logs"].startsWith('d'));
    QVERIFY(!attributeOf["a.dat"].contains('d'));
    QVERIFY(attributeOf["shortcut"].startsWith('l'));
    QCOMPARE(listing.Size[listing.Name.indexOf("a.dat")], QStringLiteral("5"));
    // Two entries with the same name would merge in the map above, so the raw lines are counted as
    // well: two files, one folder and one link.
    QCOMPARE(session.log.listItems.size(), 4);
}

void TestFtpClient::downloadDeliversFileBytes_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QStringList>("events");

    // No bytes arrive, so no PacketRecvd is reported, yet the download succeeds and must leave an
    // empty file.
    QTest::newRow("empty file") << qint64(0)
                                << QStringList{"TransactionStart", "TransactionStop", "Success 8"};
    // 3145745 bytes. The 17 over the even megabytes leave a short last piece for a reader that
    // works in blocks of a power of two.
    QTest::newRow("large file") << qint64(3 * 1024 * 1024 + 17)
                                << QStringList{"TransactionStart", "PacketRecvd", "TransactionStop",
                                               "Success 8"};
}

void TestFtpClient::downloadDeliversFileBytes()
{
    QFETCH(qint64, size);
    QFETCH(QStringList, events);

    const QByteArray content = patternBytes(size);
    QVERIFY(writeFile(rootPath("image part.bin"), content));
    PySession session;
    QVERIFY(session.start(rootPath()));
    // The binary type is needed for the comparison at the end, as an ASCII transfer may convert
    // line ends.
    session.client.Mode(3);

    session.log.clear();
    session.client.Download("image part.bin", localPath("copy.bin"));
    // How many PacketRecvd events come depends on how the network cuts the stream, so neighbours
    // that are equal count as one here.
    QCOMPARE(session.log.withRunsCollapsed(), events);
    QCOMPARE(session.client.BytesRecvd(), size);
    QVERIFY(readFile(localPath("copy.bin")) == content);
}

// A save moves thousands of files within one command: the data connections of the transfers before
// must be gone, not wait for the end of the command.
void TestFtpClient::transfersLeaveNoOldConnections()
{
    constexpr int Files = 40;
    for (int i = 0; i < Files; ++i)
        QVERIFY(writeFile(rootPath(QStringLiteral("f%1.dat").arg(i)), patternBytes(100)));
    // One session for all files, because what is tested is what piles up within it.
    PySession session;
    QVERIFY(session.start(rootPath()));
    session.client.Mode(3);
    for (int i = 0; i < Files; ++i)
        session.client.Download(QStringLiteral("f%1.dat").arg(i).toLatin1(),
                                localPath(QStringLiteral("f%1.dat").arg(i)));
    // Shows that the transfers did take place; without it a low socket count could just mean that
    // nothing was moved.
    QVERIFY(readFile(localPath(QStringLiteral("f%1.dat").arg(Files - 1))) == patternBytes(100));
    // The control connection and at most the last data connection.
    const int sockets = int(session.client.findChildren<QTcpSocket*>().size());
    // Were each data socket kept, 40 downloads would leave 41 children: 40 for data and the
    // control connection.
    QVERIFY2(sockets <= 2, qPrintable(QString::number(sockets)));
}

void TestFtpClient::uploadRoundTrips()
{
    const QByteArray content = patternBytes(2 * 1024 * 1024 + 5);
    QVERIFY(writeFile(localPath("source.bin"), content));
    PySession session;
    QVERIFY(session.start(rootPath()));
    session.client.Mode(3);

    session.log.clear();
    session.client.Upload(localPath("source.bin"), "up load.bin");
    // The events mirror those of a download, with PacketSent in place of PacketRecvd and 9 as the
    // number of the operation.
    QCOMPARE(session.log.withRunsCollapsed(),
             (QStringList{"TransactionStart", "PacketSent", "TransactionStop", "Success 9"}));
    // Counts the 2097157 bytes of the file alone; commands on the control connection are not part
    // of it.
    QCOMPARE(session.client.BytesSent(), qint64(content.size()));
    QVERIFY(readFile(rootPath("up load.bin")) == content);

    // Fetching the file back in the same session also shows that the upload left the control
    // connection in step for the next command.
    session.client.Download("up load.bin", localPath("back.bin"));
    QVERIFY(readFile(localPath("back.bin")) == content);
}

void TestFtpClient::changeDir()
{
    QVERIFY(QDir(rootPath()).mkdir("logs"));
    PySession session;
    QVERIFY(session.start(rootPath()));

    session.log.clear();
    session.client.ChangeDir("logs");
    // The empty name leads back to the folder in which the session began, as the listing below
    // proves.
    session.client.ChangeDir("");
    session.client.ChangeDir("missing");
    QCOMPARE(session.log.events, (QStringList{"Success 0", "Success 0", "Failure 0"}));
    // Tells where the session stands: "logs" is empty, so a listing that shows "logs" can only
    // come from the root. The refused change to "missing" must not have moved it either.
    session.client.List();
    QCOMPARE(session.client.FTPDirectoryList().Name, QStringList{"logs"});
}

void TestFtpClient::refusedDeleteOnReadOnlyServer()
{
    QVERIFY(writeFile(rootPath("old.dat"), "old"));
    PySession session;
    QVERIFY(session.start(rootPath(), PyFtpServer::Access::ReadOnly));

    session.log.clear();
    session.client.Delete("old.dat");
    session.client.List();
    // A delete needs no data connection, so its refusal is a bare Failure 2 without
    // TransactionStart or TransactionStop. The listing after it shows that the session goes on.
    QCOMPARE(session.log.withRunsCollapsed(),
             (QStringList{"Failure 2", "TransactionStart", "ListItem", "TransactionStop", "Success 4"}));
    QVERIFY(QFile::exists(rootPath("old.dat")));
}

void TestFtpClient::failuresLeaveSessionUsable_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("reply"); // how the device's reply to the failed operation begins

    QTest::newRow("download of a missing file") << "download missing.dat"
                                                << "Failure 8"
                                                << "550 ";
    // Local failures: the device had no say in them.
    QTest::newRow("download into a missing folder") << "download into missing folder"
                                                    << "Failure 8" << QString();
    // The file to send does not exist on the client's side, so the row expects no reply text from
    // the device.
    QTest::newRow("upload of a missing file") << "upload missing file"
                                              << "Failure 9" << QString();
    QTest::newRow("delete of a missing file") << "delete missing.dat"
                                              << "Failure 2"
                                              << "550 ";
}

// Each refusal is followed by a listing, which only succeeds when the client still reads the reply
// that belongs to each command.
void TestFtpClient::failuresLeaveSessionUsable()
{
    QFETCH(QString, operation);
    QFETCH(QString, failure);
    QFETCH(QString, reply);

    QVERIFY(writeFile(rootPath("a.dat"), "a"));
    PySession session;
    QVERIFY(session.start(rootPath()));

    session.log.clear();
    if (operation == "download missing.dat")
        session.client.Download("missing.dat", localPath("missing.dat"));
    else if (operation == "download into missing folder")
        session.client.Download("a.dat", localPath("no/such/folder/a.dat"));
    else if (operation == "upload missing file")
        session.client.Upload(localPath("missing.dat"), "missing.dat");
    else
        session.client.Delete("missing.dat");
    // Looks for the failure anywhere in the log, because a transfer may report its start and stop
    // around it while a delete does not.
    QVERIFY(session.log.events.contains(failure));
    QVERIFY(!session.log.events.contains("Disconnect"));
    // The two cases are kept apart because each string starts with an empty prefix: startsWith("")
    // would pass for a local failure even if a reply were left over. The blank in "550 " asks for
    // the complete three-digit code.
    QVERIFY2(reply.isEmpty() ? session.client.FailureReply().isEmpty()
                             : session.client.FailureReply().startsWith(reply),
             qPrintable(session.client.FailureReply()));

    session.log.clear();
    session.client.List();
    QCOMPARE(session.log.events.last(), QStringLiteral("Success 4"));
    // A success must clear the reply of the failure before it, or a later caller would read an
    // outdated reason.
    QVERIFY(session.client.FailureReply().isEmpty());
    // Also shows that the upload without a source created no entry on the server.
    QCOMPARE(session.client.FTPDirectoryList().Name, QStringList{"a.dat"});
    // A download that the server refuses must not leave an empty local file behind.
    QVERIFY(!QFile::exists(localPath("missing.dat")));
}

void TestFtpClient::unhandledFailureRaises()
{
    PySession session;
    QVERIFY(session.start(rootPath()));
    // With this switched off the log no longer takes care of failures, and the client then has to
    // raise the failure from the call itself.
    session.log.handleFailures = false;

    QVERIFY_THROWS_EXCEPTION(EFtpError, session.client.Delete("missing.dat"));
    // The exception concerns one operation; the session survives it.
    QVERIFY(session.client.Connected());
}

void TestFtpClient::lineEndInNameIsNeverSent_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("failure");

    QTest::newRow("delete") << "delete"
                            << "Failure 2";
    QTest::newRow("download") << "download"
                              << "Failure 8";
    QTest::newRow("upload") << "upload"
                            << "Failure 9";
    QTest::newRow("change dir") << "cd"
                                << "Failure 0";
}

// Were the name sent, pyftpdlib would take the part after the line end for a second command and
// delete victim.dat.
void TestFtpClient::lineEndInNameIsNeverSent()
{
    QFETCH(QString, operation);
    QFETCH(QString, failure);

    // a.dat exists so that the first half of the name would be a valid target by itself, and a
    // name cut at the line end would show its effect below.
    QVERIFY(writeFile(rootPath("a.dat"), "a"));
    QVERIFY(writeFile(rootPath("victim.dat"), "v"));
    QVERIFY(writeFile(localPath("local.dat"), "l"));
    PySession session;
    QVERIFY(session.start(rootPath()));
    const QByteArray smuggling = "a.dat\r\nDELE victim.dat";

    session.log.clear();
    if (operation == "delete")
        session.client.Delete(smuggling);
    else if (operation == "download")
        session.client.Download(smuggling, localPath("copy.dat"));
    else if (operation == "upload")
        session.client.Upload(localPath("local.dat"), smuggling);
    else
        session.client.ChangeDir(QString::fromUtf8(smuggling));
    // The whole list is one failure. Without a TransactionStart in it, the name was turned down
    // before any transfer began.
    QCOMPARE(session.log.events, QStringList{failure});

    session.client.List();
    QCOMPARE(session.client.FTPDirectoryList().Name, (QStringList{"a.dat", "victim.dat"}));
    // An upload that used only the part before the line end would have replaced this content with
    // "l".
    QCOMPARE(readFile(rootPath("a.dat")), QByteArray("a"));
}

void TestFtpClient::disconnectDuringDownload_data()
{
    QTest::addColumn<bool>("fromLaterEvent");

    // In the first row Disconnect() runs inside the client's own notification, with Download()
    // still on the stack below it. In the second it comes from the event loop that Download() runs
    // while it waits.
    QTest::newRow("from the packet notification") << false;
    QTest::newRow("from an event of the nested loop") << true;
}

// As when the user presses Disconnect or Cancel while a file comes in.
void TestFtpClient::disconnectDuringDownload()
{
    QFETCH(bool, fromLaterEvent);

    // 32 MiB, so that the transfer is still far from its end when the first packet is reported.
    QVERIFY(writeFile(rootPath("big.bin"), patternBytes(32 * 1024 * 1024)));
    PySession session;
    QVERIFY(session.start(rootPath()));
    session.client.Mode(3);
    bool requested = false;
    session.log.onEvent = [&](const QString& event) {
        if (event != "PacketRecvd" || requested)
            return;
        // Set before the call, so that further packets cannot ask for a second disconnect.
        requested = true;
        // A timer of zero fires once control is back in the event loop, so the notification has
        // returned before the client is closed.
        if (fromLaterEvent)
            QTimer::singleShot(0, &session.client, &FtpClient::Disconnect);
        else
            session.client.Disconnect();
    };

    session.log.clear();
    session.client.Download("big.bin", localPath("big.bin"));
    QVERIFY(!session.client.Connected());
    QCOMPARE(session.log.events.count("Disconnect"), 1);
    // Everything from the disconnect on is compared, which fixes the order and shows that no
    // packet is reported after it.
    QCOMPARE(session.log.events.mid(session.log.events.indexOf("Disconnect")),
             (QStringList{"Disconnect", "TransactionStop", "Failure 8"}));
    // Called from the notification, the disconnect must take effect at once, so one packet is all
    // there is. The timer may let more packets through before it fires.
    QVERIFY(fromLaterEvent || session.log.events.count("PacketRecvd") == 1);
}

void TestFtpClient::abortDuringDownload()
{
    QVERIFY(writeFile(rootPath("big.bin"), patternBytes(32 * 1024 * 1024)));
    PySession session;
    QVERIFY(session.start(rootPath()));
    session.client.Mode(3);
    // Not limited to the first packet: should more be reported, Abort() is called again and must
    // still lead to one plain failure.
    session.log.onEvent = [&session](const QString& event) {
        if (event == "PacketRecvd")
            session.client.Abort();
    };

    session.log.clear();
    session.client.Download("big.bin", localPath("big.bin"));
    QCOMPARE(session.log.events.last(), QStringLiteral("Failure 8"));
    // Unlike Disconnect(), Abort() gives up the transfer and keeps the session.
    QVERIFY(session.client.Connected());

    session.log.onEvent = nullptr;
    session.log.clear();
    // Works only if the client has dealt with what the server still had to say about the broken
    // transfer; otherwise that reply would be taken for the answer to this command.
    session.client.List();
    QCOMPARE(session.log.events.last(), QStringLiteral("Success 4"));
    QCOMPARE(session.client.FTPDirectoryList().Name, QStringList{"big.bin"});
}

void TestFtpClient::operationFromNotificationFails()
{
    const QByteArray content = patternBytes(4 * 1024 * 1024);
    QVERIFY(writeFile(rootPath("big.bin"), content));
    PySession session;
    QVERIFY(session.start(rootPath()));
    session.client.Mode(3);
    bool listed = false;
    session.log.onEvent = [&session, &listed](const QString& event) {
        // Asking once keeps the expected list simple: a List() on each packet would add a Failure
        // 4 each time.
        if (event == "PacketRecvd" && !listed) {
            listed = true;
            session.client.List();
        }
    };

    session.log.clear();
    session.client.Download("big.bin", localPath("big.bin"));
    // PacketRecvd stands twice because the Failure 4 cuts the run in two. The inner List() is
    // turned down without a TransactionStart, and the download around it goes on to its own
    // success.
    QCOMPARE(session.log.withRunsCollapsed(), (QStringList{"TransactionStart", "PacketRecvd", "Failure 4",
                                                           "PacketRecvd", "TransactionStop", "Success 8"}));
    QVERIFY(readFile(localPath("big.bin")) == content);
}

void TestFtpClient::refusedLogin()
{
    // Built by hand rather than with PySession, whose start() would swallow the exception expected
    // here.
    PyFtpServer server;
    QVERIFY2(server.start(rootPath()), qPrintable(server.errorText()));
    FtpClient client;
    FtpEventLog log(client);
    client.Host = "127.0.0.1";
    client.Port = server.port();
    client.UserID = "nobody";

    QVERIFY_THROWS_EXCEPTION(EFtpError, client.Connect());
    // The order of a login that fails after the TCP connection stands: the login data is asked for
    // and refused, the attempt is reported as failed, and the connection is closed last.
    QCOMPARE(log.events,
             (QStringList{"AuthenticationNeeded", "AuthenticationFailed", "ConnectionFailed", "Disconnect"}));
    QVERIFY(!client.Connected());
}

// Creates a QCoreApplication, enough for sockets and timers, so the tests run without a display.
QTEST_GUILESS_MAIN(TestFtpClient)
#include "tst_ftpclient.moc"

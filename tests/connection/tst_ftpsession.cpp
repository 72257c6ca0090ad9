// The FTP session through the window: opening it from Connect, the first listing in the log, and what
// the session's notifications log and count, against the simulated FTP device and pyftpdlib.

#include "FtpDevice.h"
#include "Loader/MessagePane.h"
#include "base/TestSettings.h"
#include "TestWindow.h"
#include "connection/FtpClient.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QTest>
#include <QTimer>

namespace {

// A failed open marks the running test as failed but returns from this helper alone, so the caller
// runs on. The file is closed when the helper returns, so the device finds the whole content on
// disk.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Reads the session state right after connectTo() returns, without waiting for anything. The tests
// build on this: by then the first listing has already been logged. ServerType is 2 while the FTP
// session is open and goes back to 0 on disconnect.
bool connectFtp(TestWindow& window, int port)
{
    window.connectTo(QStringLiteral("127.0.0.1:%1").arg(port));
    return window->session().ServerType == 2;
}

} // namespace

class TestFtpSession : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QApplication::setApplicationDisplayName(QStringLiteral("Norvane Remote Backup"));
        TestSettings::setWaitDivisor(20);
    }

    void connectToAnEmptyRoot_data();
    void connectToAnEmptyRoot();
    void listingInTheLog_data();
    void listingInTheLog();
    void longListingKeepsTheWindowAnswering();
    void downloadCountsTheListedSize();
    void refusedDeleteGoesOn();
    void disconnectDuringATransfer();
    void dataConnectionFromAForeignAddress();
};

void TestFtpSession::connectToAnEmptyRoot_data()
{
    QTest::addColumn<bool>("thirdParty");
    QTest::newRow("simulator") << false;
    QTest::newRow("pyftpdlib") << true;
}

// Follows one session from opening to closing and compares three places that must agree: the table
// cells, the message pane and the log file.
void TestFtpSession::connectToAnEmptyRoot()
{
    QFETCH(bool, thirdParty);
    FtpDevice device(thirdParty);
    QVERIFY(device.ok);
    TestWindow window;
    QVERIFY(connectFtp(window, device.port));

    const QString peer = QStringLiteral("127.0.0.1:%1").arg(device.port);
    QCOMPARE(window->cell(1), peer);
    QCOMPARE(window->cell(2), QStringLiteral("TQC 7"));
    QCOMPARE(window->connectButtonAction(), window->ActionDisconnect);
    const QStringList pane = window.messages();
    QCOMPARE(pane.value(0), QStringLiteral("FTP: Connection to the server has been opened."));
    // indexOf() gives -1 for a missing line. Asking for more than 0 also makes sure that there is
    // a line ahead of the heading, which mid(listed - 1) needs.
    const int listed = int(pane.indexOf(QStringLiteral("Directory List:")));
    QVERIFY(listed > 0);
    // mid() runs to the end of the pane, so the closing dashes must follow the heading directly
    // and be the last line: an empty root lists nothing in between.
    QCOMPARE(pane.mid(listed - 1), (QStringList{"", "Directory List:", "---"}));

    // The log file keeps what the pane lost: the control connection, and the login before the session.
    const QStringList file = window.logFileLines();
    const int greeting = int(file.indexOf(QStringLiteral("Connection to the server socket was closed")));
    const int authentication = int(file.indexOf(QStringLiteral("FTP: NMFTP1AuthenticationNeeded")));
    const int opened = int(file.indexOf(QStringLiteral("FTP: Connection to the server has been opened.")));
    // The three comparisons form a chain. Once the first index is above 0, a missing later line,
    // with its index of -1, breaks the chain just as a wrong order does.
    QVERIFY(greeting > 0);
    QVERIFY(authentication > greeting);
    QVERIFY(opened > authentication);

    // trigger() runs the connected slots before it returns, so the closed state and both closing
    // messages are expected at once.
    window->ActionDisconnect->trigger();
    QVERIFY(!window->session().NMFTP1->Connected());
    QCOMPARE(window.messages().mid(window.messages().size() - 2),
             (QStringList{"FTP: Disconnecting...", "FTP: Connection to the server has been closed."}));
    // The peer's address is forgotten on disconnect, while the second cell keeps the text it got
    // from the session.
    QCOMPARE(window->cell(1), QStringLiteral("???"));
    QCOMPARE(window->cell(2), QStringLiteral("TQC 7"));
    QCOMPARE(window->session().ServerType, quint8(0));
    QCOMPARE(window->connectButtonAction(), window->ActionConnect);
}

void TestFtpSession::listingInTheLog_data()
{
    QTest::addColumn<bool>("thirdParty");
    QTest::addColumn<QStringList>("simArgs");
    QTest::newRow("simulator") << false << QStringList{};
    QTest::newRow("simulator, DOS listing") << false << QStringList{"--dos-listing"};
    QTest::newRow("pyftpdlib") << true << QStringList{};
}

void TestFtpSession::listingInTheLog()
{
    QFETCH(bool, thirdParty);
    QFETCH(QStringList, simArgs);
    // The extra line fits neither listing format. It must not turn up among the entries, and with
    // the simulator it must be logged as it came.
    FtpDevice device(thirdParty, simArgs + QStringList{"--extra-list-line", "this is no listing line"});
    QVERIFY(device.ok);
    writeFile(device.root.filePath(QStringLiteral("config.dat")), "12345");
    writeFile(device.root.filePath(QStringLiteral("name with blanks.txt")), "x");
    QDir(device.root.path()).mkdir(QStringLiteral("logs"));
    TestWindow window;
    QVERIFY(connectFtp(window, device.port));

    const QStringList pane = window.messages();
    const int listed = int(pane.indexOf(QStringLiteral("Directory List:")));
    QVERIFY(listed > 0);
    // Servers may list a folder in any order, so the three lines after the heading are sorted
    // before they are compared by position.
    QStringList items = pane.mid(listed + 1, 3);
    items.sort();
    QCOMPARE(items.size(), 3);
    QVERIFY(items.at(0).startsWith(QStringLiteral("config.dat   (")));
    QVERIFY(items.at(1).startsWith(QStringLiteral("logs   (")));
    // The text "logs   (" has no 'd' of its own, so the letter must come from what is logged
    // behind the name and marks a folder.
    QVERIFY(items.at(1).contains(QLatin1Char('d')));
    QVERIFY(items.at(2).startsWith(QStringLiteral("name with blanks.txt   (")));
    // "config.dat" itself contains a 'd', so the name and the opening bracket are cut off before
    // the rest is searched.
    QVERIFY(!items.at(0).mid(int(strlen("config.dat   ("))).contains(QLatin1Char('d')));
    // Heading plus three entries puts the dashes at listed + 4. A fourth entry, such as one made
    // from the extra line, would push them down.
    QCOMPARE(pane.value(listed + 4), QStringLiteral("---"));
    if (!thirdParty)
        QVERIFY(pane.contains(QStringLiteral("FTP: NMFTP1ListItem: this is no listing line")));
}

// A first listing of a hundred thousand entries arrives whole, and the window goes on handling its
// events while the entries arrive and while they are logged: a 0 ms timer keeps firing in between.
void TestFtpSession::longListingKeepsTheWindowAnswering()
{
    constexpr int Entries = 100000;
    FtpDevice device(false, {"--extra-list-files", QString::number(Entries)});
    QVERIFY(device.ok);
    TestWindow window;
    // The most lines the message pane took between two turns of the timer.
    int longestRun = 0;
    int linesBefore = 0;
    // Keeps the largest growth of the pane between two calls. With counts of 1, 400 and 900 the
    // runs are 1, 399 and 500, and longestRun ends as 500.
    const auto measure = [&] {
        window->Messages->flush();
        const int lines = window->Messages->blockCount();
        longestRun = std::max(longestRun, lines - linesBefore);
        linesBefore = lines;
    };
    QTimer turns;
    connect(&turns, &QTimer::timeout, this, measure);
    // The timer can fire only while connectTo() lets events through, so it has to run before the
    // connection is opened.
    turns.start(0);
    QVERIFY(connectFtp(window, device.port));
    turns.stop();
    // Counts the lines logged after the last turn. Without this call a window that blocked to the
    // end would leave no long run behind.
    measure();

    const FtpListing& listing = window->session().NMFTP1->FTPDirectoryList();
    QCOMPARE(listing.count(), Entries);
    // Generated names carry a six-digit number starting at 1, so the last of 100000 shows that the
    // tail of the listing was not lost.
    QCOMPARE(listing.Name.constLast(), QStringLiteral("listed-100000.dat"));
    QCOMPARE(window.messages().constLast(), QStringLiteral("---"));
    // Fewer than 10000 lines may arrive in one run. A window that logged the listing in one go
    // would show about 100000.
    QVERIFY2(longestRun < Entries / 10, qPrintable(QString::number(longestRun)));
}

// The file holds 1500 bytes while the session is told 1000. The count of transferred bytes must
// follow the announced size, and the local file must still get all 1500 bytes.
void TestFtpSession::downloadCountsTheListedSize()
{
    FtpDevice device(false);
    QVERIFY(device.ok);
    writeFile(device.root.filePath(QStringLiteral("f.dat")), QByteArray(1500, 'f'));
    TestWindow window;
    QVERIFY(connectFtp(window, device.port));
    window->session().CurrentFileSize = 1000;
    window->session().TransferredBytes = 0;
    window->session().ExpectedBytes = 1000;
    const QString local = window.folder() + QStringLiteral("/f.dat");
    window->session().NMFTP1->Download("f.dat", local);
    QVERIFY(window.messages().contains(QStringLiteral("FTP: File transferred 1000 Bytes")));
    QCOMPARE(window->session().TransferredBytes, 1000);
    QCOMPARE(QFileInfo(local).size(), qint64(1500));
    QVERIFY(window.messages().contains(QStringLiteral("FTP: NMFTP1TransactionStart")));
    QVERIFY(window.messages().contains(QStringLiteral("FTP: NMFTP1PacketRecvd: 1500(1000)   1500(1000)")));
}

// A refused delete is logged with the server's reply and opens no error prompt, and the same
// connection must carry out the next delete.
void TestFtpSession::refusedDeleteGoesOn()
{
    FtpDevice device(false, {"--refuse", "DELE:old.dat"});
    QVERIFY(device.ok);
    writeFile(device.root.filePath(QStringLiteral("old.dat")), "old");
    writeFile(device.root.filePath(QStringLiteral("other.dat")), "other");
    TestWindow window;
    QVERIFY(connectFtp(window, device.port));
    window->session().NMFTP1->Delete("old.dat");
    QCOMPARE(window.messages().mid(window.messages().size() - 2),
             (QStringList{"FTP: Error: DEL", "FTP: Reply: 550 old.dat: Permission denied."}));
    window->session().NMFTP1->Delete("other.dat");
    QCOMPARE(window.messages().constLast(), QStringLiteral("FTP: NMFTP1Success"));
    QVERIFY(QFile::exists(device.root.filePath(QStringLiteral("old.dat"))));
    QVERIFY(!QFile::exists(device.root.filePath(QStringLiteral("other.dat"))));
    QVERIFY(window.prompts().errors.isEmpty());
}

void TestFtpSession::disconnectDuringATransfer()
{
    // The rate limit and the 8 MiB file keep the download running long enough for the disconnect
    // to fall into the middle of it.
    FtpDevice device(false, {"--rate", "1000000"});
    QVERIFY(device.ok);
    writeFile(device.root.filePath(QStringLiteral("big.dat")), QByteArray(8 * 1024 * 1024, 'b'));
    TestWindow window;
    QVERIFY(connectFtp(window, device.port));
    QObject::connect(window->session().NMFTP1, &FtpClient::OnPacketRecvd, &window.form(), [&] {
        // Packets may still be reported after the disconnect, so the check keeps the action from
        // being triggered on a closed session.
        if (window->session().NMFTP1->Connected())
            window->ActionDisconnect->trigger();
    });
    // The disconnect happens inside a signal sent during this call. Download() must cope with
    // that, return, and log no completed transfer.
    window->session().NMFTP1->Download("big.dat", window.folder() + QStringLiteral("/big.dat"));
    QVERIFY(!window->session().NMFTP1->Connected());
    QVERIFY(window.messages().contains(QStringLiteral("FTP: Connection to the server has been closed.")));
    QVERIFY(!window.messages().contains(QStringLiteral("FTP: File transferred 0 Bytes")));
    QCOMPARE(window->session().ServerType, quint8(0));
}

void TestFtpSession::dataConnectionFromAForeignAddress()
{
    FtpDevice device(false, {"--data-from", "127.0.0.2"});
    QVERIFY(device.ok);
    writeFile(device.root.filePath(QStringLiteral("secret.dat")), "x");
    TestWindow window;
    // Set before connecting, because the first listing already runs during the connect. The second
    // value bounds how long the test waits for a data connection that is not accepted.
    window->session().NMFTP1->setTimeouts(FtpClient::ReplyTimeoutMs, 1500);
    // The session counts as open although its first listing fails: the control connection is not
    // affected.
    QVERIFY(connectFtp(window, device.port));
    const QStringList pane = window.messages();
    QVERIFY(pane.contains(QStringLiteral("FTP: Error: LIST")));
    // The foreign connection must not even start a transfer, and the name it would have delivered
    // must appear nowhere in the pane.
    QVERIFY(!pane.contains(QStringLiteral("FTP: NMFTP1TransactionStart")));
    QVERIFY(!std::any_of(pane.begin(), pane.end(),
                         [](const QString& line) { return line.contains("secret.dat"); }));
}

// The window needs a full QApplication, which this macro creates. The moc include below has to
// follow the class, as Q_OBJECT is used in a .cpp file.
QTEST_MAIN(TestFtpSession)
#include "tst_ftpsession.moc"

// The FTP session without a window: opening it from Connect, the first listing in the log, and what
// the session's notifications log and count, against the simulated FTP device and pyftpdlib.

#include "FtpDevice.h"
#include "TestFiles.h"
#include "TestSession.h"
#include "base/TestHooks.h"
#include "connection/FtpClient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

namespace {

// Connects a TestSession to an FtpDevice on the loopback interface and checks what the session
// shows, logs and counts. The address goes through connectTo, which also runs the first listing,
// so the listing's lines are in the pane when the helper returns true for a session of type Ftp.
// Tests then act through commands or directly on NMFTP1 and compare the pane, the log file and the
// session's fields. Time-outs, wait divisors and signal handlers that concern the first listing
// must be set before the connection is made.
bool connectFtp(TestSession& session, int port)
{
    session.connectTo(QStringLiteral("127.0.0.1:%1").arg(port));
    return session->ServerType == DeviceKind::Ftp;
}

} // namespace

class TestFtpSession : public QObject {
    Q_OBJECT
private slots:
    // The divisor outlives a single test. A test that needs another one therefore sets it back to
    // 20 through a scope guard, so that the tests after it run with the usual waits.
    void initTestCase() { TestHooks::SetWaitDivisor(20); }

    void connectToAnEmptyRoot_data();
    void connectToAnEmptyRoot();
    void listingInTheLog_data();
    void listingInTheLog();
    void longListingKeepsTheProgramAnswering();
    void downloadCountsTheListedSize();
    void refusedDeleteGoesOn();
    void disconnectDuringATransfer();
    void disconnectDuringTheFirstListing();
    void dataConnectionFromAForeignAddress();
    void failedListingSaysWhy_data();
    void failedListingSaysWhy();
};

void TestFtpSession::connectToAnEmptyRoot_data()
{
    QTest::addColumn<bool>("thirdParty");
    QTest::newRow("simulator") << false;
    QTest::newRow("pyftpdlib") << true;
}

void TestFtpSession::connectToAnEmptyRoot()
{
    QFETCH(bool, thirdParty);
    FtpDevice device(thirdParty);
    QVERIFY(device.ok);
    TestSession session;
    QVERIFY(connectFtp(session, device.port));

    const QString peer = QStringLiteral("127.0.0.1:%1").arg(device.port);
    QCOMPARE(session->cell(1), peer);
    QCOMPARE(session->cell(2), QStringLiteral("TQC 7"));
    QCOMPARE(session.view().onConnectButton, Command::Disconnect);
    const QStringList pane = session.messages();
    QCOMPARE(pane.value(0), QStringLiteral("FTP: Connection to the server has been opened."));
    const int listed = int(pane.indexOf(QStringLiteral("Directory List:")));
    // A line that is not there gives -1. The check also guards the step back to `listed - 1`
    // below, which must not become negative.
    QVERIFY(listed > 0);
    // With nothing to list, the closing dashes follow the heading at once, and an empty line
    // stands before the heading.
    QCOMPARE(pane.mid(listed - 1), (QStringList{"", "Directory List:", "---"}));

    // The log file keeps what the pane lost: the control connection, and the login before the session.
    const QStringList file = session.logFileLines();
    const int greeting = int(file.indexOf(QStringLiteral("Connection to the server socket was closed")));
    const int authentication = int(file.indexOf(QStringLiteral("FTP: NMFTP1AuthenticationNeeded")));
    const int opened = int(file.indexOf(QStringLiteral("FTP: Connection to the server has been opened.")));
    // The three checks form a chain: a missing line gives -1 and breaks the chain at its place, so
    // passing means that all three lines exist and stand in this order.
    QVERIFY(greeting > 0);
    QVERIFY(authentication > greeting);
    QVERIFY(opened > authentication);

    QVERIFY(session.press(Command::Disconnect));
    QVERIFY(!session->NMFTP1->Connected());
    // Taken from the end of the pane, so nothing may be logged after the closing line.
    QCOMPARE(session.messages().mid(session.messages().size() - 2),
             (QStringList{"FTP: Disconnecting...", "FTP: Connection to the server has been closed."}));
    QCOMPARE(session->cell(1), QStringLiteral("???"));
    // Cell 2 keeps its text after the disconnect, while cell 1 falls back to question marks.
    QCOMPARE(session->cell(2), QStringLiteral("TQC 7"));
    QCOMPARE(session->ServerType, DeviceKind::None);
    QCOMPARE(session.view().onConnectButton, Command::Connect);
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
    // Both servers get the odd line as an argument, but only the simulator rows check further down
    // that it was reported.
    FtpDevice device(thirdParty, simArgs + QStringList{"--extra-list-line", "this is no listing line"});
    QVERIFY(device.ok);
    QVERIFY(TestFiles::writeFile(device.root.filePath(QStringLiteral("config.dat")), "12345"));
    QVERIFY(TestFiles::writeFile(device.root.filePath(QStringLiteral("name with blanks.txt")), "x"));
    QDir(device.root.path()).mkdir(QStringLiteral("logs"));
    TestSession session;
    QVERIFY(connectFtp(session, device.port));

    const QStringList pane = session.messages();
    const int listed = int(pane.indexOf(QStringLiteral("Directory List:")));
    QVERIFY(listed > 0);
    // Exactly the three lines after the heading. They are sorted because the two servers need not
    // list in the same order; the checks below rely on config.dat, logs, name with blanks.txt.
    QStringList items = pane.mid(listed + 1, 3);
    items.sort();
    QCOMPARE(items.size(), 3);
    QVERIFY(items.at(0).startsWith(QStringLiteral("config.dat   (")));
    QVERIFY(items.at(1).startsWith(QStringLiteral("logs   (")));
    // The start "logs   (" holds no letter d, so the one found here comes from the details in the
    // brackets and marks the entry as a folder.
    QVERIFY(items.at(1).contains(QLatin1Char('d')));
    QVERIFY(items.at(2).startsWith(QStringLiteral("name with blanks.txt   (")));
    // The name config.dat has a d of its own, so the start is cut off before looking for the
    // folder mark.
    QVERIFY(!items.at(0).mid(int(strlen("config.dat   ("))).contains(QLatin1Char('d')));
    // The heading is at `listed` and the three entries take the next three places, so the dashes
    // at `listed + 4` prove that the unreadable line was not shown as an entry.
    QCOMPARE(pane.value(listed + 4), QStringLiteral("---"));
    if (!thirdParty)
        QVERIFY(pane.contains(QStringLiteral("FTP: NMFTP1ListItem: this is no listing line")));
}

// A first listing of a hundred thousand entries arrives whole, and the program goes on handling its
// events while the entries arrive and while they are logged: a 0 ms timer keeps firing in between.
void TestFtpSession::longListingKeepsTheProgramAnswering()
{
    constexpr int Entries = 100000;
    // The whole listing must arrive within the first listing's deadline, which the suite's shortened
    // waits would make a few seconds: too short for 100000 lines on a loaded machine or under a
    // sanitizer. Here the product's own deadline holds.
    TestHooks::SetWaitDivisor(1);
    // A guard instead of a call at the end, because a failed QVERIFY leaves the function early.
    const auto shortenAgain = qScopeGuard([] { TestHooks::SetWaitDivisor(20); });
    FtpDevice device(false, {"--extra-list-files", QString::number(Entries)});
    QVERIFY(device.ok);
    TestSession session;
    // The most lines the message pane took between two turns of the timer.
    int longestRun = 0;
    int linesBefore = 0;
    // Adds up nothing: it takes the lines that came since the previous turn and keeps the largest
    // such number. If the pane grew from 500 to 740 lines between two turns, the run is 240.
    const auto measure = [&] {
        const int lines = int(session.view().messages.size());
        longestRun = std::max(longestRun, lines - linesBefore);
        linesBefore = lines;
    };
    QTimer turns;
    connect(&turns, &QTimer::timeout, this, measure);
    turns.start(0);
    QVERIFY(connectFtp(session, device.port));
    turns.stop();
    // Counts the lines that came after the timer's last turn; without this call a long run at the
    // very end would go unseen.
    measure();

    const FtpListing& listing = session->NMFTP1->FTPDirectoryList();
    QCOMPARE(listing.count(), Entries);
    QCOMPARE(listing.Name.constLast(), QStringLiteral("listed-100000.dat"));
    QCOMPARE(session.messages().constLast(), QStringLiteral("---"));
    // At most 9999 lines between two turns. Logging all 100000 entries in one go would give a run
    // of at least 100000 and fail.
    QVERIFY2(longestRun < Entries / 10, qPrintable(QString::number(longestRun)));
}

void TestFtpSession::downloadCountsTheListedSize()
{
    FtpDevice device(false);
    QVERIFY(device.ok);
    QVERIFY(TestFiles::writeFile(device.root.filePath(QStringLiteral("f.dat")), QByteArray(1500, 'f')));
    TestSession session;
    QVERIFY(connectFtp(session, device.port));
    // The three counters are set by hand, as a running command would have them for a file listed
    // with 1000 bytes. The file on the device has 1500, so listed and real size can be told apart
    // in the results.
    session->CurrentFileSize = 1000;
    session->TransferredBytes = 0;
    session->ExpectedBytes = 1000;
    const QString local = session.folder() + QStringLiteral("/f.dat");
    session->NMFTP1->Download("f.dat", local);
    QVERIFY(session.messages().contains(QStringLiteral("FTP: File transferred 1000 Bytes")));
    // The listed size is counted although the local file checked next holds all 1500 bytes.
    QCOMPARE(session->TransferredBytes, 1000);
    QCOMPARE(QFileInfo(local).size(), qint64(1500));
    QVERIFY(session.messages().contains(QStringLiteral("FTP: NMFTP1TransactionStart")));
    // The packet line shows the real 1500 bytes with the listed 1000 in brackets.
    QVERIFY(session.messages().contains(QStringLiteral("FTP: NMFTP1PacketRecvd: 1500(1000)   1500(1000)")));
}

void TestFtpSession::refusedDeleteGoesOn()
{
    FtpDevice device(false, {"--refuse", "DELE:old.dat"});
    QVERIFY(device.ok);
    QVERIFY(TestFiles::writeFile(device.root.filePath(QStringLiteral("old.dat")), "old"));
    QVERIFY(TestFiles::writeFile(device.root.filePath(QStringLiteral("other.dat")), "other"));
    TestSession session;
    QVERIFY(connectFtp(session, device.port));
    session->NMFTP1->Delete("old.dat");
    QCOMPARE(session.messages().mid(session.messages().size() - 2),
             (QStringList{"FTP: Error: DEL", "FTP: Reply: 550 old.dat: Permission denied."}));
    // A second command on the same connection shows that the refusal ended neither the connection
    // nor the session.
    session->NMFTP1->Delete("other.dat");
    QCOMPARE(session.messages().constLast(), QStringLiteral("FTP: NMFTP1Success"));
    QVERIFY(QFile::exists(device.root.filePath(QStringLiteral("old.dat"))));
    QVERIFY(!QFile::exists(device.root.filePath(QStringLiteral("other.dat"))));
    // The refusal is told in the pane only and must not raise an error message.
    QVERIFY(session.view().errors.isEmpty());
}

void TestFtpSession::disconnectDuringATransfer()
{
    // The limited rate keeps the 8 MiB file on its way long enough for Disconnect to arrive in the
    // middle of it.
    FtpDevice device(false, {"--rate", "1000000"});
    QVERIFY(device.ok);
    QVERIFY(TestFiles::writeFile(device.root.filePath(QStringLiteral("big.dat")),
                                 QByteArray(8 * 1024 * 1024, 'b')));
    TestSession session;
    QVERIFY(connectFtp(session, device.port));
    // Disconnect runs inside the Download call, from its progress signal, so Download must cope
    // with losing its connection and still return. The check for Connected keeps a later packet
    // signal from pressing the command again.
    QObject::connect(session->NMFTP1, &FtpClient::OnPacketRecvd, &session.session(), [&] {
        if (session->NMFTP1->Connected())
            session.press(Command::Disconnect);
    });
    session->NMFTP1->Download("big.dat", session.folder() + QStringLiteral("/big.dat"));
    QVERIFY(!session->NMFTP1->Connected());
    QVERIFY(session.messages().contains(QStringLiteral("FTP: Connection to the server has been closed.")));
    // A transfer that was cut must not be logged as a finished one, not even with 0 bytes.
    QVERIFY(!session.messages().contains(QStringLiteral("FTP: File transferred 0 Bytes")));
    QCOMPARE(session->ServerType, DeviceKind::None);
}

// Disconnect in the middle of Connect's listing ends it at once: nothing more of it is logged, and
// Connect is offered again as soon as the command returns.
void TestFtpSession::disconnectDuringTheFirstListing()
{
    FtpDevice device(false, {"--extra-list-files", "100000"});
    QVERIFY(device.ok);
    TestSession session;
    int items = 0;
    // The comparison with exactly 100 presses Disconnect once, even if more entries are signalled
    // afterwards. The handler is attached before the connection is made, because the first listing
    // runs inside connectTo.
    QObject::connect(session->NMFTP1, &FtpClient::OnListItem, &session.session(), [&] {
        if (++items == 100)
            session.press(Command::Disconnect);
    });
    session.connectTo(QStringLiteral("127.0.0.1:%1").arg(device.port));

    const QStringList pane = session.messages();
    const qsizetype closed = pane.indexOf(QStringLiteral("FTP: Connection to the server has been closed."));
    QVERIFY(closed > 0);
    const QStringList after = pane.mid(closed + 1);
    // Looks only at what follows the closing line: the hundred entries before it may have been
    // logged. On failure the first 2000 characters of the rest are printed.
    QVERIFY2(!std::any_of(after.begin(), after.end(),
                          [](const QString& line) {
                              return line.startsWith(QStringLiteral("FTP: NMFTP1ListItem: ")) ||
                                     line.startsWith(QStringLiteral("listed-"));
                          }),
             qPrintable(after.join(QLatin1Char('\n')).left(2000)));
    QVERIFY(!after.contains(QStringLiteral("Directory List:")));
    QVERIFY(!session->NMFTP1->Connected());
    // The part of the listing that had already arrived is dropped, not kept as if it were whole.
    QCOMPARE(session->NMFTP1->FTPDirectoryList().count(), 0);
    QCOMPARE(session.view().onConnectButton, Command::Connect);
    QVERIFY(session.view().isEnabled(Command::Connect));
    QVERIFY(session.view().errors.isEmpty());
}

void TestFtpSession::dataConnectionFromAForeignAddress()
{
    FtpDevice device(false, {"--data-from", "127.0.0.2"});
    QVERIFY(device.ok);
    QVERIFY(TestFiles::writeFile(device.root.filePath(QStringLiteral("secret.dat")), "x"));
    TestSession session;
    // Set before connecting, because the listing that has to fail runs as part of the connection.
    // The shorter second wait keeps the test from lasting long.
    session->NMFTP1->setTimeouts(FtpClient::ReplyTimeoutMs, 1500);
    // The session still counts as connected: a failed first listing does not undo the login.
    QVERIFY(connectFtp(session, device.port));
    const QStringList pane = session.messages();
    QVERIFY(pane.contains(QStringLiteral("FTP: Error: LIST")));
    // No transfer may even begin, and the file's name must not turn up in any line, so nothing
    // from the foreign connection was used.
    QVERIFY(!pane.contains(QStringLiteral("FTP: NMFTP1TransactionStart")));
    QVERIFY(!std::any_of(pane.begin(), pane.end(),
                         [](const QString& line) { return line.contains("secret.dat"); }));
}

void TestFtpSession::failedListingSaysWhy_data()
{
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<int>("replyTimeoutMs");
    QTest::addColumn<int>("waitDivisor");
    QTest::addColumn<QString>("reason");
    QTest::newRow("data connection reset") << QStringList{"--reset-after", "100", "--extra-list-files", "10"}
                                           << 0 << 20 << "FTP: the device reset the data connection";
    // The expected text repeats the row's 300 ms, so the time-out that was set is also the one
    // reported.
    QTest::newRow("no data within the reply time-out")
        << QStringList{"--rate", "1", "--extra-list-files", "10"} << 300 << 20
        << "FTP: no data from the device within 300 ms";
    // Every piece of data comes in time, the whole listing does not: 120 s divided by 100.
    QTest::newRow("the deadline passes") << QStringList{"--rate", "2000", "--extra-list-files", "1000"} << 0
                                         << 100 << "FTP: the device did not finish within 1200 ms";
}

// The fixed failure line of Connect's listing is followed by what happened.
void TestFtpSession::failedListingSaysWhy()
{
    QFETCH(QStringList, simArgs);
    QFETCH(int, replyTimeoutMs);
    QFETCH(int, waitDivisor);
    QFETCH(QString, reason);
    TestHooks::SetWaitDivisor(waitDivisor);
    // The third row runs with a divisor of 100; the guard gives the later rows and tests their 20
    // again, even when a check fails.
    const auto usualWaits = qScopeGuard([] { TestHooks::SetWaitDivisor(20); });
    FtpDevice device(false, simArgs);
    QVERIFY(device.ok);
    TestSession session;
    // Has to come before connectTo, which does not return until the listing has ended.
    session->NMFTP1->setTimeouts(replyTimeoutMs, 0);
    session.connectTo(QStringLiteral("127.0.0.1:%1").arg(device.port));

    const QStringList pane = session.messages();
    const qsizetype failed = pane.indexOf(QStringLiteral("FTP: Error: LIST"));
    QVERIFY2(failed >= 0, qPrintable(pane.join(QLatin1Char('\n')).right(2000)));
    // The reason must be the very next line, with nothing logged between it and the fixed failure
    // line.
    QCOMPARE(pane.value(failed + 1), reason);
}

QTEST_GUILESS_MAIN(TestFtpSession)
#include "tst_ftpsession.moc"

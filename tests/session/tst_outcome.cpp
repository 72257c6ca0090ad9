// Every command ends in one outcome value: succeeded, failed or cancelled, the first failure as the log
// shows it, and what the success rule read. The questions on the way are asked by their ids.

#include "DeviceSim.h"
#include "FtpDevice.h"
#include "TestFiles.h"
#include "TestSession.h"
#include "base/TestHooks.h"

#include <QTcpServer>
#include <QTest>

#include <cstring>

// Runs a table of scenarios through a whole session and checks how the last command ended. Each
// row names a device, simulator options and a script. The test starts the device, scripts the
// prompt answers, presses Connect and then, unless the script stops there, Save or Restore.
// Answers are queued before the press that uses them. At the end the questions asked, the sequence
// of ended commands, the outcome's state, reason and evidence, and the message log must all agree
// with the row.
Q_DECLARE_METATYPE(Question)
Q_DECLARE_METATYPE(Command)
Q_DECLARE_METATYPE(Outcome::State)

namespace {

constexpr int TransferTimeoutMs = 30000;

// What the test does after its Connect.
enum class Script {
    // Nothing is pressed after Connect, so the outcome checked is that of Connect itself.
    ConnectOnly,
    Save,             // the image, Yes
    SaveDeclined,     // the image, No
    SaveCancelled,    // the image, Yes, and Cancel once bytes have arrived
    RestoreWrongWord, // an FTP restore: the image, Yes, a word that is not "Restore"
    RestoreUnmarked,  // a stream restore of a file without markers: the image, Yes, the word, No
};

// Yields a loopback address whose port was free a moment ago, or an empty string if no port could
// be opened.
QString RefusedPortAddress()
{
    QTcpServer unused;
    // Without a port argument the system picks a free one.
    if (!unused.listen(QHostAddress::LocalHost))
        return QString();
    // The port is read while the server still listens; the server is destroyed on return, which
    // closes the port, so a later connection is refused.
    return QStringLiteral("127.0.0.1:%1").arg(unused.serverPort());
}

} // namespace

class TestOutcome : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before every data row, so the divisor is set again for each scenario.
    void init() { TestHooks::SetWaitDivisor(100); }
    void commandEnds_data();
    void commandEnds();
};

// Values in a row are streamed in the order the columns are added here, and each type must match
// its column exactly. The enum and outcome types can be columns because they are declared as
// metatypes above.
void TestOutcome::commandEnds_data()
{
    // "stream", "ftp", "silent" (a stream device that never greets, Disconnect pressed during the wait),
    // "refused" (no device), "cancel" (no address given), or an address as typed.
    QTest::addColumn<QString>("device");
    QTest::addColumn<QStringList>("simOptions");
    QTest::addColumn<Script>("script");
    QTest::addColumn<Command>("command"); // whose outcome is checked
    QTest::addColumn<Outcome::State>("state");
    // The reason exactly, or its start before "..."; "<refused>" the system's text for a refused port.
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("evidence"); // a part of it
    QTest::addColumn<QList<Question>>("asked");

    using S = Outcome::State;
    using Q = Question;
    const QStringList none;
    const QList<Question> connect{Q::ConnectAddress};
    const QList<Question> saveStream{Q::ConnectAddress, Q::SaveImageFile, Q::SaveStreamConfirm};
    // Rows that expect no reason pass an empty QString, which must match exactly; an empty
    // evidence, by contrast, matches anything.
    QTest::newRow("connect: stream device") << "stream" << none << Script::ConnectOnly << Command::Connect
                                            << S::Succeeded << QString() << "greeting read" << connect;
    QTest::newRow("connect: address not given") << "cancel" << none << Script::ConnectOnly << Command::Connect
                                                << S::Cancelled << QString() << QString() << connect;
    QTest::newRow("connect: Disconnect during the greeting wait")
        << "silent" << none << Script::ConnectOnly << Command::Connect << S::Cancelled
        << "Connection to the server socket was closed" << QString() << connect;
    // This text matches none of the device keywords in commandEnds(), so it is typed into the
    // address prompt unchanged.
    QTest::newRow("connect: invalid address")
        << "1.2.3" << none << Script::ConnectOnly << Command::Connect << S::Failed
        << "No valid IP address:1.2.3" << QString() << connect;
    // The stream port's refusal comes first, the FTP client's after it.
    QTest::newRow("connect: refused port") << "refused" << none << Script::ConnectOnly << Command::Connect
                                           << S::Failed << "<refused>" << QString() << connect;
    QTest::newRow("connect: ftp device")
        << "ftp" << none << Script::ConnectOnly << Command::Connect << S::Succeeded << QString()
        << "first listing of 1 entries" << connect;
    // The device is reachable here and only its answer to LIST is refused, yet Connect must still
    // count as failed.
    QTest::newRow("connect: ftp listing refused")
        << "ftp" << QStringList{"--refuse", "LIST:"} << Script::ConnectOnly << Command::Connect << S::Failed
        << "FTP: Error: LIST"
        << "the first listing failed" << connect;
    // The device is started with a payload of 1000 bytes, so the 1038 received include 38 bytes
    // beyond the payload.
    QTest::newRow("save: stream") << "stream" << none << Script::Save << Command::Save << S::Succeeded
                                  << QString() << "stream save: 1038 bytes received, the worker succeeded"
                                  << saveStream;
    // Answering No is a cancellation without a reason, unlike the cancelled transfer below, which
    // gives one.
    QTest::newRow("save: declined") << "stream" << none << Script::SaveDeclined << Command::Save
                                    << S::Cancelled << QString() << QString() << saveStream;
    // 200000 bytes in chunks of 1000 make 200 chunks; at 5 ms each that is about a second, which
    // leaves time to press Cancel while the transfer runs.
    QTest::newRow("save: stream cancelled")
        << "stream" << QStringList{"--payload-size", "200000", "--chunk", "1000", "--chunk-delay-ms", "5"}
        << Script::SaveCancelled << Command::Save << S::Cancelled << "Operation canceled by user"
        << "the worker failed" << saveStream;
    QTest::newRow("save: stream without trailer") << "stream" << QStringList{"--no-trailer"} << Script::Save
                                                  << Command::Save << S::Failed << "Wrong File End: ..."
                                                  << "the worker failed" << saveStream;
    // The 5 bytes are those of a.dat, the one file on the device: with its download refused, 0 of
    // 5 are moved and one step fails.
    QTest::newRow("save: ftp, a download refused")
        << "ftp" << QStringList{"--refuse", "RETR:a.dat"} << Script::Save << Command::Save << S::Failed
        << "FTP: Error: DOWNLOAD"
        << "FTP: 0 of 5 bytes moved, 1 failed steps"
        << QList<Question>{Q::ConnectAddress, Q::SaveImageFile, Q::SaveFtpConfirm};
    QTest::newRow("save: ftp") << "ftp" << none << Script::Save << Command::Save << S::Succeeded << QString()
                               << "FTP: 5 of 5 bytes moved, 0 failed steps"
                               << QList<Question>{Q::ConnectAddress, Q::SaveImageFile, Q::SaveFtpConfirm};
    QTest::newRow("restore: wrong word")
        << "ftp" << none << Script::RestoreWrongWord << Command::Restore << S::Cancelled
        << "'Restore' not entered: Restart" << QString()
        << QList<Question>{Q::ConnectAddress, Q::RestoreImageFile, Q::RestoreFtpConfirm, Q::RestoreTypedWord};
    QTest::newRow("restore: unmarked image refused")
        << "stream" << none << Script::RestoreUnmarked << Command::Restore << S::Cancelled
        << "Restore aborted: not a partition image: <image>" << QString()
        << QList<Question>{Q::ConnectAddress, Q::RestoreImageFile, Q::RestoreStreamConfirm,
                           Q::RestoreTypedWord, Q::RestoreUnmarkedImage};
}

// The fetched values are local copies, so the options and the expected reason can be adjusted
// below without touching the table.
void TestOutcome::commandEnds()
{
    QFETCH(QString, device);
    QFETCH(QStringList, simOptions);
    QFETCH(Script, script);
    QFETCH(Command, command);
    QFETCH(Outcome::State, state);
    QFETCH(QString, reason);
    QFETCH(QString, evidence);
    QFETCH(QList<Question>, asked);

    // The devices are declared before the session, so they outlive it when the test returns, even
    // from a failed check.
    DeviceSim stream;
    std::unique_ptr<FtpDevice> ftp;
    QString address = device;
    if (device == u"stream" || device == u"silent") {
        if (device == u"silent")
            simOptions << "--greeting"
                       << "none";
        // The row's own options come after the default payload size, so a row can name a size
        // again.
        QVERIFY(stream.start(QStringList{"stream", "--payload-size", "1000"} + simOptions));
        address = QStringLiteral("127.0.0.1:%1").arg(stream.port());
    } else if (device == u"ftp") {
        ftp = std::make_unique<FtpDevice>(false, simOptions);
        QVERIFY(ftp->ok);
        QVERIFY(TestFiles::writeFile(ftp->root.filePath(QStringLiteral("a.dat")), "12345"));
        address = QStringLiteral("127.0.0.1:%1").arg(ftp->port);
    } else if (device == u"refused") {
        address = RefusedPortAddress();
        QVERIFY(!address.isEmpty());
        // The expected text is taken from the system at run time, since its wording differs
        // between platforms.
        reason = QString::fromLocal8Bit(strerror(ECONNREFUSED));
    }

    TestSession session;
    ScriptedPrompts& prompts = session.prompts();
    if (device == u"cancel")
        prompts.answer(Question::ConnectAddress, ScriptedPrompts::Cancel{});
    else
        prompts.answer(Question::ConnectAddress, address);
    // Disconnect has to be pressed from inside the running Connect, because press() does not
    // return until the wait is over. The phase check holds it back until the session waits for the
    // greeting.
    if (device == u"silent") {
        session.view().onPass = [&session](int) {
            if (session->phase() == Session::Phase::GreetingWait)
                session.press(Command::Disconnect);
        };
    }
    QVERIFY(session.press(Command::Connect));
    // The hook is removed so that it cannot act during the commands that follow.
    session.view().onPass = nullptr;

    const QString image = session.folder() + QStringLiteral("/unit1.hpi");
    // The image path lies in the session's folder and is known only now, so the table carries a
    // placeholder.
    reason.replace(QStringLiteral("<image>"), image);
    switch (script) {
    case Script::ConnectOnly:
        break;
    case Script::Save:
    case Script::SaveDeclined:
    case Script::SaveCancelled:
        // The confirmation is answered without an id because the question depends on the device,
        // SaveStreamConfirm or SaveFtpConfirm; the comparison with asked below checks which one
        // came.
        prompts.answer(Question::SaveImageFile, image).answer(script != Script::SaveDeclined);
        QVERIFY(session.press(Command::Save));
        if (script == Script::SaveCancelled) {
            // Waiting for progress above zero makes sure that Cancel meets a transfer under way;
            // the macro keeps events running meanwhile.
            QTRY_VERIFY_WITH_TIMEOUT(session->progressDone() > 0, TransferTimeoutMs);
            QVERIFY(session.press(Command::Cancel));
        }
        // A save may go on after press() returns, so the outcome is read only once the worker is
        // gone.
        QTRY_VERIFY_WITH_TIMEOUT(!session->UploadWorker, TransferTimeoutMs);
        break;
    case Script::RestoreWrongWord:
        QVERIFY(TestFiles::writeFile(image, "an image"));
        // The typed word is quoted in the row's expected reason, so the two must be changed
        // together.
        prompts.answer(Question::RestoreImageFile, image)
            .answer(Question::RestoreFtpConfirm, true)
            .answer(Question::RestoreTypedWord, "Restart");
        QVERIFY(session.press(Command::Restore));
        break;
    case Script::RestoreUnmarked:
        // A file of nothing but x has no markers, which brings up the fifth question,
        // RestoreUnmarkedImage.
        QVERIFY(TestFiles::writeFile(image, QByteArray(5000, 'x')));
        prompts.answer(Question::RestoreImageFile, image)
            .answer(Question::RestoreStreamConfirm, true)
            .answer(Question::RestoreTypedWord, "Restore")
            .answer(Question::RestoreUnmarkedImage, false);
        QVERIFY(session.press(Command::Restore));
        break;
    }
    // Together these two checks catch both an answer that was never used and a question that was
    // not expected or came out of order.
    QVERIFY(prompts.exhausted());
    QCOMPARE(prompts.asked, asked);

    // One outcome for each command run, the checked one last.
    const auto& ended = session.view().ended;
    // Connect rows end one command, the others two: Connect, then Save or Restore. Pressing
    // Disconnect or Cancel adds no entry of its own.
    QCOMPARE(int(ended.size()), command == Command::Connect ? 1 : 2);
    QCOMPARE(ended.front().first, Command::Connect);
    QCOMPARE(ended.back().first, command);
    const Outcome& outcome = ended.back().second;
    QCOMPARE(outcome.state, state);
    // "Wrong File End: ..." is cut to "Wrong File End: " and compared as a prefix. The full reason
    // then replaces it, so that the exact comparisons and the log search below work for these rows
    // too.
    if (reason.endsWith(QStringLiteral("..."))) {
        reason.chop(3);
        QVERIFY2(outcome.reason.startsWith(reason), qPrintable(outcome.reason));
        reason = outcome.reason;
    }
    QCOMPARE(outcome.reason, reason);
    QVERIFY2(outcome.evidence.contains(evidence), qPrintable(outcome.evidence));
    // The session's stored outcome must agree with the one reported to the view.
    QCOMPARE(session->lastOutcome().state, state);
    QCOMPARE(session->lastOutcome().reason, reason);
    // A reason is a line of the log, as the log shows it.
    if (!reason.isEmpty())
        QVERIFY2(session.messages().contains(reason), qPrintable(session.messages().join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(TestOutcome)
#include "tst_outcome.moc"

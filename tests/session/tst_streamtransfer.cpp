// Save and Restore of a stream device, end to end: the session through a recording view, with scripted
// prompts, against the simulated device on 127.0.0.1.

#include "DeviceSim.h"
#include "TestFiles.h"
#include "TestSession.h"
#include "base/TestHooks.h"
#include "connection/ClientSocket.h"
#include "session/ByteCount.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>

#include <cerrno>
#include <cstring>

namespace {

// The recorded form of a prompt joins a leading word and the body with a bar. Tests compare it
// whole, so a change of wording, line break or punctuation in the session needs the same change
// here.
const QString SaveQuestion =
    QStringLiteral("Information|Read the user partition and save the content to a file.\n\nContinue?");
const QString TypedQuestion =
    QStringLiteral("Start Restore|Enter 'Restore' to start overwriting the harddisk data!");

// An image as a save writes it: the partition stream's markers around the payload.
QByteArray partitionImage(int payloadSize)
{
    // The payload follows a fixed formula, so an image of a given size has the same bytes in each
    // run. The values go 3, 10, 17 and on, and repeat after 256 bytes because 7 is odd. A block
    // lost, doubled or moved by a distance that is no multiple of 256 therefore shows up in a
    // comparison.
    QByteArray payload(payloadSize, '\0');
    for (int i = 0; i < payloadSize; ++i)
        payload[i] = char((i * 7 + 3) & 0xff);
    // The header has 20 bytes and the trailer 18, so an image is 38 bytes longer than its payload.
    // Tests that need a given total size pass that size minus 38.
    return "UserPartitionBeginV1" + payload + "UserPartitionEndV1";
}

QString notAnImageQuestion(const QString& path)
{
    // The path comes from the test and is joined by plain concatenation, so a percent sign in a
    // folder name can't be taken for a placeholder, as it could with arg().
    return QStringLiteral("Warning|") + path +
           QStringLiteral("\nhas no partition header or trailer: it is not a saved partition image.\n\n"
                          "Write it to the device anyway?");
}

// One simulated stream device and one session connected to it.
class StreamSession {
public:
    // A constructor can't use QVERIFY to fail the test, so the result of the start is kept in ok,
    // and each test checks it before it connects.
    explicit StreamSession(const QStringList& simArgs) { ok = sim.start(simArgs); }

    bool connect()
    {
        // The port is known only once the simulator runs, so this comes after the check of ok. The
        // result tells whether the session took its peer for a stream device, which is more than
        // the connection having opened.
        session.connectTo(QStringLiteral("127.0.0.1:%1").arg(sim.port()));
        return session->ServerType == DeviceKind::Stream;
    }
    // Messages from the first one the command logged.
    QStringList commandMessages() const
    {
        // Lines logged by connecting come before the first "Set Source: " line and are cut off, so
        // tests can compare a command's whole output without knowing them. Without such a line the
        // result is empty. With several commands in one session it would start at the first of
        // them, so a test runs a single transfer per session.
        const QStringList lines = session.messages();
        const int first = int(lines.indexOf(QRegularExpression(QStringLiteral("^Set Source: .*"))));
        return first < 0 ? QStringList{} : lines.mid(first);
    }
    bool waitForEnd(int timeoutMs = 30000)
    {
        // Processing events here lets queued calls from a worker thread reach the session, which
        // lives in the test's thread; a plain sleep would hold them back. Both worker pointers
        // must be null and the closing line must be the newest one in the same round. A timeout
        // gives false, and the caller's QVERIFY turns that into a failure.
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            if (!session->UploadWorker && !session->DownloadWorker && ended())
                return true;
        }
        return false;
    }
    bool ended() const
    {
        // With no messages the index is -1, for which value() returns an empty string, so the
        // answer is false. The prefixes cover success and error alike; which of the two it was is
        // for the test to check.
        const QStringList lines = session.messages();
        const QString last = lines.value(lines.size() - 1);
        return last.startsWith(QStringLiteral("Backup ")) || last.startsWith(QStringLiteral("Restore "));
    }

    // Members are destroyed in reverse order, so the session goes first while the simulator still
    // runs. Swapping the two would take the device away from under a live session.
    DeviceSim sim;
    TestSession session;
    bool ok = false;
};

} // namespace

// Qt Test runs the private slots in the order of their declaration and calls a test once for each
// row of the slot with the same name plus _data. Each test builds its own device and session, so a
// failure doesn't spill into the next one. What they do share is the process-wide wait divisor,
// which init() sets anew.
class TestStreamTransfer : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each test and before each data row. A test that sets the divisor
    // to 1 therefore needs no cleanup, even when it leaves early through a failed check.
    void init() { TestHooks::SetWaitDivisor(100); }

    void goodSave_data();
    void goodSave();
    void failedSave_data();
    void failedSave();
    void failedSaveKeepsTheEarlierImage();
    void declinedSaveChangesNothing();
    void cancelledSave();
    void goodRestore_data();
    void goodRestore();
    void restoreWithAStatusLineUnread();
    void restoreNotConfirmed_data();
    void restoreNotConfirmed();
    void notAPartitionImage_data();
    void notAPartitionImage();
    void typedConfirmation_data();
    void typedConfirmation();
    void unreadableImage();
    void cancelledRestore();
    void restoreLargerThan2GiB();
    void refusedStreamPortNamedFirst();
};

void TestStreamTransfer::goodSave_data()
{
    // The payload is 38 bytes short of the stream. In the second row 200 bytes make a stream of
    // 238, or 34 pieces of 7. The trailer starts at offset 220, inside the piece from 217 to 223,
    // so payload and trailer also share a piece there.
    QTest::addColumn<int>("payload");
    QTest::addColumn<QStringList>("faults");
    QTest::newRow("one piece") << 100000 << QStringList{};
    // Pieces of 7 bytes split the header over three reads and the trailer over several.
    QTest::newRow("markers split over reads") << 200 << QStringList{"--chunk", "7", "--chunk-delay-ms", "5"};
}

void TestStreamTransfer::goodSave()
{
    QFETCH(int, payload);
    QFETCH(QStringList, faults);
    // The expected bytes come from a second run of the simulator with the same size and seed,
    // which only dumps its stream to a file. The faults are left out of that run because they
    // change how the bytes are delivered and not what they are.
    const QStringList streamArgs{"stream", "--payload-size", QString::number(payload), "--seed", "5"};
    StreamSession stream(streamArgs + faults);
    QVERIFY(stream.ok);
    const QString expected = stream.session.folder() + QStringLiteral("/expected.stream");
    // execute() blocks until the program has ended, so the dump is complete when it is read below.
    // An exit code other than 0, or a program that can't be started, fails the test here and not
    // later as a puzzling difference in the data.
    QCOMPARE(QProcess::execute(QStringLiteral(HALVOR_DEVSIM_PATH),
                               streamArgs + QStringList{"--dump-stream", expected}),
             0);
    QVERIFY(stream.connect());

    const QString image = stream.session.folder() + QStringLiteral("/unit1.hpi");
    // Answers are queued before the command because the prompts come up while press() runs. Their
    // order is that of the questions: first the file name, then the confirmation.
    stream.session.prompts().answer(image).answer(true);
    QVERIFY(stream.session.press(Command::Save));
    QCOMPARE(stream.session.prompts().questions.last(), SaveQuestion);
    // The transfer may or may not still be running when press() returns, so either state is
    // accepted: Save is disabled, or no worker is left.
    QVERIFY(!stream.session.view().isEnabled(Command::Save) || stream.session->UploadWorker == nullptr);
    QVERIFY(stream.waitForEnd());

    const QByteArray sent = TestFiles::readFile(expected);
    // This guards the comparison itself: an empty or short dump would otherwise be able to match
    // an equally broken image. For the first row it is 20 + 100000 + 18 = 100038 bytes.
    QCOMPARE(sent.size(), 20 + payload + 18);
    QVERIFY(TestFiles::readFile(image) == sent);
    QCOMPARE(stream.commandMessages(),
             (QStringList{"Set Source: /morvel/part1.out.gzip", "Set Destination: " + image,
                          "Receive File Header...", "Start reading data...", "Receive File End",
                          "Connection to the server socket was closed",
                          "Total Bytes received: " + QString::number(sent.size()), "Backup successfull"}));
    // After a success the two cells agree, both giving the size of the whole stream with its
    // markers and not that of the payload.
    QCOMPARE(stream.session->cell(6), stream.session->cell(5));
    QCOMPARE(stream.session->cell(5), FormatByteCount(sent.size()));
    QCOMPARE(stream.session->barColour(Bar::Transfer), BarColour::Succeeded);
    QCOMPARE(stream.session->ServerType, DeviceKind::None);
    // The end does not recompute the commands itself: the next idle moment does. The window's idle
    // update, run here by hand:
    stream.session->UpdateActions();
    QTRY_VERIFY_WITH_TIMEOUT(stream.session.view().isEnabled(Command::Connect) &&
                                 !stream.session.view().isEnabled(Command::Cancel),
                             5000);
    // Only the image itself is left in its folder.
    QCOMPARE(QDir(stream.session.folder()).entryList({"unit1*"}, QDir::Files), QStringList{"unit1.hpi"});
}

void TestStreamTransfer::failedSave_data()
{
    // Each row breaks the stream at another point: in the header, at the trailer, and before the
    // first byte. In the last row the expected line shows 18 zero bytes, one for each byte of a
    // trailer that never came.
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QString>("reason"); // the line that says why; a trailing * matches any rest
    QTest::newRow("wrong header") << QStringList{"stream", "--wrong-header"}
                                  << "ExceptionWrong File Header: UserPartitionBeginV0";
    QTest::newRow("no trailer") << QStringList{"stream", "--no-trailer", "--payload-size", "30"}
                                << "Wrong File End: '*";
    QTest::newRow("closes at once") << QStringList{"stream", "--close-after", "0"}
                                    << "Wrong File End: '" + QStringLiteral("<0x00>").repeated(18) + "'";
}

void TestStreamTransfer::failedSave()
{
    QFETCH(QStringList, simArgs);
    QFETCH(QString, reason);
    StreamSession stream(simArgs);
    QVERIFY(stream.ok);
    QVERIFY(stream.connect());
    const QString image = stream.session.folder() + QStringLiteral("/unit1.hpi");
    stream.session.prompts().answer(image).answer(true);
    QVERIFY(stream.session.press(Command::Save));
    QVERIFY(stream.waitForEnd());

    const QStringList lines = stream.commandMessages();
    // A pattern must match exactly one line, so a reason logged twice fails as well as a missing
    // one. With a trailing star, chopped(1) removes the star and the rest is compared as a prefix;
    // otherwise the whole line must be equal.
    const auto has = [&](const QString& pattern) {
        const bool prefix = pattern.endsWith(QLatin1Char('*'));
        return std::count_if(lines.begin(), lines.end(), [&](const QString& line) {
                   return prefix ? line.startsWith(pattern.chopped(1)) : line == pattern;
               }) == 1;
    };
    QVERIFY2(has(reason), qPrintable(lines.join('\n')));
    // Either line is accepted, since the way the unfinished file is put aside can differ between
    // machines. The check that nothing is left under the image's name follows below and holds in
    // both cases.
    QVERIFY(has(QStringLiteral("File moved to Recycle Bin: '*")) ||
            has(QStringLiteral("Renaming file to : '*")));
    QVERIFY(has(QStringLiteral("Last buffer content: '*")));
    QVERIFY(has(QStringLiteral("Total Bytes received: *")));
    QCOMPARE(lines.constLast(), QStringLiteral("Backup error"));
    QVERIFY(!QFile::exists(image));
    QCOMPARE(stream.session->cell(6), QStringLiteral("---"));
    QCOMPARE(stream.session->barColour(Bar::Transfer), BarColour::Failed);
}

void TestStreamTransfer::failedSaveKeepsTheEarlierImage()
{
    StreamSession stream({"stream", "--wrong-header"});
    QVERIFY(stream.ok);
    QVERIFY(stream.connect());
    const QString image = stream.session.folder() + QStringLiteral("/unit1.hpi");
    // The file exists before Save is pressed, so the failing save targets a name already in use.
    // Its content is compared byte for byte afterwards: a save that opened the target directly
    // would already have emptied it when the wrong header came in.
    QVERIFY(TestFiles::writeFile(image, "an image saved last week"));
    stream.session.prompts().answer(image).answer(true);
    QVERIFY(stream.session.press(Command::Save));
    QVERIFY(stream.waitForEnd());
    QCOMPARE(stream.session.messages().constLast(), QStringLiteral("Backup error"));
    QCOMPARE(TestFiles::readFile(image), QByteArray("an image saved last week"));
}

void TestStreamTransfer::declinedSaveChangesNothing()
{
    StreamSession stream({"stream"});
    QVERIFY(stream.ok);
    QVERIFY(stream.connect());
    // The messages are taken after connecting, so the comparison below means that the declined
    // command logged nothing at all, not even its source and destination.
    const QStringList before = stream.session.messages();
    const QString image = stream.session.folder() + QStringLiteral("/unit1.hpi");
    stream.session.prompts().answer(image).answer(false);
    QVERIFY(stream.session.press(Command::Save));
    QCOMPARE(stream.session.messages(), before);
    // The chosen names stay in their cells although the save was declined. The connection stays up
    // too, which the connect button shows by still offering Disconnect.
    QCOMPARE(stream.session->cell(3), QStringLiteral("/morvel/part1.out.gzip"));
    QCOMPARE(stream.session->cell(4), image);
    QVERIFY(!stream.session->UploadWorker);
    QCOMPARE(stream.session.view().onConnectButton, Command::Disconnect);
    QVERIFY(!QFile::exists(image));
}

void TestStreamTransfer::cancelledSave()
{
    // The device falls silent after 5000 of the 100038 bytes, so the save can't finish by itself
    // and the cancel is sure to meet a running transfer.
    StreamSession stream({"stream", "--payload-size", "100000", "--silence-after", "5000"});
    QVERIFY(stream.ok);
    QVERIFY(stream.connect());
    const QString image = stream.session.folder() + QStringLiteral("/unit1.hpi");
    stream.session.prompts().answer(image).answer(true);
    QVERIFY(stream.session.press(Command::Save));
    QVERIFY(stream.session->UploadWorker);
    // The enabled commands are recomputed in the idle update, and no window runs one here. Without
    // this call the view would still show the commands as they were before the save.
    stream.session->UpdateActions();
    QVERIFY(stream.session.view().isEnabled(Command::Cancel));
    QVERIFY(!stream.session.view().isEnabled(Command::Save));
    // Cancelling waits until some bytes have been counted, so the test covers a save that has
    // already received data and not one that is still starting.
    QTRY_VERIFY_WITH_TIMEOUT(stream.session->cell(5) != QStringLiteral("0 Bytes") &&
                                 stream.session->cell(5) != QStringLiteral("---"),
                             10000);
    QVERIFY(stream.session.press(Command::Cancel));
    QVERIFY(stream.waitForEnd(10000));
    const QStringList lines = stream.commandMessages();
    const int cancelled = int(lines.indexOf(QStringLiteral("Operation canceled by user")));
    // Index 0 is the "Set Source" line, so a found entry is greater than 0, and a missing one
    // gives -1 and fails.
    QVERIFY(cancelled > 0);
    QCOMPARE(lines.constLast(), QStringLiteral("Backup error"));
    QCOMPARE(stream.session->barColour(Bar::Transfer), BarColour::Failed);
    QVERIFY(!QFile::exists(image));
}

void TestStreamTransfer::goodRestore_data()
{
    // The sizes are whole images. 10007 leaves a rest of 1815 after two blocks of 4096, 38 has an
    // empty payload, and 12288 ends exactly on a block, where a last partial block must be neither
    // expected nor sent.
    QTest::addColumn<int>("size");
    QTest::newRow("some bytes") << 10007;
    QTest::newRow("markers only") << 38;
    QTest::newRow("multiple of 4096") << 3 * 4096;
}

void TestStreamTransfer::goodRestore()
{
    QFETCH(int, size);
    // The folder is declared before the stream so that it is deleted after the simulator has gone,
    // which writes its two files there.
    QTemporaryDir dir;
    const QString received = dir.filePath(QStringLiteral("received.bin"));
    const QString requests = dir.filePath(QStringLiteral("requests.txt"));
    StreamSession stream({"stream", "--received", received, "--request-log", requests});
    QVERIFY(stream.ok);
    QVERIFY(stream.connect());

    const QByteArray bytes = partitionImage(size - 38);
    const QString image = stream.session.folder() + QStringLiteral("/unit1.hpi");
    QVERIFY(TestFiles::writeFile(image, bytes));
    stream.session.prompts().answer(image).answer(true).answer(QStringLiteral("Restore"));
    QVERIFY(stream.session.press(Command::Restore));
    QVERIFY(stream.waitForEnd());
    // The typed confirmation being the last question also shows that an image with both markers
    // brings up no warning about its format.
    QCOMPARE(stream.session.prompts().questions.last(), TypedQuestion);

    QCOMPARE(stream.commandMessages(),
             (QStringList{"Set Source: " + image, "Set Destination: /morvel/part1.in.gzip",
                          "Writing Header...", "Start writing data...", "Ready",
                          "Connection to the server socket was closed", "Restore successfull"}));
    // The simulator is a process of its own and may write its files slightly after the session
    // reports the end, so both are polled. The request is logged apart from the data: the received
    // file has exactly the image's size, without the request line.
    QTRY_COMPARE_WITH_TIMEOUT(TestFiles::readFile(requests), QByteArray("write /morvel/part1.in.gzip\r\n"),
                              5000);
    QTRY_COMPARE_WITH_TIMEOUT(TestFiles::readFile(received).size(), size, 5000);
    QVERIFY(TestFiles::readFile(received) == bytes);
    QCOMPARE(stream.session->barColour(Bar::Transfer), BarColour::Succeeded);
}

// The device answers the request with a line the tool never reads, and takes the data slowly: the end
// of the restore must still hand over every byte, in order, before the success.
void TestStreamTransfer::restoreWithAStatusLineUnread()
{
    // The product's end wait: the device needs longer than a shortened one to take the data.
    TestHooks::SetWaitDivisor(1);
    QTemporaryDir dir;
    const QString received = dir.filePath(QStringLiteral("received.bin"));
    // TCP makes the unread line matter. A socket closed while input is still waiting usually sends
    // a reset instead of an orderly close, and a reset can throw away data the peer hasn't read
    // yet. The slow reader keeps such data in flight at the end of the restore.
    StreamSession stream({"stream", "--received", received, "--status-text", "STATUS 0 ready\\r\\n",
                          "--receive-limit-rate", "1000000"});
    QVERIFY(stream.ok);
    QVERIFY(stream.connect());
    const QByteArray bytes = partitionImage(200000 - 38);
    const QString image = stream.session.folder() + QStringLiteral("/unit1.hpi");
    QVERIFY(TestFiles::writeFile(image, bytes));
    stream.session.prompts().answer(image).answer(true).answer(QStringLiteral("Restore"));
    QVERIFY(stream.session.press(Command::Restore));
    QVERIFY(stream.waitForEnd());

    QCOMPARE(stream.commandMessages(),
             (QStringList{"Set Source: " + image, "Set Destination: /morvel/part1.in.gzip",
                          "Writing Header...", "Start writing data...", "Ready",
                          "Connection to the server socket was closed", "Restore successfull"}));
    QTRY_COMPARE_WITH_TIMEOUT(TestFiles::readFile(received).size(), bytes.size(), 5000);
    QVERIFY(TestFiles::readFile(received) == bytes);
}

// Every byte handed to the socket, even every byte acknowledged by the device's system, is no
// restore: only the device's orderly close after the end of the data is.
void TestStreamTransfer::restoreNotConfirmed_data()
{
    // The 0.6 s in the text goes with the divisor of 100 in the rows that use it. Another divisor
    // there changes the reported time and needs another text.
    const QString unconfirmed = QStringLiteral("The device did not confirm the end of the data: it neither "
                                               "closed nor reset the connection within 0.6 s");
    const QString reset =
        QStringLiteral("The device reset the connection before it confirmed the end of the data");
    QTest::addColumn<int>("size");
    QTest::addColumn<QStringList>("fault");
    QTest::addColumn<QString>("reason");
    // The waits are shortened where the device's silence is waited for; where it resets, a write
    // waiting for the reset must not run out first.
    QTest::addColumn<int>("waitDivisor");
    // The silent rows differ in how much stays unread: all of it, 100000 bytes after 900038 were
    // taken, and 1024 bytes after 199014. The smaller the rest, the more easily system buffers
    // hide it, so the sender sees all its writes succeed.
    QTest::newRow("reads the request, then neither reads nor closes")
        << 50038 << QStringList{"--stall-after", "0"} << unconfirmed << 100;
    QTest::newRow("stops reading 100 KB before the end")
        << 1000038 << QStringList{"--stall-after", QString::number(1000038 - 100000)} << unconfirmed << 100;
    QTest::newRow("stops reading 1 KB before the end")
        << 200038 << QStringList{"--stall-after", QString::number(200038 - 1024)} << unconfirmed << 100;
    // Closing a socket with unread data makes the system send a reset, so this row expects the
    // same reason as the one that resets on purpose.
    QTest::newRow("takes 10 KB and goes away with the rest unread")
        << 1024 * 1024 << QStringList{"--close-after-receiving", "10240"} << reset << 1;
    QTest::newRow("resets after the first byte")
        << 50038 << QStringList{"--reset-after-receiving", "1"} << reset << 1;
}

void TestStreamTransfer::restoreNotConfirmed()
{
    QFETCH(int, size);
    QFETCH(QStringList, fault);
    QFETCH(QString, reason);
    QFETCH(int, waitDivisor);
    // This replaces the value set by init() and must come before the connection and the restore,
    // whose waits it governs.
    TestHooks::SetWaitDivisor(waitDivisor);
    StreamSession stream(QStringList{"stream"} + fault);
    QVERIFY(stream.ok);
    QVERIFY(stream.connect());
    const QString image = stream.session.folder() + QStringLiteral("/unit1.hpi");
    QVERIFY(TestFiles::writeFile(image, partitionImage(size - 38)));
    stream.session.prompts().answer(image).answer(true).answer(QStringLiteral("Restore"));
    QVERIFY(stream.session.press(Command::Restore));
    QVERIFY(stream.waitForEnd());

    // The reason stands where a good restore logs "Ready". Comparing the whole list also shows
    // that no success line slips in before the error.
    QCOMPARE(stream.commandMessages(),
             (QStringList{"Set Source: " + image, "Set Destination: /morvel/part1.in.gzip",
                          "Writing Header...", "Start writing data...", reason,
                          "Connection to the server socket was closed", "Restore error"}));
    QCOMPARE(stream.session->barColour(Bar::Transfer), BarColour::Failed);
}

void TestStreamTransfer::notAPartitionImage_data()
{
    // The lengths are given explicitly because the literal holds zero bytes, at the first of which
    // a plain conversion would stop. The result has a ZIP file's opening signature and ends in a
    // 22-byte end record, 5032 bytes in all.
    const QByteArray zipImage = QByteArray("PK\x03\x04\x14\0\0\0\0\0", 10) + QByteArray(5000, 'z') +
                                QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0');
    // Cutting 100 of the 6038 bytes removes the 18-byte trailer and 82 bytes of payload while the
    // header stays. The row without a header is the opposite case: mid(20) keeps the trailer. One
    // marker alone must not be enough to avoid the warning.
    const QByteArray truncatedSave = partitionImage(6000).chopped(100);
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("writeAnyway");
    QTest::newRow("ZIP image, No") << zipImage << false;
    QTest::newRow("ZIP image, Yes") << zipImage << true;
    QTest::newRow("truncated save, No") << truncatedSave << false;
    QTest::newRow("truncated save, Yes") << truncatedSave << true;
    QTest::newRow("no header, Yes") << partitionImage(6000).mid(20) << true;
    QTest::newRow("empty file, Yes") << QByteArray() << true;
}

void TestStreamTransfer::notAPartitionImage()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, writeAnyway);
    QTemporaryDir dir;
    const QString received = dir.filePath(QStringLiteral("received.bin"));
    const QString requests = dir.filePath(QStringLiteral("requests.txt"));
    StreamSession stream({"stream", "--received", received, "--request-log", requests});
    QVERIFY(stream.ok);
    QVERIFY(stream.connect());
    const QString image = stream.session.folder() + QStringLiteral("/other.hpi");
    QVERIFY(TestFiles::writeFile(image, bytes));
    ScriptedPrompts& prompts = stream.session.prompts();
    // The count is taken after connecting, so the difference below covers the questions of the
    // restore alone.
    const qsizetype asked = prompts.questions.size();
    prompts.answer(image).answer(true).answer(QStringLiteral("Restore")).answer(writeAnyway);
    QVERIFY(stream.session.press(Command::Restore));

    // The file dialog, the warning, the typed confirmation and this question.
    QCOMPARE(prompts.questions.size(), asked + 4);
    QCOMPARE(prompts.questions.last(), notAnImageQuestion(image));
    QCOMPARE(prompts.lastIcon, Prompts::Icon::Warning);
    // The default button is No, so pressing Enter without reading doesn't overwrite the device.
    QCOMPARE(prompts.lastDefault, Prompts::Button::No);
    // After a Yes the bytes go out unchanged, with no marker added, and the restore counts as a
    // success. After a No nothing may reach the device, and the connection stays open for another
    // command.
    if (writeAnyway) {
        QVERIFY(stream.waitForEnd());
        QCOMPARE(stream.session.messages().constLast(), QStringLiteral("Restore successfull"));
        QTRY_COMPARE_WITH_TIMEOUT(TestFiles::readFile(received).size(), bytes.size(), 5000);
        QVERIFY(TestFiles::readFile(received) == bytes);
        return;
    }
    QCOMPARE(stream.session.messages().constLast(),
             QStringLiteral("Restore aborted: not a partition image: ") + image);
    QVERIFY(!stream.session->DownloadWorker);
    QVERIFY(stream.session->ClientSocket->isOpen());
    // The device serves one connection after the other: once a second one is greeted, the first has
    // ended and anything sent on it has been logged.
    QVERIFY(stream.session.press(Command::Disconnect));
    QVERIFY(stream.connect());
    QVERIFY(!QFile::exists(requests));
    QVERIFY(!QFile::exists(received));
}

void TestStreamTransfer::typedConfirmation_data()
{
    // Upper and lower case don't matter, but blanks are not trimmed: any extra character refuses
    // the restore just as an empty entry does.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("starts");
    QTest::newRow("lower case") << "restore" << true;
    QTest::newRow("upper case") << "RESTORE" << true;
    QTest::newRow("trailing blank") << "Restore " << false;
    QTest::newRow("leading blank") << " Restore" << false;
    QTest::newRow("empty") << "" << false;
}

void TestStreamTransfer::typedConfirmation()
{
    QFETCH(QString, typed);
    QFETCH(bool, starts);
    StreamSession stream({"stream"});
    QVERIFY(stream.ok);
    QVERIFY(stream.connect());
    const QString image = stream.session.folder() + QStringLiteral("/unit1.hpi");
    // The 42-byte image has both markers, so the typed text alone decides whether the restore
    // starts.
    QVERIFY(TestFiles::writeFile(image, partitionImage(4)));
    const QStringList before = stream.session.messages();
    stream.session.prompts().answer(image).answer(true).answer(typed);
    QVERIFY(stream.session.press(Command::Restore));
    if (starts) {
        QVERIFY(stream.waitForEnd());
        QCOMPARE(stream.session.messages().constLast(), QStringLiteral("Restore successfull"));
    } else {
        // A refused confirmation is silent: no worker, no new message, and the connection is kept.
        QVERIFY(!stream.session->DownloadWorker);
        QCOMPARE(stream.session.messages(), before);
        QVERIFY(stream.session->ClientSocket->isOpen());
    }
}

void TestStreamTransfer::unreadableImage()
{
    StreamSession stream({"stream"});
    QVERIFY(stream.ok);
    QVERIFY(stream.connect());
    // The file is never created. Three answers are enough, because a file that can't be read
    // doesn't bring up the question about a missing header or trailer; the restore starts and then
    // ends with an error.
    const QString image = stream.session.folder() + QStringLiteral("/gone.hpi");
    stream.session.prompts().answer(image).answer(true).answer(QStringLiteral("Restore"));
    QVERIFY(stream.session.press(Command::Restore));
    QVERIFY(stream.waitForEnd());
    const QStringList lines = stream.commandMessages();
    // Entries 0 and 1 are source and destination, so these are the two lines right after them. The
    // read error comes first, and the header step is still logged after it.
    QCOMPARE(lines.mid(2, 2), (QStringList{"Can't read file " + image, "Writing Header..."}));
    QCOMPARE(lines.constLast(), QStringLiteral("Restore error"));
    QCOMPARE(stream.session->cell(6), QStringLiteral("-1 Bytes"));
}

void TestStreamTransfer::cancelledRestore()
{
    StreamSession stream({"stream", "--stall-after", "100000"});
    QVERIFY(stream.ok);
    QVERIFY(stream.connect());
    const QString image = stream.session.folder() + QStringLiteral("/unit1.hpi");
    // The device stops reading after 100000 bytes while the image holds a little over 64 MiB, far
    // more than socket buffers usually take. The writing therefore gets stuck halfway, and the
    // cancel meets an unfinished restore.
    QVERIFY(TestFiles::writeFile(image, partitionImage(64 * 1024 * 1024)));
    stream.session.prompts().answer(image).answer(true).answer(QStringLiteral("Restore"));
    QVERIFY(stream.session.press(Command::Restore));
    QTRY_VERIFY_WITH_TIMEOUT(stream.session.messages().contains(QStringLiteral("Start writing data...")),
                             10000);
    QVERIFY(stream.session.press(Command::Cancel));
    QVERIFY(stream.waitForEnd(10000));
    const QStringList lines = stream.commandMessages();
    QVERIFY(lines.indexOf(QStringLiteral("Operation canceled by user")) > 0);
    // "Ready" comes after the last byte has been written, so its absence shows that the cancel cut
    // the writing short.
    QVERIFY(!lines.contains(QStringLiteral("Ready")));
    QCOMPARE(lines.constLast(), QStringLiteral("Restore error"));
    QCOMPARE(stream.session->barColour(Bar::Transfer), BarColour::Failed);
}

void TestStreamTransfer::restoreLargerThan2GiB()
{
    // The product's own waits: this case is about the size, and 2 GiB take long enough, on a loaded
    // machine or in a sanitizer build, for a device to pause longer than a shortened wait.
    TestHooks::SetWaitDivisor(1);
    QTemporaryDir dir;
    const QString requests = dir.filePath(QStringLiteral("requests.txt"));
    StreamSession stream({"stream", "--request-log", requests});
    QVERIFY(stream.ok);
    QVERIFY(stream.connect());
    // A sparse file: 2 GiB and one chunk more, so a 32-bit size would be negative.
    const qint64 size = (qint64(1) << 31) + 4096;
    const QString image = stream.session.folder() + QStringLiteral("/large.hpi");
    {
        // The inner block closes the file, and so flushes it, before the restore opens it. Seeking
        // to 18 bytes before the end and writing the trailer there sets the full size without
        // writing the zeros between.
        QFile file(image);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write("UserPartitionBeginV1") == 20);
        QVERIFY(file.seek(size - 18) && file.write("UserPartitionEndV1") == 18);
    }
    stream.session.prompts().answer(image).answer(true).answer(QStringLiteral("Restore"));
    QVERIFY(stream.session.press(Command::Restore));
    QVERIFY(stream.waitForEnd(240000));
    QVERIFY2(stream.session.messages().constLast() == QStringLiteral("Restore successfull"),
             qPrintable(stream.session.messages().join(QLatin1Char('\n'))));
    QVERIFY(stream.session.messages().contains(QStringLiteral("Ready")));
    // 2147487744 bytes are 2048 times 1048576 plus 4096, and the cell shows the whole megabytes.
    QCOMPARE(stream.session->cell(6), QStringLiteral("2048 MB"));
}

// Nothing listens on the port: the FTP attempt on it that follows fails too, and the error names the
// stream port's refusal before the FTP client's.
void TestStreamTransfer::refusedStreamPortNamedFirst()
{
    QTcpServer unused;
    // Listening without a port number lets the system pick a free one. Closing the server then
    // leaves a port number on which a connection is refused at once, with no timeout to wait for.
    QVERIFY(unused.listen(QHostAddress::LocalHost));
    const quint16 port = unused.serverPort();
    unused.close();
    TestSession session;
    session.connectTo(QStringLiteral("127.0.0.1:%1").arg(port));
    // The reason is taken from the system's own error text, so the test doesn't depend on the
    // wording or language of the platform. It appears twice in the expected line because both
    // occurrences of %2 are filled by the same arg().
    const QString refused = QString::fromLocal8Bit(strerror(ECONNREFUSED));
    QCOMPARE(
        session.view().errors,
        QStringList{
            QStringLiteral("Stream connect to 127.0.0.1:%1: %2; FTP connect: %2").arg(port).arg(refused)});
    QCOMPARE(session->ServerType, DeviceKind::None);
}

// This main function creates a QCoreApplication without a GUI, which the event processing in the
// tests needs. The .moc file is included below because the class with Q_OBJECT is defined in a
// source file and not in a header.
QTEST_GUILESS_MAIN(TestStreamTransfer)
#include "tst_streamtransfer.moc"

// A restore of an image whose checksum file names another digest: the window asks first (a warning,
// No the default) and sends nothing unless told Yes. The session with scripted prompts against the
// simulated stream and FTP devices on 127.0.0.1.

#include "DeviceSim.h"
#include "FtpDevice.h"
#include "TestFiles.h"
#include "TestSession.h"
#include "base/TestHooks.h"
#include "image/ImageCheck.h"
#include "image/PartitionStream.h"
#include "image/ZipImageWriter.h"

#include <QCryptographicHash>
#include <QDir>
#include <QTest>

using TestFiles::readFile;
using TestFiles::writeFile;

namespace {

// Runs one restore for each combination of device kind and checksum state, then judges it by the
// questions asked and by what reached the device. Each row builds an image, puts a checksum file
// beside it or leaves it out, connects, queues the answers and presses Restore. The image has to
// be complete before its digest is taken, and the answers have to be queued before the press that
// uses them up. A declined row ends with the device untouched; the others compare the device's
// content with the image's.
enum class Checksum { None, Matching, Other };

// Writes the image's checksum file as a save leaves it, or one that names another digest.
bool writeChecksum(const QString& image, Checksum checksum)
{
    if (checksum == Checksum::None)
        return true;
    // The other digest is 64 hex digits, the length of a SHA-256 in hex (32 bytes, two digits
    // each), so it differs from the real one in value and not in form.
    const QByteArray digest =
        checksum == Checksum::Matching
            ? QCryptographicHash::hash(readFile(image), QCryptographicHash::Sha256).toHex()
            : QByteArray(64, 'a');
    return ImageCheck::WriteChecksumFile(image, digest).isEmpty();
}

const QString ChecksumQuestionStart = QStringLiteral("Warning|");
const QString ChecksumQuestionMark = QStringLiteral("does not match its checksum file");

} // namespace

// QFETCH and addColumn need the enum as a metatype, and the macro has to stand at global scope,
// outside the unnamed namespace.
Q_DECLARE_METATYPE(Checksum)

class TestRestoreChecksum : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TestHooks::SetWaitDivisor(20); }

    void restoreChecksAgainstTheChecksumFile_data();
    void restoreChecksAgainstTheChecksumFile();
};

void TestRestoreChecksum::restoreChecksAgainstTheChecksumFile_data()
{
    QTest::addColumn<bool>("ftp");
    QTest::addColumn<Checksum>("checksum");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("yes"); // the answer, when asked
    QTest::addColumn<bool>("sent");
    // Four rows for each kind, eight in all. Where asked is false, yes is never queued and its
    // value has no effect.
    for (const bool ftp : {false, true}) {
        const char* const kind = ftp ? "FTP" : "stream";
        QTest::addRow("%s, another digest, No", kind) << ftp << Checksum::Other << true << false << false;
        QTest::addRow("%s, another digest, Yes", kind) << ftp << Checksum::Other << true << true << true;
        QTest::addRow("%s, matching digest", kind) << ftp << Checksum::Matching << false << false << true;
        QTest::addRow("%s, no checksum file", kind) << ftp << Checksum::None << false << false << true;
    }
}

void TestRestoreChecksum::restoreChecksAgainstTheChecksumFile()
{
    QFETCH(bool, ftp);
    QFETCH(Checksum, checksum);
    QFETCH(bool, asked);
    QFETCH(bool, yes);
    QFETCH(bool, sent);
    QTemporaryDir dir;
    const QString received = dir.filePath(QStringLiteral("received.bin"));
    const QString requests = dir.filePath(QStringLiteral("requests.txt"));
    DeviceSim streamDevice;
    FtpDevice ftpDevice(false);
    QVERIFY(ftpDevice.ok);
    if (!ftp)
        QVERIFY(streamDevice.start({"stream", "--received", received, "--request-log", requests}));
    // A file that a restore must replace: it has to survive a refusal and be gone after an FTP
    // restore.
    QVERIFY(writeFile(ftpDevice.root.filePath(QStringLiteral("old.dat")), "on the device"));

    TestSession session;
    const QString image = session.folder() + QStringLiteral("/unit1.hpi");
    QByteArray stream;
    if (ftp) {
        const QString files = session.folder() + QStringLiteral("/files");
        QVERIFY(QDir().mkpath(files));
        QVERIFY(writeFile(files + QStringLiteral("/new.dat"), "from the image"));
        ZipImageWriter zipper;
        zipper.setBaseFolder(files);
        zipper.open(image);
        zipper.addFiles(QStringLiteral("*.*"), QString());
        zipper.close();
    } else {
        stream = PartitionStream::HeaderMarker.toByteArray() + QByteArray(5000, 'p') +
                 PartitionStream::TrailerMarker.toByteArray();
        QVERIFY(writeFile(image, stream));
    }
    QVERIFY(writeChecksum(image, checksum));

    session.connectTo(QStringLiteral("127.0.0.1:%1").arg(ftp ? ftpDevice.port : streamDevice.port()));
    QCOMPARE(session->ServerType, ftp ? DeviceKind::Ftp : DeviceKind::Stream);
    // The device's kind and its image's are one and the same.
    QCOMPARE(session->ServerType, ImageCheck::Verify(image).kind);
    // Answers are taken in order: the image's path, the confirmation, the typed word. The checksum
    // answer comes fourth, so it is queued after these.
    session.prompts().answer(image).answer(true).answer(QStringLiteral("Restore"));
    if (asked)
        session.prompts().answer(yes);
    QVERIFY(session.press(Command::Restore));

    // With no checksum question, the last one recorded is an earlier prompt, which fails the match
    // and gives the expected false.
    const QString last = session.prompts().questions.last();
    QCOMPARE(last.startsWith(ChecksumQuestionStart) && last.contains(ChecksumQuestionMark), asked);
    if (asked) {
        QCOMPARE(session.prompts().lastIcon, Prompts::Icon::Warning);
        QCOMPARE(session.prompts().lastDefault, Prompts::Button::No);
    }
    // An answer left over would mean that an expected question never came.
    QVERIFY(session.prompts().exhausted());
    if (!sent) {
        // Declined before the worker or the FTP transfer started: nothing can reach the device later.
        QVERIFY(!session->DownloadWorker);
        QVERIFY(session.messages().contains(
            QStringLiteral("Restore aborted: the image does not match its checksum file: ") + image));
        // The stream simulator is not started in the FTP rows, so its log may be missing as well
        // as empty.
        QVERIFY(!QFileInfo::exists(requests) || readFile(requests).isEmpty());
        QCOMPARE(QDir(ftpDevice.root.path()).entryList(QDir::Files), QStringList{"old.dat"});
        return;
    }
    if (ftp) {
        QCOMPARE(QDir(ftpDevice.root.path()).entryList(QDir::Files), QStringList{"new.dat"});
        QCOMPARE(readFile(ftpDevice.root.filePath(QStringLiteral("new.dat"))), QByteArray("from the image"));
    } else {
        // The stream goes out in a worker after the press has returned, so the received file is
        // polled for up to 10 seconds; the FTP result is already there when the press returns.
        QTRY_COMPARE_WITH_TIMEOUT(readFile(received), stream, 10000);
    }
}

QTEST_GUILESS_MAIN(TestRestoreChecksum)
#include "tst_restorechecksum.moc"

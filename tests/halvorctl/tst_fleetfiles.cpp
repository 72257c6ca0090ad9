// The fleet's files in its output folder, driven as functions: anything else may have put files, links,
// folders or FIFOs there, and none of them may be replaced, followed or taken for an image.

#include "FleetFiles.h"
#include "FleetSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Puts an entry of a kind at path: "file", "link-file" (a link to a file beside it), "link-zero" (a link
// to /dev/zero), "dangling" (a link to a name nothing has), "folder" or "fifo".
bool plant(const QString& kind, const QString& path)
{
    // The name in the file system's own encoding serves two ends: mkfifo needs a plain C string,
    // and the content of a "file" names its own path, so a test can tell later that the very file
    // it planted is still there.
    const QByteArray native = QFile::encodeName(path);
    if (kind == u"file")
        return TestFiles::writeFile(path, "planted " + native);
    // The target is written first and named PATH.target, so this kind adds two entries to the
    // folder. Tests that list the folder have to allow for both.
    if (kind == u"link-file")
        return TestFiles::writeFile(path + ".target", "linked") && QFile::link(path + ".target", path);
    if (kind == u"link-zero")
        return QFile::link(QStringLiteral("/dev/zero"), path);
    // Making a symbolic link doesn't need its target to exist. PATH.nowhere stays absent, and if
    // it turns up later, something wrote through the link.
    if (kind == u"dangling")
        return QFile::link(path + ".nowhere", path);
    if (kind == u"folder")
        return QDir().mkdir(path);
    if (kind == u"fifo")
        return ::mkfifo(native.constData(), 0600) == 0;
    // An unknown kind counts as a failure, so a misspelt kind in a data row stops the test at its
    // QVERIFY instead of running against an empty folder.
    return false;
}

// isSymLink() asks about the entry itself, so a dangling link still counts. QFileInfo::exists()
// follows links and would say false for it.
bool isLink(const QString& path)
{
    return QFileInfo(path).isSymLink();
}

} // namespace

// Qt Test runs each slot once per row of the slot with the same name plus _data. Every test body
// makes its own QTemporaryDir, so rows share no files and can run in any order.
class TestFleetFiles : public QObject {
    Q_OBJECT

private slots:
    void renameNeverReplaces_data();
    void renameNeverReplaces();
    void createNewRefusesTakenNames_data();
    void createNewRefusesTakenNames();
    void earlierImage_data();
    void earlierImage();
    void imageNames_data();
    void imageNames();
    void writeAtomicallyReplacesALink_data();
    void writeAtomicallyReplacesALink();
    void secondLockOfAFolder();
    void lockFileThatIsALink_data();
    void lockFileThatIsALink();
};

void TestFleetFiles::renameNeverReplaces_data()
{
    QTest::addColumn<QString>("target");
    // An empty target means that nothing is planted and the rename has to succeed. The other rows
    // name a kind for plant().
    QTest::newRow("free") << QString();
    QTest::newRow("a file") << "file";
    QTest::newRow("a dangling link") << "dangling";
    QTest::newRow("a link to a file") << "link-file";
    QTest::newRow("a folder") << "folder";
}

void TestFleetFiles::renameNeverReplaces()
{
    QFETCH(QString, target);
    QTemporaryDir dir;
    const QString from = dir.filePath("work.hpi");
    const QString to = dir.filePath("press-20240101-000000.hpi");
    QVERIFY(TestFiles::writeFile(from, "the new image"));
    if (!target.isEmpty())
        QVERIFY(plant(target, to));
    // Taken after planting, so the list holds work.hpi, the planted entry and, for "link-file",
    // its target. A refused rename has to leave exactly these names.
    const QStringList before = entriesOf(dir.path());

    // Starts as true so that the free case proves the call sets it to false. With false as the
    // start, a call that never wrote to it would pass there.
    bool taken = true;
    const QString problem = FleetFiles::RenameNoReplace(from, to, &taken);
    if (target.isEmpty()) {
        QCOMPARE(problem, QString());
        QVERIFY(!taken);
        QCOMPARE(TestFiles::readFile(to), QByteArray("the new image"));
        QVERIFY(!QFileInfo::exists(from));
        return;
    }
    QVERIFY(taken);
    QVERIFY(!problem.isEmpty());
    // A refusal must not cost the new image: the source keeps its name and its content, so the
    // caller can still try another name.
    QCOMPARE(TestFiles::readFile(from), QByteArray("the new image"));
    // Whatever had the name keeps it as it was; a link's target is never made.
    QCOMPARE(entriesOf(dir.path()), before);
    // True for "link-file" and "dangling", false for "file" and "folder". The list of names alone
    // would not show a link that had been swapped for a regular file of the same name.
    QCOMPARE(isLink(to), target.startsWith("link") || target == "dangling");
    if (target == "file")
        QCOMPARE(TestFiles::readFile(to), "planted " + QFile::encodeName(to));
    // Reading goes through the link, so this checks both that it still leads to its target and
    // that the target was not overwritten.
    if (target == "link-file")
        QCOMPARE(TestFiles::readFile(to), QByteArray("linked"));
}

void TestFleetFiles::createNewRefusesTakenNames_data()
{
    QTest::addColumn<QString>("taken");
    QTest::newRow("free") << QString();
    QTest::newRow("a file") << "file";
    QTest::newRow("a dangling link") << "dangling";
    QTest::newRow("a link to a file") << "link-file";
}

void TestFleetFiles::createNewRefusesTakenNames()
{
    QFETCH(QString, taken);
    QTemporaryDir dir;
    const QString path = dir.filePath("press-20240101-000000.log");
    if (!taken.isEmpty())
        QVERIFY(plant(taken, path));
    const QStringList before = entriesOf(dir.path());

    QString problem;
    // Starts at 0, so the EEXIST expected below can only come from the call.
    int error = 0;
    const int descriptor = FleetFiles::CreateNew(path, &problem, &error);
    if (taken.isEmpty()) {
        QVERIFY2(descriptor >= 0, qPrintable(problem));
        QVERIFY(FleetFiles::WriteAll(descriptor, "a log line\n"));
        ::close(descriptor);
        QVERIFY(FleetFiles::IsRegularFile(path));
        QCOMPARE(TestFiles::readFile(path), QByteArray("a log line\n"));
        return;
    }
    // Closed before the checks, because a failing QCOMPARE returns from the function at once and
    // would leave the descriptor open.
    if (descriptor >= 0)
        ::close(descriptor);
    QCOMPARE(descriptor, -1);
    QCOMPARE(error, EEXIST);
    QVERIFY(!problem.isEmpty());
    QCOMPARE(entriesOf(dir.path()), before);
    // A plain create follows a dangling link and makes the file it points to. This shows that the
    // link itself counted as a taken name.
    QVERIFY(!QFileInfo::exists(path + ".nowhere"));
    if (taken == "file")
        QCOMPARE(TestFiles::readFile(path), "planted " + QFile::encodeName(path));
    if (taken == "link-file")
        QCOMPARE(TestFiles::readFile(path), QByteArray("linked"));
}

void TestFleetFiles::earlierImage_data()
{
    QTest::addColumn<QString>("device");
    // What is in the folder: KIND:NAME, see plant().
    QTest::addColumn<QStringList>("planted");
    QTest::addColumn<QString>("newerStamp");
    QTest::addColumn<int>("newerCount");
    QTest::addColumn<QString>("expected");

    // The stamp that most rows search back from, with count 1. An image with this same stamp and
    // count is not earlier than itself.
    const QString newer = QStringLiteral("20240103-000000");
    // Of the four, 20240103-000000 equals the given image and 20240104-000000 is later. That
    // leaves two, and 20240102-235959 is the nearer one, a second before the limit.
    QTest::newRow("newest older by stamp")
        << "press"
        << QStringList{"file:press-20240101-000000.hpi", "file:press-20240102-235959.hpi",
                       "file:press-20240103-000000.hpi", "file:press-20240104-000000.hpi"}
        << newer << 1 << "press-20240102-235959.hpi";
    // Compared as text, "-9" would come after "-10". Compared as numbers, the counts are 1 (no
    // suffix), 2, 9 and 10, so 10 wins.
    QTest::newRow("the highest count of a stamp, as a number")
        << "press"
        << QStringList{"file:press-20240102-000000.hpi", "file:press-20240102-000000-2.hpi",
                       "file:press-20240102-000000-9.hpi", "file:press-20240102-000000-10.hpi"}
        << newer << 1 << "press-20240102-000000-10.hpi";
    // The limit is count 3 of the same stamp. Counts 1 (no suffix) and 2 are earlier, 3 is the
    // image itself and 4 is later, so -2 is expected.
    QTest::newRow("an older count of the same stamp")
        << "press"
        << QStringList{"file:press-20240103-000000.hpi", "file:press-20240103-000000-2.hpi",
                       "file:press-20240103-000000-3.hpi", "file:press-20240103-000000-4.hpi"}
        << newer << 3 << "press-20240103-000000-2.hpi";
    // The entry that isn't a regular file gets the later stamp, 20240102, and would win if names
    // alone decided. The expected answer is therefore the older regular file from 20240101.
    for (const QString& kind : {QStringLiteral("link-file"), QStringLiteral("link-zero"),
                                QStringLiteral("dangling"), QStringLiteral("folder"), QStringLiteral("fifo")})
        QTest::newRow(qPrintable("not a regular file: " + kind))
            << "press" << QStringList{"file:press-20240101-000000.hpi", kind + ":press-20240102-000000.hpi"}
            << newer << 1 << "press-20240101-000000.hpi";
    // Each decoy carries the later date 20240102, so wrongly accepting one changes the result.
    // "press-2-20240102-000000.hpi" begins with "press-" but what follows is not a stamp.
    QTest::newRow("another device's images")
        << "press"
        << QStringList{"file:press-20240101-000000.hpi", "file:press-2-20240102-000000.hpi",
                       "file:press-20240102-000000.hpi.sha256", "file:press-20240102-000000.log"}
        << newer << 1 << "press-20240101-000000.hpi";
    // The reverse of the row above: images of "press" must not count for "press-2", not even the
    // one whose own count suffix is -2.
    QTest::newRow("a device whose name another's begins")
        << "press-2"
        << QStringList{"file:press-2-20240101-000000.hpi", "file:press-20240102-000000.hpi",
                       "file:press-20240102-000000-2.hpi"}
        << newer << 1 << "press-2-20240101-000000.hpi";
    // Used as a wildcard pattern, "line[1]*?" would match "line1xy", whose image is newer. The
    // third name begins with the device's exact text but goes on with "x" where the dash belongs.
    QTest::newRow("a name with pattern characters")
        << "line[1]*?"
        << QStringList{"file:line[1]*?-20240101-000000.hpi", "file:line1xy-20240102-000000.hpi",
                       "file:line[1]*?x-20240102-000000.hpi"}
        << newer << 1 << "line[1]*?-20240101-000000.hpi";
    QTest::newRow("none but links and folders")
        << "press" << QStringList{"link-file:press-20240101-000000.hpi", "folder:press-20240102-000000.hpi"}
        << newer << 1 << QString();
    // When nothing earlier exists the result is an empty string, not the closest later image.
    QTest::newRow("only newer ones") << "press" << QStringList{"file:press-20240104-000000.hpi"} << newer << 1
                                     << QString();
}

void TestFleetFiles::earlierImage()
{
    QFETCH(QString, device);
    QFETCH(QStringList, planted);
    QFETCH(QString, newerStamp);
    QFETCH(int, newerCount);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    for (const QString& each : planted) {
        const QString kind = each.section(':', 0, 0);
        // Only the first colon separates kind from name; section(':', 1) returns everything after
        // it. "link-file" also leaves a NAME.hpi.target beside the link, a regular file that must
        // not be taken for an image either.
        QVERIFY2(plant(kind, dir.filePath(each.section(':', 1))), qPrintable(each));
    }
    const QString earlier = FleetFiles::EarlierImage(dir.path(), device, {newerStamp, newerCount});
    // The result is a full path in the folder, while the rows give bare file names. An empty
    // expectation stays empty, since dir.filePath() would turn it into the folder's path.
    QCOMPARE(earlier, expected.isEmpty() ? QString() : dir.filePath(expected));
}

void TestFleetFiles::imageNames_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("stamp");
    QTest::addColumn<int>("count");

    // A name without a suffix has count 1; written suffixes start at -2.
    QTest::newRow("plain") << "press"
                           << "press-20240101-120000.hpi" << true << "20240101-120000" << 1;
    QTest::newRow("-2") << "press"
                        << "press-20240101-120000-2.hpi" << true << "20240101-120000" << 2;
    QTest::newRow("-10") << "press"
                         << "press-20240101-120000-10.hpi" << true << "20240101-120000" << 10;
    QTest::newRow("pattern characters") << "a[1]*?"
                                        << "a[1]*?-20240101-120000.hpi" << true << "20240101-120000" << 1;
    // Count 1 is written without a suffix, so accepting "-1" would give one image two names.
    // Leading zeros, as in "-02", are refused in the rows below for the same reason.
    QTest::newRow("-1") << "press"
                        << "press-20240101-120000-1.hpi" << false << QString() << 0;
    QTest::newRow("-01") << "press"
                         << "press-20240101-120000-01.hpi" << false << QString() << 0;
    QTest::newRow("-02") << "press"
                         << "press-20240101-120000-02.hpi" << false << QString() << 0;
    QTest::newRow("-0") << "press"
                        << "press-20240101-120000-0.hpi" << false << QString() << 0;
    QTest::newRow("--2") << "press"
                         << "press-20240101-120000--2.hpi" << false << QString() << 0;
    // Twenty nines don't fit even in 64 bits. The name has to be refused, not read as a wrapped or
    // cut-off count.
    QTest::newRow("a huge count") << "press"
                                  << "press-20240101-120000-99999999999999999999.hpi" << false << QString()
                                  << 0;
    QTest::newRow("its checksum file") << "press"
                                       << "press-20240101-120000.hpi.sha256" << false << QString() << 0;
    QTest::newRow("its log") << "press"
                             << "press-20240101-120000.log" << false << QString() << 0;
    // The date part has seven digits instead of eight.
    QTest::newRow("a short stamp") << "press"
                                   << "press-2024010-120000.hpi" << false << QString() << 0;
    QTest::newRow("another device") << "press"
                                    << "press-2-20240101-120000.hpi" << false << QString() << 0;
    QTest::newRow("a name the device's begins") << "press-2"
                                                << "press-20240101-120000.hpi" << false << QString() << 0;
}

void TestFleetFiles::imageNames()
{
    QFETCH(QString, device);
    QFETCH(QString, fileName);
    QFETCH(bool, valid);
    QFETCH(QString, stamp);
    QFETCH(int, count);
    const auto image = FleetFiles::ParseImageName(device, fileName);
    QCOMPARE(image.has_value(), valid);
    // For refused names the stamp and count columns are only fillers, and there is no value to
    // read from the empty optional.
    if (!valid)
        return;
    QCOMPARE(image->stamp, stamp);
    QCOMPARE(image->count, count);
    // Parsing and naming have to be inverses: Stem() of the parsed image plus ".hpi" gives back
    // the same name, with "-2" or "-10" kept and no suffix added for count 1.
    QCOMPARE(FleetFiles::Stem(device, *image) + ".hpi", fileName);
}

void TestFleetFiles::writeAtomicallyReplacesALink_data()
{
    QTest::addColumn<QString>("planted");
    QTest::newRow("nothing") << QString();
    QTest::newRow("a file") << "file";
    QTest::newRow("a link to a file") << "link-file";
    QTest::newRow("a dangling link") << "dangling";
}

void TestFleetFiles::writeAtomicallyReplacesALink()
{
    QFETCH(QString, planted);
    QTemporaryDir dir;
    const QString path = dir.filePath("report.json");
    if (!planted.isEmpty())
        QVERIFY(plant(planted, path));

    QCOMPARE(FleetFiles::WriteAtomically(path, "{\"schema\": 2}\n"), QString());
    QVERIFY(FleetFiles::IsRegularFile(path));
    QCOMPARE(TestFiles::readFile(path), QByteArray("{\"schema\": 2}\n"));
    // The link's target is neither written nor made; no temporary file is left beside the report.
    QVERIFY(!QFileInfo::exists(path + ".nowhere"));
    // The lists are compared in order, so report.json comes before report.json.target. A leftover
    // temporary file would make the list longer and fail the comparison.
    QStringList expected{"report.json"};
    if (planted == "link-file") {
        QCOMPARE(TestFiles::readFile(path + ".target"), QByteArray("linked"));
        expected << "report.json.target";
    }
    QCOMPARE(entriesOf(dir.path()), expected);
}

void TestFleetFiles::secondLockOfAFolder()
{
    QTemporaryDir dir;
    // Kept in a local to the end of the test, so the lock is still held when the second call is
    // made.
    const FleetFiles::FolderLock first = FleetFiles::LockFolder(dir.path());
    QVERIFY2(first.file, qPrintable(first.problem));
    QCOMPARE(first.problem, QString());

    const FleetFiles::FolderLock second = FleetFiles::LockFolder(dir.path());
    QVERIFY(!second.file);
    QVERIFY(second.heldByOther);
    // Both locks are taken by this process, so the holder named is its own pid. The space after
    // the number keeps pid 12 from matching a message about pid 123.
    QVERIFY2(second.problem.contains(QStringLiteral("pid %1 ").arg(::getpid())), qPrintable(second.problem));
    QVERIFY2(second.problem.contains(dir.path()), qPrintable(second.problem));
    // The first still holds it: the lock file stays while it does.
    QVERIFY(first.file->isLocked());
    QVERIFY(FleetFiles::IsRegularFile(dir.filePath("halvorctl.lock")));
}

void TestFleetFiles::lockFileThatIsALink_data()
{
    QTest::addColumn<QString>("planted");
    QTest::newRow("a link to a file") << "link-file";
    QTest::newRow("a dangling link") << "dangling";
    QTest::newRow("a link to /dev/zero") << "link-zero";
    QTest::newRow("a folder") << "folder";
}

void TestFleetFiles::lockFileThatIsALink()
{
    QFETCH(QString, planted);
    QTemporaryDir dir;
    const QString path = dir.filePath("halvorctl.lock");
    QVERIFY(plant(planted, path));
    const QStringList before = entriesOf(dir.path());

    const FleetFiles::FolderLock lock = FleetFiles::LockFolder(dir.path());
    QVERIFY(!lock.file);
    // A lock file of the wrong kind is reported apart from a lock that is in use: the lock is
    // refused, but heldByOther stays false.
    QVERIFY(!lock.heldByOther);
    QVERIFY2(lock.problem.contains(QStringLiteral("not a regular file")), qPrintable(lock.problem));
    // The planted entry is neither removed as a stale lock nor replaced, and no other file is left
    // in the folder.
    QCOMPARE(entriesOf(dir.path()), before);
    QVERIFY(!QFileInfo::exists(path + ".nowhere"));
    if (planted == "link-file")
        QCOMPARE(TestFiles::readFile(path + ".target"), QByteArray("linked"));
}

// Runs the tests with a QCoreApplication, so no display is needed. The .moc include after it is
// required because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestFleetFiles)
#include "tst_fleetfiles.moc"

// The names and housekeeping of the working files that an FTP save or restore keeps beside the image.

#include "TestFiles.h"
#include "base/RecycleBin.h"
#include "session/WorkingFolders.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>

namespace {

// Folders and files beside the image, as a case of the tables below needs them.
void CreateNames(const QString& folder, const QStringList& folders, const QStringList& files)
{
    // Names are relative to the test's folder, and mkpath also accepts a folder that is already
    // there, so a row may list a parent and its child in either order.
    for (const QString& name : folders)
        QVERIFY(QDir(folder).mkpath(name));
    // The content does not matter here; the file only has to occupy the name.
    for (const QString& name : files)
        QVERIFY(TestFiles::writeFile(folder + QLatin1Char('/') + name, "taken"));
}

} // namespace

// Tests of the naming and disposal functions, each run on real files in a temporary folder that
// goes away with the test function. QtTest runs initTestCase first, then the other slots in the
// order of their declaration, and feeds each test the rows of the slot with the same name plus
// "_data".
class TestWorkingFolders : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void imageDriveOf_data();
    void imageDriveOf();
    void saveWorkingFolder_data();
    void saveWorkingFolder();
    void archivePathFor_data();
    void archivePathFor();
    void createUniqueDirectory_data();
    void createUniqueDirectory();
    void createUniqueDirectoryGivesUpAfterTheLastName();
    void recycleDirectoryMovesTheFolderToTheTrash_data();
    void recycleDirectoryMovesTheFolderToTheTrash();
    void recycleDirectoryRefuses_data();
    void recycleDirectoryRefuses();
    void recycleDirectoryDeletesWhereDisposalDeletes();
    void localUploadListTakesRegularFilesOnly();

private:
    // Lives as long as the test object, so the rows of the recycling tests share one trash and can
    // check what arrived there.
    QTemporaryDir dataHome_;
};

void TestWorkingFolders::initTestCase()
{
    // Recycled test folders go to a trash of their own, not to the user's.
    QVERIFY(dataHome_.isValid());
    // The variable has to be set before the first folder is recycled, because the trash is looked
    // for at Trash below this path.
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome_.path()));
}

void TestWorkingFolders::imageDriveOf_data()
{
    // The drive is the letter's place in the alphabet, in either case: C gives 3, d gives 4, z
    // gives 26. Zero means that the path names no drive.
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("drive");
    QTest::newRow("C: drive") << QStringLiteral("C:\\x.hpi") << 3;
    QTest::newRow("lower-case d: drive") << QStringLiteral("d:\\x.hpi") << 4;
    QTest::newRow("A: drive") << QStringLiteral("A:\\backup\\x.hpi") << 1;
    QTest::newRow("Z: with forward slash") << QStringLiteral("z:/x.hpi") << 26;
    // A share and a path without a drive start with a separator, so their second character is not
    // a colon and the result is 0.
    QTest::newRow("network share") << QStringLiteral("\\\\server\\share\\x.hpi") << 0;
    QTest::newRow("path without drive") << QStringLiteral("/home/tech/x.hpi") << 0;
    QTest::newRow("relative name") << QStringLiteral("x.hpi") << 0;
    // A colon in the second place is not enough; the character before it must be a letter.
    QTest::newRow("colon after a digit") << QStringLiteral("1:\\x.hpi") << 0;
    QTest::newRow("empty") << QString() << 0;
}

void TestWorkingFolders::imageDriveOf()
{
    QFETCH(QString, path);
    QFETCH(int, drive);
    QCOMPARE(ImageDriveOf(path), drive);
}

void TestWorkingFolders::saveWorkingFolder_data()
{
    // The image is unit1.hpi in each row. The expected name is the image's full name with the
    // lowest number, counted from 0, that no folder or file bears.
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("expected");
    QTest::newRow("nothing there") << QStringList() << QStringList() << QStringLiteral("unit1.hpi0");
    QTest::newRow("two folders there")
        << QStringList{QStringLiteral("unit1.hpi0"), QStringLiteral("unit1.hpi1")} << QStringList()
        << QStringLiteral("unit1.hpi2");
    // A file blocks a name just as a folder does, since no folder could be created under it.
    QTest::newRow("a file bears the first name")
        << QStringList() << QStringList{QStringLiteral("unit1.hpi0")} << QStringLiteral("unit1.hpi1");
    QTest::newRow("folder then file")
        << QStringList{QStringLiteral("unit1.hpi0")} << QStringList{QStringLiteral("unit1.hpi1")}
        << QStringLiteral("unit1.hpi2");
    // The count starts at 0 and stops at the first free name, not after the highest one: with only
    // unit1.hpi1 present the answer is unit1.hpi0.
    QTest::newRow("gap is used") << QStringList{QStringLiteral("unit1.hpi1")} << QStringList()
                                 << QStringLiteral("unit1.hpi0");
}

void TestWorkingFolders::saveWorkingFolder()
{
    QFETCH(QStringList, folders);
    QFETCH(QStringList, files);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    CreateNames(dir.path(), folders, files);

    const QString folder = SaveWorkingFolder(dir.filePath(QStringLiteral("unit1.hpi")));

    QCOMPARE(folder, dir.filePath(expected));
    // The function only chooses a name. Creating the folder is left to the caller, so nothing may
    // be there yet.
    QVERIFY(!QFileInfo::exists(folder));
}

void TestWorkingFolders::archivePathFor_data()
{
    // The archive takes the image's name with the last extension replaced by .zip; while that name
    // is taken, " (1)", " (2)" and so on go before the extension.
    QTest::addColumn<QString>("image");
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("expected");
    QTest::newRow("hpi image") << QStringLiteral("unit1.hpi") << QStringList() << QStringList()
                               << QStringLiteral("unit1.zip");
    QTest::newRow("no extension") << QStringLiteral("unit1") << QStringList() << QStringList()
                                  << QStringLiteral("unit1.zip");
    QTest::newRow("last dot only") << QStringLiteral("unit1.old.hpi") << QStringList() << QStringList()
                                   << QStringLiteral("unit1.old.zip");
    // Here the plain archive name would be the image itself, so writing the archive would destroy
    // its own source.
    QTest::newRow("zip image") << QStringLiteral("unit1.zip") << QStringList()
                               << QStringList{QStringLiteral("unit1.zip")} << QStringLiteral("unit1 (1).zip");
    // No file is created for this row, yet the plain name is still passed over. The image's own
    // name is therefore recognised by its text and without regard to case, not only by a file
    // found on disk.
    QTest::newRow("zip image in upper case")
        << QStringLiteral("unit1.ZIP") << QStringList() << QStringList() << QStringLiteral("unit1 (1).zip");
    QTest::newRow("name taken by a file")
        << QStringLiteral("unit1.hpi") << QStringList() << QStringList{QStringLiteral("unit1.zip")}
        << QStringLiteral("unit1 (1).zip");
    // The folder blocks unit1.zip and the file blocks unit1 (1).zip, which leaves number 2.
    QTest::newRow("names taken by folder and file")
        << QStringLiteral("unit1.hpi") << QStringList{QStringLiteral("unit1.zip")}
        << QStringList{QStringLiteral("unit1 (1).zip")} << QStringLiteral("unit1 (2).zip");
}

void TestWorkingFolders::archivePathFor()
{
    QFETCH(QString, image);
    QFETCH(QStringList, folders);
    QFETCH(QStringList, files);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    CreateNames(dir.path(), folders, files);

    QCOMPARE(ArchivePathFor(dir.filePath(image)), dir.filePath(expected));
}

void TestWorkingFolders::createUniqueDirectory_data()
{
    // The expected folder is the image's name without its last extension, numbered from (1) when
    // taken, and returned with a separator at its end so that a file name can be appended
    // directly.
    QTest::addColumn<QString>("image");
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("expected");
    QTest::newRow("free") << QStringLiteral("unit1.hpi") << QStringList() << QStringList()
                          << QStringLiteral("unit1/");
    QTest::newRow("base present") << QStringLiteral("unit1.hpi") << QStringList{QStringLiteral("unit1")}
                                  << QStringList() << QStringLiteral("unit1 (1)/");
    QTest::newRow("base and (1) present")
        << QStringLiteral("unit1.hpi") << QStringList{QStringLiteral("unit1"), QStringLiteral("unit1 (1)")}
        << QStringList() << QStringLiteral("unit1 (2)/");
    QTest::newRow("last extension only")
        << QStringLiteral("unit1.old.hpi") << QStringList() << QStringList() << QStringLiteral("unit1.old/");
    QTest::newRow("a file bears the base")
        << QStringLiteral("unit1.hpi") << QStringList() << QStringList{QStringLiteral("unit1")}
        << QStringLiteral("unit1 (1)/");
    // Without an extension the folder would need the very name of the image, which the test puts
    // there as a file, so the first free name is unit1 (1).
    QTest::newRow("name without dot")
        << QStringLiteral("unit1") << QStringList() << QStringList() << QStringLiteral("unit1 (1)/");
    // The slash in the name keeps the test from writing the image, whose parent folders do not
    // exist; the function has to create deep and er on its way.
    QTest::newRow("missing parents") << QStringLiteral("deep/er/unit1.hpi") << QStringList() << QStringList()
                                     << QStringLiteral("deep/er/unit1/");
}

void TestWorkingFolders::createUniqueDirectory()
{
    QFETCH(QString, image);
    QFETCH(QStringList, folders);
    QFETCH(QStringList, files);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    CreateNames(dir.path(), folders, files);
    // An image without extension is its own base name, so the image file itself takes the first name.
    if (!image.contains(QLatin1Char('/')))
        QVERIFY(TestFiles::writeFile(dir.filePath(image), "image"));

    const QString folder = CreateUniqueDirectory(dir.filePath(image));

    QCOMPARE(folder, dir.filePath(expected));
    QVERIFY(QFileInfo(folder).isDir());
    // An empty folder shows that a new one was made and not one of the row's own folders handed
    // out.
    QVERIFY(QDir(folder).isEmpty());
}

void TestWorkingFolders::createUniqueDirectoryGivesUpAfterTheLastName()
{
    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("unit1.hpi"));
    // The plain name and the numbers 1 to 9996 are taken, so exactly one name, number 9997, is
    // left for the first call.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("unit1")));
    for (int i = 1; i <= 9996; ++i)
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("unit1 (%1)").arg(i)));

    QCOMPARE(CreateUniqueDirectory(image), dir.filePath(QStringLiteral("unit1 (9997)/")));
    // With the last name used up the call reports failure by an empty string, and the next check
    // makes sure that it did not go on to number 9998.
    QCOMPARE(CreateUniqueDirectory(image), QString());
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("unit1 (9998)"))));
}

void TestWorkingFolders::recycleDirectoryMovesTheFolderToTheTrash_data()
{
    // The second column decides what the folder holds, the first what the call permits, and the
    // third whether the path ends with a separator, as the paths from CreateUniqueDirectory do.
    QTest::addColumn<bool>("recursive");
    QTest::addColumn<bool>("withSubFolder");
    QTest::addColumn<bool>("trailingSeparator");
    QTest::newRow("recursive, with sub-folder") << true << true << false;
    QTest::newRow("recursive, trailing separator") << true << true << true;
    // Without sub-folders the recursive flag is not needed, so the call has to succeed with it
    // off.
    QTest::newRow("flat folder, not recursive") << false << false << false;
}

void TestWorkingFolders::recycleDirectoryMovesTheFolderToTheTrash()
{
    QFETCH(bool, recursive);
    QFETCH(bool, withSubFolder);
    QFETCH(bool, trailingSeparator);
    QTemporaryDir dir;
    // The row's tag goes into the name because all rows share one trash, where each folder must be
    // found again under its own name. The comma is replaced, so the first row gives
    // "unit1.hpi0-recursive_ with sub-folder".
    const QString name =
        QStringLiteral("unit1.hpi0-%1").arg(QTest::currentDataTag()).replace(QLatin1Char(','), u'_');
    const QString folder = dir.filePath(name);
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(TestFiles::writeFile(folder + QStringLiteral("/config.dat"), "config"));
    if (withSubFolder)
        QVERIFY(QDir(folder).mkdir(QStringLiteral("logs")));

    // The disposal argument is left out, and the checks below show that the folder then goes to
    // the trash.
    QVERIFY(RecycleDirectory(trailingSeparator ? folder + QLatin1Char('/') : folder, recursive));

    QVERIFY(!QFileInfo::exists(folder));
    const QString trashed = dataHome_.filePath(QStringLiteral("Trash/files/") + name);
    QFile config(trashed + QStringLiteral("/config.dat"));
    QVERIFY2(config.open(QIODevice::ReadOnly), qPrintable(config.fileName()));
    QCOMPARE(config.readAll(), QByteArray("config"));
    // The sub-folder has to arrive in the trash with its parent, and must not appear there when
    // the row made none.
    QCOMPARE(QFileInfo(trashed + QStringLiteral("/logs")).isDir(), withSubFolder);
}

void TestWorkingFolders::recycleDirectoryRefuses_data()
{
    // Each row names one state of the target in which the call must return false and leave
    // everything as it was.
    QTest::addColumn<QString>("what");
    QTest::newRow("sub-folder without recursive") << QStringLiteral("sub-folder");
    QTest::newRow("missing folder") << QStringLiteral("missing");
    QTest::newRow("a file, not a folder") << QStringLiteral("file");
}

void TestWorkingFolders::recycleDirectoryRefuses()
{
    QFETCH(QString, what);
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("target"));
    if (what == QStringLiteral("sub-folder"))
        QVERIFY(QDir().mkpath(target + QStringLiteral("/logs")));
    else if (what == QStringLiteral("file"))
        QVERIFY(TestFiles::writeFile(target, "file"));
    // For the missing folder this is false, so the comparison at the end also shows that a refused
    // call creates nothing.
    const bool existed = QFileInfo::exists(target);

    // The recursive flag is off only for the sub-folder row, where it is the reason for the
    // refusal. The other two rows are refused although it is on.
    QVERIFY(!RecycleDirectory(target, what != QStringLiteral("sub-folder")));

    QCOMPARE(QFileInfo::exists(target), existed);
}

// A device's names need not be UTF-8, and a link inside the folder is removed, not what it points to.
void TestWorkingFolders::recycleDirectoryDeletesWhereDisposalDeletes()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("unit1.hpi0"));
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/logs")));
    QVERIFY(TestFiles::writeFile(folder + QStringLiteral("/logs/inner.dat"), "inner"));
    // The byte 0xE4 followed by an r is not valid UTF-8, so the path is built from raw bytes and
    // does not pass through a QString, which could not be relied on to give the same bytes back.
    const std::filesystem::path latin1Name((QFile::encodeName(folder) + "/m\xe4rz.dat").toStdString());
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before the check below.
    std::ofstream(latin1Name) << "latin1";
    QVERIFY(std::filesystem::exists(latin1Name));
    const QString outside = dir.filePath(QStringLiteral("outside.dat"));
    QVERIFY(TestFiles::writeFile(outside, "outside"));
    QVERIFY(QFile::link(outside, folder + QStringLiteral("/link.dat")));
    // This link leads to the folder's own parent. Following it would delete outside.dat and come
    // back to the folder itself.
    QVERIFY(QFile::link(dir.path(), folder + QStringLiteral("/up")));

    QVERIFY(RecycleDirectory(folder + QLatin1Char('/'), true, Disposal::Delete));

    // A folder can be removed only once it is empty, so its absence also proves that the Latin-1
    // name, the links and the sub-folder are gone.
    QVERIFY(!QFileInfo::exists(folder));
    QVERIFY(!QFileInfo::exists(dataHome_.filePath(QStringLiteral("Trash/files/unit1.hpi0"))));
    QFile kept(outside);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("outside"));
}

void TestWorkingFolders::localUploadListTakesRegularFilesOnly()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("unit1"));
    // The folder gets one entry of each kind: plain, hidden and empty files, which belong in the
    // list, and a sub-folder with a file, a link and a pipe, which do not.
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/sub")));
    QVERIFY(TestFiles::writeFile(folder + QStringLiteral("/a.dat"), "abc"));
    QVERIFY(TestFiles::writeFile(folder + QStringLiteral("/.hidden"), "hidden"));
    QVERIFY(TestFiles::writeFile(folder + QStringLiteral("/with blank.dat"), ""));
    QVERIFY(TestFiles::writeFile(folder + QStringLiteral("/sub/inner.dat"), "inner"));
    QVERIFY(QFile::link(folder + QStringLiteral("/a.dat"), folder + QStringLiteral("/link.dat")));
    // A pipe has no size to announce, and opening one for reading would block until a writer came.
    QCOMPARE(::mkfifo(QFile::encodeName(folder + QStringLiteral("/pipe")).constData(), 0600), 0);

    const QList<LocalFile> files = LocalUploadList(folder + QLatin1Char('/'));

    // The map makes the comparison independent of the order in which the files are listed.
    QMap<QString, qint64> sizes;
    for (const LocalFile& file : files) {
        // The path must hold the name's exact bytes on disk, with a single separator although the
        // folder was passed with one at its end.
        QCOMPARE(file.path.bytes(), QFile::encodeName(folder + QLatin1Char('/') + file.name));
        sizes.insert(file.name, file.size);
    }
    // Two entries of the same name would collapse into one in the map, so equal counts rule out
    // duplicates.
    QCOMPARE(files.size(), sizes.size());
    const QMap<QString, qint64> expected{
        {QStringLiteral(".hidden"), 6}, {QStringLiteral("a.dat"), 3}, {QStringLiteral("with blank.dat"), 0}};
    QCOMPARE(sizes, expected);
}

QTEST_GUILESS_MAIN(TestWorkingFolders)
#include "tst_workingfolders.moc"

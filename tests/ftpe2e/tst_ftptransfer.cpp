// Save and Restore of an FTP device, end to end: the real window with scripted prompts against the
// simulated FTP device and against pyftpdlib on 127.0.0.1.

#include "FtpDevice.h"
#include "Loader/TestSettings.h"
#include "RecordingDisk.h"
#include "TestWindow.h"
#include "connection/FtpClient.h"

#include <QAction>
#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTest>

#include <zip.h>

#include <map>

namespace {

using Tree = std::map<QString, QByteArray>; // relative path -> content; folders end with '/'

// Keys are relative to root, and missing folders are made on the way. A failed QVERIFY returns
// from this helper only; the calling test is marked as failed but runs on.
void writeTree(const QString& root, const Tree& tree)
{
    for (const auto& [name, bytes] : tree) {
        // A key such as "logs/" stands for a folder, so its bytes are not looked at. That is how a
        // test can ask for a folder with nothing in it.
        if (name.endsWith(QLatin1Char('/'))) {
            QDir(root).mkpath(name);
            continue;
        }
        // QFile::open does not create folders, so the parent has to exist first. For
        // "logs/inner.txt" that is "logs"; for "a.dat" path() gives ".", which is the root itself.
        QDir(root).mkpath(QFileInfo(name).path());
        QFile file(root + QLatin1Char('/') + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
}

// Builds its keys in the form writeTree takes, so a test can compare a whole folder with one
// QCOMPARE and also catch files that should not be there.
Tree readTree(const QString& root)
{
    Tree tree;
    // QDir::Hidden is needed for names with a leading dot: without it ".hidden" would be missing
    // from the result on Unix.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = QDir(root).relativeFilePath(path);
        if (it.fileInfo().isDir()) {
            // Folders are entered with the trailing slash and no bytes, so an empty folder still
            // counts in a comparison.
            tree[name + QLatin1Char('/')] = QByteArray();
        } else {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            tree[name] = file.readAll();
        }
    }
    return tree;
}

struct ZipEntry {
    QString name;
    QByteArray data;
    int method;
};

// Returns the entries in archive order. An archive that cannot be opened gives the same empty
// vector as one without entries, so a test that expects zero entries has to check separately that
// the file exists.
std::vector<ZipEntry> readZip(const QString& path)
{
    std::vector<ZipEntry> entries;
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!archive)
        return entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, i, 0, &stat);
        // The buffer has the uncompressed size from the directory. It keeps its zero bytes if the
        // entry cannot be opened, and the entry is still listed under its name.
        QByteArray data(qsizetype(stat.size), '\0');
        if (zip_file_t* file = zip_fopen_index(archive, i, 0)) {
            zip_fread(file, data.data(), stat.size);
            zip_fclose(file);
        }
        entries.push_back({QString::fromUtf8(stat.name), data, int(stat.comp_method)});
    }
    // Nothing was changed, so the archive is let go without the write step that zip_close stands
    // for.
    zip_discard(archive);
    return entries;
}

// Entries are stored uncompressed, so their bytes stand unchanged in the file. The broken image
// test relies on this when it alters a byte at a fixed offset.
void writeZip(const QString& path, const std::vector<std::pair<QString, QByteArray>>& entries)
{
    if (entries.empty()) {
        // libzip writes no file for an archive without entries: the end record alone is a valid ZIP.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The record is 22 bytes long: the 4 bytes of the signature and 18 zero bytes, which say
        // no entries, no directory and no comment.
        file.write(QByteArray("PK\x05\x06") + QByteArray(18, '\0'));
        return;
    }
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    QVERIFY(archive);
    std::vector<QByteArray> keep;
    for (const auto& [name, data] : entries) {
        // libzip does not copy the buffer and reads it only in zip_close, so the bytes must live
        // until then. When the vector grows, the QByteArray objects move but their heap data stays
        // where it is, so pointers handed out earlier remain valid.
        keep.push_back(data);
        zip_source_t* source =
            zip_source_buffer(archive, keep.back().constData(), zip_uint64_t(data.size()), 0);
        const zip_int64_t index = zip_file_add(archive, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
        QVERIFY(index >= 0);
        QCOMPARE(zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_STORE, 0), 0);
    }
    // The file is written here, not in the loop, so this call must come while keep still holds the
    // data.
    QCOMPARE(zip_close(archive), 0);
}

// Gives the same bytes for the same size and seed, so a test can build the expected content again
// instead of keeping it. With seed 1 the bytes start 7, 38, 69; at i = 9 the sum 286 wraps to 30.
// Seed 2 differs from seed 1 at every position, so mixed-up files are noticed. i * 31 stays within
// int up to about 69 million bytes.
QByteArray bytesOf(int size, int seed)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + seed * 7) & 0xff);
    return bytes;
}

const QString SaveQuestion =
    QStringLiteral("Information|Read image data and save the content to a file.\n\nContinue?");

// The lines the command logs itself, without the FTP session's own.
QStringList commandLines(const QStringList& lines)
{
    // Checks on neighbouring lines, such as the last four of a save, would break if session lines
    // like "FTP: File transferred 1000 Bytes" came in between.
    QStringList own;
    for (const QString& line : lines)
        if (!line.startsWith(QStringLiteral("FTP")))
            own << line;
    return own;
}

// Returns the outcome instead of checking it here, so that the QVERIFY in the test ends the test
// itself when there is no connection. ServerType 2 is what counts as connected to an FTP device.
bool connectFtp(TestWindow& window, const FtpDevice& device)
{
    window.connectTo(QStringLiteral("127.0.0.1:%1").arg(device.port));
    return window->ServerType == 2;
}

// The answers are queued before the trigger because the command asks while it runs: first for the
// image file, then for the confirmation. Callers check the results right after this returns,
// without waiting. Note the direction: saving from the device goes through ActionUpload, restoring
// through ActionDownload.
void save(TestWindow& window, const QString& image)
{
    window.prompts().answer(image).answer(true);
    window->ActionUpload->trigger();
}

// A restore overwrites the device, so it takes one answer more than a save: after the file and the
// confirmation comes the typed word "Restore". The order of the answers must match the order of
// the prompts.
void restore(TestWindow& window, const QString& image)
{
    window.prompts().answer(image).answer(true).answer(QStringLiteral("Restore"));
    window->ActionDownload->trigger();
}

} // namespace

// Each test builds its own device and window, so the tests do not depend on each other's files or
// on their order. Qt Test runs a slot once for each row of the slot with the same name plus
// "_data". Only the settings made in initTestCase hold for the whole run.
class TestFtpTransfer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QApplication::setApplicationDisplayName(QStringLiteral("Norvane Remote Backup"));
        TestSettings::setWaitDivisor(20);
    }

    void saveIntoZipImage_data();
    void saveIntoZipImage();
    void saveBesideEarlierWorkingFolders();
    void saveOfAnEmptyRoot();
    void zipImageFlushedBeforeTheRename_data();
    void zipImageFlushedBeforeTheRename();
    void cancelDuringDownloads();
    void unsafeListedNameFailsTheSave();
    void restoreFromZipImage_data();
    void restoreFromZipImage();
    void restoreOfAnEmptyImage();
    void restoreFlattensFolderParts();
    void restoreOfABrokenImageLeavesTheDevice_data();
    void restoreOfABrokenImageLeavesTheDevice();
    void cancelDuringUploads();
};

void TestFtpTransfer::saveIntoZipImage_data()
{
    QTest::addColumn<bool>("thirdParty");
    QTest::addColumn<QString>("folderSize");
    // The two simulator rows differ in the size passed for folders, as a folder must be skipped
    // whether it is listed with 0 or 4096 bytes. The empty string in the last row means that no
    // such option is passed.
    QTest::newRow("simulator, folder size 0") << false << "0";
    QTest::newRow("simulator, folder size 4096") << false << "4096";
    QTest::newRow("pyftpdlib") << true << "";
}

void TestFtpTransfer::saveIntoZipImage()
{
    QFETCH(bool, thirdParty);
    QFETCH(QString, folderSize);
    FtpDevice device(thirdParty,
                     folderSize.isEmpty() ? QStringList{} : QStringList{"--dir-size", folderSize});
    QVERIFY(device.ok);
    // Only a.dat and b.dat belong in the image. data.~1 and the folder logs are there to be left
    // out, each in its own way.
    const Tree files{{"a.dat", bytesOf(3000, 1)},
                     {"b.dat", bytesOf(70000, 2)},
                     {"data.~1", "old copy"},
                     {"logs/", {}},
                     {"logs/inner.txt", "below the root"}};
    writeTree(device.root.path(), files);

    TestWindow window;
    QVERIFY(connectFtp(window, device));
    const QString image = window.folder() + QStringLiteral("/unit1.hpi");
    save(window, image);
    QCOMPARE(window.prompts().questions.last(), SaveQuestion);

    const std::vector<ZipEntry> entries = readZip(image);
    std::map<QString, QByteArray> stored;
    for (const ZipEntry& entry : entries) {
        QCOMPARE(entry.method, ZIP_CM_STORE);
        stored[entry.name] = entry.data;
    }
    // The map makes the check independent of the order of the entries. It also shows that neither
    // data.~1 nor anything below logs got in.
    QCOMPARE(stored,
             (std::map<QString, QByteArray>{{"a.dat", files.at("a.dat")}, {"b.dat", files.at("b.dat")}}));

    const QStringList lines = commandLines(window.messages());
    QVERIFY(lines.contains(QStringLiteral("Directory List:")));
    QVERIFY(lines.contains(QStringLiteral("Ignoring (directory or wrong file size): logs")));
    QVERIFY(lines.contains(QStringLiteral("Downloading :a.dat")));
    QVERIFY(lines.contains(QStringLiteral("Downloading :b.dat")));
    // data.~1 is fetched like any other file and is left out only afterwards, when the archive is
    // made. The folder logs is already passed over before the download.
    QVERIFY(lines.contains(QStringLiteral("Downloading :data.~1")));
    // The order matters: the archive is made only after all transfers have succeeded, it gets the
    // image's name only when complete, and the working folder goes last.
    QCOMPARE(lines.mid(lines.size() - 4),
             (QStringList{"Files successfully transfered!",
                          "Compressing archive: Please wait...(this may take a few minutes)!!!",
                          "File renamed from '" + window.folder() + "/unit1.zip' to '" + image + "'",
                          "Temporary directory removed"}));
    // unit1.hpi0 is the working folder for the downloads and unit1.zip the archive before its
    // rename. Neither may stay behind.
    QVERIFY(!QFileInfo::exists(window.folder() + QStringLiteral("/unit1.hpi0")));
    QVERIFY(!QFileInfo::exists(window.folder() + QStringLiteral("/unit1.zip")));
    QCOMPARE(window->ServerType, quint8(0));
    QCOMPARE(TMainForm::barColour(window->Progress), QColor(0, 128, 0));
    // A save only reads, so the device must hold the same tree as before, including the files that
    // were skipped.
    QCOMPARE(readTree(device.root.path()), files);
}

// The working folder is named after the image with a number added. With 0 and 1 taken, the save
// has to leave both folders and their files alone, and the next number, unit1.hpi2, must not
// remain afterwards.
void TestFtpTransfer::saveBesideEarlierWorkingFolders()
{
    FtpDevice device(false);
    QVERIFY(device.ok);
    writeTree(device.root.path(), {{"a.dat", "A"}});
    TestWindow window;
    writeTree(window.folder(), {{"unit1.hpi0/keep.txt", "0"}, {"unit1.hpi1/keep.txt", "1"}});
    QVERIFY(connectFtp(window, device));
    const QString image = window.folder() + QStringLiteral("/unit1.hpi");
    save(window, image);
    QCOMPARE(readZip(image).size(), size_t(1));
    QCOMPARE(readTree(window.folder() + QStringLiteral("/unit1.hpi0")), (Tree{{"keep.txt", "0"}}));
    QCOMPARE(readTree(window.folder() + QStringLiteral("/unit1.hpi1")), (Tree{{"keep.txt", "1"}}));
    QVERIFY(!QFileInfo::exists(window.folder() + QStringLiteral("/unit1.hpi2")));
}

void TestFtpTransfer::saveOfAnEmptyRoot()
{
    FtpDevice device(false);
    QVERIFY(device.ok);
    TestWindow window;
    QVERIFY(connectFtp(window, device));
    const QStringList connectLines = window.messages();
    const int listed = int(connectLines.indexOf(QStringLiteral("Directory List:")));
    // indexOf gives -1 when the heading is missing. Requiring more than 0 covers that and also
    // makes at(listed - 1) valid in the next check.
    QVERIFY(listed > 0);
    QCOMPARE(connectLines.at(listed - 1), QString());
    QCOMPARE(connectLines.value(listed + 1), QStringLiteral("---"));
    const QString image = window.folder() + QStringLiteral("/empty.hpi");
    save(window, image);
    // This has to be checked on its own, because readZip would also return zero entries for an
    // image that was never written.
    QVERIFY(QFileInfo::exists(image));
    QCOMPARE(readZip(image).size(), size_t(0));
    QVERIFY(window.messages().contains(QStringLiteral("Files successfully transfered!")));
}

void TestFtpTransfer::zipImageFlushedBeforeTheRename_data()
{
    QTest::addColumn<QString>("failing");
    QTest::addColumn<int>("stepsTaken");
    // stepsTaken counts the disk steps up to and including the failing one: 1 if the archive's
    // flush fails, 2 if the folder's flush fails, and 3 with the rename.
    QTest::newRow("every step succeeds") << QString() << 3;
    QTest::newRow("the archive cannot be flushed") << "flush file" << 1;
    QTest::newRow("its folder cannot be flushed") << "flush folder" << 2;
}

void TestFtpTransfer::zipImageFlushedBeforeTheRename()
{
    QFETCH(QString, failing);
    QFETCH(int, stepsTaken);
    FtpDevice device(false);
    QVERIFY(device.ok);
    writeTree(device.root.path(), {{"a.dat", bytesOf(3000, 1)}});
    TestWindow window;
    // An older image under the same name shows what a failed save does to it.
    writeTree(window.folder(), {{"unit1.hpi", "the image saved last week"}});
    QVERIFY(connectFtp(window, device));
    RecordingDisk disk;
    disk.failing = failing;
    // The bar turns green or red when the end is reported.
    disk.endReported = [&window] {
        const QColor colour = TMainForm::barColour(window->Progress);
        return colour == QColor(0, 128, 0) || colour == QColor(255, 0, 0);
    };
    const QString image = window.folder() + QStringLiteral("/unit1.hpi");
    const QString archive = window.folder() + QStringLiteral("/unit1.zip");
    save(window, image);

    const QStringList allSteps{"flush file " + archive, "flush folder " + window.folder(),
                               "rename " + archive + " -> " + image};
    // mid(0, 2), for example, leaves the two flushes without the rename. So the check covers both
    // the order of the steps and that nothing follows a failed one.
    QCOMPARE(disk.steps, allSteps.mid(0, stepsTaken));
    const QStringList lines = commandLines(window.messages());
    if (failing.isEmpty()) {
        QVERIFY(lines.contains("File renamed from '" + archive + "' to '" + image + "'"));
        QCOMPARE(readZip(image).size(), size_t(1));
        QCOMPARE(TMainForm::barColour(window->Progress), QColor(0, 128, 0));
        return;
    }
    const int renameLine =
        int(lines.indexOf("File could not be renamed from '" + archive + "' to '" + image + "'"));
    QVERIFY2(renameLine >= 0, qPrintable(lines.join('\n')));
    QCOMPARE(lines.value(renameLine + 1), "Reason: " + RecordingDisk::systemText(EIO));
    // The rename is the step that replaces the old image. As it was not reached, the old content
    // must still be there in full.
    QCOMPARE(readTree(window.folder()).at("unit1.hpi"), QByteArray("the image saved last week"));
    QCOMPARE(TMainForm::barColour(window->Progress), QColor(255, 0, 0));
}

void TestFtpTransfer::cancelDuringDownloads()
{
    FtpDevice device(false, {"--rate", "2000000"});
    QVERIFY(device.ok);
    writeTree(device.root.path(), {{"a.dat", bytesOf(4000000, 1)}, {"b.dat", bytesOf(1000, 2)}});
    TestWindow window;
    QVERIFY(connectFtp(window, device));
    // Connected only after the login, so that its traffic cannot set off the cancel. The slot runs
    // for each packet and may trigger the action more than once. With the form as context the
    // connection ends with it, which matters because the lambda refers to the local window.
    QObject::connect(window->NMFTP1, &FtpClient::OnPacketRecvd, &window.form(), [&] {
        if (window->ActionCancel->isEnabled() || window->FtpBusy)
            window->ActionCancel->trigger();
    });
    const QString image = window.folder() + QStringLiteral("/unit1.hpi");
    save(window, image);
    const QStringList lines = window.messages();
    QVERIFY(lines.contains(QStringLiteral("Operation canceled by user")));
    QVERIFY(lines.contains(QStringLiteral("Files NOT successfully transfered!")));
    // b.dat may have been announced by the time the cancel takes effect, but it must not have
    // arrived whole. The check fails only if both lines are there; 1000 is the size of b.dat.
    QVERIFY(!lines.contains(QStringLiteral("Downloading :b.dat")) ||
            !lines.contains("FTP: File transferred 1000 Bytes"));
    QVERIFY(!QFileInfo::exists(image));
    QVERIFY(!QFileInfo::exists(window.folder() + QStringLiteral("/unit1.zip")));
    QVERIFY(!QFileInfo::exists(window.folder() + QStringLiteral("/unit1.hpi0")));
    QCOMPARE(TMainForm::barColour(window->Progress), QColor(255, 0, 0));
    QVERIFY(!window->NMFTP1->Connected());
}

// A listed name that would leave the working folder is never used as a local path; its size keeps the
// save from passing, so the image is not taken for complete.
void TestFtpTransfer::unsafeListedNameFailsTheSave()
{
    FtpDevice device(false,
                     {"--extra-list-line", "-rw-r--r--   1 owner    group           5 Jan 01 12:00 ../evil"});
    QVERIFY(device.ok);
    writeTree(device.root.path(), {{"a.dat", "A"}});
    TestWindow window;
    QVERIFY(connectFtp(window, device));
    const QString image = window.folder() + QStringLiteral("/unit1.hpi");
    save(window, image);
    const QStringList lines = window.messages();
    QVERIFY(lines.contains(QStringLiteral("Ignoring (directory or wrong file size): ../evil")));
    QVERIFY(!lines.contains(QStringLiteral("Downloading :../evil")));
    QVERIFY(lines.contains(QStringLiteral("Files NOT successfully transfered!")));
    QVERIFY(!QFileInfo::exists(image));
    // Seen from the working folder unit1.hpi0, "../evil" would be a file right beside the image,
    // so this is the place to look.
    QVERIFY(!QFileInfo::exists(window.folder() + QStringLiteral("/evil")));
    QCOMPARE(TMainForm::barColour(window->Progress), QColor(255, 0, 0));
}

void TestFtpTransfer::restoreFromZipImage_data()
{
    QTest::addColumn<bool>("thirdParty");
    QTest::newRow("simulator") << false;
    QTest::newRow("pyftpdlib") << true;
}

void TestFtpTransfer::restoreFromZipImage()
{
    QFETCH(bool, thirdParty);
    FtpDevice device(thirdParty);
    QVERIFY(device.ok);
    writeTree(device.root.path(), {{"old.dat", "old"}, {"sub/", {}}, {"sub/deep.dat", "deep"}});
    TestWindow window;
    const QString image = window.folder() + QStringLiteral("/unit1.hpi");
    writeZip(image, {{"a.dat", bytesOf(5000, 3)}, {"b.dat", bytesOf(300000, 4)}, {".hidden", "dot file"}});
    QVERIFY(connectFtp(window, device));
    restore(window, image);

    // The root's files are replaced by those of the image, so old.dat is gone. Folders on the
    // device are not touched: sub keeps its file although the image knows nothing of it.
    QCOMPARE(readTree(device.root.path()), (Tree{{"a.dat", bytesOf(5000, 3)},
                                                 {"b.dat", bytesOf(300000, 4)},
                                                 {".hidden", "dot file"},
                                                 {"sub/", {}},
                                                 {"sub/deep.dat", "deep"}}));
    const QStringList lines = commandLines(window.messages());
    const QStringList expectedOrder{"Copying Archive... (this may take a while!!!)",
                                    "Unzipping Archive... (this may take a few minutes!!!)",
                                    "Deleting temporary Archive.",
                                    "Cleaning up target directory.",
                                    "Deleting: old.dat",
                                    "Temporary directory removed",
                                    "Files successfully transfered!"};
    // Each search starts behind the previous hit, so the lines must appear in this order but may
    // have others between them. A missing line gives -1, which is never greater than at, not even
    // in the first round.
    int at = -1;
    for (const QString& line : expectedOrder) {
        const int next = int(lines.indexOf(line, at + 1));
        QVERIFY2(next > at, qPrintable(line));
        at = next;
    }
    // The order of the uploads among themselves is left open. They only have to come after the old
    // file is deleted and before the local folder they are read from is removed.
    for (const QString name : {"a.dat", "b.dat", ".hidden"}) {
        const int uploading = int(lines.indexOf(QStringLiteral("Uploading :") + name));
        QVERIFY(uploading > lines.indexOf(QStringLiteral("Deleting: old.dat")));
        QVERIFY(uploading < lines.indexOf(QStringLiteral("Temporary directory removed")));
    }
    QVERIFY(!lines.contains(QStringLiteral("Deleting: sub")));
    QVERIFY(!QFileInfo::exists(window.folder() + QStringLiteral("/unit1")));
    QVERIFY(!QFileInfo::exists(window.folder() + QStringLiteral("/unit1.zip")));
    // The restore works on a copy, unit1.zip, which it deletes. The user's image itself must
    // remain.
    QVERIFY(QFileInfo::exists(image));
    QCOMPARE(TMainForm::barColour(window->Progress), QColor(0, 128, 0));
}

void TestFtpTransfer::restoreOfAnEmptyImage()
{
    FtpDevice device(false);
    QVERIFY(device.ok);
    writeTree(device.root.path(), {{"old.dat", "old"}});
    TestWindow window;
    const QString image = window.folder() + QStringLiteral("/empty.hpi");
    writeZip(image, {});
    QVERIFY(connectFtp(window, device));
    restore(window, image);
    // An image without entries is valid: the root is cleared, nothing is uploaded, and the restore
    // counts as successful.
    QCOMPARE(readTree(device.root.path()), Tree{});
    QVERIFY(window.messages().contains(QStringLiteral("Files successfully transfered!")));
}

void TestFtpTransfer::restoreFlattensFolderParts()
{
    FtpDevice device(false);
    QVERIFY(device.ok);
    TestWindow window;
    const QString image = window.folder() + QStringLiteral("/parts.hpi");
    // Only the last part of an entry's name is used. a/x.dat and b/x.dat both become x.dat, so the
    // later one wins and is uploaded once. "../y.dat" becomes y.dat and must not land beside the
    // image, one level above the unpacking folder.
    writeZip(image, {{"a/x.dat", "first"}, {"b/x.dat", "second"}, {"../y.dat", "escaped"}});
    QVERIFY(connectFtp(window, device));
    restore(window, image);
    QCOMPARE(readTree(device.root.path()), (Tree{{"x.dat", "second"}, {"y.dat", "escaped"}}));
    QCOMPARE(window.messages().count(QStringLiteral("Uploading :x.dat")), 1);
    QVERIFY(!QFileInfo::exists(window.folder() + QStringLiteral("/y.dat")));
}

void TestFtpTransfer::restoreOfABrokenImageLeavesTheDevice_data()
{
    QTest::addColumn<QByteArray>("kind");
    QTest::newRow("truncated zip") << QByteArray("truncated");
    QTest::newRow("corrupt entry") << QByteArray("corrupt");
    QTest::newRow("stream image") << QByteArray("stream");
}

void TestFtpTransfer::restoreOfABrokenImageLeavesTheDevice()
{
    QFETCH(QByteArray, kind);
    FtpDevice device(false);
    QVERIFY(device.ok);
    const Tree before{{"old.dat", "old"}, {"keep.dat", bytesOf(1000, 9)}};
    writeTree(device.root.path(), before);
    TestWindow window;
    const QString image = window.folder() + QStringLiteral("/broken.hpi");
    if (kind == "stream") {
        // This file is not a ZIP at all, while the other two kinds start from a valid archive that
        // is then damaged.
        writeTree(window.folder(), {{"broken.hpi", "UserPartitionBeginV1payloadUserPartitionEndV1"}});
    } else {
        writeZip(image, {{"a.dat", bytesOf(50000, 1)}, {"b.dat", bytesOf(50000, 2)}});
        QFile file(image);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        // Cutting off half the file removes the directory at its end, so the archive cannot be
        // opened. The changed byte leaves the structure whole: a.dat takes a little over 50000
        // bytes, so offset 60000 lies in b.dat, whose checksum then no longer matches.
        if (kind == "truncated")
            bytes.truncate(bytes.size() / 2);
        else
            bytes[60000] = char(bytes[60000] ^ 0x55); // inside b.dat's stored data
        // After readAll the position is at the old end. Without the seek the new bytes would be
        // written there, behind a gap.
        file.resize(0);
        file.seek(0);
        file.write(bytes);
    }
    QVERIFY(connectFtp(window, device));
    restore(window, image);
    // The image must unpack completely before the device is changed. In the corrupt case a.dat is
    // intact, yet it must not be uploaded and old.dat must not be deleted.
    QCOMPARE(readTree(device.root.path()), before);
    const QStringList lines = window.messages();
    // Only the start of the line is compared, as the reason behind it depends on the kind of
    // damage.
    QVERIFY(std::any_of(lines.begin(), lines.end(), [](const QString& line) {
        return line.startsWith(QStringLiteral("Exception while unzipping: "));
    }));
    QVERIFY(!lines.contains(QStringLiteral("Cleaning up target directory.")));
    QCOMPARE(lines.constLast(), QStringLiteral("Temporary directory removed"));
    QVERIFY(lines.contains(QStringLiteral("Files NOT successfully transfered!")));
    QVERIFY(!QFileInfo::exists(window.folder() + QStringLiteral("/broken")));
    QCOMPARE(TMainForm::barColour(window->Progress), QColor(255, 0, 0));
    QVERIFY(!window->NMFTP1->Connected());
}

void TestFtpTransfer::cancelDuringUploads()
{
    FtpDevice device(false);
    QVERIFY(device.ok);
    writeTree(device.root.path(), {{"old.dat", "old"}});
    TestWindow window;
    const QString image = window.folder() + QStringLiteral("/unit1.hpi");
    // Two files are needed: the first is cancelled on its way, and the second shows that the loop
    // does not go on.
    writeZip(image, {{"a.dat", bytesOf(3000000, 1)}, {"b.dat", bytesOf(3000000, 2)}});
    QVERIFY(connectFtp(window, device));
    QObject::connect(window->NMFTP1, &FtpClient::OnPacketSent, &window.form(), [&] {
        if (window->FtpBusy)
            window->ActionCancel->trigger();
    });
    restore(window, image);
    const QStringList lines = window.messages();
    QVERIFY(lines.contains(QStringLiteral("Operation canceled by user")));
    QVERIFY(lines.contains(QStringLiteral("Files NOT successfully transfered!")));
    // The upload loop stops before the next file.
    QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^Uploading :"))).size(), 1);
    QVERIFY(!QFileInfo::exists(window.folder() + QStringLiteral("/unit1")));
    QCOMPARE(TMainForm::barColour(window->Progress), QColor(255, 0, 0));
}

// Provides main() with the application object the window needs. The moc file has to be included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestFtpTransfer)
#include "tst_ftptransfer.moc"

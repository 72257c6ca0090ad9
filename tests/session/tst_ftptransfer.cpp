// Save and Restore of an FTP device, end to end: the session with scripted prompts against the
// simulated FTP device and against pyftpdlib on 127.0.0.1.

#include "FtpDevice.h"
#include "RecordingDisk.h"
#include "SmallDisk.h"
#include "TestFiles.h"
#include "TestSession.h"
#include "base/RecycleBin.h"
#include "base/TestHooks.h"
#include "connection/FtpClient.h"

#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStorageInfo>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <QtEndian>

#include <zip.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

namespace {

using Tree = TestFiles::Files; // relative path -> content; folders end with '/'

// Runs whole Save and Restore commands and compares the device's folder, the image, the working
// folder and the logged lines with what was there before. A typical test fills the device or
// writes an image, connects, lets `save` or `restore` queue the prompt answers and press the
// command, and then checks the outcome; `linesOf` cuts out the lines of that one command. Images
// are read and written with libzip, or byte by byte where libzip would convert a name or could not
// produce the archive. Failures come from simulator arguments, pyftpdlib's access limits or hooks,
// and `cleanup` takes the path and size hooks back.
struct ZipEntry {
    QString name;
    QByteArray data;
    // The compression method's number; the save test expects ZIP_CM_STORE for each entry.
    int method;
};

// An archive that cannot be opened gives the same empty list as one without entries. A test that
// expects no entries must therefore check by itself that the file exists, as saveOfAnEmptyRoot
// does.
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
        // Filled with zeros up to the size the archive declares. An entry that cannot be opened or
        // read whole keeps zeros in the rest, and the caller's comparison of the contents then
        // shows it.
        QByteArray data(qsizetype(stat.size), '\0');
        if (zip_file_t* file = zip_fopen_index(archive, i, 0)) {
            zip_fread(file, data.data(), stat.size);
            zip_fclose(file);
        }
        entries.push_back({QString::fromUtf8(stat.name), data, int(stat.comp_method)});
    }
    // Closes the archive without writing anything back, which is all that reading needs.
    zip_discard(archive);
    return entries;
}

// Entry names are written as the bytes given, without the UTF-8 flag.
void writeZip(const QString& path, const std::vector<std::pair<QByteArray, QByteArray>>& entries)
{
    if (entries.empty()) {
        // libzip writes no file for an archive without entries: the end record alone is a valid ZIP.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The end record has a fixed part of 22 bytes: the four of its signature and 18 more,
        // which are all zero here because there are no entries, no directory and no comment.
        file.write(QByteArray("PK\x05\x06") + QByteArray(18, '\0'));
        return;
    }
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    // A failed check leaves only this helper. The test is marked as failed, but its next lines
    // still run.
    QVERIFY(archive);
    // libzip reads the buffers only in zip_close, and the 0 given to zip_source_buffer leaves
    // their ownership here. This vector keeps them alive until then. When it grows, the QByteArray
    // objects move but their data on the heap does not, so pointers handed out earlier stay valid.
    std::vector<QByteArray> keep;
    for (const auto& [name, data] : entries) {
        keep.push_back(data);
        zip_source_t* source =
            zip_source_buffer(archive, keep.back().constData(), zip_uint64_t(data.size()), 0);
        const zip_int64_t index = zip_file_add(archive, name.constData(), source, ZIP_FL_ENC_RAW);
        QVERIFY(index >= 0);
        // Stored entries have their bytes unchanged in the file. The test with the corrupt entry
        // relies on this when it flips a byte at a fixed place.
        QCOMPARE(zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_STORE, 0), 0);
    }
    QCOMPARE(zip_close(archive), 0);
}

// A ZIP64 archive of one deflated entry that holds no data but declares the given uncompressed size,
// in its local header and in the central directory alike, as a hostile tool would write it.
void writeZipClaiming(const QString& path, const QByteArray& name, quint64 declared)
{
    // The length is given explicitly, because the literal's second byte is zero and would
    // otherwise end the string early.
    const QByteArray deflatedNothing("\x03\x00", 2);
    // The three helpers copy a number's bytes as they lie in memory. ZIP wants the lowest byte
    // first, hence the assertion below that the machine is little-endian.
    const auto u16 = [](quint16 value) { return QByteArray(reinterpret_cast<const char*>(&value), 2); };
    const auto u32 = [](quint32 value) { return QByteArray(reinterpret_cast<const char*>(&value), 4); };
    const auto u64 = [](quint64 value) { return QByteArray(reinterpret_cast<const char*>(&value), 8); };
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN);
    // Version 4.5, deflated, 1980-01-01, CRC 0, both sizes in the ZIP64 field.
    const QByteArray common = u16(45) + u16(0) + u16(8) + u16(0) + u16(0x21) + u32(0) + u32(0xFFFFFFFF) +
                              u32(0xFFFFFFFF) + u16(quint16(name.size())) + u16(20);
    // The ZIP64 field: its number 1, the length 16 of what follows, then the two 64-bit sizes.
    // With the four bytes of number and length this makes the 20 that `common` announces as the
    // length of the extra data.
    const QByteArray zip64 = u16(1) + u16(16) + u64(declared) + u64(quint64(deflatedNothing.size()));
    // `common` holds the fields that both headers have in the same order, from the needed version
    // to the length of the extra data, so the claimed size cannot differ between them.
    const QByteArray local = "PK\x03\x04" + common + name + zip64 + deflatedNothing;
    // The central header has one more version in front and the comment length, disk, attributes
    // and offset behind. The offset is 0 because the local header opens the file.
    const QByteArray central =
        "PK\x01\x02" + u16(45) + common + u16(0) + u16(0) + u16(0) + u32(0) + u32(0) + name + zip64;
    // One entry on this disk and one in all. The directory's offset is the size of the local part,
    // as the directory follows it directly.
    const QByteArray end = "PK\x05\x06" + u16(0) + u16(0) + u16(1) + u16(1) + u32(quint32(central.size())) +
                           u32(quint32(local.size())) + u16(0);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Compares the written length with the sum of the parts, so a short write fails here and not
    // later as a puzzling refusal of the image.
    QCOMPARE(file.write(local + central + end), local.size() + central.size() + end.size());
}

// Files whose names are bytes that need not be UTF-8, which QFile cannot name: name -> content.
using RawFiles = std::map<QByteArray, QByteArray>;

// The folder goes through Qt's encoding, while the name's bytes are appended as they are. An empty
// name gives the folder itself with a slash at its end, which is how the readers below ask for a
// listing.
std::filesystem::path rawPath(const QString& folder, const QByteArray& name)
{
    return std::filesystem::path(QFile::encodeName(folder).toStdString()) / name.toStdString();
}

void writeRawFiles(const QString& folder, const RawFiles& files)
{
    for (const auto& [name, bytes] : files) {
        std::ofstream out(rawPath(folder, name), std::ios::binary);
        out.write(bytes.constData(), bytes.size());
        QVERIFY(out.good());
    }
}

// The regular files directly in the folder.
RawFiles readRawFiles(const QString& folder)
{
    RawFiles files;
    for (const auto& entry : std::filesystem::directory_iterator(rawPath(folder, {}))) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // The name is taken as the bytes the file system returns, without a detour through
        // QString, in which bytes that are no UTF-8 would be lost.
        files[QByteArray::fromStdString(entry.path().filename().string())] = QByteArray::fromStdString(bytes);
    }
    return files;
}

// QTemporaryDir cannot remove a file whose name is no UTF-8: such files go first, when this ends.
class RawFilesRemoval {
public:
    // Declare it after the devices and the session whose folders it gets. Locals are destroyed in
    // reverse order, so it then empties the folders before their QTemporaryDir tries to remove
    // them.
    explicit RawFilesRemoval(QStringList folders)
        : folders_(std::move(folders))
    {
    }
    ~RawFilesRemoval()
    {
        // The overloads that take an error code report a failure without throwing, as a destructor
        // needs. A folder that cannot be listed gives an empty loop, and the error itself is not
        // looked at.
        std::error_code error;
        for (const QString& folder : folders_)
            for (const auto& entry : std::filesystem::directory_iterator(rawPath(folder, {}), error))
                std::filesystem::remove_all(entry.path(), error);
    }

private:
    QStringList folders_;
};

// An archive's entries as its central directory holds them: name bytes -> the UTF-8 flag (bit 11 of the
// general purpose flags) and the data of a stored entry. Read by hand, because libzip would hand out
// a name without the flag converted from code page 437.
using RawZipEntries = std::map<QByteArray, std::pair<bool, QByteArray>>;

// An archive that cannot be opened or has no end record gives an empty map, which fails the
// comparison in the test.
RawZipEntries readRawZip(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray zip = file.readAll();
    const auto u16 = [&zip](qsizetype at) { return qFromLittleEndian<quint16>(zip.constData() + at); };
    const auto u32 = [&zip](qsizetype at) { return qFromLittleEndian<quint32>(zip.constData() + at); };
    // Searched from the back because the end record closes the archive, and the same four bytes
    // could occur in stored data before it. The 22 bytes are its fixed part, which must lie inside
    // the file before its fields are read.
    const qsizetype end = zip.lastIndexOf(QByteArrayView("PK\x05\x06"));
    if (end < 0 || end + 22 > zip.size())
        return {};
    RawZipEntries entries;
    // At offset 16 the end record holds the start of the central directory, and at offset 10 the
    // number of entries. The loop also stops at the first place that does not begin with a
    // directory entry's signature.
    qsizetype at = u32(end + 16);
    for (int i = 0; i < u16(end + 10) && zip.mid(at, 4) == "PK\x01\x02"; ++i) {
        const QByteArray name = zip.mid(at + 46, u16(at + 28));
        const qsizetype local = u32(at + 42);
        // The local header has its own name and extra lengths, and the latter may differ from the
        // one in the directory. The start of the data is therefore computed from the local header,
        // 30 fixed bytes and both lengths, while the compressed size comes from the directory.
        const QByteArray data = zip.mid(local + 30 + u16(local + 26) + u16(local + 28), u32(at + 20));
        // 0x800 is bit 11. For an entry that is not stored the data would be compressed, so it is
        // left empty.
        entries[name] = {(u16(at + 8) & 0x800) != 0, u16(at + 10) == ZIP_CM_STORE ? data : QByteArray()};
        // To the next directory entry: 46 fixed bytes, then the name, the extra data and the
        // comment. A name of 9 bytes with neither of the others moves on by 55.
        at += 46 + u16(at + 28) + u16(at + 30) + u16(at + 32);
    }
    return entries;
}

// Repeatable content that depends on the seed: with seed 1 the bytes begin 7, 38, 69, with seed 2
// they begin 14, 45, 76. The step of 31 is odd, so all 256 values occur before the pattern
// repeats. Seeds 256 apart give the same bytes, as 256 * 7 is a multiple of 256.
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
    QStringList own;
    for (const QString& line : lines)
        if (!line.startsWith(QStringLiteral("FTP")))
            own << line;
    return own;
}

// The first listing runs inside connectTo, and its lines are in the pane when this returns. A test
// that wants only the lines of its command calls linesOf after this.
bool connectFtp(TestSession& session, const FtpDevice& device)
{
    session.connectTo(QStringLiteral("127.0.0.1:%1").arg(device.port));
    return session->ServerType == DeviceKind::Ftp;
}

void save(TestSession& session, const QString& image)
{
    // The answers are queued before the command is pressed, because the prompts come up while
    // press is running, and they are used in this order: the image's path, then yes to the
    // question. The command has ended when press returns.
    session.prompts().answer(image).answer(true);
    session.press(Command::Save);
}

void restore(TestSession& session, const QString& image)
{
    // One answer more than for a save: the word Restore as the third.
    session.prompts().answer(image).answer(true).answer(QStringLiteral("Restore"));
    session.press(Command::Restore);
}

// The lines a command adds to the pane, the FTP session's own included.
QStringList linesOf(TestSession& session, const std::function<void()>& command)
{
    // Works because the pane only grows during a command: everything beyond the earlier length
    // belongs to it.
    const qsizetype before = session.messages().size();
    command();
    return session.messages().mid(before);
}

bool anyLineStartsWith(const QStringList& lines, const QString& start)
{
    return std::any_of(lines.begin(), lines.end(),
                       [&start](const QString& line) { return line.startsWith(start); });
}

// One line of the simulator's Unix-style listing for a five-letter name of a file under 100 MB, line
// end included: a data connection cut after this many bytes and a few more delivers one whole line.
constexpr int SimListingLineBytes = 62;
// 62 + 20 = 82 bytes: the first file's line whole and the start of the second. The client thus
// holds one usable entry when the connection breaks, and the tests show that it does not act on
// it.
const QString CutAfterOneLine = QString::number(SimListingLineBytes + 20);

const QByteArray EarlierImage = "the earlier image of this device";

// A failed FTP save: the earlier image at the chosen path unchanged, no archive, no working folder.
void verifyFailedSave(TestSession& session, const QStringList& lines, const QString& image)
{
    QVERIFY(lines.contains(QStringLiteral("Files NOT successfully transfered!")));
    QVERIFY(!lines.contains(QStringLiteral("Files successfully transfered!")));
    QCOMPARE(TestFiles::readFile(image), EarlierImage);
    // The archive is built as unit1.zip beside the chosen unit1.hpi, and the downloads go to
    // unit1.hpi0. Both names follow from the image's name, so this helper fits only tests that
    // save to unit1.hpi.
    QVERIFY(!QFileInfo::exists(session.folder() + QStringLiteral("/unit1.zip")));
    QVERIFY(!QFileInfo::exists(session.folder() + QStringLiteral("/unit1.hpi0")));
    QCOMPARE(session->barColour(Bar::Transfer), BarColour::Failed);
}

// Saves onto an earlier image at unit1.hpi and returns the lines of the save.
QStringList saveOverEarlierImage(TestSession& session, const FtpDevice& device)
{
    // QVERIFY cannot stand here, as it returns without a value and this function returns a list.
    // qFail marks the test as failed and the function goes on.
    if (!TestFiles::writeFile(session.folder() + QStringLiteral("/unit1.hpi"), EarlierImage))
        QTest::qFail("the earlier image could not be written", __FILE__, __LINE__);
    // An empty list also fails the caller, whose checks look for lines that it does not hold.
    if (!connectFtp(session, device))
        return {};
    return linesOf(session, [&] { save(session, session.folder() + QStringLiteral("/unit1.hpi")); });
}

} // namespace

class TestFtpTransfer : public QObject {
    Q_OBJECT
private slots:
    // Shortens the waits for the whole class; no test here sets another divisor.
    void initTestCase() { TestHooks::SetWaitDivisor(20); }

    void saveIntoZipImage_data();
    void saveIntoZipImage();
    void saveBesideEarlierWorkingFolders();
    void saveFromADeviceWithAFixedDataPort();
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
    void cancelDuringUnpacking();
    void restoreOfAnImageLargerThanTheDisk();
    void latin1NameRoundTrip();

    void cleanup();
    void failedListingKeepsTheEarlierImage_data();
    void failedListingKeepsTheEarlierImage();
    void refusedDownloadFailsTheSave_data();
    void refusedDownloadFailsTheSave();
    void shortDownloadFailsTheSave_data();
    void shortDownloadFailsTheSave();
    void sizeBeyondTheCountersFailsTheSave_data();
    void sizeBeyondTheCountersFailsTheSave();
    void refusedFolderAndTypeLEightDoNotFailTheSave();
    void refusedBinaryTypeFailsBeforeAnyTransfer_data();
    void refusedBinaryTypeFailsBeforeAnyTransfer();
    void sameLocalNameFailsTheSave_data();
    void sameLocalNameFailsTheSave();
    void failedCleanUpListingLeavesTheDevice_data();
    void failedCleanUpListingLeavesTheDevice();
    void refusedUploadFailsTheRestore_data();
    void refusedUploadFailsTheRestore();
    void restoreCountsSizesIn64Bits_data();
    void restoreCountsSizesIn64Bits();
    void restoreLogsTheSizeOfATwoGigabyteFile();
    void onlyAFailedSaveLeavesItsFilesInTheTrash_data();
    void onlyAFailedSaveLeavesItsFilesInTheTrash();
};

void TestFtpTransfer::saveIntoZipImage_data()
{
    QTest::addColumn<bool>("thirdParty");
    QTest::addColumn<QString>("folderSize");
    // A listing may give a folder any size. With 4096 as with 0, the folder is skipped and its
    // size must not keep the save from counting as complete.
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
    // Each entry stands for one rule: two plain files that belong in the image, a name matching
    // *.~* that is downloaded but left out, and a folder whose content is not fetched because only
    // the root is saved.
    const Tree files{{"a.dat", bytesOf(3000, 1)},
                     {"b.dat", bytesOf(70000, 2)},
                     {"data.~1", "old copy"},
                     {"logs/", {}},
                     {"logs/inner.txt", "below the root"}};
    QVERIFY(TestFiles::writeTree(device.root.path(), files));

    TestSession session;
    QVERIFY(connectFtp(session, device));
    const QString image = session.folder() + QStringLiteral("/unit1.hpi");
    save(session, image);
    QCOMPARE(session.prompts().questions.last(), SaveQuestion);

    const std::vector<ZipEntry> entries = readZip(image);
    std::map<QString, QByteArray> stored;
    for (const ZipEntry& entry : entries) {
        QCOMPARE(entry.method, ZIP_CM_STORE);
        stored[entry.name] = entry.data;
    }
    // Compares the whole map, so an entry too many, such as data.~1 or something from logs, fails
    // as well as one too few.
    QCOMPARE(stored,
             (std::map<QString, QByteArray>{{"a.dat", files.at("a.dat")}, {"b.dat", files.at("b.dat")}}));

    const QStringList lines = commandLines(session.messages());
    QVERIFY(lines.contains(QStringLiteral("Directory List:")));
    QVERIFY(lines.contains(QStringLiteral("Ignoring (directory or wrong file size): logs")));
    QVERIFY(lines.contains(QStringLiteral("Downloading :a.dat")));
    QVERIFY(lines.contains(QStringLiteral("Downloading :b.dat")));
    QVERIFY(lines.contains(QStringLiteral("Downloading :data.~1")));
    // The last five lines in their exact order: success is logged once the downloads are complete,
    // before the archive is made and renamed, and the working folder goes last.
    QCOMPARE(lines.mid(lines.size() - 5),
             (QStringList{"Files successfully transfered!",
                          "Left out of the image (its name matches *.~*): data.~1",
                          "Compressing archive: Please wait...(this may take a few minutes)!!!",
                          "File renamed from '" + session.folder() + "/unit1.zip' to '" + image + "'",
                          "Temporary directory removed"}));
    QVERIFY(!QFileInfo::exists(session.folder() + QStringLiteral("/unit1.hpi0")));
    QVERIFY(!QFileInfo::exists(session.folder() + QStringLiteral("/unit1.zip")));
    // A finished save also ends the connection, so a test that wants to go on with this session
    // must connect again.
    QCOMPARE(session->ServerType, DeviceKind::None);
    QCOMPARE(session->barColour(Bar::Transfer), BarColour::Succeeded);
    // Saving only reads: the device holds the same files as before, the skipped ones included.
    QCOMPARE(TestFiles::readTree(device.root.path()), files);
}

void TestFtpTransfer::saveBesideEarlierWorkingFolders()
{
    FtpDevice device(false);
    QVERIFY(device.ok);
    QVERIFY(TestFiles::writeTree(device.root.path(), {{"a.dat", "A"}}));
    TestSession session;
    // The first two names for a working folder are taken, so the save has to move on to
    // unit1.hpi2. The files in the taken folders show below that neither was used or removed.
    QVERIFY(
        TestFiles::writeTree(session.folder(), {{"unit1.hpi0/keep.txt", "0"}, {"unit1.hpi1/keep.txt", "1"}}));
    QVERIFY(connectFtp(session, device));
    const QString image = session.folder() + QStringLiteral("/unit1.hpi");
    save(session, image);
    QCOMPARE(readZip(image).size(), size_t(1));
    QCOMPARE(TestFiles::readTree(session.folder() + QStringLiteral("/unit1.hpi0")),
             (Tree{{"keep.txt", "0"}}));
    QCOMPARE(TestFiles::readTree(session.folder() + QStringLiteral("/unit1.hpi1")),
             (Tree{{"keep.txt", "1"}}));
    // The folder the save did use is gone again, so only the two earlier ones remain.
    QVERIFY(!QFileInfo::exists(session.folder() + QStringLiteral("/unit1.hpi2")));
}

// A device that connects every data connection from one port (20 on most servers) fails a
// connection whose pair of ends is still in TIME_WAIT from an earlier one: every file needs a port of
// its own.
void TestFtpTransfer::saveFromADeviceWithAFixedDataPort()
{
    // Listening without a port number lets the system pick a free one. The probe is closed before
    // the device starts, because the simulator needs that port for its own connections.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const QString dataPort = QString::number(probe.serverPort());
    probe.close();
    FtpDevice device(false, {"--data-port", dataPort});
    QVERIFY(device.ok);
    Tree files;
    // Three hundred short transfers follow each other quickly, so the ends of the earlier
    // connections are still in TIME_WAIT when the later ones begin. A local port used twice would
    // then make a connection fail.
    for (int i = 0; i < 300; ++i)
        files[QStringLiteral("f%1.dat").arg(i)] = bytesOf(100, i);
    QVERIFY(TestFiles::writeTree(device.root.path(), files));
    TestSession session;
    QVERIFY(connectFtp(session, device));
    const QString image = session.folder() + QStringLiteral("/unit1.hpi");
    save(session, image);
    QCOMPARE(session->barColour(Bar::Transfer), BarColour::Succeeded);
    // Only the number of entries is compared. The contents would not tell all the files apart, as
    // f0.dat and f256.dat hold the same bytes.
    QCOMPARE(readZip(image).size(), files.size());
}

void TestFtpTransfer::saveOfAnEmptyRoot()
{
    FtpDevice device(false);
    QVERIFY(device.ok);
    TestSession session;
    QVERIFY(connectFtp(session, device));
    const QStringList connectLines = session.messages();
    const int listed = int(connectLines.indexOf(QStringLiteral("Directory List:")));
    QVERIFY(listed > 0);
    QCOMPARE(connectLines.at(listed - 1), QString());
    QCOMPARE(connectLines.value(listed + 1), QStringLiteral("---"));
    const QString image = session.folder() + QStringLiteral("/empty.hpi");
    save(session, image);
    // Checked before the entries are counted, because readZip returns an empty list for a file
    // that does not exist too.
    QVERIFY(QFileInfo::exists(image));
    QCOMPARE(readZip(image).size(), size_t(0));
    QVERIFY(session.messages().contains(QStringLiteral("Files successfully transfered!")));
}

void TestFtpTransfer::zipImageFlushedBeforeTheRename_data()
{
    QTest::addColumn<QString>("failing");
    QTest::addColumn<int>("stepsTaken");
    // The number of steps that are tried, the failing one included: a failure of the first step
    // gives 1, and both the failure of the last step and full success give 3.
    QTest::newRow("every step succeeds") << QString() << 3;
    QTest::newRow("the archive cannot be flushed") << "flush file" << 1;
    QTest::newRow("the rename fails") << "rename" << 2;
    QTest::newRow("the folder cannot be flushed after the rename") << "flush folder" << 3;
}

void TestFtpTransfer::zipImageFlushedBeforeTheRename()
{
    QFETCH(QString, failing);
    QFETCH(int, stepsTaken);
    FtpDevice device(false);
    QVERIFY(device.ok);
    QVERIFY(TestFiles::writeTree(device.root.path(), {{"a.dat", bytesOf(3000, 1)}}));
    TestSession session;
    QVERIFY(TestFiles::writeTree(session.folder(), {{"unit1.hpi", "the image saved last week"}}));
    QVERIFY(connectFtp(session, device));
    // The recorder is not handed to the session; it takes effect by existing. It must be there
    // before the save starts and stay until its steps have been compared.
    RecordingDisk disk;
    disk.failing = failing;
    // The bar turns green or red when the end is reported.
    disk.endReported = [&session] {
        const BarColour colour = session->barColour(Bar::Transfer);
        return colour == BarColour::Succeeded || colour == BarColour::Failed;
    };
    const QString image = session.folder() + QStringLiteral("/unit1.hpi");
    const QString archive = session.folder() + QStringLiteral("/unit1.zip");
    save(session, image);

    // The order protects the image's name. The archive's data is on the disk before the name
    // points to it, and the folder is flushed last so that the new name itself lasts. Renaming
    // first could leave the name on an incomplete file after a power failure.
    const QStringList allSteps{"flush file " + archive, "rename " + archive + " -> " + image,
                               "flush folder " + session.folder()};
    // After a failed step none of the later ones may be tried, so the recorded steps are exactly
    // the beginning of the full list.
    QCOMPARE(disk.steps, allSteps.mid(0, stepsTaken));
    const QStringList lines = commandLines(session.messages());
    if (failing.isEmpty()) {
        QVERIFY(lines.contains("File renamed from '" + archive + "' to '" + image + "'"));
        QCOMPARE(readZip(image).size(), size_t(1));
        QCOMPARE(session->barColour(Bar::Transfer), BarColour::Succeeded);
        return;
    }
    if (failing == QStringLiteral("flush folder")) {
        // The whole new image has the name, but the save does not claim that it will keep it.
        const int renameLine = int(lines.indexOf("File renamed from '" + archive + "' to '" + image + "'"));
        QVERIFY2(renameLine >= 0, qPrintable(lines.join('\n')));
        QCOMPARE(lines.mid(renameLine + 1, 2),
                 (QStringList{"The new name is not confirmed on the disk: " + image,
                              "Reason: " + RecordingDisk::systemText(EIO)}));
        QCOMPARE(readZip(image).size(), size_t(1));
        // The bar shows a failure although the image is complete and readable, because the save
        // cannot vouch for its name.
        QCOMPARE(session->barColour(Bar::Transfer), BarColour::Failed);
        return;
    }
    // Reached by two rows: a failed flush of the archive and a failed rename both end with this
    // line, since in either case the image did not get its name.
    const int renameLine =
        int(lines.indexOf("File could not be renamed from '" + archive + "' to '" + image + "'"));
    QVERIFY2(renameLine >= 0, qPrintable(lines.join('\n')));
    QCOMPARE(lines.value(renameLine + 1), "Reason: " + RecordingDisk::systemText(EIO));
    // The earlier image must still hold its old content, as nothing had replaced it yet.
    QCOMPARE(TestFiles::readTree(session.folder()).at("unit1.hpi"), QByteArray("the image saved last week"));
    QCOMPARE(session->barColour(Bar::Transfer), BarColour::Failed);
}

void TestFtpTransfer::cancelDuringDownloads()
{
    // The limited rate spreads a.dat over many packets, so that Cancel comes while it is still
    // being loaded.
    FtpDevice device(false, {"--rate", "2000000"});
    QVERIFY(device.ok);
    QVERIFY(TestFiles::writeTree(device.root.path(),
                                 {{"a.dat", bytesOf(4000000, 1)}, {"b.dat", bytesOf(1000, 2)}}));
    TestSession session;
    QVERIFY(connectFtp(session, device));
    // Runs at every packet received during the command, so Cancel may be pressed more than once.
    // The condition keeps packets outside a command from pressing it.
    QObject::connect(session->NMFTP1, &FtpClient::OnPacketRecvd, &session.session(), [&] {
        if (session.view().isEnabled(Command::Cancel) || session->FtpBusy)
            session.press(Command::Cancel);
    });
    const QString image = session.folder() + QStringLiteral("/unit1.hpi");
    save(session, image);
    const QStringList lines = session.messages();
    QVERIFY(lines.contains(QStringLiteral("Operation canceled by user")));
    QVERIFY(lines.contains(QStringLiteral("Files NOT successfully transfered!")));
    // The cancel may fall before b.dat is started or while it is under way. Either is accepted;
    // only a complete b.dat, with its 1000 bytes, is not.
    QVERIFY(!lines.contains(QStringLiteral("Downloading :b.dat")) ||
            !lines.contains("FTP: File transferred 1000 Bytes"));
    QVERIFY(!QFileInfo::exists(image));
    QVERIFY(!QFileInfo::exists(session.folder() + QStringLiteral("/unit1.zip")));
    QVERIFY(!QFileInfo::exists(session.folder() + QStringLiteral("/unit1.hpi0")));
    QCOMPARE(session->barColour(Bar::Transfer), BarColour::Failed);
    // A cancelled save ends with the connection closed, as a finished one does.
    QVERIFY(!session->NMFTP1->Connected());
}

// A listed name that would leave the working folder is never used as a local path; its size keeps the
// save from passing, so the image is not taken for complete.
void TestFtpTransfer::unsafeListedNameFailsTheSave()
{
    // The line looks like any other file of 5 bytes; only the name with its step to the parent
    // folder is unusual.
    FtpDevice device(false,
                     {"--extra-list-line", "-rw-r--r--   1 owner    group           5 Jan 01 12:00 ../evil"});
    QVERIFY(device.ok);
    QVERIFY(TestFiles::writeTree(device.root.path(), {{"a.dat", "A"}}));
    TestSession session;
    QVERIFY(connectFtp(session, device));
    const QString image = session.folder() + QStringLiteral("/unit1.hpi");
    save(session, image);
    const QStringList lines = session.messages();
    QVERIFY(lines.contains(QStringLiteral("Ignoring (directory or wrong file size): ../evil")));
    QVERIFY(!lines.contains(QStringLiteral("Downloading :../evil")));
    QVERIFY(lines.contains(QStringLiteral("Files NOT successfully transfered!")));
    QVERIFY(!QFileInfo::exists(image));
    // From the working folder unit1.hpi0, the name ../evil would lead to this place in the
    // session's folder.
    QVERIFY(!QFileInfo::exists(session.folder() + QStringLiteral("/evil")));
    QCOMPARE(session->barColour(Bar::Transfer), BarColour::Failed);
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
    // The root gets a file that the restore has to remove, and a folder with content that it must
    // leave alone.
    QVERIFY(TestFiles::writeTree(device.root.path(),
                                 {{"old.dat", "old"}, {"sub/", {}}, {"sub/deep.dat", "deep"}}));
    TestSession session;
    const QString image = session.folder() + QStringLiteral("/unit1.hpi");
    writeZip(image, {{"a.dat", bytesOf(5000, 3)}, {"b.dat", bytesOf(300000, 4)}, {".hidden", "dot file"}});
    QVERIFY(connectFtp(session, device));
    restore(session, image);

    // The expected tree is the image's three files and the untouched folder; old.dat is missing
    // from it because the clean-up deleted it.
    QCOMPARE(TestFiles::readTree(device.root.path()), (Tree{{"a.dat", bytesOf(5000, 3)},
                                                            {"b.dat", bytesOf(300000, 4)},
                                                            {".hidden", "dot file"},
                                                            {"sub/", {}},
                                                            {"sub/deep.dat", "deep"}}));
    const QStringList lines = commandLines(session.messages());
    const QStringList expectedOrder{"Copying Archive... (this may take a while!!!)",
                                    "Unzipping Archive... (this may take a few minutes!!!)",
                                    "Deleting temporary Archive.",
                                    "Cleaning up target directory.",
                                    "Deleting: old.dat",
                                    "Temporary directory removed",
                                    "Files successfully transfered!"};
    // Each search starts behind the previous hit, so the lines must come in this order while
    // others may stand between them. A missing line gives -1, which is never greater than `at`.
    int at = -1;
    for (const QString& line : expectedOrder) {
        const int next = int(lines.indexOf(line, at + 1));
        QVERIFY2(next > at, qPrintable(line));
        at = next;
    }
    // Uploads begin only after the device was cleaned up, and end before the unpacked files are
    // removed, since they are read from there.
    for (const QString name : {"a.dat", "b.dat", ".hidden"}) {
        const int uploading = int(lines.indexOf(QStringLiteral("Uploading :") + name));
        QVERIFY(uploading > lines.indexOf(QStringLiteral("Deleting: old.dat")));
        QVERIFY(uploading < lines.indexOf(QStringLiteral("Temporary directory removed")));
    }
    QVERIFY(!lines.contains(QStringLiteral("Deleting: sub")));
    QVERIFY(!QFileInfo::exists(session.folder() + QStringLiteral("/unit1")));
    QVERIFY(!QFileInfo::exists(session.folder() + QStringLiteral("/unit1.zip")));
    // The restore works on a copy of the image, and only the copy is removed.
    QVERIFY(QFileInfo::exists(image));
    QCOMPARE(session->barColour(Bar::Transfer), BarColour::Succeeded);
}

void TestFtpTransfer::restoreOfAnEmptyImage()
{
    FtpDevice device(false);
    QVERIFY(device.ok);
    QVERIFY(TestFiles::writeTree(device.root.path(), {{"old.dat", "old"}}));
    TestSession session;
    const QString image = session.folder() + QStringLiteral("/empty.hpi");
    writeZip(image, {});
    QVERIFY(connectFtp(session, device));
    restore(session, image);
    // An image without entries is valid: the device ends up empty, as it was when such an image
    // was saved, and the command reports success.
    QCOMPARE(TestFiles::readTree(device.root.path()), Tree{});
    QVERIFY(session.messages().contains(QStringLiteral("Files successfully transfered!")));
}

void TestFtpTransfer::restoreFlattensFolderParts()
{
    FtpDevice device(false);
    QVERIFY(device.ok);
    TestSession session;
    const QString image = session.folder() + QStringLiteral("/parts.hpi");
    // Only the last part of an entry's name is used. Both x.dat entries thus share one local file,
    // in which the later one replaces the first, and ../y.dat becomes y.dat inside the working
    // folder.
    writeZip(image, {{"a/x.dat", "first"}, {"b/x.dat", "second"}, {"../y.dat", "escaped"}});
    QVERIFY(connectFtp(session, device));
    restore(session, image);
    QCOMPARE(TestFiles::readTree(device.root.path()), (Tree{{"x.dat", "second"}, {"y.dat", "escaped"}}));
    // The uploads follow the files in the working folder, not the archive's entries, so the shared
    // name is sent once.
    QCOMPARE(session.messages().count(QStringLiteral("Uploading :x.dat")), 1);
    QVERIFY(!QFileInfo::exists(session.folder() + QStringLiteral("/y.dat")));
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
    QVERIFY(TestFiles::writeTree(device.root.path(), before));
    TestSession session;
    const QString image = session.folder() + QStringLiteral("/broken.hpi");
    if (kind == "stream") {
        QVERIFY(TestFiles::writeTree(session.folder(),
                                     {{"broken.hpi", "UserPartitionBeginV1payloadUserPartitionEndV1"}}));
    } else {
        writeZip(image, {{"a.dat", bytesOf(50000, 1)}, {"b.dat", bytesOf(50000, 2)}});
        QFile file(image);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        // Half of the file ends long before the directory at its end, so the truncated archive
        // cannot be opened. For the other row, a.dat's 50000 bytes and two short headers come
        // first, so b.dat's data starts a little past 50000 and byte 60000 lies well inside it.
        // There a.dat unpacks without an error, and the device still must not be touched.
        if (kind == "truncated")
            bytes.truncate(bytes.size() / 2);
        else
            bytes[60000] = char(bytes[60000] ^ 0x55); // inside b.dat's stored data
        // readAll left the position at the end of the file. Without going back to 0, the new bytes
        // would be written behind a gap of zeros.
        file.resize(0);
        file.seek(0);
        file.write(bytes);
    }
    QVERIFY(connectFtp(session, device));
    restore(session, image);
    QCOMPARE(TestFiles::readTree(device.root.path()), before);
    const QStringList lines = session.messages();
    QVERIFY(std::any_of(lines.begin(), lines.end(), [](const QString& line) {
        return line.startsWith(QStringLiteral("Exception while unzipping: "));
    }));
    // The clean-up deletes files on the device, so it must not start before the whole image has
    // been unpacked.
    QVERIFY(!lines.contains(QStringLiteral("Cleaning up target directory.")));
    QCOMPARE(lines.constLast(), QStringLiteral("Temporary directory removed"));
    QVERIFY(lines.contains(QStringLiteral("Files NOT successfully transfered!")));
    QVERIFY(!QFileInfo::exists(session.folder() + QStringLiteral("/broken")));
    QCOMPARE(session->barColour(Bar::Transfer), BarColour::Failed);
    QVERIFY(!session->NMFTP1->Connected());
}

void TestFtpTransfer::cancelDuringUploads()
{
    FtpDevice device(false);
    QVERIFY(device.ok);
    QVERIFY(TestFiles::writeTree(device.root.path(), {{"old.dat", "old"}}));
    TestSession session;
    const QString image = session.folder() + QStringLiteral("/unit1.hpi");
    writeZip(image, {{"a.dat", bytesOf(3000000, 1)}, {"b.dat", bytesOf(3000000, 2)}});
    QVERIFY(connectFtp(session, device));
    // The first packet sent while the command is busy presses Cancel, so the upload of the first
    // file is already running by then. The device's folder is not compared in this test, because
    // the old file is deleted before any upload.
    QObject::connect(session->NMFTP1, &FtpClient::OnPacketSent, &session.session(), [&] {
        if (session->FtpBusy)
            session.press(Command::Cancel);
    });
    restore(session, image);
    const QStringList lines = session.messages();
    QVERIFY(lines.contains(QStringLiteral("Operation canceled by user")));
    QVERIFY(lines.contains(QStringLiteral("Files NOT successfully transfered!")));
    // The upload loop stops before the next file.
    QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^Uploading :"))).size(), 1);
    QVERIFY(!QFileInfo::exists(session.folder() + QStringLiteral("/unit1")));
    QCOMPARE(session->barColour(Bar::Transfer), BarColour::Failed);
}

// Cancel is offered while the image is unpacked; pressed then, it stops the unpacking and nothing
// reaches the device.
void TestFtpTransfer::cancelDuringUnpacking()
{
    FtpDevice device(false);
    QVERIFY(device.ok);
    const Tree before{{"old.dat", "old"}, {"keep.dat", bytesOf(1000, 9)}};
    QVERIFY(TestFiles::writeTree(device.root.path(), before));
    TestSession session;
    const QString image = session.folder() + QStringLiteral("/unit1.hpi");
    std::vector<std::pair<QByteArray, QByteArray>> entries;
    // Many small entries give the unpacking many steps, so that there are turns in which the timer
    // below can fire.
    for (int i = 0; i < 200; ++i)
        entries.emplace_back("n" + QByteArray::number(i) + ".dat", bytesOf(2000, i));
    writeZip(image, entries);
    QVERIFY(connectFtp(session, device));
    const QString unzipping = QStringLiteral("Unzipping Archive... (this may take a few minutes!!!)");
    bool offered = false;
    // Looks at the pane whenever the session lets its events run.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &session.session(), [&] {
        const QStringList& pane = session.view().messages;
        if (pane.isEmpty() || !pane.constLast().endsWith(unzipping))
            return;
        // Stopped before the press, so that the timer cannot fire again and press a second time
        // while the command is being handled.
        watch.stop();
        // Only remembered here and checked after the command, because a QVERIFY inside the lambda
        // would leave just the lambda.
        offered = session.view().isEnabled(Command::Cancel);
        session.press(Command::Cancel);
    });
    watch.start(0);
    const QStringList lines = linesOf(session, [&] { restore(session, image); });
    QVERIFY(offered);
    const qsizetype cancelled = lines.indexOf(QStringLiteral("Operation canceled by user"));
    QVERIFY2(cancelled > lines.indexOf(unzipping), qPrintable(lines.join('\n')));
    // The cancel takes hold before the unpacking ends, as the temporary archive is deleted only
    // after it. If that line were absent, this would fail too, so the archive's removal is still
    // required.
    QVERIFY(cancelled < lines.indexOf(QStringLiteral("Deleting temporary Archive.")));
    // A cancel is the user's wish and must not be reported as an error in the image.
    QVERIFY(!anyLineStartsWith(lines, QStringLiteral("Exception while unzipping: ")));
    QVERIFY(!lines.contains(QStringLiteral("Cleaning up target directory.")));
    QVERIFY(lines.contains(QStringLiteral("Files NOT successfully transfered!")));
    QCOMPARE(TestFiles::readTree(device.root.path()), before);
    QVERIFY(!QFileInfo::exists(session.folder() + QStringLiteral("/unit1")));
    QVERIFY(!QFileInfo::exists(session.folder() + QStringLiteral("/unit1.zip")));
    QCOMPARE(session->barColour(Bar::Transfer), BarColour::Failed);
    QVERIFY(!session.view().isEnabled(Command::Cancel));
}

// An entry that claims 100 GB is refused before anything is copied: the copy and the entries must fit
// on the working folder's disk, here one of 4 MiB.
void TestFtpTransfer::restoreOfAnImageLargerThanTheDisk()
{
    const SmallDisk disk(4 * 1024 * 1024);
    // Mounting needs rights that not every machine gives, so the test is skipped there and does
    // not fail.
    if (!disk.ok())
        QSKIP("a small file system cannot be mounted here");
    FtpDevice device(false);
    QVERIFY(device.ok);
    const Tree before{{"old.dat", "old"}};
    QVERIFY(TestFiles::writeTree(device.root.path(), before));
    TestSession session;
    // The image lies on the small disk, and the temporary archive and the working folder are made
    // beside it, so it is this disk's free space that counts.
    const QString image = disk.path() + QStringLiteral("/unit1.hpi");
    constexpr quint64 claimed = quint64(100) * 1024 * 1024 * 1024;
    // The archive itself takes a few hundred bytes at most; only the size it declares is large. A
    // check of the file's own size would let it through.
    writeZipClaiming(image, "huge.dat", claimed);
    QVERIFY(connectFtp(session, device));
    const QStringList lines = linesOf(session, [&] { restore(session, image); });

    const QRegularExpression refusal(QStringLiteral(
        "^Exception while unzipping: not enough free disk space \\(need (\\d+), free (\\d+)\\)$"));
    const QStringList refusals = lines.filter(refusal);
    QCOMPARE(refusals.size(), 1);
    const QRegularExpressionMatch match = refusal.match(refusals.first());
    // The need is the sum of two parts: the image's own size for the temporary copy, and the 100
    // GiB that its entry claims.
    QCOMPARE(match.captured(1).toULongLong(), quint64(QFileInfo(image).size()) + claimed);
    // The free space reported cannot exceed the small disk's total, which shows that this disk was
    // measured and not the one with the system's temporary folder.
    QVERIFY(match.captured(2).toLongLong() <= QStorageInfo(disk.path()).bytesTotal());
    // The refusal comes after the copy was announced, and the next check shows that the unpacking
    // was never reached.
    QVERIFY(lines.indexOf(refusals.first()) >
            lines.indexOf(QStringLiteral("Copying Archive... (this may take a while!!!)")));
    QVERIFY(!lines.contains(QStringLiteral("Unzipping Archive... (this may take a few minutes!!!)")));
    QVERIFY(!lines.contains(QStringLiteral("Cleaning up target directory.")));
    QVERIFY(lines.contains(QStringLiteral("Files NOT successfully transfered!")));
    QCOMPARE(TestFiles::readTree(device.root.path()), before);
    QVERIFY(!QFileInfo::exists(disk.path() + QStringLiteral("/unit1.zip")));
    QCOMPARE(session->barColour(Bar::Transfer), BarColour::Failed);
}

// A device in a Western code page names a file "m\xe4rz" in Latin-1. Its bytes travel unchanged: RETR,
// the working folder, the image's entry (no UTF-8 flag, as they are no UTF-8), and back through
// DELE and STOR; pane and log show the byte as "<0xE4>". A UTF-8 name beside it keeps its flag.
void TestFtpTransfer::latin1NameRoundTrip()
{
    // In C++ a hex escape runs on as long as hex digits follow. The letters r, p and l after the
    // escapes in this test end them; another name may need its literal split at this point.
    const QByteArray latin1Name("m\xe4rz.dat");
    const QByteArray utf8Name("\xc3\xa4pfel.dat");
    const RawFiles files{{latin1Name, bytesOf(20000, 5)}, {utf8Name, "apples"}};
    FtpDevice source(true);
    FtpDevice target(true);
    TestSession session;
    // Declared after both devices and the session, so that it is destroyed first and the folders
    // hold no such names when they are removed.
    const RawFilesRemoval removal({source.root.path(), target.root.path(), session.folder()});
    QVERIFY(source.ok && target.ok);
    writeRawFiles(source.root.path(), files);
    writeRawFiles(target.root.path(), {{"alt\xf6l.dat", "old"}});
    QVERIFY(connectFtp(session, source));
    const QString image = session.folder() + QStringLiteral("/unit1.hpi");
    save(session, image);

    QVERIFY(session.messages().contains(QStringLiteral("Files successfully transfered!")));
    // The flag is compared together with name and data: false for the Latin-1 name, true for the
    // UTF-8 one. Readers of the archive go by this flag when they decode a name.
    QCOMPARE(readRawZip(image),
             (RawZipEntries{{latin1Name, {false, files.at(latin1Name)}}, {utf8Name, {true, "apples"}}}));
    for (const QStringList& lines : {session.messages(), session.logFileLines()}) {
        QVERIFY(lines.contains(QStringLiteral("Downloading :m<0xE4>rz.dat")));
        QVERIFY(lines.contains(QStringLiteral("Downloading :\u00e4pfel.dat")));
    }

    // The save closed its connection, so the same session can be connected to the second device.
    QVERIFY(connectFtp(session, target));
    restore(session, image);

    // The old file, whose name is no UTF-8 either, is gone, so its name reached the device
    // unchanged for the deletion. Both names and contents arrived as they were on the first
    // device.
    QCOMPARE(readRawFiles(target.root.path()), files);
    const QStringList lines = session.logFileLines();
    QVERIFY(lines.contains(QStringLiteral("Deleting: alt<0xF6>l.dat")));
    QVERIFY(lines.contains(QStringLiteral("Uploading :m<0xE4>rz.dat")));
    QVERIFY(lines.contains(QStringLiteral("Files successfully transfered!")));
}

// Qt Test calls this after each test and each data row, also when a check has failed. The hooks
// are set for the whole program, so a size or path rule left behind would change the tests that
// follow.
void TestFtpTransfer::cleanup()
{
    TestHooks::SetLocalFileSizeSource(nullptr);
    TestHooks::SetLocalPathResolver(nullptr);
}

void TestFtpTransfer::failedListingKeepsTheEarlierImage_data()
{
    QTest::addColumn<bool>("thirdParty");
    QTest::addColumn<QStringList>("simArgs");
    QTest::newRow("pyftpdlib refuses LIST") << true << QStringList{};
    QTest::newRow("LIST refused") << false << QStringList{"--refuse", "LIST:"};
    QTest::newRow("data connection turned away") << false << QStringList{"--data-from", "127.0.0.2"};
    // The hardest case: the device confirms with 226 as if all had gone well, and one complete
    // entry has arrived. Only the reset of the data connection tells that the listing is
    // incomplete.
    QTest::newRow("data connection reset after one line, then 226")
        << false << QStringList{"--reset-after", CutAfterOneLine};
}

void TestFtpTransfer::failedListingKeepsTheEarlierImage()
{
    QFETCH(bool, thirdParty);
    QFETCH(QStringList, simArgs);
    // The access limit concerns pyftpdlib; the simulator's rows get their failure from simArgs.
    FtpDevice device(thirdParty, simArgs, PyFtpServer::Access::NoListing);
    QVERIFY(device.ok);
    QVERIFY(TestFiles::writeTree(device.root.path(), {{"a.dat", "AAAAA"}, {"b.dat", "BBBBB"}}));
    TestSession session;
    session->NMFTP1->setTimeouts(FtpClient::ReplyTimeoutMs, 1500);
    // The first listing after Connect fails as well, but the session stays connected. The returned
    // lines begin after that, so the LIST error found below is the one of the save's own listing.
    const QStringList lines = saveOverEarlierImage(session, device);
    QVERIFY(lines.contains(QStringLiteral("FTP: Error: LIST")));
    verifyFailedSave(session, lines, session.folder() + QStringLiteral("/unit1.hpi"));
}

void TestFtpTransfer::refusedDownloadFailsTheSave_data()
{
    QTest::addColumn<bool>("thirdParty");
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("size");
    // A 0-byte file adds nothing to the expected or the received bytes, so both totals agree
    // without it. The save has to notice the refusal itself.
    QTest::newRow("pyftpdlib refuses a 0-byte file") << true << QStringList{} << "empty.dat" << 0;
    // The listed sizes 5000 and -5000 add up to 0, and 0 bytes arrive when b.dat is refused. A
    // save that only compared totals would take this for complete.
    QTest::newRow("refusal offset by a negative size")
        << false
        << QStringList{"--refuse", "RETR:b.dat", "--extra-list-line",
                       "-rw-r--r--   1 owner    group       -5000 Jan 01 12:00 minus.dat"}
        << "b.dat" << 5000;
}

void TestFtpTransfer::refusedDownloadFailsTheSave()
{
    QFETCH(bool, thirdParty);
    QFETCH(QStringList, simArgs);
    QFETCH(QString, name);
    QFETCH(int, size);
    FtpDevice device(thirdParty, simArgs, PyFtpServer::Access::NoDownload);
    QVERIFY(device.ok);
    QVERIFY(TestFiles::writeTree(device.root.path(), {{name, bytesOf(size, 2)}}));
    TestSession session;
    const QStringList lines = saveOverEarlierImage(session, device);
    QVERIFY(lines.contains(QStringLiteral("Downloading :") + name));
    // The fixed line, then what the device answered.
    const qsizetype refused = lines.indexOf(QStringLiteral("FTP: Error: DOWNLOAD"));
    QVERIFY(refused >= 0);
    QVERIFY2(lines.value(refused + 1).startsWith(QStringLiteral("FTP: Reply: 550 ")),
             qPrintable(lines.value(refused + 1)));
    verifyFailedSave(session, lines, session.folder() + QStringLiteral("/unit1.hpi"));
}

void TestFtpTransfer::shortDownloadFailsTheSave_data()
{
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("whole"); // at least the listed size arrived
    // The first two rows end with the same 51500 of 103000 bytes: here the listing claims twice
    // what the file has and the transfer ends normally, in the next row the listing is right and
    // the connection is cut.
    QTest::newRow("fewer bytes than listed, then 226")
        << QStringList{"--list-size", "big.dat:103000"} << 51500 << false;
    QTest::newRow("reset halfway, then 226") << QStringList{"--reset-after", "51500"} << 103000 << false;
    QTest::newRow("grown since the listing") << QStringList{"--list-size", "big.dat:1000"} << 1500 << true;
}

void TestFtpTransfer::shortDownloadFailsTheSave()
{
    QFETCH(QStringList, simArgs);
    QFETCH(int, size);
    QFETCH(bool, whole);
    FtpDevice device(false, simArgs);
    QVERIFY(device.ok);
    QVERIFY(TestFiles::writeTree(device.root.path(), {{"big.dat", bytesOf(size, 5)}}));
    TestSession session;
    const QStringList lines = saveOverEarlierImage(session, device);
    const QString image = session.folder() + QStringLiteral("/unit1.hpi");
    // A file that grew after it was listed is accepted: the log counts the listed 1000 bytes,
    // while the image must hold all 1500 that arrived.
    if (whole) {
        QVERIFY(lines.contains(QStringLiteral("FTP: File transferred 1000 Bytes")));
        QVERIFY(lines.contains(QStringLiteral("Files successfully transfered!")));
        const std::vector<ZipEntry> entries = readZip(image);
        QCOMPARE(entries.size(), size_t(1));
        QCOMPARE(entries.front().data, bytesOf(size, 5));
        return;
    }
    QVERIFY(lines.contains(QStringLiteral("FTP: Error: DOWNLOAD")));
    // A short file must not be logged as transferred with any number of bytes, hence the search by
    // the line's start.
    QVERIFY(!anyLineStartsWith(lines, QStringLiteral("FTP: File transferred")));
    verifyFailedSave(session, lines, image);
}

void TestFtpTransfer::sizeBeyondTheCountersFailsTheSave_data()
{
    QTest::addColumn<QString>("sizeText");
    QTest::newRow("20 digits") << "12345678901234567890";
    // This is 2^63, one more than a signed 64-bit number can hold. The row shows that the limit
    // itself is right and not only that very long numbers are refused.
    QTest::newRow("one beyond 64 bits") << "9223372036854775808";
}

void TestFtpTransfer::sizeBeyondTheCountersFailsTheSave()
{
    QFETCH(QString, sizeText);
    FtpDevice device(false, {"--list-size", "huge.dat:" + sizeText});
    QVERIFY(device.ok);
    QVERIFY(TestFiles::writeTree(device.root.path(), {{"a.dat", "A"}, {"huge.dat", "H"}}));
    TestSession session;
    const QStringList lines = saveOverEarlierImage(session, device);
    // The size that cannot be counted does not stop the others: a.dat is still loaded, and the
    // save fails at its end because huge.dat is missing.
    QVERIFY(lines.contains(QStringLiteral("Downloading :a.dat")));
    QVERIFY(lines.contains(QStringLiteral("Ignoring (directory or wrong file size): huge.dat")));
    verifyFailedSave(session, lines, session.folder() + QStringLiteral("/unit1.hpi"));
}

// Common servers refuse the empty folder name; such refusals are logged and the save goes on. A
// device that refuses "TYPE L 8" is asked for "TYPE I", which moves the same bytes.
void TestFtpTransfer::refusedFolderAndTypeLEightDoNotFailTheSave()
{
    // A refusal names the command and its argument. The first has nothing after the colon, which
    // matches the empty folder name.
    FtpDevice device(false, {"--refuse", "CWD:", "--refuse", "TYPE:L 8"});
    QVERIFY(device.ok);
    QVERIFY(TestFiles::writeTree(device.root.path(), {{"a.dat", bytesOf(2000, 7)}}));
    TestSession session;
    const QStringList lines = saveOverEarlierImage(session, device);
    QVERIFY(lines.contains(QStringLiteral("FTP: Error: CD")));
    // The refusal of "TYPE L 8" is not logged as an error, since "TYPE I" was accepted in its
    // place.
    QVERIFY(!lines.contains(QStringLiteral("FTP: Error: DO_COMMAND")));
    QVERIFY(lines.contains(QStringLiteral("Files successfully transfered!")));
    const std::vector<ZipEntry> entries = readZip(session.folder() + QStringLiteral("/unit1.hpi"));
    QCOMPARE(entries.size(), size_t(1));
    QCOMPARE(entries.front().data, bytesOf(2000, 7));
}

void TestFtpTransfer::refusedBinaryTypeFailsBeforeAnyTransfer_data()
{
    QTest::addColumn<bool>("saving");
    QTest::newRow("save") << true;
    QTest::newRow("restore") << false;
}

// Neither "TYPE L 8" nor "TYPE I": in ASCII mode every file could change on its way, so the command
// fails before it lists, deletes or moves anything.
void TestFtpTransfer::refusedBinaryTypeFailsBeforeAnyTransfer()
{
    QFETCH(bool, saving);
    FtpDevice device(false, {"--refuse", "TYPE:L 8", "--refuse", "TYPE:I"});
    QVERIFY(device.ok);
    const Tree before{{"a.dat", bytesOf(2000, 7)}};
    QVERIFY(TestFiles::writeTree(device.root.path(), before));
    TestSession session;
    const QString image = session.folder() + QStringLiteral("/unit1.hpi");
    QStringList lines;
    if (saving) {
        lines = saveOverEarlierImage(session, device);
        verifyFailedSave(session, lines, image);
    } else {
        // The image's file has another name than the one on the device, so a deletion as well as
        // an upload would change the tree compared at the end.
        writeZip(image, {{"b.dat", "new"}});
        QVERIFY(connectFtp(session, device));
        lines = linesOf(session, [&] { restore(session, image); });
        QVERIFY(lines.contains(QStringLiteral("Files NOT successfully transfered!")));
        QCOMPARE(session->barColour(Bar::Transfer), BarColour::Failed);
    }
    const qsizetype refused = lines.indexOf(QStringLiteral("FTP: Error: DO_COMMAND"));
    QVERIFY(refused >= 0);
    // The reply quotes I, the second type that was tried, so the command gave up only after both
    // had been refused.
    QCOMPARE(lines.value(refused + 1), QStringLiteral("FTP: Reply: 550 I: Permission denied."));
    // The refused type is what failed the command, not a step after it.
    QCOMPARE(session->lastOutcome().reason, QStringLiteral("FTP: Error: DO_COMMAND"));
    QVERIFY(!lines.contains(QStringLiteral("FTP: NMFTP1TransactionStart")));
    QVERIFY(!anyLineStartsWith(lines, QStringLiteral("Downloading :")));
    QVERIFY(!anyLineStartsWith(lines, QStringLiteral("Deleting: ")));
    QVERIFY(!anyLineStartsWith(lines, QStringLiteral("Uploading :")));
    QCOMPARE(TestFiles::readTree(device.root.path()), before);
}

void TestFtpTransfer::sameLocalNameFailsTheSave_data()
{
    QTest::addColumn<bool>("foldsCase");
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<Tree>("files");
    QTest::newRow("folder that folds case")
        << true << QStringList{} << Tree{{"A.dat", "upper"}, {"a.dat", "lower"}};
    // The same name twice in one listing, without any folding of case. The second download would
    // overwrite the first, and one of the two files would be missing from the image unnoticed.
    QTest::newRow("name listed twice")
        << false
        << QStringList{"--extra-list-line", "-rw-r--r--   1 owner    group           5 Jan 01 12:00 a.dat"}
        << Tree{{"a.dat", "lower"}};
}

void TestFtpTransfer::sameLocalNameFailsTheSave()
{
    QFETCH(bool, foldsCase);
    QFETCH(QStringList, simArgs);
    QFETCH(Tree, files);
    // Makes the local folder behave like one that does not tell upper from lower case: the
    // resolver keeps the parent and turns the last part into lower case, so A.dat and a.dat both
    // become a.dat. cleanup removes it again.
    if (foldsCase)
        TestHooks::SetLocalPathResolver([](const NativePath& path) {
            return NativePath::fromFsPath(path.fsPath().parent_path()) /
                   NativePath::nameOf(path.fsPath()).toLower();
        });
    FtpDevice device(false, simArgs);
    QVERIFY(device.ok);
    QVERIFY(TestFiles::writeTree(device.root.path(), files));
    TestSession session;
    const QStringList lines = saveOverEarlierImage(session, device);
    // The first of the two files is loaded and the second is only reported. It keeps the save from
    // passing, because an image without it would not be complete.
    QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^Downloading :"))).size(), 1);
    QVERIFY(lines.contains(QStringLiteral("Ignoring (name already used in this save): a.dat")));
    verifyFailedSave(session, lines, session.folder() + QStringLiteral("/unit1.hpi"));
}

void TestFtpTransfer::failedCleanUpListingLeavesTheDevice_data()
{
    QTest::addColumn<bool>("thirdParty");
    QTest::addColumn<QStringList>("simArgs");
    QTest::newRow("pyftpdlib refuses LIST") << true << QStringList{};
    QTest::newRow("LIST refused") << false << QStringList{"--refuse", "LIST:"};
    QTest::newRow("data connection reset after one line, then 226")
        << false << QStringList{"--reset-after", CutAfterOneLine};
}

void TestFtpTransfer::failedCleanUpListingLeavesTheDevice()
{
    QFETCH(bool, thirdParty);
    QFETCH(QStringList, simArgs);
    FtpDevice device(thirdParty, simArgs, PyFtpServer::Access::NoListing);
    QVERIFY(device.ok);
    // Two files with names of five characters, as the cut after 82 bytes assumes: the first line
    // arrives whole, and the other file would be missed by a clean-up that trusted the listing.
    const Tree before{{"c.dat", "old c"}, {"d.dat", "old d"}};
    QVERIFY(TestFiles::writeTree(device.root.path(), before));
    TestSession session;
    const QString image = session.folder() + QStringLiteral("/unit1.hpi");
    writeZip(image, {{"a.dat", "new"}});
    QVERIFY(connectFtp(session, device));
    const QStringList lines = linesOf(session, [&] { restore(session, image); });
    // Without a complete listing the restore cannot know what to delete. It stops before the first
    // deletion and sends nothing, so the device keeps its old content.
    QVERIFY(lines.contains(QStringLiteral("FTP: Error: LIST")));
    QVERIFY(!anyLineStartsWith(lines, QStringLiteral("Deleting: ")));
    QVERIFY(!anyLineStartsWith(lines, QStringLiteral("Uploading :")));
    QVERIFY(lines.contains(QStringLiteral("Files NOT successfully transfered!")));
    QCOMPARE(TestFiles::readTree(device.root.path()), before);
    QVERIFY(!QFileInfo::exists(session.folder() + QStringLiteral("/unit1")));
    QCOMPARE(session->barColour(Bar::Transfer), BarColour::Failed);
}

void TestFtpTransfer::refusedUploadFailsTheRestore_data()
{
    QTest::addColumn<bool>("thirdParty");
    QTest::addColumn<QStringList>("simArgs");
    QTest::newRow("pyftpdlib, read-only") << true << QStringList{};
    // Both refusals are needed: the first shows that the restore goes on after it, the second
    // makes it fail.
    QTest::newRow("simulator") << false
                               << QStringList{"--refuse", "DELE:old.dat", "--refuse", "STOR:empty.dat"};
}

// A refused deletion is logged and the restore goes on; the refused upload of a 0-byte file fails it.
void TestFtpTransfer::refusedUploadFailsTheRestore()
{
    QFETCH(bool, thirdParty);
    QFETCH(QStringList, simArgs);
    FtpDevice device(thirdParty, simArgs, PyFtpServer::Access::ReadOnly);
    QVERIFY(device.ok);
    QVERIFY(TestFiles::writeTree(device.root.path(), {{"old.dat", "old"}}));
    TestSession session;
    const QString image = session.folder() + QStringLiteral("/unit1.hpi");
    // With 0 bytes expected and 0 sent the totals agree, so the failure has to come from the
    // refusal of the upload itself.
    writeZip(image, {{"empty.dat", QByteArray()}});
    QVERIFY(connectFtp(session, device));
    const QStringList lines = linesOf(session, [&] { restore(session, image); });
    const qsizetype refusedDelete = lines.indexOf(QStringLiteral("FTP: Error: DEL"));
    QVERIFY(refusedDelete >= 0);
    // The upload was tried after the refused deletion, which shows that the deletion did not end
    // the restore.
    QVERIFY(lines.indexOf(QStringLiteral("Uploading :empty.dat")) > refusedDelete);
    QVERIFY(lines.contains(QStringLiteral("FTP: Error: UPLOAD")));
    QVERIFY(lines.contains(QStringLiteral("Files NOT successfully transfered!")));
    QCOMPARE(TestFiles::readTree(device.root.path()), (Tree{{"old.dat", "old"}}));
    QCOMPARE(session->barColour(Bar::Transfer), BarColour::Failed);
}

void TestFtpTransfer::restoreCountsSizesIn64Bits_data()
{
    QTest::addColumn<qint64>("size");
    // Each size would go wrong in 32 bits in its own way: 2^31 becomes negative when signed, 2^32
    // becomes 0, and 2^32 + 1 becomes 1. With 0, the refused upload would even look complete.
    QTest::newRow("2^31") << (qint64(1) << 31);
    QTest::newRow("2^32") << (qint64(1) << 32);
    QTest::newRow("2^32 + 1") << (qint64(1) << 32) + 1;
}

// The device refuses the upload at its start (550 on STOR, no data): nothing moved, whatever the size.
void TestFtpTransfer::restoreCountsSizesIn64Bits()
{
    QFETCH(qint64, size);
    // Every local size read through the hook becomes the row's size, so no huge file is needed.
    // The lambda holds its own copy of `size`, and cleanup removes the hook before the next row.
    TestHooks::SetLocalFileSizeSource([size](qint64) { return size; });
    FtpDevice device(false, {"--refuse", "STOR:big.dat"});
    QVERIFY(device.ok);
    TestSession session;
    const QString image = session.folder() + QStringLiteral("/unit1.hpi");
    writeZip(image, {{"big.dat", "small stand-in"}});
    QVERIFY(connectFtp(session, device));
    const QStringList lines = linesOf(session, [&] { restore(session, image); });
    QVERIFY(lines.contains(QStringLiteral("Uploading :big.dat")));
    QVERIFY(lines.contains(QStringLiteral("FTP: Error: UPLOAD")));
    QVERIFY(lines.contains(QStringLiteral("Files NOT successfully transfered!")));
    // The counters keep their last values after the command. Expected and current size are the
    // full 64-bit value, and nothing is counted as sent.
    QCOMPARE(qint64(session->ExpectedBytes), size);
    QCOMPARE(qint64(session->CurrentFileSize), size);
    QCOMPARE(qint64(session->TransferredBytes), qint64(0));
    QCOMPARE(session->barColour(Bar::Transfer), BarColour::Failed);
}

// The unpacked file is made 2 GiB + 4 KiB large (sparse) before the upload list is built; the
// technician cancels once its first block is out.
void TestFtpTransfer::restoreLogsTheSizeOfATwoGigabyteFile()
{
    // 2^31 + 4096 = 2147487744, the number expected in the packet line below. In a signed 32-bit
    // counter it would turn negative.
    constexpr qint64 size = (qint64(1) << 31) + 4096;
    FtpDevice device(false);
    QVERIFY(device.ok);
    TestSession session;
    const QString image = session.folder() + QStringLiteral("/unit1.hpi");
    writeZip(image, {{"big.dat", bytesOf(4096, 6)}});
    QVERIFY(connectFtp(session, device));
    const QString unpacked = session.folder() + QStringLiteral("/unit1/big.dat");
    bool grown = false;
    // The restore lists the device after unpacking and before it builds its upload list, so the
    // success of that listing is the moment when the file exists and its size has not been read
    // yet. The check for FtpBusy limits this to the command's own listing.
    QObject::connect(session->NMFTP1, &FtpClient::OnSuccess, &session.session(), [&](int kind) {
        if (session->FtpBusy && kind == FtpClient::cmdList)
            grown = QFile::resize(unpacked, size);
    });
    QObject::connect(session->NMFTP1, &FtpClient::OnPacketSent, &session.session(), [&] {
        if (session->FtpBusy)
            session.press(Command::Cancel);
    });
    // Small again before the working folder goes to the trash.
    bool shrunk = false;
    QObject::connect(session->NMFTP1, &FtpClient::OnFailure, &session.session(), [&](bool*, int kind) {
        shrunk = kind == FtpClient::cmdUpload && QFile::resize(unpacked, 0);
    });
    const QStringList lines = linesOf(session, [&] { restore(session, image); });
    QVERIFY(grown);
    QVERIFY(shrunk);
    const QStringList sent = lines.filter(QRegularExpression(QStringLiteral("^FTP: NMFTP1PacketSent: ")));
    // Exactly one packet: the cancel pressed from the first packet's signal must stop the upload
    // before the next block is sent.
    QCOMPARE(sent.size(), 1);
    // Both places in the line show the full size in brackets, and the second has 262144 bytes
    // before it, the first block.
    QVERIFY2(sent.first().endsWith(QStringLiteral("(2147487744)   262144(2147487744)")),
             qPrintable(sent.first()));
    QVERIFY(
        !std::any_of(lines.begin(), lines.end(), [](const QString& line) { return line.contains("(-"); }));
    QVERIFY(lines.contains(QStringLiteral("Files NOT successfully transfered!")));
}

QTEST_GUILESS_MAIN(TestFtpTransfer)
void TestFtpTransfer::onlyAFailedSaveLeavesItsFilesInTheTrash_data()
{
    QTest::addColumn<bool>("restoring");
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<bool>("deleting");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<QStringList>("trashed");
    const QStringList none;
    QTest::newRow("save") << false << none << false << true << none;
    // The refused b.dat fails the save after a.dat has arrived, so the working folder holds
    // something that may still be wanted and goes to the trash under its own name.
    QTest::newRow("failed save") << false << QStringList{"--refuse", "RETR:b.dat"} << false << false
                                 << QStringList{"unit1.hpi0"};
    QTest::newRow("failed save, disposal deletes")
        << false << QStringList{"--refuse", "RETR:b.dat"} << true << false << none;
    QTest::newRow("restore") << true << none << false << true << none;
    // The same refusal on the way to the device leaves nothing in the trash: the unpacked files
    // can be had from the image again.
    QTest::newRow("failed restore") << true << QStringList{"--refuse", "STOR:b.dat"} << false << false
                                    << none;
}

// The downloaded or unpacked files are a copy of an image that is on the disk whole; only those of a
// failed save may still be wanted, and a program that deletes instead of recycling keeps none.
void TestFtpTransfer::onlyAFailedSaveLeavesItsFilesInTheTrash()
{
    QFETCH(bool, restoring);
    QFETCH(QStringList, simArgs);
    QFETCH(bool, deleting);
    QFETCH(bool, succeeds);
    QFETCH(QStringList, trashed);
    // The trash of a Linux desktop lies under XDG_DATA_HOME, or under HOME without it. Both point
    // to this folder for the test, so it finds only its own files there and leaves the user's
    // trash alone.
    QTemporaryDir home;
    const QByteArray homeBefore = qgetenv("HOME");
    const QByteArray dataHomeBefore = qgetenv("XDG_DATA_HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
    SetDisposal(deleting ? Disposal::Delete : Disposal::Trash);
    // The disposal and the environment belong to the whole program and must be put back after each
    // row. The guard is declared after `home` and so runs before that folder is removed, while
    // device and session, declared later, end before the guard.
    const auto settingsBack = qScopeGuard([&] {
        SetDisposal(Disposal::Trash);
        qputenv("HOME", homeBefore);
        qputenv("XDG_DATA_HOME", dataHomeBefore);
    });
    FtpDevice device(false, simArgs);
    QVERIFY(device.ok);
    const Tree files{{"a.dat", bytesOf(3000, 1)}, {"b.dat", bytesOf(5000, 2)}};
    TestSession session;
    const QString image = session.folder() + QStringLiteral("/unit1.hpi");
    if (restoring)
        writeZip(image, {{"a.dat", files.at("a.dat")}, {"b.dat", files.at("b.dat")}});
    else
        QVERIFY(TestFiles::writeTree(device.root.path(), files));
    QVERIFY(connectFtp(session, device));

    const QStringList lines = linesOf(session, [&] {
        if (restoring)
            restore(session, image);
        else
            save(session, image);
    });

    QCOMPARE(session->barColour(Bar::Transfer), succeeds ? BarColour::Succeeded : BarColour::Failed);
    QVERIFY2(lines.contains(QStringLiteral("Temporary directory removed")), qPrintable(lines.join('\n')));
    // Whatever the outcome, no working folder may stay beside the image.
    QCOMPARE(QDir(session.folder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList());
    // When nothing was ever trashed the folder does not exist, and its listing is empty, which
    // matches the rows that expect nothing.
    QCOMPARE(
        QDir(home.filePath(QStringLiteral("Trash/files"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
        trashed);
    // The file that was loaded before the failure can be recovered from the trash with its full
    // content.
    if (!trashed.isEmpty())
        QCOMPARE(TestFiles::readFile(home.filePath(QStringLiteral("Trash/files/unit1.hpi0/a.dat"))),
                 files.at("a.dat"));
}

#include "tst_ftptransfer.moc"

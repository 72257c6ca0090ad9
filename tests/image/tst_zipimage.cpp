// The ZIP image of an FTP device: packing a working folder, and unpacking an image into one.

#include "SmallDisk.h"
#include "TestFiles.h"
#include "base/Errors.h"
#include "image/ZipImageReader.h"
#include "image/ZipImageWriter.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <zip.h>

#include <cstring>

namespace {

using Entries = QList<QPair<QByteArray, QByteArray>>; // entry name, content
using Files = QMap<QString, QByteArray>;              // bare file name, content
using Folder = TestFiles::Files;                      // what a folder holds: bare file name, content

// Absolute path, so that writtenArchiveIsReadByUnzip() can test for the tool up front and skip
// itself where it is absent.
const QString UnzipPath = QStringLiteral("/usr/bin/unzip");

// An archive as another ZIP tool would write it, with names as given and stored (or deflated) entries.
void MakeArchive(const QString& path, const Entries& entries, zip_int32_t method = ZIP_CM_STORE)
{
    // QVERIFY in a helper returns from the helper alone: the failure is recorded, but the calling
    // test carries on with whatever archive there is.
    int error = 0;
    // ZIP_TRUNCATE drops the content of an archive already at this path, so the entries given here
    // are the whole archive.
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    QVERIFY(archive);
    for (const auto& [name, content] : entries) {
        // The last argument 0 leaves the bytes with the caller. libzip reads them from this memory
        // when the archive is closed, so entries has to stay alive and unchanged until zip_close()
        // below.
        zip_source_t* source =
            zip_source_buffer(archive, content.constData(), zip_uint64_t(content.size()), 0);
        // The name goes in exactly as given, "../x" and "logs\\day\\x.dat" included, since the
        // reader tests depend on such names. On success the archive takes over the source.
        const zip_int64_t index = zip_file_add(archive, name.constData(), source, ZIP_FL_ENC_UTF_8);
        QVERIFY2(index >= 0, zip_strerror(archive));
        // The method is set explicitly because libzip would otherwise choose one itself. The
        // corruption test needs stored bytes that it can find in the file.
        QCOMPARE(zip_set_file_compression(archive, zip_uint64_t(index), method, 0), 0);
    }
    // The archive is written here, not in the calls above, so errors about the file itself show up
    // at this point.
    QVERIFY2(zip_close(archive) == 0, zip_strerror(archive));
}

// Makes the first entry of an archive claim another uncompressed size, in its local header and in
// the central directory alike, as a tool that lies (or a damaged one) would write it.
void DeclareSize(const QString& path, quint32 size)
{
    QByteArray bytes = TestFiles::readFile(path);
    // The end record of a ZIP file comes last, so the search runs from the back. An earlier match
    // could be entry data that happens to hold the same four bytes.
    const qsizetype end = bytes.lastIndexOf(QByteArrayView("PK\x05\x06"));
    QVERIFY(bytes.startsWith("PK\x03\x04") && end > 0);
    // The end record holds the offset of the central directory at byte 16. The first central
    // header belongs to the entry whose local header starts the file, which the check above makes
    // sure of.
    const qsizetype central = qFromLittleEndian<quint32>(bytes.constData() + end + 16);
    // The uncompressed size lies at byte 22 of a local header and at byte 24 of a central one.
    // Both get the same value so that the two headers agree; compressed size, CRC and data keep
    // their true values.
    qToLittleEndian(size, bytes.data() + 22);
    qToLittleEndian(size, bytes.data() + central + 24);
    QVERIFY(TestFiles::writeFile(path, bytes));
}

// One entry as libzip reports it. The method and encryption fields hold libzip's own ZIP_CM_ and
// ZIP_EM_ values, so tests can compare them with those constants.
struct ArchivedEntry {
    QByteArray content;
    int method;
    int encryption;
};

// The archive as libzip reads it, entry by entry.
QMap<QString, ArchivedEntry> ReadArchive(const QString& path)
{
    QMap<QString, ArchivedEntry> entries;
    int error = 0;
    // ZIP_CHECKCONS makes libzip compare the headers with each other while opening. An archive
    // that fails this gives an empty map, which then fails the caller's comparison of names.
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!archive)
        return entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, zip_uint64_t(i), 0, &stat);
        // The buffer gets the declared size in advance, so one zip_fread() call can fetch the
        // whole entry.
        QByteArray content(qsizetype(stat.size), '\0');
        zip_file_t* file = zip_fopen_index(archive, zip_uint64_t(i), 0);
        const zip_int64_t read = zip_fread(file, content.data(), stat.size);
        zip_fclose(file);
        // A read error returns -1 and a short read a smaller count. Either way the marker replaces
        // the content, so the comparison fails visibly instead of matching a half-filled buffer.
        if (read != zip_int64_t(stat.size))
            content = "<unreadable>";
        // The map sorts by name, so its keys() can be compared directly with those of another
        // QMap, whatever the order inside the archive.
        entries.insert(QString::fromUtf8(stat.name), {content, stat.comp_method, stat.encryption_method});
    }
    // The archive was only read, so it is released without any attempt to write it back.
    zip_discard(archive);
    return entries;
}

QString RunUnzip(const QStringList& arguments, int& exitCode)
{
    QProcess unzip;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The tests look for English words such as "No errors detected" and for a name with umlauts.
    // This locale gives untranslated messages and UTF-8 output whatever the machine is set to.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    unzip.setProcessEnvironment(environment);
    unzip.start(UnzipPath, arguments);
    // -1 stands for a program that did not start, crashed or ran longer than a minute. It cannot
    // be mistaken for the 0 that the callers expect.
    exitCode =
        unzip.waitForFinished(60000) && unzip.exitStatus() == QProcess::NormalExit ? unzip.exitCode() : -1;
    return QString::fromUtf8(unzip.readAllStandardOutput());
}

// The working folder of a save as the downloads leave it, plus what must stay out of the image.
Files FillWorkingFolder(const QString& folder)
{
    // The expected image: seven bare names with their content. The length 31 is given for the
    // umlaut file because the literal holds a zero byte, where a length taken from the string
    // would end: 14 characters, the zero, then 16 more.
    const Files packed{{QStringLiteral("config.dat"), "config bytes"},
                       {QStringLiteral("with blank.dat"), "blank in the name"},
                       {QStringLiteral("Grüße.dat"), QByteArray("non-ASCII name\0with a zero byte", 31)},
                       {QStringLiteral(".profile"), "a hidden file"},
                       {QStringLiteral("data~1"), "a tilde without dot"},
                       {QStringLiteral("empty.dat"), ""},
                       {QStringLiteral("inner.dat"), "from a sub-folder"}};
    // What lies on disk differs from the expected image in two ways: inner.dat sits in a
    // sub-folder, and data.~1 is an extra file that the exclude mask has to catch.
    Folder written{{QStringLiteral("sub/inner.dat"), packed.value(QStringLiteral("inner.dat"))},
                   {QStringLiteral("data.~1"), "a backup copy"}};
    for (auto it = packed.begin(); it != packed.end(); ++it)
        if (it.key() != QStringLiteral("inner.dat"))
            written[it.key()] = it.value();
    // This function returns a value, so it cannot use QVERIFY, which returns without one. qFail()
    // records the failure and the function goes on.
    if (!TestFiles::writeTree(folder, written))
        QTest::qFail("the working folder could not be written", __FILE__, __LINE__);
    // link.dat is missing from the returned map, so a test that compares names also demands that
    // the writer leaves symbolic links out.
    QFile::link(folder + QStringLiteral("/config.dat"), folder + QStringLiteral("/link.dat"));
    return packed;
}

} // namespace

// Tests the writer and the reader mostly apart from each other. Images from ZipImageWriter are
// checked with libzip and with unzip, while ZipImageReader is fed archives built by MakeArchive(),
// some of them altered afterwards. Qt Test calls initTestCase() once and init() before each test,
// so a test finds an empty folder of its own, but the current folder with the writer's log is
// shared by the whole run.
class TestZipImage : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void writerStoresEveryFileUnderItsBareName();
    void writtenArchiveIsReadByUnzip();
    void writerLogsArchiveEntriesAndClose();
    void writerReportsProgressUpToTheEnd();
    void writerCallsBackForEveryFileItAdds();
    void writerKeepsOneOfTwoFilesWithTheSameName();
    void writerRaisesWhenTheArchiveCannotBeWritten();
    void emptyFolderGivesAnEmptyImage();
    void readerRestoresEntriesInsideTheFolder_data();
    void readerRestoresEntriesInsideTheFolder();
    void readerReportsACorruptedEntry();
    void readerReportsProgressPerEntry();
    void readerComparesEntriesWithTheirDeclaredSize_data();
    void readerComparesEntriesWithTheirDeclaredSize();
    void readerSumsTheDeclaredSizes();
    void readerStopsBeforeTheNextEntryWhenAsked();
    void readerTellsWhyAWriteFailed();
    void openRefusesWhatIsNoArchive_data();
    void openRefusesWhatIsNoArchive();

private:
    // Gives a path inside the folder of the running test; it is valid only after init() has
    // created that folder.
    QString path(const QString& name) const { return dir_->filePath(name); }
    void writeImage(const QString& folder, const QString& archive);

    // Lives as long as the test object, because it is the current folder of the process for the
    // whole run.
    QTemporaryDir logFolder_;
    // Replaced before each test; letting go of the old object deletes its folder with everything
    // in it.
    std::unique_ptr<QTemporaryDir> dir_;
};

void TestZipImage::initTestCase()
{
    // The writer logs into the current folder; the log of this test stays out of the build tree.
    QVERIFY(logFolder_.isValid());
    // writerLogsArchiveEntriesAndClose() opens the log by its bare name and so depends on this
    // folder being current.
    QVERIFY(QDir::setCurrent(logFolder_.path()));
}

void TestZipImage::init()
{
    // A fresh folder for each test lets them all use the same names, such as unit1.zip, without
    // seeing one another's files.
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
}

void TestZipImage::writeImage(const QString& folder, const QString& archive)
{
    // The usual order of a save: the base folder first, then the archive, then the files, then
    // close(), which completes the archive.
    ZipImageWriter writer;
    writer.setBaseFolder(folder);
    writer.open(archive);
    // The first mask picks files and the second leaves some out. "*.*" has to match names without
    // a dot too: data~1 is packed, while data.~1 falls to "*.~*".
    writer.addFiles(QStringLiteral("*.*"), QStringLiteral("*.~*"));
    writer.close();
}

void TestZipImage::writerStoresEveryFileUnderItsBareName()
{
    const Files packed = FillWorkingFolder(path(QStringLiteral("unit1.hpi0")));

    writeImage(path(QStringLiteral("unit1.hpi0")), path(QStringLiteral("unit1.zip")));

    const QMap<QString, ArchivedEntry> entries = ReadArchive(path(QStringLiteral("unit1.zip")));
    // Both key lists are sorted, so this one comparison finds missing files as well as extra ones,
    // such as the backup copy, the link or a name that kept its "sub/".
    QCOMPARE(entries.keys(), packed.keys());
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        QCOMPARE(it->content, packed.value(it.key()));
        // Entries have to be stored as they are, without compression.
        QCOMPARE(it->method, ZIP_CM_STORE);
        QCOMPARE(it->encryption, ZIP_EM_NONE);
    }
}

void TestZipImage::writtenArchiveIsReadByUnzip()
{
    if (!QFileInfo(UnzipPath).isExecutable())
        QSKIP("unzip is not installed");
    const Files packed = FillWorkingFolder(path(QStringLiteral("unit1.hpi0")));
    writeImage(path(QStringLiteral("unit1.hpi0")), path(QStringLiteral("unit1.zip")));

    int exitCode = -1;
    const QString verbose = RunUnzip({QStringLiteral("-v"), path(QStringLiteral("unit1.zip"))}, exitCode);
    QCOMPARE(exitCode, 0);
    // In the listing the name ends the line after two blanks. Matching the blanks and the line end
    // pins down the whole name: "sub/inner.dat" would not pass for "inner.dat".
    for (const QString& name : packed.keys())
        QVERIFY2(verbose.contains(QStringLiteral("  ") + name + QLatin1Char('\n')), qPrintable(verbose));
    QVERIFY2(!verbose.contains(QStringLiteral("data.~1")), qPrintable(verbose));
    // The method column shows this word once per entry, so seven hits mean that no entry was
    // compressed.
    QCOMPARE(verbose.count(QStringLiteral(" Stored ")), packed.size());

    // With -t unzip reads the entries and checks their CRCs, and -q cuts the output down to a
    // summary.
    const QString test = RunUnzip({QStringLiteral("-tq"), path(QStringLiteral("unit1.zip"))}, exitCode);
    QCOMPARE(exitCode, 0);
    QVERIFY2(test.contains(QStringLiteral("No errors detected")), qPrintable(test));
}

void TestZipImage::writerLogsArchiveEntriesAndClose()
{
    const Files packed = FillWorkingFolder(path(QStringLiteral("unit1.hpi0")));
    // The log lies in the folder shared by all tests, so lines from earlier ones have to go before
    // the lines can be counted.
    QFile::remove(QStringLiteral("halvorloader_zip.log"));

    writeImage(path(QStringLiteral("unit1.hpi0")), path(QStringLiteral("unit1.zip")));

    const QStringList lines = QString::fromUtf8(TestFiles::readFile(QStringLiteral("halvorloader_zip.log")))
                                  .split(u'\n', Qt::SkipEmptyParts);
    // One line for opening, one per entry and one for closing: 1 + 7 + 1 = 9 with this working
    // folder.
    QCOMPARE(lines.size(), 1 + packed.size() + 1);
    QVERIFY2(lines.first().contains(path(QStringLiteral("unit1.zip"))), qPrintable(lines.first()));
    // The quotes are part of the search, so a name does not match inside a longer one.
    for (const QString& name : packed.keys())
        QVERIFY2(lines.filter(QLatin1Char('\'') + name + QLatin1Char('\'')).size() == 1, qPrintable(name));
    QVERIFY2(lines.last().contains(QStringLiteral("%1 entries").arg(packed.size())),
             qPrintable(lines.last()));
}

void TestZipImage::writerReportsProgressUpToTheEnd()
{
    const Files packed = FillWorkingFolder(path(QStringLiteral("unit1.hpi0")));
    QList<int> archivePercents;
    QMap<QString, int> itemPercents;
    ZipImageWriter writer;
    writer.onArchiveProgress = [&](int percent) { archivePercents.append(percent); };
    // A later report overwrites the earlier one, which leaves the last percentage of each file for
    // the check at the end.
    writer.onItemProgress = [&](const QString& name, int percent) { itemPercents[name] = percent; };
    writer.setBaseFolder(path(QStringLiteral("unit1.hpi0")));
    writer.open(path(QStringLiteral("unit1.zip")));
    writer.addFiles(QStringLiteral("*.*"), QStringLiteral("*.~*"));
    // Adding files must not move the archive's progress; the reports belong to close().
    QVERIFY(archivePercents.isEmpty());

    writer.close();

    QVERIFY(!archivePercents.isEmpty());
    QCOMPARE(archivePercents.last(), 100);
    // The percentage may repeat but must not fall back.
    QVERIFY(std::is_sorted(archivePercents.begin(), archivePercents.end()));
    QCOMPARE(itemPercents.keys(), packed.keys());
    for (int percent : itemPercents)
        QCOMPARE(percent, 100);
}

// Adding thousands of small files takes a while; the callback is where the window gets its turn.
void TestZipImage::writerCallsBackForEveryFileItAdds()
{
    const Files packed = FillWorkingFolder(path(QStringLiteral("unit1.hpi0")));
    ZipImageWriter writer;
    int added = 0;
    writer.onFileAdded = [&added] { ++added; };
    writer.setBaseFolder(path(QStringLiteral("unit1.hpi0")));
    writer.open(path(QStringLiteral("unit1.zip")));
    writer.addFiles(QStringLiteral("*.*"), QStringLiteral("*.~*"));
    // Seven calls for the seven packed files: the backup copy and the link must not be counted.
    QCOMPARE(added, packed.size());
}

void TestZipImage::writerKeepsOneOfTwoFilesWithTheSameName()
{
    // Folder parts are dropped when packing, so this file and sub/x.dat both want the entry name
    // x.dat.
    QVERIFY(TestFiles::writeFile(path(QStringLiteral("unit1.hpi0/x.dat")), "top"));
    QVERIFY(TestFiles::writeFile(path(QStringLiteral("unit1.hpi0/sub/x.dat")), "sub"));
    ZipImageWriter writer;
    writer.setBaseFolder(path(QStringLiteral("unit1.hpi0")));
    writer.open(path(QStringLiteral("unit1.zip")));

    // The clash raises, yet the writer stays usable: close() below still has to produce an archive
    // with the file that was added first.
    QVERIFY_THROWS_EXCEPTION(Exception, writer.addFiles(QStringLiteral("*.*"), QStringLiteral("*.~*")));
    writer.close();

    const QMap<QString, ArchivedEntry> entries = ReadArchive(path(QStringLiteral("unit1.zip")));
    QCOMPARE(entries.keys(), QStringList{QStringLiteral("x.dat")});
    // Which of the two is met first is left open, so either content passes.
    QVERIFY(entries.first().content == "top" || entries.first().content == "sub");
}

void TestZipImage::writerRaisesWhenTheArchiveCannotBeWritten()
{
    QVERIFY(TestFiles::writeFile(path(QStringLiteral("unit1.hpi0/a.dat")), "a"));
    ZipImageWriter writer;
    writer.setBaseFolder(path(QStringLiteral("unit1.hpi0")));
    const QString archive = path(QStringLiteral("missing folder/unit1.zip"));
    // All three calls share one try block, because the test leaves open which of them reports the
    // missing folder.
    try {
        writer.open(archive);
        writer.addFiles(QStringLiteral("*.*"), QStringLiteral("*.~*"));
        writer.close();
        QFAIL("no error raised");
    } catch (const Exception& error) {
        // The message has to carry the full path of the archive, so that the user can tell which
        // file failed.
        QVERIFY2(error.message().contains(archive), qPrintable(error.message()));
    }
    // The writer must not create the missing parent folder on its own.
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("missing folder"))));
}

void TestZipImage::emptyFolderGivesAnEmptyImage()
{
    QVERIFY(QDir().mkpath(path(QStringLiteral("unit1.hpi0"))));
    writeImage(path(QStringLiteral("unit1.hpi0")), path(QStringLiteral("unit1.zip")));
    // libzip by default leaves no file behind for an archive without entries, so the existence of
    // a non-empty file is checked in its own right.
    QVERIFY(QFileInfo(path(QStringLiteral("unit1.zip"))).size() > 0);

    ZipImageReader reader;
    reader.open(path(QStringLiteral("unit1.zip")));
    const ZipImageReader::ExtractResult result = reader.extractAll(path(QStringLiteral("unit1/")));
    reader.close();

    // Nothing to write is a success: zero files, no failures, and complete() holds.
    QCOMPARE(result.written, 0);
    QVERIFY(result.complete());
    QVERIFY(TestFiles::folderContents(path(QStringLiteral("unit1"))).empty());
}

void TestZipImage::readerRestoresEntriesInsideTheFolder_data()
{
    // Each row gives the archive's entries, the files expected on disk, the number of writes and
    // the number of failures.
    QTest::addColumn<Entries>("entries");
    QTest::addColumn<Folder>("restored");
    QTest::addColumn<int>("written");
    QTest::addColumn<int>("failures");
    QTest::newRow("plain entries") << Entries{{"a.dat", "AAA"},
                                              {"b.dat", "BBBB"},
                                              {"Grüße mit Blank.dat", "G"}}
                                   << Folder{{QStringLiteral("a.dat"), "AAA"},
                                             {QStringLiteral("b.dat"), "BBBB"},
                                             {QStringLiteral("Grüße mit Blank.dat"), "G"}}
                                   << 3 << 0;
    // Both entries come down to x.dat and both count as written, so written is 2 although a single
    // file remains.
    QTest::newRow("folder parts, later wins") << Entries{{"a/x.dat", "from a"}, {"b/x.dat", "from b"}}
                                              << Folder{{QStringLiteral("x.dat"), "from b"}} << 2 << 0;
    // Backslashes separate folders just as slashes do, even where the system allows them in file
    // names.
    QTest::newRow("backslash folder parts")
        << Entries{{"logs\\day\\x.dat", "x"}} << Folder{{QStringLiteral("x.dat"), "x"}} << 1 << 0;
    // Only the last part of a name is used, so "../x" becomes x inside the folder and is no
    // failure.
    QTest::newRow("parent folder") << Entries{{"../x", "escaped?"}}
                                   << Folder{{QStringLiteral("x"), "escaped?"}} << 1 << 0;
    QTest::newRow("absolute name") << Entries{{"/tmp/abs.dat", "abs"}}
                                   << Folder{{QStringLiteral("abs.dat"), "abs"}} << 1 << 0;
    // The entry "dir/" stands for a folder: it counts neither as written nor as failed, and no
    // folder is made for it.
    QTest::newRow("folder entry") << Entries{{"dir/", ""}, {"dir/f.dat", "f"}}
                                  << Folder{{QStringLiteral("f.dat"), "f"}} << 1 << 0;
    // After the folder part is dropped, ".." remains, which cannot name a file. That entry fails
    // alone and the next one is still restored.
    QTest::newRow("name that is only a parent")
        << Entries{{"a/..", "dots"}, {"ok.dat", "ok"}} << Folder{{QStringLiteral("ok.dat"), "ok"}} << 1 << 1;
    QTest::newRow("name that is only a dot") << Entries{{"a\\.", "dot"}} << Folder{} << 0 << 1;
}

void TestZipImage::readerRestoresEntriesInsideTheFolder()
{
    QFETCH(Entries, entries);
    QFETCH(Folder, restored);
    QFETCH(int, written);
    QFETCH(int, failures);
    // The image lies one level down, so that whatever escaped the working folder would show beside it.
    const QString image = path(QStringLiteral("backup/unit1.zip"));
    QVERIFY(QDir().mkpath(path(QStringLiteral("backup"))));
    MakeArchive(image, entries);

    ZipImageReader reader;
    reader.open(image);
    const ZipImageReader::ExtractResult result = reader.extractAll(path(QStringLiteral("backup/unit1/")));
    reader.close();

    QCOMPARE(TestFiles::folderContents(path(QStringLiteral("backup/unit1"))), restored);
    QCOMPARE(result.failures.size(), failures);
    QCOMPARE(result.complete(), failures == 0);
    QCOMPARE(result.written, written);
    // Next to the archive only the target folder may appear; Hidden is included so that dot files
    // are noticed too.
    QCOMPARE(QDir(path(QStringLiteral("backup")))
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             (QStringList{QStringLiteral("unit1"), QStringLiteral("unit1.zip")}));
    // The same check one level higher, where a name with two parent steps would end up.
    QCOMPARE(QDir(path(QString())).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("backup")});
}

void TestZipImage::readerReportsACorruptedEntry()
{
    const QByteArray good(4096, 'g');
    const QByteArray bad = QByteArray("0123456789").repeated(100);
    // MakeArchive() stores by default, so the content of bad.dat stands in the file byte for byte
    // and can be searched for.
    MakeArchive(path(QStringLiteral("unit1.zip")), {{"good.dat", good}, {"bad.dat", bad}});
    QByteArray bytes = TestFiles::readFile(path(QStringLiteral("unit1.zip")));
    // A failed search gives -1 and so 499, which the check below rejects. A real match lies behind
    // the headers and gives more than 500.
    const qsizetype at = bytes.indexOf(bad) + 500;
    QVERIFY(at > 500);
    // Flipping one bit keeps the length and the headers intact, so the CRC alone can reveal the
    // damage.
    bytes[at] = char(bytes[at] ^ 0x01);
    QVERIFY(TestFiles::writeFile(path(QStringLiteral("unit1.zip")), bytes));

    ZipImageReader reader;
    reader.open(path(QStringLiteral("unit1.zip")));
    const ZipImageReader::ExtractResult result = reader.extractAll(path(QStringLiteral("unit1/")));

    QVERIFY(!result.complete());
    QCOMPARE(result.written, 1);
    QCOMPARE(result.failures.size(), 1);
    QVERIFY2(result.failures.first().contains(QStringLiteral("bad.dat")),
             qPrintable(result.failures.first()));
    QVERIFY2(result.failures.first().contains(QStringLiteral("CRC")), qPrintable(result.failures.first()));
    // The damaged file must not stay on disk, while the good entry before it does.
    QCOMPARE(TestFiles::folderContents(path(QStringLiteral("unit1"))),
             (Folder{{QStringLiteral("good.dat"), good}}));
}

void TestZipImage::readerReportsProgressPerEntry()
{
    // Large enough to be written in several steps, with 17 bytes over so that the last step is not
    // a full one.
    const QByteArray big(3 * 1024 * 1024 + 17, 'b');
    MakeArchive(path(QStringLiteral("unit1.zip")),
                {{"a.dat", "a"}, {"big.dat", big}, {"c.dat", "c"}, {"d.dat", "d"}});
    QList<int> archivePercents;
    QMap<QString, QList<int>> itemPercents;
    ZipImageReader reader;
    reader.onArchiveProgress = [&](int percent) { archivePercents.append(percent); };
    reader.onItemProgress = [&](const QString& name, int percent) { itemPercents[name].append(percent); };
    reader.open(path(QStringLiteral("unit1.zip")));

    QVERIFY(reader.extractAll(path(QStringLiteral("unit1/"))).complete());

    // The archive's progress counts entries, not bytes: with four entries each adds 25, and
    // big.dat moves it no further than the tiny ones.
    QCOMPARE(archivePercents, (QList<int>{25, 50, 75, 100}));
    QCOMPARE(itemPercents.keys(), (QStringList{QStringLiteral("a.dat"), QStringLiteral("big.dat"),
                                               QStringLiteral("c.dat"), QStringLiteral("d.dat")}));
    const QList<int> bigPercents = itemPercents.value(QStringLiteral("big.dat"));
    // More than the opening 0 and the closing 100 is required, so at least one report comes from
    // the middle of the entry.
    QVERIFY2(bigPercents.size() > 2, "a big entry reports while it is written");
    QCOMPARE(bigPercents.first(), 0);
    QCOMPARE(bigPercents.last(), 100);
    QVERIFY(std::is_sorted(bigPercents.begin(), bigPercents.end()));
}

void TestZipImage::readerComparesEntriesWithTheirDeclaredSize_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("method");
    QTest::addColumn<quint32>("declared");
    QTest::addColumn<QString>("failure");
    // Deflated data that would fill the disk far beyond its claim is cut off where the claim ends.
    QTest::newRow("deflated, more than declared")
        << QByteArray(8 * 1024 * 1024, '\0') << int(ZIP_CM_DEFLATE) << quint32(1000)
        << QStringLiteral("'big.dat': more data than the declared 1000 bytes");
    // Here the data ends early: the limit of 5000 is not reached, and the count at the end gives
    // the entry away.
    QTest::newRow("deflated, less than declared")
        << QByteArray(1000, 'x') << int(ZIP_CM_DEFLATE) << quint32(5000)
        << QStringLiteral("'big.dat': 1000 bytes instead of the declared 5000");
    // The smallest possible excess, one byte, on an entry that is not compressed.
    QTest::newRow("stored, more than declared")
        << QByteArray(1000, 'x') << int(ZIP_CM_STORE) << quint32(999)
        << QStringLiteral("'big.dat': more data than the declared 999 bytes");
}

void TestZipImage::readerComparesEntriesWithTheirDeclaredSize()
{
    QFETCH(QByteArray, content);
    QFETCH(int, method);
    QFETCH(quint32, declared);
    QFETCH(QString, failure);
    const QString image = path(QStringLiteral("unit1.zip"));
    // DeclareSize() alters the first entry, so the broken one has to come first; next.dat shows
    // that the reader carries on after it.
    MakeArchive(image, {{"big.dat", content}, {"next.dat", "next"}}, method);
    DeclareSize(image, declared);

    ZipImageReader reader;
    reader.open(image);
    const ZipImageReader::ExtractResult result = reader.extractAll(path(QStringLiteral("unit1/")));

    QCOMPARE(result.failures, QStringList{failure});
    // Whatever was written of big.dat before the mismatch was noticed has to be gone again.
    QCOMPARE(TestFiles::folderContents(path(QStringLiteral("unit1"))),
             (Folder{{QStringLiteral("next.dat"), "next"}}));
}

void TestZipImage::readerSumsTheDeclaredSizes()
{
    const QString image = path(QStringLiteral("unit1.zip"));
    MakeArchive(image, {{"claims.dat", QByteArray(10, 'c')}, {"dir/", ""}, {"b.dat", QByteArray(7, 'b')}},
                ZIP_CM_DEFLATE);
    // The claim is taken at its word: 4000000000 for the entry of 10 real bytes, 0 for the folder
    // and 7 for b.dat. The sum is beyond a signed 32-bit integer.
    DeclareSize(image, 4000000000u);
    ZipImageReader reader;
    reader.open(image);
    // The sum is there right after open(), before anything is unpacked.
    QCOMPARE(reader.declaredBytes(), quint64(4000000007));
}

void TestZipImage::readerStopsBeforeTheNextEntryWhenAsked()
{
    MakeArchive(path(QStringLiteral("unit1.zip")),
                {{"a.dat", "a"}, {"b.dat", "b"}, {"c.dat", "c"}, {"d.dat", "d"}});
    int entriesDone = 0;
    ZipImageReader reader;
    // Archive progress comes once per finished entry, so counting the calls counts the entries.
    reader.onArchiveProgress = [&](int) { ++entriesDone; };
    // The answer turns true after b.dat. The reader has to ask between entries, so c.dat is not
    // started and the first two files stay.
    reader.stopRequested = [&] { return entriesDone == 2; };
    reader.open(path(QStringLiteral("unit1.zip")));

    const ZipImageReader::ExtractResult result = reader.extractAll(path(QStringLiteral("unit1/")));

    QVERIFY(result.stopped);
    // A stop leaves no failures, yet the result must not pass for a complete one.
    QVERIFY(!result.complete());
    QCOMPARE(result.written, 2);
    QCOMPARE(TestFiles::folderContents(path(QStringLiteral("unit1"))),
             (Folder{{QStringLiteral("a.dat"), "a"}, {QStringLiteral("b.dat"), "b"}}));
}

// A full disk shows as the system's own words, not as "Unknown error".
void TestZipImage::readerTellsWhyAWriteFailed()
{
    // 1.5 MiB of space for an entry of a little over 3 MiB, so the write has to fail midway, after
    // some data has reached the disk.
    const SmallDisk disk(1536 * 1024); // the second block fits in part
    if (!disk.ok())
        QSKIP("a small file system cannot be mounted here");
    MakeArchive(path(QStringLiteral("unit1.zip")), {{"n1.dat", QByteArray(3 * 1024 * 1024 + 5, 'n')}});
    ZipImageReader reader;
    reader.open(path(QStringLiteral("unit1.zip")));

    const ZipImageReader::ExtractResult result = reader.extractAll(disk.path() + QStringLiteral("/unit1/"));

    // The expected text comes from the same system call table at run time, so the test does not
    // depend on the wording or language of the message.
    QCOMPARE(result.failures,
             QStringList{QStringLiteral("'n1.dat': ") + QString::fromLocal8Bit(std::strerror(ENOSPC))});
    // The partly written file is removed, which also gives the full disk its space back.
    QVERIFY(TestFiles::folderContents(disk.path() + QStringLiteral("/unit1")).empty());
}

void TestZipImage::openRefusesWhatIsNoArchive_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<qsizetype>("keptBytes"); // of a good archive, when content is empty; -1: none
    QTest::newRow("missing") << false << QByteArray() << qsizetype(-1);
    QTest::newRow("empty file") << true << QByteArray() << qsizetype(-1);
    QTest::newRow("stream image") << true << QByteArray("UserPartitionBeginV1payloadUserPartitionEndV1")
                                  << qsizetype(-1);
    // The first 100 bytes of a good archive: it starts with a valid header but has lost its
    // central directory.
    QTest::newRow("truncated archive") << true << QByteArray() << qsizetype(100);
    // Zero does not mean an empty file here: it stands for the whole archive less one byte.
    QTest::newRow("archive without its last byte") << true << QByteArray() << qsizetype(0);
}

void TestZipImage::openRefusesWhatIsNoArchive()
{
    QFETCH(bool, exists);
    QFETCH(QByteArray, content);
    QFETCH(qsizetype, keptBytes);
    const QString image = path(QStringLiteral("unit1.zip"));
    if (keptBytes >= 0) {
        // A real archive is built first and then cut, so the cut is the only thing wrong with it.
        MakeArchive(image, {{"a.dat", QByteArray(1000, 'a')}, {"b.dat", QByteArray(1000, 'b')}});
        content = TestFiles::readFile(image);
        // A positive count keeps that many bytes; zero keeps size() - 1.
        content.truncate(keptBytes > 0 ? keptBytes : content.size() - 1);
    }
    // The "missing" row writes nothing, so open() meets a path without a file.
    if (exists)
        QVERIFY(TestFiles::writeFile(image, content));

    ZipImageReader reader;
    try {
        reader.open(image);
        QFAIL("no error raised");
    } catch (const Exception& error) {
        QVERIFY2(error.message().contains(image), qPrintable(error.message()));
    }
    // After a failed open() the reader holds no archive, and extracting has to raise instead of
    // reporting an empty success.
    QVERIFY_THROWS_EXCEPTION(Exception, reader.extractAll(path(QStringLiteral("unit1/"))));
}

// Neither the writer nor the reader needs a window, so a core application is enough and the test
// runs without a display.
QTEST_GUILESS_MAIN(TestZipImage)
#include "tst_zipimage.moc"

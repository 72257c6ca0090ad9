// Offline checks of image files: kind and wholeness, digest, checksum file, and what two images differ in;
// and that verify and the unpacking of a restore judge an archive's entries alike.

#include "ProcessReads.h"
#include "TestFiles.h"
#include "base/Errors.h"
#include "image/ImageCheck.h"
#include "image/PartitionStream.h"
#include "image/ZipImageReader.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <zip.h>

#include <sys/stat.h>

using namespace ImageCheck;

namespace {

using Entries = QList<QPair<QByteArray, QByteArray>>; // entry name, content

// One read block and 5 bytes: the trailer spans the last two blocks.
constexpr qsizetype LargePayload =
    1024 * 1024 + 5 - PartitionStream::HeaderSize - PartitionStream::TrailerSize;

// The result is HeaderSize + payloadSize + TrailerSize bytes long, and a size of 0 puts the
// trailer right behind the header. Payload bytes step by 7 and wrap at 256 (3, 10, 17, ...), so
// they repeat after 256 bytes and no two neighbours are equal.
QByteArray StreamImage(qsizetype payloadSize)
{
    QByteArray payload(payloadSize, '\0');
    for (qsizetype i = 0; i < payloadSize; ++i)
        payload[i] = char(i * 7 + 3);
    return PartitionStream::HeaderMarker.toByteArray() + payload +
           PartitionStream::TrailerMarker.toByteArray();
}

// An archive as a ZIP tool writes it; the empty array when libzip refused.
QByteArray ZipImage(const Entries& entries, zip_int32_t method = ZIP_CM_STORE)
{
    // The archive exists on disk only while this function runs. The folder goes with its
    // destructor, after the return value has been read from the file.
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("image.zip"));
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        return {};
    for (const auto& [name, content] : entries) {
        // The last argument 0 leaves the buffer with the caller: libzip keeps the pointer and
        // reads the content only in zip_close. The loop therefore binds references into entries,
        // which outlives the archive; a copy made inside the loop would be gone by then.
        zip_source_t* source =
            zip_source_buffer(archive, content.constData(), zip_uint64_t(content.size()), 0);
        const zip_int64_t index = zip_file_add(archive, name.constData(), source, ZIP_FL_ENC_RAW);
        // The method is set per entry, after the entry has its index. Giving up here discards the
        // archive, which frees it without writing anything.
        if (index < 0 || zip_set_file_compression(archive, zip_uint64_t(index), method, 0) != 0) {
            zip_discard(archive);
            return {};
        }
    }
    // This is where the file is really written. A failed zip_close leaves the archive open, so it
    // still has to be discarded.
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        return {};
    }
    return TestFiles::readFile(path, TestFiles::Unreadable);
}

// Flips one bit in the second byte of the first match, so 'x' (0x78) becomes 'X' (0x58) and "beta"
// becomes "bEta". Sizes and the recorded CRC stay as they were, so only the CRC can tell. The text
// has to stand in the archive as it is, which means a stored entry, and has to be at least two
// bytes long. Without a match the bytes come back unchanged.
QByteArray WithByteFlipped(QByteArray bytes, QByteArrayView within)
{
    const qsizetype at = bytes.indexOf(within);
    if (at >= 0)
        bytes[at + 1] = char(bytes[at + 1] ^ 0x20);
    return bytes;
}

// The first entry claims another uncompressed size, in its local header and the central directory alike.
QByteArray WithDeclaredSize(QByteArray bytes, quint32 size)
{
    // The end record is searched from the back, since it is the last record of an archive. Its
    // field at offset 16 holds where the central directory starts.
    const qsizetype end = bytes.lastIndexOf(QByteArrayView("PK\x05\x06"));
    if (end < 0)
        return {};
    const qsizetype central = qFromLittleEndian<quint32>(bytes.constData() + end + 16);
    // The first local header starts at byte 0 of the file and has its uncompressed size at offset
    // 22; the central record has the same field at offset 24. The compressed size and the data
    // stay as they are, so the declaration disagrees with what unpacking yields.
    qToLittleEndian(size, bytes.data() + 22);
    qToLittleEndian(size, bytes.data() + central + 24);
    return bytes;
}

// The central directory's records in the opposite order: libzip then reads the last entry in the file first.
QByteArray WithCentralDirectoryReversed(QByteArray bytes)
{
    const qsizetype end = bytes.lastIndexOf(QByteArrayView("PK\x05\x06"));
    if (end < 0)
        return {};
    // The end record gives the number of records at offset 10, the directory's size in bytes at 12
    // and its start at 16.
    const quint16 count = qFromLittleEndian<quint16>(bytes.constData() + end + 10);
    const qsizetype size = qFromLittleEndian<quint32>(bytes.constData() + end + 12);
    const qsizetype central = qFromLittleEndian<quint32>(bytes.constData() + end + 16);
    QList<QByteArray> records;
    // The loop has no step of its own: each turn advances by the length of the record just taken,
    // until the declared count is reached.
    for (qsizetype at = central; records.size() < count;) {
        // A central record is 46 fixed bytes followed by name, extra field and comment, whose
        // lengths stand at offsets 28, 30 and 32. A record for "a.dat" with neither extra field
        // nor comment is 46 + 5 = 51 bytes.
        const qsizetype length = 46 + qFromLittleEndian<quint16>(bytes.constData() + at + 28) +
                                 qFromLittleEndian<quint16>(bytes.constData() + at + 30) +
                                 qFromLittleEndian<quint16>(bytes.constData() + at + 32);
        records.prepend(bytes.mid(at, length));
        at += length;
    }
    // The reordered records take exactly as many bytes as before, so the end record stays right.
    // The entries' data does not move either, and each record still carries the offset of its own
    // local header.
    return bytes.replace(central, size, records.join());
}

// The archive with a comment after its end record.
QByteArray WithComment(QByteArray bytes, const QByteArray& comment)
{
    // An end record without a comment is 22 bytes, so it has to end exactly at the end of the
    // file. An archive that already has a comment gives the empty array.
    const qsizetype end = bytes.lastIndexOf(QByteArrayView("PK\x05\x06"));
    if (end < 0 || end + 22 != bytes.size())
        return {};
    // The comment's length is a 16-bit field at offset 20 of the end record and has to match what
    // is appended: 12 for "made by hand".
    qToLittleEndian(quint16(comment.size()), bytes.data() + end + 20);
    return bytes + comment;
}

// The expected digest as 64 lowercase hex digits, the form in which reports and checksum files
// carry it.
QByteArray Sha256(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// A report made by hand, so that Compare can be tested without files. It is marked whole, because
// a report that is not whole counts as changed whatever its entries are.
Report FtpReport(const QList<Entry>& entries, const QByteArray& sha256 = "aa")
{
    Report report;
    report.kind = DeviceKind::Ftp;
    report.entries = entries;
    report.sha256 = sha256;
    report.whole = true;
    return report;
}

// Works on its own copy and leaves kind, entries and digest alone. A difference that Compare then
// finds can come only from the image not being whole.
Report Broken(Report report)
{
    report.whole = false;
    report.problems = QStringList{QStringLiteral("'a.dat': CRC error")};
    return report;
}

// A stream report has no entries, which leaves the digest as the only content Compare can go by.
Report StreamReport(const QByteArray& sha256)
{
    Report report;
    report.kind = DeviceKind::Stream;
    report.sha256 = sha256;
    report.whole = true;
    return report;
}

} // namespace

// Each slot with a _data partner runs once per row of it. Most tests write an image, let Verify
// read it and compare the report with values worked out in the test; compare alone works on
// reports made by hand.
class TestImageCheck : public QObject {
    Q_OBJECT
private slots:
    void verify_data();
    void verify();
    void verifyAndRestoreAgree_data();
    void verifyAndRestoreAgree();
    void checksumFile_data();
    void checksumFile();
    void writeChecksumFile();
    void compare_data();
    void compare();
    void compareVerifiedArchives();
    void digestInAnyReadOrder_data();
    void digestInAnyReadOrder();
    void readsAnArchiveOnce();
    void links_data();
    void links();

private:
    // Shared by the whole run, so each test that uses it has file names of its own, and rows of
    // one test overwrite the same file. Tests that put varying things at a checksum file's name
    // make a folder per row instead. No test may leave a checksum file beside verify.img, since
    // verify expects none.
    QTemporaryDir folder_;
};

void TestImageCheck::verify_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<DeviceKind>("kind");
    QTest::addColumn<bool>("whole");
    QTest::addColumn<qint64>("payloadSize");
    QTest::addColumn<int>("entries");
    QTest::addColumn<int>("warnings");
    // A payloadSize of -1 in the rows means that no payload size is known: archives, streams
    // without a complete trailer, and files that are no image.
    QTest::addColumn<QString>("problem"); // a part of the problems' text; empty when there are none

    const QByteArray stream = StreamImage(1000);
    const QByteArray content(5000, 'x');
    const Entries plain{{"a.dat", content}, {"b.dat", "beta"}};
    QTest::newRow("stream") << stream << DeviceKind::Stream << true << qint64(1000) << 0 << 0 << "";
    QTest::newRow("stream, trailer across blocks")
        << StreamImage(LargePayload) << DeviceKind::Stream << true << qint64(LargePayload) << 0 << 0 << "";
    QTest::newRow("stream, empty payload")
        << StreamImage(0) << DeviceKind::Stream << true << qint64(0) << 0 << 0 << "";
    // The image now ends with its last payload byte. Without the trailer the end of the payload is
    // unknown, so the size is -1 and not 1000.
    QTest::newRow("stream without trailer")
        << stream.chopped(PartitionStream::TrailerSize) << DeviceKind::Stream << false << qint64(-1) << 0 << 0
        << "No partition trailer";
    QTest::newRow("stream cut in its trailer")
        << stream.chopped(5) << DeviceKind::Stream << false << qint64(-1) << 0 << 0 << "No partition trailer";
    QTest::newRow("header only") << PartitionStream::HeaderMarker.toByteArray() << DeviceKind::Stream << false
                                 << qint64(-1) << 0 << 0 << "No partition trailer";
    QTest::newRow("zip") << ZipImage(plain) << DeviceKind::Ftp << true << qint64(-1) << 2 << 0 << "";
    QTest::newRow("zip, corrupted byte")
        << WithByteFlipped(ZipImage(plain), content.left(10)) << DeviceKind::Ftp << false << qint64(-1) << 2
        << 0 << "'a.dat': CRC error";
    // The entry still holds 5000 bytes, 1000 more than it now declares.
    QTest::newRow("zip, more than declared")
        << WithDeclaredSize(ZipImage(plain), 4000) << DeviceKind::Ftp << false << qint64(-1) << 2 << 0
        << "'a.dat': more data than the declared 4000 bytes";
    // Only the entry's name is pinned here, not the wording of the reason.
    QTest::newRow("zip, less than declared") << WithDeclaredSize(ZipImage(plain), 6000) << DeviceKind::Ftp
                                             << false << qint64(-1) << 2 << 0 << "'a.dat': ";
    // A folder in an entry's name is worth a warning but does not make the image less whole.
    QTest::newRow("zip, folder part") << ZipImage({{"sub/a.dat", "alpha"}, {"b.dat", "beta"}})
                                      << DeviceKind::Ftp << true << qint64(-1) << 2 << 1 << "";
    // One warning for each deflated entry, and the image still counts as whole.
    QTest::newRow("zip, deflated") << ZipImage(plain, ZIP_CM_DEFLATE) << DeviceKind::Ftp << true << qint64(-1)
                                   << 2 << 2 << "";
    // An end record alone: 4 signature bytes and 18 zero bytes make its 22 bytes, with a count of
    // no entries. It is a valid archive, hence whole.
    QTest::newRow("zip without entries")
        << QByteArray("PK\x05\x06").append(18, '\0') << DeviceKind::Ftp << true << qint64(-1) << 0 << 0 << "";
    // The cut takes the 22-byte end record and the last 8 bytes of the central directory. The file
    // still begins like an archive, so its kind is told although no entry can be listed.
    QTest::newRow("zip, damaged") << ZipImage(plain).chopped(30) << DeviceKind::Ftp << false << qint64(-1)
                                  << 0 << 0 << "Not a readable ZIP archive";
    QTest::newRow("not an image") << QByteArray("just some text\n") << DeviceKind::None << false << qint64(-1)
                                  << 0 << 0 << "Neither";
    QTest::newRow("empty file") << QByteArray() << DeviceKind::None << false << qint64(-1) << 0 << 0
                                << "empty";
}

void TestImageCheck::verify()
{
    QFETCH(QByteArray, image);
    QFETCH(DeviceKind, kind);
    QFETCH(bool, whole);
    QFETCH(qint64, payloadSize);
    QFETCH(int, entries);
    QFETCH(int, warnings);
    QFETCH(QString, problem);
    const QString path = folder_.filePath(QStringLiteral("verify.img"));
    QVERIFY(TestFiles::writeFile(path, image));

    const Report report = Verify(path);
    const QString problems = report.problems.join(u'\n');
    // The names are compared, not the enum values, so that a failure prints something readable.
    QCOMPARE(KindName(report.kind), KindName(kind));
    QVERIFY2(report.whole == whole, qPrintable(problems));
    // This catches problems in rows that expect none: the contains() check below is true for an
    // empty text whatever the report says.
    QCOMPARE(report.problems.isEmpty(), problem.isEmpty());
    QVERIFY2(problems.contains(problem), qPrintable(problems));
    QCOMPARE(report.payloadSize, payloadSize);
    QCOMPARE(report.entries.size(), entries);
    QCOMPARE(report.warnings.size(), warnings);
    // The digest is expected in every row, for damaged images, the empty file and files that are
    // no image as well.
    QCOMPARE(report.sha256, Sha256(image));
    QVERIFY(!report.checksumFilePresent);
}

// The same damaged archives through verify and through the unpacking of a restore: both take the same
// entries for whole and tell the same reason for each one that is not.
void TestImageCheck::verifyAndRestoreAgree_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<int>("broken"); // entries neither takes for whole; -1: no archive at all

    const QByteArray content(5000, 'x');
    const Entries plain{{"a.dat", content}, {"b.dat", "beta"}};
    const QByteArray stored = ZipImage(plain);
    const QByteArray deflated = ZipImage(plain, ZIP_CM_DEFLATE);
    QTest::newRow("whole, stored") << stored << 0;
    QTest::newRow("whole, deflated") << deflated << 0;
    QTest::newRow("CRC off") << WithByteFlipped(stored, content.left(10)) << 1;
    // Here the first entry is whole and the failure comes after it, so the unpacking has one entry
    // to write and one to refuse.
    QTest::newRow("CRC off in the last entry") << WithByteFlipped(stored, QByteArrayView("beta")) << 1;
    QTest::newRow("declared larger than the data") << WithDeclaredSize(stored, 6000) << 1;
    QTest::newRow("declared smaller than the data") << WithDeclaredSize(stored, 4000) << 1;
    // The deflated data still unpacks to 5000 bytes, so the declared size has to be held against
    // the unpacked bytes, not the stored ones.
    QTest::newRow("declared larger, deflated") << WithDeclaredSize(deflated, 6000) << 1;
    QTest::newRow("declared smaller, deflated") << WithDeclaredSize(deflated, 4000) << 1;
    // A declared size of 0 has to count as a claim like any other, not as "unknown": 5000 bytes
    // follow it.
    QTest::newRow("declared empty") << WithDeclaredSize(stored, 0) << 1;
    QTest::newRow("truncated in its directory") << stored.chopped(30) << -1;
    // What is left is the first entry's local header and the start of its data, with no central
    // directory at all.
    QTest::newRow("truncated in the first entry") << stored.left(100) << -1;
}

void TestImageCheck::verifyAndRestoreAgree()
{
    QFETCH(QByteArray, image);
    QFETCH(int, broken);
    const QString path = folder_.filePath(QStringLiteral("agree.img"));
    QVERIFY(TestFiles::writeFile(path, image));

    const Report report = Verify(path);
    ZipImageReader reader;
    // open() reports a refusal by throwing, Verify by a problem in its report. The message is kept
    // so that the two can be compared; it stays empty when the archive opened.
    QString notOpened;
    try {
        reader.open(path);
    } catch (const Exception& error) {
        notOpened = error.message();
    }
    if (broken < 0) {
        QVERIFY(!report.whole);
        QCOMPARE(report.problems.size(), 1);
        // Both name libzip's own reason for refusing the archive.
        const QString reason = report.problems.first().section(QStringLiteral(": "), 1);
        QVERIFY2(report.problems.first().startsWith(QStringLiteral("Not a readable ZIP archive: ")),
                 qPrintable(report.problems.first()));
        // The two messages begin differently, so only what follows the first ": " of verify's
        // problem is looked for at the end of the reader's.
        QVERIFY2(!notOpened.isEmpty() && notOpened.endsWith(QStringLiteral(": ") + reason),
                 qPrintable(notOpened));
        return;
    }
    QCOMPARE(notOpened, QString());
    const ZipImageReader::ExtractResult result = reader.extractAll(folder_.filePath(QStringLiteral("agree")));
    QCOMPARE(report.whole, result.complete());
    // Texts and order both have to match, as the lists are compared whole.
    QCOMPARE(report.problems, result.failures);
    QCOMPARE(int(result.failures.size()), broken);
    // Entries that are not whole do not count as written: with two entries and one broken, one is
    // written.
    QCOMPARE(result.written, int(report.entries.size()) - broken);
}

void TestImageCheck::checksumFile_data()
{
    QTest::addColumn<QByteArray>("checksum"); // "{digest}" stands for the image's; null: no file
    QTest::addColumn<bool>("asFolder");       // a folder of the checksum file's name: present, unreadable
    QTest::addColumn<bool>("matches");
    QTest::addColumn<bool>("whole");
    // A missing checksum file does not match, yet it is no problem either: the image stays whole.
    QTest::newRow("none") << QByteArray() << false << false << true;
    QTest::newRow("matching") << QByteArray("{digest}  image.img\n") << false << true << true;
    // A well-formed line with 64 digits, so that the comparison fails and not the parsing; the
    // next row is the one without a digest.
    QTest::newRow("other digest") << QByteArray(64, '0') + "  image.img\n" << false << false << false;
    QTest::newRow("no digest") << QByteArray("garbage\n") << false << false << false;
    QTest::newRow("unreadable") << QByteArray() << true << false << false;
}

void TestImageCheck::checksumFile()
{
    QFETCH(QByteArray, checksum);
    QFETCH(bool, asFolder);
    QFETCH(bool, matches);
    QFETCH(bool, whole);
    // A fresh folder for each row, as a checksum file or folder left by the row before would be
    // found beside the image again.
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("image.img"));
    const QByteArray image = StreamImage(300);
    QVERIFY(TestFiles::writeFile(path, image));
    if (asFolder)
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("image.img.sha256")));
    else if (!checksum.isNull())
        QVERIFY(TestFiles::writeFile(ChecksumPath(path),
                                     QByteArray(checksum).replace("{digest}", Sha256(image))));

    const Report report = Verify(path);
    QCOMPARE(report.checksumFilePresent, asFolder || !checksum.isNull());
    QCOMPARE(report.checksumMatches, matches);
    QCOMPARE(report.whole, whole);
    QCOMPARE(report.problems.isEmpty(), whole);
    if (!whole)
        QVERIFY2(report.problems.join(u'\n').contains(QStringLiteral("checksum file 'image.img.sha256'")),
                 qPrintable(report.problems.join(u'\n')));

    // The restore's check alone, reading the digest itself or given it, says the same.
    for (const QByteArray& known : {QByteArray(), Sha256(image)}) {
        // With an empty digest CheckChecksum has to work it out from the image; with a given one
        // it need not. Both have to end in the same answer.
        const ChecksumCheck check = CheckChecksum(path, known);
        QCOMPARE(check.present, report.checksumFilePresent);
        QCOMPARE(check.matches, matches);
        // Not matching is not the same as refuting: without a checksum file, matches is false and
        // refutes() is false too.
        QCOMPARE(check.refutes(), !whole);
        QCOMPARE(check.problem, report.problems.join(QStringLiteral("; ")));
    }
}

void TestImageCheck::writeChecksumFile()
{
    // The name has a letter outside ASCII, to show in which encoding the checksum file carries it.
    const QString path = folder_.filePath(QStringLiteral("s\u00e4ve.img"));
    const QByteArray image = StreamImage(2000);
    QVERIFY(TestFiles::writeFile(path, image));
    const QByteArray digest = Sha256(image);

    QCOMPARE(WriteChecksumFile(path, digest), QString());
    // The line is the digest, two spaces and the bare file name without its folder. The letter
    // U+00E4 is written as UTF-8, the two bytes C3 A4.
    QCOMPARE(TestFiles::readFile(ChecksumPath(path), TestFiles::Unreadable), digest + "  s\xc3\xa4ve.img\n");
    const Report report = Verify(path);
    QVERIFY(report.checksumFilePresent && report.checksumMatches && report.whole);

    // Success is the empty string and a failure is its message. The first call fails because the
    // folder does not exist, the second because of the digest, at a path that was just written to.
    QVERIFY(!WriteChecksumFile(folder_.filePath(QStringLiteral("missing/x.img")), digest).isEmpty());
    QVERIFY(!WriteChecksumFile(path, "not a digest").isEmpty());
}

void TestImageCheck::compare_data()
{
    QTest::addColumn<Report>("older");
    QTest::addColumn<Report>("newer");
    QTest::addColumn<QStringList>("added");
    QTest::addColumn<QStringList>("removed");
    QTest::addColumn<QStringList>("modified");
    QTest::addColumn<bool>("changed");
    const Entry a{"a.dat", 10, 0x1111};
    const Entry b{"b.dat", 20, 0x2222};
    // The byte E4 followed by 'r' is not valid UTF-8. Such a name cannot be shown as it is, so the
    // lists have the byte as <0xE4>.
    const Entry latin1{"m\xe4rz.dat", 30, 0x3333};
    const QStringList none;
    // Archives are compared by their entries: neither another order nor another digest of the file
    // makes a change when names, sizes and CRCs are the same.
    QTest::newRow("unchanged, other order and digest")
        << FtpReport({a, b}, "aa") << FtpReport({b, a}, "bb") << none << none << none << false;
    // The newer archive has the two new entries the other way round: the expected list is in the
    // order of the names, not of the archive.
    QTest::newRow("added") << FtpReport({a}) << FtpReport({a, latin1, b})
                           << QStringList{"b.dat", "m<0xE4>rz.dat"} << none << none << true;
    QTest::newRow("removed") << FtpReport({a, latin1}) << FtpReport({a}) << none
                             << QStringList{"m<0xE4>rz.dat"} << none << true;
    // Either a CRC or a size that differs is enough: here the size stays 20 and the CRC is one
    // off, in the next row the CRC stays and the size goes from 10 to 11.
    QTest::newRow("other CRC") << FtpReport({a, b}) << FtpReport({a, Entry{"b.dat", 20, 0x2223}}) << none
                               << none << QStringList{"b.dat"} << true;
    QTest::newRow("other size") << FtpReport({a, b}) << FtpReport({Entry{"a.dat", 11, 0x1111}, b}) << none
                                << none << QStringList{"a.dat"} << true;
    QTest::newRow("streams, same digest")
        << StreamReport("cc") << StreamReport("cc") << none << none << none << false;
    QTest::newRow("streams, other digest")
        << StreamReport("cc") << StreamReport("dd") << none << none << none << true;
    // Two empty digests are equal as strings but say nothing about the content, so they must not
    // pass for the same image.
    QTest::newRow("streams, unreadable")
        << StreamReport("") << StreamReport("") << none << none << none << true;
    // Equal digests mean equal files, whatever kind each report names, and the archive's entry is
    // then not listed as added.
    QTest::newRow("stream and archive")
        << StreamReport("cc") << FtpReport({a}, "cc") << none << none << none << false;
    // What a broken image holds is not known: it is never the same as another.
    QTest::newRow("older broken, same entries")
        << Broken(FtpReport({a, b})) << FtpReport({a, b}) << none << none << none << true;
    QTest::newRow("newer broken, same entries")
        << FtpReport({a, b}) << Broken(FtpReport({a, b})) << none << none << none << true;
    QTest::newRow("streams, older broken, same digest")
        << Broken(StreamReport("cc")) << StreamReport("cc") << none << none << none << true;
}

void TestImageCheck::compare()
{
    QFETCH(Report, older);
    QFETCH(Report, newer);
    QFETCH(QStringList, added);
    QFETCH(QStringList, removed);
    QFETCH(QStringList, modified);
    QFETCH(bool, changed);
    const Changes changes = Compare(older, newer);
    QCOMPARE(changes.added, added);
    QCOMPARE(changes.removed, removed);
    QCOMPARE(changes.modified, modified);
    QCOMPARE(changes.changed, changed);
}

// Verify's entries carry what the archive declares: the same content compares equal, other content not.
void TestImageCheck::compareVerifiedArchives()
{
    const QString older = folder_.filePath(QStringLiteral("older.zip"));
    const QString newer = folder_.filePath(QStringLiteral("newer.zip"));
    QVERIFY(
        TestFiles::writeFile(older, ZipImage({{"a.dat", "alpha"}, {"b.dat", "beta"}, {"c.dat", "gamma"}})));
    // "beta" and "betA" are both 4 bytes long, so only the CRC can tell that b.dat was modified.
    QVERIFY(
        TestFiles::writeFile(newer, ZipImage({{"a.dat", "alpha"}, {"b.dat", "betA"}, {"d.dat", "delta"}})));
    const Changes changes = Compare(Verify(older), Verify(newer));
    QCOMPARE(changes.added, QStringList{"d.dat"});
    QCOMPARE(changes.removed, QStringList{"c.dat"});
    QCOMPARE(changes.modified, QStringList{"b.dat"});
    QVERIFY(changes.changed);
}

void TestImageCheck::digestInAnyReadOrder_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<int>("entries");
    QTest::addColumn<int>("warnings");
    const Entries entries{
        {"a.dat", QByteArray(300000, 'a')}, {"b.dat", "beta"}, {"c.dat", QByteArray(70000, 'c')}};
    const QByteArray stored = ZipImage(entries);
    QTest::newRow("in file order") << stored << 3 << 0;
    QTest::newRow("central directory reversed") << WithCentralDirectoryReversed(stored) << 3 << 0;
    QTest::newRow("with a comment") << WithComment(stored, "made by hand") << 3 << 0;
    // The 3 warnings are for the 3 deflated entries, not for the reversed directory, which the
    // stored row above shows to raise none.
    QTest::newRow("deflated, reversed")
        << WithCentralDirectoryReversed(ZipImage(entries, ZIP_CM_DEFLATE)) << 3 << 3;
    // More is read out of order than the digest keeps of it.
    QTest::newRow("large entry read first")
        << WithCentralDirectoryReversed(ZipImage({{"b.dat", "beta"}, {"z.dat", QByteArray(9 << 20, 'z')}}))
        << 2 << 0;
}

// The digest comes from the bytes libzip reads for the entries' CRCs; it is the file's whatever order
// the archive makes libzip read in.
void TestImageCheck::digestInAnyReadOrder()
{
    QFETCH(QByteArray, image);
    QFETCH(int, entries);
    QFETCH(int, warnings);
    // The helpers give the empty array when they fail. Stopping here tells a failed preparation
    // from a wrong report.
    QVERIFY(!image.isEmpty());
    const QString path = folder_.filePath(QStringLiteral("order.zip"));
    QVERIFY(TestFiles::writeFile(path, image));
    const Report report = Verify(path);
    QVERIFY2(report.whole, qPrintable(report.problems.join(u'\n')));
    QCOMPARE(report.entries.size(), entries);
    QCOMPARE(report.warnings.size(), warnings);
    QCOMPARE(report.sha256, Sha256(image));
}

// An FTP image is read once for its digest and its entries' CRCs together, not once for each.
void TestImageCheck::readsAnArchiveOnce()
{
    const qint64 before = BytesReadByProcess();
    // A negative count means that there is no counter to read, and then nothing can be measured.
    if (before < 0)
        QSKIP("the kernel does not count this process's reads");
    Entries entries;
    // Four stored entries of 4 MiB make an image of a little over 16 MiB, large enough for small
    // reads elsewhere in the process to fit in the tolerance below.
    for (const char name : QByteArrayView("abcd"))
        entries.append({QByteArray(1, name) + ".dat", QByteArray(4 * 1024 * 1024, name)});
    const QByteArray image = ZipImage(entries);
    const QString path = folder_.filePath(QStringLiteral("once.zip"));
    QVERIFY(TestFiles::writeFile(path, image));

    // The counter is taken only after the image is built and written, because ZipImage itself
    // reads the archive back from disk.
    const qint64 start = BytesReadByProcess();
    const Report report = Verify(path);
    const qint64 read = BytesReadByProcess() - start;
    QVERIFY(report.whole);
    QCOMPARE(report.sha256, Sha256(image));
    // At least the whole file has to be read, which also shows that the counter sees these reads.
    // The tenth on top, about 1.6 MiB, leaves room for reading the directory again, while a second
    // full pass would double the count.
    QVERIFY2(read >= image.size() && read < image.size() + image.size() / 10,
             qPrintable(QStringLiteral("%1 bytes read for an image of %2").arg(read).arg(image.size())));
}

void TestImageCheck::links_data()
{
    // What stands at the image's name: "file" (a stream image), "link" (a link to one), "zero" (a link
    // to /dev/zero), "fifo", "folder"; and at its checksum file's: "none", "file" (the matching line),
    // "link" (a link to that), "dangling" (a link to nothing), "fifo".
    QTest::addColumn<QString>("image");
    QTest::addColumn<QString>("checksum");
    QTest::addColumn<Links>("links");
    QTest::addColumn<bool>("whole");
    QTest::addColumn<bool>("digest"); // the image's digest is known
    QTest::addColumn<QString>("problem");
    QTest::newRow("file, refused") << "file"
                                   << "file" << Links::Refuse << true << true << "";
    QTest::newRow("link, followed") << "link"
                                    << "file" << Links::Follow << true << true << "";
    // With the image refused nothing is read, so there is no digest; in the rows that refuse only
    // the checksum file the digest is still known.
    QTest::newRow("link, refused") << "link"
                                   << "none" << Links::Refuse << false << false
                                   << "The image could not be read: it is a symbolic link";
    QTest::newRow("link to /dev/zero, refused")
        << "zero"
        << "none" << Links::Refuse << false << false << "it is a symbolic link";
    QTest::newRow("fifo, refused") << "fifo"
                                   << "none" << Links::Refuse << false << false
                                   << "The image could not be read: not a regular file";
    QTest::newRow("folder, refused") << "folder"
                                     << "none" << Links::Refuse << false << false << "not a regular file";
    // Following links does not help with a folder: it cannot be read as an image either way, so
    // only the common part of the message is expected.
    QTest::newRow("folder, followed")
        << "folder"
        << "none" << Links::Follow << false << false << "The image could not be read";
    QTest::newRow("checksum link, followed") << "file"
                                             << "link" << Links::Follow << true << true << "";
    QTest::newRow("checksum link, refused")
        << "file"
        << "link" << Links::Refuse << false << true
        << "The checksum file 'image.img.sha256' could not be read: it is a symbolic link";
    // A link to nothing still counts as a checksum file that is present. Taking it for a missing
    // one would let the image pass as whole.
    QTest::newRow("dangling checksum link, refused")
        << "file"
        << "dangling" << Links::Refuse << false << true << "it is a symbolic link";
    QTest::newRow("checksum fifo, refused") << "file"
                                            << "fifo" << Links::Refuse << false << true
                                            << "'image.img.sha256' could not be read: not a regular file";
}

// Where links are refused, nothing but a regular file at the image's or the checksum file's name is read:
// not what a link planted there names, nor a device or a FIFO that would never end or never start.
void TestImageCheck::links()
{
    QFETCH(QString, image);
    QFETCH(QString, checksum);
    QFETCH(Links, links);
    QFETCH(bool, whole);
    QFETCH(bool, digest);
    QFETCH(QString, problem);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("image.img"));
    const QString target = folder.filePath(QStringLiteral("target.img"));
    const QByteArray bytes = StreamImage(3000);
    QVERIFY(TestFiles::writeFile(target, bytes));
    // The line matches through a link as well, since the link's target holds the same bytes as the
    // image itself would.
    const QByteArray line = Sha256(bytes) + "  image.img\n";
    if (image == u"file")
        QVERIFY(TestFiles::writeFile(path, bytes));
    else if (image == u"link")
        QVERIFY(QFile::link(target, path));
    else if (image == u"zero")
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
    else if (image == u"fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("image.img")));
    // For "none" no branch below applies and nothing is put at this name.
    const QString sum = ChecksumPath(path);
    if (checksum == u"file")
        QVERIFY(TestFiles::writeFile(sum, line));
    else if (checksum == u"link")
        QVERIFY(TestFiles::writeFile(target + QStringLiteral(".sha256"), line) &&
                QFile::link(target + QStringLiteral(".sha256"), sum));
    else if (checksum == u"dangling")
        QVERIFY(QFile::link(folder.filePath(QStringLiteral("nothing")), sum));
    else if (checksum == u"fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(sum).constData(), 0600), 0);

    const Report report = Verify(path, links);
    const QString problems = report.problems.join(u'\n');
    QVERIFY2(report.whole == whole, qPrintable(problems));
    QCOMPARE(report.sha256, digest ? Sha256(bytes) : QByteArray());
    QVERIFY2(problems.contains(problem), qPrintable(problems));
    // Present means that something stands at the name, even if it is refused or leads nowhere.
    QCOMPARE(report.checksumFilePresent, checksum != u"none");
    QCOMPARE(report.checksumMatches, whole && checksum != u"none");
    if (checksum != u"none") {
        const ChecksumCheck check = CheckChecksum(path, {}, links);
        QCOMPARE(check.refutes(), !whole);
        // In every row with a checksum file the image itself can be read, so all of the report's
        // problems come from the checksum file and the check alone has to give the same text.
        QCOMPARE(check.problem, problems);
    }
}

// The tests need no window system, so the main function made here sets up a core application only.
QTEST_GUILESS_MAIN(TestImageCheck)
#include "tst_imagecheck.moc"

// The images' SHA-256: the digest verify reports, the one halvorctl checks a restore's image by, and the
// checksum file beside an image are all what sha256sum makes of the same bytes.

#include "TestFiles.h"
#include "image/ImageCheck.h"
#include "image/PartitionStream.h"
#include "image/Sha256.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int ToolTimeoutMs = 30000;
constexpr qsizetype Block = 1024 * 1024;

// Bytes that differ from block to block, so that a block digested twice or left out shows.
QByteArray Pattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 state = 977;
    for (char& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = char(state >> 24);
    }
    return bytes;
}

// What sha256sum prints for the file: its digest, or its error output when it failed.
QByteArray Sha256sum(const QStringList& arguments, const QString& folder = {})
{
    QProcess tool;
    tool.setWorkingDirectory(folder);
    tool.start(QStringLiteral("sha256sum"), arguments);
    if (!tool.waitForFinished(ToolTimeoutMs))
        return "sha256sum did not finish";
    const QByteArray output = tool.readAllStandardOutput();
    if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return "sha256sum failed: " + tool.readAllStandardError() + output;
    return output;
}

} // namespace

class TestDigest : public QObject {
    Q_OBJECT
private slots:
    void digestIsSha256sums_data();
    void digestIsSha256sums();
    void checksumFileIsTakenBySha256sum();
    void digestOfNothing();

private:
    QTemporaryDir folder_;
};

void TestDigest::digestIsSha256sums_data()
{
    QTest::addColumn<QByteArray>("image");
    const QByteArray header = PartitionStream::HeaderMarker.toByteArray();
    const QByteArray trailer = PartitionStream::TrailerMarker.toByteArray();
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("one byte") << QByteArray("x");
    QTest::newRow("one block") << Pattern(Block);
    QTest::newRow("one block and a byte") << Pattern(Block + 1);
    QTest::newRow("stream image") << header + Pattern(3 * Block + 17) + trailer;
    QTest::newRow("archive head") << QByteArray("PK\x03\x04", 4) + Pattern(2 * Block);
}

void TestDigest::digestIsSha256sums()
{
    QFETCH(QByteArray, image);
    const QString path = folder_.filePath(QStringLiteral("image.hpi"));
    QVERIFY(TestFiles::writeFile(path, image));
    const QByteArray expected = Sha256sum({path}).left(64);

    QCOMPARE(ImageCheck::Verify(path).sha256, expected);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    Sha256 fromFile;
    QVERIFY(fromFile.addAll(file));
    QCOMPARE(fromFile.hex(), expected);
    // In pieces of any size, as the bytes come from a socket.
    Sha256 inPieces;
    for (qsizetype at = 0; at < image.size(); at += 4093)
        inPieces.add(QByteArrayView(image).sliced(at, qMin<qsizetype>(4093, image.size() - at)));
    QCOMPARE(inPieces.hex(), expected);
}

void TestDigest::checksumFileIsTakenBySha256sum()
{
    const QString path = folder_.filePath(QStringLiteral("unit 7.hpi"));
    QVERIFY(TestFiles::writeFile(path, Pattern(Block + 5)));
    const ImageCheck::Report report = ImageCheck::Verify(path);
    QCOMPARE(ImageCheck::WriteChecksumFile(path, report.sha256), QString());

    QCOMPARE(Sha256sum({QStringLiteral("--check"), QStringLiteral("unit 7.hpi.sha256")}, folder_.path()),
             QByteArray("unit 7.hpi: OK\n"));
}

void TestDigest::digestOfNothing()
{
    Sha256 nothing;
    QVERIFY(nothing.available());
    QCOMPARE(nothing.hex(), QByteArray("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
}

QTEST_GUILESS_MAIN(TestDigest)
#include "tst_digest.moc"

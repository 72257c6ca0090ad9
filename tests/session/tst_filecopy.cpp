// The copy of an image that a restore unpacks from, and its removal afterwards: the same bytes, an
// existing file is never replaced, and the caller gets its turn between the blocks.

#include "TestFiles.h"
#include "session/FileInSteps.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

} // namespace

// Checks the two helpers that copy and remove a file piece by piece, with real files in a
// temporary folder that each run makes for itself. The `_data` methods choose sizes at and just
// past a block or step boundary, and the matching tests learn how often the helper yielded through
// the callback they pass. The copy test only counts the calls, while the removal test reads the
// file's size from inside them. The refusal cases pass an empty callback and look at the return
// value and at what is left in the folder.
class TestFileCopy : public QObject {
    Q_OBJECT
private slots:
    void copiesTheBytesInSteps_data();
    void copiesTheBytesInSteps();
    void neverReplacesAnExistingFile();
    void removesALargeFileInSteps_data();
    void removesALargeFileInSteps();
};

void TestFileCopy::copiesTheBytesInSteps_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("leastSteps");
    QTest::newRow("empty") << qint64(0) << 0;
    QTest::newRow("one byte") << qint64(1) << 1;
    // Seven bytes beyond three full blocks make a fourth, partial block, so at least four turns
    // are expected.
    QTest::newRow("three blocks and a bit") << qint64(3 * CopyBlockSize + 7) << 4;
}

void TestFileCopy::copiesTheBytesInSteps()
{
    QFETCH(qint64, size);
    QFETCH(int, leastSteps);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QByteArray content(size, Qt::Uninitialized);
    // The pattern repeats only after 251 bytes, so blocks written in the wrong order show up in
    // the comparison unless the block size is a multiple of 251.
    for (qint64 i = 0; i < size; ++i)
        content[i] = char(i * 131 % 251);
    QVERIFY(TestFiles::writeFile(dir.filePath("image.hpi"), content));
    int steps = 0;
    QVERIFY(CopyFileInSteps(dir.filePath("image.hpi"), dir.filePath("image.zip"), [&steps] { ++steps; }));
    QCOMPARE(TestFiles::readFile(dir.filePath("image.zip"), TestFiles::Unreadable), content);
    // Only a lower bound: a copy that yields more often than once a block passes too.
    QVERIFY2(steps >= leastSteps, qPrintable(QString::number(steps)));
}

void TestFileCopy::neverReplacesAnExistingFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(TestFiles::writeFile(dir.filePath("image.hpi"), "new"));
    QVERIFY(TestFiles::writeFile(dir.filePath("image.zip"), "old"));
    QVERIFY(!CopyFileInSteps(dir.filePath("image.hpi"), dir.filePath("image.zip"), [] {}));
    QCOMPARE(TestFiles::readFile(dir.filePath("image.zip"), TestFiles::Unreadable), QByteArray("old"));
    // A source that cannot be opened fails the copy and leaves no empty target behind.
    QVERIFY(!CopyFileInSteps(dir.filePath("missing.hpi"), dir.filePath("other.zip"), [] {}));
    QVERIFY(!QFile::exists(dir.filePath("other.zip")));
}

void TestFileCopy::removesALargeFileInSteps_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("steps");
    QTest::newRow("empty") << qint64(0) << 0;
    QTest::newRow("one step") << RemoveStepSize << 0;
    // The caller gets its turn between steps, not after the last: one byte over three steps takes
    // four steps with three turns between them, and exactly one step has none.
    QTest::newRow("three steps and a bit") << 3 * RemoveStepSize + 1 << 3;
}

// A sparse file: its size is what counts for the steps, not its blocks on the disk.
void TestFileCopy::removesALargeFileInSteps()
{
    QFETCH(qint64, size);
    QFETCH(int, steps);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath("image.zip"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.resize(size));
    file.close();
    QList<qint64> sizesSeen;
    // A new QFileInfo is made for every call, because an existing one may answer with a cached
    // size.
    QVERIFY(RemoveFileInSteps(file.fileName(), [&] { sizesSeen << QFileInfo(file.fileName()).size(); }));
    QCOMPARE(sizesSeen.size(), steps);
    // Read from the back the sizes ascend, so the file never grew from one turn to the next.
    QVERIFY(std::is_sorted(sizesSeen.rbegin(), sizesSeen.rend()));
    QVERIFY(!QFile::exists(file.fileName()));
    QVERIFY(!RemoveFileInSteps(file.fileName(), [] {}));
}

QTEST_APPLESS_MAIN(TestFileCopy)
#include "tst_filecopy.moc"

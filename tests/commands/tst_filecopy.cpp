// The copy of an image that a restore unpacks from: the same bytes, an existing file is never
// replaced, and the caller gets its turn between the blocks.

#include "commands/CopyFileInSteps.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The marker text keeps a missing file apart from an empty one; without it the row with size 0
// would pass even if no copy was made.
QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// A failed check here leaves only this helper: the test is marked as failed, but its caller runs
// on. The file is closed on return, so the copy reads the full content.
void write(const QString& path, const QByteArray& content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
}

} // namespace

class TestFileCopy : public QObject {
    Q_OBJECT
private slots:
    void copiesTheBytesInSteps_data();
    void copiesTheBytesInSteps();
    void neverReplacesAnExistingFile();
};

void TestFileCopy::copiesTheBytesInSteps_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("leastSteps");
    QTest::newRow("empty") << qint64(0) << 0;
    QTest::newRow("one byte") << qint64(1) << 1;
    // Three full blocks and a rest of 7 bytes need at least four turns of the caller.
    QTest::newRow("three blocks and a bit") << qint64(3 * CopyBlockSize + 7) << 4;
}

void TestFileCopy::copiesTheBytesInSteps()
{
    QFETCH(qint64, size);
    QFETCH(int, leastSteps);
    // A new folder for each row, so that the target never exists before the copy.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QByteArray content(size, Qt::Uninitialized);
    // The values run 0, 131, 11 and so on and repeat after 251 bytes, so content shifted by
    // anything but a multiple of 251 compares unequal.
    for (qint64 i = 0; i < size; ++i)
        content[i] = char(i * 131 % 251);
    write(dir.filePath("image.hpi"), content);
    int steps = 0;
    QVERIFY(CopyFileInSteps(dir.filePath("image.hpi"), dir.filePath("image.zip"), [&steps] { ++steps; }));
    QCOMPARE(contentOf(dir.filePath("image.zip")), content);
    QVERIFY2(steps >= leastSteps, qPrintable(QString::number(steps)));
}

void TestFileCopy::neverReplacesAnExistingFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    write(dir.filePath("image.hpi"), "new");
    write(dir.filePath("image.zip"), "old");
    QVERIFY(!CopyFileInSteps(dir.filePath("image.hpi"), dir.filePath("image.zip"), [] {}));
    QCOMPARE(contentOf(dir.filePath("image.zip")), QByteArray("old"));
    // A source that cannot be opened fails too, and must not leave an empty target behind.
    QVERIFY(!CopyFileInSteps(dir.filePath("missing.hpi"), dir.filePath("other.zip"), [] {}));
    QVERIFY(!QFile::exists(dir.filePath("other.zip")));
}

QTEST_APPLESS_MAIN(TestFileCopy)
#include "tst_filecopy.moc"

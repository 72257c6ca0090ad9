// How Save and Restore read a listing entry: its size for the download and for the expected sum, the
// folder mark, and which names may become local file names.

#include "session/CommandSupport.h"

#include <QTest>

#include <limits>

using namespace CommandSupport;

class TestCommandSupport : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs a test slot once for each row of the slot with the same name plus _data, so the
    // two must agree on column names and types.
    void listedSizes_data();
    void listedSizes();
    void sumBeyondTheCounters();
    void folderMark_data();
    void folderMark();
    void localNames_data();
    void localNames();
};

void TestCommandSupport::listedSizes_data()
{
    QTest::addColumn<QString>("sizeText");
    QTest::addColumn<qint64>("fileSize"); // -1: logged as ignored
    QTest::addColumn<qint64>("expected"); // what it adds to the expected bytes
    QTest::addColumn<bool>("countable");  // false: too large for the counters, the save cannot pass
    QTest::addColumn<bool>("negative");   // a number below zero: the save fails on it
    constexpr qint64 largest = std::numeric_limits<qint64>::max();
    QTest::newRow("number") << "1234" << qint64(1234) << qint64(1234) << true << false;
    QTest::newRow("zero") << "0" << qint64(0) << qint64(0) << true << false;
    // Text that is no number adds nothing to the sum yet stays countable, so a folder or a dash
    // does not spoil the expected total.
    QTest::newRow("dash") << "-" << qint64(-1) << qint64(0) << true << false;
    QTest::newRow("empty") << "" << qint64(-1) << qint64(0) << true << false;
    QTest::newRow("DOS folder") << "<DIR>" << qint64(-1) << qint64(0) << true << false;
    QTest::newRow("negative") << "-5000" << qint64(-1) << qint64(0) << true << true;
    // The minus sign alone does not make a number negative: "-0" is read as size 0 and does not
    // fail the save.
    QTest::newRow("negative zero") << "-0" << qint64(0) << qint64(0) << true << false;
    // Too long for 64 bits, but below zero: it is reported as negative, not as too large for the
    // counters.
    QTest::newRow("negative, 20 digits")
        << "-12345678901234567890" << qint64(-1) << qint64(0) << true << true;
    QTest::newRow("beyond 32 bits") << "4294967296" << qint64(4294967296) << qint64(4294967296) << true
                                    << false;
    QTest::newRow("largest counter") << "9223372036854775807" << largest << largest << true << false;
    // One more than the largest qint64: the size becomes -1 and the sum stays at 0, as for text,
    // so only the false result tells the two apart.
    QTest::newRow("beyond 64 bits") << "9223372036854775808" << qint64(-1) << qint64(0) << false << false;
    QTest::newRow("20 digits") << "12345678901234567890" << qint64(-1) << qint64(0) << false << false;
}

void TestCommandSupport::listedSizes()
{
    QFETCH(QString, sizeText);
    QFETCH(qint64, fileSize);
    QFETCH(qint64, expected);
    QFETCH(bool, countable);
    QFETCH(bool, negative);
    QCOMPARE(qint64(ListedFileSize(sizeText)), fileSize);
    QCOMPARE(IsNegativeNumber(sizeText), negative);
    // Starts at zero, so the sum afterwards is exactly what this one entry added.
    qint64 sum = 0;
    QCOMPARE(AddListedSize(&sum, sizeText), countable);
    QCOMPARE(sum, expected);
}

void TestCommandSupport::sumBeyondTheCounters()
{
    qint64 sum = 0;
    QVERIFY(AddListedSize(&sum, QStringLiteral("9223372036854775000")));
    // 9223372036854775000 + 1000 would pass the largest qint64 by 193, so the addition is refused
    // and the sum keeps its old value.
    QVERIFY(!AddListedSize(&sum, QStringLiteral("1000")));
    QCOMPARE(sum, qint64(9223372036854775000));
    // After a refusal the sum is still usable: 807 more lands exactly on the limit, which is
    // allowed.
    QVERIFY(AddListedSize(&sum, QStringLiteral("807")));
    QCOMPARE(sum, std::numeric_limits<qint64>::max());
}

void TestCommandSupport::folderMark_data()
{
    QTest::addColumn<QString>("attribute");
    QTest::addColumn<bool>("folder");
    QTest::newRow("unix folder") << "drwxr-xr-x" << true;
    QTest::newRow("unix file") << "-rwxr-xr-x" << false;
    // The mark counts at any position, not just the first, but only in lower case, as the next row
    // shows.
    QTest::newRow("d anywhere") << "-rw-r--d--" << true;
    QTest::newRow("upper case D") << "D" << false;
    QTest::newRow("DOS folder") << "d" << true;
}

void TestCommandSupport::folderMark()
{
    QFETCH(QString, attribute);
    QFETCH(bool, folder);
    QCOMPARE(IsFolderEntry(attribute), folder);
}

void TestCommandSupport::localNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("safe");
    QTest::newRow("plain") << "config.dat" << true;
    // Two dots within a longer name are accepted; it is the whole name "." or ".." that is
    // refused.
    QTest::newRow("blanks and dots") << "my file..txt" << true;
    QTest::newRow("hidden") << ".profile" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("dot") << "." << false;
    QTest::newRow("dot dot") << ".." << false;
    QTest::newRow("slash") << "../etc/passwd" << false;
    QTest::newRow("backslash") << "..\\x" << false;
    // C file functions end a name at the NUL, so this one would be cut to "a".
    QTest::newRow("nul") << QString(QStringLiteral("a") + QChar(0) + QStringLiteral("b")) << false;
}

void TestCommandSupport::localNames()
{
    QFETCH(QString, name);
    QFETCH(bool, safe);
    QCOMPARE(IsSafeLocalName(name), safe);
}

QTEST_APPLESS_MAIN(TestCommandSupport)
#include "tst_commandsupport.moc"

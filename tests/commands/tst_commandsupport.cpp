// How Save and Restore read a listing entry: its size for the download and for the expected sum, the
// folder mark, and which names may become local file names.

#include "commands/CommandSupport.h"

#include <QTest>

using namespace CommandSupport;

// Qt Test calls the slot with the _data suffix first and then the test slot once per row, so a new
// case needs only a new row.
class TestCommandSupport : public QObject {
    Q_OBJECT
private slots:
    void listedSizes_data();
    void listedSizes();
    void folderMark_data();
    void folderMark();
    void localNames_data();
    void localNames();
};

void TestCommandSupport::listedSizes_data()
{
    QTest::addColumn<QString>("sizeText");
    QTest::addColumn<int>("fileSize");   // -1: logged as ignored
    QTest::addColumn<int>("expected");   // what it adds to the expected bytes
    QTest::addColumn<bool>("oversized"); // too large for the counters: the save cannot pass
    QTest::newRow("number") << "1234" << 1234 << 1234 << false;
    QTest::newRow("zero") << "0" << 0 << 0 << false;
    QTest::newRow("dash") << "-" << -1 << 0 << false;
    QTest::newRow("empty") << "" << -1 << 0 << false;
    QTest::newRow("DOS folder") << "<DIR>" << -1 << 0 << false;
    // The two readings differ here: ListedFileSize gives -1 for a negative number, while
    // ListedSizeOrZero passes the parsed -5 on.
    QTest::newRow("negative") << "-5" << -1 << -5 << false;
    QTest::newRow("largest counter") << "2147483647" << 2147483647 << 2147483647 << false;
    // 3000000000 is above 2147483647, the largest 32-bit int, so both sizes read as they do for a
    // dash, -1 and 0; only IsOversizedNumber tells the two cases apart.
    QTest::newRow("beyond the counters") << "3000000000" << -1 << 0 << true;
}

void TestCommandSupport::listedSizes()
{
    QFETCH(QString, sizeText);
    QFETCH(int, fileSize);
    QFETCH(int, expected);
    QFETCH(bool, oversized);
    QCOMPARE(ListedFileSize(sizeText), fileSize);
    QCOMPARE(ListedSizeOrZero(sizeText), expected);
    QCOMPARE(IsOversizedNumber(sizeText), oversized);
}

void TestCommandSupport::folderMark_data()
{
    QTest::addColumn<QString>("attribute");
    QTest::addColumn<bool>("folder");
    QTest::newRow("unix folder") << "drwxr-xr-x" << true;
    QTest::newRow("unix file") << "-rwxr-xr-x" << false;
    // The mark counts at a later position too, not just as the first character.
    QTest::newRow("d anywhere") << "-rw-r--d--" << true;
    // The match is case-sensitive, so a capital D alone makes no folder.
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
    // Two dots inside a longer name are fine; as the rows below show, "." and ".." are refused as
    // whole names.
    QTest::newRow("blanks and dots") << "my file..txt" << true;
    QTest::newRow("hidden") << ".profile" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("dot") << "." << false;
    QTest::newRow("dot dot") << ".." << false;
    QTest::newRow("slash") << "../etc/passwd" << false;
    // The row has no platform condition, so a backslash must be refused where it is not a path
    // separator as well.
    QTest::newRow("backslash") << "..\\x" << false;
    // Joined from pieces because a plain C string would end at the NUL and the row would test just
    // "a".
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

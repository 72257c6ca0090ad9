// What Save and Restore of an FTP device do with the entries a device lists that are not plain files
// of a plain size: sizes below zero, links, and names the image filter leaves out. The session with
// scripted prompts, against the simulated FTP device and against pyftpdlib on 127.0.0.1.

#include "FtpDevice.h"
#include "TestFiles.h"
#include "TestSession.h"
#include "base/TestHooks.h"
#include "image/ImageCheck.h"

#include <QFile>
#include <QTest>

#include <map>

namespace {

using Files = TestFiles::Files; // name -> content

// The lines the command logs itself, without the FTP session's own.
QStringList commandLines(const QStringList& lines)
{
    QStringList own;
    for (const QString& line : lines)
        if (!line.startsWith(QStringLiteral("FTP")))
            own << line;
    return own;
}

bool connectFtp(TestSession& session, const FtpDevice& device)
{
    session.connectTo(QStringLiteral("127.0.0.1:%1").arg(device.port));
    return session->ServerType == DeviceKind::Ftp;
}

// The image's entries: name -> size.
std::map<QString, qint64> entriesOf(const QString& image)
{
    std::map<QString, qint64> entries;
    for (const ImageCheck::Entry& entry : ImageCheck::Verify(image).entries)
        entries[QString::fromUtf8(entry.name)] = entry.size;
    return entries;
}

} // namespace

class TestListedEntries : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TestHooks::SetWaitDivisor(20); }

    void saveOfListedEntries_data();
    void saveOfListedEntries();
    void restoreKeepsWhatNoImageHolds_data();
    void restoreKeepsWhatNoImageHolds();
};

using Links = std::map<QString, QString>; // link name -> target name
using Entries = std::map<QString, qint64>;

void TestListedEntries::saveOfListedEntries_data()
{
    QTest::addColumn<bool>("thirdParty");
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<Files>("files");
    QTest::addColumn<Links>("links");
    QTest::addColumn<bool>("passed");
    // Lines of the command, each one of its own; for a failed save the first is its outcome's reason.
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<Entries>("entries"); // the image's entries when the save passed

    const Files negative{{"a.dat", "AAA"}, {"neg.dat", "NNNN"}};
    const QStringList refused{"Ignoring (negative file size): neg.dat", "Files NOT successfully transfered!"};
    QTest::newRow("size below zero") << false << QStringList{"--list-size", "neg.dat:-5"} << negative
                                     << Links{} << false << refused << Entries{};
    QTest::newRow("size below zero, DOS listing")
        << false << QStringList{"--dos-listing", "--list-size", "neg.dat:-5"} << negative << Links{} << false
        << refused << Entries{};
    QTest::newRow("size below zero, beyond 64 bits")
        << false << QStringList{"--list-size", "neg.dat:-12345678901234567890"} << negative << Links{}
        << false << refused << Entries{};

    // A size the counters cannot hold fails the sum, not one step of its own: the run's end says so.
    QTest::newRow("size beyond 64 bits")
        << false << QStringList{"--list-size", "big.dat:12345678901234567890"}
        << Files{{"a.dat", "AAA"}, {"big.dat", "BBBB"}} << Links{} << false
        << QStringList{"Files NOT successfully transfered!"} << Entries{};

    const Files filtered{{"a.dat", "AAA"}, {"data.~1", "old copy"}, {"b.dat", "BB"}};
    const QStringList leftOut{"Left out of the image (its name matches *.~*): data.~1",
                              "Files successfully transfered!"};
    const Entries kept{{"a.dat", 3}, {"b.dat", 2}};
    QTest::newRow("name the filter leaves out")
        << false << QStringList{} << filtered << Links{} << true << leftOut << kept;
    QTest::newRow("name the filter leaves out, pyftpdlib")
        << true << QStringList{} << filtered << Links{} << true << leftOut << kept;

    // pyftpdlib lists a link with the length of its own text as its size.
    QTest::newRow("link to a file shorter than the link")
        << true << QStringList{} << Files{{"short.dat", "abc"}} << Links{{"link.dat", "short.dat"}} << true
        << QStringList{"Downloading link :link.dat", "Files successfully transfered!"}
        << Entries{{"link.dat", 3}, {"short.dat", 3}};
    QTest::newRow("link to a file longer than the link")
        << true << QStringList{} << Files{{"long.dat", QByteArray(5000, 'L')}} << Links{{"l.dat", "long.dat"}}
        << true << QStringList{"Downloading link :l.dat", "Files successfully transfered!"}
        << Entries{{"l.dat", 5000}, {"long.dat", 5000}};
}

void TestListedEntries::saveOfListedEntries()
{
    QFETCH(bool, thirdParty);
    QFETCH(QStringList, simArgs);
    QFETCH(Files, files);
    QFETCH(Links, links);
    QFETCH(bool, passed);
    QFETCH(QStringList, lines);
    QFETCH(Entries, entries);
    FtpDevice device(thirdParty, simArgs);
    QVERIFY(device.ok);
    QVERIFY(TestFiles::writeTree(device.root.path(), files));
    for (const auto& [link, target] : links)
        QVERIFY(QFile::link(target, device.root.filePath(link)));

    TestSession session;
    QVERIFY(connectFtp(session, device));
    const QString image = session.folder() + QStringLiteral("/unit1.hpi");
    session.prompts().answer(image).answer(true);
    session.press(Command::Save);

    const QStringList logged = commandLines(session.messages());
    for (const QString& line : lines)
        QVERIFY2(logged.count(line) == 1, qPrintable(line + QStringLiteral("\nin\n") + logged.join('\n')));
    QCOMPARE(logged.contains(QStringLiteral("Files successfully transfered!")), passed);
    QCOMPARE(session->barColour(Bar::Transfer), passed ? BarColour::Succeeded : BarColour::Failed);
    QCOMPARE(QFileInfo::exists(image), passed);
    QCOMPARE(session->lastOutcome().succeeded(), passed);
    if (passed)
        QCOMPARE(entriesOf(image), entries);
    else
        QCOMPARE(session->lastOutcome().reason, lines.constFirst());
}

void TestListedEntries::restoreKeepsWhatNoImageHolds_data()
{
    QTest::addColumn<bool>("thirdParty");
    QTest::newRow("simulator") << false;
    QTest::newRow("pyftpdlib") << true;
}

// A save leaves data.~1 out of the image; a restore from that image must not take it from the device.
void TestListedEntries::restoreKeepsWhatNoImageHolds()
{
    QFETCH(bool, thirdParty);
    FtpDevice device(thirdParty);
    QVERIFY(device.ok);
    QVERIFY(TestFiles::writeTree(device.root.path(),
                                 {{"a.dat", "saved"}, {"data.~1", "old copy"}, {"Notes.~BAK", "notes"}}));
    TestSession session;
    QVERIFY(connectFtp(session, device));
    const QString image = session.folder() + QStringLiteral("/unit1.hpi");
    session.prompts().answer(image).answer(true);
    session.press(Command::Save);
    QCOMPARE(entriesOf(image), (Entries{{"a.dat", 5}}));

    QVERIFY(TestFiles::writeTree(device.root.path(), {{"a.dat", "changed since"}, {"new.dat", "new"}}));
    QVERIFY(connectFtp(session, device));
    const qsizetype before = session.messages().size();
    session.prompts().answer(image).answer(true).answer(QStringLiteral("Restore"));
    session.press(Command::Restore);

    const QStringList lines = commandLines(session.messages().mid(before));
    for (const QString& line :
         QStringList{"Keeping (no image can hold it): data.~1", "Keeping (no image can hold it): Notes.~BAK",
                     "Deleting: a.dat", "Deleting: new.dat", "Files successfully transfered!"})
        QVERIFY2(lines.count(line) == 1, qPrintable(line + QStringLiteral("\nin\n") + lines.join('\n')));
    QCOMPARE(TestFiles::folderContents(device.root.path()),
             (Files{{"a.dat", "saved"}, {"data.~1", "old copy"}, {"Notes.~BAK", "notes"}}));
}

QTEST_GUILESS_MAIN(TestListedEntries)
#include "tst_listedentries.moc"

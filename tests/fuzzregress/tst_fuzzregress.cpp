/*
 * Replays stored input files through the check functions of six fuzz targets, one test row per
 * file. A _data slot turns the two folders of its target into rows that hold just a path, and the
 * slot of the same name reads that file when its row runs. The findings function then returns a
 * list of texts, where an empty list means the input passed. The zip checks also need a folder to
 * work in, so that slot wraps the shared path with a temporary one.
 */
#include "AddressChecks.h"
#include "FtpListingChecks.h"
#include "FtpReceiveChecks.h"
#include "FtpReplyChecks.h"
#include "GreetingChecks.h"
#include "ZipReaderChecks.h"

#include <QtTest>

// Every input a fuzz run found (tests/data/fuzz/<target>/) and every seed input (fuzz/corpus/<target>/)
// goes through the same checks as in the fuzz targets: no crash, and every rule holds.
class TestFuzzRegress : public QObject {
    Q_OBJECT
private slots:
    void everyTargetHasInputs_data();
    void everyTargetHasInputs();
    void address_data() { addInputRows(QStringLiteral("fuzz_address")); }
    void address() { verifyInput(AddressFindings); }
    void greeting_data() { addInputRows(QStringLiteral("fuzz_greeting")); }
    void greeting() { verifyInput(GreetingFindings); }
    void ftpReply_data() { addInputRows(QStringLiteral("fuzz_ftpreply")); }
    void ftpReply() { verifyInput(FtpReplyFindings); }
    void ftpListing_data() { addInputRows(QStringLiteral("fuzz_ftplisting")); }
    void ftpListing() { verifyInput(FtpListingFindings); }
    void ftpReceive_data() { addInputRows(QStringLiteral("fuzz_ftpreceive")); }
    void ftpReceive() { verifyInput(FtpReceiveFindings); }
    void zipReader_data() { addInputRows(QStringLiteral("fuzz_zipreader")); }
    void zipReader();

private:
    // Row name ("found/..." or "seed/...") and path of every input of a target.
    static QList<std::pair<QString, QString>> inputsOf(const QString& target);
    static void addInputRows(const QString& target);
    static void verifyInput(const std::function<QStringList(const QByteArray&)>& findingsOf);
};

// A folder that does not exist lists no entries, so a target may have inputs in one of the two
// alone. The label keeps rows apart when both folders hold the same file name: crash1 becomes
// found/crash1 and seed/crash1.
QList<std::pair<QString, QString>> TestFuzzRegress::inputsOf(const QString& target)
{
    const QList<std::pair<QString, QDir>> folders{
        {QStringLiteral("found"), QDir(QStringLiteral(HALVOR_TEST_DATA_DIR "/fuzz/") + target)},
        {QStringLiteral("seed"), QDir(QStringLiteral(HALVOR_FUZZ_CORPUS_DIR "/") + target)}};
    QList<std::pair<QString, QString>> inputs;
    for (const auto& [label, folder] : folders) {
        for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden, QDir::Name))
            inputs.append({label + QLatin1Char('/') + name, folder.filePath(name)});
    }
    return inputs;
}

void TestFuzzRegress::addInputRows(const QString& target)
{
    QTest::addColumn<QString>("path");
    for (const auto& [row, path] : inputsOf(target))
        QTest::newRow(qPrintable(row)) << path;
}

void TestFuzzRegress::everyTargetHasInputs_data()
{
    QTest::addColumn<QString>("target");
    for (const char* target : {"fuzz_address", "fuzz_greeting", "fuzz_ftpreply", "fuzz_ftplisting",
                               "fuzz_ftpreceive", "fuzz_zipreader"})
        QTest::newRow(target) << QString::fromLatin1(target);
}

// Without this a missing corpus would leave the other tables empty and the tests green.
void TestFuzzRegress::everyTargetHasInputs()
{
    QFETCH(QString, target);
    QVERIFY2(!inputsOf(target).isEmpty(), qPrintable(target));
}

// QFETCH finds the value by column name in the current row, so it works in this helper as long as
// addInputRows calls its column "path".
void TestFuzzRegress::verifyInput(const std::function<QStringList(const QByteArray&)>& findingsOf)
{
    QFETCH(QString, path);
    QFile input(path);
    QVERIFY2(input.open(QIODevice::ReadOnly), qPrintable(path));
    const QStringList findings = findingsOf(input.readAll());
    QVERIFY2(findings.isEmpty(), qPrintable(findings.join(QLatin1Char('\n'))));
}

void TestFuzzRegress::zipReader()
{
    const QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    // verifyInput hands over the bytes alone, so the lambda adds the scratch path. A failure
    // inside verifyInput returns from that function alone; the folder check below still runs.
    verifyInput([&scratch](const QByteArray& image) { return ZipReaderFindings(image, scratch.path()); });
    QVERIFY2(QDir(scratch.path()).isEmpty(), "the check left files behind");
}

QTEST_GUILESS_MAIN(TestFuzzRegress)
#include "tst_fuzzregress.moc"

// What the output folder remembers of each device (its state file), the history halvorctl shows from
// it and from the stamped files, and the image a restore by date takes: over fixture folders built
// here, and one restore by date against a simulated device.

#include "DeviceState.h"
#include "FleetSupport.h"
#include "History.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Expected times are read from the stamp itself, so a row needs to give only one text for both the
// name of a file and the moment it stands for.
QDateTime At(const QString& stamp)
{
    return StampTime(stamp);
}

// Builds a night as a finished dump would have left it, with the other fields derived from the
// four given. Any result but "ok" gets a reason and a size of -1, which history shows as null in
// JSON and as "-" in text. The file names start with "press-" whatever device the state is for.
Night MakeNight(const QString& stamp, const QString& result, std::optional<bool> changed, bool kept)
{
    Night night;
    night.started = At(stamp);
    night.stamp = stamp;
    night.result = result;
    night.reason = result == "ok" ? QString() : QStringLiteral("no byte moved for 1 s");
    night.bytes = result == "ok" ? 1038 : -1;
    night.changed = changed;
    night.kept = kept;
    // Only a kept night names an image. Its checksum is that of the stamp text, not of any file,
    // so a test can work out the expected value without building an image.
    if (kept) {
        night.image = "press-" + stamp + ".hpi";
        night.sha256 = sha256Hex(stamp.toLatin1());
    }
    night.log = "press-" + stamp + ".log";
    return night;
}

// Images of distinct contents, whole (both partition markers) or cut short.
QByteArray WholeImage(int seed)
{
    // The seed makes the contents differ, which lets the restore test tell from the received bytes
    // alone which image was sent.
    return dumpedStream({"--payload-size", "1000", "--seed", QString::number(seed)});
}

// The ten bytes are missing at the end, so the image still begins like a whole one. Seed 9 is used
// for no other image here.
QByteArray BrokenImage()
{
    return WholeImage(9).chopped(10);
}

// Turns one field of every night into text, so that a whole column is compared at once and a
// failure shows which entry differs. A null reads "null", while a key that is absent gives an
// empty text, so the two are not mixed up. A number such as 1038 becomes "1038".
QStringList Column(const QJsonArray& nights, const char* key)
{
    QStringList values;
    for (const QJsonValue& night : nights) {
        const QJsonValue value = night.toObject().value(key);
        values << (value.isBool()   ? QString(value.toBool() ? "true" : "false")
                   : value.isNull() ? QString("null")
                                    : value.toVariant().toString());
    }
    return values;
}

// A folder of device "dev": whole images with gaps and two in one second, a broken newest image, a link
// planted as a newer one, and another device whose name starts with "dev-".
struct AsOfFolder {
    // A failed QVERIFY in a constructor would leave only the constructor and let the test go on.
    // The outcome is therefore kept in made, which a test checks before it uses the folder.
    AsOfFolder()
    {
        const QByteArray first = WholeImage(1);
        // The chain stops at the first file that cannot be written and leaves made false. The link
        // points to a whole image, so it can be turned down only for being a link and not for its
        // contents. It is dated the 6th, after the broken image of the 5th, which makes it the
        // first candidate for "latest".
        made = !first.isEmpty() && TestFiles::writeFile(dir.filePath("dev-20240101-010000.hpi"), first) &&
               TestFiles::writeFile(dir.filePath("dev-20240103-020000.hpi"), WholeImage(2)) &&
               TestFiles::writeFile(dir.filePath("dev-20240103-020000-2.hpi"), WholeImage(3)) &&
               TestFiles::writeFile(dir.filePath("dev-20240105-030000.hpi"), BrokenImage()) &&
               TestFiles::writeFile(dir.filePath("dev-2-20240107-000000.hpi"), WholeImage(4)) &&
               QFile::link(dir.filePath("dev-20240101-010000.hpi"), dir.filePath("dev-20240106-040000.hpi"));
    }
    // Removed with its contents when the fixture goes, so every row that builds one starts from
    // the same files.
    QTemporaryDir dir;
    bool made = false;
};

} // namespace

// Qt Test calls a slot ending in _data first and then runs the slot of the same name once for each
// row it added. The tests share no members: each builds its own folder, so none depends on what
// another left behind.
class TestHistory : public QObject {
    Q_OBJECT

private slots:
    void stateRoundTrip();
    void unusableStateFiles_data();
    void unusableStateFiles();
    void recordedNights_data();
    void recordedNights();
    void nightsCapped();
    void historyOfAFolder();
    void historyOfEveryDevice();
    void imageAsOf_data();
    void imageAsOf();
    void asOfTexts_data();
    void asOfTexts();
    void restoreByDate_data();
    void restoreByDate();
};

// The three nights are chosen so that the summary fields come from different ones: the last
// attempt from the failed third, the last success from the unchanged second, the last change and
// the newest image from the first. A field taken from the wrong night would show.
void TestHistory::stateRoundTrip()
{
    QTemporaryDir dir;
    DeviceState state;
    // Blanks and angle brackets must come through both in the JSON and in the name of the state
    // file, which is checked at the end.
    state.name = "press <7>";
    state.address = "127.0.0.2:7321";
    RecordNight(state, MakeNight("20240101-010000", "ok", std::nullopt, true));
    RecordNight(state, MakeNight("20240102-010000", "ok", false, false));
    RecordNight(state, MakeNight("20240103-010000", "failed", std::nullopt, false));
    // An empty text means the state was written; otherwise the text says what went wrong.
    QCOMPARE(WriteState(dir.path(), state), QString());

    QString warning;
    const DeviceState read = ReadState(dir.path(), state.name, &warning);
    QCOMPARE(warning, QString());
    QCOMPARE(read.name, state.name);
    QCOMPARE(read.address, state.address);
    QCOMPARE(read.lastAttempt, At("20240103-010000"));
    QCOMPARE(read.lastResult, QString("failed"));
    QCOMPARE(read.lastReason, QString("no byte moved for 1 s"));
    QCOMPARE(read.lastSuccess, At("20240102-010000"));
    // The first image counts as a change although its changed flag is unset, as there was nothing
    // to compare it with.
    QCOMPARE(read.lastChange, At("20240101-010000"));
    QCOMPARE(read.newestImage, QString("press-20240101-010000.hpi"));
    // The same value MakeNight derived from the stamp of the kept night.
    QCOMPARE(read.newestImageSha256, sha256Hex("20240101-010000"));
    QCOMPARE(read.newestImageBytes, 1038);
    QCOMPARE(read.nights.size(), 3);
    // Compared field by field, so that a failure names the field that was lost on the way to the
    // file or back.
    for (int k = 0; k < 3; ++k) {
        const Night& a = read.nights.at(k);
        const Night& b = state.nights.at(k);
        QCOMPARE(a.started, b.started);
        QCOMPARE(a.stamp, b.stamp);
        QCOMPARE(a.result, b.result);
        QCOMPARE(a.reason, b.reason);
        QCOMPARE(a.bytes, b.bytes);
        // Three values must survive here: changed, unchanged and not known. If an unset flag came
        // back as false, a failed night would read as an unchanged one.
        QCOMPARE(a.changed, b.changed);
        QCOMPARE(a.kept, b.kept);
        QCOMPARE(a.image, b.image);
        QCOMPARE(a.sha256, b.sha256);
        QCOMPARE(a.log, b.log);
    }
    // Times keep their offset, as a reader of the file expects them.
    const QJsonObject file =
        QJsonDocument::fromJson(TestFiles::readFile(StatePath(dir.path(), state.name))).object();
    QCOMPARE(file.value("schema").toInt(), 1);
    const QString attempt = file.value("last_attempt").toString();
    // The wall-clock time is fixed by the stamp, but the offset depends on the time zone of the
    // machine that runs the test, so either Z or a signed offset will do.
    QVERIFY2(QRegularExpression("^2024-01-03T01:00:00(Z|[+-]\\d\\d:\\d\\d)$").match(attempt).hasMatch(),
             qPrintable(attempt));
    QVERIFY(file.value("last_reason").isString());
    // Nights are stored newest first, so entry 0 is the failed one, whose unset flag must be
    // written as null and not left out or made false.
    QVERIFY(file.value("nights").toArray().at(0).toObject().value("changed").isNull());
    // Nothing else may stay in the folder, such as a temporary file used while writing.
    QCOMPARE(entriesOf(dir.path()), QStringList{"press <7>.state.json"});
}

// Each row is a state file that cannot be used, wholly or in part. Empty bytes mean that no file
// is written at all, and planted means that the bytes are reached through a link in the state
// file's place.
void TestHistory::unusableStateFiles_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("planted");
    QTest::addColumn<int>("nights");
    QTest::addColumn<QString>("warning");
    // A sound night goes into the rows that are refused for another reason. A count of 0 there
    // then shows that the whole file was turned down, not that it held nothing.
    const QByteArray night = R"({"stamp": "20240101-010000", "result": "ok", "kept": false})";
    // A device without a state file is the normal first run, so it must give no warning.
    QTest::newRow("none") << QByteArray() << false << 0 << QString();
    QTest::newRow("cut short") << QByteArray(R"({"schema": 1, "name": "press", "nigh)") << false << 0
                               << "is not used: ";
    // The length is given because the first byte is NUL, where a plain C string would end.
    QTest::newRow("not JSON") << QByteArray("\x00\x01\x02", 3) << false << 0 << "is not used: ";
    QTest::newRow("another schema") << QByteArray(R"({"schema": 2, "name": "press", "nights": [)" + night +
                                                  "]}")
                                    << false << 0 << "not of schema 1";
    // The name inside the file must be that of the device asked for, so a state copied or renamed
    // from press-2 is not taken for that of press.
    QTest::newRow("another device") << QByteArray(R"({"schema": 1, "name": "press-2", "nights": [)" + night +
                                                  "]}")
                                    << false << 0 << "state of \"press-2\"";
    QTest::newRow("a link") << QByteArray(R"({"schema": 1, "name": "press", "nights": [)" + night + "]}")
                            << true << 0 << "not a regular file";
    // Damage to single nights costs only those nights. Of the three entries, the one without a
    // stamp and the bare number 7 are dropped and counted, and the sound one stays.
    QTest::newRow("a damaged night") << QByteArray(R"({"schema": 1, "name": "press", "nights": [)" + night +
                                                   R"(, {"result": "ok"}, 7]})")
                                     << false << 1 << "2 damaged night(s)";
}

void TestHistory::unusableStateFiles()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, planted);
    QFETCH(int, nights);
    QFETCH(QString, warning);
    QTemporaryDir dir;
    const QString path = StatePath(dir.path(), "press");
    // The link leads to a state that would be accepted in a regular file, so only the link itself
    // can be the reason for the warning.
    if (planted) {
        QVERIFY(TestFiles::writeFile(dir.filePath("elsewhere.json"), bytes));
        QVERIFY(QFile::link(dir.filePath("elsewhere.json"), path));
    } else if (!bytes.isEmpty()) {
        QVERIFY(TestFiles::writeFile(path, bytes));
    }
    QString said;
    const DeviceState state = ReadState(dir.path(), "press", &said);
    QCOMPARE(state.name, QString("press"));
    QCOMPARE(state.nights.size(), nights);
    // This holds even for the row whose remaining night is "ok": the last success is read from its
    // own field in the file and is not worked out from the nights.
    QVERIFY(!state.lastSuccess.isValid());
    // A row without an expected warning demands silence; the others need only contain the text,
    // since the full message also names details such as the path.
    QVERIFY2(warning.isEmpty() ? said.isEmpty() : said.contains(warning), qPrintable(said));
    // A new state replaces a damaged or planted file, never writes through a link.
    QCOMPARE(WriteState(dir.path(), state), QString());
    // Reading again shows that the file just written is sound: the damaged-night row still has 1
    // night, the others 0.
    QCOMPARE(ReadState(dir.path(), "press").nights.size(), nights);
    // Writing through the link would have changed the file it leads to.
    if (planted)
        QCOMPARE(TestFiles::readFile(dir.filePath("elsewhere.json")), bytes);
}

// The nights are given in the order they are recorded, the stamps in the order they must then be
// listed, newest first. An empty text for a time or an image means that the state has none.
void TestHistory::recordedNights_data()
{
    QTest::addColumn<QList<Night>>("recorded");
    QTest::addColumn<QStringList>("stamps");
    QTest::addColumn<QString>("lastResult");
    QTest::addColumn<QString>("lastSuccess");
    QTest::addColumn<QString>("lastChange");
    QTest::addColumn<QString>("newestImage");
    // A shorter name for MakeNight, to keep the rows readable.
    const auto night = MakeNight;
    QTest::newRow("first image") << QList<Night>{night("20240101-010000", "ok", std::nullopt, true)}
                                 << QStringList{"20240101-010000"} << "ok"
                                 << "20240101-010000"
                                 << "20240101-010000"
                                 << "press-20240101-010000.hpi";
    // Nights that fail move only the last result. The last success, the last change and the newest
    // image stay with the night of the 1st.
    QTest::newRow("failed since") << QList<Night>{night("20240101-010000", "ok", std::nullopt, true),
                                                  night("20240102-010000", "failed", std::nullopt, false),
                                                  night("20240103-010000", "interrupted", std::nullopt,
                                                        false)}
                                  << QStringList{"20240103-010000", "20240102-010000", "20240101-010000"}
                                  << "interrupted"
                                  << "20240101-010000"
                                  << "20240101-010000"
                                  << "press-20240101-010000.hpi";
    // A success without a change moves the last success to the 2nd but leaves the last change on
    // the 1st. As no image was kept, the newest image stays the old one too.
    QTest::newRow("unchanged, not kept") << QList<Night>{night("20240101-010000", "ok", std::nullopt, true),
                                                         night("20240102-010000", "ok", false, false)}
                                         << QStringList{"20240102-010000", "20240101-010000"} << "ok"
                                         << "20240102-010000"
                                         << "20240101-010000"
                                         << "press-20240101-010000.hpi";
    // Keeping an image and seeing a change are separate: here the newest image moves to the 2nd
    // while the last change stays on the 1st.
    QTest::newRow("unchanged, kept") << QList<Night>{night("20240101-010000", "ok", std::nullopt, true),
                                                     night("20240102-010000", "ok", false, true)}
                                     << QStringList{"20240102-010000", "20240101-010000"} << "ok"
                                     << "20240102-010000"
                                     << "20240101-010000"
                                     << "press-20240102-010000.hpi";
    QTest::newRow("changed") << QList<Night>{night("20240101-010000", "ok", std::nullopt, true),
                                             night("20240102-010000", "ok", true, true)}
                             << QStringList{"20240102-010000", "20240101-010000"} << "ok"
                             << "20240102-010000"
                             << "20240102-010000"
                             << "press-20240102-010000.hpi";
    // Of two nights in one second, the one with the count is the newer and is listed first. The
    // night of the 1st arrives last, yet goes to its place by time, and although it was changed
    // and kept it must not pull the summary back to an older date.
    QTest::newRow("same second, and one recorded late")
        << QList<Night>{night("20240102-010000", "ok", std::nullopt, true),
                        night("20240102-010000-2", "failed", std::nullopt, false),
                        night("20240101-010000", "ok", true, true)}
        << QStringList{"20240102-010000-2", "20240102-010000", "20240101-010000"} << "failed"
        << "20240102-010000"
        << "20240102-010000"
        << "press-20240102-010000.hpi";
    // A stamp stands for one night, so recording it again replaces the entry instead of adding a
    // second, and the summary follows the new result.
    QTest::newRow("a stamp recorded again")
        << QList<Night>{night("20240101-010000", "failed", std::nullopt, false),
                        night("20240101-010000", "ok", std::nullopt, true)}
        << QStringList{"20240101-010000"} << "ok"
        << "20240101-010000"
        << "20240101-010000"
        << "press-20240101-010000.hpi";
    // A device that has only ever failed has a last result but no times and no image.
    QTest::newRow("never a success") << QList<Night>{night("20240101-010000", "failed", std::nullopt, false)}
                                     << QStringList{"20240101-010000"} << "failed" << QString() << QString()
                                     << QString();
}

void TestHistory::recordedNights()
{
    QFETCH(QList<Night>, recorded);
    QFETCH(QStringList, stamps);
    QFETCH(QString, lastResult);
    QFETCH(QString, lastSuccess);
    QFETCH(QString, lastChange);
    QFETCH(QString, newestImage);
    DeviceState state;
    state.name = "press";
    for (const Night& night : recorded)
        RecordNight(state, night);
    QStringList listed;
    for (const Night& night : state.nights)
        listed << night.stamp;
    QCOMPARE(listed, stamps);
    QCOMPARE(state.lastResult, lastResult);
    // An empty text stands for an invalid QDateTime, which is what a state without a success
    // holds; two invalid ones compare equal.
    QCOMPARE(state.lastSuccess, lastSuccess.isEmpty() ? QDateTime() : At(lastSuccess));
    QCOMPARE(state.lastChange, lastChange.isEmpty() ? QDateTime() : At(lastChange));
    QCOMPARE(state.newestImage, newestImage);
}

// Records five nights more than the state may hold, one a day, and checks that the oldest ones go,
// both in memory and in the file.
void TestHistory::nightsCapped()
{
    QTemporaryDir dir;
    DeviceState state;
    state.name = "press";
    const QDateTime first = At("20230101-010000");
    // k runs from 0 to MaxNights + 4. The nights for k = 0 to 4 are dropped, so the newest left is
    // day MaxNights + 4 and the oldest day 5.
    for (int k = 0; k < MaxNights + 5; ++k)
        RecordNight(state, MakeNight(first.addDays(k).toString("yyyyMMdd-HHmmss"), "ok", true, true));
    QCOMPARE(state.nights.size(), MaxNights);
    QCOMPARE(state.nights.first().started, first.addDays(MaxNights + 4));
    QCOMPARE(state.nights.last().started, first.addDays(5));
    QCOMPARE(WriteState(dir.path(), state), QString());
    const DeviceState read = ReadState(dir.path(), "press");
    QCOMPARE(read.nights.size(), MaxNights);
    QCOMPARE(read.nights.last().started, first.addDays(5));
    // Every night here changed, so the last change is that of the newest one.
    QCOMPARE(read.lastChange, first.addDays(MaxNights + 4));
}

// Merges two sources for one device, the nights in its state and the stamped files beside it. Five
// nights are recorded and three more are known only from files, which makes the eight rows
// expected below. Everything else in the folder must add none.
void TestHistory::historyOfAFolder()
{
    QTemporaryDir dir;
    const QDir out(dir.path());
    DeviceState state;
    state.name = "press";
    state.address = "127.0.0.2:7321";
    // Its image took a collision count its log did not need.
    Night counted = MakeNight("20240106-010000", "ok", std::nullopt, true);
    // The image carries a count that the night's stamp lacks. It must be matched to the night by
    // its recorded name and not turn up as a row of its own.
    counted.image = "press-20240106-010000-2.hpi";
    RecordNight(state, counted);
    RecordNight(state, MakeNight("20240110-010000", "ok", std::nullopt, true)); // its image pruned since
    RecordNight(state, MakeNight("20240111-010000", "ok", true, true));
    RecordNight(state, MakeNight("20240112-010000", "failed", std::nullopt, false));
    RecordNight(state, MakeNight("20240113-010000", "ok", false, false));
    QCOMPARE(WriteState(dir.path(), state), QString());
    for (const char* file :
         {"press-20240111-010000.hpi", "press-20240111-010000.log", "press-20240112-010000.log",
          "press-20240113-010000.log", "press-20240106-010000-2.hpi",
          // from before the state: an image with its log, an image in the same second, a log alone
          "press-20240105-010000.hpi", "press-20240105-010000.log", "press-20240105-010000-2.hpi",
          "press-20240107-010000.log",
          // not press's: another device, a file of another kind, a name without a stamp
          "press-2-20240108-010000.hpi", "press-20240109-010000.txt", "press-latest.hpi"})
        QVERIFY(TestFiles::writeFile(out.filePath(file), QByteArray(100, 'x')));
    // A link named like an image of the 9th must not give that day a row, even though it leads to
    // a real one.
    QVERIFY(
        QFile::link(out.filePath("press-20240111-010000.hpi"), out.filePath("press-20240109-010000.hpi")));
    // Nor may a folder that is named like a log.
    QVERIFY(out.mkdir("press-20240108-020000.log"));

    const CtlRun json = runCtl({"history", dir.path(), "--device", "press", "--json"});
    QCOMPARE(json.exitCode, 0);
    const QJsonArray devices = QJsonDocument::fromJson(json.out.toUtf8()).array();
    QCOMPARE(devices.size(), 1);
    const QJsonObject device = devices.at(0).toObject();
    QCOMPARE(device.value("name").toString(), QString("press"));
    QCOMPARE(device.value("address").toString(), state.address);
    // Both sides are compared as moments, so the offset written in the JSON does not matter.
    QCOMPARE(QDateTime::fromString(device.value("last_success").toString(), Qt::ISODate),
             At("20240113-010000"));
    const QJsonArray nights = device.value("nights").toArray();
    QCOMPARE(Column(nights, "stamp"),
             (QStringList{"20240113-010000", "20240112-010000", "20240111-010000", "20240110-010000",
                          "20240107-010000", "20240106-010000", "20240105-010000-2", "20240105-010000"}));
    // For a night known only from files, an image counts as a success, while a log alone, as on
    // the 7th, says nothing of how it ended.
    QCOMPARE(Column(nights, "result"),
             (QStringList{"ok", "failed", "ok", "ok", "unknown", "ok", "ok", "ok"}));
    QCOMPARE(Column(nights, "changed"),
             (QStringList{"false", "null", "true", "null", "null", "null", "null", "null"}));
    // What counts is whether the image is there now. The night of the 10th was recorded as kept,
    // but its image is gone, so it shows false.
    QCOMPARE(Column(nights, "kept"),
             (QStringList{"false", "false", "true", "false", "false", "true", "true", "true"}));
    QCOMPARE(Column(nights, "image").at(5), QString("press-20240106-010000-2.hpi"));
    // The recorded size comes before that of the file: the image of the 11th has 100 bytes on disk
    // but shows the 1038 of the state. The disk is asked only for nights the state does not know,
    // which show 100.
    QCOMPARE(Column(nights, "bytes"),
             (QStringList{"1038", "null", "1038", "1038", "null", "1038", "100", "100"}));
    QCOMPARE(Column(nights, "reason"),
             (QStringList{"null", "no byte moved for 1 s", "null", "null", "null", "null", "null", "null"}));
    // A recorded night keeps the log name from the state even where no such file exists, as on the
    // 10th. The second image of the 5th has no log of its own and must not borrow that of the
    // first.
    QCOMPARE(Column(nights, "log"), (QStringList{"press-20240113-010000.log", "press-20240112-010000.log",
                                                 "press-20240111-010000.log", "press-20240110-010000.log",
                                                 "press-20240107-010000.log", "press-20240106-010000.log",
                                                 "null", "press-20240105-010000.log"}));

    const CtlRun text = runCtl({"history", dir.path(), "--device", "press"});
    QCOMPARE(text.exitCode, 0);
    const QStringList lines = text.out.split('\n', Qt::SkipEmptyParts);
    // One line about the device and one of column titles come before the nights, so line n shows
    // night n - 2.
    QCOMPARE(lines.size(), 2 + nights.size());
    QVERIFY2(lines.at(0).startsWith("press  127.0.0.2:7321  last success: "), qPrintable(lines.at(0)));
    QCOMPARE(lines.at(1).simplified(), QString("STAMP RESULT BYTES CHANGED KEPT REASON"));
    // simplified() folds the padding between the columns, which leaves the test free of their
    // widths. The two dashes are the size and the change, both unknown for a failed night.
    QCOMPARE(lines.at(3).simplified(), QString("20240112-010000 failed - - no no byte moved for 1 s"));
    QCOMPARE(lines.at(4).simplified(), QString("20240111-010000 ok 1038 yes yes"));
    QCOMPARE(lines.at(8).simplified(), QString("20240105-010000-2 ok 100 - yes"));

    const CtlRun none = runCtl({"history", dir.path(), "--device", "mill"});
    // A device without any nights is status 1, unlike a folder that is missing, which is status 2
    // in the next test.
    QCOMPARE(none.exitCode, 1);
    QVERIFY2(none.err.contains("no nights of mill"), qPrintable(none.err));
}

// Without --device the devices are found from what lies in the folder. Each one here is known in a
// different way: by its state, by an image alone, by a log alone and by a state file that cannot
// be read.
void TestHistory::historyOfEveryDevice()
{
    QTemporaryDir dir;
    DeviceState state;
    state.name = "mill";
    RecordNight(state, MakeNight("20240101-010000", "failed", std::nullopt, false));
    QCOMPARE(WriteState(dir.path(), state), QString());
    // One byte is no whole image, yet the night is listed as "ok": history goes by the names of
    // the files and does not check their contents.
    QVERIFY(TestFiles::writeFile(dir.filePath("press-20240102-010000.hpi"), "x"));
    QVERIFY(TestFiles::writeFile(dir.filePath("press-2-20240103-010000.log"), "x"));
    // A damaged state must neither hide its device nor fail the command. lathe is listed without
    // nights, the warning goes to standard error and the status stays 0.
    QVERIFY(TestFiles::writeFile(StatePath(dir.path(), "lathe"), "{"));

    const CtlRun run = runCtl({"history", dir.path(), "--json"});
    QCOMPARE(run.exitCode, 0);
    const QJsonArray devices = QJsonDocument::fromJson(run.out.toUtf8()).array();
    QStringList names;
    QStringList results;
    for (const QJsonValue& device : devices) {
        names << device.toObject().value("name").toString();
        results << Column(device.toObject().value("nights").toArray(), "result").join(',');
    }
    // Sorted by name, with press-2 as a device of its own and not as a night of press.
    QCOMPARE(names, (QStringList{"lathe", "mill", "press", "press-2"}));
    QCOMPARE(results, (QStringList{"", "failed", "ok", "unknown"}));
    QVERIFY2(run.err.contains("halvorctl history: lathe: the state file "), qPrintable(run.err));

    QCOMPARE(runCtl({"history", dir.filePath("none")}).exitCode, 2);
}

// The skipped texts are the beginnings of the messages expected, in the order the images are
// tried, newest first. An image later than the date is never tried, so it gives no message.
void TestHistory::imageAsOf_data()
{
    QTest::addColumn<QString>("asOf");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QStringList>("skipped");
    const QString link = "dev-20240106-040000.hpi: not a regular file, skipped";
    // Ends at the bracket because the reason that follows is not part of what is tested.
    const QString broken = "dev-20240105-030000.hpi: broken (";
    QTest::newRow("latest") << "latest"
                            << "dev-20240103-020000-2.hpi" << QStringList{link, broken};
    // A day reaches to its last second, so the broken image of 03:00 is tried and skipped. The
    // link of the 6th is out of range and not mentioned.
    QTest::newRow("the broken one's day") << "2024-01-05"
                                          << "dev-20240103-020000-2.hpi" << QStringList{broken};
    QTest::newRow("a day without images") << "2024-01-04"
                                          << "dev-20240103-020000-2.hpi" << QStringList{};
    // A minute reaches to its second 59. Both images of 02:00:00 fall within it, and the one with
    // the count 2 is the newer.
    QTest::newRow("the minute of two") << "2024-01-03T02:00"
                                       << "dev-20240103-020000-2.hpi" << QStringList{};
    QTest::newRow("the second of two") << "2024-01-03T02:00:00"
                                       << "dev-20240103-020000-2.hpi" << QStringList{};
    // One second earlier both images of the 3rd are out of range, which leaves that of the 1st.
    QTest::newRow("a second before") << "2024-01-03T01:59:59"
                                     << "dev-20240101-010000.hpi" << QStringList{};
    QTest::newRow("in the gap") << "2024-01-02"
                                << "dev-20240101-010000.hpi" << QStringList{};
    // Means 00:59:59, one second before the first image, so the result is empty and nothing was
    // skipped.
    QTest::newRow("before every image") << "2024-01-01T00:59" << QString() << QStringList{};
    // The image of the 7th belongs to dev-2. Though its name starts with "dev-", it must be
    // neither chosen nor reported as skipped.
    QTest::newRow("another device's day") << "2024-01-07"
                                          << "dev-20240103-020000-2.hpi" << QStringList{link, broken};
}

void TestHistory::imageAsOf()
{
    QFETCH(QString, asOf);
    QFETCH(QString, chosen);
    QFETCH(QStringList, skipped);
    const AsOfFolder folder;
    QVERIFY(folder.made);
    const AsOf until = ParseAsOf(asOf);
    QVERIFY(until.valid);
    QStringList said;
    const QString image = ImageAsOf(folder.dir.path(), "dev", until.until, &said);
    QCOMPARE(image, chosen.isEmpty() ? QString() : folder.dir.filePath(chosen));
    // The sizes are compared first, so the loop below cannot read past the end of the expected
    // texts.
    QCOMPARE(said.size(), skipped.size());
    for (int k = 0; k < said.size(); ++k)
        QVERIFY2(said.at(k).startsWith(skipped.at(k)), qPrintable(said.at(k)));
}

// An empty until stands for no bound. "latest" is valid and has none, which is why validity and
// the bound are checked apart.
void TestHistory::asOfTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("until");
    QTest::newRow("latest") << "latest" << true << QString();
    // A date without a time takes in the whole day, so the bound is its last second. The leap day
    // shows that the calendar is respected, as does its refusal for 2023 below.
    QTest::newRow("a day") << "2024-02-29" << true << "20240229-235959";
    QTest::newRow("a minute") << "2024-02-29T07:05" << true << "20240229-070559";
    QTest::newRow("a second") << "2024-02-29T07:05:09" << true << "20240229-070509";
    QTest::newRow("no such day") << "2023-02-29" << false << QString();
    QTest::newRow("no such hour") << "2024-01-01T24:00" << false << QString();
    QTest::newRow("a blank for the T") << "2024-01-01 10:00" << false << QString();
    QTest::newRow("an offset") << "2024-01-01T10:00:00+01:00" << false << QString();
    QTest::newRow("a word") << "yesterday" << false << QString();
    QTest::newRow("nothing") << "" << false << QString();
}

void TestHistory::asOfTexts()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QString, until);
    const AsOf asOf = ParseAsOf(text);
    QCOMPARE(asOf.valid, valid);
    QCOMPARE(asOf.until.has_value(), !until.isEmpty());
    // "latest" and the refused texts have no bound to compare.
    if (asOf.until)
        QCOMPARE(*asOf.until, At(until));
}

// Status 1 means that no image fits the request, status 2 that the request itself makes no sense.
// In both cases the device must receive nothing.
void TestHistory::restoreByDate_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("sent"); // the image the device must have got; none for nothing at all
    QTest::addColumn<QString>("said");
    QTest::newRow("a day") << QStringList{"--as-of", "2024-01-02"} << 0 << "dev-20240101-010000.hpi"
                           << "dev: restoring dev-20240101-010000.hpi";
    // Without --as-of the newest whole image is taken. The text looked for here is the notice
    // about the broken one, so the row also shows that skipping is reported.
    QTest::newRow("latest, past the broken one") << QStringList{} << 0 << "dev-20240103-020000-2.hpi"
                                                 << "dev: dev-20240105-030000.hpi: broken (";
    QTest::newRow("before every image") << QStringList{"--as-of", "2023-12-31"} << 1 << QString()
                                        << "dev: no whole image at or before 2023-12-31 in ";
    QTest::newRow("a date that is none")
        << QStringList{"--as-of", "last tuesday"} << 2 << QString() << "--as-of takes YYYY-MM-DD";
    QTest::newRow("an image too") << QStringList{"dev-20240101-010000.hpi"} << 2 << QString()
                                  << "IMAGE and --from exclude each other";
}

// Runs the real command against a simulated device that stores what it receives, so the choice of
// image is judged by the bytes that arrived and not by what the command says.
void TestHistory::restoreByDate()
{
    QFETCH(QStringList, options);
    QFETCH(int, exitCode);
    QFETCH(QString, sent);
    QFETCH(QString, said);
    const AsOfFolder folder;
    QVERIFY(folder.made);
    QTemporaryDir work;
    const QString received = work.filePath("received.bin");
    const LoopbackSim sim(40, {"stream", "--received", received});
    QVERIFY(sim.ok());

    // The options of the row come after the common ones, so a bare image name among them meets a
    // --from that is already there.
    const CtlRun run = runCtl(QStringList{"restore", sim.address(), "--from", folder.dir.path(), "--device",
                                          "dev", "--confirm", "Restore"} +
                              options);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.err.contains(said), qPrintable(run.err));
    // A refused restore may leave the file missing or empty, depending on how far the simulator
    // got in setting it up, but not with a single byte in it.
    if (sent.isEmpty()) {
        QVERIFY(!QFile::exists(received) || TestFiles::readFile(received).isEmpty());
        return;
    }
    QVERIFY2(run.out.trimmed().endsWith(" Restore successfull"), qPrintable(run.out));
    // The simulator may still be writing when the command has ended, so the file is polled for up
    // to 5 s.
    QTRY_VERIFY_WITH_TIMEOUT(TestFiles::readFile(received) == TestFiles::readFile(folder.dir.filePath(sent)),
                             5000);
}

// No test needs a display, so a plain core application is enough. The moc file must be included
// after the class because the class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestHistory)
#include "tst_history.moc"

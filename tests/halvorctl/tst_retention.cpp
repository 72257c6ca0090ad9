// Retention of a fleet's images: the policy as a function over a table of policies and one fixture of
// stamped images, as restic tests its forget; then "halvorctl fleet prune" on a fixture folder.

#include "FleetFiles.h"
#include "FleetSupport.h"
#include "Retention.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

namespace {

// One device's images, newest first; "!" marks a broken one. Gaps of days and weeks, three images in
// one second, the ISO week 2025-W01 that begins in December 2024, a broken newest image, and a broken
// image older than every whole one.
const QStringList Fixture{
    "20250107-020000!", "20250106-020000", "20250102-020000-3", "20250102-020000-2",
    "20250102-020000",  "20241230-230000", "20241229-020000",   "20241215-020000",
    "20241120-030000",  "20241120-020000", "20241031-020000!",
};

// Splits a name at its dashes: "20250102-020000-3" becomes the stamp "20250102-020000" and the
// number 3, and a name without a third part gets 1. The "!" is dropped, because whether an image
// is whole reaches the decision through a callback, not through the image.
QList<RetentionImage> ImagesOf(const QStringList& names)
{
    QList<RetentionImage> images;
    for (QString name : names) {
        name.remove(QLatin1Char('!'));
        const QStringList parts = name.split(QLatin1Char('-'));
        images.append({parts[0] + QLatin1Char('-') + parts[1], parts.size() > 2 ? parts[2].toInt() : 1});
    }
    return images;
}

// Shortens the rows of the tables. The order is that of the struct's fields, and 0 switches a rule
// off.
RetentionPolicy Policy(int last, int daily, int weekly, int monthly)
{
    return {last, daily, weekly, monthly};
}

} // namespace

// Lets a policy travel through a QVariant, which the columns of the test tables and QFETCH need.
// The macro has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(RetentionPolicy)

class TestRetention : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this slot once before the tests; the image bytes it prepares are what
    // makeImages writes.
    void initTestCase();
    void policyTable_data();
    void policyTable();
    void readsOnlyWhatTheDecisionNeeds_data();
    void readsOnlyWhatTheDecisionNeeds();
    void keepCounts_data();
    void keepCounts();
    void pruneFolder();
    void pruneDryRunAndRemoveBroken();
    void pruneKeepsDevicesApart();
    void pruneWaitsForNoLock();
    void pruneUsageErrors_data();
    void pruneUsageErrors();

private:
    // A fixture folder: each name a whole image with its checksum file, "!" a broken one.
    bool makeImages(const QString& folder, const QStringList& names) const;

    // Bytes of a complete image stream, written for the names without "!". Set in initTestCase and
    // not changed after it.
    QByteArray whole_;
    // The same kind of stream without its trailer, so its content alone shows that it is broken.
    QByteArray broken_;
};

// Both streams are made once and shared by the tests. Empty bytes would make the folder tests say
// nothing about whole and broken images, hence the checks.
void TestRetention::initTestCase()
{
    whole_ = dumpedStream({"--payload-size", "200"});
    broken_ = dumpedStream({"--payload-size", "200", "--no-trailer"});
    QVERIFY(!whole_.isEmpty());
    QVERIFY(!broken_.isEmpty());
}

// Each row is one policy run over the same fixture, with eleven expected lines at the positions of
// the Fixture names. Reading a row beside that list shows which image each line is about.
void TestRetention::policyTable_data()
{
    QTest::addColumn<RetentionPolicy>("policy");
    QTest::addColumn<bool>("removeBroken");
    // Every image of the fixture, newest first: "keep: reasons", "remove" or "remove: reasons".
    QTest::addColumn<QStringList>("expected");

    // Spelled once because both broken images get this verdict in each row that does not remove
    // broken ones.
    const QString left = QStringLiteral("keep: broken, left alone");
    // The broken newest image does not use up one of the three places: the 6 January image and the
    // numbers 3 and 2 of 2 January are kept, and the first image of that second goes.
    QTest::newRow("last 3") << Policy(3, 0, 0, 0) << false
                            << QStringList{left,
                                           "keep: last snapshot, newest whole image",
                                           "keep: last snapshot",
                                           "keep: last snapshot",
                                           "remove",
                                           "remove",
                                           "remove",
                                           "remove",
                                           "remove",
                                           "remove",
                                           left};
    // The two broken images end differently. The newest was a candidate for the rule, so it was
    // read and gets a reason; the oldest came after the three places were filled and goes unread,
    // without one.
    QTest::newRow("last 3, broken removed") << Policy(3, 0, 0, 0) << true
                                            << QStringList{"remove: broken",
                                                           "keep: last snapshot, newest whole image",
                                                           "keep: last snapshot",
                                                           "keep: last snapshot",
                                                           "remove",
                                                           "remove",
                                                           "remove",
                                                           "remove",
                                                           "remove",
                                                           "remove",
                                                           "remove"};
    // Days without an image count for nothing: the fifth day kept is three weeks back.
    QTest::newRow("daily 5") << Policy(0, 5, 0, 0) << false
                             << QStringList{left,
                                            "keep: daily snapshot, newest whole image",
                                            "keep: daily snapshot",
                                            "remove",
                                            "remove",
                                            "keep: daily snapshot",
                                            "keep: daily snapshot",
                                            "keep: daily snapshot",
                                            "remove",
                                            "remove",
                                            left};
    // 30 December 2024 is in the ISO week 2025-W01, with 2 January: the third week kept is 2024-W52.
    QTest::newRow("weekly 3") << Policy(0, 0, 3, 0) << false
                              << QStringList{left,
                                             "keep: weekly snapshot, newest whole image",
                                             "keep: weekly snapshot",
                                             "remove",
                                             "remove",
                                             "remove",
                                             "keep: weekly snapshot",
                                             "remove",
                                             "remove",
                                             "remove",
                                             left};
    // The months are January 2025, December 2024 and November 2024, and the newest whole image of
    // each stays: 6 January, 30 December and 20 November at 03:00.
    QTest::newRow("monthly 3") << Policy(0, 0, 0, 3) << false
                               << QStringList{left,
                                              "keep: monthly snapshot, newest whole image",
                                              "remove",
                                              "remove",
                                              "remove",
                                              "keep: monthly snapshot",
                                              "remove",
                                              "remove",
                                              "keep: monthly snapshot",
                                              "remove",
                                              left};
    // More months asked for than there are: the oldest whole image is kept too; the broken one older
    // than it neither counts as a month nor as the oldest.
    QTest::newRow("monthly 6") << Policy(0, 0, 0, 6) << false
                               << QStringList{left,
                                              "keep: monthly snapshot, newest whole image",
                                              "remove",
                                              "remove",
                                              "remove",
                                              "keep: monthly snapshot",
                                              "remove",
                                              "remove",
                                              "keep: monthly snapshot",
                                              "keep: oldest monthly snapshot",
                                              left};
    // The rule never fills up, so the broken images at both ends are read and named as broken. The
    // image of 20 November at 02:00 shares its day with a newer one and stays only as the oldest.
    QTest::newRow("daily unlimited") << Policy(0, RetentionPolicy::Unlimited, 0, 0) << true
                                     << QStringList{"remove: broken",
                                                    "keep: daily snapshot, newest whole image",
                                                    "keep: daily snapshot",
                                                    "remove",
                                                    "remove",
                                                    "keep: daily snapshot",
                                                    "keep: daily snapshot",
                                                    "keep: daily snapshot",
                                                    "keep: daily snapshot",
                                                    "keep: oldest daily snapshot",
                                                    "remove: broken"};
    // The rules count separately and an image collects the reasons of each one that wants it. 30
    // December is the third day and the second month, but no new week, since 2 January already
    // stands for 2025-W01; the third and fourth weeks are 29 and 15 December.
    QTest::newRow("all four rules") << Policy(2, 3, 4, 2) << false
                                    << QStringList{left,
                                                   "keep: last snapshot, daily snapshot, weekly snapshot, "
                                                   "monthly snapshot, newest whole image",
                                                   "keep: last snapshot, daily snapshot, weekly snapshot",
                                                   "remove",
                                                   "remove",
                                                   "keep: daily snapshot, monthly snapshot",
                                                   "keep: weekly snapshot",
                                                   "keep: weekly snapshot",
                                                   "remove",
                                                   "remove",
                                                   left};
    // An empty policy must not mean "keep nothing": the whole images stay, and removing broken
    // ones still works beside it.
    QTest::newRow("no rule, broken removed")
        << Policy(0, 0, 0, 0) << true
        << QStringList{"remove: broken",        "keep: policy is empty", "keep: policy is empty",
                       "keep: policy is empty", "keep: policy is empty", "keep: policy is empty",
                       "keep: policy is empty", "keep: policy is empty", "keep: policy is empty",
                       "keep: policy is empty", "remove: broken"};
}

// Turns each verdict into the notation of the table and compares the lists, which puts the reasons
// and their order under test as well as the decision.
void TestRetention::policyTable()
{
    QFETCH(RetentionPolicy, policy);
    QFETCH(bool, removeBroken);
    QFETCH(QStringList, expected);

    // Given oldest first, so that the order the function walks is its own.
    QStringList given = Fixture;
    // From here on an index means a place in given, not in Fixture; the callback below looks its
    // names up there for that reason.
    std::reverse(given.begin(), given.end());
    const QList<RetentionVerdict> verdicts = DecideRetention(
        ImagesOf(given), policy, removeBroken, [&](qsizetype index) { return !given[index].endsWith('!'); });
    QCOMPARE(verdicts.size(), given.size());
    QStringList actual;
    // Verdicts stand in the order of the images passed in, oldest first here, so walking backwards
    // gives the newest first order of the table.
    for (qsizetype k = verdicts.size() - 1; k >= 0; --k) {
        const RetentionVerdict& verdict = verdicts[k];
        QString line = verdict.keep ? QStringLiteral("keep") : QStringLiteral("remove");
        // Without reasons the line is the bare word, with no colon, as in the rows that say just
        // "remove".
        if (!verdict.reasons.isEmpty())
            line += QStringLiteral(": ") + verdict.reasons.join(QStringLiteral(", "));
        actual << line;
    }
    // Compares line by line first to name the image in the failure message; the comparison of the
    // whole lists after it also catches a difference in length.
    for (qsizetype k = 0; k < expected.size(); ++k)
        QVERIFY2(actual[k] == expected[k],
                 qPrintable(QStringLiteral("%1: %2, expected %3").arg(Fixture[k], actual[k], expected[k])));
    QCOMPARE(actual, expected);
}

// Finding out whether an image is whole means reading it, so the decision should ask about as few
// as it can. In the daily 10 row the two older images of 2 January are not asked about: their day
// already has its image, and they go whether broken or not.
void TestRetention::readsOnlyWhatTheDecisionNeeds_data()
{
    QTest::addColumn<RetentionPolicy>("policy");
    QTest::addColumn<bool>("removeBroken");
    QTest::addColumn<QStringList>("read"); // the images whose wholeness was asked, newest first

    // A broken image is left alone, so every image that may go is read to know it is whole.
    QTest::newRow("last 2") << Policy(2, 0, 0, 0) << false << Fixture;
    // Broken or not, an image no rule keeps goes: only the candidates of the rules are read.
    QTest::newRow("last 2, broken removed")
        << Policy(2, 0, 0, 0) << true
        << QStringList{"20250107-020000!", "20250106-020000", "20250102-020000-3"};
    // Whether an image is the oldest whole one takes the older ones, from the oldest up.
    QTest::newRow("daily 10, broken removed")
        << Policy(0, 10, 0, 0) << true
        << QStringList{"20250107-020000!", "20250106-020000", "20250102-020000-3",
                       "20241230-230000",  "20241229-020000", "20241215-020000",
                       "20241120-030000",  "20241120-020000", "20241031-020000!"};
    // With no rule and broken images left alone, everything stays whatever the answer would be, so
    // nothing is read.
    QTest::newRow("no rule") << Policy(0, 0, 0, 0) << false << QStringList{};
}

void TestRetention::readsOnlyWhatTheDecisionNeeds()
{
    QFETCH(RetentionPolicy, policy);
    QFETCH(bool, removeBroken);
    QFETCH(QStringList, read);

    // Records the index on each call of the callback. An image asked about twice would appear
    // twice and fail the comparison.
    QList<qsizetype> asked;
    const QList<RetentionVerdict> verdicts =
        DecideRetention(ImagesOf(Fixture), policy, removeBroken, [&](qsizetype index) {
            asked << index;
            return !Fixture[index].endsWith('!');
        });
    // The order of the questions is left open, as the oldest images may be asked about from the
    // far end; sorting by index brings them into the fixture's order.
    std::sort(asked.begin(), asked.end());
    QStringList actual;
    for (const qsizetype index : asked)
        actual << Fixture[index];
    QCOMPARE(actual, read);
    // The verdict must also report honestly what it knows: whole holds an answer for the images
    // that were read and is empty for the others.
    for (qsizetype k = 0; k < Fixture.size(); ++k)
        QCOMPARE(verdicts[k].whole.has_value(), read.contains(Fixture[k]));
}

// Besides the word unlimited, a count is plain digits. The -2 in the table stands for a refusal
// and is what value_or puts in place of an empty optional.
void TestRetention::keepCounts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("count"); // -2: refused

    QTest::newRow("zero") << "0" << 0;
    QTest::newRow("seven") << "7" << 7;
    QTest::newRow("unlimited") << "unlimited" << int(RetentionPolicy::Unlimited);
    // Refused as text, so a negative number cannot slip in as some special count.
    QTest::newRow("negative") << "-1" << -2;
    QTest::newRow("word") << "all" << -2;
    QTest::newRow("empty") << "" << -2;
    // This number fits into an int, so its refusal comes from a limit on counts and not from an
    // overflow.
    QTest::newRow("too many") << "99999999" << -2;
    // Digits alone: no sign, no space around them.
    QTest::newRow("plus sign") << "+3" << -2;
    QTest::newRow("minus zero") << "-0" << -2;
    QTest::newRow("space before") << " 3" << -2;
    QTest::newRow("space after") << "3 " << -2;
}

void TestRetention::keepCounts()
{
    QFETCH(QString, text);
    QFETCH(int, count);
    // value_or folds refusal and result into one int, which lets a single column describe both.
    QCOMPARE(ParseKeepCount(text).value_or(-2), count);
}

bool TestRetention::makeImages(const QString& folder, const QStringList& names) const
{
    // The loop takes a copy of each name because the "!" is cut from it; the file on disk does not
    // carry the mark.
    for (QString name : names) {
        const bool broken = name.endsWith('!');
        name.remove(QLatin1Char('!'));
        const QString path = QDir(folder).filePath(name + QStringLiteral(".hpi"));
        const QByteArray bytes = broken ? broken_ : whole_;
        // The checksum is that of the bytes really written, for broken images too, so a "!" image
        // matches its checksum file and is broken by its missing trailer alone. The first failed
        // write ends the function with false and leaves the earlier files in place.
        if (!TestFiles::writeFile(path, bytes) ||
            !TestFiles::writeFile(path + QStringLiteral(".sha256"),
                                  sha256Hex(bytes) + "  " + name.toUtf8() + ".hpi\n"))
            return false;
    }
    return true;
}

// One real run over a folder with two devices, broken images, leftovers and foreign files. It
// checks the decisions reported as JSON first and then what is left on disk, so a report that does
// not match the deeds fails.
void TestRetention::pruneFolder()
{
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString dir = work.filePath("out");
    // A work folder left over from an earlier run, with a whole image inside. It must go as a
    // leftover, and the image in it must not count as the newest of press-7.
    QVERIFY(QDir().mkpath(dir + "/halvorctl.work/press-7-20250108-020000"));
    QVERIFY(TestFiles::writeFile(dir + "/halvorctl.work/press-7-20250108-020000/press-7-20250108-020000.hpi",
                                 whole_));
    // line-2 has just two images, so keeping the last two removes nothing there; press-7 has more
    // and loses some. Counting across devices would give another result.
    QVERIFY(makeImages(dir, {"press-7-20250107-020000!", "press-7-20250106-020000",
                             "press-7-20250102-020000-2", "press-7-20250102-020000",
                             "press-7-20241229-020000", "line-2-20250106-020000", "line-2-20241229-020000"}));
    // A whole image that its checksum file refutes is broken.
    QVERIFY(TestFiles::writeFile(dir + "/press-7-20241230-230000.hpi", whole_));
    QVERIFY(TestFiles::writeFile(dir + "/press-7-20241230-230000.hpi.sha256",
                                 sha256Hex("other") + "  press-7-20241230-230000.hpi\n"));
    // The log of a night stays with or without its image.
    QVERIFY(TestFiles::writeFile(dir + "/press-7-20241229-020000.log", "log\n"));
    // Leftovers: a checksum file without its image, temporary files of atomic writes.
    QVERIFY(TestFiles::writeFile(dir + "/press-7-20241101-020000.hpi.sha256", sha256Hex(whole_) + "  x\n"));
    // The state file itself stays; the next two names carry the random ending of a temporary file
    // and are leftovers.
    QVERIFY(TestFiles::writeFile(dir + "/press-7.state.json", "{}"));
    QVERIFY(TestFiles::writeFile(dir + "/press-7.state.json.Ab12Cd", "{"));
    QVERIFY(TestFiles::writeFile(dir + "/report.json.x9Y8z7", "{"));
    // Not the fleet's: a file of its own, a name without a stamp, a link planted among the images.
    QVERIFY(TestFiles::writeFile(dir + "/notes.txt", "mine"));
    // Ends like an image but has no full stamp, so it belongs to no device and is not touched.
    QVERIFY(TestFiles::writeFile(dir + "/press-7-2025.hpi", whole_));
    // The link gets the newest stamp of press-7 and points to broken bytes outside the folder.
    // Were it followed, it would show up among the images; were it removed or written through, the
    // checks at the end would see it.
    QVERIFY(TestFiles::writeFile(work.filePath("elsewhere.hpi"), broken_));
    QVERIFY(QFile::link(work.filePath("elsewhere.hpi"), dir + "/press-7-20250108-020000.hpi"));

    const CtlRun run = runCtl({"fleet", "prune", dir, "--keep-last", "2", "--json"});
    QCOMPARE(run.exitCode, 0);
    const QJsonObject json = QJsonDocument::fromJson(run.out.toUtf8()).object();
    QStringList decided;
    // Each image becomes one line of device, file, action and reasons, so that a single comparison
    // covers the content and the order: devices by name, newest image first within each.
    for (const QJsonValue& value : json.value("images").toArray()) {
        const QJsonObject image = value.toObject();
        decided << QStringLiteral("%1 %2 %3: %4")
                       .arg(image.value("device").toString(), image.value("file").toString(),
                            image.value("action").toString(), texts(image.value("reasons")).join(", "));
        // This was no dry run, so an image is reported as removed exactly when that was the
        // decision.
        QCOMPARE(image.value("removed").toBool(), image.value("action").toString() == u"remove");
    }
    // The two last places of press-7 go to 6 January and to number 2 of 2 January, as the broken
    // image of 7 January takes none. Lines of removed images end in ": " because no reason is
    // given for them.
    QCOMPARE(decided, (QStringList{
                          "line-2 line-2-20250106-020000.hpi keep: last snapshot, newest whole image",
                          "line-2 line-2-20241229-020000.hpi keep: last snapshot",
                          "press-7 press-7-20250107-020000.hpi keep: broken, left alone",
                          "press-7 press-7-20250106-020000.hpi keep: last snapshot, newest whole image",
                          "press-7 press-7-20250102-020000-2.hpi keep: last snapshot",
                          "press-7 press-7-20250102-020000.hpi remove: ",
                          "press-7 press-7-20241230-230000.hpi keep: broken, left alone",
                          "press-7 press-7-20241229-020000.hpi remove: ",
                      }));
    QStringList leftovers;
    for (const QJsonValue& value : json.value("leftovers").toArray())
        leftovers << value.toObject().value("file").toString();
    QCOMPARE(leftovers, (QStringList{"halvorctl.work", "press-7-20241101-020000.hpi.sha256",
                                     "press-7.state.json.Ab12Cd", "report.json.x9Y8z7"}));

    // A removed image takes its checksum file with it, while the log of 29 December outlives its
    // image. Broken images left alone keep both files.
    QCOMPARE(entriesOf(dir),
             (QStringList{"line-2-20241229-020000.hpi", "line-2-20241229-020000.hpi.sha256",
                          "line-2-20250106-020000.hpi", "line-2-20250106-020000.hpi.sha256", "notes.txt",
                          "press-7-20241229-020000.log", "press-7-20241230-230000.hpi",
                          "press-7-20241230-230000.hpi.sha256", "press-7-2025.hpi",
                          "press-7-20250102-020000-2.hpi", "press-7-20250102-020000-2.hpi.sha256",
                          "press-7-20250106-020000.hpi", "press-7-20250106-020000.hpi.sha256",
                          "press-7-20250107-020000.hpi", "press-7-20250107-020000.hpi.sha256",
                          "press-7-20250108-020000.hpi", "press-7.state.json"}));
    // The link must still be a link, and the file it points to must hold its old bytes.
    QVERIFY(QFileInfo(dir + "/press-7-20250108-020000.hpi").isSymLink());
    QCOMPARE(TestFiles::readFile(work.filePath("elsewhere.hpi")), broken_);
}

// The same command runs twice, first dry and then for real. The first must describe the work and
// leave the folder as it was; the second must do that work.
void TestRetention::pruneDryRunAndRemoveBroken()
{
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString dir = work.path();
    QVERIFY(makeImages(dir, {"cell-20250107-020000!", "cell-20250106-020000", "cell-20250105-020000!",
                             "cell-20250104-020000"}));
    // No image has this stamp, which makes the checksum file an orphan; its content does not
    // matter for that.
    QVERIFY(TestFiles::writeFile(dir + "/cell-20250101-020000.hpi.sha256", "orphan\n"));
    const QStringList before = entriesOf(dir);

    // One day is wanted. The broken image of 7 January cannot stand for its day, so the choice
    // falls on 6 January.
    const CtlRun dry = runCtl({"fleet", "prune", dir, "--keep-daily", "1", "--remove-broken", "--dry-run"});
    QCOMPARE(dry.exitCode, 0);
    QCOMPARE(entriesOf(dir), before);
    const QStringList lines = dry.out.split('\n', Qt::SkipEmptyParts);
    // The broken image of 5 January is listed without a reason: the one day was filled before it,
    // so it was not read. The 200 bytes in the message are the payload size given in initTestCase.
    // The total counts two broken images and one whole one, and no checksum files.
    QCOMPARE(
        lines,
        (QStringList{
            "leftover: would remove cell-20250101-020000.hpi.sha256 (a checksum file without its "
            "image)",
            "cell: would remove cell-20250107-020000.hpi: broken (No partition trailer at the end: the "
            "stream ends 200 bytes after its header)",
            "cell: keep cell-20250106-020000.hpi: daily snapshot, newest whole image",
            "cell: would remove cell-20250105-020000.hpi",
            "cell: would remove cell-20250104-020000.hpi",
            "1 images kept, 3 would be removed (" + QByteArray::number(2 * broken_.size() + whole_.size()) +
                " bytes), 1 leftovers would be removed",
        }));

    // What remains is the one kept image with its checksum file; the orphan has gone too.
    const CtlRun run = runCtl({"fleet", "prune", dir, "--keep-daily", "1", "--remove-broken"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(entriesOf(dir), (QStringList{"cell-20250106-020000.hpi", "cell-20250106-020000.hpi.sha256"}));
}

// Device names may themselves look like a name with a stamp, so a file has to be split from its
// end. "spare-20190301-080000-20250106-020000" belongs to spare-20190301-080000, but
// "spare-20190301-080000-2" is the second image of that second of spare.
void TestRetention::pruneKeepsDevicesApart()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A device named after its commissioning stamp beside a device "spare" that saved twice in that very
    // second: each keeps its own newest image.
    QVERIFY(makeImages(dir.path(),
                       {"spare-20190301-080000-20250106-020000", "spare-20190301-080000-20250105-020000",
                        "spare-20190301-080000-2", "spare-20190301-080000"}));

    const CtlRun run = runCtl({"fleet", "prune", dir.path(), "--keep-last", "1", "--json"});
    QCOMPARE(run.exitCode, 0);
    // Kept files by device. A list as value makes a second kept image of the same device visible,
    // which a single string would hide.
    QHash<QString, QStringList> kept;
    for (const QJsonValue& value :
         QJsonDocument::fromJson(run.out.toUtf8()).object().value("images").toArray())
        if (value.toObject().value("action").toString() == u"keep")
            kept[value.toObject().value("device").toString()] << value.toObject().value("file").toString();
    QCOMPARE(kept.value("spare-20190301-080000"), QStringList{"spare-20190301-080000-20250106-020000.hpi"});
    QCOMPARE(kept.value("spare"), QStringList{"spare-20190301-080000-2.hpi"});
    // A wrongly split name would appear here as a third device, or as one device too few.
    QCOMPARE(kept.size(), 2);
    QCOMPARE(filesMatching(dir.path(), ".*\\.hpi"),
             (QStringList{"spare-20190301-080000-2.hpi", "spare-20190301-080000-20250106-020000.hpi"}));
}

// A folder in use is refused at once with an exit code of its own, 11, and a message that says
// why; nothing in it may change.
void TestRetention::pruneWaitsForNoLock()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(makeImages(dir.path(), {"cell-20250106-020000", "cell-20250105-020000"}));
    // Held by a named variable to the end of the test, so that the folder is still locked while
    // the command runs.
    const FleetFiles::FolderLock lock = FleetFiles::LockFolder(dir.path());
    QVERIFY(lock.file);
    // Listed after the lock is taken, so that whatever locking may add to the folder is already in
    // the list.
    const QStringList before = entriesOf(dir.path());

    const CtlRun run = runCtl({"fleet", "prune", dir.path(), "--keep-last", "1"});
    QCOMPARE(run.exitCode, 11);
    QVERIFY2(run.err.startsWith("halvorctl fleet: ") && run.err.contains("in use by another run"),
             qPrintable(run.err));
    QCOMPARE(entriesOf(dir.path()), before);
}

// DIR in the arguments stands for the test's folder, whose path is not known until the test runs.
// In the message column it is literal text of the command's own output.
void TestRetention::pruneUsageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    QTest::newRow("no policy") << QStringList{"DIR"} << "no policy was given";
    // The count is refused even though the folder is valid: a misspelt number must not fall back
    // to some default and remove images.
    QTest::newRow("bad count") << QStringList{"DIR", "--keep-daily", "seven"}
                               << "--keep-daily takes a whole number or unlimited";
    QTest::newRow("no folder") << QStringList{"--keep-last", "1"} << "give the folder DIR";
    QTest::newRow("missing folder") << QStringList{"DIR/none", "--keep-last", "1"} << "no such folder";
}

void TestRetention::pruneUsageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(makeImages(dir.path(), {"cell-20250106-020000", "cell-20250105-020000"}));
    const QStringList before = entriesOf(dir.path());
    // Replaces inside the strings as well, so DIR/none becomes a missing folder below the real
    // one.
    arguments.replaceInStrings(QStringLiteral("DIR"), dir.path());
    const CtlRun run = runCtl(QStringList{"fleet", "prune"} + arguments);
    QCOMPARE(run.exitCode, 2);
    // Usage errors share exit code 2, so the message is what tells which of them was found.
    QVERIFY2(run.err.startsWith("halvorctl fleet: ") && run.err.contains(message), qPrintable(run.err));
    // Two whole images were there to lose; a refused command must not have begun to remove them.
    QCOMPARE(entriesOf(dir.path()), before);
}

QTEST_GUILESS_MAIN(TestRetention)
#include "tst_retention.moc"

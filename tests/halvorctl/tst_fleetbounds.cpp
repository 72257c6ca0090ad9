// "halvorctl fleet" at its bounds, run as a program against simulated devices on loopback addresses: a
// second run into the same folder, names already taken or planted as links, a low limit of open files,
// --jobs, devices that are slow, silent or refuse, and a fleet killed outright. Every device ends, every
// file the fleet did not make stays as it was, and the report always says how far the run came.

#include "FleetSupport.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <vector>

namespace {

// A run that a bound ends: far sooner than the device would end on its own (hours for the slow one).
constexpr int BoundedRunMs = 60000;

using Sims = std::vector<std::unique_ptr<LoopbackSim>>;

// A devices file: the sims' addresses, in turn, under these names.
bool listDevices(const QString& path, const Sims& sims, const QStringList& names)
{
    // There may be more names than simulators: the addresses are then used again in turn, so with
    // 4 simulators the fifth name gets the first address again. There must be at least one
    // simulator, as its count is the divisor.
    QByteArray text;
    for (qsizetype k = 0; k < names.size(); ++k)
        text += sims[size_t(k) % sims.size()]->address().toLatin1() + ' ' + names[k].toUtf8() + '\n';
    return TestFiles::writeFile(path, text);
}

// The stamps of the images and logs a run started now may take.
QStringList comingStamps(int seconds)
{
    // Both ends count, so comingStamps(10) gives 11 stamps. They are in local time, and what is
    // planted under them meets the run only if it takes its stamp within those ten seconds.
    QStringList stamps;
    const QDateTime now = QDateTime::currentDateTime();
    for (int k = 0; k <= seconds; ++k)
        stamps << now.addSecs(k).toString(QStringLiteral("yyyyMMdd-HHmmss"));
    return stamps;
}

// The report as a whole, when it is JSON at all.
QJsonObject reportObject(const QString& path, bool* valid)
{
    // An unreadable or half-written report gives an empty object, in which each look-up would
    // quietly find nothing. Callers therefore check valid before they look at the rest.
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(TestFiles::readFile(path), &error);
    *valid = error.error == QJsonParseError::NoError && document.isObject();
    return document.object();
}

// The options dumpedStream needs to give the bytes a simulator sent: the mode word goes, and so
// does the rate, which changes the pace and not the contents. {"stream", "--seed", "5", "--rate",
// "5000"} becomes {"--seed", "5"}.
QStringList streamOf(const QStringList& simOptions)
{
    QStringList options = simOptions.mid(1);
    const qsizetype rate = options.indexOf("--rate");
    // Two entries are removed, the option and its value; without a rate indexOf gives -1 and the
    // list stays as it is.
    if (rate >= 0)
        options.remove(rate, 2);
    return options;
}

} // namespace

// Most tests that look at a run while it goes, or put a bound on it, hold it as a CtlProcess,
// which gives them its pid and lets them wait for its end when they choose; runCtl comes back only
// when the run is over.
class TestFleetBounds : public QObject {
    Q_OBJECT

private slots:
    void secondRunIntoTheSameFolder();
    void collisionSuffix_data();
    void collisionSuffix();
    void danglingLinksAtLogNames_data();
    void danglingLinksAtLogNames();
    void linkToDevZeroAsEarlierImage();
    void lowLimitOfOpenFiles();
    void jobsLimit();
    void boundedDevices_data();
    void boundedDevices();
    void reportAsTheRunGoes();
    void retriesOfADeviceNotConnected();
    void restoreThatBeganSendingIsNotRetried();
};

void TestFleetBounds::secondRunIntoTheSameFolder()
{
    QTemporaryDir work;
    const QString out = work.filePath("images");
    // 20000 bytes at 5000 a second keep the first run busy for about four seconds, time enough for
    // the second to start and be refused.
    const QStringList options{"stream", "--payload-size", "20000", "--seed", "5", "--rate", "5000"};
    Sims sims;
    sims.push_back(std::make_unique<LoopbackSim>(2, options));
    QVERIFY(sims[0]->ok());
    const QString devices = work.filePath("devices.txt");
    QVERIFY(listDevices(devices, sims, {"press"}));
    const QString report = work.filePath("first.json");

    CtlProcess first({"fleet", "save", "--devices", devices, "--out", out, "--report", report});
    // The first file in the folder is the sign that the first run is at work there. Started
    // sooner, the second could come first and the roles would be reversed.
    QTRY_VERIFY_WITH_TIMEOUT(!entriesOf(out).isEmpty(), SimStartMs);
    const CtlRun second = runCtl(
        {"fleet", "save", "--devices", devices, "--out", out, "--report", work.filePath("second.json")});
    // A folder in use has an exit code of its own, apart from the 1 of a failed device and the 2
    // of a refused list, and the message names the process that has the folder.
    QCOMPARE(second.exitCode, 11);
    QVERIFY2(second.err.contains(QStringLiteral("pid %1 ").arg(first.pid())), qPrintable(second.err));
    // Had the first run ended already, the refusal would not show that it was due to a run still
    // going.
    QVERIFY(first.running());
    // The refused run did nothing that could be reported, so it must not write a report either.
    QVERIFY(!QFileInfo::exists(work.filePath("second.json")));

    const CtlRun run = first.finish();
    QCOMPARE(run.exitCode, 0);
    const QJsonObject entry = readReport(report).value("press");
    QVERIFY(entry.value("ok").toBool());
    const QString image = entry.value("image").toString();
    const QByteArray bytes = TestFiles::readFile(image);
    QCOMPARE(bytes, dumpedStream(streamOf(options)));
    QCOMPARE(entry.value("sha256").toString().toLatin1(), sha256Hex(bytes));
    // The first run's files alone, as it made them: the second made none and replaced none.
    const QString stem = QFileInfo(image).completeBaseName();
    // In name order: the hyphen sorts before the full stop, so the stamped files come before
    // press.state.json.
    QCOMPARE(entriesOf(out), (QStringList{"index.html", stem + ".hpi", stem + ".hpi.sha256", stem + ".log",
                                          "press.state.json"}));
    QCOMPARE(TestFiles::readFile(image + ".sha256").trimmed(),
             sha256Hex(bytes) + "  " + stem.toUtf8() + ".hpi");
}

void TestFleetBounds::collisionSuffix_data()
{
    QTest::addColumn<QStringList>("planted"); // what each coming second's stem already has
    QTest::addColumn<QString>("suffix");      // the new image's count
    // The count starts at -2 for the second image of a stem; there is no -1.
    QTest::newRow("the image taken") << QStringList{".hpi"} << "-2";
    // The image name itself is free here, but the checksum file that goes with it would replace a
    // file that is already there, so the whole stem counts as taken.
    QTest::newRow("its checksum file taken") << QStringList{".hpi.sha256"} << "-2";
    QTest::newRow("the image and -2 taken") << QStringList{".hpi", "-2.hpi"} << "-3";
    // The plain name is free, so it is used without a suffix; what is taken further along the
    // count does not matter.
    QTest::newRow("only -2 taken") << QStringList{"-2.hpi"} << QString();
}

void TestFleetBounds::collisionSuffix()
{
    QFETCH(QStringList, planted);
    QFETCH(QString, suffix);
    QTemporaryDir work;
    const QString out = work.filePath("images");
    QVERIFY(QDir().mkpath(out));
    const QStringList options{"stream", "--payload-size", "3000", "--seed", "7"};
    Sims sims;
    sims.push_back(std::make_unique<LoopbackSim>(2, options));
    QVERIFY(sims[0]->ok());
    const QString devices = work.filePath("devices.txt");
    QVERIFY(listDevices(devices, sims, {"press"}));
    // Which second the run will take is not known beforehand, so the same files are planted for
    // each of the next eleven stamps.
    const QStringList stamps = comingStamps(10);
    QHash<QString, QByteArray> plantedFiles;
    for (const QString& stamp : stamps)
        for (const QString& ending : planted) {
            const QString name = "press-" + stamp + ending;
            // Each file holds its own name, so one that was overwritten, or exchanged for another,
            // is found out at the end.
            plantedFiles.insert(name, "planted as " + name.toLatin1());
            QVERIFY(TestFiles::writeFile(QDir(out).filePath(name), plantedFiles.value(name)));
        }

    const QString report = work.filePath("report.json");
    const CtlRun run = runCtl({"fleet", "save", "--devices", devices, "--out", out, "--report", report});
    QCOMPARE(run.exitCode, 0);
    const QJsonObject entry = readReport(report).value("press");
    QVERIFY(entry.value("ok").toBool());
    const QString image = entry.value("image").toString();
    const QString name = QFileInfo(image).fileName();
    // "press-" is 6 characters and a stamp 15: press-20000101-000000-2.hpi gives 20000101-000000,
    // and what follows it is the suffix.
    const QString stamp = name.mid(6, 15);
    QVERIFY2(stamps.contains(stamp), qPrintable(name));
    QCOMPARE(name, "press-" + stamp + suffix + ".hpi");
    QCOMPARE(TestFiles::readFile(image), dumpedStream(streamOf(options)));
    QVERIFY(QFileInfo::exists(image + ".sha256"));
    // No log was planted, yet the log has the suffix as well: the files of one save keep one stem.
    QCOMPARE(entry.value("log").toString(), QDir(out).filePath("press-" + stamp + suffix + ".log"));
    // From here on planted is the iterator over the map and hides the list fetched above.
    for (auto planted = plantedFiles.cbegin(); planted != plantedFiles.cend(); ++planted)
        QCOMPARE(TestFiles::readFile(QDir(out).filePath(planted.key())), planted.value());
}

void TestFleetBounds::danglingLinksAtLogNames_data()
{
    // Chooses the command, and with it the folder that gets the logs: the output folder of a save,
    // or the one a restore is given with --log-dir.
    QTest::addColumn<bool>("save");
    QTest::newRow("save --out") << true;
    QTest::newRow("restore --log-dir") << false;
}

// The links lead to files that do not exist. A check that follows links would call such a name
// free, and opening it for writing would create the file in the other folder, so the run has to
// see the link itself.
void TestFleetBounds::danglingLinksAtLogNames()
{
    QFETCH(bool, save);
    QTemporaryDir work;
    const QString folder = work.filePath(save ? "images" : "logs");
    const QString outside = work.filePath("outside");
    QVERIFY(QDir().mkpath(folder) && QDir().mkpath(outside));
    const QStringList streamOptions{"--payload-size", "3000", "--seed", "8"};
    const QString image = work.filePath("line.hpi");
    QVERIFY(TestFiles::writeFile(image, dumpedStream(streamOptions)));
    const QString received = work.filePath("received.bin");
    Sims sims;
    // A saved device sends the stream; a restored one needs a file to keep what it receives, which
    // is compared with the image at the end.
    sims.push_back(std::make_unique<LoopbackSim>(2, save ? QStringList{"stream"} + streamOptions
                                                         : QStringList{"stream", "--received", received}));
    QVERIFY(sims[0]->ok());
    const QString devices = work.filePath("devices.txt");
    QVERIFY(listDevices(devices, sims, {"press"}));
    QStringList links;
    for (const QString& stamp : comingStamps(10)) {
        const QString name = "press-" + stamp + ".log";
        links << name;
        // The first path is the target and the second the link. The folder outside exists, so
        // writing through a link would succeed and show up there.
        QVERIFY(QFile::link(QDir(outside).filePath(name), QDir(folder).filePath(name)));
    }

    const QString report = work.filePath("report.json");
    const QStringList arguments =
        save ? QStringList{"fleet", "save", "--devices", devices, "--out", folder, "--report", report}
             : QStringList{"fleet",     "restore", "--devices", devices, "--confirm", "Restore",
                           "--log-dir", folder,    "--report",  report,  image};
    const CtlRun run = runCtl(arguments);
    QCOMPARE(run.exitCode, 0);
    const QJsonObject entry = readReport(report).value("press");
    QVERIFY(entry.value("ok").toBool());
    // Nothing was written through a link: no link's target exists, and every link is still one.
    QCOMPARE(entriesOf(outside), QStringList());
    for (const QString& link : links)
        QCOMPARE(QFileInfo(QDir(folder).filePath(link)).symLinkTarget(), QDir(outside).filePath(link));
    const QFileInfo log(entry.value("log").toString());
    QCOMPARE(log.absolutePath(), folder);
    // Since each stamp the run could take had a link at its plain log name, the log must have gone
    // to another name.
    QVERIFY2(!links.contains(log.fileName()), qPrintable(log.fileName()));
    // isFile() follows links, so it alone would be true for a link to a file; the second check
    // rules that out.
    QVERIFY(log.isFile() && !log.isSymLink());
    QVERIFY(log.size() > 0);
    // When the log had to move to another name, the image must have moved with it to the same
    // stem.
    if (save)
        QCOMPARE(QFileInfo(entry.value("image").toString()).completeBaseName(), log.completeBaseName());
    else
        QCOMPARE(TestFiles::readFile(received), TestFiles::readFile(image));
}

// Reading /dev/zero never reaches an end, so a run that took the link for an earlier image and
// compared with it would not finish. The bounded wait turns that into a failure instead of a test
// that hangs.
void TestFleetBounds::linkToDevZeroAsEarlierImage()
{
    QTemporaryDir work;
    const QString out = work.filePath("images");
    QVERIFY(QDir().mkpath(out));
    // Named just like an image of this device with an early stamp, so that by its name alone it
    // would be the one to compare with.
    const QString zero = QDir(out).filePath("press-20000101-000000.hpi");
    QVERIFY(QFile::link("/dev/zero", zero));
    const QStringList options{"stream", "--payload-size", "3000", "--seed", "9"};
    Sims sims;
    sims.push_back(std::make_unique<LoopbackSim>(2, options));
    QVERIFY(sims[0]->ok());
    const QString devices = work.filePath("devices.txt");
    QVERIFY(listDevices(devices, sims, {"press"}));

    const QString report = work.filePath("report.json");
    CtlProcess ctl(
        {"fleet", "save", "--devices", devices, "--out", out, "--report", report, "--keep-changed-only"});
    const CtlRun run = ctl.finish(BoundedRunMs);
    QCOMPARE(run.exitCode, 0);
    const QJsonObject entry = readReport(report).value("press");
    QVERIFY(entry.value("ok").toBool());
    // The link was passed over, so the run stands as the device's first: no earlier image, no
    // verdict on changes, and the new image kept in spite of --keep-changed-only.
    QVERIFY(entry.value("earlier").isNull());
    QVERIFY(entry.value("changed").isNull());
    QCOMPARE(TestFiles::readFile(entry.value("image").toString()), dumpedStream(streamOf(options)));
    QCOMPARE(QFileInfo(zero).symLinkTarget(), QStringLiteral("/dev/zero"));
}

void TestFleetBounds::lowLimitOfOpenFiles()
{
    QTemporaryDir work;
    const QString out = work.filePath("images");
    Sims sims;
    QList<QStringList> options;
    for (int k = 0; k < 4; ++k) {
        // Four streams that differ in size, from 1000 to 1003 bytes, and in seed, so that an image
        // put under another device's name is likely to be noticed.
        options << QStringList{"stream", "--payload-size", QString::number(1000 + k), "--seed",
                               QString::number(20 + k)};
        sims.push_back(std::make_unique<LoopbackSim>(2 + k, options.back()));
        QVERIFY(sims.back()->ok());
    }
    QStringList names;
    // A width of two filled with zeros gives dev-01 to dev-16, which the expression at the end
    // expects as two digits.
    for (int k = 1; k <= 16; ++k)
        names << QStringLiteral("dev-%1").arg(k, 2, 10, QLatin1Char('0'));
    const QString devices = work.filePath("devices.txt");
    // Sixteen names on four simulators, so each serves four devices of the fleet.
    QVERIFY(listDevices(devices, sims, names));

    const QString report = work.filePath("report.json");
    // The shell lowers its limit and then puts halvorctl in its own place with exec, so the limit
    // holds for the run and no shell stays between the test and the process. After sh -c and the
    // script, the first word is $0, the program, and the others are its arguments.
    CtlProcess ctl({"fleet", "save", "--devices", devices, "--out", out, "--jobs", "16", "--report", report},
                   CtlLaunch{{}, {}, {"sh", "-c", "ulimit -n 64; exec \"$0\" \"$@\""}});
    const CtlRun run = ctl.finish();
    QCOMPARE(run.exitCode, 0);
    const QStringList warnings =
        run.err.split('\n', Qt::SkipEmptyParts).filter(QStringLiteral("devices run at once instead of 16"));
    // Said once for the run and not once for each device.
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings[0].startsWith(QStringLiteral("halvorctl fleet: with at most 64 open files")),
             qPrintable(warnings[0]));

    bool valid = false;
    const QJsonObject whole = reportObject(report, &valid);
    QVERIFY(valid);
    // Fewer devices at once must only make the run longer: all sixteen are still saved.
    QCOMPARE(whole.value("totals").toObject().value("ok").toInt(), 16);
    const QHash<QString, QJsonObject> entries = readReport(report);
    QCOMPARE(entries.size(), 16);
    for (qsizetype k = 0; k < names.size(); ++k) {
        const QJsonObject entry = entries.value(names[k]);
        QVERIFY2(entry.value("ok").toBool(), qPrintable(names[k]));
        // The same turn as in listDevices: name k was given the address of simulator k % 4, so it
        // must have that one's stream.
        QCOMPARE(TestFiles::readFile(entry.value("image").toString()),
                 dumpedStream(streamOf(options[k % 4])));
    }
    // Each device's image, checksum file, log and state, and the page: no partial file, no working folder.
    QStringList left = entriesOf(out);
    // The page belongs to the folder and not to a device. Taken out, it leaves four files for each
    // of 16 devices, 64 in all.
    QVERIFY(left.removeOne("index.html"));
    QCOMPARE(left.size(), 16 * 4);
    // Filtering by the allowed names must leave the list unchanged; a single other name would make
    // it shorter.
    QCOMPARE(left.filter(
                 QRegularExpression("^dev-\\d\\d(-\\d{8}-\\d{6}\\.(hpi|hpi\\.sha256|log)|\\.state\\.json)$")),
             left);
}

void TestFleetBounds::jobsLimit()
{
    QTemporaryDir work;
    const QString out = work.filePath("images");
    Sims sims;
    for (int k = 0; k < 4; ++k) {
        // 6000 bytes at 3000 a second take about two seconds a device, so the devices overlap for
        // long enough to be counted many times at 20 ms a look.
        sims.push_back(
            std::make_unique<LoopbackSim>(2 + k, QStringList{"stream", "--payload-size", "6000", "--seed",
                                                             QString::number(30 + k), "--rate", "3000"}));
        QVERIFY(sims.back()->ok());
    }
    const QStringList names{"line-1", "line-2", "line-3", "line-4"};
    const QString devices = work.filePath("devices.txt");
    QVERIFY(listDevices(devices, sims, names));

    const QString report = work.filePath("report.json");
    CtlProcess ctl({"fleet", "save", "--devices", devices, "--out", out, "--jobs", "2", "--report", report});
    qsizetype most = 0;
    const QDeadlineTimer deadline(FleetRunMs);
    // The deadline ends the loop should the run hang; finish() then deals with a process that is
    // still there.
    while (ctl.running() && !deadline.hasExpired()) {
        most = std::max(most, childrenOf(ctl.pid()).size());
        QTest::qWait(20);
    }
    QCOMPARE(ctl.finish().exitCode, 0);
    // Exactly two: more would break the limit, and fewer would mean that the devices ran one after
    // another.
    QCOMPARE(most, 2);
    const QHash<QString, QJsonObject> entries = readReport(report);
    for (const QString& name : names)
        QVERIFY2(entries.value(name).value("ok").toBool(), qPrintable(name));
}

void TestFleetBounds::boundedDevices_data()
{
    QTest::addColumn<QStringList>("sim");
    // The one option that is to end the device. A slow device keeps moving bytes, so it takes a
    // limit on the whole time; a silent one is caught by the limit on time without a byte.
    QTest::addColumn<QStringList>("bound");
    QTest::addColumn<QString>("reason");
    // 200 bytes a second of a megabyte: more than an hour.
    QTest::newRow("slow") << QStringList{"stream", "--payload-size", "1000000", "--rate", "200"}
                          << QStringList{"--device-timeout", "2"} << "ran longer than 2 s";
    // The time without a byte runs from the start, also when not a single one has come.
    QTest::newRow("never greets") << QStringList{"stream", "--greeting", "none"}
                                  << QStringList{"--stall-timeout", "1"} << "no byte moved for 1 s";
    // The stream stops after 2000 of its bytes, so the stall comes in the middle of an image that
    // has been begun. The limit is written with its unit here and without it above, and both mean
    // one second.
    QTest::newRow("silent mid-stream")
        << QStringList{"stream", "--payload-size", "100000", "--silence-after", "2000"}
        << QStringList{"--stall-timeout", "1s"} << "no byte moved for 1 s";
}

void TestFleetBounds::boundedDevices()
{
    QFETCH(QStringList, sim);
    QFETCH(QStringList, bound);
    QFETCH(QString, reason);
    QTemporaryDir work;
    const QString out = work.filePath("images");
    Sims sims;
    sims.push_back(std::make_unique<LoopbackSim>(2, sim));
    QVERIFY(sims[0]->ok());
    const QString devices = work.filePath("devices.txt");
    QVERIFY(listDevices(devices, sims, {"press"}));

    const QString report = work.filePath("report.json");
    CtlProcess ctl(QStringList{"fleet", "save", "--devices", devices, "--out", out, "--report", report} +
                   bound);
    // The wait is far longer than the limits of one or two seconds, so a slow machine does not
    // fail the test, and far shorter than the slow device would take.
    const CtlRun run = ctl.finish(BoundedRunMs);
    QCOMPARE(run.exitCode, 1);
    const QJsonObject entry = readReport(report).value("press");
    QCOMPARE(entry.value("result").toString(), QStringLiteral("failed"));
    // The reason must name the limit that was hit, word for word, and the log is searched for the
    // same words below.
    QCOMPARE(entry.value("reason").toString(), reason);
    QVERIFY(entry.value("image").isNull());
    QVERIFY2(run.out.contains("press (" + sims[0]->address() + "): FAILED"), qPrintable(run.out));
    QVERIFY2(TestFiles::readFile(entry.value("log").toString()).contains(reason.toUtf8()),
             qPrintable(entry.value("log").toString()));
    // The device's log alone is left, with its state and the page: no partial image, no working folder.
    QCOMPARE(entriesOf(out), (QStringList{"index.html", QFileInfo(entry.value("log").toString()).fileName(),
                                          "press.state.json"}));
}

void TestFleetBounds::reportAsTheRunGoes()
{
    QTemporaryDir work;
    const QString out = work.filePath("images");
    Sims sims;
    sims.push_back(std::make_unique<LoopbackSim>(2, QStringList{"stream", "--payload-size", "2000"}));
    // 1000000 bytes at 2000 a second take 500 seconds, so this device is still running whenever
    // the wait below ends.
    sims.push_back(std::make_unique<LoopbackSim>(
        3, QStringList{"stream", "--payload-size", "1000000", "--rate", "2000"}));
    QVERIFY(sims[0]->ok() && sims[1]->ok());
    const QString devices = work.filePath("devices.txt");
    QVERIFY(listDevices(devices, sims, {"quick", "slow"}));

    const QString report = work.filePath("report.json");
    // With one job the devices go one after another in the order of the list, so slow starts only
    // when quick is done.
    CtlProcess ctl({"fleet", "save", "--devices", devices, "--out", out, "--jobs", "1", "--report", report});
    // Reads the report from the disk at each call, so it can be asked again and again while the
    // run rewrites it.
    const auto results = [&report] {
        const QHash<QString, QJsonObject> entries = readReport(report);
        return QStringList{entries.value("quick").value("result").toString(),
                           entries.value("slow").value("result").toString()};
    };
    QTRY_COMPARE_WITH_TIMEOUT(results(), (QStringList{"ok", "running"}), BoundedRunMs);
    QVERIFY(ctl.running());

    // Killed outright: the report it leaves is whole and says how far the run came.
    QCOMPARE(::kill(pid_t(ctl.pid()), SIGKILL), 0);
    // The run did not end by an exit of its own, which shows as -1.
    QCOMPARE(ctl.finish().exitCode, -1);
    bool valid = false;
    const QJsonObject whole = reportObject(report, &valid);
    QVERIFY(valid);
    // The key is there with null and not left out, as isNull() is false for a missing key: the
    // report says itself that the run had not ended.
    QVERIFY(whole.value("ended").isNull());
    const QJsonObject totals = whole.value("totals").toObject();
    QCOMPARE(totals.value("ok").toInt(), 1);
    QCOMPARE(totals.value("running").toInt(), 1);
    // The slow device stays at "running", as nobody was left to write how it ended.
    QCOMPARE(results(), (QStringList{"ok", "running"}));
    QVERIFY(QFileInfo::exists(readReport(report).value("quick").value("image").toString()));
}

void TestFleetBounds::retriesOfADeviceNotConnected()
{
    QTemporaryDir work;
    // A port of a loopback address that nothing listens on any more.
    QTcpServer closed;
    // Port 0 lets the system pick a free one.
    QVERIFY(closed.listen(QHostAddress(QStringLiteral("127.0.0.7")), 0));
    // Read before the close, after which the server no longer has a port to tell.
    const quint16 port = closed.serverPort();
    closed.close();
    const QString devices = work.filePath("devices.txt");
    QVERIFY(TestFiles::writeFile(devices, "127.0.0.7:" + QByteArray::number(port) + " press\n"));

    const QString report = work.filePath("report.json");
    // Two retries come on top of the first attempt, so there are three attempts at most.
    const CtlRun run = runCtl({"fleet", "save", "--devices", devices, "--out", work.filePath("images"),
                               "--retries", "2", "--report", report});
    QCOMPARE(run.exitCode, 1);
    const QJsonObject entry = readReport(report).value("press");
    QCOMPARE(entry.value("result").toString(), QStringLiteral("failed"));
    const QByteArray log = TestFiles::readFile(entry.value("log").toString());
    QVERIFY2(log.contains("Attempt 2") && log.contains("Attempt 3"), log.constData());
    QVERIFY2(!log.contains("Attempt 4"), log.constData());
    // Noted once for each retry; after the third attempt there is none left, so the note does not
    // appear a third time.
    QCOMPARE(log.count("; tried again"), 2);
}

// A device that has received part of an image may have begun to use it, so a restore is tried
// again only while nothing has been sent. The retries allowed here must therefore go unused.
void TestFleetBounds::restoreThatBeganSendingIsNotRetried()
{
    QTemporaryDir work;
    const QString image = work.filePath("line.hpi");
    QVERIFY(TestFiles::writeFile(image, dumpedStream({"--payload-size", "300000", "--seed", "4"})));
    const QString requests = work.filePath("requests.log");
    Sims sims;
    // The device hangs up after 1000 bytes of an image of more than 300000, so the failure falls
    // well after the sending began.
    sims.push_back(std::make_unique<LoopbackSim>(
        2, QStringList{"stream", "--close-after-receiving", "1000", "--request-log", requests}));
    QVERIFY(sims[0]->ok());
    const QString devices = work.filePath("devices.txt");
    QVERIFY(listDevices(devices, sims, {"line"}));

    const QString report = work.filePath("report.json");
    const CtlRun run = runCtl({"fleet", "restore", "--devices", devices, "--confirm", "Restore", "--retries",
                               "2", "--log-dir", work.filePath("logs"), "--report", report, image});
    QCOMPARE(run.exitCode, 1);
    const QJsonObject entry = readReport(report).value("line");
    QCOMPARE(entry.value("result").toString(), QStringLiteral("failed"));
    // Counted on the device's side: it was asked to write once, whatever the fleet's own log says.
    QCOMPARE(TestFiles::readFile(requests).count("write "), 1);
    const QByteArray log = TestFiles::readFile(entry.value("log").toString());
    // An empty log would pass the next check without showing anything.
    QVERIFY(!log.isEmpty());
    QVERIFY2(!log.contains("Attempt 2") && !log.contains("tried again"), log.constData());
}

QTEST_GUILESS_MAIN(TestFleetBounds)
#include "tst_fleetbounds.moc"

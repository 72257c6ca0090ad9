// "halvorctl fleet" run as a program against a fleet on loopback addresses: simulated stream devices
// (good ones, one that never greets, one with a wrong header) and pyftpdlib as the FTP device. What
// one device does must never change what the others get, and the report must say how each ended.

#include "FleetSupport.h"
#include "PyFtpServer.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Two stream devices on loopback addresses of their own, named line-a and line-b in the device list,
// each keeping what a restore sent it.
struct TwoStreamDevices {
    // The members are initialised in the order they are declared, so received has its paths before
    // the simulators are started with them.
    explicit TwoStreamDevices(const QTemporaryDir& work)
        : received{work.filePath("received-2.bin"), work.filePath("received-3.bin")}
        , first(2, {"stream", "--received", received[0]})
        , second(3, {"stream", "--received", received[1]})
        , devices(work.filePath("devices.txt"))
    {
        // The file is written only when both simulators came up. A QVERIFY in here would leave
        // just the constructor and not the test, so the outcome is kept in listed and each test
        // checks it first.
        listed = first.ok() && second.ok() &&
                 TestFiles::writeFile(devices, first.address().toLatin1() + " line-a\n" +
                                                   second.address().toLatin1() + " line-b\n");
    }

    // Must stay declared before first and second, which read it while they are being constructed.
    const QStringList received;
    LoopbackSim first;
    LoopbackSim second;
    const QString devices;
    // Stays false when a simulator did not start or the list could not be written; the addresses
    // and paths mean nothing to a test then.
    bool listed = false;
};

// Stream devices of the fleet: name, host, the simulator's stream options.
struct StreamDevice {
    // Goes into the device list as one word and starts the names of the device's files, so it can
    // hold neither spaces nor slashes.
    const char* name;
    // Each device of a run has a number of its own here, so that no two simulators share an
    // address.
    int host;
    // The first word is the simulator's mode; what follows also describes the stream to
    // dumpedStream, which is why the mode is cut off with mid(1) there.
    QStringList options;
};

} // namespace

// The class has no fields: each test makes its own temporary folder and devices, and these end
// with the test, so the tests can run singly and in any order. The slots whose names end in _data
// supply the rows for the test of the same name.
class TestFleet : public QObject {
    Q_OBJECT

private slots:
    void saveAndCompare();
    void fleetTrace();
    void devicesTraceKeepsTheirOutputApart();
    void restoreOneImageOnTwo();
    void restoreFtpImageOnTwo();
    void restoreOfAnImageItsChecksumRefutes_data();
    void restoreOfAnImageItsChecksumRefutes();
    void refusedDeviceLists_data();
    void refusedDeviceLists();
};

// Two runs into one folder. The first takes six devices, two of them bad, and has nothing to
// compare with; the second takes the good ones again after some of their contents changed, plus
// one new device, and is judged against the images of the first. The paths in entries must
// therefore be copied out before the second report replaces it.
void TestFleet::saveAndCompare()
{
    QTemporaryDir work;
    const QString out = work.filePath("images");
    const QString ftpRoot = work.filePath("ftp-root");
    QVERIFY(QDir().mkpath(ftpRoot));
    QVERIFY(TestFiles::writeFile(ftpRoot + "/config.dat", QByteArray(3000, 'c')));
    QVERIFY(TestFiles::writeFile(ftpRoot + "/recipe.dat", QByteArray(5000, 'r')));
    PyFtpServer ftp;
    QVERIFY2(ftp.start(ftpRoot), qPrintable(ftp.errorText()));

    // Sizes and seeds differ from device to device, so an image saved under the wrong name would
    // not match the stream expected for it.
    const QList<StreamDevice> streams{
        {"press-1", 2, {"stream", "--payload-size", "5000", "--seed", "11"}},
        {"press-2", 3, {"stream", "--payload-size", "7001", "--seed", "12"}},
        {"press-3", 4, {"stream", "--payload-size", "3000", "--seed", "13"}},
        {"silent", 5, {"stream", "--greeting", "none"}},
        {"wrong", 6, {"stream", "--wrong-header"}},
    };
    std::vector<std::unique_ptr<LoopbackSim>> sims;
    // The comment line, the blank line and the comment after each name below are part of the test:
    // the list must be read as if they were not there.
    QByteArray devicesFile = "# the test fleet\n\n";
    for (const StreamDevice& device : streams) {
        // Held by pointer so that one device can later be exchanged for another in its place in
        // the vector.
        sims.push_back(std::make_unique<LoopbackSim>(device.host, device.options));
        QVERIFY(sims.back()->ok());
        devicesFile += sims.back()->address().toLatin1() + ' ' + device.name + "  # " + device.name + '\n';
    }
    const QString ftpAddress = QStringLiteral("127.0.0.1:%1").arg(ftp.port());
    devicesFile += ftpAddress.toLatin1() + '\n'; // named after its address
    const QString ftpName = QString(ftpAddress).replace(':', '_');
    const QString devices = work.filePath("devices.txt");
    QVERIFY(TestFiles::writeFile(devices, devicesFile));

    const QString report = work.filePath("report.json");
    // As many jobs as devices, so that the silent one cannot keep another from starting. The order
    // of the end lines checked at the bottom of this test rests on that.
    const CtlRun first =
        runCtl({"fleet", "save", "--devices", devices, "--out", out, "--jobs", "6", "--report", report});
    // Four of the six devices are saved, yet one failure is enough for exit code 1.
    QCOMPARE(first.exitCode, 1);
    QHash<QString, QJsonObject> entries = readReport(report);
    QCOMPARE(entries.size(), 6);
    const QStringList names{"press-1", "press-2", "press-3", "silent", "wrong", ftpName};
    for (const QString& name : names) {
        QVERIFY2(entries.contains(name), qPrintable(name));
        const QJsonObject entry = entries.value(name);
        const bool good = name != "silent" && name != "wrong";
        QCOMPARE(entry.value("ok").toBool(), good);
        // A device is known by what it sends first: the silent one gives nothing to go by and
        // stays unknown, while the one with the wrong header still counts as a stream device.
        QCOMPARE(entry.value("kind").toString(), QString(name == ftpName    ? "ftp"
                                                         : name == "silent" ? "unknown"
                                                                            : "stream"));
        // There is no earlier image yet, so the answer is null and not false. A key left out of
        // the report would fail here too: value() then gives an undefined value, for which
        // isNull() is false.
        QVERIFY(entry.value("changed").isNull());
        QVERIFY(entry.value("changes").isNull());
        // Each device ends with a line of its own on standard output, and has a row in the table.
        QVERIFY2(first.out.contains(QRegularExpression("^" + QRegularExpression::escape(name) +
                                                           " \\(.*\\): " + (good ? "ok" : "FAILED"),
                                                       QRegularExpression::MultilineOption)),
                 qPrintable(first.out));
        // The table row has spaces and the address after the name, where the end line has a
        // bracket, so neither pattern can be satisfied by the other's line.
        QVERIFY(
            first.out.contains(QRegularExpression("^" + QRegularExpression::escape(name) + " +127\\.0\\.0\\.",
                                                  QRegularExpression::MultilineOption)));
        // A failed device must leave neither a path in the report nor an image in the folder,
        // whole or partial, under its name.
        if (!good) {
            QVERIFY(entry.value("image").isNull());
            QCOMPARE(filesMatching(out, QRegularExpression::escape(name) + "-.*\\.hpi"), QStringList());
            continue;
        }
        const QString image = entry.value("image").toString();
        QCOMPARE(QFileInfo(image).absolutePath(), QFileInfo(out).absoluteFilePath());
        QVERIFY2(QFileInfo(image).fileName().startsWith(name) && Stamped.match(image).hasMatch(),
                 qPrintable(image));
        const QByteArray bytes = TestFiles::readFile(image);
        QCOMPARE(entry.value("bytes").toInteger(), bytes.size());
        QCOMPARE(entry.value("sha256").toString().toLatin1(), sha256Hex(bytes));
        // The line has the form sha256sum reads: the digest, two spaces, and the file name without
        // its folder, so the pair can be moved elsewhere together.
        QCOMPARE(TestFiles::readFile(image + ".sha256").trimmed(),
                 sha256Hex(bytes) + "  " + QFileInfo(image).fileName().toUtf8());
        // The log shares the image's stem; the four characters cut off are ".hpi".
        const QString log = image.left(image.size() - 4) + ".log";
        QVERIFY2(QFileInfo(log).size() > 0, qPrintable(log));
    }
    // The first three entries are the good stream devices. Their images must be the very bytes
    // dumpedStream gives for the same options, so a digest that agrees with a damaged image would
    // not be enough.
    for (const StreamDevice& device : streams.mid(0, 3))
        QCOMPARE(TestFiles::readFile(entries.value(device.name).value("image").toString()),
                 dumpedStream(device.options.mid(1)));

    // Again, keeping only what changed: press-1 sends the same stream, press-2 another one, and on the
    // FTP device one file changed and one came.
    const QString press1First = entries.value("press-1").value("image").toString();
    const QString press2First = entries.value("press-2").value("image").toString();
    // The new simulator is made before the assignment ends the old one, so for a moment both exist
    // on this host number. The list written below therefore asks the new one for its address
    // instead of reusing the old.
    sims[1] =
        std::make_unique<LoopbackSim>(3, QStringList{"stream", "--payload-size", "7001", "--seed", "99"});
    QVERIFY(sims[1]->ok());
    // Still 5000 bytes, only other ones: a comparison by name and size alone would miss the
    // change.
    QVERIFY(TestFiles::writeFile(ftpRoot + "/recipe.dat", QByteArray(5000, 'R')));
    QVERIFY(TestFiles::writeFile(ftpRoot + "/added.dat", QByteArray(100, 'a')));
    // An older image of another content: the comparison takes the newest earlier one.
    const QString press1Older = QDir(out).filePath("press-1-20000101-000000.hpi");
    // Were this one taken as the earlier image, press-1 would count as changed and its new image
    // would be kept, and the checks below would fail.
    QVERIFY(TestFiles::writeFile(press1Older, "an older partition"));
    // A second FTP device, new to the folder, so that two FTP sessions run at once.
    const QString otherRoot = work.filePath("ftp-root-2");
    QVERIFY(QDir().mkpath(otherRoot) &&
            TestFiles::writeFile(otherRoot + "/panel.dat", QByteArray(2000, 'p')));
    PyFtpServer otherFtp;
    QVERIFY2(otherFtp.start(otherRoot), qPrintable(otherFtp.errorText()));
    // The silent and the wrong device are no longer listed, so this run can end with exit code 0.
    QVERIFY(TestFiles::writeFile(devices,
                                 sims[0]->address().toLatin1() + " press-1\n" +
                                     sims[1]->address().toLatin1() + " press-2\n" + ftpAddress.toLatin1() +
                                     "\n127.0.0.1:" + QByteArray::number(otherFtp.port()) + " ftp-2\n"));
    const CtlRun second = runCtl(
        {"fleet", "save", "--devices", devices, "--out", out, "--report", report, "--keep-changed-only"});
    // A changed device is a result and not a failure.
    QCOMPARE(second.exitCode, 0);
    entries = readReport(report);
    QCOMPARE(entries.size(), 4);
    for (const QString& name : {QStringLiteral("press-1"), QStringLiteral("press-2"), ftpName}) {
        QVERIFY(entries.value(name).value("ok").toBool());
        // A missing or null value reads as true here, so press-1 passes only when the report says
        // false outright.
        QCOMPARE(entries.value(name).value("changed").toBool(true), name != "press-1");
    }
    const QJsonObject otherEntry = entries.value("ftp-2");
    QVERIFY(otherEntry.value("ok").toBool());
    QCOMPARE(otherEntry.value("kind").toString(), QStringLiteral("ftp"));
    // With no earlier image there is nothing to call it unchanged against, so the image stays
    // although only changed ones are kept.
    QVERIFY(otherEntry.value("changed").isNull());
    QVERIFY(QFileInfo::exists(otherEntry.value("image").toString()));

    // The unchanged image is gone with its checksum file, its log stays; the earlier image is untouched.
    const QJsonObject press1 = entries.value("press-1");
    QVERIFY(press1.value("image").isNull());
    // The report still gives the digest of the dump that was dropped. It equals that of the first
    // image because the device sent the same bytes.
    QCOMPARE(press1.value("sha256").toString().toLatin1(), sha256Hex(TestFiles::readFile(press1First)));
    // The planted image and the one from the first run, oldest first. A third name here would be
    // the dropped image.
    QCOMPARE(filesMatching(out, "press-1-.*\\.hpi"),
             (QStringList{QFileInfo(press1Older).fileName(), QFileInfo(press1First).fileName()}));
    QCOMPARE(filesMatching(out, "press-1-.*\\.hpi\\.sha256"),
             QStringList{QFileInfo(press1First).fileName() + ".sha256"});
    // One from each run.
    QCOMPARE(filesMatching(out, "press-1-.*\\.log").size(), 2);
    QVERIFY(press1.value("changes").isNull());

    const QString press2Second = entries.value("press-2").value("image").toString();
    // The second image has a name of its own, so the first one is still there to go back to; the
    // count of two below confirms it.
    QVERIFY(press2Second != press2First);
    QCOMPARE(TestFiles::readFile(press2Second), dumpedStream({"--payload-size", "7001", "--seed", "99"}));
    QCOMPARE(filesMatching(out, "press-2-.*\\.hpi").size(), 2);

    // The changes are told by the names of the files inside the archive. config.dat was left alone
    // and must turn up in none of the three lists.
    const QJsonObject changes = entries.value(ftpName).value("changes").toObject();
    QCOMPARE(texts(changes.value("added")), QStringList{"added.dat"});
    QCOMPARE(texts(changes.value("removed")), QStringList());
    QCOMPARE(texts(changes.value("modified")), QStringList{"recipe.dat"});
    QVERIFY(QFileInfo::exists(entries.value(ftpName).value("image").toString()));

    // The device that never greets holds up nobody: every other one has ended before it.
    const auto endLineAt = [&first](const QString& name) {
        // The bracket after the name picks the end line and not the table row. A name without such
        // a line gives -1, which the loop rules out before it compares positions.
        return first.out.indexOf(QRegularExpression("^" + QRegularExpression::escape(name) + " \\(",
                                                    QRegularExpression::MultilineOption));
    };
    // The silent device is among the names and is compared with itself, hence "<=" and not "<".
    for (const QString& name : names)
        QVERIFY2(endLineAt(name) >= 0 && endLineAt(name) <= endLineAt("silent"), qPrintable(name));
    // Standard output holds a line for each device as it ends and the table: a header and a row each.
    QVERIFY2(first.out.split('\n', Qt::SkipEmptyParts).size() == 6 + 1 + 6, qPrintable(first.out));
}

// The fleet's trace: its devices' processes started and ended, on stderr, and nothing of it in the
// devices' logs or the fleet's output.
void TestFleet::fleetTrace()
{
    QTemporaryDir work;
    LoopbackSim sim(2, {"stream", "--payload-size", "5000"});
    QVERIFY(sim.ok());
    const QString devices = work.filePath("devices.txt");
    QVERIFY(TestFiles::writeFile(devices, sim.address().toLatin1() + " press-1\n"));
    const QString report = work.filePath("report.json");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Turns on the fleet's own category alone, so that what the devices' processes might trace
    // does not mix with the lines looked for here.
    environment.insert("QT_LOGGING_RULES", "halvor.fleet.debug=true");
    // A pattern set by whoever runs the tests would change the form of each line. Qt's default
    // puts the category, a colon and the message, and the expressions below are anchored on that.
    environment.remove("QT_MESSAGE_PATTERN");
    const CtlRun run =
        runCtl({"fleet", "save", "--devices", devices, "--out", work.filePath("images"), "--report", report},
               environment);
    QCOMPARE(run.exitCode, 0);
    const QJsonObject entry = readReport(report).value("press-1");
    QVERIFY(entry.value("ok").toBool());
    const QString log = QString::fromLocal8Bit(TestFiles::readFile(entry.value("log").toString()));
    // Shows that the log holds the device's real output; without this, an empty log would pass the
    // check that no trace is in it.
    QVERIFY2(log.contains(" Backup successfull\n"), qPrintable(log));
    QVERIFY2(!log.contains("halvor.fleet"), qPrintable(log));
    QVERIFY2(!run.out.contains("halvor.fleet"), qPrintable(run.out));
    // Attempts are counted from 1. Both expressions cover a line from end to end, so anything
    // added to the message fails the test.
    const QRegularExpression started("^halvor\\.fleet: press-1 started: process \\d+ attempt 1$",
                                     QRegularExpression::MultilineOption);
    const QRegularExpression ended("^halvor\\.fleet: press-1 ended: exit status 0$",
                                   QRegularExpression::MultilineOption);
    QVERIFY2(run.err.contains(started), qPrintable(run.err));
    QVERIFY(run.err.contains(ended));
    // Each search gives the first match, and both were found just above, so neither position is
    // -1.
    QVERIFY(run.err.indexOf(started) < run.err.indexOf(ended));
}

// With the trace on in the devices' processes too, what they write on stderr reaches the fleet's stderr
// named for its device, and never takes the place of their output: each device's log and outcome are
// whole, and no trace line is in a log.
void TestFleet::devicesTraceKeepsTheirOutputApart()
{
    QTemporaryDir work;
    const QStringList names{"press-1", "press-2", "press-3"};
    std::vector<std::unique_ptr<LoopbackSim>> sims;
    QByteArray list;
    // Three devices that run at the same time and each write a trace, so that their lines have
    // every chance to mix.
    for (int i = 0; i < names.size(); ++i) {
        sims.push_back(
            std::make_unique<LoopbackSim>(2 + i, QStringList{"stream", "--payload-size", "300000"}));
        QVERIFY(sims.back()->ok());
        list += sims.back()->address().toLatin1() + ' ' + names[i].toLatin1() + '\n';
    }
    const QString devices = work.filePath("devices.txt");
    QVERIFY(TestFiles::writeFile(devices, list));
    const QString report = work.filePath("report.json");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The star stands for the rest of the category name and ".debug" is the message type, so this
    // covers halvor.fleet, halvor.stream and the like.
    environment.insert("QT_LOGGING_RULES", "halvor.*.debug=true");
    environment.remove("QT_MESSAGE_PATTERN");
    const CtlRun run = runCtl({"fleet", "save", "--devices", devices, "--out", work.filePath("images"),
                               "--report", report, "--jobs", "3"},
                              environment);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    const QHash<QString, QJsonObject> entries = readReport(report);
    for (const QString& name : names) {
        const QJsonObject entry = entries.value(name);
        QVERIFY2(entry.value("ok").toBool(), qPrintable(name + ": " + entry.value("reason").toString()));
        // An image is 38 bytes longer than the payload asked for: 300038 here. One that lost
        // output to the trace would come up short.
        QCOMPARE(entry.value("bytes").toInteger(), 300000 + 38);
        const QString log = QString::fromLocal8Bit(TestFiles::readFile(entry.value("log").toString()));
        QVERIFY2(log.contains(" Backup successfull\n"), qPrintable(log));
        // A brace followed by a quote is how a JSON object with a key begins. None may show up in
        // a log, nor, as checked at the end, on the fleet's stderr.
        QVERIFY2(!log.contains("halvor.") && !log.contains("{\""), qPrintable(log));
        // The fleet puts its own name and the device's before the line as the device's process
        // wrote it, category first, so lines of devices running at once can be told apart.
        const QString traced = QStringLiteral("halvorctl fleet: %1: halvor.stream: ").arg(name);
        QVERIFY2(run.err.contains(traced), qPrintable(name + " not traced in:\n" + run.err.left(4000)));
    }
    QVERIFY2(!run.err.contains("{\""), qPrintable(run.err.left(4000)));
}

// The image is made with dumpedStream and not by a save, so this test does not depend on saving.
void TestFleet::restoreOneImageOnTwo()
{
    QTemporaryDir work;
    const QString image = work.filePath("line.hpi");
    const QByteArray bytes = dumpedStream({"--payload-size", "20000", "--seed", "7"});
    // An empty image would make the comparisons with the received bytes pass with nothing sent.
    QVERIFY(!bytes.isEmpty());
    QVERIFY(TestFiles::writeFile(image, bytes));
    // Taken before the run: equal bytes alone would not show that the restore had rewritten the
    // image in place.
    const QDateTime modified = QFileInfo(image).lastModified();

    // Has to live until the end of the test, since the simulators are still receiving while their
    // files are polled below.
    const TwoStreamDevices line(work);
    QVERIFY(line.listed);
    const QStringList& received = line.received;
    const QString& devices = line.devices;
    const QString report = work.filePath("report.json");

    const CtlRun run = runCtl({"fleet", "restore", "--devices", devices, image, "--confirm", "Restore",
                               "--jobs", "2", "--report", report});
    QCOMPARE(run.exitCode, 0);
    // The exit of halvorctl does not say that the simulators have written out all they got, so the
    // size is waited for, up to 5 seconds each, before the contents are compared.
    for (const QString& path : received)
        QTRY_COMPARE_WITH_TIMEOUT(TestFiles::readFile(path).size(), bytes.size(), 5000);
    for (const QString& path : received)
        QVERIFY(TestFiles::readFile(path) == bytes);
    QVERIFY(TestFiles::readFile(image) == bytes);
    QCOMPARE(QFileInfo(image).lastModified(), modified);
    // Nothing but the image and what the test put there: no archive or folder of a device beside it.
    QCOMPARE(QDir(work.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name),
             (QStringList{"devices.txt", "line.hpi", "received-2.bin", "received-3.bin", "report.json"}));

    const QHash<QString, QJsonObject> entries = readReport(report);
    QCOMPARE(entries.size(), 2);
    for (const QJsonObject& entry : entries) {
        QVERIFY(entry.value("ok").toBool());
        QCOMPARE(entry.value("kind").toString(), QStringLiteral("stream"));
        QCOMPARE(entry.value("image").toString(), image);
        // A restore has nothing to compare with, so the key is left out altogether, where a save
        // without an earlier image has it with null.
        QVERIFY(!entry.contains("changed"));
    }
}

// An FTP restore unpacks beside the image it is given: each device must get a copy of its own, and
// the folder of the image must stay as it was.
void TestFleet::restoreFtpImageOnTwo()
{
    QTemporaryDir work;
    // The first folder is the one saved from, the other two are restored to; the indexes below
    // rely on this order.
    const QStringList roots{work.filePath("source"), work.filePath("target-a"), work.filePath("target-b")};
    std::vector<std::unique_ptr<PyFtpServer>> servers;
    for (const QString& root : roots) {
        QVERIFY(QDir().mkpath(root));
        servers.push_back(std::make_unique<PyFtpServer>());
        QVERIFY2(servers.back()->start(root), qPrintable(servers.back()->errorText()));
    }
    QVERIFY(TestFiles::writeFile(roots[0] + "/program.dat", QByteArray(4000, 'p')));
    QVERIFY(TestFiles::writeFile(roots[0] + "/settings.ini", "speed=3\n"));
    const QString devices = work.filePath("devices.txt");
    const QString images = work.filePath("images");
    QVERIFY(
        TestFiles::writeFile(devices, "127.0.0.1:" + QByteArray::number(servers[0]->port()) + " source\n"));
    QCOMPARE(runCtl({"fleet", "save", "--devices", devices, "--out", images}).exitCode, 0);
    const QStringList saved = filesMatching(images, "source-.*\\.hpi");
    QCOMPARE(saved.size(), 1);
    const QString image = QDir(images).filePath(saved.first());
    const QByteArray bytes = TestFiles::readFile(image);
    // Taken after the save, so it already holds the image and the files beside it; whatever the
    // restore leaves behind would show as a difference.
    const QStringList before = QDir(images).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);

    // The list is written anew without the source, so the restore cannot touch the device the
    // image came from.
    QVERIFY(TestFiles::writeFile(
        devices, "127.0.0.1:" + QByteArray::number(servers[1]->port()) +
                     " target-a\n127.0.0.1:" + QByteArray::number(servers[2]->port()) + " target-b\n"));
    QCOMPARE(runCtl({"fleet", "restore", "--devices", devices, image, "--confirm", "Restore"}).exitCode, 0);
    for (const QString& root : roots.mid(1)) {
        // The whole listing is compared and not just the two files, so a stray file sent to a
        // device would be noticed.
        QCOMPARE(QDir(root).entryList(QDir::Files, QDir::Name), (QStringList{"program.dat", "settings.ini"}));
        QVERIFY(TestFiles::readFile(root + "/program.dat") == QByteArray(4000, 'p'));
        QCOMPARE(TestFiles::readFile(root + "/settings.ini"), QByteArray("speed=3\n"));
    }
    QVERIFY(TestFiles::readFile(image) == bytes);
    QCOMPARE(QDir(images).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name), before);
}

void TestFleet::restoreOfAnImageItsChecksumRefutes_data()
{
    QTest::addColumn<bool>("ignored");
    QTest::newRow("refused before any device") << false;
    QTest::newRow("--ignore-checksum") << true;
}

// One byte flipped since the save: the checksum file beside the image names the digest it had.
void TestFleet::restoreOfAnImageItsChecksumRefutes()
{
    QFETCH(bool, ignored);
    QTemporaryDir work;
    const QString image = work.filePath("line.hpi");
    QByteArray bytes = dumpedStream({"--payload-size", "20000", "--seed", "7"});
    QVERIFY(!bytes.isEmpty());
    // The digest is of the bytes before the flip below; taken after it, the checksum would agree
    // and nothing would be refused.
    QVERIFY(TestFiles::writeFile(image + ".sha256", sha256Hex(bytes) + "  line.hpi\n"));
    // One bit changes and the length does not, so only the digest can tell that the image is no
    // longer the one saved.
    bytes[1000] = char(bytes.at(1000) ^ 0x01);
    QVERIFY(TestFiles::writeFile(image, bytes));

    const TwoStreamDevices line(work);
    QVERIFY(line.listed);
    const QStringList& received = line.received;
    const QString& devices = line.devices;

    const QStringList command{"fleet", "restore", "--devices", devices, image, "--confirm", "Restore"};
    const CtlRun run = runCtl(command + (ignored ? QStringList{"--ignore-checksum"} : QStringList{}));
    QCOMPARE(run.exitCode, ignored ? 0 : 1);
    if (ignored) {
        // With the check ignored the image is sent as it is, flipped bit included; it is not put
        // right on the way.
        for (const QString& path : received)
            QTRY_VERIFY_WITH_TIMEOUT(TestFiles::readFile(path) == bytes, 5000);
        return;
    }
    // The refusal must name the option that overrides it.
    QVERIFY2(run.err.contains("--ignore-checksum"), qPrintable(run.err));
    // No device was started: no line of the run names one.
    QVERIFY2(!run.out.contains("line-a") && !run.out.contains("line-b"), qPrintable(run.out));
    // Both simulators were up, as listed showed, so empty files mean that nothing was sent and not
    // that nobody was there to receive.
    for (const QString& path : received)
        QVERIFY(TestFiles::readFile(path).isEmpty());
}

void TestFleet::refusedDeviceLists_data()
{
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<int>("line");
    // Names become parts of file names in the output folder, so one that could lead to another
    // folder is refused.
    QTest::newRow("parent folder") << QByteArray("127.0.0.2:7321 ../escape\n") << 1;
    QTest::newRow("slash") << QByteArray("# fleet\n127.0.0.2:7321 a/b\n") << 2;
    QTest::newRow("backslash") << QByteArray("127.0.0.2:7321 ok\n\n127.0.0.3:7321 a\\b\n") << 3;
    // A hex escape takes in all hex digits that follow it. The z is none, so the name is a, the
    // control character and z.
    QTest::newRow("control character") << QByteArray("127.0.0.2:7321 a\x01z\n") << 1;
    QTest::newRow("same name twice") << QByteArray("127.0.0.2:7321 a\n127.0.0.3:7321 a\n") << 2;
    QTest::newRow("same address twice") << QByteArray("127.0.0.2:7321\n127.0.0.2:7321\n") << 2;
    QTest::newRow("three words") << QByteArray("127.0.0.2:7321 a b\n") << 1;
}

// No simulator is started: the list has to be refused as a whole, good lines included, before a
// connection is tried or the output folder is made.
void TestFleet::refusedDeviceLists()
{
    QFETCH(QByteArray, list);
    QFETCH(int, line);
    QTemporaryDir work;
    const QString devices = work.filePath("devices.txt");
    QVERIFY(TestFiles::writeFile(devices, list));
    const QString out = work.filePath("images");
    const CtlRun run = runCtl({"fleet", "save", "--devices", devices, "--out", out});
    // A list that cannot be used gives 2, to be told from 1, which means that a device failed.
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains(QStringLiteral("%1:%2:").arg(devices).arg(line)), qPrintable(run.err));
    QVERIFY(!QFileInfo::exists(out));
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc file is included below
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestFleet)
#include "tst_fleet.moc"

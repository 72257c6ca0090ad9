// "halvorctl fleet save" as the nightly job runs it, night after night into one folder: an earlier image
// that rotted, a signal from the service manager, a device's process that crashes, what the nights leave
// on the disk, and the texts an admin reads the next morning.

#include "FleetSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace {

// A device's stream that runs for minutes: the test ends it long before.
const QStringList SlowStream{"stream", "--payload-size", "4000000", "--rate", "20000"};

// Bytes of files anywhere below folder.
qint64 bytesUnder(const QString& folder)
{
    // A folder that does not exist yet gives an iterator with nothing in it, so the sum is 0.
    // signalEndsTheRun relies on this: it polls a working folder that the run has still to create.
    qint64 bytes = 0;
    // Hidden files count too, so a partial file with a dot name is seen. Symbolic links are left
    // out, so no file is counted through a link to it.
    QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (files.hasNext())
        bytes += files.nextFileInfo().size();
    return bytes;
}

// The child process of pid whose command line holds argument; 0 for none.
qint64 childWith(qint64 pid, const QString& argument)
{
    // The kernel separates the arguments in cmdline with NUL bytes, so argument must equal one
    // whole argument, not a part of one. A child that was forked but has not yet started its
    // program still shows its parent's command line, and so does not match a device's address.
    for (const qint64 child : childrenOf(pid))
        if (TestFiles::readFile(QStringLiteral("/proc/%1/cmdline").arg(child))
                .split('\0')
                .contains(argument.toUtf8()))
            return child;
    // No match is an ordinary answer while the fleet is still starting, so the callers ask again
    // until the result is above 0.
    return 0;
}

// Whether the process has ended and waits for its parent to collect it.
bool ended(qint64 pid)
{
    // The process name stands in parentheses and may itself hold blanks or parentheses, so the
    // state is looked for after the last one. In "812 (halvorctl) Z 800" that is index 14, and the
    // state letter stands two further, at 16.
    const QByteArray stat = TestFiles::readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype name = stat.lastIndexOf(')');
    // Text without a parenthesis gives -1 and so false. A process already collected has no stat
    // entry any more, which is why the caller asks gone() as well.
    return name > 0 && stat.mid(name + 2, 1) == "Z";
}

// Signal 0 delivers nothing and only asks whether the pid exists. ESRCH alone counts as gone: a
// process that may not be signalled gives another error, and one that ended but was not collected
// still exists. An empty list is true at once, so a caller has to make sure it has pids to ask
// about.
bool gone(const QList<qint64>& pids)
{
    return std::all_of(pids.cbegin(), pids.cend(),
                       [](qint64 pid) { return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH; });
}

// What a stream device greets a new connection with: it serves one connection at a time, so a greeting
// shows that the one before has ended.
QByteArray greetingOf(const QString& address)
{
    // The address has the form host:port, so section 0 is the host and section 1 the port. The
    // connection is only begun here; the first waitForReadyRead below also waits for it to be
    // made.
    QTcpSocket socket;
    socket.connectToHost(address.section(':', 0, 0), quint16(address.section(':', 1).toUInt()));
    const QDeadlineTimer deadline(SimStartMs);
    QByteArray greeting;
    // One deadline covers the connection and all pieces of the greeting, which may arrive in more
    // than one read. The loop ends at the newline, at the deadline, or when a wait fails because
    // nothing came or the connection closed.
    while (!deadline.hasExpired() && !greeting.endsWith('\n') &&
           socket.waitForReadyRead(int(deadline.remainingTime())))
        greeting += socket.readAll();
    // After a timeout this is whatever came, perhaps nothing, so the caller's comparison fails and
    // no separate error is needed.
    return greeting;
}

// The newline that ends the text would otherwise add an empty last entry and upset the counts and
// the prefix checks made on each line.
QStringList lines(const QString& text)
{
    return text.split('\n', Qt::SkipEmptyParts);
}

// Starts from the test's own environment so that PATH and the like stay in place. A value given
// here replaces one of the same name.
QProcessEnvironment environmentWith(const QHash<QString, QString>& values)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (auto value = values.cbegin(); value != values.cend(); ++value)
        environment.insert(value.key(), value.value());
    return environment;
}

// Which file the test damages between the two nights, and by that also which kind of device it
// saves: FtpData runs the FTP simulator, the other two the stream simulator.
enum class Damage { StreamPayload, StreamChecksum, FtpData };

} // namespace

class TestFleetNights : public QObject {
    Q_OBJECT

private slots:
    void brokenEarlierImageNeverCountsAsUnchanged_data();
    void brokenEarlierImageNeverCountsAsUnchanged();
    void nameWithBracketFindsItsEarlierImage();
    void signalEndsTheRun_data();
    void signalEndsTheRun();
    void crashOfOneDevice();
    void deviceDoneBeforeTheSignalKeepsItsImage();
    void fourNightsLeaveNothingHidden_data();
    void fourNightsLeaveNothingHidden();
    void failureTexts();
};

void TestFleetNights::brokenEarlierImageNeverCountsAsUnchanged_data()
{
    // The column's name and type have to agree with the QFETCH in the test, which looks the value
    // up by both while the test runs.
    QTest::addColumn<Damage>("damage");
    QTest::newRow("stream image, a payload byte flipped") << Damage::StreamPayload;
    QTest::newRow("stream image, its checksum file damaged") << Damage::StreamChecksum;
    QTest::newRow("FTP image, a data byte flipped") << Damage::FtpData;
}

// Runs the same save twice and damages what the first night left in between. The device itself
// never changes, so a fleet that trusted the earlier image would report it as unchanged and keep
// nothing new.
void TestFleetNights::brokenEarlierImageNeverCountsAsUnchanged()
{
    QFETCH(Damage, damage);
    QTemporaryDir work;
    const QString root = work.filePath("ftp-root");
    // The content varies from byte to byte so that its first 64 bytes can be found again in the
    // archive. Byte 1, for example, is 7919 & 0xff = 239. Without the k / 13 term the pattern
    // would repeat every 256 bytes.
    QByteArray data(6000, '\0');
    for (qsizetype k = 0; k < data.size(); ++k)
        data[k] = char((k * 7919 + k / 13) & 0xff);
    QVERIFY(QDir().mkpath(root) && TestFiles::writeFile(root + "/program.dat", data));
    const LoopbackSim device(2, damage == Damage::FtpData
                                    ? QStringList{"ftp", "--root", root}
                                    : QStringList{"stream", "--payload-size", "20000", "--seed", "5"});
    QVERIFY(device.ok());
    const QString devices = work.filePath("devices.txt");
    QVERIFY(TestFiles::writeFile(devices, device.address().toLatin1() + " press\n"));
    const QString out = work.filePath("images");
    const QString report = work.filePath("report.json");
    // The two nights use one and the same command, so the only difference the second one meets is
    // the damage.
    const QStringList night{"fleet",    "save", "--devices",          devices, "--out", out,
                            "--report", report, "--keep-changed-only"};

    QCOMPARE(runCtl(night).exitCode, 0);
    const QString earlier = readReport(report).value("press").value("image").toString();
    QByteArray bytes = TestFiles::readFile(earlier);
    QVERIFY(!bytes.isEmpty());
    const QString checksum = earlier + ".sha256";
    switch (damage) {
    case Damage::StreamPayload:
        // One bit is flipped and the length stays. The payload of 20000 bytes makes up nearly the
        // whole image, so the middle of the file lies inside it. The checksum file still holds the
        // digest from before.
        bytes[bytes.size() / 2] = char(bytes.at(bytes.size() / 2) ^ 0x10);
        QVERIFY(TestFiles::writeFile(earlier, bytes));
        break;
    case Damage::StreamChecksum:
        // The image stays as it was saved. Only the checksum file changes, to a well-formed line
        // with the digest of something else, so the two no longer belong together.
        QVERIFY(TestFiles::writeFile(checksum, sha256Hex("another image") + "  " +
                                                   QFileInfo(earlier).fileName().toUtf8()));
        break;
    case Damage::FtpData: {
        // Only the entry's CRC can tell: the checksum file is made to match the damaged bytes.
        const qsizetype at = bytes.indexOf(data.left(64));
        // The entry has to lie in the archive byte for byte, or the search finds nothing. It
        // cannot lie at 0, because a ZIP archive puts a header before an entry's data.
        QVERIFY(at > 0);
        // Offset 1000 is well inside the 6000 bytes of the entry, so the archive's own headers and
        // directory stay readable and only the data differs.
        bytes[at + 1000] = char(bytes.at(at + 1000) ^ 0x01);
        QVERIFY(TestFiles::writeFile(earlier, bytes));
        QVERIFY(TestFiles::writeFile(checksum, sha256Hex(bytes) + "  " +
                                                   QFileInfo(earlier).fileName().toUtf8() + '\n'));
        break;
    }
    }

    const CtlRun second = runCtl(night);
    // A broken earlier image does not make tonight's save a failure: the exit status stays 0 and
    // the device is ok.
    QCOMPARE(second.exitCode, 0);
    const QJsonObject entry = readReport(report).value("press");
    QVERIFY(entry.value("ok").toBool());
    // Null is neither true nor false: with nothing whole to compare against, the report may not
    // claim a change any more than it may claim none.
    QVERIFY2(entry.value("changed").isNull(), qPrintable(QJsonDocument(entry).toJson()));
    QCOMPARE(entry.value("earlier").toString(), earlier);
    const QString kept = entry.value("image").toString();
    // The new image has a name of its own. The broken one is not overwritten and stays there for
    // the admin to look at.
    QVERIFY(kept != earlier);
    const QByteArray keptBytes = TestFiles::readFile(kept);
    QVERIFY(!keptBytes.isEmpty());
    QCOMPARE(TestFiles::readFile(kept + ".sha256").trimmed(),
             sha256Hex(keptBytes) + "  " + QFileInfo(kept).fileName().toUtf8());
    // The admin hears of it exactly once, in a line that starts with the device's name and holds
    // the file name of the broken image.
    const QStringList told =
        lines(second.err).filter(QRegularExpression("^halvorctl fleet: press: .*broken"));
    QVERIFY2(told.size() == 1 && told.first().contains(QFileInfo(earlier).fileName()),
             qPrintable(second.err));
}

// A device name a file pattern would take as a set of characters still finds its own earlier image.
void TestFleetNights::nameWithBracketFindsItsEarlierImage()
{
    // Read as a file pattern, press[1] would match press1 and not itself. The fleet would then
    // find no earlier image on the second night and keep the same content twice.
    QTemporaryDir work;
    const LoopbackSim device(2, {"stream", "--payload-size", "5000"});
    QVERIFY(device.ok());
    const QString devices = work.filePath("devices.txt");
    QVERIFY(TestFiles::writeFile(devices, device.address().toLatin1() + " press[1]\n"));
    const QString out = work.filePath("images");
    const QString report = work.filePath("report.json");
    const QStringList night{"fleet",    "save", "--devices",          devices, "--out", out,
                            "--report", report, "--keep-changed-only"};
    QCOMPARE(runCtl(night).exitCode, 0);
    const QString first = readReport(report).value("press[1]").value("image").toString();
    QVERIFY(QFileInfo::exists(first));
    QCOMPARE(runCtl(night).exitCode, 0);
    const QJsonObject entry = readReport(report).value("press[1]");
    QCOMPARE(entry.value("earlier").toString(), first);
    // The default of true makes a missing or null value fail here, since only a real false equals
    // false.
    QCOMPARE(entry.value("changed").toBool(true), false);
    QVERIFY(entry.value("image").isNull());
    // The brackets are escaped because this is a regular expression, where they would also stand
    // for a set. Only the first night's image may be there.
    QCOMPARE(filesMatching(out, "press\\[1\\]-.*\\.hpi"), QStringList{QFileInfo(first).fileName()});
}

void TestFleetNights::signalEndsTheRun_data()
{
    // The signal numbers are cast to int because the column is declared as int, and QTest checks
    // the type of each value it is given.
    QTest::addColumn<int>("number");
    QTest::addColumn<bool>("restore");
    QTest::newRow("save, SIGTERM") << int(SIGTERM) << false;
    QTest::newRow("save, SIGINT") << int(SIGINT) << false;
    QTest::newRow("save, SIGHUP") << int(SIGHUP) << false;
    QTest::newRow("restore, SIGTERM") << int(SIGTERM) << true;
}

// The running device is cancelled, the one after it never starts, and the run still tells all of it.
void TestFleetNights::signalEndsTheRun()
{
    // For a save the slow device sends for minutes. For a restore it takes in 8000000 bytes at a
    // limited rate. Either way the transfer is still under way when the signal arrives.
    QFETCH(int, number);
    QFETCH(bool, restore);
    QTemporaryDir work;
    const QString received = work.filePath("received.bin");
    const QString image = work.filePath("line.hpi");
    const QByteArray bytes = restore ? dumpedStream({"--payload-size", "8000000"}) : QByteArray();
    QVERIFY(!restore || TestFiles::writeFile(image, bytes));
    const LoopbackSim slow(
        2, restore ? QStringList{"stream", "--received", received, "--receive-limit-rate", "100000"}
                   : SlowStream);
    const LoopbackSim later(3, {"stream", "--received", work.filePath("received-later.bin")});
    QVERIFY(slow.ok() && later.ok());
    const QString devices = work.filePath("devices.txt");
    QVERIFY(TestFiles::writeFile(devices, slow.address().toLatin1() + " slow\n" + later.address().toLatin1() +
                                              " later\n"));
    const QString out = work.filePath(restore ? "logs" : "images");
    const QString temporary = work.filePath("tmp");
    QVERIFY(QDir().mkpath(temporary));
    const QString report = work.filePath("report.json");
    const QStringList command = restore ? QStringList{"fleet",     "restore", "--devices", devices, image,
                                                      "--confirm", "Restore", "--log-dir", out}
                                        : QStringList{"fleet", "save", "--devices", devices, "--out", out};
    // With one job the devices run one after the other in the order of the list, so "later" is
    // still waiting when "slow" is cancelled. TMPDIR points to a folder of the test's own, where a
    // forgotten temporary file would show.
    CtlProcess ctl(command + QStringList{"--jobs", "1", "--report", report},
                   environmentWith({{"TMPDIR", temporary}}));
    QVERIFY(ctl.running());

    // The signal must hit a transfer in progress. A restore shows that by bytes at the device, a
    // save by bytes in the working folder below the output folder. Signalled any earlier, the run
    // would have nothing partial to clear away.
    if (restore)
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(received).size() > 0, 20000);
    else
        QTRY_VERIFY_WITH_TIMEOUT(bytesUnder(out + "/halvorctl.work") > 0, 20000);
    // The children are noted before the signal, because once the fleet has ended they can no
    // longer be found through it. The check for an empty list keeps gone() below from being true
    // for nothing.
    const QList<qint64> children = childrenOf(ctl.pid());
    QVERIFY(!children.isEmpty());
    // Only the fleet's own process gets the signal, not its group, so it is up to the fleet to end
    // its children.
    QCOMPARE(::kill(pid_t(ctl.pid()), number), 0);
    const CtlRun run = ctl.finish();
    // The shell's convention for an end by signal: 128 + 15 = 143 for SIGTERM, 130 for SIGINT, 129
    // for SIGHUP.
    QCOMPARE(run.exitCode, 128 + number);

    QVERIFY2(run.out.contains(QRegularExpression("^NAME +ADDRESS", QRegularExpression::MultilineOption)),
             qPrintable(run.out));
    QVERIFY2(run.out.contains(QRegularExpression("^slow +127\\.0\\.0\\.2:\\d+ +\\w+ +interrupted",
                                                 QRegularExpression::MultilineOption)),
             qPrintable(run.out));
    const QJsonObject whole = QJsonDocument::fromJson(TestFiles::readFile(report)).object();
    QCOMPARE(whole.value("signal").toInt(), number);
    const QHash<QString, QJsonObject> entries = readReport(report);
    QCOMPARE(entries.value("slow").value("result").toString(), QStringLiteral("interrupted"));
    QCOMPARE(entries.value("slow").value("reason").toString(),
             QStringLiteral("interrupted by signal %1").arg(number));
    QVERIFY(!entries.value("slow").value("ok").toBool(true));
    QCOMPARE(entries.value("later").value("result").toString(), QStringLiteral("not run"));

    // Nothing of the cancelled device stays but its log (and, of a save, the device's state and the
    // folder's page): no partial image, no working folder, no copy.
    const QStringList left = entriesOf(out);
    const QStringList logs = filesMatching(out, "slow-\\d{8}-\\d{6}\\.log");
    QCOMPARE(logs.size(), 1);
    // The lists are compared in the order of names, where "slow-" comes before "slow." because the
    // hyphen sorts before the dot. A restore leaves its log and nothing else.
    QCOMPARE(left, restore ? logs : QStringList{"index.html"} + logs + QStringList{"slow.state.json"});
    QCOMPARE(entriesOf(temporary), QStringList());
    // A child may outlive the fleet for a moment, until it has ended and been collected, so this
    // is polled and not asked once.
    QTRY_VERIFY_WITH_TIMEOUT(gone(children), SimStopMs);

    if (restore) {
        // The device serves one connection at a time, so it greets this one only if the cancelled
        // restore has let go of its own.
        QVERIFY2(greetingOf(slow.address()).startsWith("HALVOR TQX 230 ready"),
                 "the restore's connection stays");
        const qint64 got = TestFiles::readFile(received).size();
        // More than nothing and less than the whole image proves that the restore was really cut
        // off in the middle.
        QVERIFY2(got > 0 && got < bytes.size(), qPrintable(QString::number(got)));
    }
}

// One device's process is killed by a signal from outside while the other device saves in the
// ordinary way. The crash has to stay with its own device and appear in the report as its reason.
void TestFleetNights::crashOfOneDevice()
{
    QTemporaryDir work;
    const LoopbackSim slow(2, SlowStream);
    const LoopbackSim quick(3, {"stream", "--payload-size", "5000"});
    QVERIFY(slow.ok() && quick.ok());
    const QString devices = work.filePath("devices.txt");
    QVERIFY(TestFiles::writeFile(devices, slow.address().toLatin1() + " slow\n" + quick.address().toLatin1() +
                                              " quick\n"));
    const QString out = work.filePath("images");
    const QString report = work.filePath("report.json");
    // The crash is the signal itself: no sanitizer turns it into an exit, no core file is left.
    const QString asan = qEnvironmentVariable("ASAN_OPTIONS");
    // Sanitizer options are joined by colons, so one is added only after existing text: an empty
    // variable becomes "handle_segv=0". In the launcher the last "sh" is $0 of the script and "$@"
    // the real command. Because of exec the pid stays the same, so the children of ctl.pid() are
    // still the devices' processes.
    const CtlLaunch launch{
        environmentWith({{"ASAN_OPTIONS", asan + (asan.isEmpty() ? "" : ":") + "handle_segv=0"}}),
        work.path(),
        {"sh", "-c", "ulimit -c 0 && exec \"$@\"", "sh"}};
    CtlProcess ctl({"fleet", "save", "--devices", devices, "--out", out, "--report", report}, launch);
    QVERIFY(ctl.running());
    qint64 victim = 0;
    // The device's address is an argument of its process, which tells the slow device's child from
    // the quick one's. Its long stream gives the test time to find it.
    QTRY_VERIFY_WITH_TIMEOUT((victim = childWith(ctl.pid(), slow.address())) > 0, 20000);
    QCOMPARE(::kill(pid_t(victim), SIGSEGV), 0);
    const CtlRun run = ctl.finish();
    QCOMPARE(run.exitCode, 1);

    const QHash<QString, QJsonObject> entries = readReport(report);
    QCOMPARE(entries.value("slow").value("result").toString(), QStringLiteral("failed"));
    // 11 is SIGSEGV on Linux. The reason names the signal, so a crash does not read like an
    // ordinary failure.
    QCOMPARE(entries.value("slow").value("reason").toString(), QStringLiteral("ended by signal 11"));
    QVERIFY(entries.value("slow").value("image").isNull());
    QVERIFY(entries.value("quick").value("ok").toBool());
    // The simulator's own dump with the same options is the expected image, so the quick device's
    // save was whole in spite of the crash beside it.
    QCOMPARE(TestFiles::readFile(entries.value("quick").value("image").toString()),
             dumpedStream({"--payload-size", "5000"}));
}

// A device whose process has proven its image whole and ended, just before a signal that the fleet
// takes first: the image is kept and the device is ok; only the device still running is interrupted.
void TestFleetNights::deviceDoneBeforeTheSignalKeepsItsImage()
{
    QTemporaryDir work;
    const LoopbackSim slow(2, SlowStream);
    // The device and the dump at the end take the same options, so both stand for the same bytes.
    const QStringList quickStream{"--payload-size", "200000"};
    const LoopbackSim quick(3, QStringList{"stream"} + quickStream);
    QVERIFY(slow.ok() && quick.ok());
    const QString devices = work.filePath("devices.txt");
    QVERIFY(TestFiles::writeFile(devices, slow.address().toLatin1() + " slow\n" + quick.address().toLatin1() +
                                              " quick\n"));
    const QString out = work.filePath("images");
    const QString report = work.filePath("report.json");
    CtlProcess ctl({"fleet", "save", "--devices", devices, "--out", out, "--report", report});
    QVERIFY(ctl.running());
    qint64 done = 0;
    QTRY_VERIFY_WITH_TIMEOUT((done = childWith(ctl.pid(), quick.address())) > 0, 20000);
    // The fleet is held while the quick device ends, so that it hears of the end and of the signal at once.
    QCOMPARE(::kill(pid_t(ctl.pid()), SIGSTOP), 0);
    // (Or it was gone already, collected before the fleet was held: then the fleet knew first.)
    QTRY_VERIFY_WITH_TIMEOUT(ended(done) || gone({done}), 20000);
    // A stopped process keeps SIGTERM pending until SIGCONT wakes it. The order matters: woken
    // first, the fleet could collect the quick device before the signal came, and the case meant
    // here would not arise.
    QCOMPARE(::kill(pid_t(ctl.pid()), SIGTERM), 0);
    QCOMPARE(::kill(pid_t(ctl.pid()), SIGCONT), 0);
    const CtlRun run = ctl.finish();
    QCOMPARE(run.exitCode, 128 + SIGTERM);

    const QHash<QString, QJsonObject> entries = readReport(report);
    QCOMPARE(entries.value("slow").value("result").toString(), QStringLiteral("interrupted"));
    const QJsonObject entry = entries.value("quick");
    // The exit status still tells of the signal, 128 + 15 = 143, but the quick device is reported
    // by what it achieved and not by how the run ended.
    QCOMPARE(entry.value("result").toString(), QStringLiteral("ok"));
    QCOMPARE(TestFiles::readFile(entry.value("image").toString()), dumpedStream(quickStream));
}

void TestFleetNights::fourNightsLeaveNothingHidden_data()
{
    QTest::addColumn<bool>("ownMount");
    QTest::newRow("output folder on the home's file system") << false;
    QTest::newRow("output folder a mount point of its own, as root") << true;
}

// A stream and an FTP device, four nights, keeping only what changed; the FTP device's files change before
// the third.
void TestFleetNights::fourNightsLeaveNothingHidden()
{
    QFETCH(bool, ownMount);
    QTemporaryDir work;
    // The home, the data folder and the current folder are apart from each other and from the
    // output folder, so a stray file shows by its place who left it.
    const QString home = work.filePath("home");
    const QString data = work.filePath("data");
    const QString current = work.filePath("current");
    const QString out = work.filePath("images");
    const QString root = work.filePath("ftp-root");
    for (const QString& folder : {home, data, current, out, root})
        QVERIFY(QDir().mkpath(folder));
    QVERIFY(TestFiles::writeFile(root + "/config.dat", QByteArray(3000, 'c')));
    QVERIFY(TestFiles::writeFile(root + "/recipe.dat", QByteArray(5000, 'r')));
    // $1 is the output folder, bound onto itself so that it becomes a mount point. After the shift
    // "$@" is the real command. unshare gives all this a mount namespace of its own, so the mount
    // disappears with the process.
    const QString bind = QStringLiteral("mount --bind \"$1\" \"$1\" && shift && exec \"$@\"");
    const QStringList launcher =
        ownMount ? QStringList{"unshare", "--mount", "sh", "-c", bind, "sh", out} : QStringList{};
    if (ownMount) {
        if (::geteuid() != 0)
            QSKIP("needs root for a mount namespace of its own");
        // Runs the whole launcher with "true" in place of the program. Even root may lack the
        // right to mount, in a container for example, and the row is then skipped, not failed.
        QProcess probe;
        probe.start("unshare", {"--mount", "sh", "-c", bind, "sh", out, "true"});
        if (!probe.waitForFinished(SimStartMs) || probe.exitStatus() != QProcess::NormalExit ||
            probe.exitCode() != 0)
            QSKIP("no mount namespace of its own here");
    }

    const LoopbackSim stream(2, {"stream", "--payload-size", "30000", "--seed", "3"});
    const LoopbackSim ftp(3, {"ftp", "--root", root});
    QVERIFY(stream.ok() && ftp.ok());
    const QString devices = work.filePath("devices.txt");
    QVERIFY(TestFiles::writeFile(devices, stream.address().toLatin1() + " line\n" + ftp.address().toLatin1() +
                                              " panel\n"));
    // The report goes into the output folder itself, so it counts among the entries added up at
    // the end.
    const QString report = QDir(out).filePath("report.json");
    const CtlLaunch launch{environmentWith({{"HOME", home}, {"XDG_DATA_HOME", data}}), current, launcher};
    for (int night = 1; night <= 4; ++night) {
        // The new content has the same length of 5000 bytes and differs only in its letter, so the
        // size of the file cannot give the change away.
        if (night == 3)
            QVERIFY(TestFiles::writeFile(root + "/recipe.dat", QByteArray(5000, 'R')));
        const CtlRun run = runCtl(
            {"fleet", "save", "--devices", devices, "--out", out, "--report", report, "--keep-changed-only"},
            launch);
        QCOMPARE(run.exitCode, 0);
        const QHash<QString, QJsonObject> entries = readReport(report);
        QVERIFY(entries.value("line").value("ok").toBool() && entries.value("panel").value("ok").toBool());
        if (night > 1) {
            QCOMPARE(entries.value("line").value("changed").toBool(true), false);
            // The default is the wrong answer for each night, so a missing value cannot pass: in
            // night 3 it is false where true is expected, in nights 2 and 4 true where false is
            // expected. Night 1 has no earlier image and is not asked.
            QCOMPARE(entries.value("panel").value("changed").toBool(night != 3), night == 3);
        }
    }

    const QStringList entries = entriesOf(out);
    QCOMPARE(entries.filter(QRegularExpression("^\\.")), QStringList());
    QCOMPARE(entriesOf(home), QStringList());
    QCOMPARE(entriesOf(data), QStringList());
    QCOMPARE(entriesOf(current), QStringList());
    QCOMPARE(filesMatching(out, "line-.*\\.log").size(), 4);
    QCOMPARE(filesMatching(out, "panel-.*\\.log").size(), 4);
    const QStringList images = filesMatching(out, ".*\\.hpi");
    // The line never changes, so its first image is the only one. The panel has two: from night 1
    // and from night 3, when its files had changed.
    QCOMPARE(filesMatching(out, "line-.*\\.hpi").size(), 1);
    QCOMPARE(filesMatching(out, "panel-.*\\.hpi").size(), 2);
    QStringList checksums;
    // Every image has its checksum file and no checksum file stands alone, not even from a night
    // whose image was dropped as unchanged.
    for (const QString& image : images)
        checksums << image + ".sha256";
    QCOMPARE(filesMatching(out, ".*\\.sha256"), checksums);
    QCOMPARE(filesMatching(out, "(line|panel)\\.state\\.json").size(), 2);
    // The report, the page, the logs, the images with their checksum files, the states.
    QCOMPARE(entries.size(), 1 + 1 + 8 + 3 + 3 + 2);

    QProcess check;
    // The checksum files name their images without a folder, so sha256sum has to run inside the
    // output folder to find them.
    check.setWorkingDirectory(out);
    check.start("sh", {"-c", "sha256sum -c -- *.sha256"});
    QVERIFY(check.waitForFinished(SimStartMs));
    QVERIFY2(check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0,
             check.readAllStandardOutput() + check.readAllStandardError());
}

// Two saves that failed after bytes came: each says why in words of its own, where its log is, and how
// far it came; and every line on standard error says which device it is about.
void TestFleetNights::failureTexts()
{
    QTemporaryDir work;
    // The first device closes the connection after 10020 bytes, in the middle of its payload; the
    // second sends its payload but no trailer. These are two different failures, and the texts
    // have to tell them apart.
    const LoopbackSim cut(2, {"stream", "--payload-size", "50000", "--close-after", "10020"});
    const LoopbackSim noTrailer(3, {"stream", "--no-trailer"});
    QVERIFY(cut.ok() && noTrailer.ok());
    const QString devices = work.filePath("devices.txt");
    QVERIFY(TestFiles::writeFile(devices, cut.address().toLatin1() + " cut\n" +
                                              noTrailer.address().toLatin1() + " notrailer\n"));
    const QString out = work.filePath("images");
    const QString report = work.filePath("report.json");
    const CtlRun run = runCtl({"fleet", "save", "--devices", devices, "--out", out, "--report", report});
    QCOMPARE(run.exitCode, 1);

    const QHash<QString, QJsonObject> entries = readReport(report);
    QCOMPARE(entries.value("cut").value("bytes").toInteger(), 10020);
    QStringList reasons;
    for (const QString& name : {QStringLiteral("cut"), QStringLiteral("notrailer")}) {
        const QJsonObject entry = entries.value(name);
        QCOMPARE(entry.value("result").toString(), QStringLiteral("failed"));
        QVERIFY(entry.value("bytes").toInteger() > 0);
        const QString reason = entry.value("reason").toString();
        // The bare "Backup error" is not accepted as a reason, because it says nothing about what
        // went wrong.
        QVERIFY2(!reason.isEmpty() && reason != "Backup error", qPrintable(reason));
        reasons << reason;
        const QString log = entry.value("log").toString();
        QCOMPARE(QFileInfo(log).absolutePath(), out);
        const QStringList logLines =
            QString::fromLocal8Bit(TestFiles::readFile(log)).split('\n', Qt::SkipEmptyParts);
        QVERIFY2(logLines.filter(reason).size() > 0, qPrintable(log));
        const QStringList last = texts(entry.value("last_lines"));
        // The log must be longer than ten lines, or the comparison below could not tell its end
        // from the whole of it. With 14 lines, for example, mid(4) gives the last ten.
        QVERIFY2(logLines.size() > 10 && last.size() == 10, qPrintable(logLines.join('\n')));
        QCOMPARE(last, logLines.mid(logLines.size() - last.size()));
    }
    QVERIFY(reasons.at(0) != reasons.at(1));

    // Several devices share standard error, so a line without a device's name could not be
    // assigned to one.
    for (const QString& line : lines(run.err))
        QVERIFY2(line.startsWith("halvorctl fleet: cut: ") || line.startsWith("halvorctl fleet: notrailer: "),
                 qPrintable(line));
}

// Runs the tests without a GUI application, so they need no display.
QTEST_GUILESS_MAIN(TestFleetNights)
#include "tst_fleetnights.moc"

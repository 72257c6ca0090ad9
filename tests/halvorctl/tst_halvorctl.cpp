// halvorctl run as a program, as a script or a technician runs it: against the device simulator and
// pyftpdlib on loopback addresses, with no terminal on any of its standard channels.

#include "DeviceSim.h"
#include "FtpDevice.h"
#include "TestFiles.h"
#include "image/ZipImageReader.h"
#include "image/ZipImageWriter.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <map>

namespace {

// Limits one whole run of the program. It is only reached when something hangs, and the run then
// counts as not ended in time.
constexpr int RunTimeoutMs = 120000;
// Also used for the wait after a kill and for the simulator's first line.
constexpr int StartTimeoutMs = 10000;

// What one run of the program left: its exit status and both output channels, kept as bytes so
// that tests can compare them exactly.
struct Ran {
    int exitCode = -1; // -1: did not start or did not end in time, -2: crashed
    QByteArray out;
    QByteArray err;
    // Empty lines are dropped, so the last entry is the last line that says something and not the
    // empty rest after the final newline.
    QStringList outLines() const
    {
        return QString::fromLocal8Bit(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
};

// The program is run in the given current folder and home (the test's own when empty), in the given
// environment.
Ran RunCtl(const QStringList& arguments, const QString& currentFolder = {}, const QString& home = {},
           QProcessEnvironment environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    // Reading from the null device gives an end of file at once. A question the program asks is
    // thus never answered, and a run without --yes or --confirm ends where it might otherwise
    // wait.
    process.setStandardInputFile(QProcess::nullDevice());
    if (!currentFolder.isEmpty())
        process.setWorkingDirectory(currentFolder);
    // Both variables are set because XDG_DATA_HOME, where it is set, takes precedence over the
    // place below HOME. The user's trash folder lies there, so setting HOME alone could leave
    // files outside the folder the test looks into.
    if (!home.isEmpty()) {
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home);
    }
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(HALVOR_CTL_PATH), arguments);
    Ran ran;
    // Returned as it was made: exit code -1 and no output.
    if (!process.waitForStarted(StartTimeoutMs))
        return ran;
    // A run that hangs is killed and waited for, so no process is left behind. Its exit code stays
    // -1, but what it wrote up to then is still read below and helps to find the cause.
    if (!process.waitForFinished(RunTimeoutMs)) {
        process.kill();
        process.waitForFinished(StartTimeoutMs);
    } else {
        // After a crash QProcess has no valid exit code, so -2 stands for it. The program's own
        // exit status is never negative, so the two special values cannot be mistaken for one.
        ran.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    }
    ran.out = process.readAllStandardOutput();
    ran.err = process.readAllStandardError();
    // What went wrong, for a run that did not end as a success or a usage error.
    if (ran.exitCode != 0 && ran.exitCode != 2)
        qInfo().noquote() << "halvorctl" << arguments.join(QLatin1Char(' ')) << "exit" << ran.exitCode << "\n"
                          << QString::fromLocal8Bit(ran.err);
    return ran;
}

// toHex gives 64 lower-case digits, the form sha256sum writes.
QByteArray Sha256Hex(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// The checksum file a save leaves beside its image, as sha256sum writes it.
QByteArray ChecksumLine(const QString& image)
{
    // Digest, two blanks, file name without its folder, newline. The digest is taken from the file
    // as it is at the time of the call, so a test that damages an image calls this before the
    // damage.
    return Sha256Hex(TestFiles::readFile(image)) + "  " + QFileInfo(image).fileName().toLocal8Bit() + "\n";
}

// The seed makes the payload the same in every run of the simulator. That is why a dumped stream
// can serve as the expected content of an image saved from a device started with the same options.
const QStringList StreamArgs{"stream", "--payload-size", "100000", "--seed", "5"};

// The stream the simulator sends for StreamArgs, written to path.
bool DumpStream(const QString& path)
{
    // execute returns a negative number if the simulator cannot be started or crashes, so anything
    // but a proper exit with 0 is false.
    return QProcess::execute(QStringLiteral(HALVOR_DEVSIM_PATH),
                             StreamArgs + QStringList{"--dump-stream", path}) == 0;
}

// The simulator on an address of its own at a fixed port, which DeviceSim does not offer.
class FixedSim {
public:
    // The simulator does not end by itself, so it is killed, and the wait makes sure it has let go
    // of its address and port before the test goes on.
    ~FixedSim()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.kill();
        process.waitForFinished(StartTimeoutMs);
    }
    // True once the simulator's first line says that it listens. False if it cannot start, ends
    // without a line, writes something else first, or stays silent until the deadline. Its error
    // output goes straight to the test's own.
    bool start(const QStringList& arguments)
    {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(HALVOR_DEVSIM_PATH), arguments);
        const QDeadlineTimer deadline(StartTimeoutMs);
        while (!deadline.hasExpired()) {
            // Asked before waiting, because a line that has already been read into the buffer
            // would not wake the wait below. A wait can also end with only half a line, and then
            // the loop goes round again.
            if (process.canReadLine())
                return process.readLine().startsWith("LISTENING ");
            if (!process.waitForReadyRead(int(deadline.remainingTime())))
                return false;
        }
        return false;
    }

private:
    QProcess process;
};

// The entries of a help text's "Options:" and "Arguments:" sections, each name (-y and --yes of
// "-y, --yes" apart) with its description. QCommandLineParser lays an entry out as its names, two
// blanks or more, the description; a long description goes on in lines that start with blanks, a long
// name column pushes the whole description into them.
std::map<QString, QString> HelpEntries(const QString& help)
{
    // The map keeps its keys sorted, which helpDescribesEverything relies on when it compares them
    // with a sorted list.
    std::map<QString, QString> entries;
    QStringList names;
    bool inSection = false;
    for (const QString& line : help.split(QLatin1Char('\n'))) {
        // The names are cleared so that a continuation line at the start of a new section cannot
        // be added to the last entry of the one before.
        if (line == QStringLiteral("Options:") || line == QStringLiteral("Arguments:")) {
            inSection = true;
            names.clear();
            continue;
        }
        // Any line without a leading blank ends the section, an empty one included. The usage line
        // and the description of the command are therefore never taken for entries.
        if (!line.startsWith(QLatin1Char(' '))) {
            inSection = false;
            continue;
        }
        if (!inSection)
            continue;
        // A single blank belongs to a name with its value or to the description. Only two or more
        // separate the columns.
        static const QRegularExpression column(QStringLiteral("\\s{2,}"));
        const QString text = line.trimmed();
        // An entry is indented by fewer than three blanks, a continuation by at least three. "
        // -y, --yes  Some text" gives the column "-y, --yes", then the names -y and --yes, and
        // both get "Some text".
        if (!line.startsWith(QStringLiteral("   "))) {
            names.clear();
            for (const QString& name : text.section(column, 0, 0).split(QStringLiteral(", ")))
                names << name.section(QLatin1Char(' '), 0, 0);
            for (const QString& name : names)
                entries[name] = text.section(column, 1).trimmed();
        } else {
            // The continuation goes to all names of the entry. Trimming matters where the names
            // filled their column: the description is then still empty, and joining would leave a
            // blank in front.
            for (const QString& name : names)
                entries[name] = (entries[name] + QLatin1Char(' ') + text).trimmed();
        }
    }
    return entries;
}

} // namespace

// Each test starts the simulator it needs and works in temporary folders of its own. Together the
// tests fix the exit status: 0 for success, 1 for a refusal, a failure or a difference, 2 for
// wrong usage or for images that verify and diff cannot read.
class TestHalvorctl : public QObject {
    Q_OBJECT
private slots:
    void streamSaveAndVerify();
    void traceOnlyOnStderr();
    void existingImageRefused();
    void restore_data();
    void restore();
    void restoreOfAnImageItsChecksumRefutes_data();
    void restoreOfAnImageItsChecksumRefutes();
    void ftpSaveAndList();
    void failedListing();
    void ftpSaveLeavesNothingBehind_data();
    void ftpSaveLeavesNothingBehind();
    void offlineExitStatus_data();
    void offlineExitStatus();
    void prefixCompletesDotlessAddress();
    void usageErrors_data();
    void usageErrors();
    void help_data();
    void help();
    void helpDescribesEverything_data();
    void helpDescribesEverything();
    void singleDashWords_data();
    void singleDashWords();
    void fleetHelpIsItsCommands_data();
    void fleetHelpIsItsCommands();
    void version();
};

// Follows one image through its life: saved, compared with what the device sent, verified, then
// damaged in two ways and compared with itself and with a damaged copy.
void TestHalvorctl::streamSaveAndVerify()
{
    QTemporaryDir dir;
    const QString expected = dir.filePath(QStringLiteral("expected.stream"));
    QVERIFY(DumpStream(expected));
    DeviceSim sim;
    QVERIFY(sim.start(StreamArgs));
    const QString image = dir.filePath(QStringLiteral("unit1.hpi"));
    const QString log = dir.filePath(QStringLiteral("ctl.log"));

    const Ran save =
        RunCtl({"save", QStringLiteral("127.0.0.1:%1").arg(sim.port()), image, "--yes", "--log", log});
    QCOMPARE(save.exitCode, 0);
    const QByteArray stream = TestFiles::readFile(expected);
    // 20 bytes in front of the payload and 18 behind it, 100038 in all. This guards the
    // comparisons below against a dump that is empty or cut short.
    QCOMPARE(stream.size(), 20 + 100000 + 18);
    QVERIFY(TestFiles::readFile(image) == stream);
    QCOMPARE(TestFiles::readFile(image + QStringLiteral(".sha256")), Sha256Hex(stream) + "  unit1.hpi\n");
    const QStringList lines = save.outLines();
    QVERIFY(!lines.isEmpty());
    // Only the end of the line is compared, as each line begins with a time stamp. The text is
    // spelled as the program writes it.
    QVERIFY2(lines.constLast().endsWith(QStringLiteral(" Backup successfull")),
             qPrintable(lines.constLast()));
    QVERIFY(lines.filter(QStringLiteral(" Connection to the server has been opened")).size() == 1);
    // The log file holds the same lines after the separator of the Connect.
    const QStringList logLines =
        QString::fromLocal8Bit(TestFiles::readFile(log)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The log starts with a line of 62 hyphens and then repeats standard output line by line, time
    // stamps included.
    QCOMPARE(logLines, QStringList{QString(62, QLatin1Char('-'))} + lines);

    const Ran verify = RunCtl({"verify", image});
    QCOMPARE(verify.exitCode, 0);
    QVERIFY(verify.outLines().contains(QStringLiteral("kind: stream")));
    QVERIFY(verify.outLines().contains(QStringLiteral("status: whole")));
    QVERIFY(verify.outLines().contains(QStringLiteral("sha256: ") + QString::fromLatin1(Sha256Hex(stream))));

    // A copy cut short, and one with a byte changed that travels with the original's checksum file.
    QTemporaryDir other;
    const QString cut = dir.filePath(QStringLiteral("cut.hpi"));
    // Five of the 18 bytes behind the payload are missing, so the stream has no proper end. No
    // checksum file lies beside this copy, so the image itself must show the damage.
    QVERIFY(TestFiles::writeFile(cut, stream.left(stream.size() - 5)));
    // The copy needs the same file name in another folder, because the checksum file that travels
    // with it names unit1.hpi.
    const QString changed = other.filePath(QStringLiteral("unit1.hpi"));
    QVERIFY(TestFiles::writeFile(changed, QByteArray(stream).replace(5000, 1, "\x7f")));
    // Had byte 5000 been 0x7f already, the replacement would have changed nothing and the check
    // for a broken image would fail for the wrong reason.
    QVERIFY(TestFiles::readFile(changed) != stream);
    QVERIFY(QFile::copy(image + QStringLiteral(".sha256"), changed + QStringLiteral(".sha256")));
    for (const QString& broken : {cut, changed}) {
        const Ran ran = RunCtl({"verify", broken});
        QCOMPARE(ran.exitCode, 1);
        QVERIFY(ran.outLines().contains(QStringLiteral("status: broken")));
    }

    const Ran same = RunCtl({"diff", image, image});
    QCOMPARE(same.exitCode, 0);
    QCOMPARE(same.outLines(), QStringList{"unchanged"});
    QCOMPARE(RunCtl({"diff", image, changed}).exitCode, 1);
}

// The trace switched on adds lines to stderr and nothing else: the output and the log file are the
// same as without it, and without it stderr holds no trace.
void TestHalvorctl::traceOnlyOnStderr()
{
    DeviceSim sim;
    QVERIFY(sim.start(StreamArgs));
    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("unit1.hpi"));
    const QString log = dir.filePath(QStringLiteral("ctl.log"));
    // Both runs use the same arguments and the same simulator, so the environment is the only
    // thing that differs between them.
    const QStringList arguments{
        "save", QStringLiteral("127.0.0.1:%1").arg(sim.port()), image, "--yes", "--log", log};
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A setting in the tester's own environment could switch the trace on in the plain run or
    // change the form of its lines, and the comparison relies on the default "category: text".
    environment.remove(QStringLiteral("QT_LOGGING_RULES"));
    environment.remove(QStringLiteral("QT_MESSAGE_PATTERN"));
    QProcessEnvironment traced = environment;
    traced.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("halvor.*.debug=true"));
    // The same run twice, the image and the log out of the way in between; the time stamps differ.
    const QRegularExpression stamp(QStringLiteral("^\\d{1,2} \\S+ \\d{4} \\d\\d:\\d\\d:\\d\\d "));
    // Takes the day, month, year and time off the start of each line, as the two runs may fall
    // into different seconds.
    const auto unstamped = [&stamp](const QByteArray& text) {
        QStringList lines = QString::fromLocal8Bit(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (QString& line : lines)
            line.remove(stamp);
        return lines;
    };
    // The log is read before it is removed. The files must go because the second save would be
    // refused over an existing image, and a log left in place could mix the lines of both runs.
    const auto runOnce = [&](const QProcessEnvironment& in, QStringList* logLines) {
        const Ran ran = RunCtl(arguments, {}, {}, in);
        *logLines = unstamped(TestFiles::readFile(log));
        for (const QString& path : {image, image + QStringLiteral(".sha256"), log})
            QFile::remove(path);
        return ran;
    };
    QStringList plainLog;
    QStringList tracedLog;
    const Ran plain = runOnce(environment, &plainLog);
    const Ran withTrace = runOnce(traced, &tracedLog);
    QCOMPARE(plain.exitCode, 0);
    QCOMPARE(withTrace.exitCode, 0);
    // An exact match with the stamp gone, so this also shows that the pattern for the stamp fits
    // the program's lines.
    QVERIFY(unstamped(plain.out).contains(QStringLiteral("Backup successfull")));
    QCOMPARE(unstamped(withTrace.out), unstamped(plain.out));
    // Two empty logs would be equal as well, and the comparison below would prove nothing.
    QVERIFY(!plainLog.isEmpty());
    QCOMPARE(tracedLog, plainLog);
    const QStringList plainErr =
        QString::fromLocal8Bit(plain.err).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QStringList tracedErr =
        QString::fromLocal8Bit(withTrace.err).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(plainErr.filter(QRegularExpression(QStringLiteral("^halvor\\."))), QStringList());
    QStringList untraced;
    QSet<QString> categories;
    // Sorts the lines of the traced run: those that start with "halvor." give their category, the
    // text before the first colon, and the rest must be exactly what the plain run wrote.
    for (const QString& line : tracedErr) {
        if (line.startsWith(QStringLiteral("halvor.")))
            categories.insert(line.section(QLatin1Char(':'), 0, 0));
        else
            untraced << line;
    }
    QCOMPARE(untraced, plainErr);
    // Each of these parts of the program must have traced something. A category that fell silent
    // would otherwise go unnoticed.
    for (const char* category :
         {"halvor.session", "halvor.phase", "halvor.socket", "halvor.stream", "halvor.image"})
        QVERIFY2(categories.contains(QString::fromLatin1(category)), category);
}

void TestHalvorctl::existingImageRefused()
{
    QTemporaryDir dir;
    DeviceSim sim;
    QVERIFY(sim.start(StreamArgs));
    const QString address = QStringLiteral("127.0.0.1:%1").arg(sim.port());
    const QString image = dir.filePath(QStringLiteral("unit1.hpi"));
    // Any content will do: the refusal is about the file being there, not about what is in it.
    QVERIFY(TestFiles::writeFile(image, "an older image"));
    const Ran refused = RunCtl({"save", address, image, "--yes"});
    QCOMPARE(refused.exitCode, 1);
    // The message names the option that allows the replacement, so a user can tell what to do
    // next.
    QVERIFY(refused.err.contains("--overwrite"));
    QCOMPARE(TestFiles::readFile(image), QByteArray("an older image"));
    // A refused save leaves no checksum file either. Beside the older image it would hold the
    // digest of something else.
    QVERIFY(!QFileInfo::exists(image + QStringLiteral(".sha256")));

    // A folder that does not exist is refused as well; with --overwrite the image is replaced.
    QCOMPARE(RunCtl({"save", address, dir.filePath(QStringLiteral("none/unit1.hpi")), "--yes"}).exitCode, 1);
    QCOMPARE(RunCtl({"save", address, image, "--yes", "--overwrite"}).exitCode, 0);
    QCOMPARE(TestFiles::readFile(image).size(), 20 + 100000 + 18);
    // Recomputed from the replaced image, so a checksum file that did not belong to the new bytes
    // would show here.
    QCOMPARE(TestFiles::readFile(image + QStringLiteral(".sha256")), ChecksumLine(image));
}

void TestHalvorctl::restore_data()
{
    // The column "marked" chooses the image: a dumped stream, or 50000 times the letter x, which
    // holds no partition markers. "said" is a text that standard error must hold; an empty one is
    // contained in anything and so demands nothing.
    QTest::addColumn<bool>("marked");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("said");
    // The warning is answered, the typed word is not: nobody is there to type it.
    QTest::newRow("warning only") << true << QStringList{"--yes"} << 1 << QByteArray("--confirm");
    // Each refusal is recognised by the option it names, which shows which of the questions
    // stopped the run.
    QTest::newRow("nothing answered") << true << QStringList{} << 1 << QByteArray("--yes");
    QTest::newRow("wrong word") << true << QStringList{"--confirm", "Restart"} << 1
                                << QByteArray("halvorctl: ");
    QTest::newRow("typed word") << true << QStringList{"--confirm", "Restore"} << 0 << QByteArray();
    QTest::newRow("no partition markers")
        << false << QStringList{"--confirm", "restore"} << 1 << QByteArray("--not-an-image-ok");
    QTest::newRow("no partition markers, allowed")
        << false << QStringList{"--confirm", "Restore", "--not-an-image-ok"} << 0 << QByteArray();
}

void TestHalvorctl::restore()
{
    QFETCH(bool, marked);
    QFETCH(QStringList, options);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, said);
    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("unit1.hpi"));
    // The plain file has to be refused for its content and nothing else, so it is readable and of
    // ordinary size.
    if (marked)
        QVERIFY(DumpStream(image));
    else
        QVERIFY(TestFiles::writeFile(image, QByteArray(50000, 'x')));
    const QString received = dir.filePath(QStringLiteral("received.bin"));
    DeviceSim sim;
    QVERIFY(sim.start({"stream", "--received", received}));

    const Ran ran =
        RunCtl(QStringList{"restore", QStringLiteral("127.0.0.1:%1").arg(sim.port()), image} + options);
    QCOMPARE(ran.exitCode, exitCode);
    QVERIFY2(ran.err.contains(said), ran.err.constData());
    if (exitCode != 0) {
        // A refusal has to come before anything is sent: the device must not have received a
        // single byte.
        QVERIFY(TestFiles::readFile(received).isEmpty());
        return;
    }
    QVERIFY2(ran.outLines().constLast().endsWith(QStringLiteral(" Restore successfull")),
             ran.out.constData());
    // The device got exactly the bytes of the file, nothing added and nothing left out, for the
    // stream and for the allowed plain file alike.
    QVERIFY(TestFiles::readFile(received) == TestFiles::readFile(image));
}

void TestHalvorctl::restoreOfAnImageItsChecksumRefutes_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exitCode");
    // The second row adds --yes to show that a general yes does not cover a failed checksum. Only
    // the option made for it does.
    QTest::newRow("refused") << QStringList{"--confirm", "Restore"} << 1;
    QTest::newRow("refused, all else answered") << QStringList{"--confirm", "Restore", "--yes"} << 1;
    QTest::newRow("ignored") << QStringList{"--confirm", "Restore", "--ignore-checksum"} << 0;
}

// One byte flipped since the save: the checksum file beside the image names the digest it had.
void TestHalvorctl::restoreOfAnImageItsChecksumRefutes()
{
    QFETCH(QStringList, options);
    QFETCH(int, exitCode);
    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("unit1.hpi"));
    QVERIFY(DumpStream(image));
    // Written before the byte is flipped, as ChecksumLine takes the digest of the file as it then
    // is. The other way round the two would match and nothing would be refused.
    QVERIFY(TestFiles::writeFile(image + QStringLiteral(".sha256"), ChecksumLine(image)));
    QByteArray flipped = TestFiles::readFile(image);
    // Exclusive or always changes the byte, whatever its value was, and keeps the length.
    flipped[5000] = char(flipped.at(5000) ^ 0x01);
    QVERIFY(TestFiles::writeFile(image, flipped));
    const QString received = dir.filePath(QStringLiteral("received.bin"));
    DeviceSim sim;
    QVERIFY(sim.start({"stream", "--received", received}));

    const Ran ran =
        RunCtl(QStringList{"restore", QStringLiteral("127.0.0.1:%1").arg(sim.port()), image} + options);
    QCOMPARE(ran.exitCode, exitCode);
    if (exitCode != 0) {
        QVERIFY2(ran.err.contains("--ignore-checksum"), ran.err.constData());
        QVERIFY(TestFiles::readFile(received).isEmpty());
        return;
    }
    // Polled, since the simulator may still be writing its file when the program has already
    // ended. The flipped byte arrives as it is: ignoring the checksum repairs nothing.
    QTRY_VERIFY_WITH_TIMEOUT(TestFiles::readFile(received) == flipped, 5000);
}

// Saves an FTP device and unpacks the archive again to compare every file, then asks verify and
// list about the same two files.
void TestHalvorctl::ftpSaveAndList()
{
    FtpDevice device(true);
    QVERIFY(device.ok);
    // Different sizes and different letters, so files that were swapped or cut short would show in
    // the comparison.
    const std::map<QString, QByteArray> files{{"a.dat", QByteArray(3000, 'a')},
                                              {"b.dat", QByteArray(70000, 'b')}};
    for (const auto& [name, bytes] : files)
        QVERIFY(TestFiles::writeFile(device.root.filePath(name), bytes));
    const QString address = QStringLiteral("127.0.0.1:%1").arg(device.port);
    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("unit7.hpi"));
    // Without --log no log file is written, not even the window's one beside the program.
    const QString defaultLog =
        QFileInfo(QStringLiteral(HALVOR_CTL_PATH)).dir().filePath(QStringLiteral("halvorctl.log"));
    // A log left by an earlier run would make the check after the save fail, so it is removed
    // first.
    QFile::remove(defaultLog);

    const Ran save = RunCtl({"save", address, image, "--yes"});
    QCOMPARE(save.exitCode, 0);
    QVERIFY(save.outLines().filter(QStringLiteral(" Files successfully transfered!")).size() == 1);
    QVERIFY(!QFileInfo::exists(defaultLog));
    QCOMPARE(TestFiles::readFile(image + QStringLiteral(".sha256")), ChecksumLine(image));
    QTemporaryDir unpacked;
    ZipImageReader reader;
    reader.open(image);
    // complete() must be true, so each entry was unpacked in full before the names and the
    // contents are compared.
    QVERIFY(reader.extractAll(unpacked.path()).complete());
    reader.close();
    QCOMPARE(QDir(unpacked.path()).entryList(QDir::Files), (QStringList{"a.dat", "b.dat"}));
    for (const auto& [name, bytes] : files)
        QVERIFY(TestFiles::readFile(unpacked.filePath(name)) == bytes);
    const Ran verify = RunCtl({"verify", image});
    QCOMPARE(verify.exitCode, 0);
    QVERIFY(verify.outLines().contains(QStringLiteral("kind: ftp")));
    QVERIFY(verify.outLines().contains(QStringLiteral("files: 2")));

    const Ran list = RunCtl({"list", address});
    QCOMPARE(list.exitCode, 0);
    const QStringList lines = list.outLines();
    // The lines before "kind: ftp" tell of the connection. The listing itself is everything after
    // it, one line for each file.
    const qsizetype kind = lines.indexOf(QStringLiteral("kind: ftp"));
    QVERIFY(kind >= 0);
    const QStringList listing = lines.mid(kind + 1);
    QCOMPARE(listing.size(), 2);
    // A listing line starts with the file's type, a hyphen for a plain file, and ends with two
    // blanks and the name.
    QVERIFY(listing.at(0).endsWith(QStringLiteral("  a.dat")) && listing.at(0).startsWith(QLatin1Char('-')));
    QVERIFY(listing.at(1).endsWith(QStringLiteral("  b.dat")));
}

// A device whose root cannot be listed has shown nothing of itself: the listing is a failure.
void TestHalvorctl::failedListing()
{
    FtpDevice device(false, {"--refuse", "LIST:"});
    QVERIFY(device.ok);
    // The device does hold a file, so a run that merely showed an empty listing would hide
    // something. The refusal of LIST has to be reported instead.
    QVERIFY(TestFiles::writeFile(device.root.filePath(QStringLiteral("a.dat")), "a"));
    const Ran list = RunCtl({"list", QStringLiteral("127.0.0.1:%1").arg(device.port)});
    QCOMPARE(list.exitCode, 1);
    // Without a listing the program cannot vouch for the kind of device, so it must not print one.
    QVERIFY2(!list.out.contains("kind: "), list.out.constData());
    QVERIFY2(list.err.contains("halvorctl: FTP: Error: LIST"), list.err.constData());
}

void TestHalvorctl::ftpSaveLeavesNothingBehind_data()
{
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<bool>("logged");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("save with a log") << QStringList{} << true << 0;
    QTest::newRow("save without a log") << QStringList{} << false << 0;
    // The device refuses b.dat but hands out a.dat, so the save can fail with part of its work
    // already done.
    QTest::newRow("failed save with a log") << QStringList{"--refuse", "RETR:b.dat"} << true << 1;
}

// Unattended, the program leaves no file where it was started (under a service manager: /) and
// nothing in a trash that no one empties: the ZIP writer's lines go into the run's own log.
void TestHalvorctl::ftpSaveLeavesNothingBehind()
{
    QFETCH(QStringList, simArgs);
    QFETCH(bool, logged);
    QFETCH(int, exitCode);
    FtpDevice device(false, simArgs);
    QVERIFY(device.ok);
    QVERIFY(TestFiles::writeFile(device.root.filePath(QStringLiteral("a.dat")), QByteArray(3000, 'a')));
    QVERIFY(TestFiles::writeFile(device.root.filePath(QStringLiteral("b.dat")), QByteArray(5000, 'b')));
    // Three folders for three kinds of leftovers: where the program was started, its home with the
    // trash, and the place of the image.
    QTemporaryDir started;
    QTemporaryDir home;
    QTemporaryDir images;
    const QString image = images.filePath(QStringLiteral("unit7.hpi"));
    const QString log = home.filePath(QStringLiteral("unit7.log"));
    QStringList arguments{"save", QStringLiteral("127.0.0.1:%1").arg(device.port), image, "--yes"};
    if (logged)
        arguments << "--log" << log;

    const Ran save = RunCtl(arguments, started.path(), home.path());

    QCOMPARE(save.exitCode, exitCode);
    // Hidden and system entries are included, because the trash and many temporary files have
    // names that start with a dot.
    const QDir::Filters everything = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    QCOMPARE(QDir(started.path()).entryList(everything), QStringList());
    QCOMPARE(QDir(home.path()).entryList(everything), logged ? QStringList{"unit7.log"} : QStringList());
    // A failed save leaves neither a partial image nor a checksum file, so an image that is there
    // can be taken as the result of a finished save.
    const QStringList kept = exitCode == 0 ? QStringList{"unit7.hpi", "unit7.hpi.sha256"} : QStringList();
    QCOMPARE(QDir(images.path()).entryList(everything, QDir::Name), kept);
    // The line names unit7.zip although the image ends up as unit7.hpi. It is the ZIP writer's own
    // message, and finding it in the log shows that it went there and not into a file of its own.
    const QString opened =
        QStringLiteral(" Archive '%1' opened").arg(images.filePath(QStringLiteral("unit7.zip")));
    // Once in the log of a successful save. The failed save does not have the line, and without
    // --log there is no file to hold it.
    QCOMPARE(QString::fromLocal8Bit(TestFiles::readFile(log)).split(QLatin1Char('\n')).filter(opened).size(),
             logged && exitCode == 0 ? 1 : 0);
}

void TestHalvorctl::offlineExitStatus_data()
{
    // The images: "whole", "other" (whole, one byte changed), "broken" (cut short), "missing" (no
    // file), "folder" (a folder in place of a file), "badsum" ("whole" beside a checksum file that names
    // another digest), "ftp" (a whole FTP image), "flipped" ("ftp" with one byte of an entry's data
    // changed: a CRC error).
    QTest::addColumn<QStringList>("arguments");
    // 0 is whole or equal, 1 is broken or different, 2 is a file that could not be read at all. A
    // script can thus tell a bad image from a wrong path.
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");         // a line of the output, or empty
    QTest::addColumn<QStringList>("reported"); // the images diff must report broken
    const QStringList none;
    QTest::newRow("verify: whole") << QStringList{"verify", "whole"} << 0 << "status: whole" << none;
    QTest::newRow("verify: broken") << QStringList{"verify", "broken"} << 1 << "status: broken" << none;
    QTest::newRow("verify: missing") << QStringList{"verify", "missing"} << 2 << "sha256: (unreadable)"
                                     << none;
    QTest::newRow("verify: folder") << QStringList{"verify", "folder"} << 2 << "sha256: (unreadable)" << none;
    QTest::newRow("verify: damaged checksum file")
        << QStringList{"verify", "badsum"} << 1 << "checksum file: does not match" << none;
    QTest::newRow("verify: ftp") << QStringList{"verify", "ftp"} << 0 << "status: whole" << none;
    QTest::newRow("verify: ftp, CRC error")
        << QStringList{"verify", "flipped"} << 1 << "status: broken" << none;
    QTest::newRow("diff: equal") << QStringList{"diff", "whole", "whole"} << 0 << "unchanged" << none;
    QTest::newRow("diff: ftp, equal") << QStringList{"diff", "ftp", "ftp"} << 0 << "unchanged" << none;
    QTest::newRow("diff: different") << QStringList{"diff", "whole", "other"} << 1 << QString() << none;
    // Equal bytes are not enough: a broken image compared with itself still gives 1 and is
    // reported as broken.
    QTest::newRow("diff: broken and itself")
        << QStringList{"diff", "broken", "broken"} << 1 << QString() << QStringList{"broken"};
    QTest::newRow("diff: whole and broken")
        << QStringList{"diff", "whole", "broken"} << 1 << QString() << QStringList{"broken"};
    QTest::newRow("diff: missing first") << QStringList{"diff", "missing", "whole"} << 2 << QString() << none;
    QTest::newRow("diff: missing second")
        << QStringList{"diff", "whole", "missing"} << 2 << QString() << none;
    // A folder exists under the name but cannot be read as a file, so it counts like a missing
    // image, even when compared with itself.
    QTest::newRow("diff: folder") << QStringList{"diff", "folder", "folder"} << 2 << QString() << none;
    // The archives declare the same CRCs; only reading the data shows one of them broken.
    QTest::newRow("diff: CRC error and whole")
        << QStringList{"diff", "flipped", "ftp"} << 1 << QString() << QStringList{"flipped"};
    QTest::newRow("diff: whole and CRC error")
        << QStringList{"diff", "ftp", "flipped"} << 1 << QString() << QStringList{"flipped"};
    QTest::newRow("diff: damaged checksum file and whole")
        << QStringList{"diff", "badsum", "whole"} << 1 << QString() << QStringList{"badsum"};
    QTest::newRow("diff: whole and damaged checksum file")
        << QStringList{"diff", "whole", "badsum"} << 1 << QString() << QStringList{"badsum"};
    QTest::newRow("diff: both broken")
        << QStringList{"diff", "flipped", "broken"} << 1 << QString() << QStringList{"flipped", "broken"};
}

// Builds all the images for every row, though a row uses two at most, so that the table can name
// any of them.
void TestHalvorctl::offlineExitStatus()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    QFETCH(QStringList, reported);
    QTemporaryDir dir;
    const QString whole = dir.filePath(QStringLiteral("whole.hpi"));
    QVERIFY(DumpStream(whole));
    const QByteArray stream = TestFiles::readFile(whole);
    QVERIFY(TestFiles::writeFile(dir.filePath(QStringLiteral("other.hpi")),
                                 QByteArray(stream).replace(5000, 1, "\x7f")));
    QVERIFY(TestFiles::writeFile(dir.filePath(QStringLiteral("broken.hpi")), stream.left(stream.size() - 5)));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder.hpi")));
    const QString badsum = dir.filePath(QStringLiteral("badsum.hpi"));
    QVERIFY(TestFiles::writeFile(badsum, stream));
    QByteArray line = ChecksumLine(badsum);
    // The first digit of the digest becomes another valid digit. The line keeps its form, so it is
    // read as a checksum that does not match and not as a file that makes no sense.
    line[0] = line.at(0) == '0' ? '1' : '0';
    QVERIFY(TestFiles::writeFile(badsum + QStringLiteral(".sha256"), line));
    const QString files = dir.filePath(QStringLiteral("files"));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("files")));
    // A long run of one letter is easy to find in the archive, provided that the entry is stored
    // there byte for byte. The check of the position below makes sure of that.
    const QByteArray data(20000, 'd');
    QVERIFY(TestFiles::writeFile(files + QStringLiteral("/a.dat"), data));
    QVERIFY(TestFiles::writeFile(files + QStringLiteral("/b.dat"), "beta"));
    const QString ftp = dir.filePath(QStringLiteral("ftp.hpi"));
    ZipImageWriter zipper;
    zipper.setBaseFolder(files);
    zipper.open(ftp);
    zipper.addFiles(QStringLiteral("*.*"), QString());
    zipper.close();
    const QByteArray archive = TestFiles::readFile(ftp);
    const qsizetype at = archive.indexOf(data);
    QVERIFY(at > 0);
    // The byte 100 places into the data of a.dat turns from d to e. The CRC in the archive stays,
    // so it no longer fits the data. The flipped image has no checksum file that could give it
    // away sooner.
    QVERIFY(TestFiles::writeFile(dir.filePath(QStringLiteral("flipped.hpi")),
                                 QByteArray(archive).replace(at + 100, 1, "e")));
    // Starts at 1 because entry 0 is the command. "whole" becomes the path of whole.hpi in the
    // temporary folder, and "missing" a path where no file was made.
    for (qsizetype k = 1; k < arguments.size(); ++k)
        arguments[k] = dir.filePath(arguments.at(k) + QStringLiteral(".hpi"));

    const Ran ran = RunCtl(arguments);
    QCOMPARE(ran.exitCode, exitCode);
    if (!said.isEmpty())
        QVERIFY2(ran.outLines().contains(said), ran.out.constData());
    // A broken image is never the same as any image, itself included.
    if (arguments.at(0) == u"diff" && exitCode != 0)
        QVERIFY2(!ran.outLines().contains(QStringLiteral("unchanged")), ran.out.constData());
    // Each broken image is named with its full path, also when both are broken, so the user knows
    // which of the two to replace.
    for (const QString& name : reported)
        QVERIFY2(
            ran.out.contains("broken: " + dir.filePath(name + QStringLiteral(".hpi")).toLocal8Bit() + ": "),
            ran.out.constData());
}

void TestHalvorctl::prefixCompletesDotlessAddress()
{
    // "7" with the prefix 127.0.0. is 127.0.0.7 at the FTP port, as the window completes it. Other
    // tests expect nothing at 127.0.0.1:21, so this device takes an address of its own.
    QTemporaryDir root;
    QVERIFY(TestFiles::writeFile(root.filePath(QStringLiteral("c.dat")), "c"));
    // Declared in the test and not as a member, so the destructor frees the address and port 21 as
    // soon as the test ends, by the early return too.
    FixedSim sim;
    const bool listening =
        sim.start({"ftp", "--root", root.path(), "--address", "127.0.0.7", "--port", "21"});
    // Run whether the simulator listens or not: the address is printed when the program looks it
    // up, before it is known if anyone answers.
    const Ran list = RunCtl({"list", "7", "--prefix", "127.0.0."});
    QVERIFY2(list.out.contains("Look up for the server socket 127.0.0.7:21"), list.out.constData());
    // Without the right to listen on port 21, or with it taken, only the completion can be seen.
    if (!listening)
        return;
    QCOMPARE(list.exitCode, 0);
    QVERIFY(list.outLines().contains(QStringLiteral("kind: ftp")));
    const QString entry = list.outLines().constLast();
    QVERIFY2(entry.startsWith(QLatin1Char('-')) && entry.endsWith(QStringLiteral("  c.dat")),
             qPrintable(entry));
}

// Every row has to be refused by its arguments alone. The address 1 and the image names are
// placeholders that stand for no device and no file.
void TestHalvorctl::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no command") << QStringList{};
    QTest::newRow("unknown command") << QStringList{"backup", "1", "x.hpi"};
    QTest::newRow("save without image") << QStringList{"save", "1"};
    QTest::newRow("save with too many") << QStringList{"save", "1", "x.hpi", "y.hpi"};
    QTest::newRow("unknown option") << QStringList{"save", "1", "x.hpi", "--force"};
    QTest::newRow("confirm without word") << QStringList{"restore", "1", "x.hpi", "--confirm"};
    QTest::newRow("verify without image") << QStringList{"verify"};
    QTest::newRow("diff with one image") << QStringList{"diff", "x.hpi"};
    QTest::newRow("list without address") << QStringList{"list"};
}

void TestHalvorctl::usageErrors()
{
    QFETCH(QStringList, arguments);
    const Ran ran = RunCtl(arguments);
    // Status 2 keeps wrong usage apart from a run that was tried and failed with 1.
    QCOMPARE(ran.exitCode, 2);
    QVERIFY(ran.out.isEmpty());
    const QStringList err = QString::fromLocal8Bit(ran.err).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Exactly two lines on standard error, what was wrong and how to call the program, and nothing
    // on standard output, where a script might take it for a result.
    QCOMPARE(err.size(), 2);
    QVERIFY(err.at(0).startsWith(QStringLiteral("halvorctl")));
    QVERIFY(err.at(1).startsWith(QStringLiteral("Usage: halvorctl ")));
}

void TestHalvorctl::help_data()
{
    QTest::addColumn<QStringList>("arguments");
    // One word that only a help text of the right command would be expected to show, as a quick
    // sign that the answer fits the question.
    QTest::addColumn<QString>("mentioned");
    QTest::newRow("program") << QStringList{"--help"} << "fleet";
    QTest::newRow("save") << QStringList{"save", "--help"} << "--overwrite";
    QTest::newRow("restore") << QStringList{"restore", "--help"} << "--not-an-image-ok";
    QTest::newRow("verify") << QStringList{"verify", "--help"} << "IMAGE";
    QTest::newRow("diff") << QStringList{"diff", "--help"} << "IMAGE_B";
    QTest::newRow("list") << QStringList{"list", "--help"} << "--prefix";
    QTest::newRow("fleet") << QStringList{"fleet", "--help"} << "--devices";
}

void TestHalvorctl::help()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, mentioned);
    const Ran ran = RunCtl(arguments);
    // Help that was asked for is a success and goes to standard output, unlike the usage lines of
    // an error.
    QCOMPARE(ran.exitCode, 0);
    QVERIFY2(ran.out.contains(mentioned.toLatin1()), ran.out.constData());
}

void TestHalvorctl::helpDescribesEverything_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("names");
    const QStringList help{"-h", "--help"};
    // The options and the argument shared by the commands that talk to a single device. list takes
    // these and no others.
    const QStringList device = help + QStringList{"--prefix", "--log", "ADDRESS"};
    QTest::newRow("save") << QStringList{"save", "--help"}
                          << device + QStringList{"IMAGE", "-y", "--yes", "--overwrite"};
    QTest::newRow("restore")
        << QStringList{"restore", "--help"}
        << device + QStringList{"IMAGE", "--from", "--device",          "--as-of",          "--confirm",
                                "-y",    "--yes",  "--not-an-image-ok", "--ignore-checksum"};
    QTest::newRow("verify") << QStringList{"verify", "--help"} << help + QStringList{"IMAGE"};
    QTest::newRow("diff") << QStringList{"diff", "--help"} << help + QStringList{"IMAGE_A", "IMAGE_B"};
    QTest::newRow("list") << QStringList{"list", "--help"} << device;
    QTest::newRow("history") << QStringList{"history", "--help"}
                             << help + QStringList{"DIR", "--device", "--json"};
    // Shared by fleet save and fleet restore. An option added to both belongs here, one added to a
    // single command in its row below.
    const QStringList fleet =
        help + QStringList{"--devices",        "--jobs",          "--report",       "--prefix",
                           "--device-timeout", "--stall-timeout", "--retries",      "--on-failure",
                           "--on-change",      "--on-done",       "--hook-timeout", "--stale-after",
                           "--metrics"};
    QTest::newRow("fleet save") << QStringList{"fleet", "save", "--help"}
                                << fleet + QStringList{"--out",          "--keep-changed-only",
                                                       "--keep-last",    "--keep-daily",
                                                       "--keep-weekly",  "--keep-monthly",
                                                       "--remove-broken"};
    QTest::newRow("fleet restore")
        << QStringList{"fleet", "restore", "--help"}
        << fleet + QStringList{"IMAGE",  "--confirm", "--not-an-image-ok", "--ignore-checksum", "--log-dir",
                               "--from", "--as-of"};
}

// Every option and argument a command takes is in its help, each with what it does.
void TestHalvorctl::helpDescribesEverything()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, names);
    const Ran ran = RunCtl(arguments);
    QCOMPARE(ran.exitCode, 0);
    const QString help = QString::fromLocal8Bit(ran.out);
    // Short and long names are separate keys, so the rows have to list both, as in -h and --help.
    const std::map<QString, QString> entries = HelpEntries(help);
    QStringList listed;
    for (const auto& [name, description] : entries) {
        listed << name;
        QVERIFY2(!description.isEmpty(),
                 qPrintable(name + QStringLiteral(" has no description in\n") + help));
    }
    // Both lists are sorted in the same way, so they are equal only if the help shows every
    // expected name and no other. A new option without an entry in the table fails here as well.
    names.sort();
    QCOMPARE(listed, names);
    // The last argument is --help and is left out: "fleet", "save", "--help" must give a text that
    // starts with "Usage: halvorctl fleet save".
    QVERIFY2(help.startsWith(QStringLiteral("Usage: halvorctl ") +
                             arguments.mid(0, arguments.size() - 1).join(' ')),
             qPrintable(help));
}

void TestHalvorctl::singleDashWords_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("word"); // the index of the option word, given once with two dashes, once with one
    QTest::newRow("help") << QStringList{"save", "--help"} << 1;
    QTest::newRow("help after the arguments") << QStringList{"list", "1", "--help"} << 2;
    // An empty word and a --device beside an address and an image are both errors in the value or
    // the combination. The program can thus answer before it needs a device or a file, and the
    // error is about the option itself.
    QTest::newRow("option with a value") << QStringList{"restore", "1", "x.hpi", "--confirm", ""} << 3;
    QTest::newRow("option with a value, wrongly combined")
        << QStringList{"restore", "1", "x.hpi", "--device", "unit1"} << 3;
    QTest::newRow("switch") << QStringList{"history", "--json", "--help"} << 1;
}

// The device commands read a word with one dash as the option with two, as they always have.
void TestHalvorctl::singleDashWords()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, word);
    const Ran doubled = RunCtl(arguments);
    // Drops the first of the two dashes: "--help" becomes "-help". The rest of the command line
    // stays the same.
    arguments[word] = arguments[word].mid(1);
    const Ran single = RunCtl(arguments);
    // Status, output and errors must agree in full. If the word with one dash were read as a row
    // of short options, the error text at least would differ.
    QCOMPARE(single.exitCode, doubled.exitCode);
    QCOMPARE(single.out, doubled.out);
    QCOMPARE(single.err, doubled.err);
    // The answer is the option's own: the help, or the usage error the option's value makes.
    QVERIFY(doubled.exitCode == 0 ||
            doubled.err.startsWith("halvorctl " + arguments.first().toLatin1() + ": -"));
}

void TestHalvorctl::fleetHelpIsItsCommands_data()
{
    QTest::addColumn<QString>("asked");
    QTest::newRow("long") << "--help";
    QTest::newRow("short") << "-h";
}

// The fleet's help is the help of each of its commands, a blank line between them.
void TestHalvorctl::fleetHelpIsItsCommands()
{
    QFETCH(QString, asked);
    const Ran fleet = RunCtl({"fleet", asked});
    QCOMPARE(fleet.exitCode, 0);
    QByteArray expected;
    // The order matters, since the texts are joined in it and compared as a whole. A new fleet
    // command has to be added here in the place where the help shows it.
    for (const char* command : {"save", "restore", "prune"}) {
        const Ran own = RunCtl({"fleet", command, "--help"});
        QCOMPARE(own.exitCode, 0);
        QVERIFY(own.out.startsWith("Usage: halvorctl fleet " + QByteArray(command)));
        // Each text ends with a newline already, so one more in front of the second and the third
        // makes the blank line. The first gets none.
        expected += (expected.isEmpty() ? "" : "\n") + own.out;
    }
    QCOMPARE(fleet.out, expected);
    QCOMPARE(fleet.err, QByteArray());
}

void TestHalvorctl::version()
{
    const Ran ran = RunCtl({"--version"});
    QCOMPARE(ran.exitCode, 0);
    // The compiler joins the neighbouring literals, so the macro has to be a string literal. The
    // output is compared whole: one line and nothing else.
    QCOMPARE(ran.out, QByteArray("halvorctl " HALVOR_VERSION "\n"));
    QCOMPARE(ran.err, QByteArray());
}

// The program under test runs as a process of its own, so the test needs an application object for
// QProcess but no GUI and no display.
QTEST_GUILESS_MAIN(TestHalvorctl)
#include "tst_halvorctl.moc"

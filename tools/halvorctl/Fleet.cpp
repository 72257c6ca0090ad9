/*
 * Saves or restores a whole list of devices, each in a child process of this same program, and
 * reports how each one ended. RunFleet reads the command line and the list, locks and prepares the
 * folder, settles which image is restored and hands it all to FleetRun. There an event loop drives
 * the work: startMore fills free places from the queue, the children report in JSON lines, and
 * ended judges a child and either queues its device again or passes it to finish, which records it
 * and calls startMore. Retention comes last, under the same lock.
 */
#include "Fleet.h"

#include "CommandLine.h"
#include "ConsoleView.h"
#include "DeviceList.h"
#include "DeviceState.h"
#include "FleetFiles.h"
#include "History.h"
#include "Hooks.h"
#include "Metrics.h"
#include "Retention.h"
#include "StatusPage.h"
#include "base/DiskFlush.h"
#include "base/LogCategories.h"
#include "base/TerminationSignals.h"
#include "image/ImageCheck.h"
#include "image/Sha256.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "session/MessageLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace {

constexpr int DefaultJobs = 4;
constexpr int MaxJobs = 64;
constexpr int DefaultRetries = 1;
constexpr int MaxRetries = 10;
constexpr qint64 DefaultDeviceTimeoutMs = qint64{2} * 3600 * 1000;
constexpr qint64 DefaultStallTimeoutMs = qint64{120} * 1000;
// Another run holds the output folder's lock (restic's code for a locked repository).
constexpr int ExitLocked = 11;
// A device's process that was asked to end gets this long to cancel and clean up before it is killed.
constexpr int EndGraceMs = 10000;
// How often watch looks at the running devices; a time limit is noticed up to about this much
// late.
constexpr int TickMs = 100;
// Open files the fleet itself needs, and those each running device needs in it (its output and error
// pipes, its process descriptor, its log, and a start's own pipes).
constexpr qint64 OwnDescriptors = 32;
constexpr qint64 DescriptorsPerDevice = 8;
// The last log lines of a device the report shows.
constexpr size_t LastLines = 10;
// Written into each report as "schema". The state files have a number of their own, StateSchema.
constexpr int ReportSchema = 2;

const char* const SaveUsage =
    "Usage: halvorctl fleet save --devices FILE --out DIR [--jobs N] [--report FILE.json]\n"
    "                            [--keep-changed-only] [--prefix P] [--device-timeout T]\n"
    "                            [--stall-timeout T] [--retries N] [--keep-last N] [--keep-daily N]\n"
    "                            [--keep-weekly N] [--keep-monthly N] [--remove-broken]\n"
    "                            [--on-failure CMD] [--on-change CMD] [--on-done CMD] [--hook-timeout T]\n"
    "                            [--stale-after HOURS] [--metrics FILE]\n";
const char* const RestoreUsage =
    "Usage: halvorctl fleet restore --devices FILE {IMAGE | --from DIR [--as-of DATE]} --confirm Restore\n"
    "                               [--jobs N] [--report FILE.json] [--not-an-image-ok]\n"
    "                               [--ignore-checksum] [--prefix P] [--log-dir DIR] [--device-timeout T]\n"
    "                               [--stall-timeout T] [--retries N] [--on-failure CMD] [--on-change CMD]\n"
    "                               [--on-done CMD] [--hook-timeout T] [--stale-after HOURS]\n"
    "                               [--metrics FILE]\n";

enum class Mode { Save, Restore };

// What the command line asked for. ParseArguments fills most of it; RunFleet adds imageSha256 or
// fromImages once the images are read. FleetRun then keeps a const copy, so a value set later does
// not reach the run.
struct FleetOptions {
    Mode mode = Mode::Save;
    QString devicesFile;
    QString outDir;         // save: where images, checksums and logs go
    QString image;          // restore: the image, only read
    QByteArray imageSha256; // restore: the image's digest, hex
    QString logDir;         // restore: one log a device, or none when empty
    QString confirm;        // restore: the typed word
    QString reportPath;
    QString prefix;
    int jobs = DefaultJobs;
    int retries = DefaultRetries;
    qint64 deviceTimeoutMs = DefaultDeviceTimeoutMs;
    qint64 stallTimeoutMs = DefaultStallTimeoutMs;
    bool keepChangedOnly = false;
    bool notAnImageOk = false;
    bool ignoreChecksum = false;   // restore: even when IMAGE.sha256 names another digest
    QString from;                  // restore: each device's own image from this fleet folder, by name
    std::optional<QDateTime> asOf; // restore --from: the newest whole image at or before; none: the newest
    RetentionPolicy retention;     // save: applied to the folder after the run
    bool removeBroken = false;
    QString onFailure; // hook command lines; empty for none
    QString onChange;
    QString onDone;
    qint64 hookTimeoutMs = DefaultHookTimeLimitMs;
    std::optional<double> staleAfterHours;
    QString metricsPath;
    // restore --from: each device's image and its digest, by the device's name
    QHash<QString, std::pair<QString, QByteArray>> fromImages;
};

// A device goes from NotRun to Running and ends as one of the other three. It stays Running while
// it waits for another attempt, and stays NotRun when a signal comes before its turn. writeReport
// uses these values as indexes into an array of five, so a new value needs a larger array there.
enum class Result { NotRun, Running, Ok, Failed, Interrupted };

// These words go into the report, the state files and the hooks' events, not only onto the screen;
// changing one changes what readers of those files find.
QString ResultName(Result result)
{
    switch (result) {
    case Result::NotRun:
        return QStringLiteral("not run");
    case Result::Running:
        return QStringLiteral("running");
    case Result::Ok:
        return QStringLiteral("ok");
    case Result::Failed:
        return QStringLiteral("failed");
    case Result::Interrupted:
        return QStringLiteral("interrupted");
    }
    return {};
}

// One device of the run: what it is, its files, its process while it runs, and how it ended.
struct Device {
    FleetDevice entry;
    Result result = Result::NotRun;
    QDateTime started;   // its first start, local time
    QString sourceImage; // restore: the image it gets (IMAGE, or its own from --from)
    QByteArray sourceSha256;
    bool stale = false;               // its last success is older than --stale-after, or there is none
    QStringList hookProblems;         // hooks that failed or hung
    std::optional<DeviceState> state; // save: its state as this run wrote it
    // Counts starts, the first one included: with one retry allowed it can reach 2.
    int attempts = 0;
    // Its files: the log (reserved at the first start), the folder its process works in, the image kept.
    QString stem;
    QString logPath;
    // -1 while no log is open; log tests for it, and finish closes the file and sets it back.
    int logDescriptor = -1;
    // QTemporaryDir deletes its folder when it is destroyed, so a reset, or a new one for the next
    // attempt, also removes the copy in it.
    std::unique_ptr<QTemporaryDir> restoreFolder;
    QString workFolder;
    // The image a save is compared with; empty when there is none.
    QString earlier;
    // For a save the image kept, for a restore the image sent. It is set only on success, so an
    // empty text means that nothing was kept or restored.
    QString image;
    // The process and what it said.
    std::unique_ptr<QProcess> process;
    // Started at the first attempt and not again: the device's time limit covers all its attempts
    // and the wait in the queue between them.
    QElapsedTimer running;
    // Restarted at each attempt and at each line the process writes to its standard output; the
    // stall limit is measured on it.
    QElapsedTimer sinceActivity;
    // True while the process says it is in its check phase, in which the stall limit does not
    // apply.
    bool checking = false;
    QString endReason; // why the fleet ended it: a time-out or a signal
    // Set once the process was asked to end; the time since then decides when it is killed.
    std::optional<QElapsedTimer> endAsked;
    std::deque<QString> lastLines;
    // What the process last said of its own end; empty when it said nothing, which ended takes for
    // a failure.
    QJsonObject outcome;
    // How it ended.
    QString kind = QStringLiteral("unknown");
    qint64 bytes = 0;
    double seconds = 0;
    QString reason;
    QString message;
    QString sha256;
    // None means not compared, which is not the same as unchanged: such an image is kept even with
    // --keep-changed-only.
    std::optional<bool> changed;
    QJsonValue changes = QJsonValue(QJsonValue::Null);
};

QString Seconds(double seconds)
{
    return QString::number(seconds, 'f', 1);
}

QString Duration(qint64 ms)
{
    // The largest unit that divides evenly is used: 7200000 ms gives "2 h", 5400000 ms gives "90
    // min" and 90000 ms gives "90 s". Parts of a second are cut off.
    const qint64 seconds = ms / 1000;
    if (seconds % 3600 == 0 && seconds >= 3600)
        return QStringLiteral("%1 h").arg(seconds / 3600);
    if (seconds % 60 == 0 && seconds >= 60)
        return QStringLiteral("%1 min").arg(seconds / 60);
    return QStringLiteral("%1 s").arg(seconds);
}

QString Now()
{
    return LocalNow().toString(Qt::ISODate);
}

QJsonValue OrNull(const QString& text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

// One run from its first start to its last report; run is called once. Its methods call each other
// through the event loop and also directly, so most of them may start or finish other devices
// before they return.
class FleetRun {
public:
    FleetRun(const FleetOptions& options, const QList<FleetDevice>& entries)
        : options_(options)
        , started_(Now())
    {
        for (const FleetDevice& entry : entries) {
            // Each device lives on the heap because the queue and the signal handlers hold
            // pointers and references to it, which must stay valid while the vector grows.
            devices_.push_back(std::make_unique<Device>());
            devices_.back()->entry = entry;
            // Without --from the map is empty, so each device gets the one IMAGE and its digest.
            // In a save both are empty.
            const auto own = options_.fromImages.constFind(entry.name);
            devices_.back()->sourceImage = own != options_.fromImages.cend() ? own->first : options_.image;
            devices_.back()->sourceSha256 =
                own != options_.fromImages.cend() ? own->second : options_.imageSha256;
            queue_.push_back(devices_.back().get());
        }
    }

    // Runs every device, at most jobs at once; the exit status.
    int run(int jobs)
    {
        jobs_ = jobs;
        startedAt_ = LocalNow();
        // loop_ is the context object of the connections made here, so no handler is called once
        // it is gone.
        QObject::connect(&hooks_, &HookRunner::ended, &loop_,
                         [this](const HookOutcome& outcome) { hookEnded(outcome); });
        TerminationSignals terminations;
        QObject::connect(&terminations, &TerminationSignals::received, &loop_,
                         [this](int number) { interrupt(number); });
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, &loop_, [this] { watch(); });
        tick.start(TickMs);
        startMore();
        // Each device may already have failed inside startMore. The quit it called then had no
        // loop to end and would be lost, so exec must not be entered with nothing running.
        if (runningCount() > 0)
            loop_.exec();
        // A hook that has not ended by now gets the rest of its time limit, then is killed and reported.
        hooks_.waitAll(int(options_.hookTimeoutMs + DefaultHookGraceMs + 1000));
        // Empty until now, so reports written during the run have null for "ended"; a reader can
        // tell an unfinished run by it.
        ended_ = Now();
        // A report that could not be written earlier was only said; this last one decides whether
        // the run fails for it. After a signal the exit status comes from the signal instead.
        if (!writeReport() && signal_ == 0)
            failed_ = true;
        WriteOut(QStringLiteral("\n") + table());
        writeMetricsAndPage();
        // The shell's way of telling a signal: 2 gives 130. RunFleet relies on it too and skips
        // retention from 128 up.
        if (signal_ != 0)
            return 128 + signal_;
        return failed_ ? 1 : 0;
    }

private:
    // Counts process objects, not Result::Running. A process that has finished keeps its place
    // until ended has read the rest of its output and deleted it, and a device waiting for another
    // attempt takes no place.
    int runningCount() const
    {
        return int(std::count_if(devices_.cbegin(), devices_.cend(),
                                 [](const auto& device) { return device->process != nullptr; }));
    }

    void say(const Device& device, const QString& text) const
    {
        WriteErr(QStringLiteral("halvorctl fleet: %1: %2").arg(device.entry.name, text));
    }

    // A line of the device's log: into its file, and the last few kept for the report.
    void log(Device& device, const QString& line, bool stamped)
    {
        // Lines the device's process sent as log messages are kept as they came; the fleet's own
        // lines get their time here.
        const QString text = stamped ? line : FormatLogLine(LocalNow(), line);
        // Before reserveNames has made the log, or when a restore has no log folder, a line goes
        // only to the last lines of the report.
        if (device.logDescriptor >= 0)
            FleetFiles::WriteAll(device.logDescriptor, text.toLocal8Bit() + '\n');
        device.lastLines.push_back(text);
        if (device.lastLines.size() > LastLines)
            device.lastLines.pop_front();
    }

    // Fills the free places in the order of the queue. A device that fails to start comes back
    // here through fail and finish, so this method can run inside itself; the device is therefore
    // taken from the queue before it is started, and the conditions are tested anew on each turn.
    void startMore()
    {
        bool started = false;
        while (signal_ == 0 && runningCount() < jobs_ && !queue_.empty()) {
            Device* device = queue_.front();
            queue_.pop_front();
            start(*device);
            started = true;
        }
        // The report shows a device running as soon as it runs, not only once it has ended.
        if (started)
            writeReport();
        // The one way a run ends by itself: nothing runs, and nothing is left to start or a signal
        // forbids it.
        if (runningCount() == 0 && (queue_.empty() || signal_ != 0))
            loop_.quit();
    }

    // The device's stem and log, reserved once: a name of its own in the folder, taken by making its log.
    bool reserveNames(Device& device)
    {
        const QString folder = options_.mode == Mode::Save ? options_.outDir : options_.logDir;
        // A restore without --log-dir needs no names: the stem stays empty and no log is opened.
        if (folder.isEmpty())
            return true;
        // Taken once, so the tries below differ only in the count and not in the second.
        const QString stamp = LocalNow().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        const QDir dir(folder);
        for (int count = 1; count < 1000; ++count) {
            const QString stem = FleetFiles::Stem(device.entry.name, {stamp, count});
            const QString image = dir.filePath(stem + QStringLiteral(".hpi"));
            // The log and the image are to share a stem, so one whose image or checksum file is
            // already there is passed over before the log is made.
            if (options_.mode == Mode::Save &&
                (FleetFiles::Exists(image) || FleetFiles::Exists(ImageCheck::ChecksumPath(image))))
                continue;
            QString problem;
            int error = 0;
            const QString logPath = dir.filePath(stem + QStringLiteral(".log"));
            const int descriptor = FleetFiles::CreateNew(logPath, &problem, &error);
            // Making the log is what claims the name. If it exists, the next count is tried;
            // another error, such as a folder that cannot be written, ends the device at once.
            if (descriptor < 0 && Platform::AlreadyExists(error))
                continue;
            if (descriptor < 0) {
                // fail finishes the device and may start others before it returns; the caller must
                // then leave without touching this device again.
                fail(device, QStringLiteral("the log %1 cannot be made: %2").arg(logPath, problem));
                return false;
            }
            // Set only once the log is made: after a failure the stem is empty, and recordNight
            // sees by that that there is no stamp to record.
            device.stem = stem;
            device.logPath = logPath;
            device.logDescriptor = descriptor;
            return true;
        }
        fail(device, QStringLiteral("no free name for its files in %1").arg(folder));
        return false;
    }

    // The folder the device's process works in, made new for every attempt.
    bool makeWorkFolder(Device& device)
    {
        if (options_.mode == Mode::Save) {
            // Inside the output folder, so that keep can move the finished image to its name by a
            // rename instead of a copy.
            device.workFolder = QDir(workRoot()).filePath(device.stem);
            // A second attempt uses the same stem and would find the folder of the first, perhaps
            // with part of an image in it.
            FleetFiles::RemoveTree(device.workFolder);
            if (QDir().mkdir(device.workFolder))
                return true;
            fail(device, QStringLiteral("the working folder %1 cannot be made").arg(device.workFolder));
            return false;
        }
        // Replacing the object removes the folder of the attempt before. Qt puts random letters in
        // place of the XXXXXX.
        device.restoreFolder = std::make_unique<QTemporaryDir>(
            QDir::temp().filePath(QStringLiteral("halvorctl-restore-XXXXXX")));
        if (device.restoreFolder->isValid()) {
            device.workFolder = device.restoreFolder->path();
            return true;
        }
        fail(device,
             QStringLiteral("no temporary folder for the image: ") + device.restoreFolder->errorString());
        return false;
    }

    // RunFleet makes this folder before the run and removes it afterwards, spelling the name out
    // itself; both places must stay the same.
    QString workRoot() const { return QDir(options_.outDir).filePath(QStringLiteral("halvorctl.work")); }

    // The command line of the child process. Each value is an argument of its own, so a path with
    // spaces needs no quotes. What is given here must match what the fleet-device command takes.
    QStringList childArguments(const Device& device) const
    {
        QStringList arguments{QStringLiteral("fleet-device"),
                              options_.mode == Mode::Save ? QStringLiteral("save")
                                                          : QStringLiteral("restore"),
                              QStringLiteral("--address"), device.entry.address};
        if (!options_.prefix.isEmpty())
            arguments << QStringLiteral("--prefix") << options_.prefix;
        if (options_.mode == Mode::Save) {
            // The process writes into the working folder, never under the image's final name; only
            // keep moves the file there once the process has proved its work.
            arguments << QStringLiteral("--image")
                      << QDir(device.workFolder).filePath(device.stem + QStringLiteral(".hpi"));
            if (!device.earlier.isEmpty())
                arguments << QStringLiteral("--earlier") << device.earlier;
            if (options_.keepChangedOnly)
                arguments << QStringLiteral("--drop-unchanged");
            return arguments;
        }
        arguments << QStringLiteral("--image") << device.sourceImage << QStringLiteral("--work")
                  << device.workFolder << QStringLiteral("--confirm") << options_.confirm;
        if (options_.notAnImageOk)
            arguments << QStringLiteral("--not-an-image-ok");
        if (options_.ignoreChecksum)
            arguments << QStringLiteral("--ignore-checksum");
        return arguments;
    }

    // Makes one attempt at a device. When a step fails, fail has already finished the device, so
    // each failure returns at once. On success the method returns while the process runs; what
    // follows comes through its signals.
    void start(Device& device)
    {
        device.result = Result::Running;
        ++device.attempts;
        // Only the first attempt takes names and starts the clock; a later one goes on in the same
        // log, under the same stem and the same time limit.
        if (device.attempts == 1) {
            device.running.start();
            device.started = LocalNow();
            if (!reserveNames(device))
                return;
        }
        if (!makeWorkFolder(device))
            return;
        if (options_.mode == Mode::Save) {
            // The stem is read back into its stamp and count so that the search for the earlier
            // image knows which name is this night's own. A stem that cannot be read gives no
            // earlier image, and so no comparison.
            const auto name =
                FleetFiles::ParseImageName(device.entry.name, device.stem + QStringLiteral(".hpi"));
            device.earlier =
                name ? FleetFiles::EarlierImage(options_.outDir, device.entry.name, *name) : QString();
        }
        // Left from the attempt before, the old outcome would be taken for this attempt's if its
        // process ended without a word.
        device.outcome = {};
        device.checking = false;
        device.sinceActivity.start();
        auto process = std::make_unique<QProcess>();
        QProcess* child = process.get();
        // With several processes at once none may wait for the terminal: a read from standard
        // input meets its end straight away.
        child->setStandardInputFile(QProcess::nullDevice());
#ifdef Q_OS_UNIX
        // A fleet that is killed outright takes its devices with it.
        child->setChildProcessModifier([] { Platform::ChildEndsWithParent(); });
#endif
        QObject::connect(child, &QProcess::readyReadStandardOutput, &loop_,
                         [this, &device] { readOutput(device); });
        QObject::connect(child, &QProcess::readyReadStandardError, &loop_,
                         [this, &device] { readErrors(device); });
        QObject::connect(
            child, &QProcess::finished, &loop_, [this, &device](int code, QProcess::ExitStatus status) {
                // Handled once the signal has returned: the process is deleted there.
                QTimer::singleShot(0, &loop_, [this, &device, code, status] { ended(device, code, status); });
            });
        // Handed over before the start, because the readers go through device.process and
        // runningCount counts it.
        device.process = std::move(process);
        child->start(QCoreApplication::applicationFilePath(), childArguments(device));
        // This waits without the event loop, so output, time limits and signals of the other
        // devices are handled only after it returns.
        if (!child->waitForStarted(EndGraceMs)) {
            const QString problem = child->errorString();
            // Its signals must not reach a device whose process is gone; the readers use that
            // pointer without a test.
            child->disconnect();
            // Given up before fail, whose startMore must find the place free and must be able to
            // see that nothing runs.
            device.process.reset();
            fail(device, QStringLiteral("its process could not be started: ") + problem);
            return;
        }
        Platform::AdoptChild(child->processId());
        qCDebug(halvorFleet).noquote()
            << device.entry.name << "started: process" << child->processId() << "attempt" << device.attempts;
        if (device.attempts > 1)
            log(device, QStringLiteral("Attempt %1").arg(device.attempts), false);
    }

    // A device process's lines from one of its channels: whole lines, and at its end the rest too.
    // QProcess reads lines from its current channel only, so each reader names its own.
    static QList<QByteArray> takeLines(QProcess& child, QProcess::ProcessChannel channel, bool rest)
    {
        child.setReadChannel(channel);
        QList<QByteArray> lines;
        // A line whose end has not come yet stays in the process's buffer for the next call, so no
        // JSON text is taken in halves.
        while (child.canReadLine())
            lines.append(child.readLine());
        // After the process has ended, a last line without a line break would otherwise be lost.
        if (rest && child.bytesAvailable() > 0)
            lines.append(child.readAll());
        child.setReadChannel(QProcess::StandardOutput);
        return lines;
    }

    // The process talks in JSON objects, one a line, and the key tells the kind: "log" for a log
    // line, "phase" for where it is, "outcome" for how it ended. A later outcome replaces an
    // earlier one.
    void readOutput(Device& device, bool rest = false)
    {
        for (const QByteArray& text : takeLines(*device.process, QProcess::StandardOutput, rest)) {
            const QByteArray line = text.trimmed();
            const QJsonObject message = QJsonDocument::fromJson(line).object();
            // A line that is not JSON counts as activity too; it becomes an empty object and is
            // then ignored. Lines on the error channel do not restart this clock.
            device.sinceActivity.start();
            if (message.contains("log"))
                log(device, message.value("log").toString(), true);
            else if (message.contains("phase"))
                device.checking = message.value("phase").toString() == u"check";
            else if (message.contains("outcome"))
                device.outcome = message.value("outcome").toObject();
        }
    }

    void readErrors(Device& device, bool rest = false)
    {
        static const QRegularExpression trace(QStringLiteral("^halvor\\.[a-z]+: "));
        for (const QByteArray& text : takeLines(*device.process, QProcess::StandardError, rest)) {
            QString line = QString::fromLocal8Bit(text).trimmed();
            // The process's own prefix is taken off because say puts the fleet's and the device's
            // name in front: "halvorctl: no answer" becomes "halvorctl fleet: NAME: no answer".
            const QString own = QStringLiteral("halvorctl: ");
            if (line.startsWith(own))
                line = line.mid(own.size());
            if (line.isEmpty())
                continue;
            say(device, line);
            // The process's trace, when switched on, is the fleet's trace too, never the device's log.
            if (!trace.match(line).hasMatch())
                log(device, line, false);
        }
    }

    // Asks the device's process to end (it cancels as Cancel does); killed when it does not.
    void end(Device& device, const QString& reason)
    {
        // Only the first request counts. A later time-out or signal neither changes the reason nor
        // starts the grace time again, which would put off the kill.
        if (!device.process || device.endAsked)
            return;
        qCDebug(halvorFleet).noquote() << device.entry.name << "asked to end:" << reason;
        device.endReason = reason;
        device.endAsked = QElapsedTimer();
        device.endAsked->start();
        device.process->terminate();
    }

    // Called at each tick. A device already asked to end is only watched for its grace time; the
    // others are held against the two time limits.
    void watch()
    {
        for (const auto& each : devices_) {
            Device& device = *each;
            if (!device.process)
                continue;
            if (device.endAsked) {
                // After more than 10 seconds the process is killed. Until ended has run, later
                // ticks may do so again, which changes nothing.
                if (device.endAsked->elapsed() > EndGraceMs) {
                    qCDebug(halvorFleet).noquote() << device.entry.name << "did not end in time: killed";
                    device.process->kill();
                }
                continue;
            }
            // The limit for the whole device is tested first, so it gives the reason when both
            // have passed. It also holds during the check phase, when the stall limit does not.
            if (device.running.elapsed() > options_.deviceTimeoutMs)
                end(device, QStringLiteral("ran longer than %1").arg(Duration(options_.deviceTimeoutMs)));
            else if (!device.checking && device.sinceActivity.elapsed() > options_.stallTimeoutMs)
                end(device, QStringLiteral("no byte moved for %1").arg(Duration(options_.stallTimeoutMs)));
        }
    }

    void interrupt(int number)
    {
        // Said once; a further signal changes only the number used for the exit status, since end
        // keeps the first reason.
        if (signal_ == 0)
            WriteErr(
                QStringLiteral("halvorctl fleet: signal %1: cancelling the running devices").arg(number));
        // Set before the processes are asked to end: from here on startMore starts nothing and
        // ended does not queue a device again.
        signal_ = number;
        // ended knows an interrupted device by the first word of this reason, so the two texts
        // must be changed together.
        for (const auto& device : devices_)
            end(*device, QStringLiteral("interrupted by signal %1").arg(number));
        if (runningCount() == 0)
            loop_.quit();
    }

    void ended(Device& device, int code, QProcess::ExitStatus status)
    {
        if (!device.process)
            return;
        // The outcome may still lie in the buffers, so both channels are read to their end before
        // the process is deleted and before the outcome is judged.
        readOutput(device, true);
        readErrors(device, true);
        // Frees the device's place; the startMore calls below count on it.
        device.process.reset();
        const QJsonObject outcome = device.outcome;
        // Without a kind in the outcome the one known from before stays, at first "unknown".
        device.kind = outcome.value("kind").toString(device.kind);
        // The largest number of any attempt, so a second attempt that got less far does not lower
        // it.
        device.bytes = std::max<qint64>(device.bytes, outcome.value("bytes").toInteger());
        device.message = outcome.value("message").toString();
        // A process that proved its work and ended before the fleet's end for it (a time-out, a signal)
        // could reach it: its work stands, the end came too late to change it.
        const bool proven = status == QProcess::NormalExit && code == 0 && outcome.value("ok").toBool();
        const bool interrupted = !proven && device.endReason.startsWith(QStringLiteral("interrupted"));
        if (proven) {
            device.reason.clear();
        } else if (!device.endReason.isEmpty()) {
            // Tested before the crash, since a process the fleet killed after a time-out looks
            // like a crash; the time-out is the reason worth telling.
            device.reason = device.endReason;
        } else if (status == QProcess::CrashExit) {
            device.reason = QStringLiteral("ended by signal %1").arg(code);
        } else if (outcome.isEmpty()) {
            // With no outcome only the exit status is left to report, and the device is not tried
            // again.
            device.reason = QStringLiteral("ended without telling how (exit status %1)").arg(code);
        } else {
            device.reason = outcome.value("reason").toString(QStringLiteral("failed"));
        }
        qCDebug(halvorFleet).noquote().nospace()
            << device.entry.name << (status == QProcess::CrashExit ? " crashed: " : " ended: exit status ")
            << code << (device.reason.isEmpty() ? QString() : QStringLiteral(", reason: ") + device.reason);
        // Cleared for a further attempt; left set, end would refuse to act on the new process and
        // watch would kill it.
        device.endAsked.reset();
        device.endReason.clear();
        // Tried again only when the process itself said that it never connected; without an
        // outcome that is unknown, and a restore may have begun. With one retry, attempt 1 passes
        // the test 1 <= 1 and attempt 2 does not. A time-out before the connection may be tried
        // again, a signal not.
        const bool retry = !device.reason.isEmpty() && !interrupted && !outcome.isEmpty() &&
                           !outcome.value("connected").toBool() && device.attempts <= options_.retries &&
                           signal_ == 0;
        if (retry) {
            log(device, QStringLiteral("Not connected: %1; tried again").arg(device.reason), false);
            // At the end of the queue, so devices that have not had a turn go first. The log stays
            // open, as finish has not been called.
            queue_.push_back(&device);
            startMore();
            return;
        }
        // keep may still set a reason, for example when no name is free. The reason is therefore
        // read again below, and a save whose image could not be kept counts as failed.
        if (device.reason.isEmpty() && options_.mode == Mode::Save)
            keep(device, outcome);
        else if (options_.mode == Mode::Restore && device.reason.isEmpty())
            device.image = device.sourceImage;
        if (!device.reason.isEmpty())
            log(device, device.reason, false);
        finish(device, device.reason.isEmpty() ? Result::Ok
                       : interrupted           ? Result::Interrupted
                                               : Result::Failed);
    }

    // A save that succeeded: its image compared, then kept under its own name, or removed as unchanged.
    void keep(Device& device, const QJsonObject& outcome)
    {
        device.sha256 = outcome.value("sha256").toString();
        if (outcome.contains("changes"))
            device.changes = outcome.value("changes");
        // Left as none when the process compared nothing; reading it without this test would make
        // it false, which means unchanged.
        if (outcome.contains("changed"))
            device.changed = outcome.value("changed").toBool();
        if (outcome.contains("earlier_problem")) {
            const QString text = QStringLiteral("the earlier image %1 is broken (%2): the new image is kept")
                                     .arg(device.earlier, outcome.value("earlier_problem").toString());
            say(device, text);
            log(device, text, false);
        }
        const QString work = QDir(device.workFolder).filePath(device.stem + QStringLiteral(".hpi"));
        // Only a comparison that found no difference is false here; none is not equal to false, so
        // a first image goes on to be kept.
        if (options_.keepChangedOnly && device.changed == false) {
            // Returns without a reason and without an image: the device ends as ok, and finish
            // removes the new image with the working folder.
            log(device, QStringLiteral("unchanged, not kept"), false);
            return;
        }
        const QDir out(options_.outDir);
        // The search begins with the stem of the log and raises only the count, so the image
        // normally has its log's name and moves to another only when that has been taken since.
        const auto name = FleetFiles::ParseImageName(device.entry.name, device.stem + QStringLiteral(".hpi"));
        FleetFiles::ImageName candidate = name.value_or(FleetFiles::ImageName{});
        for (int tries = 0; tries < 1000; ++tries, ++candidate.count) {
            const QString stem = FleetFiles::Stem(device.entry.name, candidate);
            const QString target = out.filePath(stem + QStringLiteral(".hpi"));
            const QString checksum = ImageCheck::ChecksumPath(target);
            // Looked at before the rename: found only afterwards, an old checksum file would stand
            // in the way of an image that already has its name.
            if (FleetFiles::Exists(checksum))
                continue;
            bool taken = false;
            // The rename itself claims the name and replaces nothing. A name that is taken is no
            // error: the next count is tried.
            const QString problem = FleetFiles::RenameNoReplace(work, target, &taken);
            if (taken)
                continue;
            if (!problem.isEmpty()) {
                device.reason = QStringLiteral("the image could not be kept as %1: %2").arg(target, problem);
                return;
            }
            // Made after the rename, because the count may have changed and the line must hold the
            // name the image really got.
            const QString checksumProblem = keepChecksum(checksum, target, device.sha256);
            if (!checksumProblem.isEmpty()) {
                device.reason = checksumProblem;
                return;
            }
            // The image and its checksum file have their names for good only once the folder is on the disk.
            if (const QString flushed = FlushFolder(options_.outDir); !flushed.isEmpty()) {
                device.reason =
                    QStringLiteral("the folder %1 could not be flushed: %2").arg(options_.outDir, flushed);
                return;
            }
            // Set only when the image, its checksum file and the folder are all done; recordNight
            // and the hooks take a path here to mean that the image is kept.
            device.image = target;
            log(device, QStringLiteral("Kept as %1").arg(target), false);
            return;
        }
        device.reason = QStringLiteral("no free name for the image in %1").arg(options_.outDir);
    }

    // The image's checksum file beside its kept name, naming that name, made new.
    static QString keepChecksum(const QString& checksum, const QString& image, const QString& sha256)
    {
        QString problem;
        const int descriptor = FleetFiles::CreateNew(checksum, &problem);
        if (descriptor < 0)
            return QStringLiteral("the checksum file %1 cannot be made: %2").arg(checksum, problem);
        // The line has the form sha256sum uses: the digest in hex, two spaces, the file name
        // without its folder. The name is written in the bytes the file system uses.
        const QByteArray line =
            sha256.toLatin1() + "  " + QFile::encodeName(QFileInfo(image).fileName()) + '\n';
        // The flush is tried only after a complete write, and both must succeed; the descriptor is
        // closed in either case.
        const bool written = FleetFiles::WriteAll(descriptor, line) && FlushDescriptor(descriptor).isEmpty();
        Platform::CloseFile(descriptor);
        return written ? QString() : QStringLiteral("the checksum file %1 was not written").arg(checksum);
    }

    // Ends a device that could not get as far as a running process. There is no further attempt
    // after it, whatever --retries says. Because finish starts other devices, the caller must do
    // nothing more with this one.
    void fail(Device& device, const QString& reason)
    {
        device.reason = reason;
        say(device, reason);
        log(device, reason, false);
        finish(device, Result::Failed);
    }

    // The one place where a device ends, good or bad. The order matters: the log is closed before
    // a hook gets its path, the state is written before the hooks because it settles whether the
    // device is stale, and startMore comes last since it may finish further devices.
    void finish(Device& device, Result result)
    {
        device.result = result;
        device.seconds = double(device.running.elapsed()) / 1000.0;
        // In a save this also removes an image that was not kept. In a restore the folder belongs
        // to restoreFolder, whose reset removes it.
        if (!device.workFolder.isEmpty() && options_.mode == Mode::Save)
            FleetFiles::RemoveTree(device.workFolder);
        device.restoreFolder.reset();
        device.workFolder.clear();
        if (device.logDescriptor >= 0) {
            FlushDescriptor(device.logDescriptor);
            Platform::CloseFile(device.logDescriptor);
            device.logDescriptor = -1;
        }
        // Never taken back: one device that is not ok, an interrupted one included, makes the
        // whole run fail.
        if (result != Result::Ok)
            failed_ = true;
        if (options_.mode == Mode::Save)
            recordNight(device);
        WriteOut(endLine(device));
        writeReport();
        callHooks(device);
        startMore();
    }

    // The device's state in the output folder: how this night went, and what it now has.
    void recordNight(Device& device)
    {
        QString warning;
        // Read just before it is written. A file that cannot be used gives an empty state, which
        // then takes its place, so the history starts again from this night.
        DeviceState state = ReadState(options_.outDir, device.entry.name, &warning);
        if (!warning.isEmpty())
            say(device, warning);
        // Taken from the list of this run: the history goes by the device's name, and its address
        // may have changed.
        state.address = device.entry.address;
        Night night;
        night.started = device.started.isValid() ? device.started : LocalNow();
        // The stem without the name and its dash: for the device pump, pump-20240102-030405 gives
        // 20240102-030405.
        night.stamp = device.stem.mid(device.entry.name.size() + 1);
        night.result = ResultName(device.result);
        night.reason = device.reason;
        // The size of the kept file as it is on the disk; -1 when the image was dropped or never
        // finished.
        night.bytes = device.image.isEmpty() ? -1 : QFileInfo(device.image).size();
        night.changed = device.changed;
        night.kept = !device.image.isEmpty();
        night.image = device.image.isEmpty() ? QString() : QFileInfo(device.image).fileName();
        night.sha256 = device.image.isEmpty() ? QByteArray() : device.sha256.toLatin1();
        night.log = device.logPath.isEmpty() ? QString() : QFileInfo(device.logPath).fileName();
        // A device that got no stem has no stamp, and a night without one would be dropped at the
        // next reading. Its state is written all the same, with the last attempt as it was.
        if (!night.stamp.isEmpty())
            RecordNight(state, night);
        if (const QString problem = WriteState(options_.outDir, state); !problem.isEmpty())
            say(device, QStringLiteral("its state could not be written: ") + problem);
        // Kept for writeMetricsAndPage, which then need not read the file again.
        device.state = state;
        if (options_.staleAfterHours)
            device.stale = IsStale(state.lastSuccess.isValid() ? std::optional<QDateTime>(state.lastSuccess)
                                                               : std::nullopt,
                                   *options_.staleAfterHours, LocalNow());
    }

    // Starts the hooks for a device that has ended: the failure hook also for an interrupted or
    // stale one, the change hook unless the image was found unchanged. In a restore nothing is
    // compared, so each device restored calls it; nor is a state written there, so none is stale.
    void callHooks(const Device& device)
    {
        HookEvent event;
        event.device = device.entry.name;
        event.address = device.entry.address;
        event.image = device.image;
        event.reason = device.reason;
        event.result = ResultName(device.result);
        event.changes = device.changes.toObject();
        event.stale = device.stale;
        const auto call = [&](const QString& command, const QString& kind) {
            if (command.isEmpty())
                return;
            // The three calls share one event and differ only in its kind, which is set just
            // before each start.
            event.kind = kind;
            hooks_.start(command, event, device.logPath);
        };
        if (device.result != Result::Ok || device.stale)
            call(options_.onFailure, QStringLiteral("failure"));
        // A new image: one that changed, or the first (or one whose earlier image was broken).
        if (!device.image.isEmpty() && device.changed != false)
            call(options_.onChange, QStringLiteral("change"));
        call(options_.onDone, QStringLiteral("done"));
    }

    // A hook that failed or hung is said and reported; it never fails the backup.
    void hookEnded(const HookOutcome& outcome)
    {
        // A hook that ended well leaves no trace. Otherwise the problem is noted at the device,
        // found again by its name, and the exit status stays as it is.
        if (outcome.problem.isEmpty())
            return;
        for (const auto& device : devices_) {
            if (device->entry.name != outcome.event.device)
                continue;
            say(*device, outcome.problem);
            device->hookProblems << outcome.problem;
        }
        // A hook can end after its device's last report, so the report is written once more with
        // the problem in it.
        writeReport();
    }

    // After the run: the metrics file and the folder's page, from every device's state.
    void writeMetricsAndPage()
    {
        // A restore without --metrics has nothing to write here. With it, the metrics hold the
        // run's counts but no devices, as a restore keeps no state. A file that cannot be written
        // is said, but does not fail the run.
        if (options_.metricsPath.isEmpty() && options_.mode != Mode::Save)
            return;
        MetricsRun metrics;
        QList<PageDevice> page;
        const QDateTime now = LocalNow();
        for (const auto& device : devices_) {
            metrics.ok += device->result == Result::Ok;
            metrics.failed += device->result == Result::Failed;
            metrics.interrupted += device->result == Result::Interrupted;
            metrics.notRun += device->result == Result::NotRun;
            if (options_.mode != Mode::Save)
                continue;
            // A device this run did not reach has the state of its last night.
            const DeviceState state =
                device->state ? *device->state : ReadState(options_.outDir, device->entry.name);
            const auto when = [](const QDateTime& time) {
                return time.isValid() ? std::optional<QDateTime>(time) : std::nullopt;
            };
            std::optional<bool> stale;
            // Worked out again for all devices at one moment; without --stale-after it stays none,
            // and the page shows the device as not stale.
            if (options_.staleAfterHours)
                stale = IsStale(when(state.lastSuccess), *options_.staleAfterHours, now);
            metrics.devices << MetricsDevice{device->entry.name, when(state.lastSuccess),
                                             when(state.lastChange), state.lastResult, stale};
            PageDevice row;
            row.name = device->entry.name;
            row.address = device->entry.address;
            row.lastAttempt = state.lastAttempt;
            row.lastResult = state.lastResult;
            row.lastReason = state.lastReason;
            row.lastSuccess = state.lastSuccess;
            row.lastChange = state.lastChange;
            // The -1 for no image is not handed on: the row's size then stays unset.
            if (state.newestImageBytes >= 0)
                row.newestImageBytes = state.newestImageBytes;
            // The nights are listed newest first, so the first one has the newest log.
            row.newestLog = state.nights.isEmpty() ? QString() : state.nights.constFirst().log;
            row.stale = stale.value_or(false);
            for (const Night& night : state.nights)
                row.nights << PageNight{night.started, night.result, night.reason, night.changed,
                                        std::max<qint64>(night.bytes, 0)};
            page << row;
        }
        metrics.durationSeconds = double(startedAt_.msecsTo(now)) / 1000.0;
        metrics.ended = now;
        if (!options_.metricsPath.isEmpty()) {
            if (const QString problem = WriteMetrics(options_.metricsPath, metrics); !problem.isEmpty())
                WriteErr(QStringLiteral("halvorctl fleet: the metrics %1 could not be written: %2")
                             .arg(options_.metricsPath, problem));
        }
        if (options_.mode != Mode::Save)
            return;
        PageRun run;
        run.started = startedAt_;
        run.ended = now;
        run.version = QCoreApplication::applicationVersion();
        // Rounded up to whole hours for the page: 24.5 is shown as 25, while the test above uses
        // the exact number.
        if (options_.staleAfterHours)
            run.staleAfterHours = int(std::ceil(*options_.staleAfterHours));
        if (signal_ != 0)
            run.interruption = QStringLiteral("interrupted by signal %1").arg(signal_);
        const QString path = QDir(options_.outDir).filePath(QStringLiteral("index.html"));
        if (const QString problem = FleetFiles::WriteAtomically(path, StatusPageHtml(page, run));
            !problem.isEmpty())
            WriteErr(
                QStringLiteral("halvorctl fleet: the page %1 could not be written: %2").arg(path, problem));
    }

    // The line printed when a device ends, for example "pump (ADDRESS): FAILED, unknown, 0 bytes
    // in 2.0 s: REASON (log: PATH)". A result other than ok is in capitals so that it stands out.
    QString endLine(const Device& device) const
    {
        QString line =
            QStringLiteral("%1 (%2): %3, %4, %5 bytes in %6 s")
                .arg(device.entry.name, device.entry.address,
                     device.result == Result::Ok ? QStringLiteral("ok") : ResultName(device.result).toUpper(),
                     device.kind)
                .arg(device.bytes)
                .arg(Seconds(device.seconds));
        if (options_.mode == Mode::Save && device.changed)
            line += *device.changed ? QStringLiteral(", changed") : QStringLiteral(", unchanged");
        // The reason for a failure goes before the process's own message; only one of them is
        // shown.
        if (!device.reason.isEmpty())
            line += QStringLiteral(": ") + device.reason;
        else if (!device.message.isEmpty())
            line += QStringLiteral(": ") + device.message;
        if (device.result != Result::Ok && !device.logPath.isEmpty())
            line += QStringLiteral(" (log: %1)").arg(device.logPath);
        return line;
    }

    QString table() const
    {
        // The heading is a row like the others, so it counts for the column widths. Each row needs
        // as many cells as it has: CHANGED and its cells are added under the same condition.
        QList<QStringList> rows{{"NAME", "ADDRESS", "KIND", "RESULT", "BYTES", "SECONDS"}};
        if (options_.mode == Mode::Save)
            rows[0] << QStringLiteral("CHANGED");
        for (const auto& device : devices_) {
            QStringList row{
                device->entry.name,         device->entry.address,          device->kind,
                ResultName(device->result), QString::number(device->bytes), Seconds(device->seconds)};
            if (options_.mode == Mode::Save)
                row << (!device->changed   ? QStringLiteral("-")
                        : *device->changed ? QStringLiteral("yes")
                                           : QStringLiteral("no"));
            rows << row;
        }
        QList<qsizetype> widths(rows[0].size(), 0);
        for (const QStringList& row : rows)
            for (qsizetype c = 0; c < row.size(); ++c)
                widths[c] = std::max(widths[c], row[c].size());
        QString text;
        for (const QStringList& row : rows) {
            QString line;
            // Each cell is filled up to the widest of its column and two spaces: if "interrupted"
            // is the longest result, that column takes 11 + 2 = 13 characters. The last cell is
            // left as it is, so lines do not end in spaces.
            for (qsizetype c = 0; c < row.size(); ++c)
                line += c + 1 < row.size() ? row[c].leftJustified(widths[c] + 2) : row[c];
            text += (text.isEmpty() ? QString() : QStringLiteral("\n")) + line;
        }
        return text;
    }

    // One device in the report. It must be right at any moment, since the report is also written
    // while devices run or wait: texts not known yet, such as the reason or the image, are null. A
    // restored device shows the digest of the image it was given, but only once it has been
    // started.
    QJsonObject entry(const Device& device) const
    {
        QJsonArray lines;
        for (const QString& line : device.lastLines)
            lines.append(line);
        QJsonObject entry{
            {"name", device.entry.name},
            {"address", device.entry.address},
            {"kind", device.kind},
            {"result", ResultName(device.result)},
            {"ok", device.result == Result::Ok},
            {"reason", OrNull(device.reason)},
            {"message", device.message},
            {"log", OrNull(device.logPath)},
            {"image", OrNull(device.image)},
            {"bytes", QJsonValue(device.bytes)},
            {"seconds", std::round(device.seconds * 1000.0) / 1000.0},
            {"sha256", OrNull(options_.mode == Mode::Restore && device.result != Result::NotRun
                                  ? QString::fromLatin1(device.sourceSha256)
                                  : device.sha256)},
            {"last_lines", lines},
            {"hooks", QJsonArray::fromStringList(device.hookProblems)},
        };
        // Present only with --stale-after, so false means tested and not stale, never "not asked".
        if (options_.staleAfterHours)
            entry.insert("stale", device.stale);
        if (options_.mode == Mode::Save) {
            entry.insert("changed",
                         device.changed ? QJsonValue(*device.changed) : QJsonValue(QJsonValue::Null));
            entry.insert("changes", device.changes);
            entry.insert("earlier", OrNull(device.earlier));
        }
        return entry;
    }

    // Written after every device, so that a run killed outright still leaves how far it came.
    bool writeReport()
    {
        // No report asked for counts as written; otherwise run would take it for a failure.
        if (options_.reportPath.isEmpty())
            return true;
        QJsonArray entries;
        QJsonObject totals{{"devices", int(devices_.size())}};
        // One count for each value of Result, in the order of the enum.
        int counts[5] = {};
        int changed = 0;
        int unchanged = 0;
        for (const auto& device : devices_) {
            entries.append(entry(*device));
            ++counts[int(device->result)];
            // A device without a comparison is in neither count, so the two need not add up to the
            // number of devices.
            if (device->changed)
                ++(*device->changed ? changed : unchanged);
        }
        totals.insert("ok", counts[int(Result::Ok)]);
        totals.insert("failed", counts[int(Result::Failed)]);
        totals.insert("interrupted", counts[int(Result::Interrupted)]);
        totals.insert("not_run", counts[int(Result::NotRun)]);
        totals.insert("running", counts[int(Result::Running)]);
        totals.insert("changed", changed);
        totals.insert("unchanged", unchanged);
        // The whole report is built anew each time, and both "ended" and "signal" are null while
        // they do not apply.
        const QJsonObject report{
            {"schema", ReportSchema},
            {"version", QCoreApplication::applicationVersion()},
            {"command", options_.mode == Mode::Save ? QStringLiteral("save") : QStringLiteral("restore")},
            {"started", started_},
            {"ended", OrNull(ended_)},
            {"signal", signal_ != 0 ? QJsonValue(signal_) : QJsonValue(QJsonValue::Null)},
            {"totals", totals},
            {"devices", entries},
        };
        const QString problem = FleetFiles::WriteAtomically(
            options_.reportPath, QJsonDocument(report).toJson(QJsonDocument::Indented));
        if (problem.isEmpty())
            return true;
        WriteErr(QStringLiteral("halvorctl fleet: the report %1 could not be written: %2")
                     .arg(options_.reportPath, problem));
        return false;
    }

    // Declared first because hooks_ takes its time limit from it, and members are set up in the
    // order of their declaration.
    const FleetOptions options_;
    // Owns the devices for the whole run; none is removed, so the pointers in queue_ stay good.
    // Declared before loop_ and so destroyed after it, when the handlers are already disconnected.
    std::vector<std::unique_ptr<Device>> devices_;
    std::deque<Device*> queue_;
    QEventLoop loop_;
    HookRunner hooks_{options_.hookTimeoutMs};
    int jobs_ = 1;
    // The number of the last signal, 0 for none; anything else stops starts and further attempts.
    int signal_ = 0;
    bool failed_ = false;
    QString started_;
    QString ended_;
    QDateTime startedAt_;
};

Usage FleetUsage(const QString& lines)
{
    return {QStringLiteral("halvorctl fleet"), lines, QString()};
}

// Reads the command line into options. The exit status when the command ends here: its help was asked
// for, or the command line is wrong.
std::optional<int> ParseArguments(Mode mode, const QStringList& arguments, FleetOptions& options)
{
    options.mode = mode;
    // The options of both commands are made here, but only those added to the parser further down
    // belong to the command given. A new option needs both steps, and its line in the usage text.
    const QCommandLineOption devices(
        "devices",
        "The device list: one device a line, ADDRESS [NAME], the address as typed at Connect. NAME "
        "(default: the address with _ for :) names the device's files. From a word that starts with # "
        "to the end of the line is a comment. The whole file is checked before any device is contacted.",
        "FILE");
    const QCommandLineOption out("out",
                                 "The folder of the images, made if missing: NAME-YYYYMMDD-HHMMSS.hpi for "
                                 "each device, and beside it its checksum file (.hpi.sha256) and its log "
                                 "(.log). It is locked for the run (DIR/halvorctl.lock); no file in it is "
                                 "ever replaced and no link in it followed.",
                                 "DIR");
    const QCommandLineOption confirm("confirm",
                                     "Type WORD at every device's restore question; the restores run only "
                                     "when it is Restore (in any case). Required.",
                                     "WORD");
    const QCommandLineOption jobs(
        "jobs",
        QStringLiteral("How many devices run at the same time (default %1, at most %2), each in a process "
                       "of its own.")
            .arg(DefaultJobs)
            .arg(MaxJobs),
        "N");
    const QCommandLineOption report("report",
                                    "Also write how every device ended as JSON to FILE.json, anew after "
                                    "every device.",
                                    "FILE.json");
    const QCommandLineOption prefix("prefix", "Complete an address without dots with P instead of 192.168.1.",
                                    "P");
    const QCommandLineOption keepChangedOnly(
        "keep-changed-only", "Keep a new image only when it differs from the device's newest "
                             "earlier image in DIR, read whole now; an unchanged one is removed with its "
                             "checksum file (its log stays). A device's first image, and one whose earlier "
                             "image is broken, is always kept.");
    const QCommandLineOption notAnImageOk(
        "not-an-image-ok", "Write a file without partition header or trailer to the stream devices.");
    const QCommandLineOption ignoreChecksum(
        "ignore-checksum", "Restore the image even where its checksum file (IMAGE.sha256) names another "
                           "digest. Without it such an image is refused before any device is touched.");
    const QCommandLineOption logDir("log-dir",
                                    "Write a log for each device into DIR, made if missing: "
                                    "NAME-YYYYMMDD-HHMMSS.log. Without it no log is written.",
                                    "DIR");
    const QCommandLineOption deviceTimeout(
        "device-timeout",
        "A device that runs longer than T fails (default 2h). T: seconds, or a number with s, m or h.", "T");
    const QCommandLineOption stallTimeout("stall-timeout",
                                          "A device that moves no byte for T fails (default 120s).", "T");
    const QCommandLineOption retries(
        "retries",
        QStringLiteral("Try a device whose connection failed before any byte moved again, up to N times "
                       "(default %1); a restore that began sending is never tried again.")
            .arg(DefaultRetries),
        "N");
    const QCommandLineOption onFailure(
        "on-failure",
        "Run CMD for every device that failed (or is stale): its name, address, image, reason "
        "and changes in HALVOR_* variables; split into words, never run by a shell unless CMD "
        "names one. A hook that fails or hangs is reported, never fails the run.",
        "CMD");
    const QCommandLineOption onChange("on-change", "Run CMD for every device whose image changed.", "CMD");
    const QCommandLineOption onDone("on-done", "Run CMD for every device that ended, however it ended.",
                                    "CMD");
    const QCommandLineOption hookTimeout(
        "hook-timeout", "A hook that runs longer than T is ended and reported (default 60s).", "T");
    const QCommandLineOption staleAfter(
        "stale-after",
        "A device whose last success is older than HOURS (or that never succeeded) is stale: "
        "in the report, the page, the metrics and an --on-failure call.",
        "HOURS");
    const QCommandLineOption metrics(
        "metrics",
        "Write the fleet's metrics to FILE in the text format of node_exporter's textfile "
        "collector, after the run.",
        "FILE");
    const QCommandLineOption keepLast(
        "keep-last", "After the run, prune each device's images as fleet prune does: keep its N newest.",
        "N");
    const QCommandLineOption keepDaily(
        "keep-daily", "Keep the newest image of each of the last N days that have one.", "N");
    const QCommandLineOption keepWeekly(
        "keep-weekly", "Keep the newest image of each of the last N weeks that have one.", "N");
    const QCommandLineOption keepMonthly(
        "keep-monthly",
        "Keep the newest image of each of the last N months that have one. The "
        "newest whole image of a device is never removed.",
        "N");
    const QCommandLineOption removeBroken(
        "remove-broken", "With a --keep- option: remove broken images too (else left alone).");
    const QCommandLineOption from("from",
                                  "Instead of IMAGE: each device gets its own newest whole image from the "
                                  "fleet folder DIR, by its name.",
                                  "DIR");
    const QCommandLineOption asOf("as-of",
                                  "With --from: the newest whole image at or before DATE "
                                  "(YYYY-MM-DD[THH:MM[:SS]], local time), or latest (default).",
                                  "DATE");
    // The same for save and restore, so they are kept in one list and added to either.
    const QList<QCommandLineOption> alarms{onFailure, onChange, onDone, hookTimeout, staleAfter, metrics};
    const bool save = mode == Mode::Save;
    CommandLine parser(
        FleetUsage(QString::fromLatin1(save ? SaveUsage : RestoreUsage)),
        save ? QStringLiteral("Save every device of the device list at once, each with a session "
                              "of its own,\ninto DIR, and print a table of the results.")
             : QStringLiteral("Restore IMAGE to every device of the device list at once, each "
                              "with a session\nof its own, and print a table of the results."));
    if (save) {
        parser.add({devices, out, jobs, report, prefix, keepChangedOnly, deviceTimeout, stallTimeout, retries,
                    keepLast, keepDaily, keepWeekly, keepMonthly, removeBroken});
        parser.add(alarms);
    } else {
        parser.add({devices, confirm, jobs, report, prefix, notAnImageOk, ignoreChecksum, logDir,
                    deviceTimeout, stallTimeout, retries, from, asOf});
        parser.add(alarms);
        parser.describe("IMAGE",
                        "The image to restore. It is only read: every device gets a copy of its own.");
    }
    // Set when the command line is wrong or only help was asked for; the value is the exit status.
    if (const std::optional<int> ended = parser.parse(arguments))
        return ended;
    const QStringList positional = parser.positionalArguments();
    options.devicesFile = parser.value(devices);
    // Relative paths are made absolute once, here, so messages and reports name the file in full.
    if (parser.isSet(report))
        options.reportPath = QDir::cleanPath(QDir::current().absoluteFilePath(parser.value(report)));
    options.prefix = parser.value(prefix);
    if (options.devicesFile.isEmpty())
        return parser.error(QStringLiteral("--devices FILE is required"));
    if (parser.isSet(jobs)) {
        // 0 is refused for a reason: startMore would never find a free place and no device would
        // run.
        const std::optional<int> count = ParseWholeNumber(parser.value(jobs), 1, MaxJobs);
        if (!count)
            return parser.error(QStringLiteral("--jobs takes a whole number from 1 to %1").arg(MaxJobs));
        options.jobs = *count;
    }
    if (parser.isSet(retries)) {
        // Here 0 is allowed and means a single attempt for each device.
        const std::optional<int> count = ParseWholeNumber(parser.value(retries), 0, MaxRetries);
        if (!count)
            return parser.error(
                QStringLiteral("--retries takes a whole number from 0 to %1").arg(MaxRetries));
        options.retries = *count;
    }
    // Each option is paired with the field it fills. One that is not given leaves the default of
    // FleetOptions in place.
    for (const auto& [option, target] : {std::pair{&deviceTimeout, &options.deviceTimeoutMs},
                                         std::pair{&stallTimeout, &options.stallTimeoutMs},
                                         std::pair{&hookTimeout, &options.hookTimeoutMs}}) {
        if (!parser.isSet(*option))
            continue;
        const std::optional<qint64> ms = ParseDuration(parser.value(*option));
        if (!ms)
            return parser.error(QStringLiteral("--%1 takes a duration: seconds, or a number with s, m or h")
                                    .arg(option->names().constFirst()));
        *target = *ms;
    }
    for (const auto& [option, target] :
         {std::pair{&onFailure, &options.onFailure}, std::pair{&onChange, &options.onChange},
          std::pair{&onDone, &options.onDone}}) {
        if (!parser.isSet(*option))
            continue;
        *target = parser.value(*option);
        // Tested now, so that a hook that cannot work is found before the run and not when the
        // first device has failed.
        if (const QString problem = HookCommandProblem(*target); !problem.isEmpty())
            return parser.error(QStringLiteral("--%1: %2").arg(option->names().constFirst(), problem));
    }
    if (parser.isSet(staleAfter)) {
        options.staleAfterHours = ParseHours(parser.value(staleAfter));
        if (!options.staleAfterHours)
            return parser.error(QStringLiteral("--stale-after takes a number of hours"));
    }
    if (parser.isSet(metrics))
        options.metricsPath = QDir::cleanPath(QDir::current().absoluteFilePath(parser.value(metrics)));
    if (save) {
        for (const auto& [option, target] : {std::pair{&keepLast, &options.retention.keepLast},
                                             std::pair{&keepDaily, &options.retention.keepDaily},
                                             std::pair{&keepWeekly, &options.retention.keepWeekly},
                                             std::pair{&keepMonthly, &options.retention.keepMonthly}}) {
            if (!parser.isSet(*option))
                continue;
            const std::optional<int> count = ParseKeepCount(parser.value(*option));
            if (!count)
                return parser.error(QStringLiteral("--%1 takes a whole number or unlimited")
                                        .arg(option->names().constFirst()));
            *target = *count;
        }
        options.removeBroken = parser.isSet(removeBroken);
        // RunFleet prunes only when a --keep- option is given, so alone this option would do
        // nothing; it is refused rather than ignored.
        if (options.removeBroken && options.retention.empty())
            return parser.error(QStringLiteral("--remove-broken goes with a --keep- option"));
        if (!positional.isEmpty())
            return parser.error(QStringLiteral("unexpected argument: ") + positional.first());
        if (parser.value(out).isEmpty())
            return parser.error(QStringLiteral("--out DIR is required"));
        options.outDir = QDir::cleanPath(QDir::current().absoluteFilePath(parser.value(out)));
        options.keepChangedOnly = parser.isSet(keepChangedOnly);
        // A save is complete here; what follows concerns only a restore.
        return std::nullopt;
    }
    if (parser.isSet(from)) {
        if (!positional.isEmpty())
            return parser.error(QStringLiteral("give either IMAGE or --from DIR"));
        options.from = QDir::cleanPath(QDir::current().absoluteFilePath(parser.value(from)));
        if (parser.isSet(asOf)) {
            const AsOf date = ParseAsOf(parser.value(asOf));
            if (!date.valid)
                return parser.error(QStringLiteral("--as-of takes YYYY-MM-DD[THH:MM[:SS]] or latest"));
            // None for "latest", which is the same as leaving --as-of out.
            options.asOf = date.until;
        }
    } else if (parser.isSet(asOf)) {
        return parser.error(QStringLiteral("--as-of goes with --from DIR"));
    } else if (positional.size() != 1) {
        return parser.error(positional.isEmpty() ? QStringLiteral("give the IMAGE to restore")
                                                 : QStringLiteral("give exactly one IMAGE"));
    } else {
        options.image = QDir::cleanPath(QDir::current().absoluteFilePath(positional.first()));
    }
    if (!parser.isSet(confirm))
        return parser.error(
            QStringLiteral("a fleet restore overwrites every device: give --confirm Restore"));
    options.confirm = parser.value(confirm);
    options.notAnImageOk = parser.isSet(notAnImageOk);
    options.ignoreChecksum = parser.isSet(ignoreChecksum);
    if (parser.isSet(logDir))
        options.logDir = QDir::cleanPath(QDir::current().absoluteFilePath(parser.value(logDir)));
    // With --from there is no single file to look for; RunFleet searches that folder for each
    // device instead.
    if (options.from.isEmpty() && !QFileInfo(options.image).isFile())
        return parser.error(QStringLiteral("no such image file: ") + options.image);
    return std::nullopt;
}

// How many devices can run at once with the open files the system grants.
int JobsTheDescriptorsAllow(int jobs)
{
    // A negative answer means that no limit is known, and the number asked for stands.
    const qint64 limit = Platform::RaiseOpenFileLimit();
    if (limit < 0)
        return jobs;
    // With 256 open files (256 - 32) / 8 = 28 devices can run. Below 40 the sum gives less than
    // one, and the run goes on with a single device.
    const qint64 fit = std::max<qint64>(1, (limit - OwnDescriptors) / DescriptorsPerDevice);
    if (fit >= jobs)
        return jobs;
    WriteErr(
        QStringLiteral("halvorctl fleet: with at most %1 open files, %2 devices run at once instead of %3")
            .arg(limit)
            .arg(fit)
            .arg(jobs));
    return int(fit);
}

} // namespace

int RunFleet(const QStringList& arguments)
{
    // Without an argument value(0) gives an empty text instead of failing, and the message below
    // asks for a command.
    const QString command = arguments.value(0);
    if (command == QStringLiteral("prune"))
        return RunFleetPrune(arguments.mid(1));
    if (command != QStringLiteral("save") && command != QStringLiteral("restore")) {
        const QString problem = command.isEmpty() ? QStringLiteral("give save or restore")
                                                  : QStringLiteral("unknown fleet command: ") + command;
        return UsageError(FleetUsage(QString::fromLatin1(SaveUsage) + RestoreUsage), problem);
    }
    const Mode mode = command == QStringLiteral("save") ? Mode::Save : Mode::Restore;
    const Usage usage = FleetUsage(QString::fromLatin1(mode == Mode::Save ? SaveUsage : RestoreUsage));
    FleetOptions options;
    // Nothing has been made or locked yet, so a wrong command line leaves no trace on the disk.
    if (const std::optional<int> ended = ParseArguments(mode, arguments.mid(1), options))
        return *ended;

    const DeviceList list = ReadDeviceList(options.devicesFile, options.prefix);
    if (!list.error.isEmpty()) {
        // One line for each bad line of the file, each its own "halvorctl fleet:" line.
        const QStringList problems = list.error.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (qsizetype k = 0; k + 1 < problems.size(); ++k)
            WriteErr(QStringLiteral("halvorctl fleet: ") + problems.at(k));
        // The last problem goes through UsageError, so the usage is tied to it alone and not
        // repeated for each bad line.
        return UsageError(usage, problems.constLast());
    }
    if (list.devices.isEmpty())
        return UsageError(usage, QStringLiteral("%1 names no device").arg(options.devicesFile));

    // The run's folder is its own while it runs: locked, and what an interrupted run left in it removed.
    const QString folder = mode == Mode::Save ? options.outDir : options.logDir;
    // Declared out here so that it lives through the run, the clean-up and the retention, not just
    // the block that takes it.
    FleetFiles::FolderLock lock;
    if (!folder.isEmpty()) {
        if (!QDir().mkpath(folder)) {
            WriteErr(QStringLiteral("halvorctl fleet: cannot create the folder %1").arg(folder));
            return 2;
        }
        lock = FleetFiles::LockFolder(folder);
        if (!lock.file) {
            WriteErr(QStringLiteral("halvorctl fleet: ") + lock.problem);
            // A folder held by another run has an exit status of its own, so a script can wait and
            // try again; other troubles with the lock give 2.
            return lock.heldByOther ? ExitLocked : 2;
        }
    }
    if (mode == Mode::Save) {
        const QString work = QDir(options.outDir).filePath(QStringLiteral("halvorctl.work"));
        // Done only with the lock held: before that, the folder could be the one another run is
        // working in.
        if (!FleetFiles::RemoveTree(work) || !QDir().mkdir(work)) {
            WriteErr(QStringLiteral("halvorctl fleet: cannot make the working folder %1").arg(work));
            return 1;
        }
    }
    if (options.mode == Mode::Restore && !options.from.isEmpty()) {
        // Each device its own image, chosen and verified whole before any device is contacted; a device
        // without one stops the run before it begins.
        bool missing = false;
        for (const FleetDevice& device : list.devices) {
            QStringList skipped;
            QByteArray sha256;
            // Without --as-of the newest whole image is asked for. The images passed over are said
            // even when one is found, so it is clear why a newer one was not taken.
            const QString image = ImageAsOf(options.from, device.name, options.asOf, &skipped, &sha256);
            for (const QString& line : skipped)
                WriteErr(QStringLiteral("halvorctl fleet: %1: %2").arg(device.name, line));
            if (image.isEmpty()) {
                WriteErr(QStringLiteral("halvorctl fleet: %1: no whole image in %2%3")
                             .arg(device.name, options.from,
                                  options.asOf
                                      ? QStringLiteral(" at or before ") + options.asOf->toString(Qt::ISODate)
                                      : QString()));
                // The search goes on, so one run names all the devices that lack an image and not
                // just the first.
                missing = true;
                continue;
            }
            WriteErr(QStringLiteral("halvorctl fleet: %1: restores %2").arg(device.name, image));
            // Kept under the device's name, by which FleetRun looks it up.
            options.fromImages.insert(device.name, {image, sha256});
        }
        if (missing)
            return 1;
    } else if (options.mode == Mode::Restore) {
        QFile image(options.image);
        Sha256 hash;
        // The file is read whole once, which also shows before any device is contacted that it can
        // be read. The digest found here is the one each device's entry in the report shows.
        if (!image.open(QIODevice::ReadOnly) || !hash.addAll(image)) {
            WriteErr(QStringLiteral("halvorctl fleet: the image %1 cannot be read: %2")
                         .arg(options.image, image.errorString()));
            return 2;
        }
        options.imageSha256 = hash.hex();
        // Once for the whole fleet, before any device: each device gets a copy without its checksum file.
        const ImageCheck::ChecksumCheck checksum =
            ImageCheck::CheckChecksum(options.image, options.imageSha256);
        // Only a checksum file that speaks against the image stops the run, and --ignore-checksum
        // overrides it.
        if (checksum.refutes() && !options.ignoreChecksum) {
            WriteErr(QStringLiteral("halvorctl fleet: the image may be corrupt: ") + checksum.problem +
                     QStringLiteral(" (give --ignore-checksum to restore it anyway)"));
            return 1;
        }
    }
    // Asked last, when the run is sure to begin, so its message about fewer devices does not
    // appear for a run that was refused.
    const int jobs = JobsTheDescriptorsAllow(options.jobs);
    FleetRun run(options, list.devices);
    int status = run.run(jobs);
    if (mode == Mode::Save)
        FleetFiles::RemoveTree(QDir(options.outDir).filePath(QStringLiteral("halvorctl.work")));
    // Retention after a run that was not broken off, the folder still locked.
    if (mode == Mode::Save && !options.retention.empty() && status < 128) {
        // A run in which devices failed, status 1, is pruned all the same; only one ended by a
        // signal, with 128 or more, is not.
        PruneReport pruned;
        const QString problems =
            ApplyRetention(options.outDir, options.retention, false, options.removeBroken, &pruned);
        for (const QString& line : PruneLines(pruned, false))
            WriteOut(line);
        for (const QString& line : problems.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            WriteErr(QStringLiteral("halvorctl fleet: ") + line);
            // A problem with pruning turns a good run into a failed one, but does not hide a
            // failure that was there before.
            status = std::max(status, 1);
        }
    }
    return status;
}

#include "Fleet.h"

#include "ConsoleView.h"
#include "DeviceList.h"
#include "DeviceRun.h"
#include "base/TestSettings.h"
#include "commands/ImageCheck.h"

#include <QCalendar>
#include <QCommandLineParser>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QThread>

#include <openssl/crypto.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace {

constexpr int DefaultJobs = 4;
constexpr int MaxJobs = 64;

const char* const SaveUsage =
    "Usage: halvorctl fleet save --devices FILE --out DIR [--jobs N] [--report FILE.json]\n"
    "                            [--keep-changed-only] [--prefix P]\n";
const char* const RestoreUsage =
    "Usage: halvorctl fleet restore --devices FILE IMAGE --confirm Restore [--jobs N]\n"
    "                               [--report FILE.json] [--not-an-image-ok] [--ignore-checksum]\n"
    "                               [--prefix P] [--log-dir DIR]\n";

enum class Mode { Save, Restore };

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
    bool keepChangedOnly = false;
    bool notAnImageOk = false;
    bool ignoreChecksum = false; // restore: even when IMAGE.sha256 names another digest
};

// How one device ended.
struct Outcome {
    DeviceRunResult run;
    QString image;     // the image kept (save) or restored (restore); empty for none
    QByteArray sha256; // of the new image
    double seconds = 0;
    std::optional<bool> changed;                // none: no earlier image to compare with, or the save failed
    std::optional<ImageCheck::Changes> changes; // FTP images that were compared
    QStringList lines;                          // the device's log lines
};

// An image of the device in the output folder: NAME-YYYYMMDD-HHMMSS[-N].hpi.
struct ImageName {
    QString stamp; // YYYYMMDD-HHMMSS
    int count = 1; // 1 without a collision count, else N
    bool operator<(const ImageName& other) const
    {
        return stamp != other.stamp ? stamp < other.stamp : count < other.count;
    }
};

QRegularExpression ImagePattern(const QString& name)
{
    return QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(name) +
                              QStringLiteral("-(\\d{8}-\\d{6})(?:-(\\d+))?\\.hpi$"));
}

std::optional<ImageName> ParseImageName(const QRegularExpression& pattern, const QString& fileName)
{
    const QRegularExpressionMatch match = pattern.match(fileName);
    if (!match.hasMatch())
        return std::nullopt;
    ImageName image{match.captured(1), 1};
    if (match.hasCaptured(2)) {
        bool ok = false;
        image.count = match.captured(2).toInt(&ok);
        if (!ok || image.count < 2)
            return std::nullopt;
    }
    return image;
}

// The newest image of the device in folder that is older than the new one, by the stamp in the name.
QString EarlierImage(const QString& folder, const QString& name, const QString& newImage)
{
    const QRegularExpression pattern = ImagePattern(name);
    const auto newName = ParseImageName(pattern, QFileInfo(newImage).fileName());
    if (!newName)
        return {};
    std::optional<ImageName> best;
    QString bestFile;
    const QStringList files = QDir(folder).entryList({name + QStringLiteral("-*.hpi")}, QDir::Files);
    for (const QString& file : files) {
        const auto candidate = ParseImageName(pattern, file);
        if (!candidate || !(*candidate < *newName) || (best && !(*best < *candidate)))
            continue;
        best = candidate;
        bestFile = file;
    }
    return best ? QDir(folder).filePath(bestFile) : QString();
}

// The digest from the checksum file a save leaves beside its image; empty when it has none.
QByteArray DigestFromChecksumFile(const QString& image)
{
    QFile file(ImageCheck::ChecksumPath(image));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray digest = file.read(64);
    const bool hex = digest.size() == 64 && std::all_of(digest.cbegin(), digest.cend(), [](char c) {
                         return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                     });
    return hex ? digest : QByteArray();
}

// One device's command on a thread of its own, with its own session and event loop.
class DeviceThread : public QThread {
public:
    // Where the threads say that they have ended, by their index.
    class Ends {
    public:
        void add(qsizetype index)
        {
            // Told while locked: the main thread may destroy this as soon as the last one is taken.
            const std::lock_guard lock(mutex_);
            ended_.push_back(index);
            changed_.notify_one();
        }
        qsizetype take()
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return !ended_.empty(); });
            const qsizetype index = ended_.front();
            ended_.pop_front();
            return index;
        }

    private:
        std::mutex mutex_;
        std::condition_variable changed_;
        std::deque<qsizetype> ended_;
    };

    DeviceThread(const FleetOptions& fleet, FleetDevice device, QString image, QString logPath,
                 qsizetype index, Ends* ends)
        : fleet_(fleet)
        , device_(std::move(device))
        , image_(std::move(image))
        , logPath_(std::move(logPath))
        , index_(index)
        , ends_(ends)
    {
    }

    const FleetDevice& device() const { return device_; }

    // Once the thread has finished.
    Outcome outcome() const
    {
        std::lock_guard lock(mutex_);
        return outcome_;
    }

protected:
    void run() override
    {
        QElapsedTimer timer;
        timer.start();
        Outcome outcome = fleet_.mode == Mode::Save ? save() : restore();
        outcome.seconds = double(timer.elapsed()) / 1000.0;
        if (outcome.run.message.isEmpty() && !outcome.lines.isEmpty())
            outcome.run.message = outcome.lines.last();
        // Saving and checking images uses OpenSSL on this thread (the images' digests, libzip's random
        // names for its temporary files). OpenSSL keeps some state per thread and frees it when the
        // thread exits, which is after wait() has returned: by then the program may be exiting, and
        // OpenSSL's exit handler destroys the locks that this freeing takes. Freed here, before the
        // fleet hears that this device has ended, the thread is done with OpenSSL before the program
        // can exit.
        OPENSSL_thread_stop();
        {
            const std::lock_guard lock(mutex_);
            outcome_ = std::move(outcome);
        }
        ends_->add(index_);
    }

private:
    DeviceRunOptions runOptions(Outcome* outcome) const
    {
        DeviceRunOptions options;
        options.address = device_.address;
        options.yes = true;
        options.overwrite = false;
        options.interactive = false;
        options.progress = false;
        options.logPath = logPath_;
        // The prefix is set once for the whole program before the devices start.
        options.onLine = [outcome](const QString& line) { outcome->lines.append(line); };
        return options;
    }

    Outcome save() const
    {
        Outcome outcome;
        DeviceRunOptions options = runOptions(&outcome);
        options.image = image_;
        outcome.run = RunSave(options);
        if (!outcome.run.ok || !QFileInfo::exists(image_))
            return outcome;
        outcome.image = image_;
        const QString folder = QFileInfo(image_).absolutePath();
        const QString earlier = EarlierImage(folder, device_.name, image_);
        if (earlier.isEmpty()) {
            outcome.sha256 = DigestFromChecksumFile(image_);
            if (outcome.sha256.isEmpty())
                outcome.sha256 = ImageCheck::Verify(image_).sha256;
            return outcome;
        }
        const ImageCheck::Report older = ImageCheck::Verify(earlier);
        const ImageCheck::Report newer = ImageCheck::Verify(image_);
        outcome.sha256 = newer.sha256;
        const ImageCheck::Changes changes = ImageCheck::Compare(older, newer);
        outcome.changed = changes.changed;
        if (newer.kind == ImageCheck::Kind::Ftp && older.kind == ImageCheck::Kind::Ftp)
            outcome.changes = changes;
        if (fleet_.keepChangedOnly && !changes.changed) {
            if (QFile::remove(image_))
                outcome.image.clear();
            else
                outcome.run.message += QStringLiteral(" (the unchanged image could not be removed)");
        }
        return outcome;
    }

    // The restore reads a copy of the image in a folder of its own: an FTP restore puts its archive
    // and working folder beside the image it is given, under names every device would share.
    Outcome restore() const
    {
        Outcome outcome;
        outcome.image = image_;
        outcome.sha256 = fleet_.imageSha256;
        const QTemporaryDir folder(QDir::temp().filePath(QStringLiteral("halvorctl-restore-XXXXXX")));
        if (!folder.isValid()) {
            outcome.run.message =
                QStringLiteral("No temporary folder for the image: ") + folder.errorString();
            return outcome;
        }
        const QString copy = folder.filePath(QFileInfo(image_).fileName());
        QFile source(image_);
        if (!source.copy(copy)) {
            outcome.run.message =
                QStringLiteral("The image could not be copied to %1: %2").arg(copy, source.errorString());
            return outcome;
        }
        DeviceRunOptions options = runOptions(&outcome);
        options.image = copy;
        options.confirm = fleet_.confirm;
        options.notAnImageOk = fleet_.notAnImageOk;
        options.ignoreChecksum = fleet_.ignoreChecksum;
        outcome.run = RunRestore(options);
        return outcome;
    }

    const FleetOptions fleet_;
    const FleetDevice device_;
    const QString image_;
    const QString logPath_;
    const qsizetype index_;
    Ends* const ends_;
    mutable std::mutex mutex_;
    Outcome outcome_;
};

QString YesNo(const std::optional<bool>& value)
{
    return !value ? QStringLiteral("-") : *value ? QStringLiteral("yes") : QStringLiteral("no");
}

QString Seconds(double seconds)
{
    return QString::number(seconds, 'f', 1);
}

QString EndLine(const FleetDevice& device, const Outcome& outcome, Mode mode)
{
    QString line = QStringLiteral("%1 (%2): %3, %4, %5 bytes in %6 s")
                       .arg(device.name, device.address,
                            outcome.run.ok ? QStringLiteral("ok") : QStringLiteral("FAILED"),
                            ImageCheck::KindName(outcome.run.kind))
                       .arg(outcome.run.bytes)
                       .arg(Seconds(outcome.seconds));
    if (mode == Mode::Save && outcome.changed)
        line += *outcome.changed ? QStringLiteral(", changed") : QStringLiteral(", unchanged");
    if (!outcome.run.message.isEmpty())
        line += QStringLiteral(": ") + outcome.run.message;
    return line;
}

QString Table(const QList<FleetDevice>& devices, const std::vector<Outcome>& outcomes, Mode mode)
{
    QList<QStringList> rows{{"NAME", "ADDRESS", "KIND", "RESULT", "BYTES", "SECONDS"}};
    if (mode == Mode::Save)
        rows[0] << QStringLiteral("CHANGED");
    for (qsizetype i = 0; i < devices.size(); ++i) {
        const Outcome& outcome = outcomes[size_t(i)];
        QStringList row{devices[i].name,
                        devices[i].address,
                        ImageCheck::KindName(outcome.run.kind),
                        outcome.run.ok ? QStringLiteral("ok") : QStringLiteral("failed"),
                        QString::number(outcome.run.bytes),
                        Seconds(outcome.seconds)};
        if (mode == Mode::Save)
            row << YesNo(outcome.changed);
        rows << row;
    }
    QList<qsizetype> widths(rows[0].size(), 0);
    for (const QStringList& row : rows) {
        for (qsizetype c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], row[c].size());
    }
    QString text;
    for (const QStringList& row : rows) {
        QString line;
        for (qsizetype c = 0; c < row.size(); ++c)
            line += c + 1 < row.size() ? row[c].leftJustified(widths[c] + 2) : row[c];
        text += (text.isEmpty() ? QString() : QStringLiteral("\n")) + line;
    }
    return text;
}

QJsonValue OrNull(const QString& text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

QJsonObject ReportEntry(const FleetDevice& device, const Outcome& outcome, Mode mode)
{
    QJsonObject entry{
        {"name", device.name},
        {"address", device.address},
        {"kind", ImageCheck::KindName(outcome.run.kind)},
        {"image", OrNull(outcome.image)},
        {"ok", outcome.run.ok},
        {"bytes", QJsonValue(outcome.run.bytes)},
        {"seconds", std::round(outcome.seconds * 1000.0) / 1000.0},
        {"sha256", OrNull(QString::fromLatin1(outcome.sha256))},
        {"message", outcome.run.message},
    };
    if (mode == Mode::Save) {
        entry.insert("changed",
                     outcome.changed ? QJsonValue(*outcome.changed) : QJsonValue(QJsonValue::Null));
        QJsonValue changes(QJsonValue::Null);
        if (outcome.changes) {
            changes = QJsonObject{{"added", QJsonArray::fromStringList(outcome.changes->added)},
                                  {"removed", QJsonArray::fromStringList(outcome.changes->removed)},
                                  {"modified", QJsonArray::fromStringList(outcome.changes->modified)}};
        }
        entry.insert("changes", changes);
    }
    return entry;
}

// The empty text when written, else why not.
QString WriteReport(const QString& path, const QList<FleetDevice>& devices,
                    const std::vector<Outcome>& outcomes, Mode mode)
{
    QJsonArray entries;
    for (qsizetype i = 0; i < devices.size(); ++i)
        entries.append(ReportEntry(devices[i], outcomes[size_t(i)], mode));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    file.write(QJsonDocument(QJsonObject{{"devices", entries}}).toJson(QJsonDocument::Indented));
    return file.commit() ? QString() : file.errorString();
}

// A fresh image and log name for the device, stamped with the local time now.
void NewImageNames(const QString& folder, const QString& name, QString* image, QString* log)
{
    const QString base = name + QLatin1Char('-') + QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss");
    const QDir dir(folder);
    for (int count = 1;; ++count) {
        const QString stem = count == 1 ? base : base + QLatin1Char('-') + QString::number(count);
        *image = dir.filePath(stem + QStringLiteral(".hpi"));
        *log = dir.filePath(stem + QStringLiteral(".log"));
        if (!QFileInfo::exists(*image) && !QFileInfo::exists(ImageCheck::ChecksumPath(*image)) &&
            !QFileInfo::exists(*log))
            return;
    }
}

QString LogName(const QString& folder, const QString& name)
{
    QString image;
    QString log;
    NewImageNames(folder, name, &image, &log);
    return log;
}

// Qt sets up some process-wide tables the first time they are used: the system locale's data, the
// Gregorian calendar (both for the log lines' time stamps) and the types of a socket notifier's
// signals (made known to its type registry when the first socket connects). Each is made under a
// write lock of Qt's own, which the devices would all queue on when they start at once. Made here,
// before the first device thread starts (QThread::start orders the two), they are only ever read
// by the devices. The queueing is no fault, but a thread checker cannot see the locks inside a Qt
// that is not built with it, and would report it as a race.
void SetUpQtTablesForThreads()
{
    QLocale::system();
    QCalendar();
    qRegisterMetaType<QSocketDescriptor>();
    qRegisterMetaType<QSocketNotifier::Type>();
}

// Runs every device, at most jobs at once, and returns how each ended in the list's order.
std::vector<Outcome> RunDevices(const FleetOptions& fleet, const QList<FleetDevice>& devices)
{
    SetUpQtTablesForThreads();
    std::vector<Outcome> outcomes(size_t(devices.size()));
    std::vector<std::unique_ptr<DeviceThread>> threads(size_t(devices.size()));
    // The devices that have ended, in the order they ended. Handed over with a plain mutex, not with
    // a signal: the engine's threads post to the main thread's event queue too.
    DeviceThread::Ends ends;
    qsizetype next = 0;
    int running = 0;
    const auto startMore = [&] {
        while (running < fleet.jobs && next < devices.size()) {
            const qsizetype index = next++;
            const FleetDevice& device = devices[index];
            QString image = fleet.image;
            QString log;
            if (fleet.mode == Mode::Save)
                NewImageNames(fleet.outDir, device.name, &image, &log);
            else if (!fleet.logDir.isEmpty())
                log = LogName(fleet.logDir, device.name);
            auto& thread = threads[size_t(index)];
            thread = std::make_unique<DeviceThread>(fleet, device, image, log, index, &ends);
            ++running;
            thread->start();
        }
    };
    startMore();
    while (running > 0) {
        const qsizetype index = ends.take();
        DeviceThread& ended = *threads[size_t(index)];
        ended.wait();
        outcomes[size_t(index)] = ended.outcome();
        WriteOut(EndLine(ended.device(), outcomes[size_t(index)], fleet.mode));
        threads[size_t(index)].reset();
        --running;
        startMore();
    }
    return outcomes;
}

struct Parsed {
    FleetOptions options;
    QString error; // a usage error
    QString help;  // the help text, when it was asked for
};

// The usage lines, then the parser's own help without its one-line usage.
QString HelpText(const char* usage, const QCommandLineParser& parser)
{
    const QString text = parser.helpText();
    return (QString::fromLatin1(usage) + text.mid(text.indexOf(QLatin1Char('\n')) + 1)).trimmed();
}

Parsed ParseArguments(Mode mode, const QStringList& arguments)
{
    Parsed parsed;
    FleetOptions& options = parsed.options;
    options.mode = mode;
    QCommandLineParser parser;
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    const QCommandLineOption help({"h", "help"}, "Show this help.");
    const QCommandLineOption devices(
        "devices",
        "The device list: one device a line, ADDRESS [NAME], the address as typed at Connect. NAME "
        "(default: the address with _ for :) names the device's files. From a word that starts with # "
        "to the end of the line is a comment.",
        "FILE");
    const QCommandLineOption out("out",
                                 "The folder of the images, made if missing: NAME-YYYYMMDD-HHMMSS.hpi for "
                                 "each device, and beside it its checksum file (.hpi.sha256) and its log "
                                 "(.log).",
                                 "DIR");
    const QCommandLineOption confirm("confirm",
                                     "Type WORD at every device's restore question; the restores run only "
                                     "when it is Restore (in any case). Required.",
                                     "WORD");
    const QCommandLineOption jobs(
        "jobs",
        QStringLiteral("How many devices run at the same time (default %1, at most %2).")
            .arg(DefaultJobs)
            .arg(MaxJobs),
        "N");
    const QCommandLineOption report("report", "Also write how every device ended as JSON to FILE.json.",
                                    "FILE.json");
    const QCommandLineOption prefix("prefix", "Complete an address without dots with P instead of 192.168.1.",
                                    "P");
    const QCommandLineOption keepChangedOnly(
        "keep-changed-only", "Keep a new image only when it differs from the device's newest "
                             "earlier image in DIR (its checksum file and log stay); a device's first "
                             "image is always kept.");
    const QCommandLineOption notAnImageOk(
        "not-an-image-ok", "Write a file without partition header or trailer to the stream devices.");
    const QCommandLineOption ignoreChecksum(
        "ignore-checksum", "Restore the image even where its checksum file (IMAGE.sha256) names another "
                           "digest. Without it such an image is refused before any device is touched.");
    const QCommandLineOption logDir("log-dir",
                                    "Write a log for each device into DIR, made if missing: "
                                    "NAME-YYYYMMDD-HHMMSS.log. Without it no log is written.",
                                    "DIR");
    if (mode == Mode::Save) {
        parser.setApplicationDescription("Save every device of the device list at once, each with a session "
                                         "of its own,\ninto DIR, and print a table of the results.");
        parser.addOptions({help, devices, out, jobs, report, prefix, keepChangedOnly});
    } else {
        parser.setApplicationDescription("Restore IMAGE to every device of the device list at once, each "
                                         "with a session\nof its own, and print a table of the results.");
        parser.addOptions(
            {help, devices, confirm, jobs, report, prefix, notAnImageOk, ignoreChecksum, logDir});
        parser.addPositionalArgument("IMAGE",
                                     "The image to restore. It is only read: every device gets a copy of "
                                     "its own.");
    }
    if (!parser.parse(QStringList{QStringLiteral("halvorctl")} + arguments)) {
        parsed.error = parser.errorText();
        return parsed;
    }
    if (parser.isSet(help)) {
        parsed.help = HelpText(mode == Mode::Save ? SaveUsage : RestoreUsage, parser);
        return parsed;
    }
    const QStringList positional = parser.positionalArguments();
    options.devicesFile = parser.value(devices);
    options.reportPath = parser.value(report);
    options.prefix = parser.value(prefix);
    if (options.devicesFile.isEmpty()) {
        parsed.error = QStringLiteral("--devices FILE is required");
        return parsed;
    }
    if (parser.isSet(jobs)) {
        bool ok = false;
        options.jobs = parser.value(jobs).toInt(&ok);
        if (!ok || options.jobs < 1 || options.jobs > MaxJobs) {
            parsed.error = QStringLiteral("--jobs takes a whole number from 1 to %1").arg(MaxJobs);
            return parsed;
        }
    }
    if (mode == Mode::Save) {
        if (!positional.isEmpty()) {
            parsed.error = QStringLiteral("unexpected argument: ") + positional.first();
            return parsed;
        }
        if (parser.value(out).isEmpty()) {
            parsed.error = QStringLiteral("--out DIR is required");
            return parsed;
        }
        options.outDir = QDir::cleanPath(QDir::current().absoluteFilePath(parser.value(out)));
        options.keepChangedOnly = parser.isSet(keepChangedOnly);
        return parsed;
    }
    if (positional.size() != 1) {
        parsed.error = positional.isEmpty() ? QStringLiteral("give the IMAGE to restore")
                                            : QStringLiteral("give exactly one IMAGE");
        return parsed;
    }
    options.image = QDir::cleanPath(QDir::current().absoluteFilePath(positional.first()));
    if (!parser.isSet(confirm)) {
        parsed.error = QStringLiteral("a fleet restore overwrites every device: give --confirm Restore");
        return parsed;
    }
    options.confirm = parser.value(confirm);
    options.notAnImageOk = parser.isSet(notAnImageOk);
    options.ignoreChecksum = parser.isSet(ignoreChecksum);
    if (parser.isSet(logDir))
        options.logDir = QDir::cleanPath(QDir::current().absoluteFilePath(parser.value(logDir)));
    if (!QFileInfo(options.image).isFile()) {
        parsed.error = QStringLiteral("no such image file: ") + options.image;
        return parsed;
    }
    return parsed;
}

int UsageError(const QString& text, const char* usage)
{
    WriteErr(QStringLiteral("halvorctl fleet: ") + text + QLatin1Char('\n') +
             QString::fromLatin1(usage).trimmed());
    return 2;
}

} // namespace

int RunFleet(const QStringList& arguments)
{
    const QString command = arguments.value(0);
    if (command != QStringLiteral("save") && command != QStringLiteral("restore")) {
        const QString problem = command.isEmpty() ? QStringLiteral("give save or restore")
                                                  : QStringLiteral("unknown fleet command: ") + command;
        return UsageError(problem, (QByteArray(SaveUsage) + RestoreUsage).constData());
    }
    const Mode mode = command == QStringLiteral("save") ? Mode::Save : Mode::Restore;
    const char* const usage = mode == Mode::Save ? SaveUsage : RestoreUsage;
    const Parsed parsed = ParseArguments(mode, arguments.mid(1));
    if (!parsed.help.isEmpty()) {
        WriteOut(parsed.help);
        return 0;
    }
    if (!parsed.error.isEmpty())
        return UsageError(parsed.error, usage);
    FleetOptions options = parsed.options;

    const DeviceList list = ReadDeviceList(options.devicesFile);
    if (!list.error.isEmpty())
        return UsageError(list.error, usage);
    if (list.devices.isEmpty())
        return UsageError(QStringLiteral("%1 names no device").arg(options.devicesFile), usage);

    for (const QString& folder : {options.outDir, options.logDir}) {
        if (!folder.isEmpty() && !QDir().mkpath(folder)) {
            WriteErr(QStringLiteral("halvorctl fleet: cannot create the folder %1").arg(folder));
            return 1;
        }
    }
    if (options.mode == Mode::Restore) {
        QFile image(options.image);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        if (!image.open(QIODevice::ReadOnly) || !hash.addData(&image)) {
            WriteErr(QStringLiteral("halvorctl fleet: the image %1 cannot be read: %2")
                         .arg(options.image, image.errorString()));
            return 1;
        }
        options.imageSha256 = hash.result().toHex();
        // Once for the whole fleet, before any device: each device gets a copy without its checksum file.
        const ImageCheck::ChecksumCheck checksum =
            ImageCheck::CheckChecksum(options.image, options.imageSha256);
        if (checksum.refutes() && !options.ignoreChecksum) {
            WriteErr(QStringLiteral("halvorctl fleet: the image may be corrupt: ") + checksum.problem +
                     QStringLiteral(" (give --ignore-checksum to restore it anyway)"));
            return 1;
        }
    }
    // Set before any device starts: every session reads it, none writes it.
    if (!options.prefix.isEmpty())
        TestSettings::setNetworkPrefix(options.prefix);

    const auto outcomes = RunDevices(options, list.devices);
    WriteOut(QStringLiteral("\n") + Table(list.devices, outcomes, mode));
    int status = 0;
    for (const auto& outcome : outcomes) {
        if (!outcome.run.ok)
            status = 1;
    }
    if (!options.reportPath.isEmpty()) {
        const QString problem = WriteReport(options.reportPath, list.devices, outcomes, mode);
        if (!problem.isEmpty()) {
            WriteErr(QStringLiteral("halvorctl fleet: the report %1 could not be written: %2")
                         .arg(options.reportPath, problem));
            status = 1;
        }
    }
    return status;
}

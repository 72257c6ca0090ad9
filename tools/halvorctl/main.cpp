// halvorctl: the window's Save and Restore without a window, through the same session engine, and
// the offline checks of the images they write.

#include "CommandLine.h"
#include "ConsoleView.h"
#include "DeviceRun.h"
#include "Fleet.h"
#include "FleetChild.h"
#include "History.h"
#include "base/DeviceText.h"
#include "base/RecycleBin.h"
#include "image/ImageCheck.h"
#include "platform/Terminal.h"
#include "session/Session.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <vector>

namespace {

// Runs the one command that the first argument names and turns its outcome into the process's exit
// status. Run looks the name up in the Commands table and hands the remaining arguments to that
// entry's function, which mostly declares its options on a CommandLine, parses, and only then
// reads the values. Commands that talk to a device fill a DeviceRunOptions and pass it to RunSave,
// RunRestore or RunList, while verify and diff work on image files alone through ImageCheck. The
// status travels back through Run to main, which waits for the session workers before returning
// it.
constexpr int ExitOk = 0;
constexpr int ExitFailed = 1;
// verify and diff: an image that cannot be read is no answer about the image, as a usage error is none.
constexpr int ExitUnreadable = 2;
// At the end a stream worker that was cancelled may still be unwinding.
constexpr int WorkerEndMs = 10000;

// Hidden entries are left out here but can still be run, since Run searches the whole table. The
// three texts go into one arg() call, which fills all places in a single pass, so a percent sign
// in a summary is not taken for a placeholder.
QString ProgramHelp(const std::vector<Subcommand>& commands)
{
    QString text = QStringLiteral("Usage: halvorctl COMMAND [options] ARGUMENTS\n\n"
                                  "Backs up and restores the user partition of a device over the network, as "
                                  "the window does,\nand checks the images offline.\n\nCommands:\n");
    for (const Subcommand& command : commands)
        if (!command.hidden)
            text +=
                QStringLiteral("  %1 %2\n      %3\n").arg(command.name, command.arguments, command.summary);
    text += QStringLiteral("\n'halvorctl COMMAND --help' shows a command's options, 'halvorctl --version' "
                           "the version.\n"
                           "Exit status: 0 done, 1 failed or declined (verify: broken, diff: different or "
                           "broken), 2 usage error or an image that cannot be read.");
    return text;
}

// Used for errors found before a command is known; from then on the usage comes from the table
// entry, through CommandLineOf.
const Usage ProgramUsage{QStringLiteral("halvorctl"),
                         QStringLiteral("Usage: halvorctl COMMAND [options] ARGUMENTS"),
                         QStringLiteral("  (see 'halvorctl --help')")};

// A command of the program's own kind: its usage from the table, "-word" read as --word.
CommandLine CommandLineOf(const Subcommand& command)
{
    return CommandLine(command.usage(), command.summary, CommandLine::Dash::WordIsLong);
}

// The options every command that talks to a device has.
struct DeviceOptions {
    // Construct this before the line is parsed: it registers the options and keeps what add()
    // returned, which read() needs to look the values up. ADDRESS is described here, ahead of the
    // IMAGE that save and restore describe, matching the order in which they read argument(0) and
    // argument(1).
    explicit DeviceOptions(CommandLine& line)
        : prefix(line.add({QStringLiteral("prefix")},
                          QStringLiteral("Complete an address without dots with P instead of 192.168.1."),
                          QStringLiteral("P")))
        , log(line.add({QStringLiteral("log")}, QStringLiteral("Append the log lines to FILE."),
                       QStringLiteral("FILE")))
    {
        line.describe(
            QStringLiteral("ADDRESS"),
            QStringLiteral("The device, as typed at Connect: a.b.c.d[:port], or the last part alone."));
    }

    // Call only once parsing has let the command go on. It fills in what the device commands
    // share; the caller then sets image, yes and the other fields of its own.
    DeviceRunOptions read(const CommandLine& line) const
    {
        DeviceRunOptions options;
        options.address = line.argument(0);
        options.networkPrefix = line.value(prefix);
        options.logPath = line.value(log);
        // Both ends must be a terminal, so piped input or a redirected standard error makes the
        // run non-interactive. Standard output is not asked about: 'halvorctl list ADDRESS > FILE'
        // can still be interactive.
        options.interactive =
            Platform::IsTerminal(Platform::StandardInput) && Platform::IsTerminal(Platform::StandardError);
        // Depends on standard error alone, so a run with piped input still has progress on while
        // interactive is false.
        options.progress = Platform::IsTerminal(Platform::StandardError);
        return options;
    }

    // The members are initialised in this order, which is therefore also the order in which the
    // options are registered.
    QCommandLineOption prefix;
    QCommandLineOption log;
};

int RunSaveCommand(const Subcommand& command, const QStringList& arguments)
{
    CommandLine line = CommandLineOf(command);
    const DeviceOptions device(line);
    line.describe(QStringLiteral("IMAGE"),
                  QStringLiteral("The image file to write; IMAGE.sha256 is written beside it."));
    const auto yes = line.add({QStringLiteral("y"), QStringLiteral("yes")},
                              QStringLiteral("Answer Yes to the save's confirmation."));
    const auto overwrite =
        line.add({QStringLiteral("overwrite")}, QStringLiteral("Replace an existing image."));
    // A value here is the status to end with at once; an empty optional means the arguments were
    // accepted and can be read.
    if (const std::optional<int> ended = line.parseDescribed(arguments))
        return *ended;
    DeviceRunOptions options = device.read(line);
    // Argument 0 is ADDRESS, already taken by device.read().
    options.image = line.argument(1);
    options.yes = line.isSet(yes);
    options.overwrite = line.isSet(overwrite);
    return RunSave(options).exitCode;
}

// The image a restore by date takes from a fleet's folder: the newest whole one of the device at or
// before the date, each image passed over said on the way. Empty when there is none (said too).
QString ChooseImage(const QString& folder, const QString& device, const QString& asOfText,
                    const std::optional<QDateTime>& asOf)
{
    QStringList skipped;
    // An empty asOf sets no limit in time. The names passed over are collected in skipped, so they
    // can be reported whether or not an image is found.
    QString image = ImageAsOf(folder, device, asOf, &skipped);
    for (const QString& line : skipped)
        WriteErr(QStringLiteral("halvorctl: ") + device + QStringLiteral(": ") + line);
    // Completes both messages below: with a limit the failure reads 'no whole image at or before
    // DATE in DIR', without one 'no whole image at all in DIR'.
    const QString when = asOf ? QStringLiteral("at or before ") + asOfText : QStringLiteral("at all");
    if (image.isEmpty())
        WriteErr(QStringLiteral("halvorctl: %1: no whole image %2 in %3").arg(device, when, folder));
    else
        WriteErr(QStringLiteral("halvorctl: %1: restoring %2, the newest whole image %3")
                     .arg(device, QFileInfo(image).fileName(), when));
    // The empty path is the only sign of failure the caller gets; the message has already been
    // written.
    return image;
}

// Settles which image to write before any device is involved: the option combinations are checked
// first, then a fleet folder is searched if --from was given, then the checksum is compared. Only
// after that does RunRestore start.
int RunRestoreCommand(const Subcommand& command, const QStringList& arguments)
{
    CommandLine line = CommandLineOf(command);
    const DeviceOptions device(line);
    line.describe(QStringLiteral("IMAGE"),
                  QStringLiteral("The image file to write to the device (or --from, --device and --as-of)."));
    const auto from = line.add({QStringLiteral("from")},
                               QStringLiteral("Take the image from the fleet's folder DIR instead of IMAGE."),
                               QStringLiteral("DIR"));
    const auto deviceName =
        line.add({QStringLiteral("device")}, QStringLiteral("With --from: the device's name in the folder."),
                 QStringLiteral("NAME"));
    const auto asOfOption = line.add(
        {QStringLiteral("as-of")},
        QStringLiteral("With --from: the newest whole image at or before DATE (local time: YYYY-MM-DD, "
                       "YYYY-MM-DDTHH:MM or YYYY-MM-DDTHH:MM:SS), or latest (the default)."),
        QStringLiteral("DATE"));
    const auto confirm =
        line.add({QStringLiteral("confirm")},
                 QStringLiteral("Type WORD at the restore's question (it must be Restore); it also "
                                "answers the restore's warning."),
                 QStringLiteral("WORD"));
    const auto yes = line.add({QStringLiteral("y"), QStringLiteral("yes")},
                              QStringLiteral("Answer Yes to the restore's warning."));
    const auto notAnImage =
        line.add({QStringLiteral("not-an-image-ok")},
                 QStringLiteral("Write a file without partition header or trailer to a stream device."));
    const auto ignoreChecksum = line.add(
        {QStringLiteral("ignore-checksum")},
        QStringLiteral("Write the image even though its checksum file IMAGE.sha256 names another digest."));
    // The 1 lets ADDRESS stand alone although IMAGE is described too, because --from can take its
    // place. Whether IMAGE is really missing is therefore decided further down.
    if (const std::optional<int> ended = line.parseDescribed(arguments, 1))
        return *ended;
    DeviceRunOptions options = device.read(line);
    options.image = line.argument(1);
    options.confirm = line.value(confirm);
    // Tells an empty word from an absent option. Both leave options.confirm empty, so without
    // isSet() a --confirm "" would pass as if it had not been given.
    if (line.isSet(confirm) && options.confirm.isEmpty())
        return line.error(QStringLiteral("--confirm needs a word"));
    if (line.isSet(from)) {
        // Without this, the image chosen from the folder would silently replace the one that was
        // typed.
        if (!options.image.isEmpty())
            return line.error(QStringLiteral("IMAGE and --from exclude each other"));
        // Testing the values rather than isSet() refuses both a missing --device and one given as
        // an empty string.
        if (line.value(from).isEmpty() || line.value(deviceName).isEmpty())
            return line.error(QStringLiteral("--from needs a folder and --device a name"));
        // The default goes through ParseAsOf as text, so leaving the option out and typing
        // 'latest' take the same path.
        const QString asOfText = line.isSet(asOfOption) ? line.value(asOfOption) : QStringLiteral("latest");
        const AsOf asOf = ParseAsOf(asOfText);
        if (!asOf.valid)
            return line.error(QStringLiteral("--as-of takes YYYY-MM-DD, YYYY-MM-DDTHH:MM[:SS] or "
                                             "latest, not ") +
                              asOfText);
        // From here on the chosen file is treated like a typed IMAGE, including the checksum
        // comparison below.
        options.image = ChooseImage(line.value(from), line.value(deviceName), asOfText, asOf.until);
        if (options.image.isEmpty())
            return ExitFailed;
    } else if (options.image.isEmpty()) {
        // Asked before the next case, so '--device NAME' with neither IMAGE nor --from is reported
        // as a missing IMAGE. The message about --from appears only when an IMAGE was given along
        // with --device or --as-of.
        return line.error(QStringLiteral("missing IMAGE"));
    } else if (line.isSet(deviceName) || line.isSet(asOfOption)) {
        return line.error(QStringLiteral("--device and --as-of go with --from"));
    }
    // With --ignore-checksum the comparison is skipped altogether. Otherwise only a result that
    // refutes the image stops the restore here, before RunRestore; any other result lets it go on.
    if (!line.isSet(ignoreChecksum)) {
        const ImageCheck::ChecksumCheck checksum = ImageCheck::CheckChecksum(options.image);
        if (checksum.refutes()) {
            WriteErr(QStringLiteral("halvorctl: the image may be corrupt: ") + checksum.problem +
                     QStringLiteral(" (give --ignore-checksum to write it anyway)"));
            return ExitFailed;
        }
    }
    options.yes = line.isSet(yes);
    options.notAnImageOk = line.isSet(notAnImage);
    // Passed on as well, so the choice is known to the run itself and not just to the check above.
    options.ignoreChecksum = line.isSet(ignoreChecksum);
    return RunRestore(options).exitCode;
}

// Reads the history of one device or of all in the folder, prints it as a table or as JSON, and
// succeeds if at least one night was found.
int RunHistoryCommand(const Subcommand& command, const QStringList& arguments)
{
    CommandLine line = CommandLineOf(command);
    line.describe(QStringLiteral("DIR"), QStringLiteral("The fleet's output folder (--out of fleet save)."));
    const auto deviceName = line.add({QStringLiteral("device")},
                                     QStringLiteral("Show the device NAME alone."), QStringLiteral("NAME"));
    const auto json = line.add({QStringLiteral("json")},
                               QStringLiteral("Print a JSON array of the devices and their nights."));
    if (const std::optional<int> ended = line.parseDescribed(arguments))
        return *ended;
    const QString folder = line.argument(0);
    // isDir() is false for a path that does not exist as well as for a plain file. Such a folder
    // ends with 2, which keeps it apart from a readable folder without nights, which ends with 1.
    if (!QFileInfo(folder).isDir() || !QFileInfo(folder).isReadable()) {
        WriteErr(QStringLiteral("halvorctl history: cannot read the folder ") + folder);
        return ExitUnreadable;
    }
    // A name given with --device is not looked up in the folder first. An unknown one shows up as
    // a history without nights and ends in the message at the bottom.
    const QStringList names =
        line.isSet(deviceName) ? QStringList{line.value(deviceName)} : DevicesIn(folder);
    QJsonArray devices;
    QStringList tables;
    bool found = false;
    for (const QString& name : names) {
        const DeviceHistory history = ReadHistory(folder, name);
        // A warning does not drop the device: its history is still added to the output below.
        if (!history.warning.isEmpty())
            WriteErr(QStringLiteral("halvorctl history: ") + name + QStringLiteral(": ") + history.warning);
        // One device with nights is enough: if two of three have none, the command still ends with
        // 0.
        found = found || !history.state.nights.isEmpty();
        devices.append(HistoryJson(history));
        tables.append(HistoryText(history));
    }
    // The array is printed even when it is empty, so a program reading --json gets valid JSON in
    // that case too. The indented form ends with a newline, which trimmed() takes off.
    if (line.isSet(json))
        WriteOut(QString::fromUtf8(QJsonDocument(devices).toJson(QJsonDocument::Indented)).trimmed());
    else if (!tables.isEmpty())
        WriteOut(tables.join(QStringLiteral("\n\n")));
    if (found)
        return ExitOk;
    // Reached also after histories were printed, when none of them holds a night. The text names
    // the device only if --device was given.
    WriteErr(QStringLiteral("halvorctl history: no nights ") +
             (line.isSet(deviceName) ? QStringLiteral("of ") + line.value(deviceName) + QStringLiteral(" ")
                                     : QString()) +
             QStringLiteral("in ") + folder);
    return ExitFailed;
}

int RunListCommand(const Subcommand& command, const QStringList& arguments)
{
    CommandLine line = CommandLineOf(command);
    const DeviceOptions device(line);
    if (const std::optional<int> ended = line.parseDescribed(arguments))
        return *ended;
    const DeviceRunResult result = RunList(device.read(line));
    // A failed run prints neither kind nor listing; its own exit code is passed on.
    if (!result.ok)
        return result.exitCode;
    WriteOut(QStringLiteral("kind: ") + ImageCheck::KindName(result.kind));
    for (const QString& listed : result.listing)
        WriteOut(listed);
    return ExitOk;
}

// Writes one 'key: value' line per fact, and is called for unreadable images too, so each field
// has to cope with a report that is only partly filled.
void PrintReport(const QString& path, const ImageCheck::Report& report)
{
    WriteOut(QStringLiteral("image: ") + path);
    WriteOut(QStringLiteral("kind: ") + ImageCheck::KindName(report.kind));
    WriteOut(QStringLiteral("status: ") +
             (report.whole ? QStringLiteral("whole") : QStringLiteral("broken")));
    for (const QString& problem : report.problems)
        WriteOut(QStringLiteral("problem: ") + problem);
    for (const QString& warning : report.warnings)
        WriteOut(QStringLiteral("warning: ") + warning);
    // A negative size prints no line, while a payload of 0 bytes is printed as such.
    if (report.kind == DeviceKind::Stream && report.payloadSize >= 0)
        WriteOut(QStringLiteral("payload: %1 bytes").arg(report.payloadSize));
    if (report.kind == DeviceKind::Ftp) {
        WriteOut(QStringLiteral("files: %1").arg(report.entries.size()));
        // The size is right-aligned in 12 columns and the crc is padded to 8 lowercase hex digits,
        // so 0x1A2B appears as 00001a2b. The name is filled in last on purpose: a '%1' within it
        // would otherwise be replaced by a later arg().
        for (const ImageCheck::Entry& entry : report.entries)
            WriteOut(QStringLiteral("  %1  %2  %3")
                         .arg(entry.size, 12)
                         .arg(entry.crc, 8, 16, QLatin1Char('0'))
                         .arg(DeviceText(entry.name)));
    }
    // An empty digest stands for an image that could not be read, the same sign verify and diff
    // test for their exit status.
    WriteOut(QStringLiteral("sha256: ") +
             (report.sha256.isEmpty() ? QStringLiteral("(unreadable)") : QString::fromLatin1(report.sha256)));
    // Presence is asked first, so an image without a checksum file shows 'none' and not 'does not
    // match'.
    WriteOut(QStringLiteral("checksum file: ") + (!report.checksumFilePresent ? QStringLiteral("none")
                                                  : report.checksumMatches
                                                      ? QStringLiteral("matches")
                                                      : QStringLiteral("does not match")));
}

int RunVerifyCommand(const Subcommand& command, const QStringList& arguments)
{
    CommandLine line = CommandLineOf(command);
    line.describe(QStringLiteral("IMAGE"), QStringLiteral("The image file to check."));
    if (const std::optional<int> ended = line.parseDescribed(arguments))
        return *ended;
    const ImageCheck::Report report = ImageCheck::Verify(line.argument(0));
    PrintReport(line.argument(0), report);
    // Must come before the test of whole, or an unreadable image would end with 1 as if it had
    // been found broken.
    if (report.sha256.isEmpty())
        return ExitUnreadable;
    return report.whole ? ExitOk : ExitFailed;
}

int RunDiffCommand(const Subcommand& command, const QStringList& arguments)
{
    CommandLine line = CommandLineOf(command);
    line.describe(QStringLiteral("IMAGE_A"), QStringLiteral("The older image."));
    line.describe(QStringLiteral("IMAGE_B"), QStringLiteral("The newer image."));
    if (const std::optional<int> ended = line.parseDescribed(arguments))
        return *ended;
    const ImageCheck::Report older = ImageCheck::Verify(line.argument(0));
    const ImageCheck::Report newer = ImageCheck::Verify(line.argument(1));
    // Both images are tested for being readable before either is tested for being whole, so a
    // broken IMAGE_A with an unreadable IMAGE_B ends with 2. The pairs hold pointers, which spares
    // copying the reports.
    for (const auto& [path, report] :
         {std::pair{line.argument(0), &older}, std::pair{line.argument(1), &newer}})
        if (report->sha256.isEmpty()) {
            WriteErr(QStringLiteral("halvorctl: cannot read ") + path);
            return ExitUnreadable;
        }
    // A broken image is never the same as another, not even as itself: what it holds is not known.
    bool broken = false;
    // Unlike the loop above, this one does not stop at the first hit, so two broken images are
    // both listed with their problems.
    for (const auto& [path, report] :
         {std::pair{line.argument(0), &older}, std::pair{line.argument(1), &newer}})
        if (!report->whole) {
            WriteOut(QStringLiteral("broken: ") + path + QStringLiteral(": ") +
                     report->problems.join(QStringLiteral("; ")));
            broken = true;
        }
    if (broken)
        return ExitFailed;
    // Only whole images get this far. The order of the arguments matters: it decides what counts
    // as added and what as removed.
    const ImageCheck::Changes changes = ImageCheck::Compare(older, newer);
    if (!changes.changed) {
        WriteOut(QStringLiteral("unchanged"));
        return ExitOk;
    }
    for (const QString& name : changes.added)
        WriteOut(QStringLiteral("added: ") + name);
    for (const QString& name : changes.removed)
        WriteOut(QStringLiteral("removed: ") + name);
    for (const QString& name : changes.modified)
        WriteOut(QStringLiteral("modified: ") + name);
    // The images can differ without any name to show for it; then the two digests are printed, so
    // that a difference never ends without a line of output.
    if (changes.added.isEmpty() && changes.removed.isEmpty() && changes.modified.isEmpty())
        WriteOut(QStringLiteral("different: ") + QString::fromLatin1(older.sha256) + QStringLiteral(" -> ") +
                 QString::fromLatin1(newer.sha256));
    // A difference ends with 1, the same as a broken image; the printed lines tell the two apart.
    return ExitFailed;
}

// The fleet's own commands each have their help; the fleet's is all three.
int RunFleetCommand(const Subcommand&, const QStringList& arguments)
{
    // The whole list is compared, so only a lone --help or -h is answered here. 'fleet save
    // --help' and 'fleet' with no arguments go to RunFleet unchanged.
    if (arguments != QStringList{QStringLiteral("--help")} && arguments != QStringList{QStringLiteral("-h")})
        return RunFleet(arguments);
    // RunFleet prints each help itself, and any status other than ExitOk ends the sequence there.
    const int save = RunFleet({QStringLiteral("save"), QStringLiteral("--help")});
    if (save != ExitOk)
        return save;
    WriteOut(QString());
    const int restore = RunFleet({QStringLiteral("restore"), QStringLiteral("--help")});
    if (restore != ExitOk)
        return restore;
    WriteOut(QString());
    return RunFleet({QStringLiteral("prune"), QStringLiteral("--help")});
}

// The order here is the order in the program's help. An entry that leaves out the last value is
// listed there; the final one sets it to true and so stays hidden. Names must be unique, since the
// search in Run takes the first match.
const std::vector<Subcommand> Commands{
    {QStringLiteral("save"), QStringLiteral("ADDRESS IMAGE"),
     QStringLiteral("Save the device's user partition (stream) or root folder (FTP) to IMAGE."),
     RunSaveCommand},
    {QStringLiteral("restore"), QStringLiteral("ADDRESS IMAGE | ADDRESS --from DIR --device NAME"),
     QStringLiteral("Write IMAGE, or the device's image of a date from a fleet's folder, to the device."),
     RunRestoreCommand},
    {QStringLiteral("verify"), QStringLiteral("IMAGE"), QStringLiteral("Check IMAGE without a device."),
     RunVerifyCommand},
    {QStringLiteral("diff"), QStringLiteral("IMAGE_A IMAGE_B"),
     QStringLiteral("Show what changed from IMAGE_A to IMAGE_B."), RunDiffCommand},
    {QStringLiteral("list"), QStringLiteral("ADDRESS"),
     QStringLiteral("Connect, show the device's kind and, for FTP, its root folder."), RunListCommand},
    {QStringLiteral("fleet"), QStringLiteral("save|restore|prune ..."),
     QStringLiteral("Save or restore many devices at once, or prune their images."), RunFleetCommand},
    {QStringLiteral("history"), QStringLiteral("DIR"),
     QStringLiteral("Show each device's nights in a fleet's folder, newest first."), RunHistoryCommand},
    // A device of a fleet, in the process the fleet started for it.
    {QStringLiteral("fleet-device"), QString(), QString(),
     [](const Subcommand&, const QStringList& arguments) { return RunFleetDevice(arguments); }, true},
};

int Run(const QStringList& arguments)
{
    // Argument 0 is the program itself, so fewer than two means that no command was typed.
    if (arguments.size() < 2)
        return UsageError(ProgramUsage, QStringLiteral("no command given"));
    const QString& name = arguments.at(1);
    // Help that was asked for is regular output and ends with 0, whereas a missing command is a
    // usage error.
    if (name == QStringLiteral("--help") || name == QStringLiteral("-h") || name == QStringLiteral("help")) {
        WriteOut(ProgramHelp(Commands));
        return ExitOk;
    }
    if (name == QStringLiteral("--version")) {
        WriteOut(QCoreApplication::applicationName() + QLatin1Char(' ') +
                 QCoreApplication::applicationVersion());
        return ExitOk;
    }
    // The name must match exactly, including case; abbreviations are not resolved.
    const auto command = std::find_if(Commands.cbegin(), Commands.cend(),
                                      [&name](const Subcommand& entry) { return entry.name == name; });
    if (command == Commands.cend())
        return UsageError(ProgramUsage, QStringLiteral("unknown command: ") + name);
    // Drops the program and the command: from 'halvorctl save A B' the function receives A and B,
    // so its argument(0) is A. The entry is passed along because the functions take their usage
    // and summary from it.
    return command->run(*command, arguments.mid(2));
}

} // namespace

int main(int argc, char* argv[])
{
    // Has to exist before QCoreApplication::arguments() is called below.
    QCoreApplication app(argc, argv);
    // Name and version are set before Run, because --version prints them from the application.
    QCoreApplication::setApplicationName(QStringLiteral("halvorctl"));
    QCoreApplication::setApplicationVersion(QStringLiteral(HALVOR_VERSION));
    // Unattended, no one empties a trash: what the engine would recycle is deleted.
    SetDisposal(Disposal::Delete);
    // Held in a variable so that the wait comes between the end of the command and the return.
    const int status = Run(QCoreApplication::arguments());
    // A cancelled stream worker may still be on its way out; it must not meet a program that ended.
    Session::WaitForWorkers(WorkerEndMs);
    // The command's own status is returned however the wait turned out.
    return status;
}

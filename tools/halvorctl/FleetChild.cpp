#include "FleetChild.h"

#include "CommandLine.h"
#include "ConsoleView.h"
#include "DeviceRun.h"
#include "base/TerminationSignals.h"
#include "image/ImageCheck.h"
#include "image/Sha256.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <future>

namespace {

// Progress is told at most this often: the fleet only needs to see that bytes still move.
constexpr int ProgressIntervalMs = 250;

void Tell(const QJsonObject& message)
{
    WriteOut(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

QJsonValue OrNull(const QString& text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

// Why a run that failed failed: the first failure of its command, else what the run itself found.
QString Reason(const DeviceRunResult& result)
{
    if (result.ok)
        return {};
    if (result.stopped)
        return QStringLiteral("cancelled");
    return !result.outcome.succeeded() && !result.outcome.reason.isEmpty() ? result.outcome.reason
                                                                           : result.message;
}

QJsonObject OutcomeOf(const DeviceRunResult& result)
{
    return QJsonObject{
        {"ok", result.ok},
        {"kind", ImageCheck::KindName(result.kind)},
        {"bytes", QJsonValue(result.bytes)},
        {"connected", result.connected},
        {"stopped", result.stopped},
        {"reason", OrNull(Reason(result))},
        {"message", result.message},
    };
}

} // namespace

int RunFleetDevice(const QStringList& arguments)
{
    CommandLine parser({QStringLiteral("halvorctl fleet-device"), QString(), QString()});
    const QCommandLineOption address("address", "", "A");
    const QCommandLineOption image("image", "", "FILE");
    const QCommandLineOption earlier("earlier", "", "FILE");
    const QCommandLineOption work("work", "", "DIR");
    const QCommandLineOption prefix("prefix", "", "P");
    const QCommandLineOption confirm("confirm", "", "WORD");
    const QCommandLineOption notAnImageOk("not-an-image-ok", "");
    const QCommandLineOption ignoreChecksum("ignore-checksum", "");
    const QCommandLineOption dropUnchanged("drop-unchanged", "");
    parser.add({address, image, earlier, work, prefix, confirm, notAnImageOk, ignoreChecksum, dropUnchanged});
    const QString command = arguments.value(0);
    if (!parser.read(arguments.mid(1)) ||
        (command != QStringLiteral("save") && command != QStringLiteral("restore")) ||
        parser.value(address).isEmpty() || parser.value(image).isEmpty())
        return parser.error(QStringLiteral("the fleet's own command, not for use by hand"));

    TerminationSignals stop;
    QElapsedTimer sinceProgress;
    DeviceRunOptions options;
    options.address = parser.value(address);
    options.networkPrefix = parser.value(prefix);
    options.yes = true;
    options.stopOn = &stop;
    options.onLine = [](const QString& line) { Tell({{"log", line}}); };
    options.onProgress = [&sinceProgress](qint64 bytes) {
        if (sinceProgress.isValid() && sinceProgress.elapsed() < ProgressIntervalMs)
            return;
        sinceProgress.start();
        Tell({{"progress", QJsonValue(bytes)}});
    };

    if (command == QStringLiteral("restore")) {
        // The restore works beside the image it is given (an FTP restore unpacks there): a copy of its own
        // in the folder the fleet made for this device.
        const QString copy = QDir(parser.value(work)).filePath(QFileInfo(parser.value(image)).fileName());
        QFile source(parser.value(image));
        DeviceRunResult result;
        if (!source.copy(copy)) {
            result.message =
                QStringLiteral("The image could not be copied to %1: %2").arg(copy, source.errorString());
        } else {
            options.image = copy;
            options.confirm = parser.value(confirm);
            options.notAnImageOk = parser.isSet(notAnImageOk);
            options.ignoreChecksum = parser.isSet(ignoreChecksum);
            result = RunRestore(options);
        }
        Tell({{"outcome", OutcomeOf(result)}});
        return result.ok ? 0 : 1;
    }

    // Unchanged only between whole images: the earlier one is read whole now, once, without following a
    // link, and a broken one never counts. It is read while the device sends, so that the comparison
    // costs the night no more than the save's own read of the new image.
    std::future<ImageCheck::Report> earlierCheck;
    if (parser.isSet(earlier))
        earlierCheck = std::async(std::launch::async, [path = parser.value(earlier)] {
            ImageCheck::Report report = ImageCheck::Verify(path, ImageCheck::Links::Refuse);
            // The digest's state for this thread is freed before the thread ends, not as the program exits.
            Sha256::releaseThreadState();
            return report;
        });
    options.image = parser.value(image);
    const DeviceRunResult result = RunSave(options);
    QJsonObject outcome = OutcomeOf(result);
    if (result.ok) {
        outcome.insert("sha256", QString::fromLatin1(result.saved.sha256));
        if (earlierCheck.valid()) {
            Tell({{"phase", "check"}});
            const ImageCheck::Report older = earlierCheck.get();
            if (!older.whole) {
                outcome.insert("earlier_problem", older.problems.join(QStringLiteral("; ")));
            } else {
                const ImageCheck::Changes changes = ImageCheck::Compare(older, result.saved);
                outcome.insert("changed", changes.changed);
                // An image the fleet will not keep goes here, with the devices still running side by side:
                // freeing a large file's blocks takes the file system a while.
                if (!changes.changed && parser.isSet(dropUnchanged)) {
                    QFile::remove(ImageCheck::ChecksumPath(options.image));
                    QFile::remove(options.image);
                }
                if (older.kind == DeviceKind::Ftp && result.saved.kind == DeviceKind::Ftp)
                    outcome.insert("changes",
                                   QJsonObject{{"added", QJsonArray::fromStringList(changes.added)},
                                               {"removed", QJsonArray::fromStringList(changes.removed)},
                                               {"modified", QJsonArray::fromStringList(changes.modified)}});
            }
        }
    }
    Tell({{"outcome", outcome}});
    return result.ok ? 0 : 1;
}

/*
 * Decides which images of an output folder go, and removes them. RunFleetPrune() reads the
 * options, locks the folder and calls ApplyRetention(), which clears leftovers, groups the images
 * by device and has DecideRetention() judge each group; the report filled on the way is printed as
 * lines or as JSON. DecideRetention() touches no file itself: it learns through a callback whether
 * an image is whole, and asks at most once per image. A device's images are removed after all its
 * verdicts are in, and a failed removal is noted while the rest goes on.
 */
#include "Retention.h"

#include "CommandLine.h"
#include "ConsoleView.h"
#include "FleetFiles.h"
#include "base/Errors.h"
#include "base/NativePath.h"
#include "image/ImageCheck.h"
#include "platform/Files.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <map>
#include <numeric>

namespace {

// Another run holds the output folder's lock (as fleet save and restic say it).
constexpr int ExitLocked = 11;
// The largest count a --keep option takes as a number; keeping without a bound has its own word,
// unlimited.
constexpr int MaxKeepCount = 1000000;
const QString WorkFolder = QStringLiteral("halvorctl.work");

const char* const PruneUsage =
    "Usage: halvorctl fleet prune DIR [--keep-last N] [--keep-daily N] [--keep-weekly N]\n"
    "                             [--keep-monthly N] [--remove-broken] [--dry-run] [--json]\n";

enum class Rule { Last, Daily, Weekly, Monthly };

// A rule of the policy: the buckets it still keeps, and the newest bucket it kept.
struct Bucket {
    Rule rule;
    int count = 0;
    QString reason;
    // Unset until the rule keeps a whole image, and so unequal to any bucket. One value is enough
    // because images come newest first: a day, week or month once left does not come back.
    std::optional<qint64> last;
};

// The bucket of an image under a rule: every image one of its own for the last ones, else its day,
// its ISO week (2024-12-30 is in 2025-W01) or its month.
qint64 BucketOf(Rule rule, const RetentionImage& image, qsizetype position)
{
    // The numbers are only compared for equality within one rule. The stamp 20241230-013000 gives
    // 20241230 as its day and 202412 as its month.
    switch (rule) {
    case Rule::Last:
        return position;
    case Rule::Daily:
        return image.stamp.left(8).toLongLong();
    case Rule::Weekly: {
        int year = 0;
        const int week = QDate::fromString(image.stamp.left(8), QStringLiteral("yyyyMMdd")).weekNumber(&year);
        // The year is the one weekNumber() sets, not the stamp's: 20241230 gives 202501. With the
        // stamp's year it would be 202401, the number of the first week of January 2024.
        return qint64(year) * 100 + week;
    }
    case Rule::Monthly:
        return image.stamp.left(6).toLongLong();
    }
    return 0;
}

std::array<Bucket, 4> Buckets(const RetentionPolicy& policy)
{
    // The order here is the order of the reasons in a verdict, and a rule's index is also its
    // place in DecideRetention()'s taken.
    return {{
        {Rule::Last, policy.keepLast, QStringLiteral("last snapshot"), std::nullopt},
        {Rule::Daily, policy.keepDaily, QStringLiteral("daily snapshot"), std::nullopt},
        {Rule::Weekly, policy.keepWeekly, QStringLiteral("weekly snapshot"), std::nullopt},
        {Rule::Monthly, policy.keepMonthly, QStringLiteral("monthly snapshot"), std::nullopt},
    }};
}

} // namespace

std::optional<int> ParseKeepCount(const QString& text)
{
    if (text == QStringLiteral("unlimited"))
        return RetentionPolicy::Unlimited;
    // 0 is accepted and switches the rule off.
    return ParseWholeNumber(text, 0, MaxKeepCount);
}

// Goes through the images newest first and lets each whole one take a bucket in every rule that
// has room. Verdicts are returned at the indexes of images, not in walking order. Take keepDaily 2
// and whole images of 20240105-030000, 20240105-010000, 20240104-030000 and 20240103-030000: the
// first takes the 5th, the second brings no new day and goes, the third takes the 4th, and the
// fourth finds the rule used up and goes.
QList<RetentionVerdict> DecideRetention(const QList<RetentionImage>& images, const RetentionPolicy& policy,
                                        bool removeBroken, const std::function<bool(qsizetype)>& isWhole)
{
    QList<RetentionVerdict> verdicts(images.size());
    std::vector<qsizetype> order(size_t(images.size()));
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        const RetentionImage& x = images[a];
        const RetentionImage& y = images[b];
        // Stamps have one fixed width, so their text order is their time order. The count is
        // compared as a number, which puts collision 10 before collision 2 in this newest-first
        // order.
        return x.stamp != y.stamp ? x.stamp > y.stamp : x.count > y.count;
    });
    const auto whole = [&](qsizetype index) {
        // The answer is kept in the verdict, because oldestWhole() and the main loop may both ask
        // for the same image and a check means reading its file.
        if (!verdicts[index].whole)
            verdicts[index].whole = isWhole(index);
        return *verdicts[index].whole;
    };
    const auto broken = [&](qsizetype index) {
        verdicts[index].keep = !removeBroken;
        verdicts[index].reasons = {removeBroken ? QStringLiteral("broken")
                                                : QStringLiteral("broken, left alone")};
    };

    if (policy.empty()) {
        for (const qsizetype index : order) {
            // Without a rule an image is checked only when broken ones are to go; otherwise none
            // is read and whole stays unset.
            if (removeBroken && !whole(index))
                broken(index);
            else
                verdicts[index].reasons = {QStringLiteral("policy is empty")};
        }
        return verdicts;
    }

    // Whether the image at this place is the oldest whole one: every older image is broken.
    const auto oldestWhole = [&](size_t position) {
        // Starts at the oldest image, so a whole one there settles it with a single check. The
        // image at position itself is not looked at; the main loop checks it afterwards.
        for (size_t older = order.size() - 1; older > position; --older)
            if (whole(order[older]))
                return false;
        return true;
    };
    std::array<Bucket, 4> buckets = Buckets(policy);
    bool newestSeen = false;
    for (size_t position = 0; position < order.size(); ++position) {
        const qsizetype index = order[position];
        const RetentionImage& image = images[index];
        // The rules that would keep it if it is whole, and the bucket each would take.
        QStringList reasons;
        std::array<std::optional<qint64>, 4> taken;
        for (size_t rule = 0; rule < buckets.size(); ++rule) {
            const Bucket& bucket = buckets[rule];
            // A count of 0 is a rule that is off or used up. A count below 0 passes, and is not
            // taken down later, so it does not run out.
            if (bucket.count == 0)
                continue;
            const qint64 value = BucketOf(bucket.rule, image, qsizetype(position));
            // An unset last differs from every value, so the first image finds its bucket free in
            // each rule that is on.
            if (value != bucket.last) {
                taken[rule] = value;
                reasons << bucket.reason;
            } else if (oldestWhole(position)) {
                // A rule with room left also keeps the oldest whole image when its bucket is
                // taken. With keepDaily 3 and two whole images, both of 20240105, the newer takes
                // the day and the older stays as the oldest daily snapshot; with keepDaily 1 the
                // rule is used up and the older goes. The last rule does not come here, since each
                // position is a bucket of its own.
                taken[rule] = value;
                reasons << QStringLiteral("oldest ") + bucket.reason;
            }
        }
        // An image no rule keeps goes whether it is whole or not, once the newest whole one is known,
        // when broken ones go too.
        if (reasons.isEmpty() && newestSeen && removeBroken) {
            // Decided without a check, so whole may stay unset, and no reason is given.
            verdicts[index].keep = false;
            continue;
        }
        // Leaves before any bucket is booked, so a broken image uses up no room. With keepDaily 1
        // and the newest image of a day broken, the next older whole one of that day is kept in
        // its place.
        if (!whole(index)) {
            broken(index);
            continue;
        }
        // The image is known to be whole now, so the buckets noted in taken are booked. One image
        // can use up room in several rules at once.
        for (size_t rule = 0; rule < buckets.size(); ++rule) {
            if (!taken[rule])
                continue;
            buckets[rule].last = taken[rule];
            if (buckets[rule].count > 0)
                --buckets[rule].count;
        }
        // This reason alone is enough to keep the image, so a device that has a whole image does
        // not lose its newest, whatever the counts are.
        if (!newestSeen)
            reasons << QStringLiteral("newest whole image");
        newestSeen = true;
        verdicts[index].keep = !reasons.isEmpty();
        verdicts[index].reasons = reasons;
    }
    return verdicts;
}

namespace {

// The device and place of an image file: the name before its stamp. The split is never in doubt: a name
// that itself ends in a stamp is followed by a second one, and a collision count by no time of day.
// None for a file that is not a fleet's image, or whose stamp is no time.
std::optional<std::pair<QString, FleetFiles::ImageName>> ImageOf(const QString& file)
{
    // The first group is greedy, so the last stamp in the name is the image's:
    // gw-20240101-000000-20240202-010101.hpi belongs to the device gw-20240101-000000.
    static const QRegularExpression stamped(QStringLiteral("^(.+)-\\d{8}-\\d{6}(?:-\\d+)?\\.hpi$"));
    const QRegularExpressionMatch match = stamped.match(file);
    if (!match.hasMatch())
        return std::nullopt;
    const QString device = match.captured(1);
    const auto image = FleetFiles::ParseImageName(device, file);
    // The pattern asks only for digits, so a month 13 gets this far and is turned down here.
    // BucketOf() relies on a real date for its week.
    if (!image || !QDateTime::fromString(image->stamp, QStringLiteral("yyyyMMdd-HHmmss")).isValid())
        return std::nullopt;
    return std::pair{device, *image};
}

// Removes a file of the folder by its own name; a link there is removed, never followed.
QString RemoveFile(const QString& path)
{
    const int code = Platform::RemoveFile(NativePath(path).forSystem());
    // A file that is already gone counts as removed, since the folder is then as wanted.
    if (code == 0 || Platform::IsMissing(code))
        return {};
    return SystemErrorText(code);
}

// What interrupted runs left: the working folder, checksum files without their image, temporary files of
// an atomic write beside the state files, the report, the page or the metrics.
QList<Leftover> FindLeftovers(const QDir& dir, const QStringList& files)
{
    QList<Leftover> leftovers;
    // Taken for an interrupted run's without a further test, so the caller has to hold the
    // folder's lock, as RunFleetPrune() does.
    if (FleetFiles::Exists(dir.filePath(WorkFolder)))
        leftovers.append({WorkFolder, QStringLiteral("the working folder of an interrupted run"), false, {}});
    // Six letters or digits must follow one more dot: gw.json.a1B2c3 is a leftover, gw.json is
    // not.
    static const QRegularExpression temporary(QStringLiteral("^.+\\.(?:json|html|prom)\\.[A-Za-z0-9]{6}$"));
    const QString checksumSuffix = QStringLiteral(".hpi.sha256");
    for (const QString& file : files) {
        if (!FleetFiles::IsRegularFile(dir.filePath(file)))
            continue;
        // The 7 characters chopped are .sha256, which leaves the name of the image.
        if (file.endsWith(checksumSuffix) && !FleetFiles::Exists(dir.filePath(file.chopped(7))))
            leftovers.append({file, QStringLiteral("a checksum file without its image"), false, {}});
        else if (temporary.match(file).hasMatch())
            leftovers.append({file, QStringLiteral("a temporary file of an interrupted write"), false, {}});
    }
    return leftovers;
}

} // namespace

QString ApplyRetention(const QString& folder, const RetentionPolicy& policy, bool dryRun, bool removeBroken,
                       PruneReport* report)
{
    PruneReport own;
    // A caller that wants no report passes null and own takes its place. A report passed in is
    // emptied, so nothing of an earlier call stays in it.
    PruneReport& result = report ? *report : own;
    result = {};
    const QDir dir(folder);
    QStringList problems;
    // Listed once, before anything is removed. System entries can include FIFOs and sockets, which
    // is why each file is tested for being regular further on.
    const QStringList files =
        dir.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDir::Name);

    result.leftovers = FindLeftovers(dir, files);
    for (Leftover& leftover : result.leftovers) {
        // A dry run leaves removed false and error empty, so the leftover is listed but not told
        // as a failure.
        if (dryRun)
            continue;
        const QString path = dir.filePath(leftover.file);
        if (leftover.file == WorkFolder)
            leftover.error =
                FleetFiles::RemoveTree(path) ? QString() : QStringLiteral("not all of it removed");
        else
            leftover.error = RemoveFile(path);
        leftover.removed = leftover.error.isEmpty();
        if (!leftover.removed)
            problems << QStringLiteral("the leftover %1 cannot be removed: %2").arg(path, leftover.error);
    }

    // A map, so the devices come out sorted by name in the report.
    std::map<QString, QList<PrunedImage>> byDevice;
    for (const QString& file : files) {
        const auto image = ImageOf(file);
        if (!image || !FleetFiles::IsRegularFile(dir.filePath(file)))
            continue;
        PrunedImage pruned;
        pruned.device = image->first;
        pruned.file = file;
        pruned.image = {image->second.stamp, image->second.count};
        pruned.bytes = QFileInfo(dir.filePath(file)).size();
        byDevice[image->first].append(pruned);
    }

    for (auto& [device, images] : byDevice) {
        QList<RetentionImage> stamps;
        for (const PrunedImage& image : images)
            stamps.append(image.image);
        const QList<RetentionVerdict> verdicts =
            DecideRetention(stamps, policy, removeBroken, [&dir, &images = images](qsizetype index) {
                // Called during DecideRetention(), with an index into images in the order stamps
                // was filled. The first problem of a broken image is kept for the report.
                const ImageCheck::Report check =
                    ImageCheck::Verify(dir.filePath(images[index].file), ImageCheck::Links::Refuse);
                if (!check.whole)
                    images[index].problem = check.problems.value(0, QStringLiteral("broken"));
                return check.whole;
            });
        // Verdict k belongs to image k only while images has the order stamps was made from, so
        // the copy has to come before the sort.
        for (qsizetype k = 0; k < images.size(); ++k)
            images[k].verdict = verdicts[k];
        std::sort(images.begin(), images.end(), [](const PrunedImage& a, const PrunedImage& b) {
            return a.image.stamp != b.image.stamp ? a.image.stamp > b.image.stamp
                                                  : a.image.count > b.image.count;
        });
        for (PrunedImage& image : images) {
            if (!image.verdict.keep && !dryRun) {
                // The image first: a run broken off here leaves a checksum file alone, which the next
                // removes as a leftover, never an image without its checksum.
                const QString path = dir.filePath(image.file);
                image.error = RemoveFile(path);
                // The checksum file is touched only once the image is gone. An error in either
                // removal leaves removed false.
                if (image.error.isEmpty() && FleetFiles::IsRegularFile(ImageCheck::ChecksumPath(path)))
                    image.error = RemoveFile(ImageCheck::ChecksumPath(path));
                image.removed = image.error.isEmpty();
                if (!image.removed)
                    problems << QStringLiteral("%1: %2 cannot be removed: %3").arg(device, path, image.error);
            }
            // Kept images are added too, so the report accounts for each image of the device.
            result.images.append(image);
        }
    }
    return problems.join(QLatin1Char('\n'));
}

QStringList PruneLines(const PruneReport& report, bool dryRun)
{
    QStringList lines;
    const QString remove = dryRun ? QStringLiteral("would remove") : QStringLiteral("remove");
    for (const Leftover& leftover : report.leftovers)
        lines << QStringLiteral("leftover: %1 %2 (%3)").arg(remove, leftover.file, leftover.what);
    int kept = 0;
    int removed = 0;
    qint64 bytes = 0;
    for (const PrunedImage& image : report.images) {
        // A line reads, for example, gw: keep gw-20240105-030000.hpi: daily snapshot, newest whole
        // image. The problem of a broken image follows in brackets.
        QString line =
            QStringLiteral("%1: %2 %3")
                .arg(image.device, image.verdict.keep ? QStringLiteral("keep") : remove, image.file);
        if (!image.verdict.reasons.isEmpty())
            line += QStringLiteral(": ") + image.verdict.reasons.join(QStringLiteral(", "));
        if (!image.problem.isEmpty())
            line += QStringLiteral(" (%1)").arg(image.problem);
        lines << line;
        if (image.verdict.keep) {
            ++kept;
        } else {
            ++removed;
            bytes += image.bytes;
        }
    }
    // The words of %3 serve both images and leftovers: 3 images kept, 2 would be removed (4096
    // bytes), 1 leftovers would be removed. The bytes are those of the images alone, without
    // checksum files or leftovers.
    lines << QStringLiteral("%1 images kept, %2 %3 (%4 bytes), %5 leftovers %3")
                 .arg(kept)
                 .arg(removed)
                 .arg(dryRun ? QStringLiteral("would be removed") : QStringLiteral("removed"))
                 .arg(bytes)
                 .arg(report.leftovers.size());
    return lines;
}

namespace {

QJsonValue OrNull(const QString& text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

QJsonValue CountJson(int count)
{
    return count == RetentionPolicy::Unlimited ? QJsonValue(QStringLiteral("unlimited")) : QJsonValue(count);
}

QJsonObject PruneJson(const QString& folder, const RetentionPolicy& policy, bool dryRun, bool removeBroken,
                      const PruneReport& report)
{
    QJsonArray images;
    for (const PrunedImage& image : report.images) {
        QJsonArray reasons;
        for (const QString& reason : image.verdict.reasons)
            reasons.append(reason);
        // action is the verdict and removed what was done, so a dry run shows remove with removed
        // false. whole is null for an image that was not checked, which is not the same as false.
        images.append(QJsonObject{
            {"device", image.device},
            {"file", image.file},
            {"stamp", image.image.stamp},
            {"count", image.image.count},
            {"action", image.verdict.keep ? QStringLiteral("keep") : QStringLiteral("remove")},
            {"reasons", reasons},
            {"whole", image.verdict.whole ? QJsonValue(*image.verdict.whole) : QJsonValue(QJsonValue::Null)},
            {"problem", OrNull(image.problem)},
            {"bytes", QJsonValue(image.bytes)},
            {"removed", image.removed},
            {"error", OrNull(image.error)},
        });
    }
    QJsonArray leftovers;
    for (const Leftover& leftover : report.leftovers)
        leftovers.append(QJsonObject{{"file", leftover.file},
                                     {"what", leftover.what},
                                     {"removed", leftover.removed},
                                     {"error", OrNull(leftover.error)}});
    return {
        {"schema", 1},
        {"folder", folder},
        {"dry_run", dryRun},
        {"remove_broken", removeBroken},
        {"policy", QJsonObject{{"keep_last", CountJson(policy.keepLast)},
                               {"keep_daily", CountJson(policy.keepDaily)},
                               {"keep_weekly", CountJson(policy.keepWeekly)},
                               {"keep_monthly", CountJson(policy.keepMonthly)}}},
        {"images", images},
        {"leftovers", leftovers},
    };
}

} // namespace

int RunFleetPrune(const QStringList& arguments)
{
    CommandLine parser(
        {QStringLiteral("halvorctl fleet"), QString::fromLatin1(PruneUsage), QString()},
        "Remove the images of a fleet's output folder DIR that no rule keeps, per device, as restic's "
        "forget\nremoves snapshots, and what interrupted runs left in it. The newest whole image of a "
        "device is\nalways kept; a broken image never counts as a kept one.");
    const QCommandLineOption keepLast("keep-last", "Keep the newest N images (or: unlimited).", "N");
    const QCommandLineOption keepDaily(
        "keep-daily", "Keep the newest image of each of the last N days that have one.", "N");
    const QCommandLineOption keepWeekly(
        "keep-weekly", "Keep the newest image of each of the last N ISO weeks that have one.", "N");
    const QCommandLineOption keepMonthly(
        "keep-monthly", "Keep the newest image of each of the last N months that have one.", "N");
    const QCommandLineOption removeBroken(
        "remove-broken", "Also remove images that are not whole; without it they are left alone.");
    const QCommandLineOption dryRun("dry-run", "Say what would be removed, and remove nothing.");
    const QCommandLineOption json("json", "Print the decisions as one JSON object.");
    parser.add({keepLast, keepDaily, keepWeekly, keepMonthly, removeBroken, dryRun, json});
    parser.describe("DIR", "The fleet's output folder (fleet save --out).");
    if (const std::optional<int> ended = parser.parse(arguments))
        return *ended;
    RetentionPolicy policy;
    // Each option is paired with the field it sets, so all four share one check and one message.
    // An option that is not given leaves its field at the policy's default.
    for (const auto& [option, target] :
         {std::pair{&keepLast, &policy.keepLast}, std::pair{&keepDaily, &policy.keepDaily},
          std::pair{&keepWeekly, &policy.keepWeekly}, std::pair{&keepMonthly, &policy.keepMonthly}}) {
        if (!parser.isSet(*option))
            continue;
        const std::optional<int> count = ParseKeepCount(parser.value(*option));
        if (!count)
            return parser.error(
                QStringLiteral("--%1 takes a whole number or unlimited").arg(option->names().constFirst()));
        *target = *count;
    }
    // Refused before the folder is looked at, since neither a rule nor the removal of broken
    // images was asked for.
    if (policy.empty() && !parser.isSet(removeBroken))
        return parser.error(QStringLiteral("no policy was given: give a --keep-* option or --remove-broken"));
    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 1)
        return parser.error(positional.isEmpty() ? QStringLiteral("give the folder DIR")
                                                 : QStringLiteral("give exactly one folder DIR"));
    // Made absolute, so that messages and the JSON name the same folder wherever they are read.
    const QString folder = QDir::cleanPath(QDir::current().absoluteFilePath(positional.first()));
    if (Platform::KindOfEntry(NativePath(folder).forSystem()) != Platform::EntryKind::Folder) {
        WriteErr(QStringLiteral("halvorctl fleet: no such folder: ") + folder);
        return 2;
    }
    // Taken for a dry run as well, so that its decisions are not made while another holder of the
    // lock changes the folder. lock stays in scope until the function returns, after the report is
    // printed.
    const FleetFiles::FolderLock lock = FleetFiles::LockFolder(folder);
    if (!lock.file) {
        WriteErr(QStringLiteral("halvorctl fleet: ") + lock.problem);
        return lock.heldByOther ? ExitLocked : 2;
    }
    PruneReport report;
    const QString problems =
        ApplyRetention(folder, policy, parser.isSet(dryRun), parser.isSet(removeBroken), &report);
    if (parser.isSet(json))
        WriteOut(QString::fromUtf8(
            QJsonDocument(PruneJson(folder, policy, parser.isSet(dryRun), parser.isSet(removeBroken), report))
                .toJson(QJsonDocument::Indented)));
    else
        WriteOut(PruneLines(report, parser.isSet(dryRun)).join(QLatin1Char('\n')));
    // Problems go through WriteErr(), apart from the report, so --json still prints a single
    // object. They do not suppress the report, but they turn the exit status from 0 to 1.
    for (const QString& problem : problems.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        WriteErr(QStringLiteral("halvorctl fleet: ") + problem);
    return problems.isEmpty() ? 0 : 1;
}

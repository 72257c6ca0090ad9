// The fleet's metrics file, read back by a parser of the text exposition format, and its staleness rule.

#include "FleetSupport.h"
#include "Metrics.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <cmath>

namespace {

// One line of the exposition: metric name, labels, value. The labels sit in a QMap, which orders
// them by key, so {a="1",b="2"} and {b="2",a="1"} compare equal when parse looks for a series
// given twice.
struct Sample {
    QString name;
    QMap<QString, QString> labels;
    double value = 0;
};

// The text as a scraper reads it; error empty when every line is as the format wants it.
struct Exposition {
    // Set by parse, which stops at the line where it finds a problem; types and samples then hold
    // what was read up to there, so callers check error first.
    QString error;
    // Family name to its kind, filled from the TYPE lines. A family without samples still has its
    // entry here.
    QHash<QString, QString> types;
    QList<Sample> samples;

    // An unknown name gives an empty list, not an error. Tests therefore use it both to count
    // series and to show that a family is absent.
    QList<Sample> family(const QString& name) const
    {
        QList<Sample> found;
        for (const Sample& sample : samples)
            if (sample.name == name)
                found.append(sample);
        return found;
    }
    // The first sample in file order wins, which is enough because parse reports two samples with
    // the same name and labels. The optional keeps a series that is missing apart from one whose
    // value is 0.
    std::optional<double> value(const QString& name, const QString& label, const QString& labelValue) const
    {
        for (const Sample& sample : samples)
            if (sample.name == name && sample.labels.value(label) == labelValue)
                return sample.value;
        return std::nullopt;
    }
};

// Letters and digits count only below code point 128, so "unit_7" passes while "7unit" (a digit
// first) and "Übergabe" do not. Metric names may hold a colon, label names may not.
bool validName(const QString& name, bool colonAllowed)
{
    if (name.isEmpty() || name.at(0).isDigit())
        return false;
    for (const QChar c : name)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != u'_' && !(colonAllowed && c == u':'))
            return false;
    return true;
}

// One label value after its opening quote: its text with the escapes undone; *at is past its closing quote.
std::optional<QString> labelValue(const QString& line, qsizetype* at)
{
    QString value;
    // An escaped quote does not end the value, because the branch below steps over the backslash
    // and the character after it together.
    for (qsizetype k = *at; k < line.size(); ++k) {
        const QChar c = line.at(k);
        if (c == u'"') {
            *at = k + 1;
            return value;
        }
        if (c != u'\\') {
            value += c;
            continue;
        }
        // A backslash at the very end of the line leaves next as a null character, which matches
        // none of the three escapes and is refused like \t.
        const QChar next = ++k < line.size() ? line.at(k) : QChar();
        if (next == u'\\' || next == u'"')
            value += next;
        else if (next == u'n')
            value += u'\n';
        else
            return std::nullopt;
    }
    // The line ended before a closing quote; *at is left where the caller had it.
    return std::nullopt;
}

// The spellings of the special values are taken by hand; other text goes through the C locale, so
// that the decimal point is a dot whatever the machine's locale.
std::optional<double> floatValue(const QString& text)
{
    if (text == u"NaN")
        return std::nan("");
    if (text == u"+Inf" || text == u"-Inf")
        return text.startsWith(u'-') ? -INFINITY : INFINITY;
    bool ok = false;
    const double value = QLocale::c().toDouble(text, &ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

// Returns an empty string when the line is well formed, otherwise the problem in words. The cursor
// "at" moves over name, labels and value in turn; after a problem *sample may be half filled.
QString parseSample(const QString& line, Sample* sample)
{
    qsizetype at = 0;
    while (at < line.size() && line.at(at) != u'{' && line.at(at) != u' ')
        ++at;
    sample->name = line.left(at);
    if (!validName(sample->name, true))
        return QStringLiteral("not a metric name: ") + sample->name;
    if (at < line.size() && line.at(at) == u'{') {
        ++at;
        // Ends at the closing brace, which is looked for only between labels, so a brace inside a
        // quoted value is plain text. An empty {} and a comma after the last label both pass.
        while (at < line.size() && line.at(at) != u'}') {
            const qsizetype equals = line.indexOf(u'=', at);
            if (equals < 0)
                return QStringLiteral("a label without a value");
            const QString label = line.mid(at, equals - at);
            // Names that begin with two underscores are reserved for the scraper's internal use.
            if (!validName(label, false) || label.startsWith(QStringLiteral("__")))
                return QStringLiteral("not a label name: ") + label;
            if (sample->labels.contains(label))
                return QStringLiteral("a label twice: ") + label;
            at = equals + 1;
            if (at >= line.size() || line.at(at) != u'"')
                return QStringLiteral("a label value without quotes");
            ++at;
            const std::optional<QString> value = labelValue(line, &at);
            if (!value)
                return QStringLiteral("a label value badly quoted or escaped");
            sample->labels.insert(label, *value);
            // If the line ends right after a value, neither branch applies: the loop stops and the
            // check for the closing brace below reports it.
            if (at < line.size() && line.at(at) == u',')
                ++at;
            else if (at < line.size() && line.at(at) != u'}')
                return QStringLiteral("labels not separated by commas");
        }
        if (at >= line.size())
            return QStringLiteral("labels without their closing brace");
        ++at;
    }
    // One part is the value, two are value and time stamp. The check for a leading space catches a
    // value glued to the brace, as in a{d="x"}1, which the split alone would accept.
    const QStringList rest = line.mid(at).split(u' ', Qt::SkipEmptyParts);
    if (rest.isEmpty() || rest.size() > 2 || !line.mid(at).startsWith(u' '))
        return QStringLiteral("not a value (and an optional time stamp)");
    const std::optional<double> value = floatValue(rest[0]);
    if (!value)
        return QStringLiteral("not a float: ") + rest[0];
    sample->value = *value;
    return {};
}

// Reads line by line and keeps three notes on the families: those with a TYPE line, those with a
// sample so far (seen) and those that another family's sample has followed (finished).
Exposition parse(const QString& text)
{
    Exposition parsed;
    // This refuses an empty text too. Past this check the last character is known to be a line
    // end, which chopped(1) below drops so that the split yields no empty last line.
    if (!text.endsWith(u'\n')) {
        parsed.error = QStringLiteral("the last line has no line end");
        return parsed;
    }
    static const QSet<QString> kinds{"counter", "gauge", "histogram", "summary", "untyped"};
    QSet<QString> finished; // families whose samples have all been given
    QSet<QString> seen;
    QString current;
    const QStringList lines = text.chopped(1).split(u'\n');
    for (qsizetype number = 0; number < lines.size() && parsed.error.isEmpty(); ++number) {
        const QString& line = lines[number];
        const QString where = QStringLiteral("line %1: ").arg(number + 1);
        if (line.isEmpty())
            continue;
        if (line.startsWith(u'#')) {
            const QStringList words = line.split(u' ', Qt::SkipEmptyParts);
            if (words.value(1) == u"TYPE") {
                const QString name = words.value(2);
                // The count of words is checked before words[3] is read; the order of these
                // conditions keeps the index in range.
                if (!validName(name, true) || words.size() != 4 || !kinds.contains(words[3]))
                    parsed.error = where + QStringLiteral("a bad TYPE line");
                else if (parsed.types.contains(name) || seen.contains(name))
                    parsed.error = where + QStringLiteral("a TYPE line after the family began: ") + name;
                else
                    parsed.types.insert(name, words[3]);
            } else if (words.value(1) == u"HELP" && !validName(words.value(2), true)) {
                parsed.error = where + QStringLiteral("a bad HELP line");
            }
            continue;
        }
        Sample sample;
        const QString problem = parseSample(line, &sample);
        if (!problem.isEmpty()) {
            parsed.error = where + problem;
            break;
        }
        if (!parsed.types.contains(sample.name))
            parsed.error = where + QStringLiteral("a sample before its TYPE line: ") + sample.name;
        else if (finished.contains(sample.name))
            parsed.error = where + QStringLiteral("a family split: ") + sample.name;
        // The new sample is not in the list yet, so it cannot match itself.
        for (const Sample& earlier : parsed.family(sample.name))
            if (earlier.labels == sample.labels)
                parsed.error = where + QStringLiteral("a series twice: ") + sample.name;
        // A family is over once a sample of another name arrives. For samples a, b, a: the b puts
        // a into finished, and the second a is then reported as a split family.
        if (sample.name != current && !current.isEmpty())
            finished.insert(current);
        current = sample.name;
        seen.insert(sample.name);
        parsed.samples.append(sample);
    }
    return parsed;
}

// The offset in the text is kept, so a moment written with +01:00 means the same on a machine in
// another time zone.
QDateTime at(const char* iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
}

// Builds a run whose devices cycle through three cases by index: 0 succeeded and changed, 1
// succeeded without a known change, 2 failed without any success. Three names are thus enough to
// meet each case.
MetricsRun sampleRun(const QStringList& names, bool withStale)
{
    MetricsRun run;
    const QDateTime success = at("2024-03-05T02:00:10+01:00");
    for (qsizetype k = 0; k < names.size(); ++k) {
        MetricsDevice device;
        device.name = names[k];
        // Adding k seconds gives the devices different times, so a value written under the wrong
        // device's label shows up.
        if (k % 3 != 2)
            device.lastSuccess = success.addSecs(k);
        if (k % 3 == 0)
            device.lastChange = success.addDays(-k);
        device.lastResult = k % 3 == 2 ? QStringLiteral("failed") : QStringLiteral("ok");
        // Without withStale the field stays unset, which is not the same as false: the metrics
        // then leave the stale family out.
        if (withStale)
            device.stale = k % 3 == 2;
        run.devices.append(device);
    }
    // Indices 2, 5, 8 and so on failed, which makes size / 3 of them, rounded down: five names
    // give one failed and four ok.
    run.ok = int(names.size()) - int(names.size() / 3);
    run.failed = int(names.size() / 3);
    // A quarter is exact in binary, so the value can be compared after its way through text
    // without allowing for rounding.
    run.durationSeconds = 754.25;
    run.ended = at("2024-03-05T02:12:44+01:00");
    return run;
}

} // namespace

// Qt Test runs the private slots and feeds each test from the _data slot of the same name. The
// class has no fields, so no test depends on another having run.
class TestMetrics : public QObject {
    Q_OBJECT
private slots:
    void samples_data();
    void samples();
    void staleOnlyWhenAsked();
    void parserRefuses_data();
    void parserRefuses();
    void writtenAtomically();
    void promtoolAccepts();
    void stale_data();
    void stale();
    void hours_data();
    void hours();
};

void TestMetrics::samples_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<bool>("withStale");

    // With no device the families must still be announced by their TYPE lines and the run's own
    // figures written.
    QTest::newRow("no device") << QStringList() << false;
    QTest::newRow("three devices") << QStringList{"press 7", "unit20", "oven"} << true;
    // Quote, backslash and line end need an escape; braces, comma and equals sign mean something
    // to the parser outside quotes only; the last name leaves ASCII.
    QTest::newRow("names to escape") << QStringList{"a \"quoted\" one", "back\\slash", "two\nlines",
                                                    "}{,=", "Übergabe 12"}
                                     << true;
}

// A round trip: the text made from a run is parsed, and each figure is looked up under the
// original device name. A name escaped wrongly is then either a parse error or a series not found.
void TestMetrics::samples()
{
    QFETCH(QStringList, names);
    QFETCH(bool, withStale);

    const MetricsRun run = sampleRun(names, withStale);
    const Exposition parsed = parse(MetricsText(run));
    QVERIFY2(parsed.error.isEmpty(), qPrintable(parsed.error));
    for (const char* name :
         {"halvor_device_last_success_timestamp_seconds", "halvor_device_last_change_timestamp_seconds",
          "halvor_device_up", "halvor_run_devices", "halvor_run_duration_seconds",
          "halvor_run_timestamp_seconds"})
        QCOMPARE(parsed.types.value(QString::fromLatin1(name)), QStringLiteral("gauge"));
    for (const MetricsDevice& device : run.devices) {
        const auto value = [&](const char* metric) {
            return parsed.value(QString::fromLatin1(metric), QStringLiteral("device"), device.name);
        };
        // A device that never succeeded must still have a series, with the value 0; a missing
        // series would come back as nullopt and fail.
        QCOMPARE(value("halvor_device_last_success_timestamp_seconds"),
                 double(device.lastSuccess ? device.lastSuccess->toSecsSinceEpoch() : 0));
        QCOMPARE(value("halvor_device_last_change_timestamp_seconds"),
                 double(device.lastChange ? device.lastChange->toSecsSinceEpoch() : 0));
        QCOMPARE(value("halvor_device_up"), device.lastResult == u"ok" ? 1.0 : 0.0);
        // Here absence is meaningful: an unset stale must give no series at all, not a 0.
        QCOMPARE(value("halvor_device_stale"),
                 device.stale ? std::optional(*device.stale ? 1.0 : 0.0) : std::nullopt);
    }
    // The lookups above would not notice extra series; the count does.
    for (const char* name : {"halvor_device_last_success_timestamp_seconds", "halvor_device_up"})
        QCOMPARE(parsed.family(QString::fromLatin1(name)).size(), names.size());
    const auto devices = [&](const char* result) {
        return parsed.value(QStringLiteral("halvor_run_devices"), QStringLiteral("result"),
                            QString::fromLatin1(result));
    };
    QCOMPARE(devices("ok"), double(run.ok));
    QCOMPARE(devices("failed"), double(run.failed));
    // Results that did not occur are written as 0 instead of being left out, which makes four
    // series in any run.
    QCOMPARE(devices("interrupted"), 0.0);
    QCOMPARE(devices("not run"), 0.0);
    QCOMPARE(parsed.family("halvor_run_devices").size(), 4);
    // value(0) on an empty list gives a default Sample with value 0, so a missing family fails the
    // comparison instead of reading out of range.
    QCOMPARE(parsed.family("halvor_run_duration_seconds").value(0).value, 754.25);
    QCOMPARE(parsed.family("halvor_run_timestamp_seconds").value(0).value,
             double(run.ended.toSecsSinceEpoch()));
}

// Neither the samples nor a lone TYPE line of the stale family may appear when no device has the
// field set.
void TestMetrics::staleOnlyWhenAsked()
{
    const Exposition parsed = parse(MetricsText(sampleRun({"press 7", "oven", "unit20"}, false)));
    QVERIFY2(parsed.error.isEmpty(), qPrintable(parsed.error));
    QCOMPARE(parsed.family("halvor_device_up").size(), 3);
    QVERIFY(!parsed.types.contains("halvor_device_stale"));
    QVERIFY(parsed.family("halvor_device_stale").isEmpty());
}

// The parser above finds what a scraper would refuse.
void TestMetrics::parserRefuses_data()
{
    QTest::addColumn<QString>("text");

    // Put before the sample in most rows, so that the rest of the text holds the one thing to
    // refuse; the first row puts it after the sample on purpose.
    const QString type = QStringLiteral("# TYPE a gauge\n");
    QTest::newRow("sample before TYPE") << "a 1\n" + type;
    QTest::newRow("bad metric name") << "# TYPE 1a gauge\n1a 1\n";
    QTest::newRow("bad label name") << type + "a{1x=\"v\"} 1\n";
    // The value ends at the second quote as x; the y that follows is neither comma nor brace.
    QTest::newRow("unescaped quote") << type + "a{d=\"x\"y\"} 1\n";
    QTest::newRow("unknown escape") << type + "a{d=\"x\\ty\"} 1\n";
    QTest::newRow("value not a float") << type + "a 1,5\n";
    QTest::newRow("no value") << type + "a{d=\"x\"}\n";
    QTest::newRow("family split") << type + "# TYPE b gauge\na{d=\"1\"} 1\nb 1\na{d=\"2\"} 1\n";
    QTest::newRow("series twice") << type + "a{d=\"1\"} 1\na{d=\"1\"} 2\n";
    QTest::newRow("no last line end") << type + "a 1";
}

// Any error will do: the wording is not compared, so a row does not prove which check refused it.
void TestMetrics::parserRefuses()
{
    QFETCH(QString, text);
    QVERIFY(!parse(text).error.isEmpty());
}

void TestMetrics::writtenAtomically()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = QDir(dir.path()).filePath(QStringLiteral("elsewhere.txt"));
    QVERIFY(TestFiles::writeFile(target, "not the metrics\n"));
    const QString path = QDir(dir.path()).filePath(QStringLiteral("halvor.prom"));
    // The metrics path starts out as a link to another file. A writer that opened it in place
    // would overwrite that file; the test wants the link itself replaced.
    QVERIFY(QFile::link(target, path));
    const MetricsRun run = sampleRun({"press 7", "oven"}, true);

    QCOMPARE(WriteMetrics(path, run), QString());
    QCOMPARE(TestFiles::readFile(path), MetricsText(run).toUtf8());
    QVERIFY(!QFileInfo(path).isSymLink());
    QCOMPARE(TestFiles::readFile(target), QByteArray("not the metrics\n"));
    // No temporary file of the write may stay behind in the folder.
    QCOMPARE(entriesOf(dir.path()), (QStringList{"elsewhere.txt", "halvor.prom"}));

    // A folder that does not exist must come back as a message, since an empty string means
    // success.
    const QString missing = QDir(dir.path()).filePath(QStringLiteral("no/such/folder/halvor.prom"));
    QVERIFY(!WriteMetrics(missing, run).isEmpty());
}

void TestMetrics::promtoolAccepts()
{
    const QString promtool = QStringLiteral("/usr/bin/promtool");
    if (!QFileInfo(promtool).isExecutable())
        QSKIP("no /usr/bin/promtool on this machine; the parser above checks the format");
    QProcess check;
    check.start(promtool, {"check", "metrics"});
    QVERIFY(check.waitForStarted(5000));
    check.write(MetricsText(sampleRun({"press 7", "a \"quoted\" one", "oven"}, true)).toUtf8());
    // The tool reads its standard input to the end, so it would wait until the timeout if the
    // channel stayed open.
    check.closeWriteChannel();
    QVERIFY(check.waitForFinished(30000));
    QVERIFY2(check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0,
             check.readAllStandardOutput() + check.readAllStandardError());
}

void TestMetrics::stale_data()
{
    QTest::addColumn<std::optional<QDateTime>>("lastSuccess");
    QTest::addColumn<double>("hours");
    QTest::addColumn<bool>("stale");

    // Has to be the same moment as the one stale() passes to IsStale, because the ages in the rows
    // are counted from it.
    const QDateTime now = at("2024-03-05T02:00:00+01:00");
    QTest::newRow("never succeeded") << std::optional<QDateTime>() << 24.0 << true;
    QTest::newRow("an hour ago") << std::optional(now.addSecs(-3600)) << 24.0 << false;
    // The limit itself is still fresh: 24 hours pass, 24 hours and one second do not.
    QTest::newRow("exactly the limit") << std::optional(now.addSecs(-24 * 3600)) << 24.0 << false;
    QTest::newRow("a second beyond") << std::optional(now.addSecs(-24 * 3600 - 1)) << 24.0 << true;
    QTest::newRow("a month ago") << std::optional(now.addMonths(-1)) << 24.0 << true;
    QTest::newRow("half an hour, 31 minutes ago") << std::optional(now.addSecs(-31 * 60)) << 0.5 << true;
    // In UTC this is 00:30 against 01:00, half an hour. Clock faces alone, 23:30 and 02:00, would
    // give two and a half hours and a wrong "stale".
    QTest::newRow("in another offset") << std::optional(at("2024-03-04T23:30:00-01:00")) << 2.0 << false;
    QTest::newRow("after now (a clock set back)") << std::optional(now.addSecs(3600)) << 1.0 << false;
}

void TestMetrics::stale()
{
    QFETCH(std::optional<QDateTime>, lastSuccess);
    QFETCH(double, hours);
    QFETCH(bool, stale);
    QCOMPARE(IsStale(lastSuccess, hours, at("2024-03-05T02:00:00+01:00")), stale);
}

void TestMetrics::hours_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("hours"); // 0: refused

    QTest::newRow("whole") << "24" << 24.0;
    QTest::newRow("fraction") << "1.5" << 1.5;
    // Zero is a number but no usable limit, so it belongs with the refused texts.
    QTest::newRow("zero") << "0" << 0.0;
    QTest::newRow("negative") << "-2" << 0.0;
    QTest::newRow("with a unit") << "24h" << 0.0;
    QTest::newRow("comma") << "1,5" << 0.0;
    QTest::newRow("infinite") << "inf" << 0.0;
    QTest::newRow("not a number") << "nan" << 0.0;
    QTest::newRow("empty") << "" << 0.0;
}

void TestMetrics::hours()
{
    QFETCH(QString, text);
    QFETCH(double, hours);
    // A refusal is an empty optional, which value_or turns into the 0.0 of the table.
    QCOMPARE(ParseHours(text).value_or(0.0), hours);
}

QTEST_GUILESS_MAIN(TestMetrics)
#include "tst_metrics.moc"

// The fleet's page, loaded from the disk by a real browser (headless Chromium): the rows it renders and
// their order, every device text shown as text, and screenshots at a laptop's and a phone's size.

#include "StatusPage.h"

#include "session/ByteCount.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QUrl>

namespace {

constexpr int BrowserMs = 60000;
constexpr QSize Laptop(1280, 800);
// The colour of a failed device's light and nights on the page.
const QColor FailedColour(0xc6, 0x28, 0x28);

const QDateTime RunEnd(QDate(2026, 12, 25), QTime(2, 41), QTimeZone(3600));

// Nights from codes, newest first, one a day back from the last run: o ok, c ok and changed, f failed,
// i interrupted.
QList<PageNight> Nights(const QString& codes, qint64 megabytes)
{
    QList<PageNight> nights;
    for (qsizetype index = 0; index < codes.size(); ++index) {
        PageNight night;
        night.started = RunEnd.addDays(-index).addSecs(-41 * 60);
        night.bytes = megabytes * 1024 * 1024 + index * 4096;
        switch (codes.at(index).toLatin1()) {
        case 'c':
            night.changed = true;
            night.result = QStringLiteral("ok");
            break;
        case 'o':
            night.changed = false;
            night.result = QStringLiteral("ok");
            break;
        case 'i':
            night.result = QStringLiteral("interrupted");
            night.reason = QStringLiteral("interrupted by signal 15");
            break;
        default:
            night.result = QStringLiteral("failed");
            night.reason = QStringLiteral("no byte moved for 120 s");
        }
        nights.append(night);
    }
    return nights;
}

// A device as the state of these nights describes it.
PageDevice Device(const QString& name, const QString& address, const QString& codes, bool stale = false,
                  qint64 megabytes = 256)
{
    PageDevice device;
    device.name = name;
    device.address = address;
    device.stale = stale;
    device.nights = Nights(codes, megabytes);
    if (device.nights.isEmpty())
        return device;
    const PageNight& last = device.nights.first();
    device.lastAttempt = last.started;
    device.lastResult = last.result;
    device.lastReason = last.reason;
    device.newestLog =
        name + last.started.toString(QStringLiteral("-yyyyMMdd-HHmmss")) + QStringLiteral(".log");
    for (const PageNight& night : device.nights) {
        if (night.result != QStringLiteral("ok"))
            continue;
        if (!device.lastSuccess.isValid()) {
            device.lastSuccess = night.started;
            device.newestImageBytes = night.bytes;
        }
        if (!device.lastChange.isValid() && night.changed.value_or(false))
            device.lastChange = night.started;
    }
    return device;
}

PageRun Run()
{
    PageRun run;
    run.started = RunEnd.addSecs(-41 * 60);
    run.ended = RunEnd;
    run.version = QStringLiteral("1.0.0");
    run.staleAfterHours = 48;
    return run;
}

const QString ScriptName = QStringLiteral("<script>document.title=\"x\"</script> & co");

// Six devices: one in every state, a name that is markup, a name a URL would read as its scheme, and a
// history longer than the strip.
QList<PageDevice> SixDevices()
{
    PageDevice failing = Device(QStringLiteral("weld-7"), QStringLiteral("10.0.0.7"), QStringLiteral("fooo"));
    failing.lastReason = QStringLiteral("greeting was \"<none>\" & closed");
    return {
        Device(QStringLiteral("press-10"), QStringLiteral("10.0.0.10"), QStringLiteral("oooc").repeated(10)),
        Device(QStringLiteral("javascript:alert(1)"), QStringLiteral("10.0.0.1"), QStringLiteral("co")),
        Device(ScriptName, QStringLiteral("10.0.0.66:2100"), QStringLiteral("oc")),
        failing,
        Device(QStringLiteral("paint-3"), QStringLiteral("10.0.0.3"), QStringLiteral("ffffoc"), true),
        Device(QStringLiteral("new-unit"), QStringLiteral("10.0.0.99"), {})};
}

// About ten devices of a plant, a few failing: the page the README shows.
QList<PageDevice> PlantFleet()
{
    const QString quiet = QStringLiteral("oooooocooooooooc").repeated(2);
    return {Device(QStringLiteral("press-01"), QStringLiteral("192.168.10.21"), quiet, false, 64),
            Device(QStringLiteral("press-02"), QStringLiteral("192.168.10.22"),
                   QStringLiteral("ooof") + quiet, false, 64),
            Device(QStringLiteral("press-03"), QStringLiteral("192.168.10.23"), QStringLiteral("f") + quiet,
                   false, 72),
            Device(QStringLiteral("weld-cell-2"), QStringLiteral("192.168.11.12"),
                   QStringLiteral("coooc") + quiet, false, 128),
            Device(QStringLiteral("weld-cell-4"), QStringLiteral("192.168.11.14"),
                   QStringLiteral("ffffff") + quiet, true, 128),
            Device(QStringLiteral("paint-line"), QStringLiteral("192.168.12.5"),
                   QStringLiteral("oooooooooooooooc"), false, 512),
            Device(QStringLiteral("pack-3"), QStringLiteral("192.168.13.3"), QStringLiteral("ioooocoooooo"),
                   false, 32),
            Device(QStringLiteral("robot-7"), QStringLiteral("192.168.14.7"), QStringLiteral("oooc") + quiet,
                   false, 256),
            Device(QStringLiteral("oven-1"), QStringLiteral("192.168.15.1"),
                   QStringLiteral("oooooooofooooooooooo"), false, 48),
            Device(QStringLiteral("crane-5"), QStringLiteral("192.168.16.5"), {})};
}

QString Unescaped(QString text)
{
    static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
    text.remove(tags);
    text.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    text.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    text.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    text.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
    text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return text;
}

// A row of the rendered page, as read back from the browser's document.
struct Row {
    QString light;
    QString name;
    QString text; // everything it shows
    QStringList hrefs;
    QStringList nightTitles; // oldest first
    int nightCells = 0;
};

QList<Row> RowsOf(const QString& dom)
{
    static const QRegularExpression row(QStringLiteral("<tr class=\"device (\\w+)\">(.*?)</tr>"),
                                        QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression name(QStringLiteral("<td class=\"name\">(.*?)</td>"));
    static const QRegularExpression href(QStringLiteral("href=\"([^\"]*)\""));
    static const QRegularExpression title(QStringLiteral("<span class=\"night \\w+\" title=\"([^\"]*)\""));
    static const QRegularExpression night(QStringLiteral("<span class=\"night "));
    QList<Row> rows;
    for (const QRegularExpressionMatch& match : row.globalMatch(dom)) {
        const QString html = match.captured(2);
        Row parsed{match.captured(1), Unescaped(name.match(html).captured(1)), Unescaped(html), {}, {}, 0};
        for (const QRegularExpressionMatch& link : href.globalMatch(html))
            parsed.hrefs += Unescaped(link.captured(1));
        for (const QRegularExpressionMatch& titled : title.globalMatch(html))
            parsed.nightTitles += Unescaped(titled.captured(1));
        parsed.nightCells = static_cast<int>(html.count(night));
        rows.append(parsed);
    }
    return rows;
}

class Browser {
public:
    Browser()
        : program_(QStandardPaths::findExecutable(QStringLiteral("chromium")))
    {
    }
    bool found() const { return !program_.isEmpty(); }

    // Loads the file and runs the browser with these arguments to its end; its standard output. Nothing
    // it could reach leaves the machine: the page has nothing to fetch, and names resolve nowhere.
    QByteArray run(const QString& file, const QStringList& arguments)
    {
        QProcess browser;
        browser.setProcessChannelMode(QProcess::SeparateChannels);
        // Running as root needs --no-sandbox; for a page with nothing to run it changes nothing. A container
        // may give /dev/shm too little room: the browser keeps its shared memory in the temporary folder.
        browser.start(program_, QStringList{QStringLiteral("--headless"), QStringLiteral("--no-sandbox"),
                                            QStringLiteral("--disable-dev-shm-usage"),
                                            QStringLiteral("--disable-gpu"), QStringLiteral("--no-first-run"),
                                            QStringLiteral("--disable-background-networking"),
                                            QStringLiteral("--host-resolver-rules=MAP * ~NOTFOUND"),
                                            QStringLiteral("--user-data-dir=") + profile_.path()} +
                                    arguments + QStringList{QUrl::fromLocalFile(file).toString()});
        if (!browser.waitForFinished(BrowserMs)) {
            browser.kill();
            browser.waitForFinished(BrowserMs);
            return {};
        }
        return browser.readAllStandardOutput();
    }

private:
    QString program_;
    QTemporaryDir profile_;
};

QString WritePage(const QTemporaryDir& dir, const QList<PageDevice>& devices)
{
    const QString path = dir.filePath(QStringLiteral("index.html"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(StatusPageHtml(devices, Run())) < 0)
        return {};
    return path;
}

int PixelsOf(const QImage& image, const QColor& colour)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            count += image.pixelColor(x, y) == colour ? 1 : 0;
    }
    return count;
}

int ColoursOf(const QImage& image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2)
            colours.insert(image.pixel(x, y));
    }
    return static_cast<int>(colours.size());
}

} // namespace

class TestStatusPage : public QObject {
    Q_OBJECT
private slots:
    void selfContained();
    void rowsInBrowser();
    void screenshots_data();
    void screenshots();
};

// Whatever the devices are called, the page asks for nothing beyond itself: no script, style sheet, font
// or image from anywhere, and its only links are the log files beside it.
void TestStatusPage::selfContained()
{
    const QString page = QString::fromUtf8(StatusPageHtml(SixDevices(), Run()));
    for (const QString& fetch :
         {QStringLiteral("<script"), QStringLiteral("<link"), QStringLiteral("<img"), QStringLiteral("src="),
          QStringLiteral("url("), QStringLiteral("@import"), QStringLiteral("//")}) {
        QVERIFY2(!page.contains(fetch, Qt::CaseInsensitive), qPrintable(fetch));
    }
    static const QRegularExpression href(QStringLiteral("href=\"([^\"]*)\""));
    QStringList links;
    for (const QRegularExpressionMatch& match : href.globalMatch(page))
        links += QUrl::fromPercentEncoding(match.captured(1).toUtf8());
    QStringList logs;
    for (const PageDevice& device : SixDevices()) {
        if (!device.newestLog.isEmpty())
            logs += QStringLiteral("./") + device.newestLog;
    }
    links.sort();
    logs.sort();
    QCOMPARE(links, logs);
}

void TestStatusPage::rowsInBrowser()
{
    Browser browser;
    if (!browser.found())
        QSKIP("chromium is not installed (scripts/deps installs it)");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString page = WritePage(dir, SixDevices());
    QVERIFY(!page.isEmpty());

    const QString dom = QString::fromUtf8(browser.run(page, {QStringLiteral("--dump-dom")}));
    QVERIFY2(dom.contains(QStringLiteral("</html>")), qPrintable(dom.left(200)));
    QVERIFY2(!dom.contains(QStringLiteral("<script"), Qt::CaseInsensitive), qPrintable(dom));
    QVERIFY(dom.contains(QStringLiteral("<title>Fleet backup</title>")));

    const QList<Row> rows = RowsOf(dom);
    QStringList names;
    QStringList lights;
    for (const Row& row : rows) {
        names += row.name;
        lights += row.light;
    }
    QCOMPARE(names,
             (QStringList{QStringLiteral("paint-3"), QStringLiteral("weld-7"), QStringLiteral("new-unit"),
                          ScriptName, QStringLiteral("javascript:alert(1)"), QStringLiteral("press-10")}));
    QCOMPARE(lights, (QStringList{QStringLiteral("stale"), QStringLiteral("failed"), QStringLiteral("never"),
                                  QStringLiteral("ok"), QStringLiteral("ok"), QStringLiteral("ok")}));

    const Row& failing = rows.at(1);
    QVERIFY2(failing.text.contains(QStringLiteral("greeting was \"<none>\" & closed")),
             qPrintable(failing.text));
    QVERIFY(failing.text.contains(QStringLiteral("10.0.0.7")));
    QVERIFY(failing.text.contains(FormatByteCount(256LL * 1024 * 1024 + 4096)));
    QCOMPARE(failing.nightTitles.size(), 4);
    QVERIFY2(failing.nightTitles.last().startsWith(QStringLiteral("2026-12-25 02:00: failed: ")),
             qPrintable(failing.nightTitles.last()));

    const Row& never = rows.at(2);
    QVERIFY(never.hrefs.isEmpty());
    QVERIFY(never.nightTitles.isEmpty());
    QVERIFY2(never.text.contains(QStringLiteral("never")), qPrintable(never.text));

    // A link is the log's own file name beside the page, whatever the name would mean to a URL.
    const Row& scheme = rows.at(4);
    QCOMPARE(scheme.hrefs.size(), 1);
    const QUrl link = QUrl::fromLocalFile(page).resolved(QUrl(scheme.hrefs.first()));
    QCOMPARE(link.scheme(), QStringLiteral("file"));
    QCOMPARE(link.toLocalFile(), dir.filePath(QStringLiteral("javascript:alert(1)-20261225-020000.log")));

    // The strip: the last nights and no more, every one titled, the newest on the right.
    for (const Row& row : rows)
        QCOMPARE(row.nightCells, PageNights);
    const Row& longest = rows.at(5);
    QCOMPARE(longest.nightTitles.size(), PageNights);
    QVERIFY2(longest.nightTitles.last().startsWith(QStringLiteral("2026-12-25 02:00: ok, unchanged")),
             qPrintable(longest.nightTitles.last()));
    QVERIFY2(longest.nightTitles.first().startsWith(QStringLiteral("2026-11-26 02:00: ok, unchanged")),
             qPrintable(longest.nightTitles.first()));
}

void TestStatusPage::screenshots_data()
{
    QTest::addColumn<QSize>("window");
    QTest::newRow("laptop") << Laptop;
    QTest::newRow("phone") << QSize(390, 844);
}

// The page of a plant's fleet as a browser paints it: the failures on top are in sight on either screen.
// HALVOR_FLEET_PAGE_SCREENSHOT=FILE keeps the laptop's screenshot there: the README's picture.
void TestStatusPage::screenshots()
{
    QFETCH(QSize, window);
    Browser browser;
    if (!browser.found())
        QSKIP("chromium is not installed (scripts/deps installs it)");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString page = WritePage(dir, PlantFleet());
    QVERIFY(!page.isEmpty());
    const QString shot = dir.filePath(QStringLiteral("page.png"));

    browser.run(page, {QStringLiteral("--screenshot=") + shot,
                       QStringLiteral("--window-size=%1,%2").arg(window.width()).arg(window.height()),
                       QStringLiteral("--hide-scrollbars")});
    const QImage image(shot);
    QVERIFY2(!image.isNull(), qPrintable(shot));
    QCOMPARE(image.size(), window);
    QVERIFY2(ColoursOf(image) > 8, "the screenshot is blank");
    QVERIFY2(PixelsOf(image, FailedColour) > 100, "no failed device in sight");

    const QString keep = qEnvironmentVariable("HALVOR_FLEET_PAGE_SCREENSHOT");
    if (!keep.isEmpty() && window == Laptop) {
        QFile::remove(keep);
        QVERIFY(QFile::copy(shot, keep));
    }
}

QTEST_GUILESS_MAIN(TestStatusPage)
#include "tst_statuspage.moc"

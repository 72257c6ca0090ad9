// One measured transfer per run: the real window with scripted prompts saves or restores against a
// device that bench/run started on 127.0.0.1, and prints one line for bench/run to collect:
//     RESULT ok=1 seconds=1.234 peak_rss_kib=40960 ui_gap_ms=12.3
// The clock runs from Connect to the transfer's last message, as a user would see it.

#include "Loader/MessagePane.h"
#include "PeakMemory.h"
#include "TestWindow.h"
#include "TickGapMeter.h"
#include "session/MessageLog.h"

#include <QAction>
#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>

namespace {

constexpr int TransferLimitMs = 15 * 60 * 1000;

QString lastMessage(const TMainForm& form)
{
    return form.Messages->lastLine();
}

// A stream transfer ends on the UI thread with "Backup ..." or "Restore ..." once the worker is gone.
bool waitForStreamEnd(TMainForm& form, const QString& prefix)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!form.session().UploadWorker && !form.session().DownloadWorker &&
            lastMessage(form).contains(prefix))
            loop.quit();
    });
    QTimer::singleShot(TransferLimitMs, &loop, &QEventLoop::quit);
    poll.start(1);
    loop.exec();
    return lastMessage(form).contains(prefix);
}

struct Run {
    QString mode;
    quint16 port = 0;
    QString image;
};

bool transfer(TestWindow& window, const Run& run)
{
    window.connectTo(QStringLiteral("127.0.0.1:%1").arg(run.port));
    const bool save = run.mode.endsWith(QLatin1String("save"));
    window.prompts().answer(run.image).answer(true);
    if (!save)
        window.prompts().answer(QStringLiteral("Restore"));
    (save ? window->ActionUpload : window->ActionDownload)->trigger();
    const QString verdict = save ? QStringLiteral("Backup ") : QStringLiteral("Restore ");
    if (run.mode.startsWith(QLatin1String("stream")) && !waitForStreamEnd(window.form(), verdict))
        return false;
    // The overall bar ends green only after a transfer that succeeded.
    return TMainForm::barColour(window->Progress) == QColor(0, 128, 0);
}

std::optional<Run> parse(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Measures one save or restore of the real window."));
    parser.addPositionalArgument(QStringLiteral("mode"), QStringLiteral("stream-save, stream-restore, "
                                                                        "ftp-save or ftp-restore"));
    parser.addOption(
        {QStringLiteral("port"), QStringLiteral("The device's port on 127.0.0.1."), QStringLiteral("PORT")});
    parser.addOption({QStringLiteral("image"), QStringLiteral("The image file to write or read."),
                      QStringLiteral("FILE")});
    parser.addHelpOption();
    parser.process(arguments);
    const QStringList modes{"stream-save", "stream-restore", "ftp-save", "ftp-restore"};
    Run run{parser.positionalArguments().value(0), quint16(parser.value(QStringLiteral("port")).toUInt()),
            parser.value(QStringLiteral("image"))};
    if (!modes.contains(run.mode) || run.port == 0 || run.image.isEmpty())
        return std::nullopt;
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Norvane Remote Backup"));
    const std::optional<Run> run = parse(QApplication::arguments());
    if (!run) {
        std::fprintf(stderr, "usage: halvor_bench MODE --port PORT --image FILE (see --help)\n");
        return 2;
    }
    TestWindow window;
    // The stamps of the log lines cost what they cost in the program, not those of the tests' clock.
    window->setLogClock(&LocalNow);
    TickGapMeter gaps;
    QElapsedTimer clock;
    gaps.start();
    clock.start();
    const bool ok = transfer(window, *run);
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    std::printf("RESULT ok=%d seconds=%.3f peak_rss_kib=%lld ui_gap_ms=%.1f\n", ok ? 1 : 0, seconds,
                PeakMemoryKib(), gaps.longestGapMs());
    if (!ok)
        std::fprintf(stderr, "last message: %s\n", qPrintable(lastMessage(window.form())));
    return ok ? 0 : 1;
}

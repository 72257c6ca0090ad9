// One hostile device per run: the real window with scripted prompts connects to it (or restores an
// image onto a device) and prints what the device cost the program:
//     RESULT connected=0 seconds=1.234 peak_rss_kib=40960 ui_gap_ms=12.3
// connected=1 when the window ended connected to the device. With --dump-pane the message pane's lines
// are written to a file; --replay FILE logs those lines into a fresh window and nothing else, so the
// peak of that run is what the pane alone holds, to read the attack's peak against.

#include "PeakMemory.h"
#include "TestWindow.h"
#include "TickGapMeter.h"

#include <QAction>
#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>

namespace {

bool dumpPane(const TestWindow& window, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    for (const QString& line : window.messages())
        file.write(line.toUtf8() + '\n');
    return true;
}

bool replay(TestWindow& window, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    while (!file.atEnd())
        window->LogMessage(QString::fromUtf8(file.readLine().chopped(1)));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Connects the real window to a hostile device."));
    parser.addOption(
        {QStringLiteral("port"), QStringLiteral("The device's port on 127.0.0.1."), QStringLiteral("PORT")});
    parser.addOption({QStringLiteral("restore"), QStringLiteral("Restore this image after connecting."),
                      QStringLiteral("FILE")});
    parser.addOption({QStringLiteral("dump-pane"), QStringLiteral("Write the message pane's lines to FILE."),
                      QStringLiteral("FILE")});
    parser.addOption({QStringLiteral("replay"), QStringLiteral("Only log the lines of FILE, no device."),
                      QStringLiteral("FILE")});
    parser.addHelpOption();
    parser.process(app);
    const quint16 port = quint16(parser.value(QStringLiteral("port")).toUInt());
    const bool replaying = parser.isSet(QStringLiteral("replay"));
    if (port == 0 && !replaying) {
        std::fprintf(stderr, "usage: halvor_attack --port PORT [--restore IMAGE] [--dump-pane FILE] | "
                             "--replay FILE\n");
        return 2;
    }

    TestWindow window;
    TickGapMeter gaps;
    QElapsedTimer clock;
    clock.start();
    gaps.start();
    if (replaying) {
        if (!replay(window, parser.value(QStringLiteral("replay"))))
            return 1;
    } else {
        window.connectTo(QStringLiteral("127.0.0.1:%1").arg(port));
        if (parser.isSet(QStringLiteral("restore"))) {
            window.prompts()
                .answer(parser.value(QStringLiteral("restore")))
                .answer(true)
                .answer(QStringLiteral("Restore"));
            window->ActionDownload->trigger();
        }
    }
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    const bool connected = window->isConnected();
    // Read before the pane's lines are copied out for the dump, which would count them twice.
    const qint64 peakKib = PeakMemoryKib();
    if (parser.isSet(QStringLiteral("dump-pane")) &&
        !dumpPane(window, parser.value(QStringLiteral("dump-pane"))))
        return 1;
    std::printf("RESULT connected=%d seconds=%.3f peak_rss_kib=%lld ui_gap_ms=%.1f\n", connected ? 1 : 0,
                seconds, peakKib, gaps.longestGapMs());
    return 0;
}

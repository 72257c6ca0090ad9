// One hostile device per run: the real window with scripted prompts connects to it (or restores an
// image onto a device) and prints what the device cost the program:
//     RESULT connected=0 seconds=1.234 peak_rss_kib=40960 pane_kib=12
// connected=1 when the window ended connected to the device; pane_kib is what the message pane holds,
// which the memory figure is read against.

#include "TestWindow.h"

#include <QAction>
#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>

#include <cstdio>

namespace {

qint64 peakRssKib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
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
    parser.addHelpOption();
    parser.process(app);
    const quint16 port = quint16(parser.value(QStringLiteral("port")).toUInt());
    if (port == 0) {
        std::fprintf(stderr, "usage: halvor_attack --port PORT [--restore IMAGE]\n");
        return 2;
    }

    TestWindow window;
    QElapsedTimer clock;
    clock.start();
    window.connectTo(QStringLiteral("127.0.0.1:%1").arg(port));
    if (parser.isSet(QStringLiteral("restore"))) {
        window.prompts()
            .answer(parser.value(QStringLiteral("restore")))
            .answer(true)
            .answer(QStringLiteral("Restore"));
        window->ActionDownload->trigger();
    }
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    TMainForm& form = window.form();
    const bool connected = form.isConnected();
    const qint64 paneKib = qint64(form.Messages->document()->characterCount()) * 2 / 1024;
    std::printf("RESULT connected=%d seconds=%.3f peak_rss_kib=%lld pane_kib=%lld\n", connected ? 1 : 0,
                seconds, peakRssKib(), paneKib);
    return 0;
}

// The program's own main loop with scripted prompts: connects to an FTP device, starts a save or a
// restore and closes the window while files move; or, with "open", closes it while the connection to
// the port is still being opened. Prints "CLOSING" the moment it closes it; the test that starts this
// program measures how long the process lives on after that line.
//     close_during_transfer save|restore|open PORT IMAGE

#include "Loader/HalvorApplication.h"
#include "Loader/HalvorLoaderMain.h"
#include "Loader/MainLoop.h"
#include "Loader/MessagePane.h"
#include "ScriptedPrompts.h"

#include <QAction>
#include <QTimer>

#include <cstdio>

int main(int argc, char* argv[])
{
    HalvorApplication app(argc, argv);
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() != 4)
        return 2;
    const bool save = arguments.at(1) == QStringLiteral("save");
    const bool opening = arguments.at(1) == QStringLiteral("open");
    const QString address = QStringLiteral("127.0.0.1:") + arguments.at(2);
    const QString image = arguments.at(3);

    return RunMainWindow([&] {
        auto prompts = std::make_unique<ScriptedPrompts>();
        prompts->answer(address);
        if (!opening)
            prompts->answer(image).answer(true);
        if (!save && !opening)
            prompts->answer(QStringLiteral("Restore"));
        auto form = std::make_unique<TMainForm>(std::move(prompts));
        form->setLogPath(image + QStringLiteral(".log"));
        TMainForm* window = form.get();
        QTimer::singleShot(0, window, [window, save, opening] {
            window->ActionConnect->trigger();
            if (!opening)
                (save ? window->ActionUpload : window->ActionDownload)->trigger();
        });
        // Closes the window once the second file is on its way, or once the opening is on.
        auto* watch = new QTimer(window);
        watch->setInterval(1);
        QObject::connect(watch, &QTimer::timeout, window, [=] {
            const QString started = opening ? QStringLiteral("Server socket has been located")
                                    : save  ? QStringLiteral("Downloading :")
                                            : QStringLiteral("Uploading :");
            if (window->Messages->lines().filter(started).size() < (opening ? 1 : 2))
                return;
            watch->stop();
            std::puts("CLOSING");
            std::fflush(stdout);
            window->close();
        });
        watch->start();
        return form;
    });
}

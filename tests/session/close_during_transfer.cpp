// The program's own main loop with scripted prompts: connects to an FTP device, starts a save or a
// restore and closes the window while files move. Prints "CLOSING" the moment it closes it; the test
// that starts this program measures how long the process lives on after that line.
//     close_during_transfer save|restore PORT IMAGE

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
    const QString address = QStringLiteral("127.0.0.1:") + arguments.at(2);
    const QString image = arguments.at(3);

    return RunMainWindow([&] {
        auto prompts = std::make_unique<ScriptedPrompts>();
        prompts->answer(address).answer(image).answer(true);
        if (!save)
            prompts->answer(QStringLiteral("Restore"));
        auto form = std::make_unique<TMainForm>(std::move(prompts));
        form->setLogPath(image + QStringLiteral(".log"));
        TMainForm* window = form.get();
        QTimer::singleShot(0, window, [window, save] {
            window->ActionConnect->trigger();
            (save ? window->ActionUpload : window->ActionDownload)->trigger();
        });
        // Closes the window once the second file is on its way.
        auto* watch = new QTimer(window);
        watch->setInterval(1);
        QObject::connect(watch, &QTimer::timeout, window, [=] {
            const QString started = save ? QStringLiteral("Downloading :") : QStringLiteral("Uploading :");
            if (window->Messages->lines().filter(started).size() < 2)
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

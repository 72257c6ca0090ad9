#include "Loader/MainLoop.h"

#include "Loader/HalvorApplication.h"
#include "Loader/HalvorLoaderMain.h"
#include "base/TerminationSignals.h"
#include "session/Session.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>

namespace {
// A worker still finishing when the window closed gets this long to close its file.
constexpr int WorkerGraceMs = 3000;
} // namespace

int RunMainWindow(const std::function<std::unique_ptr<TMainForm>()>& createWindow)
{
    int result = 1;
    try {
        const std::unique_ptr<TMainForm> form = createWindow();
        // A logout or a session manager ends the program as closing its window does: a running
        // command is cancelled first, and the program's temporary folder goes with it.
        TerminationSignals terminations;
        // An open question is answered No first, so no command goes on behind a window that is gone.
        QObject::connect(&terminations, &TerminationSignals::received, form.get(), [window = form.get()] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible())
                    dialog->reject();
            }
            window->close();
        });
        form->LogMessage(QStringLiteral("Log file: %1").arg(form->logPath()));
        form->show();
        result = QApplication::exec();
    } catch (const std::exception& error) {
        QMessageBox::critical(nullptr, ApplicationTitle, QString::fromLocal8Bit(error.what()));
    }
    Session::WaitForWorkers(WorkerGraceMs);
    return result;
}

// Shows one of the program's dialogs on a program set up as the real one, for the tests that look at
// it from outside the process:
//   DialogProbe about | information | connect | error
//       shows that dialog, prints "SHOWN <X window id>" and keeps it open until the probe is ended;
//   DialogProbe save FILE
//       opens the save dialog, prints "OPENED <folder>" (where it opened) and "HISTORY <folders>" (its
//       list of recent folders, parted by "|"), goes to the folder of FILE, chooses FILE and prints
//       "CHOSEN <path>".

#include "Loader/HalvorApplication.h"
#include "Loader/HalvorLoaderMain.h"
#include "Loader/WidgetPrompts.h"
#include "ModalDriver.h"

#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QTimer>

#include <cstdio>
#include <utility>

namespace {

void Report(const QString& line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

void ShowDialog(TMainForm& form, const QString& which)
{
    WidgetPrompts prompts(&form);
    if (which == u"about")
        form.ActionAbout->trigger();
    else if (which == u"information")
        prompts.confirm(QStringLiteral("Information"), QStringLiteral("Continue?"),
                        Prompts::Icon::Information);
    else if (which == u"connect")
        prompts.inputQuery(QStringLiteral("Connect"), QStringLiteral("Address"), QString());
    else if (which == u"error")
        prompts.showError(QStringLiteral("An error"));
}

} // namespace

int main(int argc, char* argv[])
{
    HalvorApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 2)
        return 2;
    const QString which = arguments[1];

    TMainForm form;
    form.show();
    if (which == u"save") {
        if (arguments.size() < 3)
            return 2;
        const QString file = arguments[2];
        bool reported = false;
        ModalDriver chooser([&file, &reported](QWidget* dialog) {
            auto* fileDialog = qobject_cast<QFileDialog*>(dialog);
            if (!fileDialog)
                return false;
            if (!std::exchange(reported, true)) {
                Report(QStringLiteral("OPENED ") + fileDialog->directory().absolutePath());
                Report(QStringLiteral("HISTORY ") + fileDialog->history().join(u'|'));
                fileDialog->setDirectory(QFileInfo(file).absolutePath());
            }
            // Typed into the name field, as a user would: selectFile() leaves a focused field alone.
            auto* name = fileDialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (!name)
                return false;
            name->setText(file);
            if (fileDialog->selectedFiles() != QStringList{file})
                return false;
            static_cast<QDialog*>(fileDialog)->accept(); // with the dialog's own checks, as on Return
            return true;
        });
        const std::optional<QString> chosen = WidgetPrompts(&form).saveFile(
            {QStringLiteral("HALVOR Partion Image (*.hpi)"), QStringLiteral("hpi")});
        Report(QStringLiteral("CHOSEN ") + chosen.value_or(QString()));
        return 0;
    }

    ModalDriver reporter([](QWidget* dialog) {
        Report(QStringLiteral("SHOWN ") + QString::number(dialog->winId()));
        return true;
    });
    QTimer::singleShot(0, &form, [&form, which] { ShowDialog(form, which); });
    return QApplication::exec();
}

// Shows one of the program's dialogs on a program set up as the real one, for the tests that look at
// it from outside the process:
//   DialogProbe about | information | connect | error
//       shows that dialog, prints "SHOWN <X window id>" and keeps it open until the probe is ended;
//   DialogProbe save FILE
//       opens the save dialog, prints "OPENED <folder>" (where it opened) and "HISTORY <folders>" (its
//       list of recent folders, parted by "|"), goes to the folder of FILE, chooses FILE and prints
//       "CHOSEN <path>";
//   DialogProbe layout
//       shows the main window and prints "MEASURE <name> <numbers>" lines of its composition (sizes
//       and positions in pixels), then ends.

#include "Loader/HalvorApplication.h"
#include "Loader/HalvorLoaderMain.h"
#include "Loader/WidgetPrompts.h"
#include "ModalDriver.h"
#include "morvel/MvStrGrd.h"

#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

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
        prompts.confirm(Question::SaveStreamConfirm, QStringLiteral("Information"),
                        QStringLiteral("Continue?"), Prompts::Icon::Information, Prompts::Button::Yes);
    else if (which == u"connect")
        prompts.inputQuery(Question::ConnectAddress, QStringLiteral("Connect"), QStringLiteral("Address"),
                           QString());
    else if (which == u"error")
        prompts.showError(QStringLiteral("An error"));
}

void Measure(const QString& name, std::initializer_list<int> numbers)
{
    QStringList texts;
    for (const int number : numbers)
        texts << QString::number(number);
    Report(QStringLiteral("MEASURE ") + name + u' ' + texts.join(u' '));
}

void ReportLayout(TMainForm& form)
{
    Measure(QStringLiteral("inside"), {form.width(), form.height()});
    Measure(QStringLiteral("frame"), {form.frameGeometry().width(), form.frameGeometry().height()});
    Measure(QStringLiteral("toolbar"), {form.ControlBar1->height()});
    for (QToolButton* button : {form.BtnConnect, form.BtnUpload, form.BtnDownload, form.BtnCancel}) {
        const QRect place(button->mapTo(form.ControlBar1, QPoint(0, 0)), button->size());
        Measure(button->defaultAction()->iconText(), {place.x(), place.y(), place.width(), place.height()});
    }
    Morvel::MvStringGrid* grid = form.GridSettings;
    Measure(QStringLiteral("grid"), {grid->width(), grid->columnWidth(0), grid->columnWidth(1)});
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
    if (which == u"layout") {
        if (!QTest::qWaitForWindowExposed(&form))
            return 1;
        ReportLayout(form);
        return 0;
    }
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
            Question::SaveImageFile, {QStringLiteral("HALVOR Partion Image (*.hpi)"), QStringLiteral("hpi")});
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

#include "Loader/MainLoop.h"

#include "Loader/HalvorApplication.h"
#include "Loader/HalvorLoaderMain.h"
#include "stream/MvHalvorWorker.h"

#include <QApplication>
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
        form->show();
        result = QApplication::exec();
    } catch (const std::exception& error) {
        QMessageBox::critical(nullptr, ApplicationTitle, QString::fromLocal8Bit(error.what()));
    }
    Morvel::MvHalvorWorker::WaitForAll(WorkerGraceMs);
    return result;
}

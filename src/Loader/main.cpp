#include "Loader/HalvorApplication.h"
#include "Loader/HalvorLoaderMain.h"
#include "stream/MvHalvorWorker.h"

#include <QMessageBox>

namespace {
// A worker still finishing when the window closed gets this long to close its file.
constexpr int WorkerGraceMs = 3000;
} // namespace

int main(int argc, char* argv[])
{
    HalvorApplication app(argc, argv);

    int result = 1;
    try {
        TMainForm form;
        form.show();
        result = QApplication::exec();
    } catch (const std::exception& error) {
        QMessageBox::critical(nullptr, ApplicationTitle, QString::fromLocal8Bit(error.what()));
    }
    Morvel::MvHalvorWorker::WaitForAll(WorkerGraceMs);
    return result;
}

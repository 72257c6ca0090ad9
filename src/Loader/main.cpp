#include "Loader/HalvorLoaderMain.h"
#include "Loader/ToolIcons.h"
#include "stream/MvHalvorWorker.h"

#include <QApplication>
#include <QMessageBox>
#include <QStyleFactory>

namespace {
// A worker still finishing when the window closed gets this long to close its file.
constexpr int WorkerGraceMs = 3000;
} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("HalvorLoader"));
    QApplication::setApplicationVersion(QStringLiteral(HALVOR_VERSION));
    QApplication::setApplicationDisplayName(QStringLiteral("Norvane Remote Backup"));
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setWindowIcon(AppIcon());

    int result = 1;
    try {
        TMainForm form;
        form.show();
        result = QApplication::exec();
    } catch (const std::exception& error) {
        QMessageBox::critical(nullptr, QApplication::applicationDisplayName(),
                              QString::fromLocal8Bit(error.what()));
    }
    Morvel::MvHalvorWorker::WaitForAll(WorkerGraceMs);
    return result;
}

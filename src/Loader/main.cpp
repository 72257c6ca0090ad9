#include "Loader/HalvorLoaderMain.h"
#include "Loader/MainLoop.h"
#include "Loader/ToolIcons.h"

#include <QApplication>
#include <QStyleFactory>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("HalvorLoader"));
    QApplication::setApplicationVersion(QStringLiteral(HALVOR_VERSION));
    QApplication::setApplicationDisplayName(QStringLiteral("Norvane Remote Backup"));
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setWindowIcon(AppIcon());
    return RunMainWindow([] { return std::make_unique<TMainForm>(); });
}

#include "Loader/HalvorApplication.h"

#include "Loader/ToolIcons.h"

#include <QStyleFactory>

HalvorApplication::HalvorApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("HalvorLoader"));
    setApplicationVersion(QStringLiteral(HALVOR_VERSION));
    setApplicationDisplayName(QStringLiteral("Norvane Remote Backup"));
    setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    setWindowIcon(AppIcon());
}

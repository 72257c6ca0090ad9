#include "Loader/HalvorApplication.h"

#include "Loader/ToolIcons.h"

#include <QSettings>
#include <QStyleFactory>

HalvorApplication::HalvorApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("HalvorLoader"));
    setApplicationVersion(QStringLiteral(HALVOR_VERSION));
    setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    setWindowIcon(AppIcon());

    // The tool remembers nothing between runs, but Qt's file dialog keeps its folders and its view in
    // the user's settings (QtProject.conf) and reads them back. Qt's settings therefore live in a folder
    // of this run that goes with it; where none can be made, in a place that cannot hold a file.
    const QString folder =
        qtSettingsFolder_.isValid() ? qtSettingsFolder_.path() : QStringLiteral("/dev/null");
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder);
}

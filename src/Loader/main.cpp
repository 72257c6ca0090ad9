#include "Loader/HalvorApplication.h"
#include "Loader/HalvorLoaderMain.h"
#include "Loader/MainLoop.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstring>

namespace {

// The window's application needs a display; a package build, a server or a remote shell has none, and
// these are answered there all the same.
bool AsksForVersionOrHelp(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        for (const char* option : {"--version", "-v", "--help", "-h"})
            if (std::strcmp(argv[i], option) == 0)
                return true;
    return false;
}

int ShowVersionOrHelp(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("HalvorLoader"));
    QCoreApplication::setApplicationVersion(QStringLiteral(HALVOR_VERSION));
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        ApplicationTitle +
        QStringLiteral(": backs up and restores the user partition of a device over\nthe network, in a "
                       "window. halvorctl does the same without one.\n\n"
                       "Qt's own options are taken as well, e.g. -platform NAME, -display DISPLAY, "
                       "-style NAME."));
    parser.addOption(
        QCommandLineOption({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help.")));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version."));
    parser.addOption(version);
    // Qt's own options belong to the window's application: here they are neither used nor refused.
    parser.parse(QCoreApplication::arguments());
    if (parser.isSet(version))
        parser.showVersion();
    parser.showHelp(0);
}

} // namespace

int main(int argc, char* argv[])
{
    if (AsksForVersionOrHelp(argc, argv))
        return ShowVersionOrHelp(argc, argv);
    HalvorApplication app(argc, argv);
    return RunMainWindow([] { return std::make_unique<TMainForm>(); });
}

#pragma once

#include <QApplication>
#include <QTemporaryDir>

// The application title: the main window's caption, the about box's notice and the error box's title.
// It is not Qt's display name, which Qt would append to the title of every other window ("About —
// Norvane Remote Backup"), so that each dialog shows its own title alone.
inline const QString ApplicationTitle = QStringLiteral("Norvane Remote Backup");

// The program's application object: its names, version, style and icon, as the program and the tests
// that start dialogs the program's way set them up.
class HalvorApplication : public QApplication {
    Q_OBJECT
public:
    HalvorApplication(int& argc, char** argv);

private:
    QTemporaryDir qtSettingsFolder_;
};

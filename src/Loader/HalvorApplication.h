#pragma once

#include <QApplication>

// The program's application object: its names, version, style and icon, as the program and the tests
// that start dialogs the program's way set them up.
class HalvorApplication : public QApplication {
    Q_OBJECT
public:
    HalvorApplication(int& argc, char** argv);
};

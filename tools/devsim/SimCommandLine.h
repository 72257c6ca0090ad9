#pragma once

#include "SimOptions.h"

#include <QCommandLineParser>
#include <QStringList>

// The simulator's command line: "HalvorDeviceSim stream [options]" or "HalvorDeviceSim ftp [options]".
// Options of the other mode are refused rather than ignored, so a test that asks for a fault the
// chosen mode cannot produce fails at once instead of passing for the wrong reason.
class SimCommandLine {
public:
    SimCommandLine();

    // False when the arguments make no sense (see errorText()); --help and --version print their text
    // and exit.
    bool parse(const QStringList& arguments);
    const SimOptions& options() const { return result; }
    QString errorText() const { return error; }

    // "\r", "\n" and "\\" become CR, LF and a backslash; every other character stays as it is.
    static QByteArray unescape(const QString& text);

private:
    bool readMode();
    bool readCommon();
    bool readStream();
    bool readStreamGreeting();
    bool readStreamLayout();
    bool readStreamFaults();
    bool readFtp();
    bool readExtraListFiles();
    bool rejectOptions(const QStringList& names, const QString& otherMode);
    bool readCount(const QString& name, qint64* value);
    bool readMilliseconds(const QString& name, int* value);
    bool readAddress(const QString& name, QHostAddress* address);
    bool exclusive(const QStringList& names);
    bool fail(const QString& text);

    QCommandLineParser parser;
    QStringList streamOptionNames;
    QStringList ftpOptionNames;
    SimOptions result;
    QString error;
};

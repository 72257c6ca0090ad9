#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QSet>
#include <QString>
#include <QStringList>

// What one run of the simulator does, as read from its command line. A negative byte count means "not
// set"; a rate of 0 means "unlimited".

struct StreamOptions {
    QByteArray greeting;
    int greetingDelayMs = 0;
    bool closeOnConnect = false;

    QString imagePath;
    qint64 payloadSize = 1000;
    quint64 seed = 1;
    QString dumpPath;

    QString receivedPath;
    qint64 receiveRate = 0;
    QString requestLogPath;

    bool wrongHeader = false;
    bool noTrailer = false;
    qint64 chunkSize = -1;
    int chunkDelayMs = 0;
    qint64 silenceAfter = -1;
    bool stayOpen = false;
    qint64 closeAfter = -1;
    qint64 rate = 0;
    qint64 stallAfter = -1;
    qint64 closeAfterReceiving = -1;
    qint64 resetAfterReceiving = -1;
    QByteArray statusText;
};

struct FtpOptions {
    QString rootPath;
    bool dosListing = false;
    qint64 dirSize = 4096;
    QByteArray banner;
    // "CMD:NAME" pairs, the command upper-cased, answered with 550.
    QSet<QString> refusals;
    qint64 dropAfter = -1;
    qint64 resetAfter = -1;
    // The local address of data connections; null for the control connection's own.
    QHostAddress dataFrom;
    // The port data connections are sent from; 0 for the system's choice.
    quint16 dataPort = 0;
    QStringList extraListLines;
    // Listed name -> the size text LIST shows for it instead of its real size.
    QHash<QString, QString> listedSizes;
    qint64 rate = 0;
};

struct SimOptions {
    enum class Mode { Stream, Ftp };
    Mode mode = Mode::Stream;
    QHostAddress address;
    quint16 port = 0;
    StreamOptions stream;
    FtpOptions ftp;
};

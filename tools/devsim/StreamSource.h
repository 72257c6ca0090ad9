#pragma once

#include "SimOptions.h"

#include <QIODevice>
#include <QString>

// What a "read " request is answered with: the --image file as it is, or the generated stream with the
// header and trailer faults applied. Returns an open device owned by parent, or nullptr (see error).
QIODevice* openStreamSource(const StreamOptions& options, QObject* parent, QString* error);

// How many bytes of the source a read request receives before the sim stops sending (-1: all of it).
qint64 servedByteLimit(const StreamOptions& options);

// Writes exactly the bytes a read request would receive to options.dumpPath.
bool dumpStream(const StreamOptions& options, QString* error);

#pragma once

#include <QLoggingCategory>

// The trace of the engine and the fleet, one category for each part. Every category is off below
// warnings, so nothing of the trace is printed unless it is switched on, as in
// QT_LOGGING_RULES="halvor.*.debug=true" (or "halvor.ftp.debug=true" for one part). The trace is
// written with qCDebug only, so that one rule switches all of it on. Its lines go to Qt's message
// handler (stderr) and never into the session's log or the window's messages: what the program
// shows is the same with the trace on or off.
Q_DECLARE_LOGGING_CATEGORY(halvorSession) // commands starting and ending, their outcomes
Q_DECLARE_LOGGING_CATEGORY(halvorPhase)   // every change of the session's phase
Q_DECLARE_LOGGING_CATEGORY(halvorFtp)     // every FTP command sent and reply received
Q_DECLARE_LOGGING_CATEGORY(halvorSocket)  // the control socket: open, close, reset, time-outs
Q_DECLARE_LOGGING_CATEGORY(halvorStream)  // the stream workers: start, end, bytes, markers
Q_DECLARE_LOGGING_CATEGORY(halvorImage)   // image checks, digests, archive entries
Q_DECLARE_LOGGING_CATEGORY(halvorFleet)   // halvorctl fleet: devices' processes started and ended

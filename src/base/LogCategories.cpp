/*
 * Defines the trace's logging categories, each with the name that logging rules match and warnings
 * as its lowest level enabled by default.
 */
#include "base/LogCategories.h"

Q_LOGGING_CATEGORY(halvorSession, "halvor.session", QtWarningMsg)
Q_LOGGING_CATEGORY(halvorPhase, "halvor.phase", QtWarningMsg)
Q_LOGGING_CATEGORY(halvorFtp, "halvor.ftp", QtWarningMsg)
Q_LOGGING_CATEGORY(halvorSocket, "halvor.socket", QtWarningMsg)
Q_LOGGING_CATEGORY(halvorStream, "halvor.stream", QtWarningMsg)
Q_LOGGING_CATEGORY(halvorImage, "halvor.image", QtWarningMsg)
Q_LOGGING_CATEGORY(halvorFleet, "halvor.fleet", QtWarningMsg)

#pragma once

#include <QByteArray>
#include <QStringList>

// Runs bytes of a control connection through the reply parser, whole and in pieces; returns one text
// per broken rule, none when all hold.
QStringList FtpReplyFindings(const QByteArray& bytes);

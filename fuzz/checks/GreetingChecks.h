#pragma once

#include <QByteArray>
#include <QStringList>

// Runs a first chunk of a control connection through the greeting test; returns one text per broken
// rule, none when all hold.
QStringList GreetingFindings(const QByteArray& firstChunk);

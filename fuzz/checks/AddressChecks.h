#pragma once

#include <QByteArray>
#include <QStringList>

// Runs typed address text (the bytes read as UTF-8 and as Latin-1) through trimming, completion and
// splitting; returns one text per broken rule, none when all hold.
QStringList AddressFindings(const QByteArray& input);

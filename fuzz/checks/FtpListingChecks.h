#pragma once

#include <QByteArray>
#include <QStringList>

// Runs the bytes of a LIST data connection through the listing parser line by line, in both styles and
// in the style the first line names as a SYST reply; returns one text per broken rule, none when all
// hold.
QStringList FtpListingFindings(const QByteArray& listing);

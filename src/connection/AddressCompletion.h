#pragma once

#include <QString>

// The text without leading and trailing blanks and control characters.
QString TrimBlanksAndControls(const QString& text);

// What the Connect command makes of the typed address.
struct ConnectTarget {
    QString peerAddress; // trimmed, and completed when it had no dots
    bool valid = false;  // exactly three dots after completion
    QString host;        // the text before the first colon, or all of it
    int port = 0;        // the whole number after the colon, 0 when it is none
    bool portGiven = false;
};

// Trims the input; a text without dots becomes prefix + text + ":21"; then checks for three dots and
// splits host and port. Without a colon the port is defaultPort.
ConnectTarget CompleteAddress(const QString& entered, const QString& prefix, int defaultPort);

// Host and port of an address text "a.b.c.d[:port]"; without a colon the port is defaultPort.
ConnectTarget SplitAddress(const QString& address, int defaultPort);

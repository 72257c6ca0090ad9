#pragma once

#include <QByteArray>
#include <QStringList>

// Feeds bytes of a control connection to the reply parser, or bytes of a LIST's data connection to the
// client's listing receiver, in pieces cut where the input says, and once whole; returns one text per
// broken rule, none when all hold.
//
// The input: one byte of flags (bit 0: a listing, not replies; bit 1: the DOS listing style), one byte
// R (the last byte of the payload's first line is repeated R * 512 times more, so that lines at and past
// the bounds are cheap to reach), one byte N (N % 16 piece sizes follow, each byte + 1, used in turn for at
// most 4096 pieces), then the payload.
QStringList FtpReceiveFindings(const QByteArray& input);

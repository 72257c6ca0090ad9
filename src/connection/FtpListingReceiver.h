#pragma once

#include "connection/FtpLineReader.h"
#include "connection/FtpListing.h"

#include <QByteArrayView>
#include <QString>

#include <functional>

// The receiving end of a LIST's data, as the client runs it: the bytes, in pieces as they arrive, are
// cut into lines; each line is shown (DeviceText) to lineShown and, when it parses, added to the
// listing. A line longer than MaxFtpLineLength, more than MaxListingEntries lines or more than
// MaxListingBytes (each line counted as long as it shows) fail the listing (FtpStepFailure): a
// device's root holds far fewer files, and an endless listing would otherwise grow the window until
// the deadline.
class FtpListingReceiver {
public:
    static constexpr qint64 MaxListingEntries = 1000000;
    static constexpr qint64 MaxListingBytes = qint64(256) * 1024 * 1024;

    using LineShown = std::function<void(const QString& shownLine)>;

    FtpListingReceiver(FtpListingStyle style, FtpListing& listing, LineShown lineShown);

    void feed(QByteArrayView bytes);
    // The data ended: a last line without a line end still counts.
    void finish();
    // How much of an incomplete line is held, at most MaxFtpLineLength and the CR of its line end.
    qsizetype kept() const { return lines_.kept(); }

private:
    void takeLine(QByteArrayView line);
    void count(qint64 bytes);

    FtpListingStyle style_;
    FtpListing& listing_;
    LineShown lineShown_;
    FtpLineReader lines_{MaxFtpLineLength};
    qint64 maxEntries_;
    qint64 maxBytes_;
    qint64 entries_ = 0;
    qint64 bytes_ = 0;
};

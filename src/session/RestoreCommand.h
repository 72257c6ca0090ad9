#pragma once

#include <QString>

class CommandSteps;
class Session;

// The Restore command: an image streamed back by the restore worker, or a ZIP image unpacked and
// uploaded into an FTP device's root folder.
class RestoreCommand {
public:
    RestoreCommand(Session& session, CommandSteps& steps)
        : s_(session)
        , steps_(steps)
    {
    }

    void ActionDownloadExecute();

private:
    enum class Typed { Cancelled, Wrong, Passed };
    Typed TypedRestoreConfirmation(QString* entered);
    void RestoreStream(const QString& imagePath);
    bool AcceptUnmarkedImage(const QString& imagePath);
    bool AcceptChecksumMismatch(const QString& imagePath);
    void RestoreFtp(const QString& imagePath);

    // The steps of an FTP restore.
    bool UnpackImage(const QString& imagePath, const QString& workingFolder);
    bool ExtractArchive(const QString& archivePath, const QString& workingFolder);
    void ListRoot(const QString& workingFolder);
    void CleanUpAndUpload(const QString& workingFolder);

    Session& s_;
    CommandSteps& steps_;
};

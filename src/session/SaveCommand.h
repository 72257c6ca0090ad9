#pragma once

#include <QString>

class CommandSteps;
class Session;

// The Save command: a stream device's partition through the save worker, or an FTP device's root
// folder packed into a ZIP image.
class SaveCommand {
public:
    SaveCommand(Session& session, CommandSteps& steps)
        : s_(session)
        , steps_(steps)
    {
    }

    void ActionUploadExecute();

private:
    void SaveStream(const QString& imagePath);
    void SaveFtp(const QString& imagePath);

    // The steps of an FTP save.
    void ListRoot(const QString& workingFolder);
    void DownloadFiles(const QString& workingFolder);
    // Packs the working folder into the archive beside the image; an archive that cannot be written
    // ends the save as failed and raises its error.
    void PackImage(const QString& workingFolder, const QString& archivePath);
    // Reads the written archive back whole; a broken one is logged as the failure and removed.
    bool ArchiveReadsBack(const QString& archivePath);
    // Puts the archive in the image's place; empty when done, else the system's reason.
    QString ReplaceImage(const QString& archivePath, const QString& imagePath);

    Session& s_;
    CommandSteps& steps_;
};

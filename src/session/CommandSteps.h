#pragma once

#include "base/RecycleBin.h"

#include <QString>

#include <optional>

class Session;

// The steps the Save and Restore commands share.
class CommandSteps {
public:
    explicit CommandSteps(Session& session)
        : s_(session)
    {
    }

    // The image dialog of Save or Restore; sets the image's disk. No value (closing steps done) when
    // the user cancels.
    std::optional<QString> ChooseImage(bool forSave);
    // Starts a save or restore worker on the control connection; its field says that it runs.
    template <class Worker>
    void StartWorker(Worker*& field, const QString& source, const QString& destination);
    bool FtpRunPassed() const;
    // The one tear-down of an FTP command's run, on every way out of it: the command stops counting
    // as busy and the device's session ends, so the enabling and the window go back to Connect.
    void EndFtpRun();
    // Ends an FTP command that a raised error leaves: the session, the busy state and the commands are
    // put right before the error box shows.
    void AbandonFtpCommand(const QString& workingFolder, Disposal disposal);
    void RemoveWorkingFolder(const QString& workingFolder, Disposal disposal);
    void CommandClosingSteps();

private:
    Session& s_;
};

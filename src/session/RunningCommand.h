#pragma once

#include "session/Outcome.h"
#include "session/SessionView.h"

#include <QString>

#include <functional>
#include <optional>

// One Connect, Save or Restore from its start until its outcome is known: what it has shown of its end
// so far and the failed steps of its FTP run. A stream transfer outlives the handler that started it,
// so the command is an object of its own rather than a frame on the stack. It ends once, in finish.
class RunningCommand {
public:
    // finished receives the outcome: the session records it and tells its view.
    RunningCommand(Command command, std::function<void(Command, const Outcome&)> finished);

    Command command() const { return command_; }

    // Every line the session logs while the command runs; a failure's line may become its reason.
    void noteLine(const QString& text);
    void noteFailure(const QString& text);
    // Cancel, a Disconnect during the opening, or the window closed; reason is the line that said so.
    void noteCancelled(const QString& reason = QString());
    bool cancelled() const { return cancelled_; }
    bool loggedNothing() const { return lastLine_.isEmpty(); }
    // How FinishTransfer ended the transfer, and what it read to decide.
    void noteTransferEnd(bool success, const QString& evidence);
    bool transferEnded() const { return transferred_.has_value(); }
    void setEvidence(const QString& evidence) { evidence_ = evidence; }

    // The handler has not returned yet: a transfer that ends meanwhile leaves the end to the handler.
    bool onStack() const { return onStack_; }
    void leaveStack() { onStack_ = false; }

    // Steps of the FTP run that failed, whatever they moved: such a run never passes, even when the
    // sums agree. A run starts counting afresh.
    void startFtpRun() { failedSteps_ = 0; }
    void countFailedStep() { ++failedSteps_; }
    int failedSteps() const { return failedSteps_; }

    // The outcome: the state as given, else as the transfer or the questions ended the command.
    Outcome judged(std::optional<Outcome::State> state) const;
    // Ends the command with its outcome. Nothing of it runs afterwards.
    void finish(const Outcome& outcome);

private:
    Command command_;
    std::function<void(Command, const Outcome&)> finished_;
    QString firstFailure_;            // the first line logged as a failure
    QString lastLine_;                // the last line logged
    QString evidence_;                // what the transfer's end read
    std::optional<bool> transferred_; // how FinishTransfer ended the transfer, once it has
    bool cancelled_ = false;
    QString cancelReason_;
    bool onStack_ = true;
    int failedSteps_ = 0;
};

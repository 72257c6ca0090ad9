/*
 * Collects what a command reports while it runs and turns it into one Outcome. The note calls only
 * store; judged weighs what they stored and changes nothing, and finish hands an outcome to the
 * callback.
 */
#include "session/RunningCommand.h"

RunningCommand::RunningCommand(Command command, std::function<void(Command, const Outcome&)> finished)
    : command_(command)
    , finished_(std::move(finished))
{
}

void RunningCommand::noteLine(const QString& text)
{
    lastLine_ = text;
}

void RunningCommand::noteFailure(const QString& text)
{
    // Later failures are dropped, so the reason names where the trouble began.
    if (firstFailure_.isEmpty())
        firstFailure_ = text;
}

void RunningCommand::noteCancelled(const QString& reason)
{
    // The flag is set even without a reason, and an empty reason keeps an earlier one.
    cancelled_ = true;
    if (!reason.isEmpty())
        cancelReason_ = reason;
}

void RunningCommand::noteTransferEnd(bool success, const QString& evidence)
{
    transferred_ = success;
    evidence_ = evidence;
}

Outcome RunningCommand::judged(std::optional<Outcome::State> state) const
{
    Outcome outcome;
    // A given state outranks the notes. A transfer that ended well counts as Succeeded even after
    // a cancel; with no transfer end, a logged failure outweighs the cancel and gives Failed.
    if (state)
        outcome.state = *state;
    else if (transferred_)
        outcome.state = *transferred_ ? Outcome::State::Succeeded
                        : cancelled_  ? Outcome::State::Cancelled
                                      : Outcome::State::Failed;
    else
        // Ended before any transfer: at a question answered No, unless a step failed.
        outcome.state = firstFailure_.isEmpty() ? Outcome::State::Cancelled : Outcome::State::Failed;
    // A cancelled transfer fails its steps as well: the cancel is the reason, not what it broke off.
    if (outcome.state == Outcome::State::Cancelled && !cancelReason_.isEmpty())
        outcome.reason = cancelReason_;
    else if (outcome.state != Outcome::State::Succeeded)
        outcome.reason = !firstFailure_.isEmpty() ? firstFailure_ : lastLine_;
    outcome.evidence = evidence_;
    return outcome;
}

void RunningCommand::finish(const Outcome& outcome)
{
    // Cleared first, so the callback already finds onStack() false.
    onStack_ = false;
    finished_(command_, outcome);
}

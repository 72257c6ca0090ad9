#pragma once

#include <QString>

// How a command (Connect, Save, Restore) ended, as a value: the front ends read it for their result,
// never a bar's colour, a log line or the wording of a question.
struct Outcome {
    enum class State { Succeeded, Failed, Cancelled };

    State state = State::Failed;
    // Why it did not succeed: the first failure the command logged, as the log shows it. Empty for a
    // success.
    QString reason;
    // What the success rule read to decide, in a few words (the device, the bytes moved, the failed
    // steps).
    QString evidence;

    bool succeeded() const { return state == State::Succeeded; }
};

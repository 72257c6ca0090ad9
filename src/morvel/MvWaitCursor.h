#pragma once

#include <QCursor>

#include <optional>

namespace Morvel {

// Shows the hourglass for as long as it lives, on every way out of its scope (errors included), and
// then puts back the application-wide cursor that was in effect when it was created. Nested guards
// unwind in reverse order, so the outermost one restores what was there before the first.
class MvWaitCursor {
public:
    MvWaitCursor();
    ~MvWaitCursor();

    MvWaitCursor(const MvWaitCursor&) = delete;
    MvWaitCursor& operator=(const MvWaitCursor&) = delete;

private:
    std::optional<QCursor> remembered_; // none: no application-wide cursor was set
};

} // namespace Morvel

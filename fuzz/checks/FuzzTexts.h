#pragma once

#include <QString>

#include <algorithm>

// True when a text meant for one line of the log holds a character that DeviceText escapes.
inline bool HoldsControl(const QString& text)
{
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
}

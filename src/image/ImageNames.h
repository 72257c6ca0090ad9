#pragma once

#include <QRegularExpression>
#include <QString>

// What an image file is called and which of a device's files an image holds.
namespace ImageNames {

// A file mask read the way the device's tooling writes them: "*.*" means every file, also one whose
// name has no dot, and case does not matter.
QRegularExpression FileMaskPattern(const QString& mask);
// The files no image holds: the Save command leaves them out of the archive, so the Restore command
// must not delete them on the device either.
inline const QString ImageExclusionMask = QStringLiteral("*.~*");

inline const QString ImageFilter = QStringLiteral("HALVOR Partion Image (*.hpi)");
inline const QString ImageSuffix = QStringLiteral("hpi");

} // namespace ImageNames

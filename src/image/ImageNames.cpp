/*
 * Turns a file mask into a regular expression for matching names.
 */
#include "image/ImageNames.h"

namespace ImageNames {

QRegularExpression FileMaskPattern(const QString& mask)
{
    const QString wildcard = mask == QStringLiteral("*.*") ? QStringLiteral("*") : mask;
    // The converted pattern is anchored, so *.hpi matches A.HPI but not a.hpi.bak.
    return QRegularExpression(QRegularExpression::wildcardToRegularExpression(wildcard),
                              QRegularExpression::CaseInsensitiveOption);
}

} // namespace ImageNames

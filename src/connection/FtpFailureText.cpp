/*
 * Turns a transfer number into its error text by table position, so reordering or inserting
 * entries changes what existing numbers report.
 */
#include "connection/FtpFailureText.h"

#include <iterator>

QString FtpFailureText(int transType)
{
    static const char* const texts[] = {
        "Error: CD",       "Error: MKDIR",  "Error: DEL",        "Error: RMDIR",
        "Error: LIST",     "Error: RENAME", "Error: UP_RESTORE", "Error: DOWN_RESTORE",
        "Error: DOWNLOAD", "Error: UPLOAD", "Error: APPEND",     "Error: REINIT",
        "Error: ALLOCATE", "Error: NLIST",  "Error: DO_COMMAND", "Error: CURRENT_DIR"};
    // The 16 texts make 15 the last valid index; -1 and 16 both end here.
    if (transType < 0 || transType >= int(std::size(texts)))
        return QStringLiteral("Error: unknown");
    return QString::fromLatin1(texts[transType]);
}

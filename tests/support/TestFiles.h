#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <map>

// The files the tests lay out and read back, whole.
namespace TestFiles {

// Files by name, or by path relative to a folder, with their content; a folder's name ends with '/'.
using Files = std::map<QString, QByteArray>;

// Writes the whole file, replacing what was there and making its folder when it is missing. False when it
// could not.
[[nodiscard]] bool writeFile(const QString& path, const QByteArray& bytes);
// What readFile gives for a file that cannot be read, where an empty file must not pass for a missing one.
inline const QByteArray Unreadable("<unreadable>");

// The whole file; whenUnreadable when it cannot be read.
QByteArray readFile(const QString& path, const QByteArray& whenUnreadable = {});

// Writes every file under root, making the folders on the way (and every name ending with '/' as a
// folder). False when one could not be written.
[[nodiscard]] bool writeTree(const QString& root, const Files& files);
// Everything under root by its path relative to root: a file with its content, a folder (ending with
// '/') with none.
Files readTree(const QString& root);
// Everything directly in the folder, hidden entries too: a file with its content, anything else with
// the marker "<not a file>".
Files folderContents(const QString& folder);
// The paths of the files under the folder and its sub-folders, hidden ones too.
QStringList filesUnder(const QString& folder);

} // namespace TestFiles

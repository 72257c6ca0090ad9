#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <map>

// The files the tests lay out and read back, whole.
namespace TestFiles {

// Writes the whole file, replacing what was there; its folder must exist. False when it could not.
bool writeFile(const QString& path, const QByteArray& bytes);
// The whole file; whenUnreadable when it cannot be read (give a marker where an empty file must not pass
// for a missing one).
QByteArray readFile(const QString& path, const QByteArray& whenUnreadable = {});

} // namespace TestFiles

#pragma once

#include <QString>

// Moves a file or a folder into the desktop's recycle bin, where the user can restore it. False when it
// is not there afterwards.
bool MoveToRecycleBin(const QString& path);

// Deletes a file, or a folder with everything below it; links are removed, never followed. False when
// anything of it is still there.
bool DeleteForGood(const QString& path);

// What the program does with what it would otherwise move into the recycle bin (a working folder, a
// failed save's file): Trash keeps it there for the user, Delete removes it. One setting for the whole
// process, read from any thread; a program that runs unattended sets Delete, since no one empties the
// trash of a service and it has no size limit.
enum class Disposal { Trash, Delete };
void SetDisposal(Disposal disposal);
Disposal CurrentDisposal();

// Disposes of the file or folder as the setting says: true when it is in the recycle bin (Trash) or
// gone (Delete).
bool DisposeOf(const QString& path, Disposal disposal = CurrentDisposal());

// Removes the folder and its contents without asking: into the trash, or deleted, as disposal says.
// Without recursive it refuses a folder that has sub-folders. True when the folder was moved or is gone.
bool RecycleDirectory(const QString& folder, bool recursive, Disposal disposal = CurrentDisposal());

#pragma once

// What the user is told when another copy of Dikelon holds the data folder, in one wording for
// the program and the tools, and the check that a save or an issue makes before it writes.

#include "store/FolderLock.h"

#include <QString>

namespace archive {

// What this copy meant to do when it found the folder held.
enum class LockedFor {
    Opening,   // the program at start: it may open read-only
    Issuing,   // issuing declarations: nothing is issued
    Saving,    // saving a table: nothing is saved, the changes stay in memory
    Rebuilding,   // rebuilding the register of declarations: nothing is rebuilt
};

// The message naming the copy that holds `tables` (the data folder's Tabelle/) by computer,
// user, process and start time, and what this copy does about it. `lost`: this copy held the
// lock and its lock file was taken away meanwhile.
QString folderInUseMessage(const QString& tables, const store::LockHolder& holder, LockedFor what, bool lost = false);

// The message for a lock that could not be taken at all (`error` an errno).
QString folderLockFailedMessage(const QString& tables, int error, LockedFor what);

// Before a save into, or an issue from, `tables`: confirms the lock this process took there
// (taking a vanished lock file again) and throws store::Error with the message when another copy
// holds the folder now or no lock can be had. A save where this process took no lock goes
// ahead, as the program runs where no lock can be had; an issue does not, since only the lock
// keeps two copies from giving one number twice.
void confirmFolderLock(const QString& tables, LockedFor what);

} // namespace archive

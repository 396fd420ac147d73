#pragma once

// The folders of a program started from its program directory.

#include "forms/Folders.h"

#include <QString>

// The data live beside the program (programDir) when its folder is writable and is not an
// installed layout (a <prefix>/bin/ with <prefix>/share/dikelon/ beside it); else in
// userDataDir, which is created when missing (an empty userDataDir: beside the program all the same). The templates come from the first folder that
// holds them: the data folder's Moduli/, the installed share/dikelon/Moduli/, Moduli/ beside the
// program. Both arguments and both results end in "/".
Folders startFolders(const QString& programDir, const QString& userDataDir);

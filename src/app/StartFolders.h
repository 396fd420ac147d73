#pragma once

// The folders of a program started from its program directory.

#include "forms/Folders.h"

#include <QString>

// The file that marks a program's folder as a portable copy's, when it holds neither Moduli/ nor
// Tabelle/ yet.
inline constexpr char kPortableMark[] = "dikelon-portable";

// A portable copy's folder: it holds Moduli/ or Tabelle/, or the mark.
bool isPortableFolder(const QString& programDir);

// The data live beside the program (programDir) when its folder is a portable copy's, writable,
// and not an installed layout (a <prefix>/bin/ with <prefix>/share/dikelon/ beside it); else in
// userDataDir, which is created when missing (an empty userDataDir: beside the program all the
// same). The templates come from the first folder that holds them: the data folder's Moduli/, the
// installed share/dikelon/Moduli/, Moduli/ beside the program. Both arguments and both results
// end in "/".
Folders startFolders(const QString& programDir, const QString& userDataDir);

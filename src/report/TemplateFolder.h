#pragma once

// Where the declaration template is read from. Folder paths end in "/".

#include "report/Declaration.h"

#include <QString>

namespace report {

// The installed program's shared files: <prefix>/share/dikelon/ for a program in <prefix>/bin/.
// Computed from the program's folder, so an unpacked or relocated installation finds its own.
QString installedShareDir(const QString& programDir);

// True when the program sits in an installed layout (its <prefix>/share/dikelon/ exists): its
// folder is then never a place for data, even for a user who may write there.
bool isInstalledLayout(const QString& programDir);

// The first of these holding the declaration template: Moduli/ in the data folder (a firm's own
// template, kept across upgrades), Moduli/ in the installed share folder (installedShareDir() of
// the running executable's folder), Moduli/ beside the program. When none holds it, the data
// folder's Moduli/, the place a firm's template belongs: the error that follows names it.
QString templateDir(const QString& dataDir, const QString& shareDir, const QString& programDir);

} // namespace report

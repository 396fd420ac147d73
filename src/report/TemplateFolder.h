#pragma once

// Where the declaration template is read from. Folder paths end in "/".

#include "report/Declaration.h"

#include <QString>
#include <QStringList>

namespace report {

// The installed program's shared files: <prefix>/share/dikelon/ for a program in <prefix>/bin/.
// Computed from the program's folder, so an unpacked or relocated installation finds its own.
QString installedShareDir(const QString& programDir);

// True when the program sits in an installed layout (its <prefix>/share/dikelon/ exists): its
// folder is then never a place for data, even for a user who may write there.
bool isInstalledLayout(const QString& programDir);

// Where the declaration template is looked for, in order: Moduli/ in the data folder (a firm's
// own template, kept across upgrades), Moduli/ in the installed share folder (installedShareDir()
// of the running executable's folder), Moduli/ beside the program.
QStringList templateFolders(const QString& dataDir, const QString& shareDir, const QString& programDir);

// The first of `folders` holding the declaration template; when none does, the first, the place
// a firm's template belongs: the error that follows names it. Looked up on every call, so that a
// template put in place while the program runs is used at the next print.
QString templateDir(const QStringList& folders);
inline QString templateDir(const QString& dataDir, const QString& shareDir, const QString& programDir)
{
    return templateDir(templateFolders(dataDir, shareDir, programDir));
}

} // namespace report

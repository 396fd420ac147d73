#include "app/StartFolders.h"

#include "report/TemplateFolder.h"

#include <QDir>
#include <QFileInfo>

bool isPortableFolder(const QString& programDir)
{
    const QDir dir(programDir);
    return QFileInfo(dir.filePath(QStringLiteral("Moduli"))).isDir() ||
           QFileInfo(dir.filePath(QStringLiteral("Tabelle"))).isDir() ||
           QFileInfo::exists(dir.filePath(QString::fromLatin1(kPortableMark)));
}

Folders startFolders(const QString& programDir, const QString& userDataDir)
{
    // A portable copy says so by what its folder holds: a program merely copied into a folder of
    // programs (~/.local/bin) keeps its data where the installed one does. Even a user allowed to
    // write into an installed bin/ (root) keeps the data out of it: the package manager owns that
    // folder. Without a user folder (no home) the program's own is the only place left.
    const bool beside = userDataDir.isEmpty()
                        || (isPortableFolder(programDir) && QFileInfo(programDir).isWritable()
                            && !report::isInstalledLayout(programDir));
    Folders folders;
    folders.data = beside ? programDir : userDataDir;
    if (!beside)
        QDir().mkpath(folders.data);   // a failure shows as the first save's own error
    folders.templateFolders = report::templateFolders(folders.data, report::installedShareDir(programDir), programDir);
    return folders;
}

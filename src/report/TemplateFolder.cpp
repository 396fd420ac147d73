/*
 * Builds the folders where the declaration template may lie and picks the first one that holds it;
 * withSlash() gives the paths one form, so that a name can simply be appended.
 */
#include "report/TemplateFolder.h"

#include <QDir>
#include <QFileInfo>

namespace report {

namespace {

QString withSlash(QString dir)
{
    if (!dir.endsWith(u'/'))
        dir += u'/';
    return dir;
}

} // namespace

QString installedShareDir(const QString& programDir)
{
    // cleanPath() folds bin/.. away by text alone and drops the ending slash, which is why it is
    // added again.
    return withSlash(QDir::cleanPath(withSlash(programDir) + QStringLiteral("../share/dikelon")));
}

bool isInstalledLayout(const QString& programDir)
{
    return QFileInfo(installedShareDir(programDir)).isDir();
}

QStringList templateFolders(const QString& dataDir, const QString& shareDir, const QString& programDir)
{
    const QString moduli = QStringLiteral("Moduli/");
    return {withSlash(dataDir) + moduli, withSlash(shareDir) + moduli, withSlash(programDir) + moduli};
}

QString templateDir(const QStringList& folders)
{
    for (const QString& dir : folders)
        if (QFileInfo(dir + declarationTemplateName()).isFile())
            return dir;
    return folders.isEmpty() ? QString() : folders.front();
}

} // namespace report

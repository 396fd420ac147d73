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
    return withSlash(QDir::cleanPath(withSlash(programDir) + QStringLiteral("../share/dikelon")));
}

bool isInstalledLayout(const QString& programDir)
{
    return QFileInfo(installedShareDir(programDir)).isDir();
}

QString templateDir(const QString& dataDir, const QString& shareDir, const QString& programDir)
{
    const QString moduli = QStringLiteral("Moduli/");
    const QString candidates[] = {withSlash(dataDir) + moduli, withSlash(shareDir) + moduli,
                                  withSlash(programDir) + moduli};
    for (const QString& dir : candidates)
        if (QFileInfo(dir + declarationTemplateName()).isFile())
            return dir;
    return candidates[0];
}

} // namespace report

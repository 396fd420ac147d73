/*
 * Finds the folder a file dialog starts in and records the one used last, under one key for each
 * kind of file in the settings that signingSettings() gives.
 */
#include "preview/FileFolders.h"

#include "preview/SigningDialog.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace preview {

namespace {

QString keyOf(FileFolder kind)
{
    return kind == FileFolder::Pdf ? QStringLiteral("Cartelle/PDF") : QStringLiteral("Cartelle/Rapporti");
}

} // namespace

QString startingFolder(FileFolder kind)
{
    const QString last = signingSettings()->value(keyOf(kind)).toString();
    // A remembered folder that has since been deleted or unplugged fails isDir().
    if (!last.isEmpty() && QFileInfo(last).isDir())
        return last;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return !documents.isEmpty() && QFileInfo(documents).isDir() ? documents : QDir::homePath();
}

void rememberFolder(FileFolder kind, const QString& path)
{
    if (!path.isEmpty())
        signingSettings()->setValue(keyOf(kind), QFileInfo(path).absolutePath());
}

} // namespace preview

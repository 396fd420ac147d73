/*
 * Moves a file that could not be read out of its name by renaming it within its own folder, so
 * that a normal return leaves the path free for the save that follows.
 */
#include "ui/KeepAside.h"

#include "ui/ErrorBox.h"

#include "store/Error.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

void keepUnreadableFileAside(const QString& path, const QString& what, const QString& content)
{
    const QFileInfo info(path);
    // With nothing at the path there is no content to keep, so the save may go ahead without a
    // message.
    if (!info.exists())
        return;
    const QString base = info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral("-unreadable-")
                         + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString kept = base + QStringLiteral(".dat");
    // A name already taken gets -2, then -3 and so on: QFile::rename refuses an existing target.
    for (int n = 2; QFileInfo::exists(kept); ++n)
        kept = base + QStringLiteral("-%1.dat").arg(n);
    QFile file(path);
    if (!file.rename(kept)) {
        throw store::Error(QStringLiteral("The %1 %2 could not be read and could not be kept aside as %3 (%4), "
                                          "so the %5 was not saved over it")
                               .arg(what, QDir::toNativeSeparators(path), QDir::toNativeSeparators(kept),
                                    file.errorString(), content)
                               .toStdString());
    }
    informationBox(QStringLiteral("The %1 %2 could not be read. It has been kept as %3, and the %4 is now "
                                  "saved as a new %2.")
                       .arg(what, QDir::toNativeSeparators(path), QDir::toNativeSeparators(kept), content));
}

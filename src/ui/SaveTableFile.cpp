#include "ui/SaveTableFile.h"

#include "ui/ErrorBox.h"

#include "report/Files.h"

#include "store/Backup.h"
#include "store/Error.h"
#include "store/SafeSave.h"
#include "store/TvdqMemTable.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cstring>
#include <filesystem>

#include <sys/stat.h>

namespace {

QString shown(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

QString reasonOf(const store::Error& e)
{
    QString reason = QString::fromUtf8(e.what());
    if (const auto* save = dynamic_cast<const store::SaveError*>(&e); save && save->code != 0)
        reason += QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(save->code));
    return reason;
}

// The daily backup; its failure as the text to tell, empty when there is nothing to tell.
QString backUp(const QString& path)
{
    static QSet<QString> told;
    const QString folder = QFileInfo(path).absolutePath() + QStringLiteral("/Backup");
    try {
        store::backUpBeforeSave(report::localPath(path), report::localPath(folder), store::localDate());
    } catch (const store::Error& e) {
        if (told.contains(path))
            return {};
        told.insert(path);
        return QStringLiteral("Non è stato possibile fare la copia di sicurezza di %1 in %2 (%3).")
            .arg(shown(path), shown(folder), reasonOf(e));
    }
    return {};
}

// The file's identity, to tell whether a save has replaced it.
bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

void saveTableFile(store::TvdqMemTable& table, const QString& path, store::TvdqBinaryStreamFormat& format,
                   bool& unreadable, ProgramTable which)
{
    const bool clienti = which == ProgramTable::Clienti;
    const std::filesystem::path real = store::resolveLinks(report::localPath(path));
    struct stat before {};
    const bool exists = ::stat(real.c_str(), &before) == 0;

    QString kept;
    // Only a file's content is kept: anything else in its place fails the save below.
    if (unreadable && exists && S_ISREG(before.st_mode)) {
        const QFileInfo info(path);
        const QString base = info.absolutePath() + QLatin1Char('/') + info.completeBaseName() +
                             QStringLiteral("-unreadable-") +
                             QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        kept = base + QStringLiteral(".dat");
        for (int n = 2; QFileInfo::exists(kept) || QFileInfo(kept).isSymLink(); ++n)
            kept = base + QStringLiteral("-%1.dat").arg(n);
        try {
            store::linkOrCopy(real, report::localPath(kept));
        } catch (const store::Error& e) {
            const QString text =
                clienti ? QStringLiteral("Il file dei clienti %1 non si poteva leggere e non è stato possibile "
                                         "conservarlo come %2 (%3): l'elenco dei clienti non è stato salvato")
                        : QStringLiteral("Il file dei dati dell'impresa %1 non si poteva leggere e non è stato "
                                         "possibile conservarlo come %2 (%3): i dati dell'impresa non sono stati "
                                         "salvati");
            throw store::Error(text.arg(shown(path), shown(kept), reasonOf(e)).toStdString());
        }
    }

    const QString backupFailure = backUp(path);
    const auto tell = [&](bool saved) {
        if (!backupFailure.isEmpty())
            messageBox({QMessageBox::Warning, applicationTitle(),
                        saved ? backupFailure + QStringLiteral(" Il salvataggio è stato fatto comunque; questo avviso "
                                                               "non sarà ripetuto.")
                              : backupFailure});
        if (kept.isEmpty())
            return;
        unreadable = false;
        const QString text = clienti ? QStringLiteral("Il file dei clienti %1 non si poteva leggere: il suo contenuto "
                                                      "è stato conservato come %2 e l'elenco dei clienti è stato "
                                                      "salvato in un nuovo %1.")
                                     : QStringLiteral("Il file dei dati dell'impresa %1 non si poteva leggere: il suo "
                                                      "contenuto è stato conservato come %2 e i dati dell'impresa "
                                                      "sono stati salvati in un nuovo %1.");
        informationBox(text.arg(shown(path), shown(kept)));
    };
    try {
        table.SaveToFileViaFormat(report::localPath(path), format);
    } catch (...) {
        struct stat now {};
        if (!kept.isEmpty() && ::stat(real.c_str(), &now) == 0 && sameFile(now, before)) {
            // Not replaced: the content is still at its own name and the kept name is not needed.
            QFile::remove(kept);
            kept.clear();
        }
        // Otherwise the file was replaced before the failure (its folder could not be synced):
        // the kept copy is then the only one of the old content, and the user learns where.
        tell(false);
        throw;
    }
    tell(true);
    unreadable = false;
}

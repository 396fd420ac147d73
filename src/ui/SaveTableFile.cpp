#include "ui/SaveTableFile.h"

#include "ui/ErrorBox.h"

#include "report/Files.h"

#include "store/Backup.h"
#include "store/Error.h"
#include "store/SafeSave.h"
#include "store/TvdqMemTable.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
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

// What the daily backup has to tell: its failure, and a clock set back before the newest backup.
// Each is told once per file.
struct BackupNotice {
    QString failure;
    QString clock;
};

QString shownDate(const std::string& isoDate)
{
    return QDate::fromString(QString::fromStdString(isoDate), Qt::ISODate).toString(QStringLiteral("dd/MM/yyyy"));
}

BackupNotice backUp(const QString& path)
{
    static QSet<QString> toldFailure, toldClock;
    const QString folder = QFileInfo(path).absolutePath() + QStringLiteral("/Backup");
    BackupNotice notice;
    try {
        const std::string today = store::localDate();
        const store::BackupMade made =
            store::backUpBeforeSave(report::localPath(path), report::localPath(folder), today);
        if (!made.newer.empty() && !toldClock.contains(path)) {
            toldClock.insert(path);
            notice.clock = QStringLiteral("La data del computer (%1) è precedente a quella della copia di sicurezza più "
                                          "recente di %2 in %3 (%4): controlla la data del sistema. La copia di "
                                          "sicurezza di oggi è stata fatta e nessuna copia più recente è stata "
                                          "eliminata.")
                               .arg(shownDate(today), shown(path), shown(folder), shownDate(made.newer));
        }
    } catch (const store::Error& e) {
        if (toldFailure.contains(path))
            return notice;
        toldFailure.insert(path);
        notice.failure = QStringLiteral("Non è stato possibile fare la copia di sicurezza di %1 in %2 (%3).")
                             .arg(shown(path), shown(folder), reasonOf(e));
    }
    return notice;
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

    const BackupNotice backup = backUp(path);
    const QString& backupFailure = backup.failure;
    const auto tell = [&](bool saved) {
        if (!backupFailure.isEmpty())
            messageBox({QMessageBox::Warning, applicationTitle(),
                        saved ? backupFailure + QStringLiteral(" Il salvataggio è stato fatto comunque; questo avviso "
                                                               "non sarà ripetuto.")
                              : backupFailure});
        if (!backup.clock.isEmpty())
            messageBox({QMessageBox::Warning, applicationTitle(), backup.clock});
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

QString unreadableFileMessage(const store::Error& error, const QString& path, ProgramTable which, int rowsRead)
{
    const bool clienti = which == ProgramTable::Clienti;
    const auto* unread = dynamic_cast<const store::UnreadBytesError*>(&error);
    QString text = clienti ? QStringLiteral("Il file dei clienti %1").arg(shown(path))
                           : QStringLiteral("Il file dei dati dell'impresa %1").arg(shown(path));
    if (unread)
        text += QStringLiteral(" è danneggiato: contiene %1 byte oltre quelli che il programma ha potuto leggere.")
                    .arg(QLocale(QLocale::Italian).toString(qulonglong(unread->bytes)));
    else
        text += QStringLiteral(" non si è potuto leggere per intero.");
    text += clienti ? QStringLiteral(" L'elenco mostra i clienti letti (%1) e potrebbe essere incompleto.").arg(rowsRead)
                    : QStringLiteral(" I dati dell'impresa potrebbero essere incompleti.");
    text += QStringLiteral(" Il file non sarà sovrascritto: al primo salvataggio il suo contenuto sarà conservato a "
                           "parte.");
    return QString::fromUtf8(error.what()) + QLatin1Char('\n') + text;
}

/*
 * Saves the program's tables to their files and words, in Italian, what the user is told when a
 * save or a load goes wrong. A save runs in a fixed order: confirm the folder lock, keep an
 * unreadable file's content under a second name, make the day's backup, write through the store,
 * then record the new identity and show the notices. The first two steps stop the save when they
 * fail, while a backup that fails with a store::Error only leaves a notice. TableFileState carries
 * the file's identity and its unreadable mark from one save to the next.
 */
#include "ui/SaveTableFile.h"

#include "ui/ErrorBox.h"

#include "report/Files.h"
#include "archive/FolderInUse.h"

#include "store/Backup.h"
#include "store/Error.h"
#include "store/SafeSave.h"
#include "store/TableFile.h"
#include "store/TvdqMemTable.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

namespace ui {

namespace {

using report::shown;

// The error's own text, with the system's reason added when a SaveError carries a code other than
// 0 and the text does not already end with that reason.
QString reasonOf(const store::Error& e)
{
    QString reason = QString::fromUtf8(e.what());
    // Some steps name the system's reason themselves ("Cannot create folder X: Permission denied").
    if (const auto* save = dynamic_cast<const store::SaveError*>(&e); save && save->code != 0) {
        const QString why = QString::fromLocal8Bit(std::strerror(save->code));
        if (!reason.endsWith(why))
            reason += QStringLiteral(": ") + why;
    }
    return reason;
}

// What the daily backup has to tell: its failure, and a clock set back before the newest backup.
// Each is told once per file.
struct BackupNotice {
    // Either text is empty when there is nothing to tell, which is what tell() in saveTableFile()
    // tests.
    QString failure;
    QString clock;
};

// Turns "2031-02-05" into "05/02/2031"; a text that is not an ISO date gives an empty string, as
// an invalid QDate does.
QString shownDate(const std::string& isoDate)
{
    return QDate::fromString(QString::fromStdString(isoDate), Qt::ISODate).toString(QStringLiteral("dd/MM/yyyy"));
}

// Makes the backup and returns what to say about it instead of showing it, because the wording
// depends on whether the save then succeeds. A store::Error ends here as a notice; other
// exceptions go on to the caller.
BackupNotice backUp(const QString& path)
{
    // These last as long as the process and are keyed by the path as given. A path is entered when
    // its notice is made, before the box is shown.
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
        // A failure already told returns an empty notice, so later saves of this file go on
        // without a word about it.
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
    // An inode number is unique only within its device, so both must match.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// What errno says of a failed save of this file, in Italian; empty when it says nothing we can
// put better than the system's own words.
QString reasonFor(int code, const std::filesystem::path& real)
{
    // A bare file name has an empty parent path; "." stands for it so that access() below tests
    // the current folder.
    const std::filesystem::path folder = real.parent_path().empty() ? std::filesystem::path(".") : real.parent_path();
    const QString folderName = shown(QString::fromLocal8Bit(folder.c_str()));
    switch (code) {
    case ENOSPC:
        return QStringLiteral("spazio esaurito sul disco");
    case EDQUOT:
        return QStringLiteral("spazio concesso all'utente sul disco esaurito");
    case EROFS:
        return QStringLiteral("cartella di sola lettura");
    case EACCES:
    case EPERM: {
        // The folder is tested before the file, and both are tested now, after the failure. When
        // neither turns out to be write-protected, only the general "permesso negato" is left to
        // say.
        if (::access(folder.c_str(), W_OK) != 0)
            return QStringLiteral("cartella di sola lettura");
        struct stat st {};
        if (::stat(real.c_str(), &st) == 0 && ::access(real.c_str(), W_OK) != 0)
            return QStringLiteral("file di sola lettura");
        return QStringLiteral("permesso negato");
    }
    case ENOENT:
        return QStringLiteral("la cartella %1 non esiste").arg(folderName);
    case ENOTDIR:
        return QStringLiteral("%1 non è una cartella").arg(folderName);
    case EISDIR:
        return QStringLiteral("al suo posto c'è una cartella");
    case EINVAL: {
        struct stat st {};
        // lstat() looks at the name itself without following a link. If a regular file is there,
        // or nothing can be examined, the code falls through to the system's own words at the end.
        if (::lstat(real.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            return QStringLiteral("al suo posto c'è qualcosa che non è un file");
        break;
    }
    case EIO:
        return QStringLiteral("errore di lettura o scrittura del disco");
    case EFBIG:
        return QStringLiteral("file troppo grande per il disco");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("troppi file aperti");
    case ENAMETOOLONG:
        return QStringLiteral("percorso troppo lungo");
    case ELOOP:
        return QStringLiteral("collegamenti simbolici in cerchio");
    case EBUSY:
    case ETXTBSY:
        return QStringLiteral("file in uso");
    case ENOMEM:
        return QStringLiteral("memoria insufficiente");
    default:
        break;
    }
    // Code 0 means the system gave no reason: the empty string makes saveFailureLine() leave that
    // part out.
    return code != 0 ? QString::fromLocal8Bit(std::strerror(code)) : QString();
}

// "Il file dei clienti", as a sentence about the file starts.
QString tableFileWords(ProgramTable which)
{
    switch (which) {
    case ProgramTable::Clienti: return QStringLiteral("Il file dei clienti");
    case ProgramTable::Titolare: return QStringLiteral("Il file dei dati dell'impresa");
    case ProgramTable::Dichiarazioni: return QStringLiteral("Il registro delle dichiarazioni");
    }
    // Reached only by a value outside the enumerators; with no default case, compilers can warn
    // when a new table is not handled here.
    return {};
}

// What a save that did not happen leaves unsaved, for the end of a sentence.
QString notSavedWords(ProgramTable which)
{
    switch (which) {
    case ProgramTable::Clienti: return QStringLiteral("l'elenco dei clienti non è stato salvato");
    case ProgramTable::Titolare: return QStringLiteral("i dati dell'impresa non sono stati salvati");
    case ProgramTable::Dichiarazioni: return QStringLiteral("il registro delle dichiarazioni non è stato salvato");
    }
    return {};
}

} // namespace

// With ENOSPC and `replaced` false, the line reads "Il file dei clienti X non è stato salvato:
// spazio esaurito sul disco."; with `replaced` true the reason goes in brackets instead. The
// reason is sought at the file behind any links, while the text names the path the caller gave.
QString saveFailureLine(const QString& path, ProgramTable which, int code, bool replaced)
{
    const QString file = QStringLiteral("%1 %2").arg(tableFileWords(which), shown(path));
    const QString reason = reasonFor(code, store::resolveLinks(report::localPath(path)));
    if (replaced)
        return file + QStringLiteral(" è stato scritto, ma il sistema non ha confermato che sia al sicuro sul disco") +
               (reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(reason)) + u'.';
    return file + QStringLiteral(" non è stato salvato") +
           (reason.isEmpty() ? QString() : QStringLiteral(": ") + reason) + u'.';
}

void saveTableFile(store::TvdqMemTable& table, const QString& path, store::TvdqBinaryStreamFormat& format,
                   TableFileState& state, ProgramTable which)
{
    // Only the copy that holds the folder saves into it: a lock file taken away meanwhile is
    // taken again first, and when another copy has the folder now nothing is saved.
    archive::confirmFolderLock(QFileInfo(path).path(), archive::LockedFor::Saving);

    bool& unreadable = state.unreadable;
    const bool clienti = which == ProgramTable::Clienti;
    // The checks and the keeping below work on the file behind any symbolic links, so it is that
    // file's content which is kept and not the link.
    const std::filesystem::path real = store::resolveLinks(report::localPath(path));
    struct stat before {};
    // `before` is also what the catch below compares with, to tell whether the file at this name
    // was replaced.
    const bool exists = ::stat(real.c_str(), &before) == 0;

    QString kept;
    // Only a file's content is kept: anything else in its place fails the save below.
    if (unreadable && exists && S_ISREG(before.st_mode)) {
        const QFileInfo info(path);
        const QString base = info.absolutePath() + QLatin1Char('/') + info.completeBaseName() +
                             QStringLiteral("-unreadable-") +
                             QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        kept = base + QStringLiteral(".dat");
        // exists() follows links and says false for a dangling one, although its name is taken;
        // isSymLink() catches that case.
        for (int n = 2; QFileInfo::exists(kept) || QFileInfo(kept).isSymLink(); ++n)
            kept = base + QStringLiteral("-%1.dat").arg(n);
        try {
            // This comes before the backup and the write: if the content cannot be given its
            // second name, the throw leaves the file untouched.
            store::linkOrCopy(real, report::localPath(kept));
        } catch (const store::Error& e) {
            const QString text = tableFileWords(which) +
                                 QStringLiteral(" %1 non si poteva leggere e non è stato possibile conservarlo come %2 "
                                                "(%3): ") + notSavedWords(which);
            // One arg() call with all the values replaces the markers in a single pass, so a "%2"
            // inside a path is not taken for a marker.
            throw store::Error(text.arg(shown(path), shown(kept), reasonOf(e)).toStdString());
        }
    }

    // Must run before the write, while the old content is still at its name.
    const BackupNotice backup = backUp(path);
    const QString& backupFailure = backup.failure;
    // Shows the notices once the outcome is known. It reads `kept` by reference, so clearing
    // `kept` before the call drops the message about the kept copy and leaves `unreadable` as it
    // was.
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
        // Reached only when a kept copy remains, so the old content has its own file and the next
        // save need not keep it again.
        unreadable = false;
        const QString text =
            clienti ? QStringLiteral("Il file dei clienti %1 non si poteva leggere: il suo contenuto "
                                     "è stato conservato come %2 e l'elenco dei clienti è stato "
                                     "salvato in un nuovo %1.")
            : which == ProgramTable::Titolare
                ? QStringLiteral("Il file dei dati dell'impresa %1 non si poteva leggere: il suo "
                                 "contenuto è stato conservato come %2 e i dati dell'impresa "
                                 "sono stati salvati in un nuovo %1.")
                : QStringLiteral("Il registro delle dichiarazioni %1 non si poteva leggere: il suo contenuto è stato "
                                 "conservato come %2 e il registro, ripreso dall'archivio, è stato salvato in un "
                                 "nuovo %1.");
        // A caller that set keptTold receives the text in place of the box.
        if (state.keptTold)
            state.keptTold(text.arg(shown(path), shown(kept)));
        else
            informationBox(text.arg(shown(path), shown(kept)));
    };
    // Filled in by the store even when it throws: written.exists then says that the new file was
    // already in place.
    store::FileIdentity written;
    try {
        try {
            store::saveToFileChecked(table, report::localPath(path), format, state.identity, written);
        } catch (const store::FileChangedError&) {
            // Passed on with its type intact, so that a caller can tell a file saved by someone
            // else from a write that failed. The other save errors become a plain store::Error
            // whose text holds both messages.
            throw;
        } catch (const store::SaveError& e) {
            // The store's message as the box has always shown it, then the user's words for it.
            throw store::Error((errorBoxText(QString::fromUtf8(e.what())) + u'\n' +
                                saveFailureLine(path, which, e.code, written.exists))
                                   .toStdString());
        }
    } catch (...) {
        // The new file is in place despite the error, so its identity must be recorded; otherwise
        // the next save would compare the file with the version just replaced and take this
        // program's own write for someone else's.
        if (written.exists)
            state.identity = written;
        struct stat now {};
        // If stat() fails or finds another file, the kept copy stays, as it may be the only one
        // left.
        if (!kept.isEmpty() && ::stat(real.c_str(), &now) == 0 && sameFile(now, before)) {
            // Not replaced: the content is still at its own name and the kept name is not needed.
            QFile::remove(kept);
            // Keeps tell() from announcing a file that has just been removed; `unreadable` stays
            // true, so the next save keeps the content afresh.
            kept.clear();
        }
        // Otherwise the file was replaced before the failure (its folder could not be synced):
        // the kept copy is then the only one of the old content, and the user learns where.
        tell(false);
        // Sends on the error caught above, after the notices have been shown.
        throw;
    }
    // Set before tell(), so the state already names the written file while the boxes are up.
    state.identity = written;
    tell(true);
    // Also covers an unreadable file that has since disappeared: nothing was kept, so tell() did
    // not clear the mark.
    unreadable = false;
}

// Builds the store's message, a line break, then the Italian account of the load. Missing fields
// are handled first and return early, since that text speaks of an empty or rebuilt table and does
// not use `rowsRead`.
QString unreadableFileMessage(const store::Error& error, const QString& path, ProgramTable which, int rowsRead)
{
    const bool clienti = which == ProgramTable::Clienti;
    // Null unless the error is about bytes left over after the rows; only then is there a number
    // to give.
    const auto* unread = dynamic_cast<const store::UnreadBytesError*>(&error);
    QString text = QStringLiteral("%1 %2").arg(tableFileWords(which), shown(path));
    if (dynamic_cast<const folder::MissingFieldsError*>(&error)) {
        // Read whole, but of no use to the program: it starts from its own empty table.
        text += QStringLiteral(" non si può usare.");
        text += clienti ? QStringLiteral(" L'elenco dei clienti è vuoto.")
                : which == ProgramTable::Titolare
                    ? QStringLiteral(" I dati dell'impresa sono vuoti.")
                    : QStringLiteral(" Il registro è stato ripreso dalle dichiarazioni dell'archivio.");
        text += QStringLiteral(" Il file non sarà sovrascritto: al primo salvataggio il suo contenuto sarà conservato "
                               "a parte.");
        return QString::fromUtf8(error.what()) + QLatin1Char('\n') + text;
    }
    if (unread)
        text += QStringLiteral(" è danneggiato: contiene %1 byte oltre quelli che il programma ha potuto leggere.")
                    .arg(QLocale(QLocale::Italian).toString(qulonglong(unread->bytes)));
    else
        text += QStringLiteral(" non si è potuto leggere per intero.");
    // Each arg() applies only to its own literal, so the row count cannot land in a marker inside
    // the path already in `text`. The owner's data are told without a count.
    text += clienti ? QStringLiteral(" L'elenco mostra i clienti letti (%1) e potrebbe essere incompleto.").arg(rowsRead)
            : which == ProgramTable::Titolare
                ? QStringLiteral(" I dati dell'impresa potrebbero essere incompleti.")
                : QStringLiteral(" Il registro è stato ripreso dalle dichiarazioni dell'archivio (%1 righe lette dal "
                                 "file).")
                      .arg(rowsRead);
    text += QStringLiteral(" Il file non sarà sovrascritto: al primo salvataggio il suo contenuto sarà conservato a "
                           "parte.");
    return QString::fromUtf8(error.what()) + QLatin1Char('\n') + text;
}

} // namespace ui

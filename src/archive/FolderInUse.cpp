/*
 * Words the Italian messages for a data folder whose lock another copy holds or that cannot be
 * locked, and stops a write with them. confirmFolderLock asks store::FolderLock for the state of
 * this process's lock, returns when the work may go on, and otherwise throws a store::Error
 * carrying the text of one of the two message builders. Both builders take a LockedFor, which
 * picks the sentences on what was not done. Nothing is kept between calls.
 */
#include "archive/FolderInUse.h"

#include "report/Files.h"

#include "store/Error.h"

#include <QDateTime>
#include <QDir>

#include <cstring>

namespace archive {

namespace {

// An empty value reads "sconosciuto", so the sentence keeps its shape; other bytes are decoded in
// the system's local encoding.
QString known(const std::string& text)
{
    return text.empty() ? QStringLiteral("sconosciuto") : QString::fromLocal8Bit(text.c_str());
}

// "computer X, utente Y, processo 123, avviata il 15/12/2026 alle 10:30".
QString holderWords(const store::LockHolder& h)
{
    QString since;
    // A start time that is not ISO text leaves `since` empty, and the sentence then ends at the
    // process; "2026-12-15T10:30:00" gives ", avviata il 15/12/2026 alle 10:30".
    const QDateTime started = QDateTime::fromString(QString::fromStdString(h.started), Qt::ISODate);
    if (started.isValid())
        since = QStringLiteral(", avviata il %1 alle %2")
                    .arg(started.toString(QStringLiteral("dd/MM/yyyy")), started.toString(QStringLiteral("HH:mm")));
    // One arg() call with all four values fills the markers in a single pass, so a "%1" inside a
    // host or user name is not replaced in turn. A pid of 0 or less reads "sconosciuto".
    return QStringLiteral("computer %1, utente %2, processo %3%4")
        .arg(known(h.host), known(h.user), h.pid > 0 ? QString::number(h.pid) : QStringLiteral("sconosciuto"), since);
}

QString whatFollows(LockedFor what)
{
    // No default label, so that a compiler can warn when a new LockedFor value has no text here.
    switch (what) {
    case LockedFor::Opening:
        return QStringLiteral("Due copie che salvano sugli stessi file si cancellerebbero a vicenda i clienti: questa "
                              "copia può essere aperta solo in sola lettura, senza salvare nulla. Per modificare i dati, "
                              "chiudere prima l'altra copia.");
    case LockedFor::Issuing:
        return QStringLiteral("Due copie che emettono dichiarazioni sugli stessi dati potrebbero dare lo stesso numero a "
                              "due dichiarazioni: nessuna dichiarazione è stata emessa. Per emetterle, chiudere prima "
                              "l'altra copia.");
    case LockedFor::Saving:
        return QStringLiteral("Due copie che salvano sugli stessi file si cancellerebbero a vicenda i clienti: il "
                              "salvataggio non è stato fatto e le modifiche restano in memoria. Chiudere l'altra copia, "
                              "poi salvare di nuovo.");
    case LockedFor::Rebuilding:
        return QStringLiteral("Le dichiarazioni che l'altra copia emette mentre il registro viene ricostruito "
                              "potrebbero mancarvi: il registro non è stato ricostruito. Per ricostruirlo, chiudere "
                              "prima l'altra copia.");
    }
    // Reached only by a value outside the enumerators; the message then ends after its line break.
    return {};
}

} // namespace

QString folderInUseMessage(const QString& tables, const store::LockHolder& holder, LockedFor what, bool lost)
{
    const QString folder = QDir::toNativeSeparators(tables);
    QString text =
        lost ? QStringLiteral("I dati in %1 sono ora aperti da un'altra copia di Dikelon (%2): il file di blocco %3 è "
                              "stato tolto o sostituito mentre questa copia era aperta.")
                   .arg(folder, holderWords(holder),
                        QDir::toNativeSeparators(tables + QLatin1Char('/') + QLatin1String(store::FolderLock::FileName)))
             : QStringLiteral("I dati in %1 sono già aperti da un'altra copia di Dikelon (%2).")
                   .arg(folder, holderWords(holder));
    // The pid was not found on this computer although the lock is held, so the user, who may look
    // for that process in vain, is told how this can be.
    if (holder.notRunningHere)
        text += QStringLiteral(" Il processo %1 non risulta attivo su questo computer, ma il blocco è ancora tenuto: "
                               "l'altra copia può girare in un ambiente isolato, o la cartella di rete non ha ancora "
                               "rilasciato il blocco.")
                    .arg(holder.pid);
    // The line break parts who holds the folder from what this copy does about it.
    return text + QLatin1Char('\n') + whatFollows(what);
}

QString folderLockFailedMessage(const QString& tables, int error, LockedFor what)
{
    // `error` must be an errno value, since strerror turns it into the reason shown in brackets.
    QString text = QStringLiteral("Non è stato possibile bloccare la cartella dei dati %1 (%2).")
                       .arg(QDir::toNativeSeparators(tables), QString::fromLocal8Bit(std::strerror(error)));
    switch (what) {
    // Opening adds nothing: the message ends with the system's reason.
    case LockedFor::Opening:
        break;
    case LockedFor::Issuing:
        text += QStringLiteral(" Senza il blocco un'altra copia potrebbe dare lo stesso numero a due dichiarazioni: "
                               "nessuna dichiarazione è stata emessa.");
        break;
    case LockedFor::Saving:
        text += QStringLiteral(" Senza il blocco un'altra copia potrebbe salvare sugli stessi file: il salvataggio non "
                               "è stato fatto e le modifiche restano in memoria.");
        break;
    case LockedFor::Rebuilding:
        text += QStringLiteral(" Senza il blocco un'altra copia potrebbe emettere dichiarazioni mentre il registro "
                               "viene ricostruito: il registro non è stato ricostruito.");
        break;
    }
    return text;
}

void confirmFolderLock(const QString& tables, LockedFor what)
{
    const store::FolderLock::Confirmed c = store::FolderLock::confirmFor(report::localPath(tables));
    // This process took no lock here, so there is none to confirm: issuing throws, while the other
    // purposes go on unlocked.
    if (!c.taken) {
        if (what == LockedFor::Issuing)
            throw store::Error(QStringLiteral("Questa copia di Dikelon non ha potuto bloccare la cartella dei dati %1: "
                                              "senza il blocco un'altra copia potrebbe dare lo stesso numero a due "
                                              "dichiarazioni, e nessuna dichiarazione è stata emessa.")
                                   .arg(QDir::toNativeSeparators(tables))
                                   .toStdString());
        return;
    }
    switch (c.state) {
    case store::FolderLock::State::Held:
        return;
    case store::FolderLock::State::HeldByOther:
        // `lost` is true because this point is reached only when this process had taken the lock,
        // so the other copy came in afterwards. The text travels as UTF-8, and whoever shows the
        // error must decode it as such.
        throw store::Error(folderInUseMessage(tables, c.holder, what, true).toStdString());
    case store::FolderLock::State::Unavailable:
        throw store::Error(folderLockFailedMessage(tables, c.error, what).toStdString());
    }
}

} // namespace archive

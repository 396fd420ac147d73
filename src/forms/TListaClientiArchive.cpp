// The register of issued declarations as the main window keeps it: loaded at start like the
// other tables, checked against the archive, saved after each issue.

#include "forms/TListaClienti.h"

#include "forms/ArchiveReading.h"
#include "forms/TArchivio.h"

#include "ui/ErrorBox.h"
#include "ui/Guard.h"
#include "ui/SaveTableFile.h"
#include "ui/Text.h"

#include "folder/TableFile.h"

#include "report/Files.h"

#include "store/TableFile.h"
#include "store/TableSchemas.h"
#include "store/TvdqBinaryStreamFormat.h"

#include <QDir>
#include <QFileInfo>
#include <QProgressDialog>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <map>
#include <utility>

namespace {

using report::shown;

} // namespace

// Runs in the creation step and again from saveRegisterTable when the file changed underneath. A
// missing file is no error: the table keeps the rows it has. A failed load is handled according to
// archiveChecked_: before the start-up check the message is stored for finishArchiveCheck,
// afterwards it is thrown to the caller.
void TListaClienti::loadDichiarazioni()
{
    const QString path = dichiarazioniPath();
    // Taken before the content is read: if another program saves the file in between, the
    // remembered identity is the older one, and the next save sees a difference instead of
    // overwriting rows this copy never read.
    dichiarazioniFile_.identity = store::identityOf(report::localPath(path));
    if (!QFileInfo(path).isFile())
        return;
    // Cleared only when the load succeeds: until then the file's content exists nowhere else.
    dichiarazioniFile_.unreadable = true;
    try {
        // A register without the columns issuing and the check need is rebuilt from the archive.
        folder::loadProgramTable(TabellaDichiarazioni, store::dichiarazioniFields(), report::localPath(path),
                                 SaveFormat);
    } catch (const store::Error& e) {
        // At start the check that follows rebuilds the register and tells it all in one message.
        if (!archiveChecked_) {
            dichiarazioniLoadFailure_ =
                QString::fromUtf8(e.what()) + u'\n' +
                QStringLiteral("Il registro delle dichiarazioni %1 non si è potuto leggere per intero (%2 righe lette "
                               "dal file): è stato ripreso dalle dichiarazioni dell'archivio.")
                    .arg(shown(path))
                    .arg(TabellaDichiarazioni.recordCount());
            // Leaves `unreadable` true, which makes saveArchiveCheck write the register even when
            // the check itself changed nothing.
            return;
        }
        throw store::Error(ui::unreadableFileMessage(e, path, ui::ProgramTable::Dichiarazioni,
                                                 TabellaDichiarazioni.recordCount())
                               .toStdString());
    }
    dichiarazioniFile_.unreadable = false;
}

// Joins three steps that depend on their order: the failure kept by loadDichiarazioni, the check,
// which fills archiveCheck_, and the save, which reads archiveCheck_ to decide whether there is
// anything to write. Each adds at most one paragraph, and with none no box appears.
void TListaClienti::finishArchiveCheck()
{
    // Set before the work rather than after it: the check and the message box can let other events
    // run, and a command arriving then must not start a second check. From here on
    // loadDichiarazioni throws its errors instead of storing them.
    if (std::exchange(archiveChecked_, true))
        return;
    // One message, in the order things happened: the register unreadable, what the check found,
    // how the register was saved.
    QStringList parts;
    if (!dichiarazioniLoadFailure_.isEmpty())
        parts << std::exchange(dichiarazioniLoadFailure_, QString());
    // get() waits for the listing thread when it is still reading and leaves the future invalid,
    // so it may be called only once; valid() guards that. Without a started listing the folder is
    // listed here, on the calling thread.
    ui::runGuarded([this, &parts] {
        parts << checkArchive(archiveListing_.valid() ? archiveListing_.get() : archive::listArchive(folders_.data));
    });
    if (const QString saved = saveArchiveCheck(); !saved.isEmpty())
        parts << saved;
    if (!parts.isEmpty())
        ui::messageBox({QMessageBox::Warning, ui::applicationTitle(), parts.join(QStringLiteral("\n\n"))});
}

// Returns an empty list or a single text of several lines, so that the caller can append it as one
// paragraph. The full result stays in archiveCheck_ even when there is nothing to tell, because
// saveArchiveCheck needs it.
QStringList TListaClienti::checkArchive(const archive::ArchiveListing& listing)
{
    // Files the register lacks (all of them when it is missing or unreadable) are read whole on a
    // worker thread, the window painting meanwhile.
    archiveCheck_ = archive::checkArchive(
        TabellaDichiarazioni, folders_.data, listing,
        readingInBackground(this, QStringLiteral("Lettura dei file dell'archivio delle dichiarazioni…"), false));
    const QStringList lines = archive::archiveCheckLines(archiveCheck_);
    if (lines.isEmpty())
        return {};
    QString text = QStringLiteral("Controllo dell'archivio delle dichiarazioni %1:\n")
                       .arg(shown(archive::archiveFolder(folders_.data))) +
                   lines.join(u'\n');
    const archive::ArchiveCheck& c = archiveCheck_;
    if (c.missing + c.changed > 0 || !c.repaired.isEmpty() || !c.damaged.isEmpty())
        text += QStringLiteral("\nAll'avvio si confrontano solo i nomi e le dimensioni dei file: un file cambiato "
                               "senza che cambi la sua dimensione si trova soltanto con \"Verifica\" nella finestra "
                               "\"Archivio\".");
    return {text};
}

// Returns what the user must be told about the save, empty when nothing needed saving or the save
// had nothing to report. A failed save comes back as text and not as an exception, so the findings
// of the check still reach the user in the same message.
QString TListaClienti::saveArchiveCheck()
{
    if (!(archiveCheck_.registerChanged() || dichiarazioniFile_.unreadable))
        return {};
    // Handled here because saveRegisterTable would throw. In a read-only copy the repaired rows
    // stay in memory only, and that is told just when the file was unreadable.
    if (readOnly_)
        return dichiarazioniFile_.unreadable
                   ? QStringLiteral("Questa copia del programma è aperta in sola lettura: il registro ripreso "
                                    "dall'archivio non è stato salvato, e il file %1 resta com'è.")
                         .arg(shown(dichiarazioniPath()))
                   : QString();
    // The sentence about the unreadable file kept aside goes into the same message.
    QString kept;
    dichiarazioniFile_.keptTold = [&kept](const QString& sentence) { kept = sentence; };
    QString failure;
    try {
        saveRegisterTable();
    } catch (...) {
        failure = ui::currentErrorMessage();
    }
    // The callback holds a reference to the local `kept`, so it must be gone before this method
    // returns. The catch above takes every exception, which is why this line is reached after a
    // failed save too.
    dichiarazioniFile_.keptTold = {};
    // The sentence about the file kept aside comes first and is told even when the save failed,
    // since that step may already have happened by then.
    if (!failure.isEmpty())
        return (kept.isEmpty() ? QString() : kept + u'\n') +
               QStringLiteral("Il registro delle dichiarazioni non è stato salvato:\n%1").arg(ui::errorBoxText(failure));
    return kept;
}

// Used by the start-up check, by each issue through issueSetup, and by the rebuild. The read-only
// test comes before anything touches the disk. Only FileChangedError is retried; any other error
// goes straight to the caller.
void TListaClienti::saveRegisterTable()
{
    if (readOnly_)
        throw store::Error("Questa copia del programma è aperta in sola lettura: il registro delle dichiarazioni non "
                           "viene salvato");
    QDir(folders_.data).mkpath(QStringLiteral("Tabelle"));
    // At most five attempts: a changed file in rounds 1 to 4 leads to a reload and a new check,
    // which also refreshes the identity the next attempt is compared with; in round 5 it ends with
    // the error.
    for (int round = 1;; ++round) {
        try {
            saveTableFile(TabellaDichiarazioni, dichiarazioniPath(), SaveFormat, dichiarazioniFile_,
                          ui::ProgramTable::Dichiarazioni);
            return;
        } catch (const store::FileChangedError&) {
            if (round == 5)
                throw store::Error(QStringLiteral("Il registro delle dichiarazioni %1 continua a essere cambiato da un "
                                                  "altro programma: non è stato salvato")
                                       .arg(shown(dichiarazioniPath()))
                                       .toStdString());
        }
        // Someone else saved it: the archive holds every declaration, this copy's too, so the
        // register read again and checked against it again has them all.
        loadDichiarazioni();
        // The result is not kept: archiveCheck_ goes on describing the start-up check. The reload
        // may have replaced rows, so code that saves must not rely on row positions noted before
        // the save.
        archive::checkArchive(TabellaDichiarazioni, folders_.data);
    }
}

// The setup holds pointers to this window's tables and a callback on `this`, so it must not
// outlive the window.
archive::IssueSetup TListaClienti::issueSetup()
{
    archive::IssueSetup s;
    s.dataDir = folders_.data;
    s.templatePath = modulePath();
    s.firm = &TabellaImpresa;
    s.customers = &TabellaClienti;
    s.reg = &TabellaDichiarazioni;
    s.saveRegister = [this] { saveRegisterTable(); };
    return s;
}

archive::IssueSetup TListaClienti::issueSetup(const KeyAsker& signingKey, std::optional<preview::SigningChoice>& key,
                                             const std::function<void()>& opened)
{
    archive::IssueSetup s = issueSetup();
    // Without an asker `signing` stays unset and the declarations are issued unsigned. The asker
    // and `opened` are copied into the callback, while `key` is captured by reference and belongs
    // to the caller.
    if (signingKey)
        s.signing = [signingKey, &key, opened]() -> std::optional<archive::IssueSigning> {
            // Stored in the caller's variable and not in a local one, because the IssueSigning
            // returned below points into it for the rest of the issue.
            key = signingKey();
            if (!key)
                return std::nullopt;
            if (opened)
                opened();
            return archive::IssueSigning{&key->key, key->details};
        };
    return s;
}

namespace {

// "dalla n. 1/2026 alla n. 12/2026", or per year when the batch's dates span several:
// "3 del 2026 (dalla n. 10/2026 alla n. 12/2026), 1 del 2027 (n. 1/2027)".
QString rangesText(const std::vector<archive::IssuePlan>& years)
{
    // A year with a single declaration has equal first and last numbers and gives "n. 1/2027"
    // instead of a range from a number to itself.
    auto range = [](const archive::IssuePlan& y) {
        return y.first == y.last ? QStringLiteral("n. %1").arg(archive::declarationNumberText(y.first, y.year))
                                 : QStringLiteral("dalla n. %1 alla n. %2")
                                       .arg(archive::declarationNumberText(y.first, y.year),
                                            archive::declarationNumberText(y.last, y.year));
    };
    if (years.size() == 1)
        return range(years.front());
    QStringList parts;
    for (const archive::IssuePlan& y : years)
        parts << QStringLiteral("%1 del %2 (%3)").arg(y.count).arg(y.year).arg(range(y));
    return parts.join(QStringLiteral(", "));
}

// Rebuilds per-year plans from what was really issued, which can be less than the confirmed plan.
// For 10/2026, 11/2026 and 1/2027 it gets 2026 with count 2 and range 10 to 11, and 2027 with
// count 1, giving "2 del 2026 (dalla n. 10/2026 alla n. 11/2026), 1 del 2027 (n. 1/2027)". The map
// puts the years in ascending order.
QString issuedRanges(const std::vector<archive::IssuedDeclaration>& issued)
{
    std::map<int, archive::IssuePlan> years;
    for (const archive::IssuedDeclaration& d : issued) {
        // A new year starts with count 0 and this number as both ends; an existing entry is left
        // as it is. The increment below therefore counts the first declaration of a year once,
        // like the others.
        auto [at, fresh] = years.try_emplace(d.year, archive::IssuePlan{d.year, 0, d.number, d.number});
        at->second.first = std::min(at->second.first, d.number);
        at->second.last = std::max(at->second.last, d.number);
        ++at->second.count;
    }
    std::vector<archive::IssuePlan> list;
    for (const auto& [year, plan] : years)
        list.push_back(plan);
    return rangesText(list);
}

// An issue cannot be taken back: a batch of more than one says what it will issue and waits for
// a yes, "Annulla" being the default.
bool confirmBatch(const std::vector<archive::IssuePlan>& plan)
{
    int total = 0;
    // The total runs over all years: 3 in 2026 and 1 in 2027 make 4, so the question is asked even
    // where one year has a single declaration.
    for (const archive::IssuePlan& y : plan)
        total += y.count;
    if (total <= 1)
        return true;
    ui::MessageBoxRequest ask;
    ask.icon = QMessageBox::Question;
    ask.caption = ui::applicationTitle();
    ask.text = QStringLiteral("Emettere %1 dichiarazioni, %2?\nL'emissione non si può annullare: i numeri restano "
                              "assegnati e le dichiarazioni nell'archivio.")
                   .arg(total)
                   .arg(plan.size() == 1 ? rangesText(plan) : QStringLiteral("cioè ") + rangesText(plan));
    ask.buttons = QMessageBox::Yes | QMessageBox::Cancel;
    ask.defaultButton = QMessageBox::Cancel;
    ask.captions = {{QMessageBox::Yes, QStringLiteral("&Emetti %1").arg(total)},
                    {QMessageBox::Cancel, QStringLiteral("Annulla")}};
    ask.objectName = QStringLiteral("ConfermaEmissione");
    // Anything but an explicit yes, closing the box included, counts as a refusal.
    return ui::messageBox(ask) == QMessageBox::Yes;
}

} // namespace

// Checks the register, lets issueDeclarations do the work through the callbacks set here, then
// reports. `issued` is filled by reference, so declarations made before an error are still known.
// An error with nothing issued is thrown; after at least one declaration it becomes part of the
// closing message, because those declarations stand.
void TListaClienti::issueFromPreview(QWidget* parent, const std::vector<int>& pages, const KeyAsker& signingKey)
{
    finishArchiveCheck();
    if (readOnly_)
        throw store::Error("Questa copia del programma è aperta in sola lettura: nessuna dichiarazione può essere "
                           "emessa");
    // Made once the batch is confirmed and the key is open: it would otherwise come up over the
    // question or the signing dialog.
    std::optional<QProgressDialog> progress;
    auto showProgress = [&] {
        progress.emplace(QStringLiteral("Emissione delle dichiarazioni…"), QStringLiteral("Interrompi"), 0,
                         int(pages.size()), parent);
        progress->setObjectName(QStringLiteral("EmissioneProgress"));
        progress->setWindowTitle(QStringLiteral("Emetti"));
        progress->setWindowModality(Qt::WindowModal);
        // With four or more pages the progress window may appear after half a second; with three
        // or fewer the wait of 100 seconds in practice keeps it hidden.
        progress->setMinimumDuration(pages.size() > 3 ? 500 : 100000);
    };
    std::optional<preview::SigningChoice> key;
    archive::IssueSetup setup = issueSetup(signingKey, key, showProgress);
    setup.confirm = [&](const std::vector<archive::IssuePlan>& plan) {
        if (!confirmBatch(plan))
            return false;
        // When signing, the window is made by the `opened` callback instead, after the key has
        // been chosen, so exactly one of the two paths creates it.
        if (!signingKey)
            showProgress();
        return true;
    };
    // Dereferences `progress` without a test, relying on the confirmation or the opened key having
    // created it before the first page is reported. For a modal dialog setValue also processes
    // events, which lets a click on "Interrompi" be seen on the next line.
    setup.progress = [&progress](int done, int) {
        progress->setValue(done);
        return !progress->wasCanceled();
    };
    std::vector<archive::IssuedDeclaration> issued;
    QString failure;
    try {
        archive::issueDeclarations(setup, pages, issued);
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    // Hides the progress window before the message boxes below come up.
    if (progress)
        progress->reset();
    if (issued.empty()) {
        if (!failure.isEmpty())
            throw store::Error(failure.toStdString());
        return;   // the batch not confirmed, or the signing dialog cancelled
    }
    const archive::IssuedDeclaration& first = issued.front();
    const archive::IssuedDeclaration& last = issued.back();
    const QString folder = QFileInfo(archive::archiveFolder(folders_.data) + last.file).absolutePath();
    ui::MessageBoxRequest done;
    done.icon = failure.isEmpty() ? QMessageBox::Information : QMessageBox::Warning;
    done.caption = ui::applicationTitle();
    done.text = issued.size() == 1
                    ? QStringLiteral("È stata emessa la dichiarazione n. %1:\n%2")
                          .arg(archive::declarationNumberText(first.number, first.year),
                               shown(archive::archiveFolder(folders_.data) + first.file))
                    : QStringLiteral("Sono state emesse %1 dichiarazioni, %2, nella cartella %3.")
                          .arg(issued.size())
                          .arg(issuedRanges(issued), shown(archive::archiveFolder(folders_.data)));
    if (key)
        done.text += QStringLiteral("\nFirmate digitalmente da %1.").arg(key->key.info().holder);
    // Unsigned subtraction, so it relies on each page giving at most one declaration: 10 pages
    // with 7 issued leave 3. A remainder without a failure text means the user interrupted the
    // batch.
    const std::size_t left = pages.size() - issued.size();
    const QString notIssued = ui::counted(qint64(left), QStringLiteral("1 pagina non è stata emessa."),
                                          QStringLiteral("%1 pagine non sono state emesse."));
    if (!failure.isEmpty())
        done.text += QStringLiteral("\n\nL'emissione si è fermata:\n%1\n%2").arg(failure, notIssued);
    else if (left > 0)
        done.text += QStringLiteral("\nL'emissione è stata interrotta: %1").arg(notIssued);
    done.buttons = QMessageBox::Open | QMessageBox::Ok;
    done.defaultButton = QMessageBox::Ok;
    done.captions = {{QMessageBox::Open, QStringLiteral("Apri la cartella")}, {QMessageBox::Ok, QStringLiteral("OK")}};
    done.objectName = QStringLiteral("EmissioneBox");
    if (ui::messageBox(done) == QMessageBox::Open && !TArchivio::urlOpener()(QUrl::fromLocalFile(folder)))
        ui::reportError(QStringLiteral("Nessun programma ha aperto %1").arg(shown(folder)));
}

void TListaClienti::BtnArchivioClick()
{
    finishArchiveCheck();
    TArchivio archivio(*this, this);
    archivio.exec();
}

// Works in an order that keeps the old register until late: question, rebuild on a copy, old file
// kept aside, rows put into the window's table, save. Stopping at the question or during the
// reading changes neither the table nor the file.
void TListaClienti::rebuildRegister(QWidget* parent)
{
    finishArchiveCheck();
    if (readOnly_)
        throw store::Error("Questa copia del programma è aperta in sola lettura: il registro delle dichiarazioni non "
                           "può essere ricostruito");
    ui::MessageBoxRequest ask;
    ask.icon = QMessageBox::Question;
    ask.caption = ui::applicationTitle();
    ask.text = QStringLiteral("Ricostruire il registro delle dichiarazioni dai file dell'archivio %1?\n"
                              "Ogni file viene letto per intero; il registro attuale è conservato a parte.")
                   .arg(shown(archive::archiveFolder(folders_.data)));
    ask.buttons = QMessageBox::Yes | QMessageBox::No;
    ask.defaultButton = QMessageBox::No;
    ask.captions = {{QMessageBox::Yes, QStringLiteral("Ricostruisci")}, {QMessageBox::No, QStringLiteral("Annulla")}};
    ask.objectName = QStringLiteral("RicostruisciBox");
    if (ui::messageBox(ask) != QMessageBox::Yes)
        return;

    // Built on a copy: a rebuild stopped or failed leaves the register as it was.
    store::TvdqMemTable rebuilt(TabellaDichiarazioni.name(), store::dichiarazioniFields());
    {
        // Copies the current rows by writing them to bytes and reading those back, so the rebuild
        // starts from the present register and not from an empty table.
        const std::vector<std::uint8_t> bytes = store::saveToBytes(TabellaDichiarazioni);
        store::TvdqBinaryStreamFormat format;
        store::loadFromBytes(rebuilt, bytes, format, dichiarazioniPath().toStdString());
    }
    const std::optional<archive::RegisterRebuild> done = archive::rebuildRegister(
        rebuilt, folders_.data, readingInBackground(parent, QStringLiteral("Lettura dei file dell'archivio…"), true, 0));
    if (!done) {
        ui::informationBox(QStringLiteral("Ricostruzione interrotta: il registro delle dichiarazioni è rimasto com'era."));
        return;
    }
    // An unreadable file is kept aside by the save itself.
    const QString kept = dichiarazioniFile_.unreadable ? QString() : archive::keepRegisterAside(folders_.data);
    {
        // Loaded into the existing table object, so pointers to it, such as the one issueSetup
        // hands out, stay valid. From here the window works on the rebuilt rows, even if the save
        // below fails.
        const std::vector<std::uint8_t> bytes = store::saveToBytes(rebuilt);
        store::TvdqBinaryStreamFormat format;
        store::loadFromBytes(TabellaDichiarazioni, bytes, format, dichiarazioniPath().toStdString());
    }
    QString keptUnreadable;
    dichiarazioniFile_.keptTold = [&keptUnreadable](const QString& sentence) { keptUnreadable = sentence; };
    try {
        saveRegisterTable();
    } catch (...) {
        // Cleared here as well as after a successful save, since the callback refers to a local
        // variable that ends when the exception leaves this method.
        dichiarazioniFile_.keptTold = {};
        // Not saved: the name kept aside is not needed while the file is still the old one.
        if (!kept.isEmpty() && store::identityOf(report::localPath(kept)) == dichiarazioniFile_.identity)
            QFile::remove(kept);
        throw;
    }
    dichiarazioniFile_.keptTold = {};
    QString text = QStringLiteral("Il registro delle dichiarazioni è stato ricostruito dai file dell'archivio %1:\n")
                       .arg(shown(archive::archiveFolder(folders_.data))) +
                   archive::registerRebuildLines(*done).join(u'\n');
    // `kept` is empty when the old file was unreadable; in that case the sentence collected
    // through keptTold tells where it went.
    if (!kept.isEmpty())
        text += QStringLiteral("\nIl registro precedente è conservato come %1.").arg(shown(kept));
    if (!keptUnreadable.isEmpty())
        text += u'\n' + keptUnreadable;
    ui::informationBox(text);
}

// The register of issued declarations as the main window keeps it: loaded at start like the
// other tables, checked against the archive, saved after each issue.

#include "forms/TListaClienti.h"

#include "forms/TArchivio.h"

#include "ui/ErrorBox.h"
#include "ui/Guard.h"
#include "ui/SaveTableFile.h"
#include "ui/Text.h"

#include "folder/TableFile.h"

#include "report/Files.h"

#include "store/TableSchemas.h"

#include <QDir>
#include <QFileInfo>
#include <QProgressDialog>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <map>
#include <utility>

namespace {

QString shown(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// A few names of a list, and how many more there are.
QString someOf(const QStringList& names)
{
    constexpr int shownNames = 5;
    QString text = names.mid(0, shownNames).join(QStringLiteral(", "));
    if (names.size() > shownNames)
        text += QStringLiteral(" e altri %1").arg(names.size() - shownNames);
    return text;
}

} // namespace

void TListaClienti::loadDichiarazioni()
{
    const QString path = dichiarazioniPath();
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
        throw store::Error(ui::unreadableFileMessage(e, path, ui::ProgramTable::Dichiarazioni,
                                                 TabellaDichiarazioni.recordCount())
                               .toStdString());
    }
    dichiarazioniFile_.unreadable = false;
}

void TListaClienti::finishArchiveCheck()
{
    if (std::exchange(archiveChecked_, true))
        return;
    ui::runGuarded([this] {
        checkArchive(archiveListing_.valid() ? archiveListing_.get() : report::listArchive(folders_.data));
    });
    saveArchiveCheck();
}

void TListaClienti::checkArchive(const report::ArchiveListing& listing)
{
    archiveCheck_ = report::checkArchive(TabellaDichiarazioni, folders_.data, listing);
    const report::ArchiveCheck& c = archiveCheck_;
    QStringList lines;
    if (c.added > 0)
        lines << ui::counted(c.added,
                             QStringLiteral("1 dichiarazione dell'archivio mancava dal registro e vi è stata aggiunta."),
                             QStringLiteral("%1 dichiarazioni dell'archivio mancavano dal registro e vi sono state "
                                            "aggiunte."));
    if (c.missing > 0)
        lines << ui::counted(c.missing,
                             QStringLiteral("1 dichiarazione emessa non è più nell'archivio: è segnata come "
                                            "\"mancante\"."),
                             QStringLiteral("%1 dichiarazioni emesse non sono più nell'archivio: sono segnate come "
                                            "\"mancante\"."));
    if (c.changed > 0)
        lines << ui::counted(c.changed,
                             QStringLiteral("1 dichiarazione emessa è stata cambiata dopo l'emissione: è segnata come "
                                            "\"modificato\"."),
                             QStringLiteral("%1 dichiarazioni emesse sono state cambiate dopo l'emissione: sono "
                                            "segnate come \"modificato\"."));
    if (!c.foreign.isEmpty())
        lines << QStringLiteral("Nell'archivio ci sono file che non sono dichiarazioni emesse da Dikelon, o copie di "
                                "una già registrata: sono lasciati come sono e non contano per la numerazione: %1.")
                     .arg(someOf(c.foreign));
    if (lines.isEmpty())
        return;
    const QString text = QStringLiteral("Controllo dell'archivio delle dichiarazioni %1:\n")
                             .arg(shown(report::archiveFolder(folders_.data))) +
                         lines.join(u'\n');
    // After the start, as the other messages of the creation step.
    QTimer::singleShot(0, this, [text] { ui::messageBox({QMessageBox::Warning, ui::applicationTitle(), text}); });
}

void TListaClienti::saveArchiveCheck()
{
    if (readOnly_ || !(archiveCheck_.registerChanged() || dichiarazioniFile_.unreadable))
        return;
    ui::runGuarded([this] { saveRegisterTable(); });
}

void TListaClienti::saveRegisterTable()
{
    if (readOnly_)
        throw store::Error("Questa copia del programma è aperta in sola lettura: il registro delle dichiarazioni non "
                           "viene salvato");
    QDir(folders_.data).mkpath(QStringLiteral("Tabelle"));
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
        report::checkArchive(TabellaDichiarazioni, folders_.data);
    }
}

report::IssueSetup TListaClienti::issueSetup()
{
    report::IssueSetup s;
    s.dataDir = folders_.data;
    s.templatePath = modulePath();
    s.firm = &TabellaImpresa;
    s.customers = &TabellaClienti;
    s.reg = &TabellaDichiarazioni;
    s.saveRegister = [this] { saveRegisterTable(); };
    return s;
}

report::IssueSetup TListaClienti::issueSetup(const KeyAsker& signingKey, std::optional<preview::SigningChoice>& key,
                                             const std::function<void()>& opened)
{
    report::IssueSetup s = issueSetup();
    if (signingKey)
        s.signing = [signingKey, &key, opened]() -> std::optional<report::IssueSigning> {
            key = signingKey();
            if (!key)
                return std::nullopt;
            if (opened)
                opened();
            return report::IssueSigning{&key->key, key->details};
        };
    return s;
}

namespace {

// "dalla n. 1/2026 alla n. 12/2026", or per year when the batch's dates span several:
// "3 del 2026 (dalla n. 10/2026 alla n. 12/2026), 1 del 2027 (n. 1/2027)".
QString rangesText(const std::vector<report::IssuePlan>& years)
{
    auto range = [](const report::IssuePlan& y) {
        return y.first == y.last ? QStringLiteral("n. %1").arg(report::declarationNumberText(y.first, y.year))
                                 : QStringLiteral("dalla n. %1 alla n. %2")
                                       .arg(report::declarationNumberText(y.first, y.year),
                                            report::declarationNumberText(y.last, y.year));
    };
    if (years.size() == 1)
        return range(years.front());
    QStringList parts;
    for (const report::IssuePlan& y : years)
        parts << QStringLiteral("%1 del %2 (%3)").arg(y.count).arg(y.year).arg(range(y));
    return parts.join(QStringLiteral(", "));
}

QString issuedRanges(const std::vector<report::IssuedDeclaration>& issued)
{
    std::map<int, report::IssuePlan> years;
    for (const report::IssuedDeclaration& d : issued) {
        auto [at, fresh] = years.try_emplace(d.year, report::IssuePlan{d.year, 0, d.number, d.number});
        at->second.first = std::min(at->second.first, d.number);
        at->second.last = std::max(at->second.last, d.number);
        ++at->second.count;
    }
    std::vector<report::IssuePlan> list;
    for (const auto& [year, plan] : years)
        list.push_back(plan);
    return rangesText(list);
}

// An issue cannot be taken back: a batch of more than one says what it will issue and waits for
// a yes, "Annulla" being the default.
bool confirmBatch(const std::vector<report::IssuePlan>& plan)
{
    int total = 0;
    for (const report::IssuePlan& y : plan)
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
    return ui::messageBox(ask) == QMessageBox::Yes;
}

} // namespace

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
        progress->setMinimumDuration(pages.size() > 3 ? 500 : 100000);
    };
    std::optional<preview::SigningChoice> key;
    report::IssueSetup setup = issueSetup(signingKey, key, showProgress);
    setup.confirm = [&](const std::vector<report::IssuePlan>& plan) {
        if (!confirmBatch(plan))
            return false;
        if (!signingKey)
            showProgress();
        return true;
    };
    setup.progress = [&progress](int done, int) {
        progress->setValue(done);
        return !progress->wasCanceled();
    };
    std::vector<report::IssuedDeclaration> issued;
    QString failure;
    try {
        report::issueDeclarations(setup, pages, issued);
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (progress)
        progress->reset();
    if (issued.empty()) {
        if (!failure.isEmpty())
            throw store::Error(failure.toStdString());
        return;   // the batch not confirmed, or the signing dialog cancelled
    }
    const report::IssuedDeclaration& first = issued.front();
    const report::IssuedDeclaration& last = issued.back();
    const QString folder = QFileInfo(report::archiveFolder(folders_.data) + last.file).absolutePath();
    ui::MessageBoxRequest done;
    done.icon = failure.isEmpty() ? QMessageBox::Information : QMessageBox::Warning;
    done.caption = ui::applicationTitle();
    done.text = issued.size() == 1
                    ? QStringLiteral("È stata emessa la dichiarazione n. %1:\n%2")
                          .arg(report::declarationNumberText(first.number, first.year),
                               shown(report::archiveFolder(folders_.data) + first.file))
                    : QStringLiteral("Sono state emesse %1 dichiarazioni, %2, nella cartella %3.")
                          .arg(issued.size())
                          .arg(issuedRanges(issued), shown(report::archiveFolder(folders_.data)));
    if (key)
        done.text += QStringLiteral("\nFirmate digitalmente da %1.").arg(key->key.info().holder);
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

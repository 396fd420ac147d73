// The preview's commands: open and save prepared reports, PDF, signed PDF, issue, print, find, help.

#include "preview/PreviewWindow.h"

#include "preview/BuildProgressWindow.h"
#include "preview/PageView.h"
#include "preview/SigningDialog.h"
#include "ui/ErrorBox.h"

#include "report/FindText.h"
#include "report/PageRanges.h"
#include "report/PdfExport.h"
#include "report/PreparedReportFile.h"
#include "report/PrintPages.h"

#include "sign/SignedPdf.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace preview {

using namespace report;

namespace {

// The printer confirmed last stays chosen for the rest of the run.
QString& lastPrinterName()
{
    // Handed out by reference, so that print() both reads and replaces it. Empty until a printer
    // has been confirmed.
    static QString name;
    return name;
}

// Shown by showHelp(), which decodes it as UTF-8, so this source has to stay in that encoding. A
// closing parenthesis followed directly by a double quote would end the raw string.
const char* helpText = R"(<h3>Anteprima di stampa</h3>
<p>L'anteprima mostra le pagine preparate una sotto l'altra, esattamente come saranno stampate.
La barra in basso indica la pagina corrente e il numero delle pagine; il pulsante dello zoom mostra la scala.</p>
<table cellspacing="6">
<tr><td><b>Zoom</b></td><td>Ingrandisce o riduce le pagine: percentuali fisse, la larghezza della pagina, la
pagina intera o due pagine affiancate. Ctrl + rotellina del mouse ingrandisce e riduce. La scala scelta resta
per l'anteprima successiva.</td></tr>
<tr><td><b>Apri</b></td><td>Mostra al posto di queste pagine un rapporto preparato salvato prima (.frp).</td></tr>
<tr><td><b>Salva</b></td><td>Salva queste pagine come rapporto preparato (.frp), per riaprirle senza il modulo
e senza le tabelle.</td></tr>
<tr><td><b>PDF</b></td><td>Salva le pagine come documento PDF/A, da archiviare o da spedire per posta
elettronica: tutte, la pagina corrente o un elenco come 1,3,5-12. Per una sola pagina il nome proposto per il
file è quello del suo cliente.</td></tr>
<tr><td><b>PDF firmato…</b></td><td>Salva le pagine scelte come PDF/A con la firma digitale, pronto da
depositare: la firma si fa con la smart card o la chiavetta USB (e il suo PIN) o con il file del certificato
(.p12, .pfx, e la sua password). Sulla pagina compare "Firmato digitalmente da" con il nome del titolare e la
data.</td></tr>
<tr><td><b>Emetti…</b></td><td>Emette le dichiarazioni delle pagine scelte (tutte, la pagina corrente o un
elenco): ognuna prende il numero successivo del suo anno, stampato sulla pagina, ed è archiviata come PDF/A
che non si può più modificare. "Archivio" nella finestra principale le elenca.</td></tr>
<tr><td><b>Stampa</b></td><td>Sceglie la stampante, le copie e le pagine: tutte, la pagina corrente o un
elenco come 1,3,5-12. Non è disponibile quando non è installata nessuna stampante.</td></tr>
<tr><td><b>Trova</b></td><td>Cerca un testo nelle pagine, distinguendo o no le maiuscole dalle minuscole,
dalla prima pagina o da quella corrente. F3 trova il successivo.</td></tr>
<tr><td><b>Guida</b></td><td>Questa pagina.</td></tr>
<tr><td><b>Chiudi</b></td><td>Chiude l'anteprima.</td></tr>
</table>
<p>Tasti: Pag Su / Pag Giù per la pagina precedente e la successiva, Home / Fine per la prima e l'ultima
pagina, Ctrl+F per cercare, F3 per cercare ancora, Ctrl + / Ctrl - per lo zoom, Ctrl+O per aprire, Ctrl+S per
salvare, Ctrl+P per stampare, Esc per chiudere.</p>)";

} // namespace

void PreviewWindow::openPrepared()
{
    const QString path = seams().fileName(this, PreviewSeams::FileKind::OpenPrepared, QString());
    if (path.isEmpty())
        return;
    // Loaded before the window is touched: if this throws, the pages now shown stay as they are.
    PreparedReport loaded = LoadPreparedReport(path);
    // The order matters. The window lets go of its pages first, because they may be the ones about
    // to be destroyed; openedPages_ is made from opened_, so it goes before opened_ is replaced
    // and is made again afterwards.
    showPages(nullptr);
    openedPages_.reset();
    opened_ = std::move(loaded);
    openedPages_.emplace(*opened_);
    if (!opened_->title.isEmpty())
        setWindowTitle(opened_->title);
    showPages(&*openedPages_);
}

void PreviewWindow::savePrepared()
{
    const QString path = seams().fileName(this, PreviewSeams::FileKind::SavePrepared, QString());
    // The file is chosen before the pages are made ready, so any wait comes after the question;
    // when havePages() says no, nothing is written.
    if (!path.isEmpty() && havePages(pageIndexes(pages().pageCount())))
        SavePreparedReport(pages(), path);
}

QString PreviewWindow::proposedPdfName(const PreparedReport& report, const std::vector<int>& pages)
{
    // Wraps the finished report as a page source, so that both overloads share one naming rule.
    ReadyPages ready(report);
    return proposedPdfName(ready, pages);
}

// The title, or "Rapporto" when it is blank, followed for a single page by that page's name or its
// number: an unnamed page 3 gives "Rapporto pagina 3.pdf". Reading the name needs the page itself,
// which is why the callers run havePages() for a single page first.
QString PreviewWindow::proposedPdfName(PageSource& report, const std::vector<int>& pages)
{
    QString name = report.title().trimmed().isEmpty() ? QStringLiteral("Rapporto") : report.title().trimmed();
    if (pages.size() == 1 && pages.front() >= 1 && pages.front() <= report.pageCount()) {
        const QString customer = report.page(pages.front() - 1).name;
        name += QLatin1Char(' ') + (customer.trimmed().isEmpty() ? QStringLiteral("pagina %1").arg(pages.front()) : customer);
    }
    // Only what every file system takes: no folder separators, wildcards or control characters.
    QString safe;
    for (const QChar c : name)
        safe += c.category() == QChar::Other_Control || QStringView(u"/\\:*?\"<>|").contains(c) ? QChar(u'-') : c;
    // Cut to 120 characters before the trailing dots and spaces go, since the cut itself can leave
    // one at the end. "Dati 1/2." becomes "Dati 1-2.pdf".
    safe = safe.simplified().left(120);
    while (safe.endsWith(QLatin1Char('.')) || safe.endsWith(QLatin1Char(' ')))
        safe.chop(1);
    return safe + QStringLiteral(".pdf");
}

// The 0-based indexes of 1-based page numbers, those of no page left out.
static std::vector<int> indexesOf(const std::vector<int>& numbers, int pageCount)
{
    // Order and repeated pages are kept: 0, 2, 9 in a report of 5 pages gives just 1.
    std::vector<int> indexes;
    for (int p : numbers)
        if (p >= 1 && p <= pageCount)
            indexes.push_back(p - 1);
    return indexes;
}

// Shared by the plain and the signed PDF, which differ in the dialog they pass as `ask`. No pages,
// a cancelled dialog and an empty choice all come back as nullopt, so callers test one thing.
// currentPage() can be -1, hence the lower bound of 0.
std::optional<std::vector<int>> PreviewWindow::askPdfPages(const PageAsker& ask)
{
    const int n = pages().pageCount();
    if (n == 0)
        return std::nullopt;
    std::optional<std::vector<int>> chosen = ask(this, n, std::max(currentPage(), 0));
    if (!chosen || chosen->empty())
        return std::nullopt;
    // Refused before anything else is asked for (a file's name, a PIN): too many pages, a page
    // too large.
    checkPdfPages(pages(), *chosen, PdfPlace::Preview);
    return chosen;
}

void PreviewWindow::saveAsPdf()
{
    const std::optional<std::vector<int>> chosen = askPdfPages(seams().pdfPages);
    if (!chosen)
        return;
    const int n = pages().pageCount();
    // One page is offered under its customer's name, which its build gives.
    if (chosen->size() == 1 && !havePages(indexesOf(*chosen, n)))
        return;
    const QString path = seams().fileName(this, PreviewSeams::FileKind::SavePdf, proposedPdfName(pages(), *chosen));
    // Several pages are made ready only now, once the file is known, so a cancelled file dialog
    // costs no build. For a single page this repeats the check above.
    if (path.isEmpty() || !havePages(indexesOf(*chosen, n)))
        return;
    writePdf(pages(), path, *chosen);
}

// Asks in the order pages, signing key, file name, and builds as little as possible in between:
// only the page that the signing dialog and the proposed name read. The full set is made ready
// once every question has been answered.
void PreviewWindow::saveAsSignedPdf()
{
    const std::optional<std::vector<int>> chosen = askPdfPages(seams().signedPdfPages);
    if (!chosen)
        return;
    const int n = pages().pageCount();
    // The first page gives the place the signature is made in, and one page its file's name.
    const std::vector<int> first = indexesOf({chosen->front()}, n);
    if (!havePages(chosen->size() == 1 ? indexesOf(*chosen, n) : first))
        return;
    std::optional<SigningChoice> choice;
    {
        // The inner block ends the dialog before the file dialog opens; takeChoice() brings the
        // key and the details out of it.
        SigningDialog dialog(first.empty() ? QString() : pages().page(first.front()).place, this);
        if (dialog.exec() != QDialog::Accepted)
            return;
        choice = dialog.takeChoice();
    }
    if (!choice)
        return;
    // Beside the unsigned file of the same pages, not over it.
    QString proposed = proposedPdfName(pages(), *chosen);
    // Inserted ahead of the extension, which proposedPdfName() always adds: "Rapporto pagina
    // 3.pdf" becomes "Rapporto pagina 3 firmata.pdf".
    proposed.insert(proposed.size() - int(qstrlen(".pdf")), QStringLiteral(" firmata"));
    const QString path = seams().fileName(this, PreviewSeams::FileKind::SaveSignedPdf, proposed);
    if (path.isEmpty() || !havePages(indexesOf(*chosen, n)))
        return;
    // Taken after the dialogs and the build, so the signature's time does not include the wait for
    // them.
    choice->details.time = QDateTime::currentDateTime();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The destructor puts the cursor back even when writing or signing throws.
    struct Restore {
        ~Restore() { QApplication::restoreOverrideCursor(); }
    } restore;
    writeSignedPdf(pages(), path, *chosen, choice->key, choice->details);
}

// Without an issuer the command is hidden. With one and a refusal it stays visible but disabled,
// and its tooltip gives the reason.
void PreviewWindow::setIssuer(Issuer issuer, const QString& refusal)
{
    issuer_ = std::move(issuer);
    issueAction_->setVisible(bool(issuer_));
    issueAction_->setEnabled(refusal.isEmpty());
    issueAction_->setToolTip(refusal.isEmpty() ? issueTip_ : refusal);
}

void PreviewWindow::issue()
{
    const int n = pages().pageCount();
    // Tests the action's state as well, so that a refusal given to setIssuer() also holds for a
    // direct call.
    if (n == 0 || !issuer_ || !issueAction_->isEnabled())
        return;
    const std::optional<IssueChoice> chosen = seams().issuePages(this, n, std::max(currentPage(), 0), signingKeySetUp());
    if (!chosen || chosen->pages.empty())
        return;
    // The issuer receives a function, not a key, so the key is asked for only when it calls that
    // function. An empty one means that the declarations are not to be signed.
    KeyAsker askKey;
    if (chosen->sign)
        askKey = [this] { return askIssueKey(this); };
    issuer_(this, chosen->pages, askKey);
}

void PreviewWindow::print()
{
    PageSource& report = pages();
    const int n = report.pageCount();
    if (n == 0)
        return;
    QPrinter printer(QPrinter::HighResolution);
    if (!lastPrinterName().isEmpty())
        printer.setPrinterName(lastPrinterName());
    // Set up before the dialog opens, so that what the user changes there has the last word.
    setUpPrinter(printer, report);
    if (!seams().printDialog(this, printer, n))
        return;
    // Only a real printer is remembered; output sent to a file would otherwise become the choice
    // for the next print.
    if (printer.outputFormat() == QPrinter::NativeFormat && printer.outputFileName().isEmpty())
        lastPrinterName() = printer.printerName();
    const std::vector<int> chosen = chosenPages(printer, n, currentPage());
    if (havePages(indexesOf(chosen, n)))
        printPages(printer, report, chosen);
}

// Searches forward to the last page without wrapping round. The text and case are stored first, so
// that findNext() can repeat the search even after a cancelled one. Cancelling or a failed build
// returns false and leaves the highlight as it was; a completed search without a hit clears it and
// tells the user.
bool PreviewWindow::find(const QString& text, Qt::CaseSensitivity cs, bool fromFirst)
{
    lastText_ = text;
    lastCase_ = cs;
    // Page and item to start from. When continuing, the search begins just after the highlighted
    // item if it is on the current page: a hit at item 7 of page 4 gives {4, 8}. If the user has
    // moved to another page, it starts at that page's first item.
    TextHit from{0, 0};
    if (!fromFirst) {
        from = {std::max(currentPage(), 0), 0};
        const auto hit = view_->highlight();
        if (hit && hit->page == currentPage())
            from.item = hit->item + 1;
    }
    // The pages not built yet are first read as text alone, which costs a fraction of building
    // them; only a page whose text holds the needle is built, and a page built for the search
    // alone is let go unless it is the hit, so that a search through a million rows holds one page.
    PageSource& source = pages();
    std::optional<TextHit> hit;
    // Made at the first page that is not built and kept for the rest of the search, so pages that
    // are all ready need no window.
    std::unique_ptr<BuildProgressWindow> progress;
    for (int p = from.page; !text.isEmpty() && p >= 0 && p < source.pageCount() && !hit; ++p) {
        bool builtHere = false;
        try {
            if (!source.isBuilt(p)) {
                if (!progress) {
                    progress = std::make_unique<BuildProgressWindow>(this, windowTitle(), progressDelayMs());
                    progress->searching(source.pageCount());
                }
                progress->from(p);
                // Skips ahead by text alone: with p = 3 and a result of 8, pages 3 to 7 are passed
                // over and 8 is searched next. A negative result other than `stopped` means that
                // no page from p on may hold the text, which ends the loop as not found.
                const int may = source.firstPageMayHold(p, text, cs, progress.get());
                if (may == PageSource::stopped)
                    return false;   // cancelled: the search stops where it was
                if (may < 0)
                    break;
                // The page named is searched next; a built one (in sight) needs no build.
                p = may;
                // Asked again because p may have moved to a page that is already built; such a
                // page must be neither built nor released here.
                builtHere = !source.isBuilt(p);
                progress->from(p);
                if (builtHere && !source.build({p}, progress.get()))
                    return false;
            }
        } catch (const BuildFailed&) {
            closeAfterFailure();
            return false;
        }
        // The item offset belongs to the starting page alone; later pages are read from their
        // first item.
        const int item = findTextOnPage(source.page(p), text, cs, p == from.page ? from.item : 0);
        if (item >= 0)
            hit = TextHit{p, item};
        else if (builtHere)
            source.release(p);
    }
    // The progress window is modal, so it goes before the view scrolls to the hit or the message
    // box opens.
    progress.reset();
    view_->setHighlight(hit);
    if (!hit)
        ui::informationBox(QStringLiteral("Il testo \"%1\" non è stato trovato.").arg(text));
    return hit.has_value();
}

bool PreviewWindow::findNext()
{
    // Nothing has been searched for yet, so the dialog asks for a text and runs find() itself; as
    // it returns nothing, the outcome is read from the highlight.
    if (lastText_.isEmpty()) {
        showFindDialog();
        return view_->highlight().has_value();
    }
    return find(lastText_, lastCase_, false);
}

// Starts from the last text and case, while the origin is reset to the first page each time. An
// empty text counts as cancelling, which keeps the previous search for findNext().
void PreviewWindow::showFindDialog()
{
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("PreviewFind"));
    dialog.setWindowTitle(QStringLiteral("Trova"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* form = new QFormLayout;
    auto* text = new QLineEdit(lastText_, &dialog);
    text->setObjectName(QStringLiteral("FindText"));
    text->setAccessibleName(QStringLiteral("Testo da trovare"));
    text->setMinimumWidth(260);
    form->addRow(QStringLiteral("&Testo:"), text);
    layout->addLayout(form);
    auto* matchCase = new QCheckBox(QStringLiteral("Distingui &maiuscole e minuscole"), &dialog);
    matchCase->setObjectName(QStringLiteral("FindCase"));
    matchCase->setChecked(lastCase_ == Qt::CaseSensitive);
    layout->addWidget(matchCase);
    auto* origin = new QGroupBox(QStringLiteral("Cerca"), &dialog);
    auto* originLayout = new QVBoxLayout(origin);
    auto* fromFirst = new QRadioButton(QStringLiteral("Dalla &prima pagina"), origin);
    fromFirst->setObjectName(QStringLiteral("FindFromFirst"));
    auto* fromCurrent = new QRadioButton(QStringLiteral("Dalla pagina &corrente"), origin);
    fromCurrent->setObjectName(QStringLiteral("FindFromCurrent"));
    fromFirst->setChecked(true);
    originLayout->addWidget(fromFirst);
    originLayout->addWidget(fromCurrent);
    layout->addWidget(origin);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    box->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Trova"));
    box->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Annulla"));
    connect(box, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(box);
    // The old text is selected, so typing replaces it and Enter searches for it again.
    text->selectAll();
    text->setFocus();
    if (dialog.exec() != QDialog::Accepted || text->text().isEmpty())
        return;
    find(text->text(), matchCase->isChecked() ? Qt::CaseSensitive : Qt::CaseInsensitive, fromFirst->isChecked());
}

void PreviewWindow::showHelp()
{
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("PreviewHelp"));
    dialog.setWindowTitle(QStringLiteral("Guida all'anteprima"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* browser = new QTextBrowser(&dialog);
    browser->setHtml(QString::fromUtf8(helpText));
    layout->addWidget(browser);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
    box->button(QDialogButtonBox::Close)->setText(QStringLiteral("Chiudi"));
    // A Close button has the reject role, so it emits rejected(), not accepted().
    connect(box, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(box);
    dialog.resize(560, 480);
    dialog.exec();
}

} // namespace preview

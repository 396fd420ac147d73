/*
 * Shows the register of issued declarations as a sorted, filtered list and runs the commands on
 * it. The model works with row numbers of TabellaDichiarazioni: reload() derives the order, the
 * search texts and the years from the table, then filter() picks the rows shown. A command that
 * may add or move register rows must therefore be followed by refresh(), which runs both. Commands
 * on one declaration start from currentRow(), which turns the list's position into a register row,
 * and failures leave the handlers as exceptions, through ui::guarded.
 */
#include "forms/TArchivio.h"

#include "forms/ArchiveReading.h"

#include "forms/TListaClienti.h"
#include "forms/TSearchIndex.h"

#include "preview/SigningDialog.h"

#include "ui/ErrorBox.h"
#include "ui/Guard.h"
#include "ui/Text.h"

#include "archive/Archive.h"
#include "report/Cp1252.h"
#include "report/DayNumber.h"
#include "report/Files.h"

#include "store/TvdqMemTable.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Throws for a missing field, so the callers can pass the result to the row accessors without
// testing for a negative index.
int fieldOf(const store::TvdqMemTable& t, const char* name)
{
    const int f = t.findField(name);
    if (f < 0)
        throw store::Error(std::string("TabellaDichiarazioni: Field '") + name + "' not found");
    return f;
}

// A null, or a value that cannot be read as a whole number, counts as 0, so one damaged row does
// not keep the whole list from being built. Where 0 must not be mistaken for a real value, the
// caller tests isNullAt() itself.
int intAt(const store::TvdqMemTable& t, int row, int field)
{
    try {
        return t.isNullAt(row, field) ? 0 : t.asIntegerAt(row, field);
    } catch (const store::Error&) {
        return 0;
    }
}

QString textAt(const store::TvdqMemTable& t, int row, const char* field)
{
    return report::fromCp1252(t.asStringAt(row, fieldOf(t, field)));
}

using report::shown;

// A grid of whole declarations: the arrows move by rows, Tab leaves it, and the row that has the
// keyboard's focus carries a frame, since the selection's colour alone does not show focus.
class DeclarationGrid : public QTableView {
public:
    using QTableView::QTableView;

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override
    {
        // Handing back the current index tells the view that the cursor has not moved; the up,
        // down and page keys still go to QTableView.
        switch (action) {
        case MoveLeft:
        case MoveRight:
        case MoveNext:
        case MovePrevious: return currentIndex();
        default: return QTableView::moveCursor(action, modifiers);
        }
    }

    void paintEvent(QPaintEvent* event) override
    {
        // The cells are painted first, or they would cover the frame.
        QTableView::paintEvent(event);
        const QModelIndex at = currentIndex();
        if (!hasFocus() || !at.isValid() || !model())
            return;
        // The row's rectangle is the union of its first and last cells, so it spans every column,
        // even when some are scrolled out of sight.
        const QRect first = visualRect(at.siblingAtColumn(0));
        const QRect last = visualRect(at.siblingAtColumn(model()->columnCount() - 1));
        // An item view paints on its viewport, not on itself, and visualRect() gives viewport
        // coordinates.
        QPainter painter(viewport());
        QPen pen(palette().color(QPalette::Active, QPalette::Text), 1, Qt::DotLine);
        painter.setPen(pen);
        // A one-pixel pen draws the right and bottom edges just outside the rectangle, hence the
        // -1: otherwise they would fall on the neighbouring row.
        painter.drawRect(first.united(last).adjusted(0, 0, -1, -1));
    }
};

} // namespace

// ---------------------------------------------------------------------------------------------
// The list

QString TArchivioModel::numberText(int row) const
{
    // This text also serves as a key: stateText() looks it up in replaced_, and a replacement is
    // issued against it. Its form must therefore match what the "Sostituisce" field holds.
    return archive::declarationNumberText(intAt(reg_, row, fieldOf(reg_, "Numero")), intAt(reg_, row, fieldOf(reg_, "Anno")));
}

// The order of the tests decides which fact is shown when several hold: a stored state such as
// "mancante" wins, then having been replaced, then replacing another. If 2/2026 replaces 1/2026
// and 3/2026 replaces 2/2026, with no stored states, the first two read "sostituita" and the last
// "sostituisce 2/2026".
QString TArchivioModel::stateText(int row) const
{
    const QString stato = textAt(reg_, row, "Stato");
    if (!stato.isEmpty())
        return stato;
    if (replaced_.contains(numberText(row)))
        return QStringLiteral("sostituita");
    const int sostituisce = fieldOf(reg_, "Sostituisce");
    if (!reg_.isNullAt(row, sostituisce))
        return QStringLiteral("sostituisce %1").arg(report::fromCp1252(reg_.asStringAt(row, sostituisce)));
    return QStringLiteral("emessa");
}

// Leaves shown_ as it was, with row numbers of the table before the change, and sends no signal to
// the view. filter() has to follow before the list is read or painted again.
void TArchivioModel::reload()
{
    const int numero = fieldOf(reg_, "Numero"), anno = fieldOf(reg_, "Anno"), cliente = fieldOf(reg_, "Cliente"),
              sostituisce = fieldOf(reg_, "Sostituisce");
    const int n = reg_.recordCount();
    order_.clear();
    order_.reserve(std::size_t(n));
    searchText_.assign(std::size_t(n), QString());
    replaced_.clear();
    std::vector<int> years;
    for (int r = 0; r < n; ++r) {
        const int year = intAt(reg_, r, anno), number = intAt(reg_, r, numero);
        order_.push_back({year, number, r});
        years.push_back(year);
        // The leading space keeps the number apart from the customer's name: customer "Rossi" with
        // number 1 of 2026 is searched as "Rossi 1/2026", after folding. Names and needle go
        // through the same folding, or contains() would miss matches.
        const std::string number_ = QStringLiteral(" %1/%2").arg(number).arg(year).toStdString();
        searchText_[std::size_t(r)] =
            QString::fromLatin1(TSearchIndex::foldedNeedle(reg_.asStringAt(r, cliente) + number_));
        // Gathers the numbers that other declarations say they replace; stateText() needs the
        // whole set, since the replacing row can stand anywhere in the register.
        if (!reg_.isNullAt(r, sostituisce))
            replaced_.insert(report::fromCp1252(reg_.asStringAt(r, sostituisce)));
    }
    // Newest first: 2/2026, 1/2026, 9/2025. The register row settles ties, because std::sort does
    // not keep equal elements in their order.
    std::sort(order_.begin(), order_.end(), [](const Key& a, const Key& b) {
        return a.year != b.year ? a.year > b.year : a.number != b.number ? a.number > b.number : a.row > b.row;
    });
    // Sorted before std::unique, which drops only neighbouring duplicates. The result is one entry
    // per year, latest first, as the combo box lists them.
    std::sort(years.begin(), years.end(), std::greater<int>());
    years.erase(std::unique(years.begin(), years.end()), years.end());
    years_ = std::move(years);
}

// Picks the rows for `year` (0 for all of them) whose search text contains `text`; an empty text
// matches every row. The rows are taken from order_, so the list stays sorted without another
// sort.
void TArchivioModel::filter(int year, const QString& text)
{
    const QString needle =
        QString::fromLatin1(TSearchIndex::foldedNeedle(report::toCp1252(text.simplified())));
    // A declaration's own number typed whole ("1/2026") comes first, before the rows that merely
    // contain it (11/2026, 21/2026, a customer "1/2026 srl").
    int exactNumber = 0, exactYear = 0;
    // At most nine digits are accepted for the number, so toInt() cannot overflow: 999999999 still
    // fits in an int.
    static const QRegularExpression numberPattern(QStringLiteral("^(\\d{1,9})/(\\d{4})$"));
    if (const QRegularExpressionMatch m = numberPattern.match(text.trimmed()); m.hasMatch()) {
        exactNumber = m.captured(1).toInt();
        exactYear = m.captured(2).toInt();
    }
    // The whole list is replaced as a model reset, after which the view has no current row;
    // applyFilter() sets one again.
    beginResetModel();
    shown_.clear();
    for (const Key& k : order_)
        if ((year == 0 || k.year == year) && (needle.isEmpty() || searchText_[std::size_t(k.row)].contains(needle)))
            shown_.push_back(k.row);
    if (exactNumber > 0) {
        const int numero = fieldOf(reg_, "Numero"), anno = fieldOf(reg_, "Anno");
        // A stable partition keeps the other rows newest first. Searching "1/2026" among 21/2026,
        // 11/2026 and 1/2026 gives 1/2026, 21/2026, 11/2026. Only rows that passed the filter take
        // part, so an exact number of another year than the one chosen does not appear.
        std::stable_partition(shown_.begin(), shown_.end(), [&](int row) {
            return intAt(reg_, row, numero) == exactNumber && intAt(reg_, row, anno) == exactYear;
        });
    }
    endResetModel();
}

QVariant TArchivioModel::data(const QModelIndex& index, int role) const
{
    // The tooltip gives the same text as the cell, so a value cut off by a narrow column can still
    // be read.
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    // index.row() is a position in the filtered list; every read of the register needs the table's
    // own row.
    const int row = registerRow(index.row());
    switch (index.column()) {
    case ColumnNumero: return numberText(row);
    case ColumnData: {
        const int f = fieldOf(reg_, "DataDichiarazione");
        // A declaration without a date gets an empty cell; read as a number, a null could come out
        // as a real day.
        if (reg_.isNullAt(row, f))
            return QString();
        return report::dateTimeOfDayNumber(reg_.asDateTimeAt(row, f)).date().toString(QStringLiteral("dd/MM/yyyy"));
    }
    case ColumnCliente: return textAt(reg_, row, "Cliente");
    case ColumnFirmatario: return textAt(reg_, row, "Firmatario");
    case ColumnStato: return stateText(row);
    default: return {};
    }
}

QVariant TArchivioModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    // Indexed directly by the section, so the titles must follow the order of the Column
    // constants, and a new column needs a title here.
    static const char* const titles[] = {"Numero", "Data", "Cliente", "Firmatario", "Stato"};
    return QString::fromLatin1(titles[section]);
}

// ---------------------------------------------------------------------------------------------
// The window

std::function<bool(const QUrl&)>& TArchivio::urlOpener()
{
    // One function object for the whole program, returned by reference: assigning to it changes
    // how declarations and folders are opened from then on.
    static std::function<bool(const QUrl&)> open = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    return open;
}

// The model and the window work on the tables of `lista` itself, so `lista` must outlive the
// window. The signals are connected before the closing refresh(), which fills the years and the
// list for the first time.
TArchivio::TArchivio(TListaClienti& lista, QWidget* parent)
    : QDialog(parent), Model(lista.TabellaDichiarazioni), lista_(lista)
{
    setObjectName(QStringLiteral("Archivio"));
    setWindowTitle(QStringLiteral("Archivio delle dichiarazioni"));
    resize(720, 480);

    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* labelAnno = new QLabel(QStringLiteral("&Anno"), this);
    ComboAnno = new QComboBox(this);
    ComboAnno->setObjectName(QStringLiteral("ComboAnno"));
    ComboAnno->setAccessibleName(QStringLiteral("Anno"));
    labelAnno->setBuddy(ComboAnno);
    auto* labelCerca = new QLabel(QStringLiteral("&Cerca"), this);
    EditCerca = new QLineEdit(this);
    EditCerca->setObjectName(QStringLiteral("EditCerca"));
    EditCerca->setAccessibleName(QStringLiteral("Cerca"));
    EditCerca->setPlaceholderText(QStringLiteral("cliente o numero"));
    EditCerca->setClearButtonEnabled(true);
    labelCerca->setBuddy(EditCerca);
    top->addWidget(labelAnno);
    top->addWidget(ComboAnno);
    top->addSpacing(12);
    top->addWidget(labelCerca);
    top->addWidget(EditCerca, 1);
    layout->addLayout(top);

    GrigliaArchivio = new DeclarationGrid(this);
    GrigliaArchivio->setObjectName(QStringLiteral("GrigliaArchivio"));
    GrigliaArchivio->setAccessibleName(QStringLiteral("Dichiarazioni emesse"));
    GrigliaArchivio->setModel(&Model);
    GrigliaArchivio->setSelectionBehavior(QAbstractItemView::SelectRows);
    GrigliaArchivio->setSelectionMode(QAbstractItemView::SingleSelection);
    GrigliaArchivio->setEditTriggers(QAbstractItemView::NoEditTriggers);
    GrigliaArchivio->setTabKeyNavigation(false);
    GrigliaArchivio->verticalHeader()->hide();
    GrigliaArchivio->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // With a fixed height the view can place the rows without measuring the content of each one.
    GrigliaArchivio->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    QHeaderView* header = GrigliaArchivio->horizontalHeader();
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->resizeSection(TArchivioModel::ColumnNumero, 90);
    header->resizeSection(TArchivioModel::ColumnData, 90);
    header->resizeSection(TArchivioModel::ColumnCliente, 240);
    header->resizeSection(TArchivioModel::ColumnFirmatario, 130);
    header->setStretchLastSection(true);
    layout->addWidget(GrigliaArchivio, 1);

    LabelConteggio = new QLabel(this);
    LabelConteggio->setObjectName(QStringLiteral("LabelConteggio"));
    layout->addWidget(LabelConteggio);

    auto* buttons = new QHBoxLayout;
    auto button = [this, buttons](const QString& text, const char* name, const QString& tip) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QString::fromLatin1(name));
        b->setToolTip(tip);
        // Push buttons in a QDialog are auto-default, so Enter in the search box or in the grid
        // could also press one of them; here Enter in the grid is meant to activate the row.
        b->setAutoDefault(false);
        buttons->addWidget(b);
        return b;
    };
    BtnApri = button(QStringLiteral("A&pri"), "BtnApri", QStringLiteral("Apre la dichiarazione nel visualizzatore PDF"));
    BtnCartella = button(QStringLiteral("Apri ca&rtella"), "BtnCartella", QStringLiteral("Apre la cartella della dichiarazione"));
    BtnVerifica = button(QStringLiteral("&Verifica"), "BtnVerifica",
                         QStringLiteral("Controlla che ogni file dell'archivio sia quello emesso (SHA-256)"));
    BtnSostituisci = button(QStringLiteral("&Sostituisci…"), "BtnSostituisci",
                            QStringLiteral("Emette una nuova dichiarazione che sostituisce quella scelta"));
    BtnRicostruisci = button(QStringLiteral("Ricostruisci re&gistro…"), "BtnRicostruisci",
                             QStringLiteral("Ricostruisce il registro dai file dell'archivio, conservando a parte "
                                            "quello attuale"));
    buttons->addStretch(1);
    BtnChiudi = button(QStringLiteral("Chiudi"), "BtnChiudi", QString());
    layout->addLayout(buttons);

    connect(ComboAnno, &QComboBox::currentIndexChanged, this, ui::guarded([this](int) { applyFilter(); }));
    connect(EditCerca, &QLineEdit::textChanged, this, ui::guarded([this](const QString&) { applyFilter(); }));
    connect(BtnApri, &QPushButton::clicked, this, ui::guarded([this] { BtnApriClick(); }));
    // Enter and a double click both activate a row.
    connect(GrigliaArchivio, &QAbstractItemView::activated, this, ui::guarded([this](const QModelIndex&) { BtnApriClick(); }));
    connect(BtnCartella, &QPushButton::clicked, this, ui::guarded([this] { BtnCartellaClick(); }));
    connect(BtnVerifica, &QPushButton::clicked, this, ui::guarded([this] { BtnVerificaClick(); }));
    connect(BtnSostituisci, &QPushButton::clicked, this, ui::guarded([this] { BtnSostituisciClick(); }));
    connect(BtnRicostruisci, &QPushButton::clicked, this, ui::guarded([this] { BtnRicostruisciClick(); }));
    connect(BtnChiudi, &QPushButton::clicked, this, &QDialog::accept);

    // Both commands write to the register, so a read-only copy cannot use them. "Verifica" stays
    // available, because its handler leaves out the save in that case.
    BtnSostituisci->setEnabled(!lista_.readOnly());
    BtnRicostruisci->setEnabled(!lista_.readOnly());
    BtnVerifica->setEnabled(true);
    refresh();
    EditCerca->setFocus();
}

void TArchivio::fillYears()
{
    // On the first call the box is empty and its data converts to 0, which is the value of
    // "Tutti".
    const int chosen = ComboAnno->currentData().toInt();
    // clear() and the first addItem() change the current index, and each change would run
    // applyFilter() on a half-filled box. The signals stay blocked until the choice is back, and
    // refresh() then filters once.
    const QSignalBlocker quiet(ComboAnno);
    ComboAnno->clear();
    ComboAnno->addItem(QStringLiteral("Tutti"), 0);
    for (int year : Model.years())
        ComboAnno->addItem(QString::number(year), year);
    // The year chosen before is kept if the register still has it; otherwise the list goes back to
    // "Tutti", at index 0.
    const int at = ComboAnno->findData(chosen);
    ComboAnno->setCurrentIndex(at < 0 ? 0 : at);
}

void TArchivio::refresh()
{
    // The order matters: the years come from reload(), and the filter reads the year that
    // fillYears() leaves selected.
    Model.reload();
    fillYears();
    applyFilter();
}

void TArchivio::applyFilter()
{
    Model.filter(ComboAnno->currentData().toInt(), EditCerca->text());
    // The total is that of the register, not of the chosen year: 3 rows shown out of 40 read "3
    // dichiarazioni su 40".
    const int total = lista_.TabellaDichiarazioni.recordCount();
    LabelConteggio->setText(Model.rowCount() == total
                                ? QStringLiteral("%1 dichiarazioni").arg(total)
                                : QStringLiteral("%1 dichiarazioni su %2").arg(Model.rowCount()).arg(total));
    // Makes the first row current again after the reset, so a number typed whole is at once the
    // row the buttons act on. With no rows, currentRow() gives -1.
    if (Model.rowCount() > 0)
        GrigliaArchivio->setCurrentIndex(Model.index(0, 0));
}

// Gives a row of the register, not of the list, or -1 when nothing is current. The result holds
// only until the register changes.
int TArchivio::currentRow() const
{
    const QModelIndex at = GrigliaArchivio->currentIndex();
    return at.isValid() && at.row() < Model.rowCount() ? Model.registerRow(at.row()) : -1;
}

namespace {
QString fileOf(TListaClienti& lista, int row)
{
    return archive::archiveFolder(lista.dataDir()) + textAt(lista.TabellaDichiarazioni, row, "File");
}
} // namespace

void TArchivio::BtnApriClick()
{
    const int row = currentRow();
    if (row < 0)
        return;
    const QString path = fileOf(lista_, row);
    // Tested before opening, so that a file gone from the archive is reported as such and not as a
    // lack of a program to open it.
    if (!QFileInfo::exists(path))
        throw store::Error(QStringLiteral("Il file della dichiarazione n. %1 non è nell'archivio: %2")
                               .arg(Model.numberText(row), shown(path))
                               .toStdString());
    if (!urlOpener()(QUrl::fromLocalFile(path)))
        throw store::Error(QStringLiteral("Nessun programma ha aperto %1").arg(shown(path)).toStdString());
}

void TArchivio::BtnCartellaClick()
{
    const int row = currentRow();
    // Without a current row the archive's own folder is opened. With one, only the folder has to
    // exist, so a declaration whose file is missing can still be looked for there.
    const QString folder = row < 0 ? archive::archiveFolder(lista_.dataDir()) : QFileInfo(fileOf(lista_, row)).absolutePath();
    if (!QFileInfo(folder).isDir())
        throw store::Error(QStringLiteral("La cartella %1 non esiste").arg(shown(folder)).toStdString());
    if (!urlOpener()(QUrl::fromLocalFile(folder)))
        throw store::Error(QStringLiteral("Nessun programma ha aperto %1").arg(shown(folder)).toStdString());
}

// Runs in two steps that share one ArchiveCheck: checkArchive() takes in new files, then
// verifyArchive() goes through the register, including the rows just added. The register is saved
// if it changed, the list is refreshed, and only then is the message composed, from the table's
// states and the counts of this run.
void TArchivio::BtnVerificaClick()
{
    store::TvdqMemTable& reg = lista_.TabellaDichiarazioni;
    QProgressDialog progress(QStringLiteral("Verifica dei file dell'archivio…"), QStringLiteral("Annulla"), 0,
                             reg.recordCount(), this);
    progress.setObjectName(QStringLiteral("VerificaProgress"));
    progress.setWindowTitle(QStringLiteral("Verifica"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);
    archive::ArchiveCheck found;
    // New files first: a declaration written by a copy that stopped half-way belongs in the list.
    found = archive::checkArchive(reg, lista_.dataDir(),
                                 readingInBackground(this, QStringLiteral("Lettura dei file nuovi dell'archivio…"), false));
    const bool finished = archive::verifyArchive(reg, lista_.dataDir(), found, [&progress](int done, int) {
        progress.setValue(done);
        // Returning false stops the check. What was found up to then is still saved and reported,
        // under "Verifica interrotta.".
        return !progress.wasCanceled();
    });
    progress.reset();
    // In a read-only copy the results stay in memory: the list shows them, the file is not
    // written.
    if (found.registerChanged() && !lista_.readOnly())
        lista_.saveRegisterTable();
    refresh();
    // The counts are those of the list the user now sees, each with how many this check found.
    int missing = 0, changed = 0;
    for (int r = 0; r < reg.recordCount(); ++r) {
        const QString state = textAt(reg, r, "Stato");
        missing += state == QStringLiteral("mancante");
        changed += state == QStringLiteral("modificato");
    }
    // Tells how many of the total are news of this run: with 5 in all, 0 fresh adds nothing, 2
    // fresh adds ", di cui 2 trovati da questa verifica" and 5 fresh adds ", tutti trovati da
    // questa verifica".
    auto ofWhich = [](int total, int fresh) {
        if (fresh == 0)
            return QString();
        if (fresh == total)
            return total == 1 ? QStringLiteral(", trovato da questa verifica") : QStringLiteral(", tutti trovati da questa verifica");
        return ui::counted(fresh, QStringLiteral(", di cui 1 trovato da questa verifica"),
                     QStringLiteral(", di cui %1 trovati da questa verifica"));
    };
    QStringList lines;
    lines << (finished ? ui::counted(reg.recordCount(), QStringLiteral("Verifica completata: 1 dichiarazione controllata."),
                               QStringLiteral("Verifica completata: %1 dichiarazioni controllate."))
                       : QStringLiteral("Verifica interrotta."));
    if (found.added)
        lines << ui::counted(found.added, QStringLiteral("1 dichiarazione trovata nell'archivio e aggiunta al registro."),
                       QStringLiteral("%1 dichiarazioni trovate nell'archivio e aggiunte al registro."));
    {
        // Rows that follow a renamed file, and rows set right from their file.
        archive::ArchiveCheck rows;
        // Only these three results are passed on; the others stay at their defaults because they
        // get lines of their own in this message.
        rows.renamed = found.renamed;
        rows.repaired = found.repaired;
        rows.damaged = found.damaged;
        lines << archive::archiveCheckLines(rows);
    }
    if (missing)
        lines << ui::counted(missing, QStringLiteral("1 file mancante"), QStringLiteral("%1 file mancanti"))
                     + ofWhich(missing, found.missing) + u'.';
    if (changed)
        lines << ui::counted(changed, QStringLiteral("1 file modificato dopo l'emissione"),
                       QStringLiteral("%1 file modificati dopo l'emissione"))
                     + ofWhich(changed, found.changed) + u'.';
    if (found.restored)
        lines << ui::counted(found.restored, QStringLiteral("1 file di nuovo come emesso."),
                       QStringLiteral("%1 file di nuovo come emessi."));
    if (!found.foreign.isEmpty())
        lines << ui::counted(int(found.foreign.size()),
                       QStringLiteral("1 file dell'archivio non è una dichiarazione emessa da Dikelon."),
                       QStringLiteral("%1 file dell'archivio non sono dichiarazioni emesse da Dikelon."));
    // Said only after a complete run, since an interrupted one cannot speak for the files it did
    // not reach, and only when there is nothing else to report.
    if (finished && missing + changed == 0 && !found.registerChanged() && found.foreign.isEmpty())
        lines << QStringLiteral("Ogni file è come è stato emesso.");
    ui::messageBox({missing + changed > 0 ? QMessageBox::Warning : QMessageBox::Information, ui::applicationTitle(),
                lines.join(u'\n')});
}

void TArchivio::BtnRicostruisciClick()
{
    // The list shows the register as it is, whatever the rebuild did before stopping or failing.
    try {
        lista_.rebuildRegister(this);
    } catch (...) {
        // A rebuild that fails half-way may have changed the rows already, and the list would go
        // on using row numbers from before. The error then continues to the guard around the
        // handler.
        refresh();
        throw;
    }
    refresh();
}

// Issues a new declaration in place of the current one, in this order: find the customer, ask for
// confirmation and signing, issue, then select the new row. Until the issuing itself nothing is
// written to the register, so each early return leaves it as it was.
void TArchivio::BtnSostituisciClick()
{
    const int row = currentRow();
    if (row < 0)
        return;
    store::TvdqMemTable& reg = lista_.TabellaDichiarazioni;
    // Kept as text for the closing message, because `row` may mean another declaration once the
    // register has changed.
    const QString number = Model.numberText(row);
    const int customerId = intAt(reg, row, fieldOf(reg, "IdCliente"));
    store::TvdqMemTable& customers = lista_.TabellaClienti;
    const int idField = fieldOf(customers, "Id");
    int customerRow = -1;
    // The customer is sought by Id, not by name, which may have changed since the issue. Null Ids
    // are skipped because intAt() reads them as 0 and would match a declaration that has no
    // IdCliente, also read as 0.
    for (int r = 0; r < customers.recordCount() && customerRow < 0; ++r)
        if (!customers.isNullAt(r, idField) && intAt(customers, r, idField) == customerId)
            customerRow = r;
    // The new declaration is made from the customer's current row, so without that row there is
    // nothing to issue from.
    if (customerRow < 0)
        throw store::Error(QStringLiteral("Il cliente n. %1 (%2) non è più nell'elenco dei clienti: la dichiarazione "
                                          "n. %3 non può essere sostituita")
                               .arg(customerId)
                               .arg(textAt(reg, row, "Cliente"), number)
                               .toStdString());
    ui::MessageBoxRequest ask;
    ask.icon = QMessageBox::Question;
    ask.caption = ui::applicationTitle();
    ask.text = QStringLiteral("Emettere una nuova dichiarazione per %1 che sostituisce la dichiarazione n. %2?\n"
                              "La nuova dichiarazione riporta i dati attuali del cliente; quella sostituita resta "
                              "nell'archivio.")
                   .arg(report::fromCp1252(customers.asStringAt(customerRow, fieldOf(customers, "Denominazione"))),
                        number);
    ask.buttons = QMessageBox::Yes | QMessageBox::No;
    // Enter alone does not issue: a declaration is made only by choosing "Emetti".
    ask.defaultButton = QMessageBox::No;
    ask.captions = {{QMessageBox::Yes, QStringLiteral("Emetti")}, {QMessageBox::No, QStringLiteral("Annulla")}};
    ask.objectName = QStringLiteral("SostituisciBox");
    // Signed as "Emetti…" signs: the same choice, and the key asked for before the number is taken.
    const bool canSign = preview::signingKeySetUp();
    // The check box works on this variable through ask.checked, so it has to live until the
    // message box has closed. Its value is meaningful only after a Yes.
    bool sign = preview::issueSigningAtStart();
    if (canSign) {
        ask.checkBoxText = preview::issueSigningText();
        ask.checkBoxTip = preview::issueSigningTip();
        ask.checked = &sign;
    }
    if (ui::messageBox(ask) != QMessageBox::Yes)
        return;
    // Remembered only past the confirmation, so a cancelled question does not change the choice
    // offered next time.
    if (canSign)
        preview::rememberIssueSigning(sign);
    // Declared out here because it must outlast the issuing: issueSetup() is given it, and the
    // closing message reads the signer's name from it. Without signing, askKey stays an empty
    // function.
    std::optional<preview::SigningChoice> key;
    TListaClienti::KeyAsker askKey;
    if (sign)
        askKey = [this] { return preview::askIssueKey(this); };
    const std::optional<archive::IssuedDeclaration> issued =
        archive::issueReplacement(lista_.issueSetup(askKey, key), customerRow, number);
    if (!issued)
        return;   // the signing dialog was cancelled
    refresh();
    // The new declaration stays the current one, wherever the list's order puts it.
    const int numero = fieldOf(reg, "Numero"), anno = fieldOf(reg, "Anno");
    // Number and year are compared together, since the same number can occur in different years.
    // The filter is still in force, so the new declaration may not be in the list; then the first
    // row, chosen by applyFilter(), stays current.
    for (int v = 0; v < Model.rowCount(); ++v) {
        const int r = Model.registerRow(v);
        if (intAt(reg, r, numero) == issued->number && intAt(reg, r, anno) == issued->year) {
            GrigliaArchivio->setCurrentIndex(Model.index(v, 0));
            GrigliaArchivio->scrollTo(Model.index(v, 0));
            break;
        }
    }
    QString text = QStringLiteral("È stata emessa la dichiarazione n. %1, che sostituisce la n. %2:\n%3")
                       .arg(archive::declarationNumberText(issued->number, issued->year), number,
                            shown(archive::archiveFolder(lista_.dataDir()) + issued->file));
    // Tells of a signature only when a key was really used for this issue, whatever the check box
    // said.
    if (key)
        text += QStringLiteral("\nFirmata digitalmente da %1.").arg(key->key.info().holder);
    ui::informationBox(text);
}

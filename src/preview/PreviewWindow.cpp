#include "preview/PreviewWindow.h"

#include "preview/BuildProgressWindow.h"
#include "preview/SigningDialog.h"
#include "ui/ErrorBox.h"
#include "ui/Guard.h"
#include "ui/StandardIcon.h"

#include "report/PageRanges.h"
#include "report/PdfExport.h"
#include "report/PreparedReportFile.h"
#include "report/PrintPages.h"
#include "sign/SignedPdf.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QDir>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QTextBrowser>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <array>
#include <new>

namespace preview {

using namespace report;

namespace {

constexpr std::array zoomSteps{25, 50, 75, 100, 125, 150, 200, 300, 400};

QString withSuffix(QString path, const QString& suffix)
{
    if (!path.isEmpty() && QFileInfo(path).suffix().isEmpty())
        path += QLatin1Char('.') + suffix;
    return path;
}

// The folder a PDF was saved to last, offered again for the rest of the run.
QString& lastPdfFolder()
{
    static QString folder;
    return folder;
}

QString defaultFileName(QWidget* parent, PreviewSeams::FileKind kind, const QString& proposed)
{
    switch (kind) {
    case PreviewSeams::FileKind::OpenPrepared:
        return QFileDialog::getOpenFileName(parent, QStringLiteral("Apri un rapporto preparato"), QString(),
                                            QStringLiteral("Rapporti preparati (*.frp);;Tutti i file (*)"));
    case PreviewSeams::FileKind::SavePrepared:
        return withSuffix(QFileDialog::getSaveFileName(parent, QStringLiteral("Salva il rapporto preparato"), QString(),
                                                       QStringLiteral("Rapporti preparati (*.frp)")),
                          QStringLiteral("frp"));
    case PreviewSeams::FileKind::SavePdf:
    case PreviewSeams::FileKind::SaveSignedPdf: {
        const QString start = lastPdfFolder().isEmpty() ? proposed : QDir(lastPdfFolder()).filePath(proposed);
        const QString title = kind == PreviewSeams::FileKind::SavePdf ? QStringLiteral("Salva come PDF")
                                                                      : QStringLiteral("Salva il PDF firmato");
        const QString path = withSuffix(QFileDialog::getSaveFileName(parent, title, start,
                                                                     QStringLiteral("Documenti PDF (*.pdf)")),
                                        QStringLiteral("pdf"));
        if (!path.isEmpty())
            lastPdfFolder() = QFileInfo(path).absolutePath();
        return path;
    }
    case PreviewSeams::FileKind::OpenCertificate:
        return QFileDialog::getOpenFileName(parent, QStringLiteral("File del certificato di firma"), proposed,
                                            QStringLiteral("Certificati di firma (*.p12 *.pfx);;Tutti i file (*)"));
    case PreviewSeams::FileKind::OpenPkcs11Module:
        return QFileDialog::getOpenFileName(parent, QStringLiteral("Modulo PKCS#11 della smart card"),
                                            proposed.isEmpty() ? QStringLiteral("/usr/lib") : proposed,
                                            QStringLiteral("Moduli PKCS#11 (*.so *.so.*);;Tutti i file (*)"));
    }
    return {};
}

// Alt+P chooses the page list and puts the keyboard in it, so that what is typed next is the list.
class ListOnMnemonic : public QObject {
public:
    ListOnMnemonic(QRadioButton* choice, QLineEdit* list) : QObject(choice), choice_(choice), list_(list)
    {
        choice->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        // The mnemonic's own handling would put the focus on the choice and click it later.
        if (object == choice_ && event->type() == QEvent::Shortcut) {
            choice_->setChecked(true);
            list_->setFocus(Qt::ShortcutFocusReason);
            list_->selectAll();
            return true;
        }
        return false;
    }

private:
    QRadioButton* choice_;
    QLineEdit* list_;
};

// The pages of a PDF: the same choice as printing offers, every page chosen at first, or the
// current page with `currentFirst`. With `sign`, also "Firma le dichiarazioni", starting as *sign
// and left there. `listName` is what a screen reader calls the page list.
std::optional<std::vector<int>> choosePages(QWidget* parent, int pageCount, int currentPage, const QString& title,
                                            const QString& okText = QStringLiteral("Salva..."),
                                            const QString& listName = QStringLiteral("Pagine da salvare"),
                                            bool* sign = nullptr, bool currentFirst = false)
{
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("PdfPages"));
    dialog.setWindowTitle(title);
    auto* layout = new QVBoxLayout(&dialog);
    auto* group = new QGroupBox(QStringLiteral("Pagine"), &dialog);
    auto* grid = new QGridLayout(group);
    auto* all = new QRadioButton(QStringLiteral("&Tutte le pagine (%1)").arg(pageCount), group);
    all->setObjectName(QStringLiteral("PdfAllPages"));
    auto* current = new QRadioButton(QStringLiteral("Pagina &corrente (%1)").arg(currentPage + 1), group);
    current->setObjectName(QStringLiteral("PdfCurrentPage"));
    auto* list = new QRadioButton(QStringLiteral("&Pagine:"), group);
    list->setObjectName(QStringLiteral("PdfPageList"));
    auto* listText = new QLineEdit(group);
    listText->setObjectName(QStringLiteral("PdfPageListText"));
    listText->setAccessibleName(listName);
    listText->setPlaceholderText(QStringLiteral("per esempio 1,3,5-12"));
    listText->setMinimumWidth(200);
    (currentFirst ? current : all)->setChecked(true);
    grid->addWidget(all, 0, 0, 1, 2);
    grid->addWidget(current, 1, 0, 1, 2);
    grid->addWidget(list, 2, 0);
    grid->addWidget(listText, 2, 1);
    layout->addWidget(group);
    QCheckBox* signBox = nullptr;
    if (sign) {
        signBox = new QCheckBox(issueSigningText(), &dialog);
        signBox->setObjectName(QStringLiteral("IssueSign"));
        signBox->setToolTip(issueSigningTip());
        signBox->setChecked(*sign);
        layout->addWidget(signBox);
    }
    auto* problem = new QLabel(&dialog);
    problem->setObjectName(QStringLiteral("PdfPagesError"));
    problem->setWordWrap(true);
    problem->setStyleSheet(QStringLiteral("color: #b00020"));
    problem->hide();
    layout->addWidget(problem);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    box->button(QDialogButtonBox::Ok)->setText(okText);
    box->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Annulla"));
    layout->addWidget(box);
    QObject::connect(listText, &QLineEdit::textEdited, list, [list] { list->setChecked(true); });
    new ListOnMnemonic(list, listText);

    std::vector<int> chosen;
    QObject::connect(box, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    QObject::connect(box, &QDialogButtonBox::accepted, &dialog, [&] {
        chosen.clear();
        if (current->isChecked()) {
            chosen.push_back(currentPage + 1);
        } else if (list->isChecked()) {
            const PageSelection selection = parsePageRanges(listText->text(), pageCount);
            if (!selection.ok()) {
                problem->setText(selection.error);
                problem->show();
                listText->setFocus();
                return;
            }
            chosen = selection.pages;
        } else {
            for (int p = 1; p <= pageCount; ++p)
                chosen.push_back(p);
        }
        dialog.accept();
    });
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    if (signBox)
        *sign = signBox->isChecked();
    return chosen;
}

bool defaultPrintDialog(QWidget* parent, QPrinter& printer, int pageCount)
{
    QPrintDialog dialog(&printer, parent);
    dialog.setOptions(QAbstractPrintDialog::PrintPageRange | QAbstractPrintDialog::PrintCurrentPage |
                      QAbstractPrintDialog::PrintCollateCopies | QAbstractPrintDialog::PrintShowPageSize |
                      QAbstractPrintDialog::PrintToFile);
    dialog.setMinMax(1, pageCount);
    return dialog.exec() == QDialog::Accepted;
}

PreviewSeams defaultSeams()
{
    PreviewSeams s;
    s.fileName = defaultFileName;
    s.pdfPages = [](QWidget* parent, int pageCount, int currentPage) {
        return choosePages(parent, pageCount, currentPage, QStringLiteral("Salva come PDF"));
    };
    s.signedPdfPages = [](QWidget* parent, int pageCount, int currentPage) {
        return choosePages(parent, pageCount, currentPage, QStringLiteral("Salva il PDF firmato"));
    };
    s.issuePages = [](QWidget* parent, int pageCount, int currentPage, bool canSign) -> std::optional<IssueChoice> {
        bool sign = canSign && issueSigningAtStart();
        // Issuing cannot be undone: Enter alone issues the page in sight, not every page.
        std::optional<std::vector<int>> pages =
            choosePages(parent, pageCount, currentPage, QStringLiteral("Emetti le dichiarazioni"),
                        QStringLiteral("Emetti"), QStringLiteral("Pagine da emettere"), canSign ? &sign : nullptr,
                        true);
        if (!pages)
            return std::nullopt;
        if (canSign)
            rememberIssueSigning(sign);
        return IssueChoice{std::move(*pages), sign};
    };
    s.printDialog = defaultPrintDialog;
    s.hasPrinter = [] { return !QPrinterInfo::availablePrinters().isEmpty(); };
    return s;
}

// Plain drawn icons where the style has none that says what the button does.
enum class Glyph { Magnifier, Printer, Help, Pdf, SignedPdf };

QIcon drawGlyph(Glyph glyph)
{
    QIcon icon;
    for (int size : {20, 40}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(size / 20.0, size / 20.0);
        const QColor ink(0x30, 0x40, 0x58);
        p.setPen(QPen(ink, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        switch (glyph) {
        case Glyph::Magnifier:
            p.setBrush(QColor(0xd8, 0xe8, 0xf8));
            p.drawEllipse(QRectF(2.5, 2.5, 10, 10));
            p.setPen(QPen(ink, 2.6, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(11.5, 11.5), QPointF(17, 17));
            break;
        case Glyph::Printer:
            p.setBrush(Qt::white);
            p.drawRect(QRectF(5.5, 2.5, 9, 6));
            p.setBrush(QColor(0xa0, 0xa8, 0xb4));
            p.drawRoundedRect(QRectF(2.5, 7.5, 15, 7), 1.5, 1.5);
            p.setBrush(Qt::white);
            p.drawRect(QRectF(5.5, 11.5, 9, 6));
            break;
        case Glyph::Help: {
            p.setBrush(QColor(0x2a, 0x6f, 0xc9));
            p.setPen(Qt::NoPen);
            p.drawEllipse(QRectF(1.5, 1.5, 17, 17));
            QFont font = p.font();
            font.setPixelSize(13);
            font.setBold(true);
            p.setFont(font);
            p.setPen(Qt::white);
            p.drawText(QRectF(1.5, 1.5, 17, 17), Qt::AlignCenter, QStringLiteral("?"));
            break;
        }
        case Glyph::Pdf:
        case Glyph::SignedPdf: {
            p.setBrush(Qt::white);
            p.drawPolygon(QPolygonF({QPointF(4.5, 1.5), QPointF(12.5, 1.5), QPointF(16.5, 5.5), QPointF(16.5, 18.5),
                                     QPointF(4.5, 18.5)}));
            // The signed one: the label higher, a seal under it on the page's corner.
            const QRectF label = glyph == Glyph::Pdf ? QRectF(2, 9, 14, 7) : QRectF(2, 4.5, 14, 7);
            p.fillRect(label, QColor(0xc0, 0x20, 0x20));
            QFont font = p.font();
            font.setPixelSize(6);
            font.setBold(true);
            p.setFont(font);
            p.setPen(Qt::white);
            p.drawText(label, Qt::AlignCenter, QStringLiteral("PDF"));
            if (glyph == Glyph::SignedPdf) {
                p.setPen(QPen(ink, 0.8));
                p.setBrush(QColor(0x1f, 0x7a, 0x3a));
                p.drawPolygon(QPolygonF({QPointF(11.5, 15.5), QPointF(10.8, 19.6), QPointF(12.9, 18.6), QPointF(15, 19.6),
                                         QPointF(14.3, 15.5)}));
                p.setBrush(QColor(0xe8, 0xb8, 0x20));
                p.drawEllipse(QRectF(9.6, 11.6, 6.6, 6.6));
            }
            break;
        }
        }
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

// Drawn once for the run: each preview opened shows the same.
QIcon drawnIcon(Glyph glyph)
{
    static std::array<QIcon, std::size_t(Glyph::SignedPdf) + 1> icons;
    QIcon& icon = icons[std::size_t(glyph)];
    if (icon.isNull())
        icon = drawGlyph(glyph);
    return icon;
}

// The printer confirmed last stays chosen for the rest of the run.
QString& lastPrinterName()
{
    static QString name;
    return name;
}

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

PreviewSeams& PreviewWindow::seams()
{
    static PreviewSeams s = defaultSeams();
    return s;
}

void PreviewWindow::restoreDefaultSeams()
{
    seams() = defaultSeams();
}

Zoom& PreviewWindow::lastZoom()
{
    static Zoom zoom;
    return zoom;
}

int& PreviewWindow::readAheadPages()
{
    static int pages = 8;
    return pages;
}

int& PreviewWindow::progressDelayMs()
{
    static int ms = 300;
    return ms;
}

PreviewWindow::PreviewWindow(PageSource& pages, QWidget* parent, int startPage)
    : QDialog(parent)
{
    setUp(&pages, startPage);
}

PreviewWindow::PreviewWindow(const PreparedReport& report, QWidget* parent)
    : QDialog(parent)
{
    own_.emplace(report);
    setUp(&*own_, 0);
}

PreviewWindow::PreviewWindow(QWidget* parent) : QDialog(parent)
{
    setUp(nullptr, 0);
}

void PreviewWindow::setPages(PageSource& pages, int startPage)
{
    setWindowTitle(pages.title().isEmpty() ? QStringLiteral("Anteprima") : pages.title());
    view_->setZoom(lastZoom());
    showPages(&pages, startPage);
    // Printers are asked for again once the pages show: asking takes longer than drawing a page.
    checkPrinter_ = true;
}

void PreviewWindow::updatePrintCommand()
{
    const bool printer = seams().hasPrinter && seams().hasPrinter();
    printAction_->setEnabled(printer);
    printAction_->setToolTip(printer ? QStringLiteral("Stampa le pagine") : QStringLiteral("Nessuna stampante installata"));
}

void PreviewWindow::setUp(PageSource* pages, int startPage)
{
    setObjectName(QStringLiteral("Preview"));
    setAccessibleName(QStringLiteral("Anteprima di stampa"));
    setWindowTitle(!pages || pages->title().isEmpty() ? QStringLiteral("Anteprima") : pages->title());
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);
    setModal(true);
    setSizeGripEnabled(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    buttons_ = new QToolBar(this);
    buttons_->setObjectName(QStringLiteral("PreviewButtons"));
    buttons_->setAccessibleName(QStringLiteral("Pulsanti dell'anteprima"));
    buttons_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    buttons_->setIconSize(QSize(20, 20));
    layout->addWidget(buttons_);

    QStyle* st = style();
    auto addButton = [this](const char* name, const QString& text, const QIcon& icon, const QString& tip,
                            auto command) {
        QAction* action = buttons_->addAction(icon, text);
        action->setObjectName(QString::fromLatin1(name));
        action->setToolTip(tip);
        connect(action, &QAction::triggered, this, ui::guarded([this, command] { (this->*command)(); }));
        QWidget* button = buttons_->widgetForAction(action);
        button->setObjectName(QString::fromLatin1(name));
        button->setAccessibleName(text);
        return action;
    };

    // Zoom: a button with the scales as its menu.
    zoomButton_ = new QToolButton(buttons_);
    zoomButton_->setObjectName(QStringLiteral("pbZoom"));
    zoomButton_->setAccessibleName(QStringLiteral("Zoom"));
    zoomButton_->setToolTip(QStringLiteral("Scegli la scala"));
    zoomButton_->setIcon(drawnIcon(Glyph::Magnifier));
    zoomButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    zoomButton_->setPopupMode(QToolButton::InstantPopup);
    auto* zoomMenu = new QMenu(zoomButton_);
    zoomMenu->setObjectName(QStringLiteral("ZoomMenu"));
    for (int percent : zoomSteps) {
        QAction* a = zoomMenu->addAction(QStringLiteral("%1 %").arg(percent));
        a->setObjectName(QStringLiteral("Zoom%1").arg(percent));
        a->setCheckable(true);
        a->setData(QVariant::fromValue(QPoint(Zoom::Percent, percent)));
        connect(a, &QAction::triggered, this, [this, percent] { setZoom({Zoom::Percent, percent}); });
    }
    zoomMenu->addSeparator();
    struct Fit {
        Zoom::Mode mode;
        const char* text;
        const char* name;
    };
    for (const Fit& fit : {Fit{Zoom::PageWidth, "Larghezza della pagina", "ZoomPageWidth"},
                           Fit{Zoom::WholePage, "Pagina intera", "ZoomWholePage"},
                           Fit{Zoom::TwoPages, "Due pagine", "ZoomTwoPages"}}) {
        const Zoom::Mode mode = fit.mode;
        QAction* a = zoomMenu->addAction(QString::fromUtf8(fit.text));
        a->setObjectName(QString::fromLatin1(fit.name));
        a->setCheckable(true);
        a->setData(QVariant::fromValue(QPoint(mode, 0)));
        connect(a, &QAction::triggered, this, [this, mode] { setZoom({mode, lastZoom().percent}); });
    }
    zoomButton_->setMenu(zoomMenu);
    buttons_->addWidget(zoomButton_);
    buttons_->addSeparator();

    addButton("pbLoad", QStringLiteral("Apri"), ui::standardIcon(st, QStyle::SP_DialogOpenButton),
              QStringLiteral("Apri un rapporto preparato (.frp)"), &PreviewWindow::openPrepared);
    addButton("pbSave", QStringLiteral("Salva"), ui::standardIcon(st, QStyle::SP_DialogSaveButton),
              QStringLiteral("Salva le pagine come rapporto preparato (.frp)"), &PreviewWindow::savePrepared);
    addButton("pbPdf", QStringLiteral("PDF"), drawnIcon(Glyph::Pdf),
              QStringLiteral("Salva le pagine come documento PDF/A"), &PreviewWindow::saveAsPdf);
    addButton("pbSignedPdf", QStringLiteral("PDF firmato…"), drawnIcon(Glyph::SignedPdf),
              QStringLiteral("Salva le pagine come PDF/A firmato digitalmente"), &PreviewWindow::saveAsSignedPdf);
    issueTip_ = QStringLiteral("Emette le dichiarazioni delle pagine: numerate nel registro e archiviate, non "
                               "più modificabili");
    issueAction_ = addButton("pbEmetti", QStringLiteral("Emetti…"), drawnIcon(Glyph::Pdf), issueTip_,
                             &PreviewWindow::issue);
    issueAction_->setVisible(false);
    printAction_ = addButton("pbPrint", QStringLiteral("Stampa"), drawnIcon(Glyph::Printer),
                             QStringLiteral("Stampa le pagine"), &PreviewWindow::print);
    updatePrintCommand();
    buttons_->addSeparator();
    addButton("pbFind", QStringLiteral("Trova"), drawnIcon(Glyph::Magnifier),
              QStringLiteral("Trova un testo nelle pagine (Ctrl+F)"), &PreviewWindow::showFindDialog);
    addButton("pbHelp", QStringLiteral("Guida"), drawnIcon(Glyph::Help),
              QStringLiteral("A che cosa servono le parti dell'anteprima"), &PreviewWindow::showHelp);
    buttons_->addSeparator();
    QAction* exitAction = buttons_->addAction(ui::standardIcon(st, QStyle::SP_DialogCloseButton), QStringLiteral("Chiudi"));
    exitAction->setObjectName(QStringLiteral("pbExit"));
    exitAction->setToolTip(QStringLiteral("Chiudi l'anteprima (Esc)"));
    buttons_->widgetForAction(exitAction)->setObjectName(QStringLiteral("pbExit"));
    buttons_->widgetForAction(exitAction)->setAccessibleName(QStringLiteral("Chiudi"));
    connect(exitAction, &QAction::triggered, this, &QDialog::accept);

    view_ = new PageView(this);
    layout->addWidget(view_, 1);

    auto* status = new QWidget(this);
    status->setObjectName(QStringLiteral("PreviewStatus"));
    auto* statusLayout = new QHBoxLayout(status);
    statusLayout->setContentsMargins(8, 3, 8, 3);
    pageLabel_ = new QLabel(status);
    pageLabel_->setObjectName(QStringLiteral("PageLabel"));
    pageLabel_->setAccessibleName(QStringLiteral("Numero di pagina"));
    statusLayout->addWidget(pageLabel_);
    statusLayout->addStretch(1);
    layout->addWidget(status);

    connect(view_, &PageView::currentPageChanged, this, [this] { updateStatus(); });
    connect(view_, &PageView::zoomChanged, this, [this] { updateStatus(); });
    connect(view_, &PageView::zoomStep, this, [this](int d) { zoomStep(d); });
    connect(view_, &PageView::buildFailed, this, [this] { closeAfterFailure(); });
    // A few pages next to those in sight are built between events, one at a time, once those in
    // sight are painted: the first paint of the preview waits for no other page.
    readAheadTimer_.setSingleShot(true);
    readAheadTimer_.setInterval(0);
    connect(&readAheadTimer_, &QTimer::timeout, this, ui::guarded([this] { readAhead(); }));
    connect(view_, &PageView::painted, this, [this] {
        readAheadTimer_.start();
        if (std::exchange(checkPrinter_, false))
            QTimer::singleShot(0, this, [this] { updatePrintCommand(); });
    });

    auto shortcut = [this](QKeySequence key, auto f) {
        auto* s = new QShortcut(key, this);
        s->setContext(Qt::WindowShortcut);
        connect(s, &QShortcut::activated, this, ui::guarded(f));
    };
    // A page at a time, or a pair of pages when two stand side by side.
    shortcut(QKeySequence(Qt::Key_PageDown), [this] { view_->goToPage(currentPage() + view_->columns()); });
    shortcut(QKeySequence(Qt::Key_PageUp), [this] { view_->goToPage(currentPage() - view_->columns()); });
    shortcut(QKeySequence(Qt::Key_Home), [this] { view_->goToPage(0); });
    shortcut(QKeySequence(Qt::Key_End), [this] { view_->goToPage(view_->pageCount() - 1); });
    shortcut(QKeySequence::Find, [this] { showFindDialog(); });
    shortcut(QKeySequence(Qt::Key_F3), [this] { findNext(); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Plus), [this] { zoomStep(1); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Equal), [this] { zoomStep(1); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Minus), [this] { zoomStep(-1); });
    shortcut(QKeySequence::Open, [this] { openPrepared(); });
    shortcut(QKeySequence::Save, [this] { savePrepared(); });
    shortcut(QKeySequence::Print, [this] {
        if (printAction_->isEnabled())
            print();
    });

    view_->setZoom(lastZoom());
    showPages(pages, startPage);
    // Maximised; the normal size fills the screen too, for window managers that ignore it.
    if (QScreen* screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen())
        setGeometry(screen->availableGeometry());
    setWindowState(Qt::WindowMaximized);
    view_->setFocus();
}

PreviewWindow::~PreviewWindow() = default;

void PreviewWindow::showPages(PageSource* pages, int startPage)
{
    view_->setPages(pages, startPage);
    updateStatus();
}

bool PreviewWindow::havePages(const std::vector<int>& indexes)
{
    PageSource& source = pages();
    if (std::all_of(indexes.begin(), indexes.end(), [&](int p) { return p < 0 || p >= source.pageCount() || source.isBuilt(p); }))
        return true;
    BuildProgressWindow progress(this, windowTitle(), progressDelayMs());
    try {
        return source.build(indexes, &progress);
    } catch (const BuildFailed&) {
        closeAfterFailure();
        return false;
    }
}

// The engine has said why; the pages are gone, as after a build that fails before the preview.
void PreviewWindow::closeAfterFailure()
{
    readAheadTimer_.stop();
    QMetaObject::invokeMethod(this, &QDialog::reject, Qt::QueuedConnection);
}

void PreviewWindow::readAhead()
{
    PageSource& source = pages();
    const int n = source.pageCount();
    if (n == 0 || source.building() || !isVisible())
        return;
    const int first = std::max(currentPage(), 0);
    const int last = first + view_->columns() - 1;
    int next = -1;
    for (int d = 0; d <= readAheadPages() && next < 0; ++d) {
        for (int p : {last + d, first - d}) {
            if (p >= 0 && p < n && !source.isBuilt(p)) {
                next = p;
                break;
            }
        }
    }
    if (next < 0)
        return;
    try {
        source.build({next});
    } catch (const BuildFailed&) {
        closeAfterFailure();
        return;
    }
    readAheadTimer_.start();
}

void PreviewWindow::setZoom(Zoom zoom)
{
    view_->setZoom(zoom);
    lastZoom() = view_->zoom();
}

void PreviewWindow::zoomStep(int direction)
{
    const int now = view_->effectivePercent();
    int next = now;
    if (direction > 0) {
        for (int p : zoomSteps)
            if (p > now) {
                next = p;
                break;
            }
    } else {
        for (auto it = zoomSteps.rbegin(); it != zoomSteps.rend(); ++it)
            if (*it < now) {
                next = *it;
                break;
            }
    }
    setZoom({Zoom::Percent, next});
}

void PreviewWindow::updateStatus()
{
    const int n = view_->pageCount();
    pageLabel_->setText(n ? QStringLiteral("Pagina %1 di %2").arg(currentPage() + 1).arg(n)
                          : QStringLiteral("Nessuna pagina"));
    zoomButton_->setText(QStringLiteral("%1 %").arg(view_->effectivePercent()));
    // The menu ticks the scale in force.
    const Zoom zoom = view_->zoom();
    for (QAction* a : zoomButton_->menu()->actions()) {
        if (!a->isCheckable())
            continue;
        const QPoint key = a->data().toPoint();
        a->setChecked(key.x() == zoom.mode && (zoom.mode != Zoom::Percent || key.y() == zoom.percent));
    }
}

void PreviewWindow::openPrepared()
{
    const QString path = seams().fileName(this, PreviewSeams::FileKind::OpenPrepared, QString());
    if (path.isEmpty())
        return;
    PreparedReport loaded = LoadPreparedReport(path);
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
    if (!path.isEmpty() && havePages(pageIndexes(pages().pageCount())))
        SavePreparedReport(pages(), path);
}

QString PreviewWindow::proposedPdfName(const PreparedReport& report, const std::vector<int>& pages)
{
    ReadyPages ready(report);
    return proposedPdfName(ready, pages);
}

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
    safe = safe.simplified().left(120);
    while (safe.endsWith(QLatin1Char('.')) || safe.endsWith(QLatin1Char(' ')))
        safe.chop(1);
    return safe + QStringLiteral(".pdf");
}

// The 0-based indexes of 1-based page numbers, those of no page left out.
static std::vector<int> indexesOf(const std::vector<int>& numbers, int pageCount)
{
    std::vector<int> indexes;
    for (int p : numbers)
        if (p >= 1 && p <= pageCount)
            indexes.push_back(p - 1);
    return indexes;
}

void PreviewWindow::saveAsPdf()
{
    const int n = pages().pageCount();
    if (n == 0)
        return;
    const std::optional<std::vector<int>> chosen = seams().pdfPages(this, n, std::max(currentPage(), 0));
    if (!chosen || chosen->empty())
        return;
    // Too many pages are refused before a file's name is asked for.
    checkPdfPages(pages(), *chosen, PdfPlace::Preview);
    // One page is offered under its customer's name, which its build gives.
    if (chosen->size() == 1 && !havePages(indexesOf(*chosen, n)))
        return;
    const QString path = seams().fileName(this, PreviewSeams::FileKind::SavePdf, proposedPdfName(pages(), *chosen));
    if (path.isEmpty() || !havePages(indexesOf(*chosen, n)))
        return;
    writePdf(pages(), path, *chosen);
}

void PreviewWindow::saveAsSignedPdf()
{
    const int n = pages().pageCount();
    if (n == 0)
        return;
    const std::optional<std::vector<int>> chosen = seams().signedPdfPages(this, n, std::max(currentPage(), 0));
    if (!chosen || chosen->empty())
        return;
    // Refused before the PIN is asked for: too many pages, a page too large.
    checkPdfPages(pages(), *chosen, PdfPlace::Preview);
    // The first page gives the place the signature is made in, and one page its file's name.
    const std::vector<int> first = indexesOf({chosen->front()}, n);
    if (!havePages(chosen->size() == 1 ? indexesOf(*chosen, n) : first))
        return;
    std::optional<SigningChoice> choice;
    {
        SigningDialog dialog(first.empty() ? QString() : pages().page(first.front()).place, this);
        if (dialog.exec() != QDialog::Accepted)
            return;
        choice = dialog.takeChoice();
    }
    if (!choice)
        return;
    // Beside the unsigned file of the same pages, not over it.
    QString proposed = proposedPdfName(pages(), *chosen);
    proposed.insert(proposed.size() - int(qstrlen(".pdf")), QStringLiteral(" firmata"));
    const QString path = seams().fileName(this, PreviewSeams::FileKind::SaveSignedPdf, proposed);
    if (path.isEmpty() || !havePages(indexesOf(*chosen, n)))
        return;
    choice->details.time = QDateTime::currentDateTime();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    struct Restore {
        ~Restore() { QApplication::restoreOverrideCursor(); }
    } restore;
    writeSignedPdf(pages(), path, *chosen, choice->key, choice->details);
}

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
    if (n == 0 || !issuer_ || !issueAction_->isEnabled())
        return;
    const std::optional<IssueChoice> chosen = seams().issuePages(this, n, std::max(currentPage(), 0), signingKeySetUp());
    if (!chosen || chosen->pages.empty())
        return;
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
    setUpPrinter(printer, report);
    if (!seams().printDialog(this, printer, n))
        return;
    if (printer.outputFormat() == QPrinter::NativeFormat && printer.outputFileName().isEmpty())
        lastPrinterName() = printer.printerName();
    const std::vector<int> chosen = chosenPages(printer, n, currentPage());
    if (havePages(indexesOf(chosen, n)))
        printPages(printer, report, chosen);
}

bool PreviewWindow::find(const QString& text, Qt::CaseSensitivity cs, bool fromFirst)
{
    lastText_ = text;
    lastCase_ = cs;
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
    std::unique_ptr<BuildProgressWindow> progress;
    for (int p = from.page; !text.isEmpty() && p >= 0 && p < source.pageCount() && !hit; ++p) {
        const bool built = source.isBuilt(p);
        try {
            if (!built) {
                if (!progress) {
                    progress = std::make_unique<BuildProgressWindow>(this, windowTitle(), progressDelayMs());
                    progress->searching(source.pageCount());
                }
                progress->from(p);
                const int may = source.firstPageMayHold(p, text, cs, progress.get());
                if (may == PageSource::stopped)
                    return false;   // cancelled: the search stops where it was
                if (may != p) {
                    p = may < 0 ? source.pageCount() : may - 1;
                    continue;
                }
                progress->from(p);
                if (!source.build({p}, progress.get()))
                    return false;
            }
        } catch (const BuildFailed&) {
            closeAfterFailure();
            return false;
        }
        const int item = findTextOnPage(source.page(p), text, cs, p == from.page ? from.item : 0);
        if (item >= 0)
            hit = TextHit{p, item};
        else if (!built)
            source.release(p);
    }
    progress.reset();
    view_->setHighlight(hit);
    if (!hit)
        ui::informationBox(QStringLiteral("Il testo \"%1\" non è stato trovato.").arg(text));
    return hit.has_value();
}

bool PreviewWindow::findNext()
{
    if (lastText_.isEmpty()) {
        showFindDialog();
        return view_->highlight().has_value();
    }
    return find(lastText_, lastCase_, false);
}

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
    connect(box, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(box);
    dialog.resize(560, 480);
    dialog.exec();
}

} // namespace preview

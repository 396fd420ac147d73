#include "preview/PreviewWindow.h"

#include "ui/ErrorBox.h"
#include "ui/Guard.h"

#include "report/PageRanges.h"
#include "report/PdfExport.h"
#include "report/PreparedReportFile.h"
#include "report/PrintPages.h"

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
        return QFileDialog::getOpenFileName(parent, QStringLiteral("Open prepared report"), QString(),
                                            QStringLiteral("Prepared reports (*.frp);;All files (*)"));
    case PreviewSeams::FileKind::SavePrepared:
        return withSuffix(QFileDialog::getSaveFileName(parent, QStringLiteral("Save prepared report"), QString(),
                                                       QStringLiteral("Prepared reports (*.frp)")),
                          QStringLiteral("frp"));
    case PreviewSeams::FileKind::SavePdf: {
        const QString start = lastPdfFolder().isEmpty() ? proposed : QDir(lastPdfFolder()).filePath(proposed);
        const QString path = withSuffix(QFileDialog::getSaveFileName(parent, QStringLiteral("Save as PDF"), start,
                                                                     QStringLiteral("PDF documents (*.pdf)")),
                                        QStringLiteral("pdf"));
        if (!path.isEmpty())
            lastPdfFolder() = QFileInfo(path).absolutePath();
        return path;
    }
    }
    return {};
}

// The pages of a PDF: the same choice as printing offers.
std::optional<std::vector<int>> defaultPdfPages(QWidget* parent, int pageCount, int currentPage)
{
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("PdfPages"));
    dialog.setWindowTitle(QStringLiteral("Save as PDF"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* group = new QGroupBox(QStringLiteral("Pages"), &dialog);
    auto* grid = new QGridLayout(group);
    auto* all = new QRadioButton(QStringLiteral("&All pages (%1)").arg(pageCount), group);
    all->setObjectName(QStringLiteral("PdfAllPages"));
    auto* current = new QRadioButton(QStringLiteral("&Current page (%1)").arg(currentPage + 1), group);
    current->setObjectName(QStringLiteral("PdfCurrentPage"));
    auto* list = new QRadioButton(QStringLiteral("&Pages:"), group);
    list->setObjectName(QStringLiteral("PdfPageList"));
    auto* listText = new QLineEdit(group);
    listText->setObjectName(QStringLiteral("PdfPageListText"));
    listText->setAccessibleName(QStringLiteral("Pages to save"));
    listText->setPlaceholderText(QStringLiteral("for example 1,3,5-12"));
    listText->setMinimumWidth(200);
    all->setChecked(true);
    grid->addWidget(all, 0, 0, 1, 2);
    grid->addWidget(current, 1, 0, 1, 2);
    grid->addWidget(list, 2, 0);
    grid->addWidget(listText, 2, 1);
    layout->addWidget(group);
    auto* problem = new QLabel(&dialog);
    problem->setObjectName(QStringLiteral("PdfPagesError"));
    problem->setWordWrap(true);
    problem->setStyleSheet(QStringLiteral("color: #b00020"));
    problem->hide();
    layout->addWidget(problem);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    box->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Save..."));
    layout->addWidget(box);
    QObject::connect(listText, &QLineEdit::textEdited, list, [list] { list->setChecked(true); });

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
    s.pdfPages = defaultPdfPages;
    s.printDialog = defaultPrintDialog;
    s.hasPrinter = [] { return !QPrinterInfo::availablePrinters().isEmpty(); };
    return s;
}

// Plain drawn icons where the style has none that says what the button does.
enum class Glyph { Magnifier, Printer, Help, Pdf };

QIcon drawnIcon(Glyph glyph)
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
        case Glyph::Pdf: {
            p.setBrush(Qt::white);
            p.drawPolygon(QPolygonF({QPointF(4.5, 1.5), QPointF(12.5, 1.5), QPointF(16.5, 5.5), QPointF(16.5, 18.5),
                                     QPointF(4.5, 18.5)}));
            p.fillRect(QRectF(2, 9, 14, 7), QColor(0xc0, 0x20, 0x20));
            QFont font = p.font();
            font.setPixelSize(6);
            font.setBold(true);
            p.setFont(font);
            p.setPen(Qt::white);
            p.drawText(QRectF(2, 9, 14, 7), Qt::AlignCenter, QStringLiteral("PDF"));
            break;
        }
        }
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

// The printer confirmed last stays chosen for the rest of the run.
QString& lastPrinterName()
{
    static QString name;
    return name;
}

const char* helpText = R"(<h3>Print preview</h3>
<p>The preview shows the prepared pages one under the other, exactly as they will be printed.
The bar at the bottom gives the current page and the page count; the Zoom button shows the scale.</p>
<table cellspacing="6">
<tr><td><b>Zoom</b></td><td>Scale the pages: fixed percentages, the page width, the whole page or two
pages side by side. Ctrl + mouse wheel zooms in and out. The scale chosen is kept for the next preview.</td></tr>
<tr><td><b>Open</b></td><td>Show a prepared report saved before (.frp) instead of these pages.</td></tr>
<tr><td><b>Save</b></td><td>Save these pages as a prepared report (.frp), to open them again without
the template or the tables.</td></tr>
<tr><td><b>PDF</b></td><td>Save pages as a PDF/A document, for filing or sending by e-mail: all, the current
page or a list such as 1,3,5-12. For one page the file name offered is that of its customer.</td></tr>
<tr><td><b>Print</b></td><td>Choose the printer, the copies and the pages: all, the current page or a
list such as 1,3,5-12. Disabled when no printer is installed.</td></tr>
<tr><td><b>Find</b></td><td>Find a text in the pages, with or without matching the letter case, from the
first or from the current page. F3 finds the next one.</td></tr>
<tr><td><b>Help</b></td><td>This page.</td></tr>
<tr><td><b>Close</b></td><td>Close the preview.</td></tr>
</table>
<p>Keys: Page Up / Page Down for the previous and next page, Home / End for the first and last page,
Ctrl+F to find, F3 to find again, Ctrl + / Ctrl - to zoom, Ctrl+O to open, Ctrl+S to save, Ctrl+P to print,
Esc to close.</p>)";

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

PreviewWindow::PreviewWindow(const PreparedReport& report, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("Preview"));
    setAccessibleName(QStringLiteral("Print preview"));
    setWindowTitle(report.title.isEmpty() ? QStringLiteral("Preview") : report.title);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);
    setModal(true);
    setSizeGripEnabled(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    buttons_ = new QToolBar(this);
    buttons_->setObjectName(QStringLiteral("PreviewButtons"));
    buttons_->setAccessibleName(QStringLiteral("Preview buttons"));
    buttons_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    buttons_->setIconSize(QSize(20, 20));
    layout->addWidget(buttons_);

    QStyle* st = style();
    auto addButton = [this](const char* name, const QString& text, const QIcon& icon, const QString& tip,
                            auto command) {
        QAction* action = buttons_->addAction(icon, text);
        action->setObjectName(QString::fromLatin1(name));
        action->setToolTip(tip);
        connect(action, &QAction::triggered, this, guarded([this, command] { (this->*command)(); }));
        QWidget* button = buttons_->widgetForAction(action);
        button->setObjectName(QString::fromLatin1(name));
        button->setAccessibleName(text);
        return action;
    };

    // Zoom: a button with the scales as its menu.
    zoomButton_ = new QToolButton(buttons_);
    zoomButton_->setObjectName(QStringLiteral("pbZoom"));
    zoomButton_->setAccessibleName(QStringLiteral("Zoom"));
    zoomButton_->setToolTip(QStringLiteral("Choose the scale"));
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
    for (const Fit& fit : {Fit{Zoom::PageWidth, "Page width", "ZoomPageWidth"},
                           Fit{Zoom::WholePage, "Whole page", "ZoomWholePage"},
                           Fit{Zoom::TwoPages, "Two pages", "ZoomTwoPages"}}) {
        const Zoom::Mode mode = fit.mode;
        QAction* a = zoomMenu->addAction(QString::fromLatin1(fit.text));
        a->setObjectName(QString::fromLatin1(fit.name));
        a->setCheckable(true);
        a->setData(QVariant::fromValue(QPoint(mode, 0)));
        connect(a, &QAction::triggered, this, [this, mode] { setZoom({mode, lastZoom().percent}); });
    }
    zoomButton_->setMenu(zoomMenu);
    buttons_->addWidget(zoomButton_);
    buttons_->addSeparator();

    addButton("pbLoad", QStringLiteral("Open"), st->standardIcon(QStyle::SP_DialogOpenButton),
              QStringLiteral("Open a prepared report (.frp)"), &PreviewWindow::openPrepared);
    addButton("pbSave", QStringLiteral("Save"), st->standardIcon(QStyle::SP_DialogSaveButton),
              QStringLiteral("Save the pages as a prepared report (.frp)"), &PreviewWindow::savePrepared);
    addButton("pbPdf", QStringLiteral("PDF"), drawnIcon(Glyph::Pdf),
              QStringLiteral("Save the pages as a PDF/A document"), &PreviewWindow::saveAsPdf);
    QAction* printAction =
        addButton("pbPrint", QStringLiteral("Print"), drawnIcon(Glyph::Printer),
                  QStringLiteral("Print the pages"), &PreviewWindow::print);
    const bool printer = seams().hasPrinter && seams().hasPrinter();
    printAction->setEnabled(printer);
    if (!printer)
        printAction->setToolTip(QStringLiteral("No printer is installed"));
    buttons_->addSeparator();
    addButton("pbFind", QStringLiteral("Find"), drawnIcon(Glyph::Magnifier),
              QStringLiteral("Find a text in the pages (Ctrl+F)"), &PreviewWindow::showFindDialog);
    addButton("pbHelp", QStringLiteral("Help"), drawnIcon(Glyph::Help),
              QStringLiteral("What the parts of the preview do"), &PreviewWindow::showHelp);
    buttons_->addSeparator();
    QAction* exitAction = buttons_->addAction(st->standardIcon(QStyle::SP_DialogCloseButton), QStringLiteral("Close"));
    exitAction->setObjectName(QStringLiteral("pbExit"));
    exitAction->setToolTip(QStringLiteral("Close the preview (Esc)"));
    buttons_->widgetForAction(exitAction)->setObjectName(QStringLiteral("pbExit"));
    buttons_->widgetForAction(exitAction)->setAccessibleName(QStringLiteral("Close"));
    connect(exitAction, &QAction::triggered, this, &QDialog::accept);

    view_ = new PageView(this);
    layout->addWidget(view_, 1);

    auto* status = new QWidget(this);
    status->setObjectName(QStringLiteral("PreviewStatus"));
    auto* statusLayout = new QHBoxLayout(status);
    statusLayout->setContentsMargins(8, 3, 8, 3);
    pageLabel_ = new QLabel(status);
    pageLabel_->setObjectName(QStringLiteral("PageLabel"));
    pageLabel_->setAccessibleName(QStringLiteral("Page number"));
    statusLayout->addWidget(pageLabel_);
    statusLayout->addStretch(1);
    layout->addWidget(status);

    connect(view_, &PageView::currentPageChanged, this, [this] { updateStatus(); });
    connect(view_, &PageView::zoomChanged, this, [this] { updateStatus(); });
    connect(view_, &PageView::zoomStep, this, [this](int d) { zoomStep(d); });

    auto shortcut = [this](QKeySequence key, auto f) {
        auto* s = new QShortcut(key, this);
        s->setContext(Qt::WindowShortcut);
        connect(s, &QShortcut::activated, this, guarded(f));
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
    shortcut(QKeySequence::Print, [this, printAction] {
        if (printAction->isEnabled())
            print();
    });

    view_->setZoom(lastZoom());
    showPages(&report);
    // Maximised; the normal size fills the screen too, for window managers that ignore it.
    if (QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen())
        setGeometry(screen->availableGeometry());
    setWindowState(Qt::WindowMaximized);
    view_->setFocus();
}

PreviewWindow::~PreviewWindow() = default;

void PreviewWindow::showPages(const PreparedReport* pages)
{
    view_->setReport(pages);
    updateStatus();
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
    pageLabel_->setText(n ? QStringLiteral("Page %1 of %2").arg(currentPage() + 1).arg(n)
                          : QStringLiteral("No pages"));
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
    opened_ = std::move(loaded);
    if (!opened_->title.isEmpty())
        setWindowTitle(opened_->title);
    showPages(&*opened_);
}

void PreviewWindow::savePrepared()
{
    const QString path = seams().fileName(this, PreviewSeams::FileKind::SavePrepared, QString());
    if (!path.isEmpty())
        SavePreparedReport(pages(), path);
}

QString PreviewWindow::proposedPdfName(const PreparedReport& report, const std::vector<int>& pages)
{
    QString name = report.title.trimmed().isEmpty() ? QStringLiteral("Report") : report.title.trimmed();
    if (pages.size() == 1 && pages.front() >= 1 && std::size_t(pages.front()) <= report.pages.size()) {
        const QString customer = report.pages[std::size_t(pages.front() - 1)].name;
        name += QLatin1Char(' ') + (customer.trimmed().isEmpty() ? QStringLiteral("page %1").arg(pages.front()) : customer);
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

void PreviewWindow::saveAsPdf()
{
    const int n = int(pages().pages.size());
    if (n == 0)
        return;
    const std::optional<std::vector<int>> chosen = seams().pdfPages(this, n, std::max(currentPage(), 0));
    if (!chosen || chosen->empty())
        return;
    const QString path = seams().fileName(this, PreviewSeams::FileKind::SavePdf, proposedPdfName(pages(), *chosen));
    if (!path.isEmpty())
        writePdf(pages(), path, *chosen);
}

void PreviewWindow::print()
{
    const PreparedReport& report = pages();
    const int n = int(report.pages.size());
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
    printPages(printer, report, chosenPages(printer, n, currentPage()));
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
    const auto hit = findText(pages(), text, cs, from);
    view_->setHighlight(hit);
    if (!hit)
        informationBox(QStringLiteral("The text \"%1\" was not found.").arg(text));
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
    dialog.setWindowTitle(QStringLiteral("Find"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* form = new QFormLayout;
    auto* text = new QLineEdit(lastText_, &dialog);
    text->setObjectName(QStringLiteral("FindText"));
    text->setAccessibleName(QStringLiteral("Text to find"));
    text->setMinimumWidth(260);
    form->addRow(QStringLiteral("&Text:"), text);
    layout->addLayout(form);
    auto* matchCase = new QCheckBox(QStringLiteral("&Match case"), &dialog);
    matchCase->setObjectName(QStringLiteral("FindCase"));
    matchCase->setChecked(lastCase_ == Qt::CaseSensitive);
    layout->addWidget(matchCase);
    auto* origin = new QGroupBox(QStringLiteral("Search"), &dialog);
    auto* originLayout = new QVBoxLayout(origin);
    auto* fromFirst = new QRadioButton(QStringLiteral("From the &first page"), origin);
    fromFirst->setObjectName(QStringLiteral("FindFromFirst"));
    auto* fromCurrent = new QRadioButton(QStringLiteral("From the &current page"), origin);
    fromCurrent->setObjectName(QStringLiteral("FindFromCurrent"));
    fromFirst->setChecked(true);
    originLayout->addWidget(fromFirst);
    originLayout->addWidget(fromCurrent);
    layout->addWidget(origin);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    box->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Find"));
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
    dialog.setWindowTitle(QStringLiteral("Preview help"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* browser = new QTextBrowser(&dialog);
    browser->setHtml(QString::fromUtf8(helpText));
    layout->addWidget(browser);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
    connect(box, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(box);
    dialog.resize(560, 480);
    dialog.exec();
}

} // namespace preview

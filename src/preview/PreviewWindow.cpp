/*
 * Builds the modal preview dialog, with its toolbar, page view and status line, and connects them
 * to a source of pages. The constructors share setUp, which makes the widgets once; setPages can
 * give the window another source later, so it can be made ahead without pages. Pages still missing
 * are built by havePages behind a progress window, or by readAhead one at a time after the view
 * has painted. Zoom choices pass through setZoom into a value shared by all previews. Failed
 * builds end in closeAfterFailure, which closes the dialog from the event loop.
 */
#include "preview/PreviewWindow.h"

#include "preview/BuildProgressWindow.h"
#include "preview/DrawnIcons.h"
#include "preview/SigningDialog.h"
#include "ui/ErrorBox.h"
#include "ui/Guard.h"
#include "ui/StandardIcon.h"

#include <QAction>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

namespace preview {

using namespace report;

namespace {

// Must stay in ascending order: zoomStep takes the first larger value going forwards and the first
// smaller one going backwards. The zoom menu lists the same values.
constexpr std::array zoomSteps{25, 50, 75, 100, 125, 150, 200, 300, 400};

} // namespace

// Shared by all preview windows, so that a new preview opens at the scale last chosen.
Zoom& PreviewWindow::lastZoom()
{
    static Zoom zoom;
    return zoom;
}

// How far readAhead looks on either side of the pages in sight. At 0 it still checks those in
// sight.
int& PreviewWindow::readAheadPages()
{
    static int pages = 8;
    return pages;
}

// Milliseconds handed to the progress window that havePages opens.
int& PreviewWindow::progressDelayMs()
{
    static int ms = 300;
    return ms;
}

// The source is passed on by address and stays the caller's, so it has to outlive its use by the
// window.
PreviewWindow::PreviewWindow(PageSource& pages, QWidget* parent, int startPage)
    : QDialog(parent)
{
    setUp(&pages, startPage);
}

PreviewWindow::PreviewWindow(const PreparedReport& report, QWidget* parent)
    : QDialog(parent)
{
    // The window holds its own source made from the report. It has to exist before setUp, which
    // receives its address.
    own_.emplace(report);
    setUp(&*own_, 0);
}

// Makes the buttons and layout with no source; setPages supplies one before the window is of use.
PreviewWindow::PreviewWindow(QWidget* parent) : QDialog(parent)
{
    setUp(nullptr, 0);
}

void PreviewWindow::setPages(PageSource& pages, int startPage)
{
    setWindowTitle(pages.title().isEmpty() ? QStringLiteral("Anteprima") : pages.title());
    // Another preview may have changed the shared zoom since this window was set up.
    view_->setZoom(lastZoom());
    showPages(&pages, startPage);
    // Printers are asked for again once the pages show: asking takes longer than drawing a page.
    checkPrinter_ = true;
}

// An empty hasPrinter function counts as no printer. The enabled state set here also decides
// whether Ctrl+P prints.
void PreviewWindow::updatePrintCommand()
{
    const bool printer = seams().hasPrinter && seams().hasPrinter();
    printAction_->setEnabled(printer);
    printAction_->setToolTip(printer ? QStringLiteral("Stampa le pagine") : QStringLiteral("Nessuna stampante installata"));
}

// Runs once per window, from the constructor. The widgets and their connections come first and the
// pages last, because showPages writes to the view, the page label and the zoom button. `pages`
// may be null.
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
    // Adds an action whose command is a member function without arguments. The toolbar makes the
    // button for the action itself, so the button is fetched afterwards to get the same object
    // name and an accessible name.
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
        // Mode in x and percentage in y, so that updateStatus can compare the entry with the zoom
        // in force; 150 % is stored as (Percent, 150).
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
        // A copy of the mode for the handler below: `fit` refers to a list that is gone once the
        // loop ends, long before the menu entry is used.
        const Zoom::Mode mode = fit.mode;
        QAction* a = zoomMenu->addAction(QString::fromUtf8(fit.text));
        a->setObjectName(QString::fromLatin1(fit.name));
        a->setCheckable(true);
        // The 0 is only a filler; updateStatus compares y for percentages alone.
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
    // Hidden at first, since an issuer can only be set after the constructor has run.
    issueAction_->setVisible(false);
    printAction_ = addButton("pbPrint", QStringLiteral("Stampa"), drawnIcon(Glyph::Printer),
                             QStringLiteral("Stampa le pagine"), &PreviewWindow::print);
    // Needs printAction_, so it has to follow the button's creation.
    updatePrintCommand();
    buttons_->addSeparator();
    addButton("pbFind", QStringLiteral("Trova"), drawnIcon(Glyph::Magnifier),
              QStringLiteral("Trova un testo nelle pagine (Ctrl+F)"), &PreviewWindow::showFindDialog);
    addButton("pbHelp", QStringLiteral("Guida"), drawnIcon(Glyph::Help),
              QStringLiteral("A che cosa servono le parti dell'anteprima"), &PreviewWindow::showHelp);
    buttons_->addSeparator();
    QAction* exitAction = buttons_->addAction(drawnIcon(Glyph::Close), QStringLiteral("Chiudi"));
    exitAction->setObjectName(QStringLiteral("pbExit"));
    exitAction->setToolTip(QStringLiteral("Chiudi l'anteprima (Esc)"));
    buttons_->widgetForAction(exitAction)->setObjectName(QStringLiteral("pbExit"));
    buttons_->widgetForAction(exitAction)->setAccessibleName(QStringLiteral("Chiudi"));
    connect(exitAction, &QAction::triggered, this, &QDialog::accept);

    view_ = new PageView(this);
    // The stretch of 1 gives the view the spare height; toolbar and status line keep their own.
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
    // An interval of 0 fires once pending events are handled. Being single-shot, the timer runs
    // again only when a paint or readAhead restarts it.
    readAheadTimer_.setInterval(0);
    connect(&readAheadTimer_, &QTimer::timeout, this, ui::guarded([this] { readAhead(); }));
    connect(view_, &PageView::painted, this, [this] {
        readAheadTimer_.start();
        // The exchange clears the flag, so printers are looked up after the first paint following
        // setPages and not after every one. The zero timer moves the lookup out of the paint
        // signal.
        if (std::exchange(checkPrinter_, false))
            QTimer::singleShot(0, this, [this] { updatePrintCommand(); });
    });

    auto shortcut = [this](QKeySequence key, auto f) {
        auto* s = new QShortcut(key, this);
        // Works wherever the focus is within this window.
        s->setContext(Qt::WindowShortcut);
        connect(s, &QShortcut::activated, this, ui::guarded(f));
    };
    // A page at a time, or a pair of pages when two stand side by side.
    shortcut(QKeySequence(Qt::Key_PageDown), [this] { view_->goToPage(currentPage() + view_->columns()); });
    // With two columns, index 4 goes to 2. Near the ends the target can leave the range, as index
    // 0 gives -2, and goToPage receives it unclamped.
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
    // A QShortcut knows nothing of the action's state, so it is checked here; without that, Ctrl+P
    // would print even while the button is disabled.
    shortcut(QKeySequence::Print, [this] {
        if (printAction_->isEnabled())
            print();
    });

    // Zoom before pages, as in setPages.
    view_->setZoom(lastZoom());
    showPages(pages, startPage);
    // Maximised; the normal size fills the screen too, for window managers that ignore it.
    if (QScreen* screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen())
        setGeometry(screen->availableGeometry());
    // Sets the state without showing the window; it takes effect when the dialog is shown.
    setWindowState(Qt::WindowMaximized);
    view_->setFocus();
}

PreviewWindow::~PreviewWindow() = default;

// Refreshes the status line directly, so it is right even if the view reports no change of page or
// zoom. A null source is accepted from setUp.
void PreviewWindow::showPages(PageSource* pages, int startPage)
{
    view_->setPages(pages, startPage);
    updateStatus();
}

// Makes sure the pages at these 0-based indexes are built, and returns false if the caller must
// not go on. Indexes out of range do not count as missing: with 5 pages, {0, 7} needs only page 0.
// An empty list, or pages already built, returns true without opening a progress window.
bool PreviewWindow::havePages(const std::vector<int>& indexes)
{
    PageSource& source = pages();
    if (std::all_of(indexes.begin(), indexes.end(), [&](int p) { return p < 0 || p >= source.pageCount() || source.isBuilt(p); }))
        return true;
    BuildProgressWindow progress(this, windowTitle(), progressDelayMs());
    try {
        // The result of build is passed on as it is; only a BuildFailed also closes the preview.
        return source.build(indexes, &progress);
    } catch (const BuildFailed&) {
        closeAfterFailure();
        return false;
    }
}

// The engine has said why; the pages are gone, as after a build that fails before the preview.
void PreviewWindow::closeAfterFailure()
{
    // Keeps a pending read-ahead from asking the failed source for more before the dialog closes.
    readAheadTimer_.stop();
    // Queued, because this can run inside a signal of the view or in the middle of a command;
    // those return before the dialog ends.
    QMetaObject::invokeMethod(this, &QDialog::reject, Qt::QueuedConnection);
}

// Builds at most one page per call and then restarts the timer, so that input and painting get
// their turn between pages. The chain ends when nothing within reach is missing, and the next
// paint starts it again.
void PreviewWindow::readAhead()
{
    PageSource& source = pages();
    const int n = source.pageCount();
    // These returns leave the timer stopped. A build already under way must not be entered a
    // second time from here.
    if (n == 0 || source.building() || !isVisible())
        return;
    const int first = std::max(currentPage(), 0);
    const int last = first + view_->columns() - 1;
    int next = -1;
    // Searches outwards from the pages in sight, the later page before the earlier. With pages 4
    // and 5 in sight, it tries 5 and 4, then 6 and 3, and so on; a reach of 8 ends at 13, and
    // indexes below 0 are skipped.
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
        // No progress window here, as nobody asked for this page.
        source.build({next});
    } catch (const BuildFailed&) {
        closeAfterFailure();
        return;
    }
    // Reached only after a page was built; restarting in the other cases would keep the timer
    // firing for nothing.
    readAheadTimer_.start();
}

void PreviewWindow::setZoom(Zoom zoom)
{
    view_->setZoom(zoom);
    // Read back from the view, so that the shared value is the zoom the view really holds.
    lastZoom() = view_->zoom();
}

// Starts from the scale in effect, whatever the mode: at a page width of 83 %, a step in gives 100
// and a step out gives 75. At 400 a step in finds nothing larger and stays at 400. A direction of
// 0 counts as a step out.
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
        // Runs from the largest down, so the first smaller value is the nearest.
        for (auto it = zoomSteps.rbegin(); it != zoomSteps.rend(); ++it)
            if (*it < now) {
                next = *it;
                break;
            }
    }
    // Sets a percentage even if the scale is unchanged, so a step ends a fit mode.
    setZoom({Zoom::Percent, next});
}

void PreviewWindow::updateStatus()
{
    // Indexes start at 0, the label at 1: index 2 of 5 reads "Pagina 3 di 5".
    const int n = view_->pageCount();
    pageLabel_->setText(n ? QStringLiteral("Pagina %1 di %2").arg(currentPage() + 1).arg(n)
                          : QStringLiteral("Nessuna pagina"));
    // Shows the effective percentage, so a fit mode also reads as a number.
    zoomButton_->setText(QStringLiteral("%1 %").arg(view_->effectivePercent()));
    // The menu ticks the scale in force.
    const Zoom zoom = view_->zoom();
    for (QAction* a : zoomButton_->menu()->actions()) {
        // Passes over the separator, which has no zoom data.
        if (!a->isCheckable())
            continue;
        const QPoint key = a->data().toPoint();
        // A percentage entry needs mode and number to match, a fit entry the mode alone. At a
        // percentage not in the menu, such as 110, nothing is ticked.
        a->setChecked(key.x() == zoom.mode && (zoom.mode != Zoom::Percent || key.y() == zoom.percent));
    }
}

} // namespace preview

/*
 * Shows a cancellable progress dialog while a report is built or searched. The working loop calls
 * pageDone() after a page and stillWanted() during one; both return false once the user cancels or
 * the dialog is gone. Both also run tick() at intervals, which shows the dialog when its delay has
 * passed and lets Qt handle events, so that a click on "Annulla" can arrive.
 */
#include "preview/BuildProgressWindow.h"

#include <QCoreApplication>
#include <QProgressDialog>

#include <limits>

namespace preview {

using namespace report;

namespace {

constexpr int updateMs = 50;

QString pageText(int page)
{
    return QStringLiteral("Preparazione della pagina %1").arg(page);
}

} // namespace

// One hook shared by all windows; while it is empty, pageDone() skips it.
std::function<void(BuildProgressWindow&, int)>& BuildProgressWindow::onPage()
{
    static std::function<void(BuildProgressWindow&, int)> hook;
    return hook;
}

std::function<void(BuildProgressWindow&)>& BuildProgressWindow::onAsked()
{
    static std::function<void(BuildProgressWindow&)> hook;
    return hook;
}

BuildProgressWindow::BuildProgressWindow(QWidget* parent, const QString& title, int showAfterMs)
    : dialog_(new QProgressDialog(pageText(1), QStringLiteral("Annulla"), 0, 0, parent)), showAfterMs_(showAfterMs)
{
    dialog_->setObjectName(QStringLiteral("BuildProgress"));
    dialog_->setAccessibleName(QStringLiteral("Avanzamento del rapporto"));
    dialog_->setWindowTitle(title.isEmpty() ? QStringLiteral("Rapporto") : title);
    dialog_->setWindowModality(Qt::ApplicationModal);
    // Shown by this class alone, never by the dialog's own estimate.
    dialog_->setMinimumDuration(std::numeric_limits<int>::max());
    // Closing and resetting stay off, so the dialog remains until this object is destroyed.
    dialog_->setAutoClose(false);
    dialog_->setAutoReset(false);
    dialog_->setMinimumWidth(280);
    dialog_->hide();
    clock_.start();
    if (showAfterMs_ <= 0) {
        dialog_->show();
        QCoreApplication::processEvents();
    }
    sinceEvents_.start();
}

BuildProgressWindow::~BuildProgressWindow()
{
    delete dialog_.data();
}

void BuildProgressWindow::tick()
{
    // Restarted before the early returns too, so a still hidden dialog is also looked at only once
    // per interval.
    sinceEvents_.restart();
    if (!dialog_)
        return;
    if (!dialog_->isVisible()) {
        // Hidden, it lets no event through: the window behind it must not take input meanwhile.
        if (clock_.elapsed() < showAfterMs_)
            return;
        dialog_->show();
    }
    // The label names the page now in work, hence the + 1: in a search with base_ 3 and done_ 2 it
    // shows page 6.
    dialog_->setLabelText(searchTotal_ < 0 ? pageText(done_ + 1)
                                           : QStringLiteral("Ricerca del testo: pagina %1 di %2")
                                                 .arg(base_ + done_ + 1)
                                                 .arg(searchTotal_));
    QCoreApplication::processEvents();
    // Restarted again so that time spent handling events doesn't count towards the next interval.
    sinceEvents_.restart();
}

bool BuildProgressWindow::pageDone(int pagesSoFar)
{
    ++done_;
    if (onPage())
        onPage()(*this, pagesSoFar);
    if (sinceEvents_.elapsed() >= updateMs)
        tick();
    // Tested after tick(), whose event handling may have just cancelled or destroyed the dialog.
    return dialog_ && !dialog_->wasCanceled();
}

bool BuildProgressWindow::stillWanted()
{
    if (onAsked())
        onAsked()(*this);
    // Asked for every object of a page: the clock is read every 16th time only.
    if ((++asked_ & 15) == 0 && sinceEvents_.elapsed() >= updateMs)
        tick();
    return dialog_ && !dialog_->wasCanceled();
}

} // namespace preview

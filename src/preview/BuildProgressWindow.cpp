#include "preview/BuildProgressWindow.h"

#include <QCoreApplication>
#include <QProgressDialog>

namespace preview {

using namespace report;

namespace {
QString pageText(int page)
{
    return QStringLiteral("Preparazione della pagina %1").arg(page);
}
} // namespace

std::function<void(BuildProgressWindow&, int)>& BuildProgressWindow::onPage()
{
    static std::function<void(BuildProgressWindow&, int)> hook;
    return hook;
}

BuildProgressWindow::BuildProgressWindow(QWidget* parent, const QString& title)
    : dialog_(new QProgressDialog(pageText(1), QStringLiteral("Annulla"), 0, 0, parent))
{
    dialog_->setObjectName(QStringLiteral("BuildProgress"));
    dialog_->setAccessibleName(QStringLiteral("Avanzamento del rapporto"));
    dialog_->setWindowTitle(title.isEmpty() ? QStringLiteral("Rapporto") : title);
    dialog_->setWindowModality(Qt::ApplicationModal);
    dialog_->setMinimumDuration(0);
    dialog_->setAutoClose(false);
    dialog_->setAutoReset(false);
    dialog_->setMinimumWidth(280);
    dialog_->show();
    QCoreApplication::processEvents();
    sinceEvents_.start();
}

BuildProgressWindow::~BuildProgressWindow()
{
    delete dialog_.data();
}

bool BuildProgressWindow::pageDone(int pagesSoFar)
{
    if (!dialog_)
        return false;
    dialog_->setLabelText(pageText(pagesSoFar + 1));
    QCoreApplication::processEvents();
    if (onPage())
        onPage()(*this, pagesSoFar);
    QCoreApplication::processEvents();
    sinceEvents_.restart();
    return dialog_ && !dialog_->wasCanceled();
}

bool BuildProgressWindow::stillWanted()
{
    if (sinceEvents_.elapsed() >= 50) {
        QCoreApplication::processEvents();
        sinceEvents_.restart();
    }
    return dialog_ && !dialog_->wasCanceled();
}

} // namespace preview

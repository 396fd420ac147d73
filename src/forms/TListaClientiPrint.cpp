// The print command of the main window: the declaration template from the template folder, built
// over the customers and shown in the preview.

#include "forms/TListaClienti.h"

#include "ui/Guard.h"

#include "preview/PreviewInstall.h"

#include <QToolButton>

void TListaClienti::BtnStampaClick()
{
    Report.LoadFromFile(modulePath());
    Report.ShowReport();
}

void TListaClienti::connectPrintCommand()
{
    preview::installPreview(Report, this,
                            [this](QWidget* parent, const std::vector<int>& pages,
                                   const preview::PreviewWindow::KeyAsker& signingKey) {
                                ui::runGuarded([&] { issueFromPreview(parent, pages, signingKey); });
                            },
                            [this] {
                                return readOnly_ ? QStringLiteral("Questa copia del programma è aperta in sola "
                                                                  "lettura: non può emettere dichiarazioni")
                                                 : QString();
                            });
    connect(BtnStampa, &QToolButton::clicked, this, ui::guarded([this] { BtnStampaClick(); }));
}

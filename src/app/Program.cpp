#include "app/Program.h"

#include "forms/TDatiDichiarazione.h"
#include "forms/TDatiTitolare.h"
#include "forms/TInserimentoData.h"
#include "forms/TListaClienti.h"

#include "ui/ErrorBox.h"

#include "report/Files.h"
#include "archive/FolderInUse.h"

namespace {

QString dataFolder(const Folders& folders)
{
    return folders.data + QStringLiteral("Tabelle");
}

} // namespace

Program::Program(const Folders& folders)
    : folders_(folders), lock_(store::FolderLock::acquire(report::localPath(dataFolder(folders))))
{
    // Without a lock (a folder that cannot be created or written) the copy runs as before: its
    // saves say why they fail, and every save checks that it replaces the file it read.
    const bool readOnly = lock_.state() == store::FolderLock::State::HeldByOther;
    if (readOnly && !openReadOnly())
        return;

    // The main window comes first: its creation step loads the tables the dialogs read.
    forms_.ListaClienti = own(new TListaClienti(folders_));
    forms_.ListaClienti->setForms(&forms_);

    forms_.DatiTitolare = own(new TDatiTitolare(forms_));
    forms_.DatiDichiarazione = own(new TDatiDichiarazione(forms_));
    forms_.InserimentoData = own(new TInserimentoData(forms_));
    forms_.ListaClienti->connectDialogCommands();
    forms_.ListaClienti->connectPrintCommand();
    if (readOnly)
        forms_.ListaClienti->setReadOnly(true);
}

bool Program::openReadOnly() const
{
    ui::MessageBoxRequest request;
    request.icon = QMessageBox::Warning;
    request.caption = ui::applicationTitle();
    request.text = archive::folderInUseMessage(dataFolder(folders_), lock_.holder(), archive::LockedFor::Opening);
    request.buttons = QMessageBox::Open | QMessageBox::Close;
    request.defaultButton = QMessageBox::Open;
    request.captions = {{QMessageBox::Open, QStringLiteral("Apri in sola lettura")},
                        {QMessageBox::Close, QStringLiteral("Esci")}};
    request.objectName = QStringLiteral("FolderInUseBox");
    return ui::messageBox(request) == QMessageBox::Open;
}

Program::~Program()
{
    while (!windows_.empty())
        windows_.pop_back();
}

void Program::show()
{
    if (forms_.ListaClienti)
        forms_.ListaClienti->show();
}

#include "app/Program.h"

#include "forms/TDatiDichiarazione.h"
#include "forms/TDatiTitolare.h"
#include "forms/TInserimentoData.h"
#include "forms/TListaClienti.h"

Program::Program(const Folders& folders) : folders_(folders)
{
    // The main window comes first: its creation step loads the tables the dialogs read.
    forms_.ListaClienti = own(new TListaClienti(folders_));
    forms_.ListaClienti->setForms(&forms_);

    forms_.DatiTitolare = own(new TDatiTitolare(forms_));
    forms_.DatiDichiarazione = own(new TDatiDichiarazione(forms_));
    forms_.InserimentoData = own(new TInserimentoData(forms_));
    forms_.ListaClienti->connectDialogCommands();
    forms_.ListaClienti->connectPrintCommand();
}

Program::~Program()
{
    while (!windows_.empty())
        windows_.pop_back();
}

void Program::show()
{
    forms_.ListaClienti->show();
}

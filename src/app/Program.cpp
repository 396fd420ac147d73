#include "Program.h"

#include "TListaClienti.h"

Program::Program(const QString& programDir) : programDir_(programDir)
{
    // The main window comes first: its creation step loads the tables the dialogs read.
    forms_.ListaClienti = own(new TListaClienti(programDir_));
    forms_.ListaClienti->setForms(&forms_);

    // The dialogs join here, in this order: DatiTitolare, DatiDichiarazione, InserimentoData.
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

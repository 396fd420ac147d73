#pragma once

#include "forms/Forms.h"

#include "ui/FormDialog.h"

// One of the program's three dialogs: it reaches the other windows, and the tables through the
// main window, which owns them.
class TProgramDialog : public ui::TFormDialog {
protected:
    TProgramDialog(const QString& name, Forms& forms) : ui::TFormDialog(name), forms_(forms) {}

    Forms& forms_;
    TListaClienti& lista() const { return *forms_.ListaClienti; }
};

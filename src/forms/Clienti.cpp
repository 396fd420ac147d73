// The customer list commands of the main window.

#include "app/ErrorBox.h"
#include "app/TListaClienti.h"

void TListaClienti::GrigliaClientiCellClick()
{
    fillEditBoxes();
}

void TListaClienti::BtnAggiungiClick()
{
    TabellaClienti.append();
    ++counter_;
    TabellaClienti.fieldByName("Id").setAsInteger(counter_);
    setCustomerFields();
    TabellaClienti.post();
    saveCustomerTable();
}

void TListaClienti::BtnModificaClick()
{
    // On an empty table edit() starts a new row, which then gets no Id.
    TabellaClienti.edit();
    setCustomerFields();
    TabellaClienti.post();
    saveCustomerTable();
}

void TListaClienti::BtnEliminaClick()
{
    TabellaClienti.deleteRecord();
    saveCustomerTable();
}

void TListaClienti::GrigliaClientiDelete()
{
    if (TabellaClienti.recordCount() == 0)
        return;
    if (confirmBox(QStringLiteral("Confirm"), QStringLiteral("Delete record?")))
        TabellaClienti.deleteRecord();
}

// The customer list commands of the main window.

#include "forms/TListaClienti.h"

#include "ui/ErrorBox.h"

#include <cstdint>

void TListaClienti::GrigliaClientiCellClick()
{
    fillEditBoxes();
}

void TListaClienti::BtnAggiungiClick()
{
    TabellaClienti.append();
    // A signed 32-bit counter: past the largest number it wraps round, as the stored Id would.
    counter_ = std::int32_t(std::uint32_t(counter_) + 1u);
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
    if (readOnly() || TabellaClienti.recordCount() == 0)
        return;
    if (ui::confirmBox(QStringLiteral("Confirm"), QStringLiteral("Delete record?")))
        TabellaClienti.deleteRecord();
}

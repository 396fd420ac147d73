// The customer list commands of the main window.

#include "forms/TListaClienti.h"

#include "ui/ErrorBox.h"
#include "ui/TextBox.h"

#include "report/Cp1252.h"

#include <QPushButton>

// Adds, changes and deletes customers in TabellaClienti from the edit boxes. The three button
// commands change the table first, then note in boxesRow_ which row the boxes stand for, then call
// saveCustomerTable(). Changing and deleting go ahead only if boxesRow_ equals the table's current
// row; otherwise a note beside the button explains why nothing happened. The grid's own delete
// goes by the current row and a confirmation instead.
void TListaClienti::GrigliaClientiCellClick()
{
    fillEditBoxes();
}

void TListaClienti::BtnAggiungiClick()
{
    // The new row must be open before the number and the box texts are written, since both go into
    // the current record; post() then closes it.
    TabellaClienti.append();
    TabellaClienti.fieldByName("Id").setAsInteger(clienti_.takeNumber());
    setCustomerFields();
    TabellaClienti.post();
    boxesRow_.row = TabellaClienti.recNo();
    saveCustomerTable();
}

void TListaClienti::BtnModificaClick()
{
    if (!boxesShowCurrentCustomer(BtnModifica))
        return;
    editCurrentCustomer();
    setCustomerFields();
    TabellaClienti.post();
    boxesRow_.row = TabellaClienti.recNo();
    saveCustomerTable();
}

void TListaClienti::editCurrentCustomer()
{
    // Position and number are read before edit(), which on an empty list starts a row and so would
    // hide that there was none. With recNo() at -1, numbered is false and the new row takes a
    // number.
    const int at = TabellaClienti.recNo();
    const bool numbered = at >= 0 && at < TabellaClienti.recordCount() &&
                          !TabellaClienti.isNullAt(at, TabellaClienti.fieldByName("Id").index());
    TabellaClienti.edit();
    // On an empty list edit() starts a new row; it, or a row another program left without a
    // number, gets one as "Aggiungi" gives it, since a declaration is archived by its customer's.
    if (!numbered)
        TabellaClienti.fieldByName("Id").setAsInteger(clienti_.takeNumber());
}

void TListaClienti::BtnEliminaClick()
{
    if (!boxesShowCurrentCustomer(BtnElimina))
        return;
    TabellaClienti.deleteRecord();
    // The boxes showed the customer just deleted: a second "Elimina" must not take the next one.
    for (QLineEdit* edit : {EditDenominazione, EditIndirizzo, EditComune, EditTelefono})
        if (auto* v = ui::textBoxValidator(edit))
            v->showStored({});
    // After the deletion another customer can stand at the same row number, so the old value could
    // match by chance; -1 matches no existing row.
    boxesRow_.row = -1;
    saveCustomerTable();
}

bool TListaClienti::boxesShowCurrentCustomer(QPushButton* button)
{
    const int current = TabellaClienti.recNo();
    // Also true when both are -1: with no current row and boxes tied to none, "Modifica" passes
    // and editCurrentCustomer() starts a row.
    if (boxesRow_.row == current)
        return true;
    // Names a row for the note: number 7 gives "n. 7" and then the name, a null number gives
    // "senza numero".
    auto customer = [this](int row) {
        const int id = TabellaClienti.findField("Id");
        const int name = TabellaClienti.findField("Denominazione");
        QString text = id >= 0 && !TabellaClienti.isNullAt(row, id)
                           ? QStringLiteral("n. %1").arg(TabellaClienti.asIntegerAt(row, id))
                           : QStringLiteral("senza numero");
        if (name >= 0)
            text += u' ' + report::fromCp1252(TabellaClienti.asStringAt(row, name));
        return text;
    };
    const bool modifica = button == BtnModifica;
    const QString shown = boxesRow_.row >= 0 ? QStringLiteral("I campi mostrano il cliente %1, non quello scelto "
                                                              "nell'elenco (%2)")
                                                   .arg(customer(boxesRow_.row), customer(current))
                                             : QStringLiteral("I campi non mostrano il cliente scelto nell'elenco (%1)")
                                                   .arg(customer(current));
    ui::showNote(button, boxesNote_,
                 shown + (modifica ? QStringLiteral(": nessun cliente è stato modificato. Fai clic sul cliente da "
                                                    "modificare e cambia i campi.")
                                   : QStringLiteral(": nessun cliente è stato eliminato. Fai clic sul cliente da "
                                                    "eliminare.")),
                 QStringLiteral("NotaComandi"));
    return false;
}

void TListaClienti::GrigliaClientiDelete()
{
    // Checked before asking, so no question appears when nothing could be deleted.
    if (readOnly() || TabellaClienti.recordCount() == 0)
        return;
    if (ui::confirmBox(QStringLiteral("Confirm"), QStringLiteral("Delete record?")))
        TabellaClienti.deleteRecord();
}

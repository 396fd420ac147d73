/*
 * Fills the date and place boxes from the current customer row and writes them back when the user
 * confirms. FormShow reads the row. The closing handler of BtnConferma first lets the date box
 * settle its text, and only then calls BtnConfermaClick, which stores both values and saves the
 * whole table. Reading and writing both go to the row that is current at that moment, so the
 * table's cursor must stay put while the dialog is open.
 */
#include "forms/TInserimentoData.h"

#include "forms/Forms.h"
#include "forms/TListaClienti.h"

#include "ui/DateEdit.h"
#include "ui/TextBox.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {
constexpr int kStripHeight = 41;
}

TInserimentoData::TInserimentoData(Forms& forms) : TProgramDialog(QStringLiteral("InserimentoData"), forms)
{
    resize(257, 132);
    panel_ = new ui::BevelPanel(this, ui::BevelPanel::Lowered, ui::BevelPanel::Raised);

    ui::makeLabel(this, tr("Data"), {12, 17, 23, 13}, false);
    EditData = new ui::TDateEdit(this);
    EditData->setObjectName(QStringLiteral("EditData"));
    EditData->setAccessibleName(tr("Data"));
    EditData->setGeometry(65, 13, 160, 21);
    EditData->DefaultToday = true;
    ui::makeLabel(this, tr("Località"), {12, 52, 37, 13}, false);
    EditLoco = ui::makeEdit(this, QStringLiteral("EditLoco"), tr("Località"), {65, 49, 160, 21});
    ui::setFieldSize(EditLoco, lista().TabellaClienti, "Loco");
    // The box only grows: it keeps its designed 160 pixels unless the field needs more.
    atFirstShow([this] { EditLoco->resize(qMax(EditLoco->width(), ui::fieldBoxWidth(EditLoco)), EditLoco->height()); });

    BtnCancella = ui::makeButton(this, QStringLiteral("BtnCancella"), tr("Annulla"), false, {53, 97, 95, 30});
    BtnConferma = ui::makeButton(this, QStringLiteral("BtnConferma"), tr("Conferma"), true, {156, 97, 95, 30});
    BtnConferma->setDefault(true);

    setTabOrder(EditLoco, EditData);
    setTabOrder(EditData, BtnConferma);
    setTabOrder(BtnConferma, BtnCancella);

    connectClosing(BtnConferma, Accepted, [this] {
        // A text that was no date now shows today: seen before it is stored.
        if (!EditData->confirmDate())
            return false;
        BtnConfermaClick();
        return true;
    });
    connect(BtnCancella, &QPushButton::clicked, this, &QDialog::reject);
}

QPoint TInserimentoData::firstPosition() const
{
    return {308, 260};
}

QWidget* TInserimentoData::firstFocus() const
{
    return EditLoco;
}

void TInserimentoData::resizeEvent(QResizeEvent* event)
{
    TProgramDialog::resizeEvent(event);
    // The panel stops above the button strip. At the designed height of 132 it is 132 - 41 = 91
    // pixels high and the buttons stand at 91 + 6 = 97, the place the constructor gave them.
    panel_->setGeometry(0, 0, width(), height() - kStripHeight);
    panel_->lower();
    BtnCancella->move(BtnCancella->x(), height() - kStripHeight + 6);
    BtnConferma->move(BtnConferma->x(), height() - kStripHeight + 6);
}

void TInserimentoData::FormShow()
{
    store::TvdqMemTable& t = lista().TabellaClienti;
    EditData->setDayNumber(t.fieldByName("Data").asDateTime());
    ui::showField(EditLoco, t, "Loco");
}

void TInserimentoData::BtnConfermaClick()
{
    TListaClienti& l = lista();
    store::TvdqMemTable& t = l.TabellaClienti;
    // The row must be open for editing before its fields are set, and posted before the table is
    // saved, so that the file gets the new values.
    l.editCurrentCustomer();
    t.fieldByName("Data").setAsDateTime(EditData->dayNumber());
    ui::storeField(t, "Loco", EditLoco);
    t.post();
    l.saveCustomerTable();
}

/*
 * Edits the date and the place of the current row of TabellaClienti in a small dialog. FormShow()
 * copies the two fields into the boxes, and BtnConfermaClick() writes them back and saves the
 * customer table; cancelling just rejects the dialog. The row is not remembered in between: what
 * is written is the row current at the confirmation.
 */
#include "forms/Data.h"

#include "app/Forms.h"
#include "app/TListaClienti.h"
#include "app/Text.h"
#include "forms/DateEdit.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {
constexpr int kStripHeight = 41;
}

TInserimentoData::TInserimentoData(Forms& forms) : TFormDialog(forms, QStringLiteral("InserimentoData"))
{
    resize(257, 132);
    panel_ = new forms::BevelPanel(this, forms::BevelPanel::Lowered, forms::BevelPanel::Raised);

    forms::makeLabel(this, tr("Data"), {12, 17, 23, 13}, false);
    EditData = new TDateEdit(this);
    EditData->setObjectName(QStringLiteral("EditData"));
    EditData->setAccessibleName(tr("Data"));
    EditData->setGeometry(65, 13, 160, 21);
    EditData->DefaultToday = true;
    forms::makeLabel(this, tr("Località"), {12, 52, 37, 13}, false);
    EditLoco = forms::makeEdit(this, QStringLiteral("EditLoco"), tr("Località"), {65, 49, 160, 21});

    BtnCancella = forms::makeButton(this, QStringLiteral("BtnCancella"), tr("Annulla"), false, {53, 97, 95, 30});
    BtnConferma = forms::makeButton(this, QStringLiteral("BtnConferma"), tr("Conferma"), true, {156, 97, 95, 30});
    BtnConferma->setDefault(true);

    // The place comes before the date although it stands below it, in step with firstFocus().
    setTabOrder(EditLoco, EditData);
    setTabOrder(EditData, BtnConferma);
    setTabOrder(BtnConferma, BtnCancella);

    connectClosing(BtnConferma, Accepted, [this] { BtnConfermaClick(); });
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
    TFormDialog::resizeEvent(event);
    // The panel fills all but the bottom strip and goes behind the labels and boxes, which are its
    // siblings and would be covered. At the initial height of 132 it is 91 high and the buttons
    // sit at 97, as the constructor places them.
    panel_->setGeometry(0, 0, width(), height() - kStripHeight);
    panel_->lower();
    BtnCancella->move(BtnCancella->x(), height() - kStripHeight + 6);
    BtnConferma->move(BtnConferma->x(), height() - kStripHeight + 6);
}

void TInserimentoData::FormShow()
{
    store::TvdqMemTable& t = lista().TabellaClienti;
    EditData->setDayNumber(t.fieldByName("Data").asDateTime());
    EditLoco->setText(fromStore(t.fieldByName("Loco").asString()));
}

void TInserimentoData::BtnConfermaClick()
{
    TListaClienti& l = lista();
    store::TvdqMemTable& t = l.TabellaClienti;
    // The row must be in edit before the fields are set, and posted before the table is saved.
    t.edit();
    t.fieldByName("Data").setAsDateTime(EditData->dayNumber());
    t.fieldByName("Loco").setAsString(toStore(EditLoco->text()));
    t.post();
    l.saveCustomerTable();
}

#pragma once

// The date and place dialog: the last step of a declaration. "Conferma" writes Data and Loco
// into the current customer row and saves the whole customer table.

#include "forms/TProgramDialog.h"

class QLineEdit;
class QPushButton;
namespace ui {
class TDateEdit;
}

class TInserimentoData : public TProgramDialog {
    Q_OBJECT
public:
    explicit TInserimentoData(Forms& forms);

    void FormShow() override;
    void BtnConfermaClick();

    ui::TDateEdit* EditData;
    QLineEdit* EditLoco;
    QPushButton* BtnCancella;
    QPushButton* BtnConferma;

protected:
    QPoint firstPosition() const override;
    QWidget* firstFocus() const override;
    void resizeEvent(QResizeEvent* event) override;

private:
    ui::BevelPanel* panel_;
};

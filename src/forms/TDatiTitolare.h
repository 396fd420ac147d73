#pragma once

// The firm data dialog: the one row of TabellaImpresa, reloaded from its file on every
// opening and rewritten whole, then saved, by "Conferma".

#include "forms/TProgramDialog.h"

#include <array>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TDatiTitolare : public TProgramDialog {
    Q_OBJECT
public:
    explicit TDatiTitolare(Forms& forms);

    void FormShow() override;
    void ConfermaClick();
    void cb1Click();
    void cb2Click();

    // Edit boxes, named like the fields they show.
    QLineEdit* Titolare;
    QLineEdit* Impresa;
    QLineEdit* Settore;
    QLineEdit* Via;
    QLineEdit* Civico;
    QLineEdit* Comune;
    QLineEdit* Provincia;
    QLineEdit* Telefono;
    QLineEdit* PartitaIVA;
    QLineEdit* Estremi;
    QLineEdit* Registro;
    QLineEdit* NumeroRegistro;
    QLineEdit* Albo;
    QLineEdit* NumeroAlbo;
    QCheckBox* cb1;
    QCheckBox* cb2;
    QPushButton* Conferma;

protected:
    QPoint firstPosition() const override;
    QWidget* firstFocus() const override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The boxes in the order their fields are read on opening.
    struct Box {
        const char* field;
        QLineEdit* edit;
    };
    std::vector<Box> boxesInReadOrder() const;
    void toggleRegister(QCheckBox* check, QLineEdit* place, QLineEdit* number);
    void layOutForFieldSizes(std::array<QLabel*, 2> rightColumnLabels, std::array<QLabel*, 2> numberLabels);

    ui::BevelPanel* panel_;
    QWidget* strip_;
};

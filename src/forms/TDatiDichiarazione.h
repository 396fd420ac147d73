#pragma once

// The declaration data dialog: the facts of one declaration for the current customer row.
// "Conferma" posts them and leads on to the date and place dialog.

#include "forms/TProgramDialog.h"

#include <QGroupBox>
#include <QStringList>

class QButtonGroup;
class QLineEdit;
class QPushButton;
class QRadioButton;

// A captioned column of radio buttons whose choice is a position: -1 for none.
class TRadioGroup : public QGroupBox {
    Q_OBJECT
public:
    TRadioGroup(const QString& name, const QString& caption, const QStringList& items, QWidget* parent);

    int ItemIndex() const;
    // Below 0 selects nothing; beyond the last item selects the last.
    void setItemIndex(int index);
    QRadioButton* item(int index) const;
    int count() const;
    QRadioButton* selectedItem() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateTabStops();

    QButtonGroup* group_;
    QList<QRadioButton*> items_;
};

class TDatiDichiarazione : public TProgramDialog {
    Q_OBJECT
public:
    explicit TDatiDichiarazione(Forms& forms);

    void FormShow() override;
    void BtnConfermaClick();

    QLineEdit* EditTenuta;
    TRadioGroup* RadioUso;
    TRadioGroup* RadioOpera;
    QGroupBox* GroupUbicazione;
    QLineEdit* EditComune;
    QLineEdit* EditProvincia;
    QLineEdit* EditVia;
    QLineEdit* EditCivico;
    QPushButton* BtnCancella;
    QPushButton* BtnConferma;

protected:
    QPoint firstPosition() const override;
    QWidget* firstFocus() const override;
    void resizeEvent(QResizeEvent* event) override;

private:
    ui::BevelPanel* panel_;
    ui::BevelPanel* section1_;
    ui::BevelPanel* section2_;
};

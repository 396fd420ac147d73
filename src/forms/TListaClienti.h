#pragma once

// The main window: the customer list, its grid and edit boxes, and the owner of both tables and
// of the table file format. The frame, the grid and the creation step are in TListaClienti.cpp,
// the commands beside it in TListaClienti<Group>.cpp; the grid is TGrigliaClienti, its data
// source TSourceClienti.

#include "forms/TGrigliaClienti.h"
#include "forms/TSearchIndex.h"
#include "forms/TSourceClienti.h"

#include "report/Declaration.h"
#include "report/TReport.h"

#include "store/TvdqBinaryStreamFormat.h"
#include "store/TvdqMemTable.h"

#include <QString>
#include <QTableView>
#include <QWidget>

#include <cstdint>

class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
struct Forms;

class TListaClienti : public QWidget {
    Q_OBJECT
public:
    // Builds the window on the program directory (ending in "/") and runs the creation step.
    explicit TListaClienti(const QString& programDir, QWidget* parent = nullptr);
    ~TListaClienti() override;

    QString programDir() const { return programDir_; }
    QString impresaPath() const { return report::firmTablePath(programDir_); }
    QString clientiPath() const { return report::customerTablePath(programDir_); }
    QString modulePath() const { return report::declarationTemplatePath(programDir_); }

    // Set by Program once every window exists; the dialogs' commands reach each other through it.
    void setForms(Forms* forms) { forms_ = forms; }
    Forms* forms() const { return forms_; }

    // The tables, the table file format and the grid's data source.
    store::TvdqMemTable TabellaImpresa;
    store::TvdqMemTable TabellaClienti;
    store::TvdqBinaryStreamFormat SaveFormat;
    TSourceClienti SourceClienti;
    TSearchIndex SearchIndex;

    // Creation step: loads both tables, sets the customer number counter, fills the edit boxes.
    void FormCreate();

    // Customer commands (TListaClientiCommands.cpp).
    void GrigliaClientiCellClick();
    void BtnAggiungiClick();
    void BtnModificaClick();
    void BtnEliminaClick();
    // Ctrl+Delete in the grid: asks, then deletes the current row without saving.
    void GrigliaClientiDelete();

    // Finding a customer (TListaClientiSearch.cpp): typing searches from the current row on,
    // Enter and F3 from the next one; the found row becomes current as by a left click.
    void EditCercaChange();
    void FindNextClick();

    // Commands that open the dialogs (TListaClientiDialogs.cpp); connected by Program once the
    // dialogs exist.
    void BtnImpresaClick();
    void GrigliaClientiDblClick();
    void connectDialogCommands();

    // The declaration report over the two tables, and the answers to its check-box variables
    // (TListaClientiReport.cpp).
    TReportDataSet ReportImpresa{QStringLiteral("ReportImpresa"), &TabellaImpresa};
    TReportDataSet ReportClienti{QStringLiteral("ReportClienti"), &TabellaClienti};
    TReport Report;
    void ReportGetValue(const QString& ParName, QVariant& ParValue);

    // The print command (TListaClientiPrint.cpp): the template from Moduli, built and shown
    // in the preview. Connected by Program.
    void BtnStampaClick();
    void connectPrintCommand();

    // Writes the whole customer table to Tabelle/Clienti.dat, creating Tabelle when missing.
    void saveCustomerTable();

    // The customer number given out last.
    std::int32_t customerCounter() const { return counter_; }

    // Controls, named as the user's manual names them.
    QFrame* BarraPulsanti = nullptr;
    QWidget* PanelCerca = nullptr;
    QLabel* LabelCerca = nullptr;
    QLineEdit* EditCerca = nullptr;
    QToolButton* BtnImpresa = nullptr;
    QToolButton* BtnRapporto = nullptr;
    QToolButton* BtnStampa = nullptr;
    TGrigliaClienti* GrigliaClienti = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLineEdit* EditDenominazione = nullptr;
    QLineEdit* EditIndirizzo = nullptr;
    QLineEdit* EditComune = nullptr;
    QLineEdit* EditTelefono = nullptr;
    QWidget* Panel1 = nullptr;
    QPushButton* BtnElimina = nullptr;
    QPushButton* BtnModifica = nullptr;
    QPushButton* BtnAggiungi = nullptr;

private:
    // Binds Report to its data sets and handlers; runs as the report members are built.
    bool setUpReport();
    const bool reportSetUp_ = setUpReport();

    void buildControls();
    void connectHandlers();
    void loadImpresa();
    void loadClienti();
    void fillEditBoxes();
    void setCustomerFields();
    // True when the user typed into the four boxes since they were last filled or stored.
    bool editBoxesChangedByUser() const;
    void showEvent(QShowEvent* event) override;

    int currentCustomerRow() const;
    void findCustomer(int start);
    void selectCustomerRow(int row, bool refillBoxes);
    void showSearchFailed(bool failed);
    void readSearchIndexAhead();

    QString programDir_;
    Forms* forms_ = nullptr;
    std::int32_t counter_ = 0;
    bool readingAhead_ = false;
    // Set when Clienti.dat existed but could not be read at start: its content must not be lost.
    bool clientiUnreadable_ = false;
};

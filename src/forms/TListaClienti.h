#pragma once

// The main window: the customer list, its grid and edit boxes, and the owner of both tables and
// of the table file format. The frame, the grid and the creation step are in TListaClienti.cpp,
// the commands beside it in TListaClienti<Group>.cpp; the grid is TGrigliaClienti, its data
// source TSourceClienti.

#include "forms/Folders.h"
#include "forms/TGrigliaClienti.h"
#include "forms/TSearchIndex.h"
#include "forms/TSourceClienti.h"

#include "ui/SaveTableFile.h"

#include "preview/SigningDialog.h"

#include "folder/CustomerList.h"

#include "archive/Archive.h"
#include "report/Declaration.h"
#include "report/TReport.h"
#include "report/TemplateFolder.h"

#include "store/TvdqBinaryStreamFormat.h"
#include "store/TvdqMemTable.h"

#include <QPointer>
#include <QString>
#include <QTableView>
#include <QWidget>

#include <cstdint>
#include <future>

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
    // Builds the window on its folders and runs the creation step.
    explicit TListaClienti(const Folders& folders, QWidget* parent = nullptr);
    // Everything in one program directory (Folders::in).
    explicit TListaClienti(const QString& programDir, QWidget* parent = nullptr)
        : TListaClienti(Folders::in(programDir), parent)
    {
    }
    ~TListaClienti() override;

    const Folders& folders() const { return folders_; }
    QString dataDir() const { return folders_.data; }
    QString impresaPath() const { return report::firmTablePath(folders_.data); }
    QString clientiPath() const { return report::customerTablePath(folders_.data); }
    QString modulePath() const { return folders_.templates() + report::declarationTemplateName(); }
    QString dichiarazioniPath() const { return archive::registerTablePath(folders_.data); }

    // Set by Program once every window exists; the dialogs' commands reach each other through it.
    void setForms(Forms* forms) { forms_ = forms; }
    Forms* forms() const { return forms_; }

    // The tables, the table file format and the grid's data source.
    store::TvdqMemTable TabellaImpresa;
    store::TvdqMemTable TabellaClienti;
    // The register of issued declarations, the index of the archive (TListaClientiArchive.cpp).
    store::TvdqMemTable TabellaDichiarazioni;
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
    // When someone else saved the file since this copy read or wrote it, the file is read again,
    // the user is told what changed there and this copy's changes are applied to it again
    // (asking where both changed the same customer) before the save; the boxes then show the
    // customer they showed as it is now, but for what the user typed into them.
    void saveCustomerTable();

    // The "Informazioni" box: the version, the data folder and the template folder (F1).
    void BtnInformazioniClick();
    // The firm table: reads Tabelle/Titolare.dat into TabellaImpresa (false when there is no
    // file: the table stays as it is), and writes it back, asking first when someone else saved
    // the file meanwhile.
    bool loadImpresaFile();
    void saveImpresaTable();

    // The register (TListaClientiArchive.cpp): loaded by the creation step, which also starts
    // reading the archive folder on another thread; checked against it once the window has been
    // painted, or sooner when a command needs it; saved whole after each issue. What issuing
    // needs, bound to this window's tables and folders.
    void saveRegisterTable();
    // The start-up check of the register against the archive, told to the user and saved (unless
    // this copy is read-only). Runs once; every command that reads the register calls it first.
    void finishArchiveCheck();
    archive::IssueSetup issueSetup();
    // The same, signed when `signingKey` is given: it is asked once for the key, after the checks
    // and before any number; `key` then holds the key and `opened` runs. Cancelled, nothing is
    // issued. `key` must outlive the issue.
    using KeyAsker = std::function<std::optional<preview::SigningChoice>()>;
    archive::IssueSetup issueSetup(const KeyAsker& signingKey, std::optional<preview::SigningChoice>& key,
                                  const std::function<void()>& opened = {});
    // "Emetti…" of the preview: issues the declarations of the chosen pages (1-based), then says
    // how many, the first and the last number, and offers to open the folder; signed as above.
    void issueFromPreview(QWidget* parent, const std::vector<int>& pages, const KeyAsker& signingKey = {});
    // "Archivio": the window of the issued declarations.
    void BtnArchivioClick();
    // "Ricostruisci registro" of the archive window: after a question, the register rebuilt from
    // the archive's files on a worker thread (a progress window, "Annulla"), the old register file
    // kept aside, the new one saved, and what was done told.
    void rebuildRegister(QWidget* parent);

    // A copy opened while another holds the data folder: every command that saves is disabled,
    // and the titles say so.
    void setReadOnly(bool readOnly);
    bool readOnly() const { return readOnly_; }

    // Changes held in memory only: not yet saved (Ctrl+Delete, a cancelled date dialog) or kept
    // after a save that failed. The title and a status line show them; closing asks about them.
    bool clientiUnsaved() const { return clienti_.changes().any() || clientiSaveFailed_; }
    bool impresaUnsaved() const { return impresaUnsaved_; }
    bool hasUnsavedChanges() const { return clientiUnsaved() || impresaUnsaved(); }

    // The customer number given out last.
    std::int32_t customerCounter() const { return clienti_.counter(); }
    // Puts the current customer in edit; on an empty list, a new customer with the next number
    // (and the next number for a customer without one).
    void editCurrentCustomer();

    // Controls, named as the user's manual names them.
    QFrame* BarraPulsanti = nullptr;
    QWidget* PanelCerca = nullptr;
    QLabel* LabelCerca = nullptr;
    QLineEdit* EditCerca = nullptr;
    QToolButton* BtnImpresa = nullptr;
    QToolButton* BtnRapporto = nullptr;
    QToolButton* BtnStampa = nullptr;
    QToolButton* BtnArchivio = nullptr;
    QToolButton* BtnInformazioni = nullptr;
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
    // Below the buttons, shown only when there is something to say: unsaved changes, read-only;
    // in a room of its own that stays when it is hidden.
    QWidget* StatoRoom = nullptr;
    QLabel* LabelStato = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Binds Report to its data sets and handlers; runs as the report members are built.
    bool setUpReport();
    const bool reportSetUp_ = setUpReport();

    void buildControls();
    void connectHandlers();
    void loadImpresa();
    void loadClienti();
    void loadDichiarazioni();
    // What the check found and what its save did, in the order it happened, for one message.
    QStringList checkArchive(const archive::ArchiveListing& listing);
    QString saveArchiveCheck();
    void fillEditBoxes();
    void setCustomerFields();
    // The boxes refilled from `row` (-1: emptied), but for those the user typed into.
    void refillUntypedBoxes(int row);
    // "Modifica" and "Elimina" act only on the customer the boxes show; otherwise a note under
    // `button` says so and this is false.
    bool boxesShowCurrentCustomer(QPushButton* button);
    // True when the user typed into the four boxes since they were last filled or stored.
    bool editBoxesChangedByUser() const;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void updateUnsavedMark();
    // The status line's room at this window width.
    int statusHeight(int windowWidth) const;
    // Both tables' unsaved changes written, as by the close question's "Salva di nuovo".
    void saveUnsaved();

    // Someone else saved a table file since this copy read or wrote it (TListaClientiMerge.cpp):
    // the user is told what the merge found and asked its questions. The firm's merge is true
    // when the table must still be saved.
    void resolveCustomerMerge(folder::CustomerMerge& merge);
    bool mergeImpresaFile();

    int currentCustomerRow() const;
    void findCustomer(int start);
    void selectCustomerRow(int row, bool refillBoxes);
    void showSearchFailed(bool failed);
    void readSearchIndexAhead();

    // The row the four boxes were last filled from or stored into, followed through rows added
    // and removed before it; -1 when they show no row of the table.
    class BoxesRow : private store::TableObserver {
    public:
        explicit BoxesRow(store::TvdqMemTable& table) : table_(table) { table_.addObserver(this); }
        ~BoxesRow() override { table_.removeObserver(this); }
        BoxesRow(const BoxesRow&) = delete;
        BoxesRow& operator=(const BoxesRow&) = delete;
        int row = -1;

    private:
        void rowInserted(int r) override;
        void rowRemoved(int r) override;
        void reset() override { row = -1; }
        store::TvdqMemTable& table_;
    };

    Folders folders_;
    Forms* forms_ = nullptr;
    bool readingAhead_ = false;
    bool readOnly_ = false;
    // The customer list with its file, its changes and its counter; the version of each other
    // file this copy read or wrote, and whether it could be read (an unreadable file's content
    // must not be lost).
    folder::CustomerList clienti_{TabellaClienti, clientiPath()};
    BoxesRow boxesRow_{TabellaClienti};
    QPointer<QLabel> boxesNote_;
    ui::TableFileState impresaFile_;
    ui::TableFileState dichiarazioniFile_;
    archive::ArchiveCheck archiveCheck_;
    // Why the register could not be read at start: told by the start-up check, which rebuilds it.
    QString dichiarazioniLoadFailure_;
    std::future<archive::ArchiveListing> archiveListing_;
    bool archiveChecked_ = false;
    bool archiveCheckPosted_ = false;
    bool clientiSaveFailed_ = false;
    bool impresaUnsaved_ = false;
    bool lastSaveFailed_ = false;
};

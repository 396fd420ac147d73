#pragma once

// The archive window: the issued declarations of the register, newest first, filtered by year and
// by a search text; opens a declaration or its folder, checks every file against its SHA-256,
// issues a replacement and rebuilds the register from the files.

#include <QAbstractTableModel>
#include <QDialog>
#include <QSet>
#include <QUrl>

#include <functional>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class TListaClienti;

namespace store {
class TvdqMemTable;
}

// The register's rows as the window lists them: chosen and ordered through a list of row numbers,
// each cell read from the table when it is shown.
class TArchivioModel : public QAbstractTableModel {
public:
    enum Column { ColumnNumero, ColumnData, ColumnCliente, ColumnFirmatario, ColumnStato, ColumnCount };

    explicit TArchivioModel(store::TvdqMemTable& reg) : reg_(reg) {}

    // Reads the register again (after an issue or a check).
    void reload();
    // Keeps the rows of `year` (0: every year) whose customer or number contains `text`.
    void filter(int year, const QString& text);

    int registerRow(int viewRow) const { return shown_.at(std::size_t(viewRow)); }
    const std::vector<int>& years() const { return years_; }
    QString numberText(int registerRow) const;
    QString stateText(int registerRow) const;

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(shown_.size()); }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : ColumnCount; }
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    store::TvdqMemTable& reg_;
    struct Key {
        int year;
        int number;
        int row;
    };
    std::vector<Key> order_;          // every row, newest first
    std::vector<QString> searchText_; // per register row: folded customer name and number
    std::vector<int> shown_;
    std::vector<int> years_;          // newest first
    QSet<QString> replaced_;          // numbers that a later declaration replaces
};

class TArchivio : public QDialog {
    Q_OBJECT
public:
    explicit TArchivio(TListaClienti& lista, QWidget* parent = nullptr);

    // Opens a file or folder in the system's viewer; tests replace it.
    static std::function<bool(const QUrl&)>& urlOpener();

    void BtnApriClick();
    void BtnCartellaClick();
    void BtnVerificaClick();
    void BtnSostituisciClick();
    void BtnRicostruisciClick();
    void applyFilter();

    TArchivioModel Model;
    QComboBox* ComboAnno = nullptr;
    QLineEdit* EditCerca = nullptr;
    QTableView* GrigliaArchivio = nullptr;
    QLabel* LabelConteggio = nullptr;
    QPushButton* BtnApri = nullptr;
    QPushButton* BtnCartella = nullptr;
    QPushButton* BtnVerifica = nullptr;
    QPushButton* BtnSostituisci = nullptr;
    QPushButton* BtnRicostruisci = nullptr;
    QPushButton* BtnChiudi = nullptr;

    // The register row of the current line, -1 when none.
    int currentRow() const;
    // Reads the register again and keeps the filter.
    void refresh();

private:
    void fillYears();
    TListaClienti& lista_;
};

#pragma once

// The data source between TabellaClienti and the grid: a thin table model that reads the rows
// without moving the cursor and follows every change of the table through its observer calls.
// Column 0 shows the field Id, column 1 the field Denominazione; the vertical header is the
// indicator column, with a marker on the current row.

#include "store/TvdqMemTable.h"

#include <QAbstractTableModel>

class TSourceClienti : public QAbstractTableModel, private store::TableObserver {
    Q_OBJECT
public:
    enum Column { ColumnId = 0, ColumnDenominazione = 1, ColumnCount = 2 };

    explicit TSourceClienti(store::TvdqMemTable& table, QObject* parent = nullptr);
    ~TSourceClienti() override;

    store::TvdqMemTable& table() { return table_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The marker shown on the current row of the indicator column.
    static QString currentRowMarker();

    // True between the "about to" and the "done" call of a table change: the view must not move
    // the table's cursor then.
    bool changing() const { return changing_; }

signals:
    // The table's cursor moved (by a command, the grid, the report); -1: no current row.
    void currentRowMoved(int row);

private:
    void rowAboutToBeInserted(int row) override;
    void rowInserted(int row) override;
    void rowAboutToBeRemoved(int row) override;
    void rowRemoved(int row) override;
    void rowChanged(int row) override;
    void aboutToReset() override;
    void reset() override;
    void cursorMoved(int row) override;

    static const char* fieldOf(int column);

    store::TvdqMemTable& table_;
    int markedRow_ = -1;
    bool changing_ = false;
};

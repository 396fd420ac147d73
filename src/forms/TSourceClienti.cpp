/*
 * Serves the customer grid straight from the table: cells are read by row number when the view
 * asks, and no copy of them is kept. Table changes arrive as observer calls in pairs, the first
 * opening a Qt model change and the second closing it, with changing_ true in between. Cursor
 * moves take a separate path: they shift the marker in the vertical header and are passed on as
 * currentRowMoved.
 */
#include "forms/TSourceClienti.h"

#include "ui/Text.h"

#include "report/Cp1252.h"

TSourceClienti::TSourceClienti(store::TvdqMemTable& table, QObject* parent)
    : QAbstractTableModel(parent), table_(table)
{
    table_.addObserver(this);
    // Later moves arrive through cursorMoved(); the position the cursor already has must be
    // fetched here.
    markedRow_ = table_.recNo();
}

TSourceClienti::~TSourceClienti()
{
    table_.removeObserver(this);
}

QString TSourceClienti::currentRowMarker()
{
    return QStringLiteral("\u25B6");
}

const char* TSourceClienti::fieldOf(int column)
{
    return column == ColumnId ? "Id" : "Denominazione";
}

int TSourceClienti::rowCount(const QModelIndex& parent) const
{
    // Qt asks with a valid parent for the children of a cell; a flat table has none.
    return parent.isValid() ? 0 : table_.recordCount();
}

int TSourceClienti::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TSourceClienti::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= table_.recordCount())
        return {};
    if (role == Qt::TextAlignmentRole)
        return index.column() == ColumnId ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                                          : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)
        return {};
    // Fields are looked up at every read: a load may replace them.
    const int field = table_.findField(fieldOf(index.column()));
    // A null number shows as an empty cell, so it can't be mistaken for 0.
    if (field < 0 || table_.isNullAt(index.row(), field))
        return QString();
    if (index.column() == ColumnId)
        return QString::number(table_.asIntegerAt(index.row(), field));
    return ui::shownText(table_.asStringAt(index.row(), field));
}

QVariant TSourceClienti::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Vertical) {
        if (role == Qt::DisplayRole)
            return section == markedRow_ ? currentRowMarker() : QString();
        // Screen readers get the row number counted from 1, so section 0 reads "1", in place of
        // the marker symbol.
        if (role == Qt::AccessibleTextRole)
            return QString::number(section + 1);
        return {};
    }
    if (role == Qt::TextAlignmentRole)
        return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    if (role != Qt::DisplayRole || section < 0 || section >= ColumnCount)
        return {};
    const int field = table_.findField(fieldOf(section));
    if (field < 0)
        return QString::fromLatin1(fieldOf(section));
    const store::FieldDef& def = table_.fieldDef(field);
    // The heading is the field's display label, or its name if the label is empty.
    return report::fromCp1252(def.DisplayLabel.empty() ? def.FieldName : def.DisplayLabel);
}

Qt::ItemFlags TSourceClienti::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

void TSourceClienti::rowAboutToBeInserted(int row)
{
    // Set before beginInsertRows() and cleared only after endInsertRows(), because both signal the
    // views at once and a view may change its current index in response.
    changing_ = true;
    beginInsertRows({}, row, row);
}

void TSourceClienti::rowInserted(int)
{
    endInsertRows();
    changing_ = false;
}

void TSourceClienti::rowAboutToBeRemoved(int row)
{
    changing_ = true;
    beginRemoveRows({}, row, row);
}

void TSourceClienti::rowRemoved(int)
{
    endRemoveRows();
    changing_ = false;
}

void TSourceClienti::rowChanged(int row)
{
    // Both columns are announced, as the call doesn't say which field changed.
    emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
}

void TSourceClienti::aboutToReset()
{
    changing_ = true;
    beginResetModel();
}

void TSourceClienti::reset()
{
    // Taken before endResetModel(), since views read the headers again from that point and must
    // find the new marker.
    markedRow_ = table_.recNo();
    endResetModel();
    changing_ = false;
}

void TSourceClienti::cursorMoved(int row)
{
    const int old = markedRow_;
    markedRow_ = row;
    const int count = table_.recordCount();
    // The old row may be gone by now: with the marker on row 9 and the last of 10 rows removed,
    // count is 9 and no signal is sent for a section that no longer exists.
    if (old >= 0 && old < count)
        emit headerDataChanged(Qt::Vertical, old, old);
    if (row >= 0 && row < count)
        emit headerDataChanged(Qt::Vertical, row, row);
    emit currentRowMoved(row);
}

// The main window's search box: "Cerca" above the grid, Ctrl+F to reach it, Enter or F3 for the
// next customer.

#include "forms/TListaClienti.h"

#include "ui/Guard.h"
#include "ui/TextBox.h"

#include "report/Cp1252.h"

#include <QItemSelectionModel>
#include <QLineEdit>

namespace {
constexpr int rowsPerSlice = 10000;   // reading ahead between events, a few milliseconds each
} // namespace

void TListaClienti::EditCercaChange()
{
    findCustomer(currentCustomerRow());
}

void TListaClienti::FindNextClick()
{
    findCustomer(currentCustomerRow() + 1);
}

int TListaClienti::currentCustomerRow() const
{
    const int row = TabellaClienti.recNo();
    return row < 0 ? 0 : row;
}

void TListaClienti::findCustomer(int start)
{
    const std::string needle = TSearchIndex::foldedNeedle(report::toCp1252(EditCerca->text()));
    if (needle.empty()) {
        showSearchFailed(false);
        return;
    }
    const int count = TabellaClienti.recordCount();
    const int row = SearchIndex.find(needle, count > 0 ? start % count : 0);
    showSearchFailed(row < 0);
    // What the user typed into the boxes stays: the found customer only becomes current, and a
    // click on it shows it in the boxes.
    if (row >= 0)
        selectCustomerRow(row, !editBoxesChangedByUser());
}

void TListaClienti::selectCustomerRow(int row, bool refillBoxes)
{
    // As a left click on the row does: the row becomes current, then the boxes are refilled.
    QItemSelectionModel* selection = GrigliaClienti->selectionModel();
    const int column = selection->currentIndex().isValid() ? selection->currentIndex().column() : 0;
    const QModelIndex target = SourceClienti.index(row, column);
    selection->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    GrigliaClienti->scrollTo(target);
    if (refillBoxes)
        GrigliaClientiCellClick();
}

void TListaClienti::showSearchFailed(bool failed)
{
    if (failed == EditCerca->property("notFound").toBool())
        return;
    EditCerca->setProperty("notFound", failed);
    QPalette pal = EditCerca->parentWidget()->palette();
    if (failed) {
        // The box's own colour turned towards red, so that its text stays readable in a light
        // colour scheme and a dark one alike.
        const QColor base = pal.color(QPalette::Base);
        const auto towardsRed = [](int from, int red) { return (from * 2 + red) / 3; };
        pal.setColor(QPalette::Base, QColor(towardsRed(base.red(), 255), towardsRed(base.green(), 0),
                                            towardsRed(base.blue(), 0)));
    }
    EditCerca->setPalette(pal);
}

void TListaClienti::readSearchIndexAhead()
{
    if (!SearchIndex.buildSome(rowsPerSlice))
        QMetaObject::invokeMethod(this, [this] { ui::runGuarded([this] { readSearchIndexAhead(); }); },
                                  Qt::QueuedConnection);
}

/*
 * Observes a table and keeps, for each of its rows, the row's place in the file, or -1 when added
 * since. The calls before a change or removal save the file's values while the table still has
 * them; the calls after it update the places and raise the flag.
 */
#include "folder/CustomerChanges.h"

#include <numeric>
#include <utility>

namespace folder {

CustomerChanges::CustomerChanges(store::TvdqMemTable& table) : table_(table)
{
    table_.addObserver(this);
    clear();
}

CustomerChanges::~CustomerChanges()
{
    table_.removeObserver(this);
}

void CustomerChanges::clear()
{
    fileRows_ = table_.recordCount();
    origin_.resize(std::size_t(fileRows_));
    std::iota(origin_.begin(), origin_.end(), 0);
    before_.clear();
    // The flag drops before the callback runs, which happens only if it was set.
    if (std::exchange(any_, false) && onChange_)
        onChange_();
}

void CustomerChanges::changed()
{
    if (!std::exchange(any_, true) && onChange_)
        onChange_();
}

void CustomerChanges::keepBefore(int row)
{
    // Only the first touch stores values, so a second edit cannot overwrite the file's own; added
    // rows have none.
    const int origin = origin_[std::size_t(row)];
    if (origin >= 0 && !before_.count(origin))
        before_.emplace(origin, rowValues(table_, row));
}

void CustomerChanges::rowInserted(int row)
{
    // Origins 0, 1, 2 with a row inserted at 1 become 0, -1, 1, 2.
    origin_.insert(origin_.begin() + row, -1);
    changed();
}

void CustomerChanges::rowAboutToBeRemoved(int row)
{
    keepBefore(row);
}

void CustomerChanges::rowRemoved(int row)
{
    origin_.erase(origin_.begin() + row);
    changed();
}

void CustomerChanges::rowAboutToChange(int row)
{
    keepBefore(row);
}

void CustomerChanges::rowChanged(int)
{
    changed();
}

void CustomerChanges::reset()
{
    // A load: the table holds the file's rows.
    clear();
}

} // namespace folder

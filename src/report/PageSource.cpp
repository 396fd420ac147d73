/*
 * Hands out report pages, building one on its first request, with small helpers for comparing page
 * sizes and listing page indexes.
 */
#include "report/PageSource.h"

#include <numeric>

namespace report {

const PreparedPage& PageSource::page(int index)
{
    if (index < 0 || index >= pageCount())
        throw std::out_of_range("no such page");
    if (!isBuilt(index))
        build({index});
    return builtPage(index);
}

bool ReadyPages::sameSize() const
{
    for (const PreparedPage& page : report_->pages)
        if (page.sizeMm != report_->pages.front().sizeMm)
            return false;
    return true;
}

std::vector<int> pageIndexes(int count)
{
    // A negative count gives an empty list; 3 gives 0, 1, 2.
    std::vector<int> pages(std::size_t(std::max(count, 0)));
    std::iota(pages.begin(), pages.end(), 0);
    return pages;
}

} // namespace report

/*
 * Searches the text items of a prepared report for a string, in page and item order. The report
 * search runs the page search on one page after another and stops at the first hit; neither keeps
 * state, so a caller continues by passing a later start.
 */
#include "report/FindText.h"

#include "report/Overloaded.h"

namespace report {

int findTextOnPage(const PreparedPage& page, const QString& needle, Qt::CaseSensitivity cs, int fromItem)
{
    if (needle.isEmpty())
        return -1;
    const auto& items = page.items;
    // A negative start is raised to 0 before the cast, which would otherwise make it huge; a start
    // past the end finds nothing.
    for (std::size_t i = std::size_t(std::max(fromItem, 0)); i < items.size(); ++i) {
        // Only text is searched; each kind says whether it shows any.
        const QString* text = std::visit(Overloaded{[](const TextItem& t) { return &t.text; },
                                                    [](const LineItem&) -> const QString* { return nullptr; },
                                                    [](const RectItem&) -> const QString* { return nullptr; },
                                                    [](const ImageItem&) -> const QString* { return nullptr; }},
                                         items[i]);
        if (text && text->contains(needle, cs))
            return int(i);
    }
    return -1;
}

std::optional<TextHit> findText(const PreparedReport& report, const QString& needle, Qt::CaseSensitivity cs,
                                TextHit from)
{
    if (needle.isEmpty() || from.page < 0)
        return std::nullopt;
    for (std::size_t p = std::size_t(from.page); p < report.pages.size(); ++p) {
        // From page 2, item 5, page 2 is searched from item 5 and page 3 from 0.
        const int item = findTextOnPage(report.pages[p], needle, cs, p == std::size_t(from.page) ? from.item : 0);
        if (item >= 0)
            return TextHit{int(p), item};
    }
    return std::nullopt;
}

} // namespace report

#include "report/FindText.h"

namespace report {

std::optional<TextHit> findText(const PreparedReport& report, const QString& needle, Qt::CaseSensitivity cs,
                                TextHit from)
{
    if (needle.isEmpty() || from.page < 0)
        return std::nullopt;
    for (std::size_t p = std::size_t(from.page); p < report.pages.size(); ++p) {
        const auto& items = report.pages[p].items;
        const std::size_t start = p == std::size_t(from.page) ? std::size_t(std::max(from.item, 0)) : 0;
        for (std::size_t i = start; i < items.size(); ++i) {
            const auto* t = std::get_if<TextItem>(&items[i]);
            if (t && t->text.contains(needle, cs))
                return TextHit{int(p), int(i)};
        }
    }
    return std::nullopt;
}

} // namespace report

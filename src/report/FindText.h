#pragma once

#include "report/PreparedReport.h"

#include <QString>

#include <optional>

namespace report {

// Where a text was found: the page and the index of the text item in that page's items.
struct TextHit {
    int page = 0;
    int item = 0;
    friend bool operator==(const TextHit&, const TextHit&) = default;
};

// The index of the first text item of a page, from item `fromItem` on, whose text contains
// `needle`; -1 when there is none or the needle is empty.
int findTextOnPage(const PreparedPage& page, const QString& needle, Qt::CaseSensitivity cs, int fromItem = 0);

// The first text item at or after `from` (same page, item index >= from.item; then the
// following pages) whose text contains `needle`. No wrap-around; nothing for an empty needle.
std::optional<TextHit> findText(const PreparedReport& report, const QString& needle, Qt::CaseSensitivity cs,
                                TextHit from = {});

} // namespace report

#pragma once

// The paper of a prepared page, which printing and the PDF writer both set.

#include "report/PreparedReport.h"

#include <QPageLayout>

namespace report {

// The paper of a prepared page: its own size in millimetres, no margins, so that a printed
// page and the PDF put every item at the same place. Printers want a named paper (a fuzzy
// match); a PDF keeps the exact size.
QPageLayout pageLayoutFor(QSizeF pageMm, QPageSize::SizeMatchPolicy match = QPageSize::FuzzyMatch);
inline QPageLayout pageLayoutFor(const PreparedPage& page, QPageSize::SizeMatchPolicy match = QPageSize::FuzzyMatch)
{
    return pageLayoutFor(page.sizeMm, match);
}

} // namespace report

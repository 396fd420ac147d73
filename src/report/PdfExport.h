#pragma once

#include "report/PreparedReport.h"

#include <QString>

#include <vector>

namespace report {

// PDF/A-1 allows no array longer than this, and the PDF writer lists every page in one array.
constexpr int maxPdfPages = 8191;

// Writes the prepared pages to a PDF/A-1b, each page at its own true size: all of them, or
// the given 1-based pages in the given order. Throws std::runtime_error("Cannot create file
// <path>") when the file cannot be written, and refuses more than maxPdfPages pages before
// creating anything.
void writePdf(const PreparedReport& report, const QString& path, const std::vector<int>& pages = {});

} // namespace report

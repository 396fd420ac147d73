#pragma once

#include "report/PreparedReport.h"

#include <QString>

#include <vector>

namespace report {

// PDF/A-1 allows no array longer than this, and the PDF writer lists every page in one array.
constexpr int maxPdfPages = 8191;

// Where a PDF is asked for, which says how the user there writes it in parts: the preview's PDF
// window (a page list), the print window printing to a file (its page range), dikelon-pdf
// (--pages).
enum class PdfPlace { Preview, PrintDialog, CommandLine };

// Writes the prepared pages to a PDF/A-1b, each page at its own true size: all of them, or the
// given 1-based pages in the given order; whole or not at all: on any failure the file that stood
// at the path is left as it was. Throws std::runtime_error: "Cannot create file <path>" when the
// file cannot be created or put in place, "Cannot write file <path>: <reason>" when writing it
// fails; refuses before creating anything more than maxPdfPages pages (with advice worded for
// `place`) and a page larger than maxPageMm.
void writePdf(const PreparedReport& report, const QString& path, const std::vector<int>& pages = {},
              PdfPlace place = PdfPlace::Preview);

} // namespace report

#pragma once

#include "report/PageSource.h"
#include "report/PreparedReport.h"

#include <vector>

class QPrinter;

namespace report {

// Sets a printer up for the report: paper of the first page, margins of 0 mm, the whole
// paper as the painting area, the report's title as the document name.
void setUpPrinter(QPrinter& printer, const PageSource& report);
inline void setUpPrinter(QPrinter& printer, const PreparedReport& report)
{
    setUpPrinter(printer, ReadyPages(report));
}

// The 1-based pages that the print dialog's choice names: all, the current page (0-based
// `currentPage`) or a list of pages and ranges. Throws std::runtime_error for a list that
// names no page of the report.
std::vector<int> chosenPages(const QPrinter& printer, int pageCount, int currentPage);

// Prints the given 1-based pages as they are, with the copies the printer does not make itself.
// Printing to a file writes the same PDF/A as writePdf, and replaces the file only once it is
// written whole. Throws std::runtime_error when the printer cannot be started or the file cannot
// be written. Pages not built yet are built as they come (BuildFailed when that fails).
void printPages(QPrinter& printer, PageSource& report, const std::vector<int>& pages);
inline void printPages(QPrinter& printer, const PreparedReport& report, const std::vector<int>& pages)
{
    ReadyPages ready(report);
    printPages(printer, ready, pages);
}

} // namespace report

/*
 * Sends the chosen pages of a report to a printer or, when the output is a file, to a PDF.
 * chosenPages turns the printer's settings into 1-based numbers, which printPages expands into
 * copies and then paints one by one or hands to writePdf.
 */
#include "report/PrintPages.h"

#include "report/PageLayout.h"
#include "report/PageRanges.h"
#include "report/PageRenderer.h"
#include "report/PdfExport.h"

#include <QPainter>
#include <QPrinter>

#include <stdexcept>

namespace report {

void setUpPrinter(QPrinter& printer, const PageSource& report)
{
    printer.setFullPage(true);
    // A report without pages still needs a paper size: that of a default PreparedPage, 210 by 297
    // mm.
    printer.setPageLayout(pageLayoutFor(report.pageCount() == 0 ? PreparedPage{}.sizeMm : report.pageSize(0)));
    printer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
    printer.setDocName(report.title());
    printer.setCreator(QStringLiteral("Dikelon"));
}

std::vector<int> chosenPages(const QPrinter& printer, int pageCount, int currentPage)
{
    std::vector<int> pages;
    switch (printer.printRange()) {
    case QPrinter::CurrentPage:
        // A position outside the report gives an empty list, for which printPages does nothing.
        if (currentPage >= 0 && currentPage < pageCount)
            pages.push_back(currentPage + 1);
        return pages;
    case QPrinter::PageRange: {
        const PageSelection chosen = parsePageRanges(printer.pageRanges().toString(), pageCount);
        if (!chosen.ok())
            throw std::runtime_error(chosen.error.toStdString());
        return chosen.pages;
    }
    // A selection is printed as the whole report.
    case QPrinter::AllPages:
    case QPrinter::Selection:
        break;
    }
    for (int p = 1; p <= pageCount; ++p)
        pages.push_back(p);
    return pages;
}

void printPages(QPrinter& printer, PageSource& report, const std::vector<int>& pages)
{
    if (pages.empty())
        return;
    // Printers that make copies themselves get the pages once.
    const int copies = printer.supportsMultipleCopies() ? 1 : std::max(1, printer.copyCount());
    const bool collate = printer.collateCopies();
    std::vector<int> order;
    // Pages 1 and 2 in two copies become 1 2 1 2 when collated and 1 1 2 2 when not.
    for (int c = 0; c < (collate ? copies : 1); ++c)
        for (int p : pages)
            for (int k = 0; k < (collate ? 1 : copies); ++k)
                order.push_back(p);

    // Printing to a file makes the same PDF/A as the preview's PDF, which a firm may file as it
    // is, and writes it as every other file: whole or not at all.
    if (printer.outputFormat() == QPrinter::PdfFormat || !printer.outputFileName().isEmpty()) {
        writePdf(report, printer.outputFileName(), order, PdfPlace::PrintDialog);
        return;
    }

    const PreparedPage& first = report.page(order.front() - 1);
    printer.setFullPage(true);
    printer.setPageLayout(pageLayoutFor(first));
    QPainter painter;
    if (!painter.begin(&printer))
        throw std::runtime_error("The printer could not be started");
    for (std::size_t i = 0; i < order.size(); ++i) {
        const PreparedPage& page = report.page(order[i] - 1);
        if (i > 0) {
            // The layout has to change before newPage, because it takes effect with the page that
            // newPage starts.
            if (page.sizeMm != report.pageSize(order[i - 1] - 1))
                printer.setPageLayout(pageLayoutFor(page));
            printer.newPage();
        }
        // Full page: the painter's origin is the paper's corner.
        const QRect paper = printer.pageLayout().fullRectPixels(printer.resolution());
        // The size is in device pixels and is taken anew for each page, since pages may differ in
        // size.
        paintPage(painter, page, QRectF(0, 0, paper.width(), paper.height()));
    }
    painter.end();
}

} // namespace report

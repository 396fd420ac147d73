#include "report/PdfExport.h"

#include "report/PageRenderer.h"
#include "report/PrintPages.h"

#include <QPainter>
#include <QPdfWriter>

#include <stdexcept>

namespace report {

void writePdf(const PreparedReport& report, const QString& path, const std::vector<int>& pages)
{
    std::vector<const PreparedPage*> chosen;
    if (pages.empty()) {
        for (const PreparedPage& page : report.pages)
            chosen.push_back(&page);
    } else {
        for (int p : pages) {
            if (p < 1 || std::size_t(p) > report.pages.size())
                throw std::runtime_error(QStringLiteral("Page %1 does not exist: the report has pages 1 to %2")
                                             .arg(p)
                                             .arg(report.pages.size())
                                             .toStdString());
            chosen.push_back(&report.pages[std::size_t(p - 1)]);
        }
    }
    if (chosen.size() > std::size_t(maxPdfPages)) {
        QString message = QStringLiteral("A PDF/A document holds at most %1 pages, and %2 were chosen: ")
                              .arg(maxPdfPages)
                              .arg(chosen.size());
        if (pages.empty())
            message += QStringLiteral("save the pages in parts, for example 1-%1 and %2-%3")
                           .arg(maxPdfPages)
                           .arg(maxPdfPages + 1)
                           .arg(chosen.size());
        else
            message += QStringLiteral("choose fewer pages");
        throw std::runtime_error(message.toStdString());
    }

    QPdfWriter writer(path);
    writer.setTitle(report.title);
    writer.setCreator(QStringLiteral("Dikelon"));
    // PDF/A-1b: municipalities take declarations for filing in this archival form (fonts
    // embedded, no transparency, metadata in XMP).
    writer.setPdfVersion(QPagedPaintDevice::PdfVersion_A1b);
    writer.setResolution(1200);
    const PreparedPage blank;
    const PreparedPage& first = chosen.empty() ? blank : *chosen.front();
    writer.setPageLayout(pageLayoutFor(first, QPageSize::ExactMatch));

    QPainter painter;
    if (!painter.begin(&writer))
        throw std::runtime_error(QStringLiteral("Cannot create file %1").arg(path).toStdString());
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        const PreparedPage& page = *chosen[i];
        if (i > 0) {
            writer.setPageLayout(pageLayoutFor(page, QPageSize::ExactMatch));
            writer.newPage();
        }
        const QRect paint = writer.pageLayout().paintRectPixels(writer.resolution());
        paintPage(painter, page, QRectF(0, 0, paint.width(), paint.height()));
    }
    if (!painter.end())
        throw std::runtime_error(QStringLiteral("Cannot create file %1").arg(path).toStdString());
}

} // namespace report

#include "report/PdfExport.h"

#include "report/PageRenderer.h"
#include "report/PrintPages.h"

#include <QPainter>
#include <QPdfWriter>

#include <stdexcept>

namespace report {

void writePdf(const PreparedReport& report, const QString& path)
{
    QPdfWriter writer(path);
    writer.setTitle(report.title);
    writer.setCreator(QStringLiteral("Dikelon"));
    // PDF/A-1b: municipalities take declarations for filing in this archival form (fonts
    // embedded, no transparency, metadata in XMP).
    writer.setPdfVersion(QPagedPaintDevice::PdfVersion_A1b);
    writer.setResolution(1200);
    const PreparedPage blank;
    const PreparedPage& first = report.pages.empty() ? blank : report.pages.front();
    writer.setPageLayout(pageLayoutFor(first, QPageSize::ExactMatch));

    QPainter painter;
    if (!painter.begin(&writer))
        throw std::runtime_error(QStringLiteral("Cannot create file %1").arg(path).toStdString());
    for (std::size_t i = 0; i < report.pages.size(); ++i) {
        const PreparedPage& page = report.pages[i];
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

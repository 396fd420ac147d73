#pragma once

#include "report/PageSource.h"
#include "report/PreparedReport.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <map>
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
// file cannot be created or put in place (then ": " and why, "cartella di sola lettura"), "Cannot write file <path>: <reason>" when writing it
// fails; refuses before building or creating anything more than maxPdfPages pages (with advice
// worded for `place`) and a page larger than maxPageMm. Pages not built yet are built as they
// are written, and let go after (BuildFailed when that fails).
void writePdf(PageSource& report, const QString& path, const std::vector<int>& pages = {},
              PdfPlace place = PdfPlace::Preview);
inline void writePdf(const PreparedReport& report, const QString& path, const std::vector<int>& pages = {},
                     PdfPlace place = PdfPlace::Preview)
{
    ReadyPages ready(report);
    writePdf(ready, path, pages, place);
}

// Told as each page of a PDF is drawn into the file.
using PdfProgress = std::function<void(int done, int total)>;
// writePdf(), telling `progress` of each page.
void writePdf(PageSource& report, const QString& path, const std::vector<int>& pages, PdfPlace place,
              const PdfProgress& progress);

// The same PDF/A-1b, in memory: what a signature is made over.
QByteArray pdfBytes(PageSource& report, const std::vector<int>& pages = {}, PdfPlace place = PdfPlace::Preview);
inline QByteArray pdfBytes(const PreparedReport& report, const std::vector<int>& pages = {},
                           PdfPlace place = PdfPlace::Preview)
{
    ReadyPages ready(report);
    return pdfBytes(ready, pages, place);
}

// Facts of our own in a PDF's XMP metadata, beside the PDF/A identification, in a namespace of
// ours that the XMP itself describes (as PDF/A asks of every schema outside its own list).
struct XmpProperty {
    QString name;          // "Numero"
    QString valueType;     // "Integer", "Text", "Date"
    QString description;
    QString value;
};
struct XmpSchema {
    QString namespaceUri;
    QString prefix;
    QString schemaName;
    std::vector<XmpProperty> properties;
};

// pdfBytes() with those facts in the XMP metadata.
QByteArray pdfBytes(PageSource& report, const std::vector<int>& pages, PdfPlace place, const XmpSchema& own);

// The values of the properties of that namespace in a PDF's XMP metadata (read from the start of
// the file, where the writer puts it); empty when there are none.
std::map<QString, QString> xmpProperties(const QByteArray& pdf, const QString& namespaceUri);

// The checks both make before anything is built or drawn: pages that exist, not too many, none
// too large. Returns the chosen pages, 0-based; throws std::runtime_error with the message.
std::vector<int> checkPdfPages(PageSource& report, const std::vector<int>& pages, PdfPlace place);
inline std::vector<int> checkPdfPages(const PreparedReport& report, const std::vector<int>& pages, PdfPlace place)
{
    ReadyPages ready(report);
    return checkPdfPages(ready, pages, place);
}

} // namespace report

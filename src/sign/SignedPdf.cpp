/*
 * Puts the signer's line in place of the signature mark on the chosen pages, renders them as a
 * PDF, signs its bytes and saves the result. writeSignedPdf() checks the page numbers first,
 * copies each page with its line, then hands the PDF to signPdf(); saving starts only once the
 * signature exists, so a failed key leaves the target untouched. The overload for a prepared
 * report wraps it in a page source and follows the same path.
 */
#include "sign/SignedPdf.h"

#include "report/Files.h"
#include "report/PageRanges.h"
#include "report/PdfExport.h"
#include "report/TextLayout.h"
#include "store/SafeSave.h"

namespace sign {

using report::PageItem;
using report::PageSource;
using report::ReadyPages;
using report::TextItem;
using report::PdfPlace;
using report::PreparedPage;
using report::PreparedReport;

QString signatureLine(const CertificateInfo& signer, const QDateTime& time)
{
    return QStringLiteral("Firmato digitalmente da %1 il %2").arg(signer.holder, italianDate(time));
}

namespace {

PreparedPage withLine(const PreparedPage& page, const QString& line)
{
    // Works on a copy: the source's page keeps its mark and can take another line later.
    PreparedPage copy = page;
    for (PageItem& item : copy.items) {
        auto* text = std::get_if<TextItem>(&item);
        if (!text || !text->text.contains(QChar(report::signatureMark)))
            continue;
        // The mark is one character and the line many, so the size is fitted only after the
        // replacement.
        text->text.replace(QChar(report::signatureMark), line);
        // The line breaks between words when the box has the height for it, and shrinks
        // when it has not.
        text->pointSize = report::fittedPointSize(*text, report::FitMode::Wrap, report::defaultMinPointSize);
    }
    return copy;
}

} // namespace

PreparedReport withSignatureLine(const PreparedReport& report, const std::vector<int>& pages, const QString& line)
{
    PreparedReport out;
    out.title = report.title;
    auto take = [&](const PreparedPage& page) { out.pages.push_back(withLine(page, line)); };
    if (pages.empty()) {
        for (const PreparedPage& page : report.pages)
            take(page);
    } else {
        for (int p : pages) {
            // Page numbers start at 1: of three pages, 0 and 4 throw, and 3 reads index 2.
            if (p < 1 || std::size_t(p) > report.pages.size())
                throw std::runtime_error(report::noSuchPageText(QString::number(p), int(report.pages.size())).toStdString());
            take(report.pages[std::size_t(p - 1)]);
        }
    }
    return out;
}

void writeSignedPdf(PageSource& report, const QString& path, const std::vector<int>& pages, const SigningKey& key,
                    const SignatureDetails& details, PdfPlace place)
{
    const std::vector<int> chosen = report::checkPdfPages(report, pages, place);
    // The line is made from details.time, which signPdf() receives too, so the page and the
    // signature are given one time.
    const QString line = signatureLine(key.info(), details.time);
    PreparedReport signedPages;
    signedPages.title = report.title();
    signedPages.pages.reserve(chosen.size());
    for (int index : chosen)
        signedPages.pages.push_back(withLine(report.page(index), line));
    const QByteArray pdf = signPdf(report::pdfBytes(signedPages, {}, place), key, details);
    try {
        store::saveFileSafely(report::localPath(path), std::span(reinterpret_cast<const std::uint8_t*>(pdf.constData()),
                                                         std::size_t(pdf.size())));
    } catch (const store::SaveError& e) {
        report::throwSaveFailure(e, path);
    }
}

void writeSignedPdf(const PreparedReport& report, const QString& path, const std::vector<int>& pages,
                    const SigningKey& key, const SignatureDetails& details, PdfPlace place)
{
    ReadyPages ready(report);
    writeSignedPdf(ready, path, pages, key, details, place);
}

} // namespace sign

/*
 * Writes chosen pages of a report as a PDF/A-1b, to a file or into memory, and reads properties
 * back out of a PDF's XMP. An export first runs checkPdfPages(), which turns 1-based page numbers
 * into 0-based indexes, and then renderPdf() paints them one after another. For a file, the bytes
 * pass through SaveDevice into a safe save, committed last and only if no write failed. When the
 * caller brings an XMP schema, the packet is made before painting with blank room in it, and
 * fillXmpDates() fills that room once the writer has set the creation date.
 */
#include "report/PdfExport.h"

#include "report/Files.h"
#include "report/PageLayout.h"
#include "report/PageRanges.h"
#include "report/PageRenderer.h"
#include "store/SafeSave.h"

#include <QBuffer>
#include <QIODevice>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <optional>
#include <stdexcept>
#include <vector>

namespace report {

namespace {

// The PDF writer's output: the temporary file of a safe save. The writer does not look at the
// results of its writes, so the first failure is kept here and fails the export at the end.
class SaveDevice : public QIODevice {
public:
    // Keeps only a reference: the SafeFile must outlive the device, so writePdf() declares it
    // first.
    explicit SaveDevice(store::SafeFile& file) : file_(file) { open(QIODevice::WriteOnly); }
    bool isSequential() const override { return true; }
    const std::optional<store::SaveError>& failure() const { return failure_; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override
    {
        // After one failure nothing more reaches the file, so no later bytes can follow a gap, and
        // the first error is the one kept.
        if (failure_)
            return -1;
        try {
            file_.write(data, std::size_t(size));
        } catch (const store::SaveError& e) {
            // The exception stops here instead of passing through Qt's code; writePdf() reads it
            // from failure() once painting is over.
            failure_ = e;
            return -1;
        }
        return size;
    }

private:
    store::SafeFile& file_;
    std::optional<store::SaveError> failure_;
};

// 1-based numbers, as tooManyPages() prints them, for a caller who named no pages.
std::vector<int> allPages(std::size_t count)
{
    std::vector<int> pages(count);
    for (std::size_t i = 0; i < count; ++i)
        pages[i] = int(i) + 1;
    return pages;
}

// More pages than one PDF/A holds: how to write them in parts, in the words of the place that
// asked. Parts can be named only when the pages follow each other.
QString tooManyPages(const std::vector<int>& chosen, PdfPlace place)
{
    QString message = QStringLiteral("Un documento PDF/A contiene al massimo %1 pagine, e ne sono state scelte %2: ")
                          .arg(maxPdfPages)
                          .arg(chosen.size());
    bool consecutive = true;
    // Consecutive means rising by exactly one: 5, 6, 7 counts, while 7, 6, 5 or 5, 5, 6 does not,
    // since no single range describes them.
    for (std::size_t i = 1; i < chosen.size() && consecutive; ++i)
        consecutive = chosen[i] == chosen[i - 1] + 1;
    if (!consecutive) {
        switch (place) {
        case PdfPlace::Preview: return message + QStringLiteral("scegline al più %1 per ogni file").arg(maxPdfPages);
        case PdfPlace::PrintDialog: return message + QStringLiteral("stampane al più %1 su ogni file").arg(maxPdfPages);
        case PdfPlace::CommandLine: return message + QStringLiteral("dai a --pages al più %1 pagine per ogni file").arg(maxPdfPages);
        }
    }
    const int first = chosen.front();
    const int last = chosen.back();
    // The n-th part, from 0, as a range of at most maxPdfPages pages. For pages 1 to 20000 the
    // parts are 1-8191, 8192-16382 and 16383-20000, the last one cut off at `last`.
    auto part = [&](int n) {
        const int from = first + n * maxPdfPages;
        return QStringLiteral("%1-%2").arg(from).arg(std::min(last, from + maxPdfPages - 1));
    };
    // Division rounded up: 20000 pages give (20000 + 8190) / 8191 = 3 parts.
    const int parts = int((chosen.size() + maxPdfPages - 1) / maxPdfPages);
    QStringList named;
    // Three ranges at most are spelled out; 30000 pages need 4 parts, so the message ends by
    // naming only the last page.
    for (int n = 0; n < std::min(parts, 3); ++n)
        named << part(n);
    QString prefix;
    switch (place) {
    case PdfPlace::Preview:
        message += QStringLiteral("salvale in più file, uno per ogni elenco scritto in \"Pagine:\" nella finestra "
                                  "\"Salva come PDF\": ");
        break;
    case PdfPlace::PrintDialog:
        message += QStringLiteral("stampale su più file, uno per ogni intervallo di pagine scelto nella finestra di "
                                  "stampa: ");
        break;
    case PdfPlace::CommandLine:
        message += QStringLiteral("scrivile in più file, uno per ogni --pages: ");
        prefix = QStringLiteral("--pages ");
        break;
    }
    // Empty except for the command line, where each range becomes an option ready to copy, such as
    // --pages 1-8191.
    for (QString& n : named)
        n.prepend(prefix);
    message += named.join(QStringLiteral(", poi "));
    if (parts > 3)
        message += QStringLiteral(" e così via fino a %1").arg(last);
    return message;
}

} // namespace

std::vector<int> checkPdfPages(PageSource& report, const std::vector<int>& pages, PdfPlace place)
{
    const int count = report.pageCount();
    std::vector<int> indexes;
    if (pages.empty()) {
        indexes = pageIndexes(count);
    } else {
        // The given order and any repeats are kept, so a page named twice is drawn twice and
        // counts twice towards the limit.
        for (int p : pages) {
            if (p < 1 || p > count)
                throw std::runtime_error(noSuchPageText(QString::number(p), count).toStdString());
            indexes.push_back(p - 1);
        }
    }
    // The message speaks of 1-based pages, so the full list is written out when the caller left
    // `pages` empty.
    if (indexes.size() > std::size_t(maxPdfPages))
        throw std::runtime_error(tooManyPages(pages.empty() ? allPages(std::size_t(count)) : pages, place).toStdString());
    // Asks only for sizes, which a source tells without building, so a refusal costs no page
    // build.
    for (std::size_t i = 0; i < indexes.size(); ++i) {
        const QSizeF size = report.pageSize(indexes[i]);
        // 32 767 units at 1 200 to the inch come to about 693.6 mm, which is the bound the message
        // explains. The resolution set in renderPdf() has to agree with it.
        if (size.width() > maxPageMm || size.height() > maxPageMm)
            throw std::runtime_error(QStringLiteral("La pagina %1 misura %2 × %3 mm, e una pagina PDF/A misura al più "
                                                    "%4 mm per lato: un file PDF/A non contiene numeri oltre 32 767, e "
                                                    "le pagine vi sono disegnate in 1 200esimi di pollice")
                                         .arg(pages.empty() ? int(i) + 1 : pages[i])
                                         .arg(size.width())
                                         .arg(size.height())
                                         .arg(maxPageMm)
                                         .toStdString());
    }
    return indexes;
}

namespace {

// Where the creation date goes in our XMP: filled in once the writer has put its own date in the
// document information, so that the two agree as PDF/A asks. Spaces between attributes are free.
constexpr char kDatesAt[] = "xmp:CreatorTool=\"Dikelon\"";
// The longest text fillXmpDates() writes is 86 characters: two attributes of 43 each, with a zone
// such as +01:00. Longer attributes would need more room here.
constexpr int kDatesRoom = 100;

QString xmlText(const QString& text)
{
    // Double quotes are escaped too, so the result fits both element text and the double-quoted
    // attributes below.
    return text.toHtmlEscaped();
}

// The whole XMP packet: what the writer puts there by itself, and our schema with its description.
QByteArray xmpPacket(const QString& title, const XmpSchema& own)
{
    QString x;
    x += QStringLiteral("<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
                        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
                        "  <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                        "    <rdf:Description xmlns:dc=\"http://purl.org/dc/elements/1.1/\" rdf:about=\"\">\n"
                        "      <dc:title>\n        <rdf:Alt>\n          <rdf:li xml:lang=\"x-default\">");
    // The same title that renderPdf() gives the writer, because PDF/A wants the XMP and the
    // document information to agree.
    x += xmlText(title);
    x += QStringLiteral("</rdf:li>\n        </rdf:Alt>\n      </dc:title>\n    </rdf:Description>\n"
                        "    <rdf:Description xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" rdf:about=\"\" ");
    // fillXmpDates() looks for this marker with exactly this run of spaces behind it; anything put
    // between them makes the export fail.
    x += QString::fromLatin1(kDatesAt) + QString(kDatesRoom, u' ') + QStringLiteral("/>\n");
    x += QStringLiteral("    <rdf:Description xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\" rdf:about=\"\" "
                        "pdf:Producer=\"Qt " QT_VERSION_STR "\"/>\n"
                        "    <rdf:Description xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\" rdf:about=\"\" "
                        "pdfaid:part=\"1\" pdfaid:conformance=\"B\"/>\n");
    // PDF/A accepts properties outside its predefined schemas only if the packet describes them:
    // namespace, prefix, and the name and type of each property.
    x += QStringLiteral("    <rdf:Description rdf:about=\"\" xmlns:pdfaExtension=\"http://www.aiim.org/pdfa/ns/extension/\" "
                        "xmlns:pdfaSchema=\"http://www.aiim.org/pdfa/ns/schema#\" "
                        "xmlns:pdfaProperty=\"http://www.aiim.org/pdfa/ns/property#\">\n"
                        "      <pdfaExtension:schemas>\n        <rdf:Bag>\n          <rdf:li rdf:parseType=\"Resource\">\n");
    // The values go in with one arg() call, so a %2 inside a schema name is not taken for a
    // placeholder.
    x += QStringLiteral("            <pdfaSchema:schema>%1</pdfaSchema:schema>\n"
                        "            <pdfaSchema:namespaceURI>%2</pdfaSchema:namespaceURI>\n"
                        "            <pdfaSchema:prefix>%3</pdfaSchema:prefix>\n"
                        "            <pdfaSchema:property>\n              <rdf:Seq>\n")
             .arg(xmlText(own.schemaName), xmlText(own.namespaceUri), xmlText(own.prefix));
    for (const XmpProperty& p : own.properties)
        x += QStringLiteral("                <rdf:li rdf:parseType=\"Resource\">\n"
                            "                  <pdfaProperty:name>%1</pdfaProperty:name>\n"
                            "                  <pdfaProperty:valueType>%2</pdfaProperty:valueType>\n"
                            "                  <pdfaProperty:category>external</pdfaProperty:category>\n"
                            "                  <pdfaProperty:description>%3</pdfaProperty:description>\n"
                            "                </rdf:li>\n")
                 .arg(xmlText(p.name), xmlText(p.valueType), xmlText(p.description));
    x += QStringLiteral("              </rdf:Seq>\n            </pdfaSchema:property>\n          </rdf:li>\n"
                        "        </rdf:Bag>\n      </pdfaExtension:schemas>\n    </rdf:Description>\n");
    x += QStringLiteral("    <rdf:Description rdf:about=\"\" xmlns:%1=\"%2\">\n").arg(own.prefix, xmlText(own.namespaceUri));
    // The prefix and name form the tags unescaped, so both must be valid XML names; only the value
    // is free text.
    for (const XmpProperty& p : own.properties)
        x += QStringLiteral("      <%1:%2>%3</%1:%2>\n").arg(own.prefix, p.name, xmlText(p.value));
    x += QStringLiteral("    </rdf:Description>\n  </rdf:RDF>\n</x:xmpmeta>\n<?xpacket end='w'?>\n");
    return x.toUtf8();
}

// Writes the creation date of the document information into the room left for it in the XMP, in
// place: no offset of the file moves.
void fillXmpDates(QByteArray& pdf, const QString& path)
{
    static const QRegularExpression created(
        QStringLiteral("/CreationDate \\(D:(\\d{4})(\\d{2})(\\d{2})(\\d{2})(\\d{2})(\\d{2})(Z|[+-]\\d{2}'\\d{2}'?)?\\)"));
    // Latin-1 maps each byte to one character, so binary data does no harm to the search. Only the
    // first 4096 bytes are looked at, and a date further on counts as missing.
    const QRegularExpressionMatch m = created.match(QString::fromLatin1(pdf.left(4096)));
    const qsizetype at = pdf.indexOf(kDatesAt);
    if (!m.hasMatch() || at < 0)
        throw cannotWrite(path, 0);
    QString zone = m.captured(7);
    // Turns the PDF zone into the XMP form: +01'00' becomes +0100, then +01:00. A lone Z or a
    // missing zone stays as it is.
    if (zone.size() > 1) {
        zone.remove(u'\'');
        zone.insert(3, u':');
    }
    const QString date = QStringLiteral("%1-%2-%3T%4:%5:%6%7")
                             .arg(m.captured(1), m.captured(2), m.captured(3), m.captured(4), m.captured(5),
                                  m.captured(6), zone);
    const QByteArray dates =
        QStringLiteral(" xmp:CreateDate=\"%1\" xmp:ModifyDate=\"%1\"").arg(date).toLatin1();
    // sizeof counts the closing zero of the array, hence the - 1: this is the first blank after
    // the marker.
    const qsizetype room = at + qsizetype(sizeof kDatesAt) - 1;
    // Nothing is overwritten unless the whole room is still blank and the dates fit in it.
    if (dates.size() > kDatesRoom || pdf.mid(room, kDatesRoom) != QByteArray(kDatesRoom, ' '))
        throw cannotWrite(path, 0);
    // Replaces as many bytes as it inserts; the blanks left over are plain space between
    // attributes.
    pdf.replace(room, dates.size(), dates);
}

// Paints the pages (0-based) into a PDF/A-1b on the device; `path` names the file in messages.
// Each page is taken as it is painted: one not built yet is built then, and let go once painted,
// so that a PDF of any number of pages holds one such page at a time.
void renderPdf(PageSource& report, const std::vector<int>& indexes, QIODevice& device, const QString& path,
               const QByteArray& xmp = {}, const PdfProgress& progress = {})
{
    QPdfWriter writer(&device);
    writer.setTitle(report.title());
    writer.setCreator(QStringLiteral("Dikelon"));
    // Without a packet the writer makes its own metadata.
    if (!xmp.isEmpty())
        writer.setDocumentXmpMetadata(xmp);
    // PDF/A-1b: municipalities take declarations for filing in this archival form (fonts
    // embedded, no transparency, metadata in XMP).
    writer.setPdfVersion(QPagedPaintDevice::PdfVersion_A1b);
    writer.setResolution(1200);
    // begin() opens the first page, so its size must be set before. With no pages chosen, the
    // default size of a PreparedPage gives one blank sheet.
    writer.setPageLayout(pageLayoutFor(indexes.empty() ? PreparedPage{}.sizeMm : report.pageSize(indexes.front()),
                                       QPageSize::ExactMatch));

    // Declared after the writer, so that when a page throws, the painter is destroyed while the
    // writer still exists.
    QPainter painter;
    if (!painter.begin(&writer))
        throw cannotCreate(path);
    for (std::size_t i = 0; i < indexes.size(); ++i) {
        // Must be asked before page(), which builds the page and would make the answer always
        // true.
        const bool wasBuilt = report.isBuilt(indexes[i]);
        const PreparedPage& page = report.page(indexes[i]);
        if (i > 0) {
            // The layout comes before newPage(), so that the new sheet already has this page's
            // size.
            writer.setPageLayout(pageLayoutFor(page, QPageSize::ExactMatch));
            if (!writer.newPage())
                throw cannotWrite(path, 0);
        }
        // The area inside the margins in units of 1/1200 inch: 210 mm is about 9 921 of them. Only
        // its size is used; painting starts at 0, 0.
        const QRect paint = writer.pageLayout().paintRectPixels(writer.resolution());
        paintPage(painter, page, QRectF(0, 0, paint.width(), paint.height()));
        // Pages that were built before the export stay for whoever uses them. `page` is not
        // touched after this call, and a repeated page is simply built again.
        if (!wasBuilt)
            report.release(indexes[i]);
        if (progress)
            progress(int(i) + 1, int(indexes.size()));
    }
    // Ending the painter finishes the document, so the last bytes reach the device only here.
    if (!painter.end())
        throw cannotWrite(path, 0);
}

} // namespace

void writePdf(PageSource& report, const QString& path, const std::vector<int>& pages, PdfPlace place)
{
    writePdf(report, path, pages, place, {});
}

void writePdf(PageSource& report, const QString& path, const std::vector<int>& pages, PdfPlace place,
              const PdfProgress& progress)
{
    // Runs before the temporary file is created, so refused pages leave the disk untouched.
    const std::vector<int> chosen = checkPdfPages(report, pages, place);

    // The file appears only whole: a failure anywhere (a full disk, no memory while painting, a
    // page that cannot be built) leaves the file that stood at this path as it was and no
    // temporary file.
    std::optional<store::SafeFile> file;
    // The optional lets this try cover the creation alone, reported as "cannot create", while the
    // file lives on to the end of the function.
    try {
        file.emplace(localPath(path));
    } catch (const store::SaveError& e) {
        throw cannotCreate(path, e.code);
    }
    SaveDevice device(*file);
    renderPdf(report, chosen, device, path, {}, progress);
    // Asked after renderPdf(), when the last bytes have been written, and before commit(), which
    // would otherwise put an incomplete file in place.
    if (device.failure())
        throw cannotWrite(path, device.failure()->code);
    try {
        file->commit();
    } catch (const store::SaveError& e) {
        throwSaveFailure(e, path);
    }
}

QByteArray pdfBytes(PageSource& report, const std::vector<int>& pages, PdfPlace place)
{
    const std::vector<int> chosen = checkPdfPages(report, pages, place);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // There is no path here, so the report's title stands in for it in error messages.
    renderPdf(report, chosen, buffer, report.title());
    return bytes;
}

QByteArray pdfBytes(PageSource& report, const std::vector<int>& pages, PdfPlace place, const XmpSchema& own)
{
    const std::vector<int> chosen = checkPdfPages(report, pages, place);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    renderPdf(report, chosen, buffer, report.title(), xmpPacket(report.title(), own));
    // The buffer writes into `bytes`, so it is closed before the array is edited directly.
    buffer.close();
    // Possible only now, because the writer sets the creation date while it produces the document.
    // The bytes are final after this.
    fillXmpDates(bytes, report.title());
    return bytes;
}

std::map<QString, QString> xmpProperties(const QByteArray& pdf, const QString& namespaceUri)
{
    std::map<QString, QString> out;
    // The writer puts the metadata near the start, before the pages.
    const qsizetype begin = pdf.indexOf("<x:xmpmeta");
    const qsizetype end = begin < 0 ? -1 : pdf.indexOf("</x:xmpmeta>", begin);
    if (end < 0)
        return out;
    // 12 is the length of the closing tag, which the parser needs to see a complete document.
    QXmlStreamReader xml(pdf.mid(begin, end - begin + 12));
    while (!xml.atEnd()) {
        // Matches by namespace, whatever the prefix. The schema's description is not picked up, as
        // its elements belong to the pdfaSchema and pdfaProperty namespaces.
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.namespaceUri() == namespaceUri) {
            const QString name = xml.name().toString();
            // If a name occurs twice, the later value wins.
            out[name] = xml.readElementText(QXmlStreamReader::SkipChildElements);
        }
    }
    // Malformed XML gives an empty map rather than the values read up to the error.
    if (xml.hasError())
        out.clear();
    return out;
}

} // namespace report

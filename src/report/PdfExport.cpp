#include "report/PdfExport.h"

#include "report/Files.h"
#include "report/PageRenderer.h"
#include "report/PrintPages.h"
#include "store/SafeSave.h"

#include <QBuffer>
#include <QIODevice>
#include <QPainter>
#include <QPdfWriter>

#include <optional>
#include <stdexcept>
#include <vector>

namespace report {

namespace {

// The PDF writer's output: the temporary file of a safe save. The writer does not look at the
// results of its writes, so the first failure is kept here and fails the export at the end.
class SaveDevice : public QIODevice {
public:
    explicit SaveDevice(store::SafeFile& file) : file_(file) { open(QIODevice::WriteOnly); }
    bool isSequential() const override { return true; }
    const std::optional<store::SaveError>& failure() const { return failure_; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override
    {
        if (failure_)
            return -1;
        try {
            file_.write(data, std::size_t(size));
        } catch (const store::SaveError& e) {
            failure_ = e;
            return -1;
        }
        return size;
    }

private:
    store::SafeFile& file_;
    std::optional<store::SaveError> failure_;
};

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
    auto part = [&](int n) {
        const int from = first + n * maxPdfPages;
        return QStringLiteral("%1-%2").arg(from).arg(std::min(last, from + maxPdfPages - 1));
    };
    const int parts = int((chosen.size() + maxPdfPages - 1) / maxPdfPages);
    QStringList named;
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
        for (int p : pages) {
            if (p < 1 || p > count)
                throw std::runtime_error(QStringLiteral("La pagina %1 non esiste: il rapporto ha le pagine da 1 a %2")
                                             .arg(p)
                                             .arg(count)
                                             .toStdString());
            indexes.push_back(p - 1);
        }
    }
    if (indexes.size() > std::size_t(maxPdfPages))
        throw std::runtime_error(tooManyPages(pages.empty() ? allPages(std::size_t(count)) : pages, place).toStdString());
    for (std::size_t i = 0; i < indexes.size(); ++i) {
        const QSizeF size = report.pageSize(indexes[i]);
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

// Paints the pages into a PDF/A-1b on the device; `path` names the file in messages.
void renderPdf(const QString& title, const std::vector<const PreparedPage*>& chosen, QIODevice& device,
               const QString& path)
{
    QPdfWriter writer(&device);
    writer.setTitle(title);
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
            if (!writer.newPage())
                throw cannotWrite(path, 0);
        }
        const QRect paint = writer.pageLayout().paintRectPixels(writer.resolution());
        paintPage(painter, page, QRectF(0, 0, paint.width(), paint.height()));
    }
    if (!painter.end())
        throw cannotWrite(path, 0);
}

// The chosen pages, built first where they are not yet.
std::vector<const PreparedPage*> builtPages(PageSource& report, const std::vector<int>& indexes)
{
    std::vector<const PreparedPage*> chosen;
    chosen.reserve(indexes.size());
    for (int index : indexes)
        chosen.push_back(&report.page(index));
    return chosen;
}

} // namespace

void writePdf(PageSource& report, const QString& path, const std::vector<int>& pages, PdfPlace place)
{
    // Pages not built yet are built here, before the file is created.
    const std::vector<const PreparedPage*> chosen = builtPages(report, checkPdfPages(report, pages, place));

    // The file appears only whole: a failure anywhere (a full disk, no memory while painting)
    // leaves the file that stood at this path as it was and no temporary file.
    std::optional<store::SafeFile> file;
    try {
        file.emplace(localPath(path));
    } catch (const store::SaveError&) {
        throw std::runtime_error(QStringLiteral("Cannot create file %1").arg(path).toStdString());
    }
    SaveDevice device(*file);
    renderPdf(report.title(), chosen, device, path);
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
    const std::vector<const PreparedPage*> chosen = builtPages(report, checkPdfPages(report, pages, place));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    renderPdf(report.title(), chosen, buffer, report.title());
    return bytes;
}

} // namespace report

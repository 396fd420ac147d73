#include "report/PdfExport.h"

#include "report/Files.h"
#include "report/PageRenderer.h"
#include "report/PrintPages.h"
#include "store/SafeSave.h"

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

} // namespace

void writePdf(const PreparedReport& report, const QString& path, const std::vector<int>& pages)
{
    std::vector<const PreparedPage*> chosen;
    if (pages.empty()) {
        for (const PreparedPage& page : report.pages)
            chosen.push_back(&page);
    } else {
        for (int p : pages) {
            if (p < 1 || std::size_t(p) > report.pages.size())
                throw std::runtime_error(QStringLiteral("La pagina %1 non esiste: il rapporto ha le pagine da 1 a %2")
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

    // The file appears only whole: a failure anywhere (a full disk, no memory while painting)
    // leaves the file that stood at this path as it was and no temporary file.
    std::optional<store::SafeFile> file;
    try {
        file.emplace(localPath(path));
    } catch (const store::SaveError&) {
        throw std::runtime_error(QStringLiteral("Cannot create file %1").arg(path).toStdString());
    }
    SaveDevice device(*file);
    {
        QPdfWriter writer(&device);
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
                if (!writer.newPage())
                    throw cannotWrite(path, 0);
            }
            const QRect paint = writer.pageLayout().paintRectPixels(writer.resolution());
            paintPage(painter, page, QRectF(0, 0, paint.width(), paint.height()));
        }
        if (!painter.end())
            throw cannotWrite(path, 0);
    }
    if (device.failure())
        throw cannotWrite(path, device.failure()->code);
    try {
        file->commit();
    } catch (const store::SaveError& e) {
        throwSaveFailure(e, path);
    }
}

} // namespace report

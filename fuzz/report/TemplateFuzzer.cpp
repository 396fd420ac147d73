// Templates are files a user edits by hand: the reader must refuse any damage with
// TemplateError, and whatever it accepts must build without crashing or hanging, whatever the
// bracketed names and expressions inside.

#include "report/TReport.h"
#include "report/TemplateReader.h"
#include "store/TableSchemas.h"
#include "store/TvdqMemTable.h"

#include <QByteArray>
#include <QGuiApplication>

#include <cstddef>
#include <cstdint>

namespace {

struct Tables {
    store::TvdqMemTable impresa{"TabellaImpresa", store::impresaFields()};
    store::TvdqMemTable clienti{"TabellaClienti", store::clientiFields()};
    Tables()
    {
        impresa.append();
        impresa.fieldByName("Impresa").setAsString("Rossi");
        impresa.post();
        for (int i = 0; i < 2; ++i) {
            clienti.append();
            clienti.fieldByName("Id").setAsInteger(i + 1);
            clienti.fieldByName("Denominazione").setAsString("Bianchi");
            clienti.fieldByName("Data").setAsDateTime(45000.5);
            clienti.post();
        }
    }
};

} // namespace

// Fontconfig keeps what it reads of a font for the rest of the process: not a leak of ours.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig\n";
}

// The build measures text to fit it in its boxes: that needs the fonts, so an application.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication* app = new QGuiApplication(*argc, *argv);
    (void)app;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Tables tables;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    report::Template t;
    try {
        t = report::readTemplate(bytes, QStringLiteral("fuzz.frf"), QString());
    } catch (const report::TemplateError&) {
        return 0;
    }
    // Keep a single input's work bounded: a page count in the thousands says nothing new.
    std::size_t objects = 0;
    for (const report::TemplatePage& p : t.pages)
        for (const report::Band& b : p.bands)
            objects += b.objects.size() + 1;
    if (t.pages.size() > 50 || objects > 2000)
        return 0;

    TReportDataSet clienti(QStringLiteral("ReportClienti"), &tables.clienti);
    TReportDataSet impresa(QStringLiteral("ReportImpresa"), &tables.impresa);
    TReport report;
    report.Dataset = &clienti;
    report.addDataSet(&impresa);
    report.OnGetValue = [](const QString& name, QVariant& value) {
        if (name == QLatin1StringView("CbUso1"))
            value = QStringLiteral("x");
    };
    report.setTemplate(std::move(t));
    report.PrepareReport();
    return 0;
}

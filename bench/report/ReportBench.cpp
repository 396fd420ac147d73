// The declarations of 1 000 customers built and written to PDF by the engine, against the same
// texts, lines and boxes drawn straight onto a QPdfWriter by hand-written code. Two sets of
// data: everyday values (/0), and every field of the firm and of each customer filled to its
// full size (/1), so that the default template wraps and shrinks its texts.
//
//   bench_report [--benchmark_filter=...]
//
// Counters: pages per second, and the heap that the prepared pages hold, per page.

#include "FullSizeData.h"
#include "report/Declaration.h"
#include "report/PdfExport.h"
#include "report/TReport.h"
#include "store/TvdqMemTable.h"

#include <benchmark/benchmark.h>

#include <QFont>
#include <QGuiApplication>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include <malloc.h>

namespace {

constexpr int customers = 1000;

struct Data {
    store::TvdqMemTable impresa{"TabellaImpresa", store::impresaFields()};
    store::TvdqMemTable clienti{"TabellaClienti", store::clientiFields()};
    QTemporaryDir dir;

    explicit Data(bool full)
    {
        if (full) {
            fullsize::addFirm(impresa);
            for (int i = 1; i <= customers; ++i)
                fullsize::addCustomer(clienti, i, i % 4, i % 5);
            return;
        }
        impresa.append();
        const std::pair<const char*, const char*> firm[] = {
            {"Titolare", "Mario Rossi"}, {"Impresa", "Rossi Impianti Gas S.r.l."}, {"Settore", "Impianti gas"},
            {"Via", "Via Garibaldi"}, {"Civico", "128"}, {"Comune", "Reggio nell'Emilia"}, {"Provincia", "RE"},
            {"Telefono", "0522 123456"}, {"PartitaIVA", "01234567890"}, {"Registro", "Reggio Emilia"},
            {"NumeroRegistro", "RE-254117"}, {"Estremi", "Abilitazione n. 4471"}};
        for (auto [f, v] : firm)
            impresa.fieldByName(f).setAsString(v);
        impresa.post();
        for (int i = 1; i <= customers; ++i) {
            clienti.append();
            clienti.fieldByName("Id").setAsInteger(i);
            clienti.fieldByName("Denominazione").setAsString("Cliente numero " + std::to_string(i) + " s.n.c.");
            clienti.fieldByName("Indirizzo").setAsString("Via Emilia " + std::to_string(i));
            clienti.fieldByName("Comune").setAsString("Scandiano");
            clienti.fieldByName("Telefono").setAsString("0522 987654");
            clienti.fieldByName("Tenuta").setAsString(i % 3 ? "UNI 7129-1:2015" : "");
            clienti.fieldByName("Uso").setAsInteger(i % 4);
            clienti.fieldByName("Opera").setAsInteger(i % 5);
            clienti.fieldByName("ComuneOpera").setAsString("Casalgrande");
            clienti.fieldByName("ViaOpera").setAsString("Via Statale 467");
            clienti.fieldByName("CivicoOpera").setAsString("12");
            clienti.fieldByName("ProvinciaOpera").setAsString("RE");
            clienti.fieldByName("Data").setAsDateTime(45000 + i % 300);
            clienti.fieldByName("Loco").setAsString("Reggio nell'Emilia");
            clienti.post();
        }
    }
};

Data& data(bool full)
{
    static Data everyday(false);
    static Data fullSize(true);
    return full ? fullSize : everyday;
}

struct Bound {
    Data& d;
    TReportDataSet reportClienti{QStringLiteral("ReportClienti"), &d.clienti};
    TReportDataSet reportImpresa{QStringLiteral("ReportImpresa"), &d.impresa};
    TReport report;

    explicit Bound(bool full) : d(data(full))
    {
        report::bindDeclaration(report, reportClienti, reportImpresa);
        report.onError = [](const QString& message) { qFatal("%s", qPrintable(message)); };
        report.LoadFromFile(QStringLiteral(DEFAULT_TEMPLATE));
    }
};

std::size_t heapInUse()
{
    return mallinfo2().uordblks;
}

void BM_EngineBuildAndPdf(benchmark::State& state)
{
    Bound b(state.range(0) != 0);
    const QString out = b.d.dir.filePath(QStringLiteral("engine.pdf"));
    double bytesPerPage = 0;
    for (auto _ : state) {
        const std::size_t before = heapInUse();
        if (!b.report.PrepareReport())
            state.SkipWithError("build failed");
        const std::size_t pages = b.report.preparedReport().pages.size();
        bytesPerPage = double(heapInUse() - before) / double(pages);
        report::writePdf(b.report.preparedReport(), out);
        b.report.setPreparedReport({});
    }
    state.counters["pages/s"] = benchmark::Counter(double(customers), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["KiB/page"] = bytesPerPage / 1024.0;
}

void BM_EngineBuildOnly(benchmark::State& state)
{
    Bound b(state.range(0) != 0);
    for (auto _ : state) {
        b.report.PrepareReport();
        benchmark::DoNotOptimize(b.report.preparedReport().pages.data());
    }
    state.counters["pages/s"] = benchmark::Counter(double(customers), benchmark::Counter::kIsIterationInvariantRate);
}

// The baseline: the same page contents drawn by hand-written code onto the PDF, with the texts
// already made and no display list in between.
void BM_DirectPdf(benchmark::State& state)
{
    Bound b(state.range(0) != 0);
    b.report.PrepareReport();
    std::vector<report::PreparedPage> pages = b.report.preparedReport().pages;
    const QString out = b.d.dir.filePath(QStringLiteral("direct.pdf"));

    for (auto _ : state) {
        QPdfWriter writer(out);
        writer.setResolution(1200);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        QPainter p(&writer);
        const double perMm = writer.resolution() / 25.4;
        for (std::size_t i = 0; i < pages.size(); ++i) {
            if (i > 0)
                writer.newPage();
            for (const report::PageItem& item : pages[i].items) {
                if (const auto* t = std::get_if<report::TextItem>(&item)) {
                    QFont font(t->family);
                    font.setPointSizeF(t->pointSize);
                    font.setBold(t->bold);
                    font.setItalic(t->italic);
                    p.setFont(font);
                    p.setPen(QPen(Qt::black, 0.15 * perMm));
                    const QRectF r(t->box.x() * perMm, t->box.y() * perMm, t->box.width() * perMm, t->box.height() * perMm);
                    p.drawText(r, t->alignment | (t->wordWrap ? Qt::TextWordWrap : 0) | Qt::TextDontClip, t->text);
                    if (t->frame == report::FrameAll)
                        p.drawRect(r);
                    else if (t->frame & report::FrameBottom)
                        p.drawLine(r.bottomLeft(), r.bottomRight());
                } else if (const auto* l = std::get_if<report::LineItem>(&item)) {
                    p.setPen(QPen(Qt::black, l->width * perMm));
                    p.drawLine(QLineF(l->line.p1() * perMm, l->line.p2() * perMm));
                }
            }
        }
        p.end();
    }
    state.counters["pages/s"] = benchmark::Counter(double(customers), benchmark::Counter::kIsIterationInvariantRate);
}

} // namespace

BENCHMARK(BM_EngineBuildAndPdf)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DirectPdf)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EngineBuildOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The preview over 10 000 customers, the size of a long customer list:
//   BuildReport      the whole report built once (the engine alone)
//   RenderOnePage    one page painted at 100 % into an image of the preview's size
//   PreviewFirstPage build, open the preview and paint its first page: what the user waits for
//   JumpToPage/N     Page Down to page N in an open preview and its repaint
// Target: PreviewFirstPage within 2x of BuildReport + RenderOnePage; JumpToPage/10000 as fast
// as JumpToPage/1.

#include "report/Declaration.h"
#include "report/PageRenderer.h"
#include "preview/PreviewWindow.h"
#include "ui/ErrorBox.h"
#include "report/TReport.h"

#include "store/TableSchemas.h"
#include "store/TvdqMemTable.h"

#include <QApplication>
#include <QPainter>
#include <QScrollBar>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int customers = 10000;

struct Declarations {
    store::TvdqMemTable impresa{"TabellaImpresa", store::impresaFields()};
    store::TvdqMemTable clienti{"TabellaClienti", store::clientiFields()};
    TReportDataSet reportClienti{QStringLiteral("ReportClienti"), &clienti};
    TReportDataSet reportImpresa{QStringLiteral("ReportImpresa"), &impresa};
    TReport report;

    Declarations()
    {
        impresa.append();
        impresa.fieldByName("Impresa").setAsString("Gas Sicuro S.r.l.");
        impresa.fieldByName("Titolare").setAsString("Mario Bianchi");
        impresa.fieldByName("NumeroRegistro").setAsString("TO-123456");
        impresa.post();
        for (int i = 1; i <= customers; ++i) {
            clienti.append();
            clienti.fieldByName("Id").setAsInteger(i);
            clienti.fieldByName("Denominazione").setAsString("Cliente numero " + std::to_string(i));
            clienti.fieldByName("Indirizzo").setAsString("Via Roma " + std::to_string(i));
            clienti.fieldByName("Comune").setAsString("Torino");
            clienti.fieldByName("Tenuta").setAsString("Prova di tenuta eseguita a 50 mbar");
            clienti.fieldByName("ComuneOpera").setAsString("Torino");
            clienti.fieldByName("Uso").setAsInteger(i % 4);
            clienti.fieldByName("Opera").setAsInteger(i % 5);
            clienti.post();
        }
        report::bindDeclaration(report, reportClienti, reportImpresa);
        report.onError = [](const QString& message) { qFatal("%s", qPrintable(message)); };
        report.LoadFromFile(QStringLiteral(DIKELON_TEMPLATE));
    }

    void build()
    {
        if (!report.PrepareReport() || report.preparedReport().pages.size() != std::size_t(customers))
            qFatal("the build did not give one page per customer");
    }
};

Declarations& declarations()
{
    static Declarations d;
    return d;
}

// The preview at its size on a 1280 x 1024 screen.
std::unique_ptr<preview::PreviewWindow> openPreview(const report::PreparedReport& pages)
{
    setErrorBoxInterceptor([](const QString& m) { qFatal("%s", qPrintable(m)); });
    auto preview = std::make_unique<preview::PreviewWindow>(pages);
    preview->setWindowState(Qt::WindowNoState);
    preview->resize(1280, 1000);
    preview->show();
    return preview;
}

void BuildReport(benchmark::State& state)
{
    Declarations& d = declarations();
    for (auto _ : state)
        d.build();
    state.counters["pages/s"] = benchmark::Counter(double(customers), benchmark::Counter::kIsIterationInvariantRate);
}

void RenderOnePage(benchmark::State& state)
{
    Declarations& d = declarations();
    if (d.report.preparedReport().pages.empty())
        d.build();
    const report::PreparedPage& page = d.report.preparedReport().pages.front();
    QImage image(1248, 960, QImage::Format_ARGB32_Premultiplied);
    const double perMm = image.logicalDpiX() / 25.4;
    for (auto _ : state) {
        image.fill(Qt::gray);
        QPainter painter(&image);
        const QRectF target(16, 16, page.sizeMm.width() * perMm, page.sizeMm.height() * perMm);
        painter.fillRect(target, Qt::white);
        report::paintPage(painter, page, target);
    }
}

void PreviewFirstPage(benchmark::State& state)
{
    Declarations& d = declarations();
    for (auto _ : state) {
        d.build();
        auto preview = openPreview(d.report.preparedReport());
        const QPixmap shown = preview->view()->viewport()->grab();
        benchmark::DoNotOptimize(shown.cacheKey());
        state.PauseTiming();
        preview.reset();
        state.ResumeTiming();
    }
}

void JumpToPage(benchmark::State& state)
{
    Declarations& d = declarations();
    if (d.report.preparedReport().pages.empty())
        d.build();
    auto preview = openPreview(d.report.preparedReport());
    preview::PageView* view = preview->view();
    const int target = int(state.range(0)) - 1;
    const int from = target == 0 ? 1 : target - 1;
    for (auto _ : state) {
        state.PauseTiming();
        view->goToPage(from);
        state.ResumeTiming();
        view->goToPage(target);
        const QPixmap shown = view->viewport()->grab();
        benchmark::DoNotOptimize(shown.cacheKey());
    }
    if (view->currentPage() != target)
        state.SkipWithError("the preview is not on the page asked for");
}

BENCHMARK(BuildReport)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(RenderOnePage)->Unit(benchmark::kMillisecond);
BENCHMARK(PreviewFirstPage)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(JumpToPage)->Arg(1)->Arg(customers)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

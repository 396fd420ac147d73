// "Stampa" in the main window as a user meets it, over 10 000 and 1 000 000 customers, the
// customer in the middle of the list current:
//   OnePage/N          the reference: the current customer's page built (the template already
//                      read) and painted into an image of the preview's view, at its scale
//   Stampa/N           the real handler behind the button: the template read, the preview opened
//                      (with its progress window) and its view painted for the first time
//   JumpToPage/N       Page Down in the open preview to a page not built yet and its repaint
//   PreviewMemory/N    the heap the open preview holds (heapAtOpen) and what each page built by
//                      paging through it adds (heapPerPage); the table's own memory is not in it
//   PdfAllPages        every page saved as PDF from the preview (all built through the progress
//                      window, then written), 2 000 customers
//   DikelonPdf         dikelon-pdf writing the same pages of the same folder, as a process
//   Trova/N            "Trova" from the first page for the customer at 90 % of the list, and the
//                      heap the preview holds after it (heapHeld_KiB) with the pages it built
//   TrovaByBuilding/N  the same search as it was done before: every page built up to the hit,
//                      and kept
// Targets: Stampa within 1.5x of OnePage at both sizes; PdfAllPages within 1.2x of DikelonPdf;
// heapAtOpen independent of the number of customers; Trova's heap independent of where the hit is.

#include "app/Program.h"
#include "forms/TListaClienti.h"
#include "preview/PreviewWindow.h"
#include "report/Declaration.h"
#include "report/FindText.h"
#include "report/PageRenderer.h"
#include "report/TReport.h"
#include "ui/ErrorBox.h"

#include "store/TableSchemas.h"
#include "store/TvdqBinaryStreamFormat.h"
#include "store/TvdqMemTable.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QPaintEvent>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QToolButton>

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <numeric>
#include <optional>

namespace {

constexpr int pdfCustomers = 2000;

double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::size_t heapInUse()
{
    const struct mallinfo2 m = ::mallinfo2();
    return m.uordblks + m.hblkhd;
}

// A program folder with `customers` customers, the firm and the default template.
void writeFolder(const QString& dir, int customers)
{
    QDir().mkpath(dir + "Tabelle");
    QDir().mkpath(dir + "Moduli");
    store::TvdqBinaryStreamFormat format;
    {
        store::TvdqMemTable impresa("TabellaImpresa", store::impresaFields());
        impresa.append();
        impresa.fieldByName("Impresa").setAsString("Gas Sicuro S.r.l.");
        impresa.fieldByName("Titolare").setAsString("Mario Bianchi");
        impresa.fieldByName("NumeroRegistro").setAsString("TO-123456");
        impresa.post();
        impresa.SaveToFileViaFormat((dir + "Tabelle/Titolare.dat").toStdString(), format);
    }
    {
        store::TvdqMemTable clienti("TabellaClienti", store::clientiFields());
        for (int i = 1; i <= customers; ++i) {
            clienti.append();
            clienti.fieldByName("Id").setAsInteger(i);
            clienti.fieldByName("Denominazione").setAsString("Cliente numero " + std::to_string(i));
            clienti.fieldByName("Indirizzo").setAsString("Via Roma " + std::to_string(i % 300));
            clienti.fieldByName("Comune").setAsString("Torino");
            clienti.fieldByName("Tenuta").setAsString("Prova di tenuta eseguita a 50 mbar");
            clienti.fieldByName("ComuneOpera").setAsString("Torino");
            clienti.fieldByName("Uso").setAsInteger(i % 4);
            clienti.fieldByName("Opera").setAsInteger(i % 5);
            clienti.post();
        }
        clienti.SaveToFileViaFormat((dir + "Tabelle/Clienti.dat").toStdString(), format);
    }
    QFile::copy(QStringLiteral(DIKELON_TEMPLATE), dir + "Moduli/Modula1.frf");
}

// Such a folder, and the main window open on it with the customer in the middle current.
struct Folder {
    QTemporaryDir temp;
    std::unique_ptr<Program> program;

    explicit Folder(int customers)
    {
        writeFolder(dir(), customers);
        program = std::make_unique<Program>(dir());
        program->show();
        TListaClienti& l = lista();
        l.GrigliaClienti->selectionModel()->setCurrentIndex(
            l.SourceClienti.index(customers / 2, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // As a few seconds after start-up: the search has read the list ahead.
        l.SearchIndex.buildSome(std::numeric_limits<int>::max());
        QCoreApplication::processEvents();
    }

    QString dir() const { return temp.path() + u'/'; }
    TListaClienti& lista() { return *program->forms().ListaClienti; }
};

// Closed before the application object goes.
std::map<int, std::unique_ptr<Folder>> folders;

Folder& folder(int customers)
{
    auto& f = folders[customers];
    if (!f)
        f = std::make_unique<Folder>(customers);
    return *f;
}

// Runs `inPreview` once the preview's page view has been painted for the first time (the time
// of that paint's end is what `painted` receives), then closes the preview. Returns the time
// from `start` to the first paint, in seconds; the click that opens the preview is `open`.
class FirstPaint : public QObject {
public:
    double run(const std::function<void()>& open, const std::function<void(preview::PreviewWindow&)>& inPreview = {})
    {
        inPreview_ = inPreview;
        seconds_ = -1;
        qApp->installEventFilter(this);
        clock_.start();
        open();
        qApp->removeEventFilter(this);
        return seconds_;
    }

    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (event->type() != QEvent::Paint || seconds_ >= 0)
            return false;
        auto* view = qobject_cast<preview::PageView*>(object->parent());
        if (!view || view->viewport() != object)
            return false;
        // The paint runs when this returns; its end is taken right after it, before any other event.
        object->removeEventFilter(this);
        qApp->removeEventFilter(this);
        QCoreApplication::sendEvent(object, event);
        seconds_ = double(clock_.nsecsElapsed()) / 1e9;
        auto* preview = qobject_cast<preview::PreviewWindow*>(view->window());
        QMetaObject::invokeMethod(
            preview,
            [this, preview] {
                if (inPreview_)
                    inPreview_(*preview);
                preview->reject();
            },
            Qt::QueuedConnection);
        return true;
    }

private:
    std::function<void(preview::PreviewWindow&)> inPreview_;
    QElapsedTimer clock_;
    double seconds_ = -1;
};

// The preview's view as the first Stampa showed it: its size and the page's place in it.
struct ViewShape {
    QSize size;
    QRectF page;
};

ViewShape& shapeSeen()
{
    static ViewShape shape;
    return shape;
}

void clickStampa(Folder& f, const std::function<void(preview::PreviewWindow&)>& inPreview = {},
                 benchmark::State* state = nullptr)
{
    FirstPaint first;
    const double seconds = first.run([&] { f.lista().BtnStampa->click(); }, [&](preview::PreviewWindow& preview) {
        preview::PageView* view = preview.view();
        shapeSeen() = {view->viewport()->size(),
                       view->pageRect(view->currentPage()).translated(-view->horizontalScrollBar()->value(),
                                                                      -view->scrollY())};
        if (inPreview)
            inPreview(preview);
    });
    if (seconds < 0)
        qFatal("the preview did not paint");
    // The user's time between two clicks: what the program does between events then happens.
    QElapsedTimer idle;
    idle.start();
    while (idle.elapsed() < 20)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (state)
        state->SetIterationTime(seconds);
}

void Stampa(benchmark::State& state)
{
    Folder& f = folder(int(state.range(0)));
    clickStampa(f);   // warm-up: fonts, styles, icons
    for (auto _ : state)
        clickStampa(f, {}, &state);
    if (f.lista().TabellaClienti.recNo() != int(state.range(0)) / 2)
        state.SkipWithError("the cursor moved");
}

void OnePage(benchmark::State& state)
{
    Folder& f = folder(int(state.range(0)));
    if (shapeSeen().size.isEmpty())
        clickStampa(f);
    TListaClienti& l = f.lista();
    TReportDataSet clienti(QStringLiteral("ReportClienti"), &l.TabellaClienti);
    TReportDataSet impresa(QStringLiteral("ReportImpresa"), &l.TabellaImpresa);
    TReport report;
    report::bindDeclaration(report, clienti, impresa);
    report.onError = [](const QString& message) { qFatal("%s", qPrintable(message)); };
    report.LoadFromFile(f.dir() + QStringLiteral("Moduli/Modula1.frf"));
    QImage image(shapeSeen().size, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        if (!report.PreparePages() || report.pages().builtCount() != 1)
            qFatal("not one page built");
        const report::PreparedPage& page = report.pages().page(report.startPage());
        QPainter painter(&image);
        painter.fillRect(image.rect(), QColor(0x70, 0x74, 0x78));
        painter.fillRect(shapeSeen().page, Qt::white);
        report::paintPage(painter, page, shapeSeen().page);
    }
}

void JumpToPage(benchmark::State& state)
{
    Folder& f = folder(int(state.range(0)));
    clickStampa(f, [&](preview::PreviewWindow& preview) {
        preview::PageView* view = preview.view();
        preview::PreviewWindow::readAheadPages() = 0;
        for (auto _ : state) {
            view->goToPage(view->currentPage() + 1);
            view->viewport()->repaint();
        }
        preview::PreviewWindow::readAheadPages() = 8;
    });
}

void PreviewMemory(benchmark::State& state)
{
    Folder& f = folder(int(state.range(0)));
    const int paged = 1000;
    clickStampa(f);
    for (auto _ : state) {
        const std::size_t before = heapInUse();
        std::size_t open = 0, after = 0;
        int built = 0;
        clickStampa(f, [&](preview::PreviewWindow& preview) {
            open = heapInUse();
            preview::PageView* view = preview.view();
            const int start = preview.pages().builtCount();
            for (int i = 0; i < paged; ++i) {
                view->goToPage(view->currentPage() + 1);
                view->viewport()->repaint();
            }
            built = preview.pages().builtCount() - start;
            after = heapInUse();
        });
        state.counters["heapAtOpen_KiB"] = double(open - before) / 1024;
        state.counters["heapPerPage_KiB"] = double(after - open) / 1024 / std::max(built, 1);
        state.counters["pagesBuilt"] = built;
    }
}

void PdfAllPages(benchmark::State& state)
{
    Folder& f = folder(pdfCustomers);
    const QString out = f.dir() + "all.pdf";
    preview::PreviewWindow::seams().pdfPages = [](QWidget*, int count, int) {
        std::vector<int> all(static_cast<std::size_t>(count));
        std::iota(all.begin(), all.end(), 1);
        return std::optional(all);
    };
    preview::PreviewWindow::seams().fileName = [&](QWidget*, preview::PreviewSeams::FileKind, const QString&) {
        return out;
    };
    double cpu = 0;
    for (auto _ : state) {
        double seconds = 0;
        clickStampa(f, [&](preview::PreviewWindow& preview) {
            QElapsedTimer clock;
            clock.start();
            const double cpuBefore = cpuSeconds(RUSAGE_SELF);
            preview.saveAsPdf();
            cpu += cpuSeconds(RUSAGE_SELF) - cpuBefore;
            seconds = double(clock.nsecsElapsed()) / 1e9;
        });
        state.SetIterationTime(seconds);
        if (!QFile::exists(out))
            state.SkipWithError("no PDF written");
        QFile::remove(out);
    }
    state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
    preview::PreviewWindow::restoreDefaultSeams();
}

void DikelonPdf(benchmark::State& state)
{
    Folder& f = folder(pdfCustomers);
    const QString out = f.dir() + "tool.pdf";
    const double cpuBefore = cpuSeconds(RUSAGE_CHILDREN);
    for (auto _ : state) {
        QProcess tool;
        tool.setProcessChannelMode(QProcess::ForwardedChannels);
        tool.start(QCoreApplication::applicationDirPath() + "/dikelon-pdf", {f.dir(), out});
        if (!tool.waitForFinished(-1) || tool.exitCode() != 0)
            state.SkipWithError("dikelon-pdf failed");
        QFile::remove(out);
    }
    state.counters["cpu_s"] = benchmark::Counter(cpuSeconds(RUSAGE_CHILDREN) - cpuBefore, benchmark::Counter::kAvgIterations);
}

// The customer at 90 % of the list: far from the first page, as the worst search a user makes.
QString farCustomer(int customers)
{
    return QStringLiteral("Cliente numero %1").arg(customers / 10 * 9);
}

void Trova(benchmark::State& state)
{
    const int customers = int(state.range(0));
    Folder& f = folder(customers);
    clickStampa(f);
    for (auto _ : state) {
        double seconds = 0;
        std::size_t open = 0, after = 0;
        int built = 0, page = -1;
        clickStampa(f, [&](preview::PreviewWindow& preview) {
            open = heapInUse();
            const int before = preview.pages().builtCount();
            QElapsedTimer clock;
            clock.start();
            if (preview.find(farCustomer(customers), Qt::CaseSensitive, true))
                page = preview.currentPage();
            seconds = double(clock.nsecsElapsed()) / 1e9;
            built = preview.pages().builtCount() - before;
            after = heapInUse();
        });
        state.SetIterationTime(seconds);
        if (page != customers / 10 * 9 - 1)
            state.SkipWithError("not found on its page");
        state.counters["heapHeld_KiB"] = (double(after) - double(open)) / 1024;
        state.counters["pagesBuilt"] = built;
    }
}

void TrovaByBuilding(benchmark::State& state)
{
    const int customers = int(state.range(0));
    Folder& f = folder(customers);
    clickStampa(f);
    for (auto _ : state) {
        double seconds = 0;
        std::size_t open = 0, after = 0;
        int page = -1;
        clickStampa(f, [&](preview::PreviewWindow& preview) {
            open = heapInUse();
            report::PageSource& pages = preview.pages();
            QElapsedTimer clock;
            clock.start();
            for (int p = 0; p < pages.pageCount() && page < 0; ++p)
                if (report::findTextOnPage(pages.page(p), farCustomer(customers), Qt::CaseSensitive) >= 0)
                    page = p;
            seconds = double(clock.nsecsElapsed()) / 1e9;
            after = heapInUse();
        });
        state.SetIterationTime(seconds);
        if (page != customers / 10 * 9 - 1)
            state.SkipWithError("not found on its page");
        state.counters["heapHeld_KiB"] = (double(after) - double(open)) / 1024;
    }
}

BENCHMARK(OnePage)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(Stampa)->Arg(10000)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(JumpToPage)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(PreviewMemory)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(PdfAllPages)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(DikelonPdf)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Trova)->Arg(10000)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(TrovaByBuilding)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    // Headless, on a screen of 1920 x 1080 at 96 dpi, where the maximised preview shows most of a
    // page at 100 %.
    QTemporaryDir screenDir;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        QFile screen(screenDir.filePath("screen.json"));
        if (screen.open(QIODevice::WriteOnly))
            screen.write(R"({"screens": [{"name": "bench", "x": 0, "y": 0, "width": 1920, "height": 1080,
                                          "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
        screen.close();
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(screen.fileName()));
    }
    QApplication app(argc, argv);
    // bench_preview --write-folder DIR N: the folder the benchmarks use, for timing whole processes.
    if (argc == 4 && QByteArray(argv[1]) == "--write-folder") {
        writeFolder(QString::fromLocal8Bit(argv[2]) + u'/', QByteArray(argv[3]).toInt());
        return 0;
    }
    ui::setErrorBoxInterceptor([](const QString& m) { qFatal("%s", qPrintable(m)); });
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    folders.clear();
    return 0;
}

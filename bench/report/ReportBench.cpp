// The declarations of 1 000 customers built and written to PDF by the engine, against the same
// texts, lines and boxes drawn straight onto a QPdfWriter by hand-written code. Two sets of
// data: everyday values (/0), and every field of the firm and of each customer filled to its
// full size (/1), so that the default template wraps and shrinks its texts.
//
//   bench_report [--benchmark_filter=...]
//
// Counters: pages per second, and the heap that the prepared pages hold, per page.
//
// BM_PageAtTheBounds/N: one page of a template made to cost as much as the engine lets one page
// cost, each bound in turn (0 objects, 1 text, 2 fitting, 3 expressions, 4 pictures, 5 filled
// rectangles); the time of
// the build (to its refusal, where the bound stops it), of writing the page to PDF and of drawing
// it as the preview does at 100 % (counter "preview ms"), and the page's heap.
//
// BM_SignedPdf: the cost of a signed export against the unsigned one (see below).

#include "FullSizeData.h"
#include "SigningLab.h"
#include "report/Declaration.h"
#include "report/PageRenderer.h"
#include "report/PdfExport.h"
#include "sign/SignedPdf.h"
#include "sign/SigningKey.h"
#include "report/TReport.h"
#include "report/TemplateReader.h"
#include "store/TableSchemas.h"
#include "store/TvdqMemTable.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QFont>
#include <QImage>
#include <QGuiApplication>
#include <QPainter>
#include <QPdfWriter>
#include <QFileInfo>
#include <QTemporaryDir>

#include <malloc.h>

#include <memory>
#include <optional>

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

// Signing against the same pages written unsigned: declarations of the default template (1 or
// 200 pages), exported as PDF/A (`/0`), signed with a PKCS#12 file's key (`/1`) or with a key on a
// SoftHSM token (`/2`). The key is opened, and the PIN given, once before the loop, as a user does
// before the file is written; each signed export renders the pages with the signer's line, makes
// the CMS on the key and saves the file.
void BM_SignedPdf(benchmark::State& state)
{
    static std::unique_ptr<SigningLab> lab;
    static Bound b(false);
    static const bool built = b.report.PrepareReport();
    if (!built) {
        state.SkipWithError("build failed");
        return;
    }
    const int pages = int(state.range(0));
    const int source = int(state.range(1));
    std::vector<int> chosen;
    for (int p = 1; p <= pages; ++p)
        chosen.push_back(p);
    std::optional<sign::SigningKey> key;
    std::optional<sign::Pkcs11Module> token;
    try {
        if (source != 0 && !lab)
            lab = std::make_unique<SigningLab>();
        if (source == 1)
            key = sign::openPkcs12(lab->p12(), sign::Secret(SigningLab::password));
        if (source == 2) {
            token.emplace(QString::fromLatin1(SigningLab::softHsmModule));
            key = token->open(QStringLiteral("01"), sign::Secret(SigningLab::pin));
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    const QString out = b.d.dir.filePath(QStringLiteral("signed.pdf"));
    sign::SignatureDetails details;
    details.location = QStringLiteral("Reggio nell'Emilia");
    for (auto _ : state) {
        if (key)
            sign::writeSignedPdf(b.report.preparedReport(), out, chosen, *key, details);
        else
            report::writePdf(b.report.preparedReport(), out, chosen);
    }
    state.SetLabel(source == 0 ? "unsigned" : source == 1 ? "signed, file key" : "signed, SoftHSM token");
    state.counters["KiB"] = double(QFileInfo(out).size()) / 1024.0;
}

// The templates of BM_PageAtTheBounds, each over the first of the everyday customers.
QByteArray boundTemplate(int which)
{
    QByteArray objects, variables;
    switch (which) {
    case 0:   // as many objects as a template and a page hold, each a field that fits its box
        for (int i = 0; i < 10000; ++i)
            objects += "<text x=\"" + QByteArray::number(i % 10 * 18) + "\" y=\"" + QByteArray::number(i / 10 % 250) +
                       "\" width=\"18\" height=\"4\" size=\"6\">[Comune]</text>";
        break;
    case 1:   // as much text as a page holds, in boxes that make it shrink
        variables = "<variable name=\"T\" value=\"" + QByteArray("Dichiarazione di conformit\xc3\xa0 ").repeated(357) + "\"/>";
        for (int i = 0; i < 10; ++i)
            objects += "<text x=\"0\" y=\"" + QByteArray::number(i * 26) +
                       "\" width=\"180\" height=\"25\" size=\"12\" minsize=\"1\" fit=\"wrap\">[T]</text>";
        break;
    case 2:   // boxes no size fits, each searched down to the floor: stopped by the fitting bound
        for (int i = 0; i < 10000; ++i)
            objects += "<text x=\"0\" y=\"0\" width=\"1\" height=\"1\" size=\"500\" minsize=\"1\" fit=\"wrap\">"
                       "[Denominazione] [Row]</text>";
        break;
    case 4:   // as many pictures as a page holds, each a 2000 x 2000 PNG over the whole sheet
        for (int i = 0; i < 10000; ++i)
            objects += "<image x=\"0\" y=\"0\" width=\"180\" height=\"270\" file=\"scan.png\"/>";
        break;
    case 5:   // as many filled rectangles as a page holds, each over the whole sheet
        for (int i = 0; i < 10000; ++i)
            objects += "<rect x=\"0\" y=\"0\" width=\"180\" height=\"270\" fill=\"#" +
                       QByteArray::number(0x808080 + i % 100, 16) + "\"/>";
        break;
    default: {   // expressions of 2 000 characters: stopped by the bound on expressions
        QByteArray sum = "Id";
        while (sum.size() < 1990)
            sum += " + Uso";
        for (int i = 0; i < 100; ++i)
            objects += "<text x=\"0\" y=\"0\" width=\"50\" height=\"5\">[" + sum + "]</text>";
        break;
    }
    }
    return "<report>" + variables + "<page><band kind=\"MasterData\" height=\"280\" newpage=\"true\">" + objects +
           "</band></page></report>";
}

void BM_PageAtTheBounds(benchmark::State& state)
{
    Data& d = data(false);
    store::TvdqMemTable one("TabellaClienti", store::clientiFields());
    d.clienti.first();
    one.append();
    for (const char* f : {"Id", "Denominazione", "Comune", "Uso"})
        one.fieldByName(f).setAsString(d.clienti.fieldByName(f).asString());
    one.post();
    TReportDataSet reportClienti(QStringLiteral("ReportClienti"), &one);
    TReportDataSet reportImpresa(QStringLiteral("ReportImpresa"), &d.impresa);
    TReport report;
    report::bindDeclaration(report, reportClienti, reportImpresa);
    QString error;
    report.onError = [&](const QString& message) { error = message; };
    QImage scan(2000, 2000, QImage::Format_RGB32);
    for (int y = 0; y < scan.height(); ++y)
        for (int x = 0; x < scan.width(); ++x)
            scan.setPixel(x, y, (x ^ y) & 64 ? qRgb(20, 20, 140) : qRgb(255, 255, 255));
    scan.save(d.dir.filePath(QStringLiteral("scan.png")));
    report.setTemplate(report::readTemplate(boundTemplate(int(state.range(0))), QStringLiteral("bound.frf"), d.dir.path()));
    const QString out = d.dir.filePath(QStringLiteral("bound.pdf"));
    double kib = 0;
    double previewMs = 0;
    QImage screen(794, 1123, QImage::Format_ARGB32_Premultiplied);   // A4 at 96 dpi
    for (auto _ : state) {
        const std::size_t before = heapInUse();
        if (report.PrepareReport()) {
            kib = double(heapInUse() - before) / 1024.0;
            report::writePdf(report.preparedReport(), out);
            state.PauseTiming();
            QElapsedTimer clock;
            clock.start();
            screen.fill(Qt::white);
            QPainter painter(&screen);
            report::paintPage(painter, report.preparedReport().pages.at(0), QRectF(0, 0, screen.width(), screen.height()));
            painter.end();
            previewMs = double(clock.nsecsElapsed()) / 1e6;
            state.ResumeTiming();
        }
        report.setPreparedReport({});
    }
    state.SetLabel(error.isEmpty() ? std::string("built") : error.left(90).toStdString());
    state.counters["KiB/page"] = kib;
    state.counters["preview ms"] = previewMs;
}

} // namespace

BENCHMARK(BM_PageAtTheBounds)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SignedPdf)->ArgsProduct({{1, 200}, {0, 1, 2}})->Unit(benchmark::kMillisecond)->MinTime(2);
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

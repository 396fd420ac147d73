// The prepared reports whose export to PDF bench/report/pdf-peak measures, and the export itself
// as a process of its own, so that its peak memory is the export's alone.
//
//   bench_pdf_peak cases DIR            writes the prepared reports into DIR, and a data folder
//                                       DIR/folder of 8 000 customers with the default template
//   bench_pdf_peak load FILE.frp        opens one, as the preview's "Apri" does
//   bench_pdf_peak export FILE.frp OUT  opens one and saves every page as PDF, as "Salva come PDF"
//
// Each command prints its wall time in milliseconds.

#include "report/Cp1252.h"
#include "report/Files.h"
#include "report/PdfExport.h"
#include "report/PreparedReportFile.h"
#include "store/TableSchemas.h"
#include "store/TvdqBinaryStreamFormat.h"
#include "store/TvdqMemTable.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTextStream>

#include <cstdio>
#include <exception>

using namespace report;

namespace {

TextItem text(QRectF box, QString s, double pointSize = 9)
{
    TextItem t;
    t.box = box;
    t.text = std::move(s);
    t.family = QStringLiteral("Liberation Sans");
    t.pointSize = pointSize;
    t.wordWrap = true;
    return t;
}

// Words of Italian text, to the given number of UTF-8 bytes (all ASCII, so characters too).
QString words(qsizetype bytes)
{
    static const QString sentence = QStringLiteral(
        "Il sottoscritto dichiara che l'impianto di distribuzione del gas combustibile e stato realizzato in "
        "modo conforme alla regola dell'arte, tenuto conto delle condizioni di esercizio. ");
    QString out;
    out.reserve(bytes);
    while (out.size() + sentence.size() <= bytes)
        out += sentence;
    out += sentence.left(bytes - out.size());
    return out;
}

void writeCases(const QString& dir)
{
    // One text of 20 MB in a box the size of the sheet: far more than any page can show.
    PreparedReport huge;
    huge.title = QStringLiteral("Un testo di 20 MB");
    PreparedPage page;
    page.items.push_back(text({15, 15, 180, 267}, words(20'000'000)));
    huge.pages.push_back(std::move(page));
    SavePreparedReport(huge, dir + QStringLiteral("/one-text-20MB.frp"));

    // 8 000 pages of 100 texts each: a page of short values, like a declaration's.
    PreparedReport many;
    many.title = QStringLiteral("8000 pagine");
    for (int p = 0; p < 8000; ++p) {
        PreparedPage sheet;
        sheet.items.reserve(100);
        for (int i = 0; i < 100; ++i)
            sheet.items.push_back(text({15 + (i % 2) * 90.0, 15 + (i / 2) * 5.2, 88, 5},
                                       QStringLiteral("Cliente %1, campo %2: Via Roma %3").arg(p + 1).arg(i + 1).arg(i)));
        many.pages.push_back(std::move(sheet));
    }
    SavePreparedReport(many, dir + QStringLiteral("/8000-pages-100-texts.frp"));

    // A data folder for dikelon-pdf: everyday values, one declaration a customer.
    const QString folder = dir + QStringLiteral("/folder/");
    QDir(dir).mkpath(QStringLiteral("folder/Tabelle"));
    QDir(dir).mkpath(QStringLiteral("folder/Moduli"));
    QFile::copy(QStringLiteral(DEFAULT_TEMPLATE), folder + QStringLiteral("Moduli/Modula1.frf"));
    store::TvdqBinaryStreamFormat format;
    store::TvdqMemTable impresa("TabellaImpresa", store::impresaFields());
    impresa.append();
    impresa.fieldByName("Impresa").setAsString("Rossi Impianti Gas S.r.l.");
    impresa.fieldByName("Titolare").setAsString("Mario Rossi");
    impresa.post();
    impresa.SaveToFileViaFormat(localPath(folder + QStringLiteral("Tabelle/Titolare.dat")), format);
    store::TvdqMemTable clienti("TabellaClienti", store::clientiFields());
    for (int i = 1; i <= 8000; ++i) {
        clienti.append();
        clienti.fieldByName("Id").setAsInteger(i);
        clienti.fieldByName("Denominazione").setAsString("Cliente numero " + std::to_string(i) + " s.n.c.");
        clienti.fieldByName("Indirizzo").setAsString("Via Emilia " + std::to_string(i));
        clienti.fieldByName("Comune").setAsString(toCp1252(QStringLiteral("Città di Castello")));
        clienti.post();
    }
    clienti.SaveToFileViaFormat(localPath(folder + QStringLiteral("Tabelle/Clienti.dat")), format);

    // One empty page: the process itself.
    PreparedReport empty;
    empty.title = QStringLiteral("Vuoto");
    empty.pages.emplace_back();
    SavePreparedReport(empty, dir + QStringLiteral("/empty.frp"));
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    QElapsedTimer clock;
    clock.start();
    try {
        if (args.size() == 3 && args[1] == QLatin1String("cases")) {
            writeCases(args[2]);
        } else if (args.size() == 3 && args[1] == QLatin1String("load")) {
            const PreparedReport report = LoadPreparedReport(args[2]);
            QTextStream(stdout) << report.pages.size() << " pages\n";
        } else if (args.size() == 4 && args[1] == QLatin1String("export")) {
            const PreparedReport report = LoadPreparedReport(args[2]);
            writePdf(report, args[3]);
        } else {
            std::fputs("usage: bench_pdf_peak cases DIR | load FILE.frp | export FILE.frp OUT.pdf\n", stderr);
            return 2;
        }
    } catch (const std::exception& e) {
        QTextStream(stderr) << "bench_pdf_peak: " << e.what() << Qt::endl;
        return 1;
    }
    QTextStream(stdout) << "ms " << clock.elapsed() << '\n';
    return 0;
}

// dikelon-pdf [--pages LIST] DIR OUT.pdf
//
// Builds the declarations from DIR/Moduli/Modula1.frf (or, when DIR has none, the installed
// template) over DIR/Tabelle/Titolare.dat and DIR/Tabelle/Clienti.dat (each when it exists) and
// writes the pages to OUT.pdf: all of them, or those of LIST, written as in the preview
// ("1,3,5-12"). Errors go to standard error with exit status 1.

#include "report/Declaration.h"
#include "report/Files.h"
#include "report/PageRanges.h"
#include "report/PdfExport.h"
#include "report/TReport.h"
#include "report/TemplateFolder.h"
#include "store/TvdqBinaryStreamFormat.h"
#include "store/TvdqMemTable.h"

#include "DikelonVersion.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTextStream>

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <optional>
#include <vector>

namespace {

int failWith(const QString& message)
{
    QTextStream(stderr) << "dikelon-pdf: " << message << Qt::endl;
    return 1;
}

const char* const kUsage =
    "usage: dikelon-pdf [--pages LIST] DIR OUT.pdf\n"
    "       dikelon-pdf --version | --help\n"
    "  Writes the declarations of the data folder DIR (the one holding Tabelle/) to OUT.pdf:\n"
    "  every page, or those of LIST, page numbers and ranges such as 1,3,5-12. The template is\n"
    "  DIR/Moduli/Modula1.frf, or the installed one when DIR has none.\n";

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::fputs("dikelon-pdf " DIKELON_VERSION "\n", stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // No window: the pages are drawn straight into the PDF.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    std::optional<QString> pageList;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1StringView("--pages") && i + 1 < args.size() && !pageList) {
            pageList = args[i + 1];
            args.remove(i, 2);
            break;
        }
        if (args[i].startsWith(QLatin1StringView("--pages=")) && !pageList) {
            pageList = args[i].mid(8);
            args.remove(i);
            break;
        }
    }
    if (args.size() != 2 || args[0].startsWith(QLatin1StringView("--")) || args[1].startsWith(QLatin1StringView("--"))) {
        std::fputs(kUsage, stderr);
        return 1;
    }
    QString dir = args.at(0);
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    const QString out = args.at(1);
    // DIR stands for the program's folder; only the installed template comes from where this
    // tool is installed.
    const QString modulePath =
        report::templateDir(dir, report::installedShareDir(QCoreApplication::applicationDirPath()), dir)
        + report::declarationTemplateName();

    try {
        store::TvdqMemTable impresa("TabellaImpresa", store::impresaFields());
        store::TvdqMemTable clienti("TabellaClienti", store::clientiFields());
        store::TvdqBinaryStreamFormat format;
        for (auto [table, path] : {std::pair{&impresa, report::firmTablePath(dir)}, std::pair{&clienti, report::customerTablePath(dir)}}) {
            if (QFile::exists(path))
                table->LoadFromFileViaFormat(report::localPath(path), format);
        }

        TReportDataSet reportClienti(QStringLiteral("ReportClienti"), &clienti);
        TReportDataSet reportImpresa(QStringLiteral("ReportImpresa"), &impresa);
        TReport report;
        report::bindDeclaration(report, reportClienti, reportImpresa);
        QString error;
        report.onError = [&error](const QString& message) {
            if (error.isEmpty())
                error = message;
        };

        report.LoadFromFile(modulePath);
        if (!error.isEmpty())
            return failWith(error);
        if (!report.PrepareReport())
            return failWith(error);
        if (report.preparedReport().pages.empty()) {
            // Say what is really missing: the template's pages, the customers, or neither.
            const QString clientiFile = report::customerTablePath(dir);
            if (report.templatePageCount() == 0)
                return failWith(QStringLiteral("the template %1 has no pages").arg(modulePath));
            if (!QFile::exists(clientiFile))
                return failWith(QStringLiteral("there are no customers: %1 does not exist").arg(clientiFile));
            if (clienti.recordCount() == 0)
                return failWith(QStringLiteral("there are no customers in %1").arg(clientiFile));
            return failWith(QStringLiteral("the template prints nothing for these tables: no band of it runs over a row"));
        }
        std::vector<int> pages;
        if (pageList) {
            const report::PageSelection chosen =
                report::parsePageRanges(*pageList, int(report.preparedReport().pages.size()));
            if (!chosen.ok())
                return failWith(QStringLiteral("--pages %1: %2").arg(*pageList, chosen.error));
            pages = chosen.pages;
        }
        report::writePdf(report.preparedReport(), out, pages, report::PdfPlace::CommandLine);
    } catch (const std::bad_alloc&) {
        return failWith(QStringLiteral("there is not enough memory to make the declarations"));
    } catch (const std::exception& e) {
        return failWith(QString::fromUtf8(e.what()));
    }
    return 0;
}

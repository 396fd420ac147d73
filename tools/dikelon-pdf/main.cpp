// dikelon-pdf DIR OUT.pdf
//
// Builds the declarations from DIR/Moduli/Modula1.frf (or, when DIR has none, the installed
// template) over DIR/Tabelle/Titolare.dat and DIR/Tabelle/Clienti.dat (each when it exists) and
// writes the pages to OUT.pdf. Errors go to standard error with exit status 1.

#include "report/Declaration.h"
#include "report/Files.h"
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

namespace {

int failWith(const QString& message)
{
    QTextStream(stderr) << "dikelon-pdf: " << message << Qt::endl;
    return 1;
}

const char* const kUsage =
    "usage: dikelon-pdf DIR OUT.pdf\n"
    "       dikelon-pdf --version | --help\n"
    "  Writes the declarations of the data folder DIR (the one holding Tabelle/) to OUT.pdf,\n"
    "  from the template DIR/Moduli/Modula1.frf, or the installed one when DIR has none.\n";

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
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fputs(kUsage, stderr);
        return 1;
    }
    QString dir = args.at(1);
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    const QString out = args.at(2);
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
        report::writePdf(report.preparedReport(), out);
    } catch (const std::bad_alloc&) {
        return failWith(QStringLiteral("there is not enough memory to make the declarations"));
    } catch (const std::exception& e) {
        return failWith(QString::fromUtf8(e.what()));
    }
    return 0;
}

// dikelon-pdf DIR OUT.pdf
//
// Builds the declarations from DIR/Moduli/Modula1.frf over DIR/Tabelle/Titolare.dat and
// DIR/Tabelle/Clienti.dat (each when it exists) and writes the pages to OUT.pdf. Errors go to
// standard error with exit status 1.

#include "report/Declaration.h"
#include "report/Files.h"
#include "report/PdfExport.h"
#include "report/TReport.h"
#include "store/TvdqBinaryStreamFormat.h"
#include "store/TvdqMemTable.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTextStream>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <new>

namespace {

int failWith(const QString& message)
{
    QTextStream(stderr) << "dikelon-pdf: " << message << Qt::endl;
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    // No window: the pages are drawn straight into the PDF.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        QTextStream(stderr) << "usage: dikelon-pdf DIR OUT.pdf\n"
                               "  Writes the declarations of the program directory DIR to OUT.pdf.\n";
        return 1;
    }
    QString dir = args.at(1);
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    const QString out = args.at(2);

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

        const QString templatePath = report::declarationTemplatePath(dir);
        report.LoadFromFile(templatePath);
        if (!error.isEmpty())
            return failWith(error);
        if (!report.PrepareReport())
            return failWith(error);
        if (report.preparedReport().pages.empty()) {
            // Say what is really missing: the template's pages, the customers, or neither.
            const QString clientiFile = report::customerTablePath(dir);
            if (report.templatePageCount() == 0)
                return failWith(QStringLiteral("the template %1 has no pages").arg(templatePath));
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

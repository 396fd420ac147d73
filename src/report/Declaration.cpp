/*
 * Builds the paths of the declaration's files and hooks a report to its two tables. Nothing is
 * read while binding: the callbacks look at the current rows when the report calls them, so they
 * follow the customer being printed.
 */
#include "report/Declaration.h"

#include "report/CheckBoxAnswers.h"
#include "report/Cp1252.h"
#include "store/TvdqMemTable.h"

namespace report {

QString firmTablePath(const QString& dataDir)
{
    return dataDir + QStringLiteral("Tabelle/Titolare.dat");
}

QString customerTablePath(const QString& dataDir)
{
    return dataDir + QStringLiteral("Tabelle/Clienti.dat");
}

QString declarationTemplatePath(const QString& programDir)
{
    return programDir + QStringLiteral("Moduli/") + declarationTemplateName();
}

QString declarationTemplateName()
{
    return QStringLiteral("Modula1.frf");
}

void bindDeclaration(TReport& report, TReportDataSet& customers, TReportDataSet& firm)
{
    report.Title = QStringLiteral("Dichiarazione");
    report.Dataset = &customers;
    report.addDataSet(&firm);
    // The callbacks keep references to both tables, so each DataSet must be set before this call
    // and live as long as the report may call them.
    store::TvdqMemTable& customerTable = *customers.DataSet;
    report.OnGetValue = [customer = currentRowOf(customerTable), firmRow = currentRowOf(*firm.DataSet)](
                            const QString& name, QVariant& value) { answerCheckBox(name, customer, firmRow, value); };
    report.pageName = [&customerTable] {
        const QString id = fromCp1252(customerTable.fieldByName("Id").asString()).trimmed();
        const QString name = fromCp1252(customerTable.fieldByName("Denominazione").asString()).simplified();
        // The outer trimmed drops the joining blank when the number or the name is empty.
        return (id + QLatin1Char(' ') + name).trimmed();
    };
    report.pagePlace = [&customerTable] {
        return fromCp1252(customerTable.fieldByName("Loco").asString()).simplified();
    };
}

} // namespace report

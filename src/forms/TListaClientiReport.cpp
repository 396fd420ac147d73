// The main window's declaration report: its binding to the tables and the answers to the
// check-box variables of the template.

#include "forms/TListaClienti.h"

#include "ui/ErrorBox.h"

#include "report/CheckBoxAnswers.h"
#include "report/Cp1252.h"

bool TListaClienti::setUpReport()
{
    Report.Title = QStringLiteral("Dichiarazione");
    Report.Dataset = &ReportClienti;
    Report.addDataSet(&ReportImpresa);
    Report.OnGetValue = [this](const QString& ParName, QVariant& ParValue) { ReportGetValue(ParName, ParValue); };
    Report.onError = [](const QString& message) { reportError(message); };
    // A page is named after its customer, for the file name of that page's PDF.
    Report.pageName = [this] {
        const QString id = report::fromCp1252(TabellaClienti.fieldByName("Id").asString()).trimmed();
        const QString name = report::fromCp1252(TabellaClienti.fieldByName("Denominazione").asString()).simplified();
        return (id + QLatin1Char(' ') + name).trimmed();
    };
    Report.pagePlace = [this] {
        return report::fromCp1252(TabellaClienti.fieldByName("Loco").asString()).simplified();
    };
    return true;
}

void TListaClienti::ReportGetValue(const QString& ParName, QVariant& ParValue)
{
    report::answerCheckBox(ParName, report::currentRowOf(TabellaClienti), report::currentRowOf(TabellaImpresa),
                           ParValue);
}

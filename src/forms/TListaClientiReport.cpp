// The main window's declaration report: its binding to the tables and the answers to the
// check-box variables of the template.

#include "forms/TListaClienti.h"

#include "ui/ErrorBox.h"

#include "report/CheckBoxAnswers.h"

bool TListaClienti::setUpReport()
{
    Report.Title = QStringLiteral("Dichiarazione");
    Report.Dataset = &ReportClienti;
    Report.addDataSet(&ReportImpresa);
    Report.OnGetValue = [this](const QString& ParName, QVariant& ParValue) { ReportGetValue(ParName, ParValue); };
    Report.onError = [](const QString& message) { reportError(message); };
    return true;
}

void TListaClienti::ReportGetValue(const QString& ParName, QVariant& ParValue)
{
    report::answerCheckBox(ParName, report::currentRowOf(TabellaClienti), report::currentRowOf(TabellaImpresa),
                           ParValue);
}

// The main window's declaration report: its binding to the tables and the answers to the
// check-box variables of the template.

#include "forms/TListaClienti.h"

#include "ui/ErrorBox.h"

#include "report/CheckBoxAnswers.h"
#include "report/Declaration.h"

bool TListaClienti::setUpReport()
{
    report::bindDeclaration(Report, ReportClienti, ReportImpresa);
    // The window's own handler gives the same answers as the binding's.
    Report.OnGetValue = [this](const QString& ParName, QVariant& ParValue) { ReportGetValue(ParName, ParValue); };
    Report.onError = [](const QString& message) { ui::reportError(message); };
    return true;
}

void TListaClienti::ReportGetValue(const QString& ParName, QVariant& ParValue)
{
    report::answerCheckBox(ParName, report::currentRowOf(TabellaClienti), report::currentRowOf(TabellaImpresa),
                           ParValue);
}

#pragma once

// The declaration of conformity as the program prints it: the default template in Moduli bound to
// the firm and customer tables. The main window, dikelon-pdf, the benchmarks and the tests all
// bind it here, so that what the tool writes is what the window prints.

#include "report/TReport.h"

#include <QString>

namespace report {

// The program's files: the tables relative to its data folder, the template relative to a
// program directory (paths ending in "/"); the template's file name inside a template folder.
QString firmTablePath(const QString& dataDir);       // Tabelle/Titolare.dat
QString customerTablePath(const QString& dataDir);   // Tabelle/Clienti.dat
QString declarationTemplatePath(const QString& programDir);   // Moduli/Modula1.frf
QString declarationTemplateName();                            // Modula1.frf

// Binds `report` to the declaration: its title, the customers as the master data set and the firm
// beside them, the check-box answers read from both tables' current rows, and each page named
// after its customer (number and name), for the file name of that page's PDF, with the place of
// its declaration (Loco), where a signature of that page says it was made. The caller sets
// onError and loads the template.
void bindDeclaration(TReport& report, TReportDataSet& customers, TReportDataSet& firm);

} // namespace report

#pragma once

#include "report/PreparedReport.h"

#include <QString>

namespace report {

// Writes the prepared pages to a PDF/A-1b, each page at its own true size, whole or not at all:
// on any failure the file that stood at the path is left as it was. Throws std::runtime_error:
// "Cannot create file <path>" when the file cannot be created or put in place, "Cannot write
// file <path>: <reason>" when writing it fails.
void writePdf(const PreparedReport& report, const QString& path);

} // namespace report

#pragma once

#include "report/PreparedReport.h"

#include <QString>

namespace report {

// Writes the prepared pages to a PDF/A-1b, each page at its own true size. Throws
// std::runtime_error("Cannot create file <path>") when the file cannot be written.
void writePdf(const PreparedReport& report, const QString& path);

} // namespace report

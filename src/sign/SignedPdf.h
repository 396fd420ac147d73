#pragma once

// A declaration saved as a signed PDF/A: the pages with the signer's line where the template
// asks for it ([FirmaDigitale]), signed, and written once, whole, after the signature is made.

#include "report/PdfExport.h"
#include "report/PreparedReport.h"
#include "sign/PdfSigner.h"

#include <vector>

namespace sign {

// "Firmato digitalmente da MARIO ROSSI il 15/03/2024".
QString signatureLine(const CertificateInfo& signer, const QDateTime& time);

// The chosen 1-based pages (all when none are given), each [FirmaDigitale] of them replaced by
// the line, its text fitted to its box again.
report::PreparedReport withSignatureLine(const report::PreparedReport& report, const std::vector<int>& pages, const QString& line);

// Writes the chosen pages, signed with the key, to `path` through a safe save: on any failure
// (of the key, the timestamp service, the disk) the file that stood there is left as it was and
// no temporary file stays. Throws SigningError or std::runtime_error with the message.
// The pages are checked as writePdf checks them (messages worded for `place`); pages of the
// source not built yet are built first (BuildFailed when that fails).
void writeSignedPdf(report::PageSource& report, const QString& path, const std::vector<int>& pages, const SigningKey& key,
                    const SignatureDetails& details, report::PdfPlace place = report::PdfPlace::Preview);
void writeSignedPdf(const report::PreparedReport& report, const QString& path, const std::vector<int>& pages,
                    const SigningKey& key, const SignatureDetails& details, report::PdfPlace place = report::PdfPlace::Preview);

} // namespace sign

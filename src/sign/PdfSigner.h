#pragma once

// A PAdES signature (ETSI EN 319 142-1, level B-B, or B-T with a timestamp) of a PDF/A-1b that
// keeps it PDF/A-1b: an incremental update with a classic cross-reference table, the trailer's
// /Info and first /ID kept; an invisible, printable signature widget with an empty appearance
// and no font; a DER CMS (ETSI.CAdES.detached) whose signed attributes are content-type,
// message-digest and signing-certificate-v2, and no signing-time (the time is in /M).

#include "sign/SigningKey.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace sign {

struct SignatureDetails {
    QString reason = QStringLiteral("Dichiarazione di conformità");
    QString location;
    QDateTime time = QDateTime::currentDateTime();
    // An RFC 3161 timestamp service (http or https); empty: none, and no network access.
    QString timestampUrl;
};

// The signed file: `pdf` unchanged, followed by the update that signs it. Throws SigningError
// when the key fails, the timestamp service cannot be reached or the file is not one this
// program wrote; nothing is written anywhere.
QByteArray signPdf(const QByteArray& pdf, const SigningKey& key, const SignatureDetails& details);

// The bytes of a PDF date: D:20240315103000+01'00'.
QByteArray pdfDate(const QDateTime& time);

} // namespace sign

#pragma once

#include <QByteArray>
#include <QString>

namespace sign {

// Throws SigningError, naming it, unless `url` is a whole http:// or https:// address.
void checkTimestampUrl(const QString& url);

// Asks the RFC 3161 timestamp service at `url` (http or https) to stamp a SHA-256 digest and
// returns the DER of the token it grants. Throws SigningError, naming the address, when the
// service cannot be reached, refuses, answers for another digest, answers more than 1 MiB, or has
// not answered in full `timeoutMs` after the request (saying so in seconds). Runs a local event loop.
QByteArray fetchTimestampToken(const QString& url, const QByteArray& sha256, int timeoutMs = 30000);

} // namespace sign

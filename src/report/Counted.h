#pragma once

#include <QString>

namespace report {

// A count in words: `one` for 1 ("1 file mancante"), otherwise `many` with the number in %1
// ("%1 file mancanti"), since Italian agrees the noun and its words with one.
inline QString counted(long long n, const QString& one, const QString& many)
{
    return n == 1 ? one : many.arg(n);
}

} // namespace report

/*
 * Turns a typed list of pages into ascending page numbers, or into an Italian message saying why
 * it was refused. The list is split at commas, each number is checked against the page count, and
 * the first bad part ends the parse with no pages.
 */
#include "report/PageRanges.h"

#include <QList>

#include <algorithm>

namespace report {

namespace {

// A page number within 1..pageCount, or 0 with the reason in error.
int pageNumber(QStringView part, int pageCount, QString& error)
{
    if (part.isEmpty()) {
        error = QStringLiteral("Manca un numero di pagina");
        return 0;
    }
    // Digits are checked by hand because toLongLong would also take a sign, as in "+3".
    for (QChar c : part) {
        if (c < u'0' || c > u'9') {
            error = QStringLiteral("\"%1\" non è un numero di pagina").arg(part);
            return 0;
        }
    }
    bool ok = false;
    // More than nine digits leaves ok false, so the number is refused and n always fits an int.
    const qlonglong n = part.length() > 9 ? -1 : part.toLongLong(&ok);
    if (!ok || n < 1 || n > pageCount) {
        error = noSuchPageText(part.toString(), pageCount);
        return 0;
    }
    return int(n);
}

} // namespace

QString noSuchPageText(const QString& page, int pageCount)
{
    return QStringLiteral("La pagina %1 non esiste: il rapporto ha le pagine da 1 a %2").arg(page).arg(pageCount);
}

PageSelection parsePageRanges(QStringView text, int pageCount)
{
    PageSelection result;
    if (text.trimmed().isEmpty()) {
        result.error = QStringLiteral("Nessuna pagina indicata");
        return result;
    }
    // One flag per page, with index 0 unused, sorts and removes duplicates: "5,1-3,2" gives 1, 2,
    // 3, 5.
    std::vector<bool> chosen(std::size_t(std::max(pageCount, 0)) + 1, false);
    for (QStringView part : text.split(u',')) {
        part = part.trimmed();
        // Only the first dash splits: "1-2-3" leaves "2-3", refused as not a number, and "-3"
        // lacks its first page.
        const qsizetype dash = part.indexOf(u'-');
        int first = 0, last = 0;
        if (dash < 0) {
            first = last = pageNumber(part, pageCount, result.error);
        } else {
            first = pageNumber(part.first(dash).trimmed(), pageCount, result.error);
            if (first)
                last = pageNumber(part.sliced(dash + 1).trimmed(), pageCount, result.error);
            if (first && last && first > last)
                result.error = QStringLiteral("Nell'intervallo %1 la prima pagina viene dopo l'ultima").arg(part);
        }
        if (!result.ok()) {
            result.pages.clear();
            return result;
        }
        for (int p = first; p <= last; ++p)
            chosen[std::size_t(p)] = true;
    }
    for (int p = 1; p <= pageCount; ++p)
        if (chosen[std::size_t(p)])
            result.pages.push_back(p);
    return result;
}

} // namespace report

#pragma once

#include <QString>
#include <QStringView>

#include <vector>

namespace report {

// The pages chosen for printing, from a list such as "1,3,5-12".
struct PageSelection {
    std::vector<int> pages;   // 1-based, ascending, each once
    QString error;            // why the text was refused; empty when it was accepted
    bool ok() const { return error.isEmpty(); }
};

// Accepts page numbers and ranges "a-b" (a <= b) separated by commas, blanks allowed around
// each part, every page within 1..pageCount. Anything else is refused with a reason.
PageSelection parsePageRanges(QStringView text, int pageCount);

// "La pagina <page> non esiste: il rapporto ha le pagine da 1 a <pageCount>".
QString noSuchPageText(const QString& page, int pageCount);

} // namespace report

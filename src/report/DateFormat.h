#pragma once

#include <QLocale>
#include <QString>

namespace report {

// The user's short date format with the year in four digits: how the program shows a date, in
// the tables' texts and on the page alike.
inline QString shortDateFormat(const QLocale& locale)
{
    QString format = locale.dateFormat(QLocale::ShortFormat);
    if (!format.contains(QStringLiteral("yyyy")))
        format.replace(QStringLiteral("yy"), QStringLiteral("yyyy"));
    return format;
}

} // namespace report

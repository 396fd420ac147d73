#pragma once

// Dates in the tables are day numbers: days since 30 December 1899 (day 0, the empty date), the
// fraction the time of day. Every conversion between them and Qt's dates starts from dayZero().

#include <QDate>
#include <QDateTime>

namespace report {

inline QDate dayZero()
{
    return QDate(1899, 12, 30);
}

// The date of a day number, its fraction left out; invalid when out of range or not finite.
QDate dateOfDayNumber(double dayNumber);
double dayNumberOf(const QDate& date);

// A date-time and back, to the millisecond (rounded), in local time.
QDateTime dateTimeOfDayNumber(double dayNumber);
double dayNumberOf(const QDateTime& dateTime);

} // namespace report

#pragma once

// The rules of the date box, apart from the widget: the layout taken from the system's
// short date format, the value shown for a stored day number, and the reading of the
// box's text back into a date. Each takes "today" explicitly so that it can be tested.

#include "report/DayNumber.h"

#include <QChar>
#include <QDate>
#include <QLocale>
#include <QString>

#include <optional>

namespace ui {

enum class Order { DayMonthYear, MonthDayYear, YearMonthDay };

// The year always has four digits, whatever the system's format says: a two-digit year would turn
// a stored 1950 into 2050 when the box is read back.
struct DateLayout {
    Order order = Order::DayMonthYear;
    QChar separator = QLatin1Char('/');

    static constexpr int textLength() { return 10; }
    // A QLineEdit input mask: digits only, separators fixed, blanks in unfilled places.
    QString inputMask() const;
    // The date as the box shows it, e.g. 05/03/2024.
    QString format(const QDate& date) const;
    // Start position and width of each part in the box's text.
    struct Span { int start; int width; };
    Span daySpan() const;
    Span monthSpan() const;
    Span yearSpan() const;
};

// The first character of the format that is not a letter; "/" when there is none.
QChar separatorOf(const QString& shortDateFormat);

// Order from the first of D, M, Y or E (either case).
DateLayout layoutFrom(const QString& shortDateFormat, QChar separator);

// The order and separator of a locale's short date format; the C locale stands for "no
// settings": day/month/year with "/".
DateLayout layoutOf(const QLocale& locale);

// The layout of the system's locale, read once per run.
const DateLayout& systemLayout();

// Day numbers count days since 30 December 1899.
using report::dateOfDayNumber;   // invalid when out of range or not finite
using report::dayNumberOf;

// The date the box shows for a stored value: today for an invalid date or the empty date 0.
QDate dateToShow(double dayNumber, const QDate& today);

// A year below 100 placed in the window from 60 years before today's year to 39 after it.
int windowedYear(int year, const QDate& today);

// Reads the box's text (blanks where nothing was typed); today for anything unreadable and for
// the empty date 30/12/1899.
QDate readDate(const QString& text, const DateLayout& layout, const QDate& today);
// The same, with nothing where the text stands for no date (31/02/2026, 00/13/2026, a blank box).
std::optional<QDate> readableDate(const QString& text, const DateLayout& layout, const QDate& today);

} // namespace ui

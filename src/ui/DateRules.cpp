/*
 * Converts between the date box's text and dates, for a layout made of a part order and a
 * separator. Reading goes through readableDate, which first takes each part from its fixed
 * position in the mask and, if that gives no usable date, scans the text for numbers in sequence.
 * Both ways end in makeDate, which widens short years and refuses impossible days. Writing pads
 * each part with zeros, so that what format produces can be read back by position. The caller
 * passes in "today"; the one state kept here is the system layout, fixed on first use.
 */
#include "ui/DateRules.h"

#include <cmath>
#include <optional>

namespace ui {

namespace {


// The blank is the fill character that inputMask names after its semicolon; the two must stay the
// same.
bool isBlank(QChar c) { return c == QLatin1Char(' '); }

std::optional<QDate> makeDate(int year, int month, int day, const QDate& today)
{
    // The value decides, not the number of digits typed: "0030" is 30 and is widened just like
    // "30".
    if (year < 100)
        year = windowedYear(year, today);
    if (year < 1 || year > 9999 || !QDate::isValid(year, month, day))
        return std::nullopt;
    return QDate(year, month, day);
}

// The digits at a part's positions, blanks ignored; nothing when the part is empty or
// holds anything but digits.
std::optional<int> partAt(const QString& text, DateLayout::Span span)
{
    int value = 0;
    int digits = 0;
    // A text shorter than the layout ends the part early instead of reading past its end.
    for (int i = span.start; i < span.start + span.width && i < text.size(); ++i) {
        const QChar c = text.at(i);
        // Skipping blanks makes "1 " and " 1" both read as 1.
        if (isBlank(c))
            continue;
        if (!c.isDigit() || c.digitValue() < 0)
            return std::nullopt;
        value = value * 10 + c.digitValue();
        ++digits;
    }
    if (digits == 0)
        return std::nullopt;
    return value;
}

// All three parts must be there: "1 /1 /30  " gives 1, 1 and 30, while an unpadded "1/1/30" fails
// at once because the day's two places hold "1/".
std::optional<QDate> readByPositions(const QString& text, const DateLayout& layout, const QDate& today)
{
    const auto day = partAt(text, layout.daySpan());
    const auto month = partAt(text, layout.monthSpan());
    const auto year = partAt(text, layout.yearSpan());
    if (!day || !month || !year)
        return std::nullopt;
    return makeDate(*year, *month, *day, today);
}

// Reads numbers and separators from left to right, skipping blanks before each. It keeps a
// reference to the text, which must outlive it. A failed number() may already have moved past some
// digits, so the callers give up then; a failed character() has passed blanks at most, so another
// test can follow it.
class Scanner {
public:
    explicit Scanner(const QString& text) : text_(text) {}

    void skipBlanks()
    {
        while (pos_ < text_.size() && isBlank(text_.at(pos_)))
            ++pos_;
    }
    std::optional<int> number()
    {
        skipBlanks();
        int value = 0;
        int digits = 0;
        while (pos_ < text_.size() && text_.at(pos_).isDigit() && text_.at(pos_).digitValue() >= 0) {
            // Four digits at most: a run such as "01012030" is refused, and the value cannot
            // overflow.
            if (++digits > 4)
                return std::nullopt;
            value = value * 10 + text_.at(pos_).digitValue();
            ++pos_;
        }
        if (digits == 0)
            return std::nullopt;
        return value;
    }
    bool character(QChar c)
    {
        skipBlanks();
        if (pos_ < text_.size() && text_.at(pos_) == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool atEnd()
    {
        skipBlanks();
        return pos_ == text_.size();
    }

private:
    const QString& text_;
    qsizetype pos_ = 0;
};

std::optional<QDate> readByNumbers(const QString& text, const DateLayout& layout, const QDate& today)
{
    Scanner scan(text);
    const auto n1 = scan.number();
    if (!n1 || !scan.character(layout.separator))
        return std::nullopt;
    const auto n2 = scan.number();
    if (!n2)
        return std::nullopt;
    // Two numbers and nothing more are a day and month of today's year: "5/3" is 5 March with the
    // day first. A second separator with no number after it, as in "5/3/", is refused further
    // down.
    if (!scan.character(layout.separator)) {
        if (!scan.atEnd())
            return std::nullopt;
        if (layout.order == Order::DayMonthYear)
            return makeDate(today.year(), *n2, *n1, today);
        // Without a year, the month comes first in both remaining orders.
        return makeDate(today.year(), *n1, *n2, today);
    }
    const auto n3 = scan.number();
    if (!n3 || !scan.atEnd())
        return std::nullopt;
    switch (layout.order) {
    case Order::DayMonthYear:
        return makeDate(*n3, *n2, *n1, today);
    case Order::MonthDayYear:
        return makeDate(*n3, *n1, *n2, today);
    case Order::YearMonthDay:
        break;
    }
    return makeDate(*n1, *n2, *n3, today);
}

} // namespace

DateLayout::Span DateLayout::daySpan() const
{
    switch (order) {
    case Order::DayMonthYear:
        return {0, 2};
    case Order::MonthDayYear:
        return {3, 2};
    case Order::YearMonthDay:
        break;
    }
    // Counted from the end of the ten characters: the day starts at 8 and the month, below, at 5,
    // as in 2024/03/05.
    return {textLength() - 2, 2};
}

DateLayout::Span DateLayout::monthSpan() const
{
    switch (order) {
    case Order::DayMonthYear:
        return {3, 2};
    case Order::MonthDayYear:
        return {0, 2};
    case Order::YearMonthDay:
        break;
    }
    return {textLength() - 5, 2};
}

DateLayout::Span DateLayout::yearSpan() const
{
    return order == Order::YearMonthDay ? Span{0, 4} : Span{6, 4};
}

QString DateLayout::inputMask() const
{
    const QString year = QStringLiteral("9999");
    const QString sep = QLatin1Char('\\') + separator;   // escaped: "." or "-" must stay literal
    const QString two = QStringLiteral("99");
    const QString body = order == Order::YearMonthDay ? year + sep + two + sep + two
                                                      : two + sep + two + sep + year;
    // With the default layout the whole mask is "99\/99\/9999; ". The space after the semicolon
    // fills the places not yet typed.
    return body + QStringLiteral("; ");
}

QString DateLayout::format(const QDate& date) const
{
    // Fixed widths keep each part at the position its span states: 5 March 2024 becomes
    // 05/03/2024. The date must be valid, since an invalid one would come out as zeros.
    const auto pad = [](int value, int width) {
        return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0'));
    };
    const QString day = pad(date.day(), 2);
    const QString month = pad(date.month(), 2);
    const QString year = pad(date.year(), 4);
    switch (order) {
    case Order::DayMonthYear:
        return day + separator + month + separator + year;
    case Order::MonthDayYear:
        return month + separator + day + separator + year;
    case Order::YearMonthDay:
        break;
    }
    return year + separator + month + separator + day;
}

QChar separatorOf(const QString& shortDateFormat)
{
    for (const QChar c : shortDateFormat) {
        if (!c.isLetter())
            return c;
    }
    return QLatin1Char('/');
}

DateLayout layoutFrom(const QString& shortDateFormat, QChar separator)
{
    DateLayout layout;
    layout.separator = separator;
    // The first letter found settles the order: "M/d/yy" is month first, "yyyy-MM-dd" year first.
    // With no such letter, the default day-first order of DateLayout stays.
    for (const QChar c : shortDateFormat) {
        const QChar u = c.toUpper();
        if (u == QLatin1Char('D')) {
            layout.order = Order::DayMonthYear;
            break;
        }
        if (u == QLatin1Char('M')) {
            layout.order = Order::MonthDayYear;
            break;
        }
        if (u == QLatin1Char('Y') || u == QLatin1Char('E')) {
            layout.order = Order::YearMonthDay;
            break;
        }
    }
    return layout;
}

DateLayout layoutOf(const QLocale& locale)
{
    if (locale.language() == QLocale::C)
        return DateLayout{};
    const QString format = locale.dateFormat(QLocale::ShortFormat);
    DateLayout l = layoutFrom(format, separatorOf(format));
    // A blank or a digit cannot stand between the parts of a masked box.
    if (l.separator.isSpace() || l.separator.isDigit())
        l.separator = QLatin1Char('/');
    return l;
}

const DateLayout& systemLayout()
{
    // QLocale() is the default locale at the moment of the first call; a later QLocale::setDefault
    // does not change this layout.
    static const DateLayout layout = layoutOf(QLocale());
    return layout;
}

QDate dateToShow(double dayNumber, const QDate& today)
{
    const QDate date = dateOfDayNumber(dayNumber);
    // Zero needs its own test, because 30/12/1899 is a valid date. The year limits keep the text
    // to four year digits.
    if (dayNumber == 0.0 || !date.isValid() || date.year() < 1 || date.year() > 9999)
        return today;
    return date;
}

// Expects a year from 0 to 99. With today in 2026 the window starts at 1966: 66 gives 1966, while
// 30 gives 1930, which lies before the start and becomes 2030. 65 becomes 2065, the last year of
// the window.
int windowedYear(int year, const QDate& today)
{
    const int start = today.year() - 60;
    int result = start / 100 * 100 + year;
    if (result < start)
        result += 100;
    return result;
}

std::optional<QDate> readableDate(const QString& text, const DateLayout& layout, const QDate& today)
{
    // 30/12/1899 is day number 0, the empty date, which the box never yields.
    auto usable = [](const std::optional<QDate>& date) { return date && dayNumberOf(*date) != 0.0; };
    // A date found by position wins; the scan gets its turn also when that date is the unusable
    // day 0.
    if (const auto date = readByPositions(text, layout, today); usable(date))
        return date;
    if (const auto date = readByNumbers(text, layout, today); usable(date))
        return date;
    return std::nullopt;
}

QDate readDate(const QString& text, const DateLayout& layout, const QDate& today)
{
    return readableDate(text, layout, today).value_or(today);
}

} // namespace ui

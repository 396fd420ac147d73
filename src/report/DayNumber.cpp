#include "report/DayNumber.h"

#include <cmath>

namespace report {

QDate dateOfDayNumber(double dayNumber)
{
    // Whole days are the date; the fraction is the time of day, also for days before 1899.
    if (!std::isfinite(dayNumber) || std::fabs(dayNumber) > 4.0e6)
        return {};
    return dayZero().addDays(static_cast<qint64>(std::trunc(dayNumber)));
}

double dayNumberOf(const QDate& date)
{
    return static_cast<double>(dayZero().daysTo(date));
}

QDateTime dateTimeOfDayNumber(double dayNumber)
{
    const double days = std::floor(dayNumber);
    const qint64 ms = std::llround((dayNumber - days) * 86400000.0);
    return QDateTime(dayZero().addDays(qint64(days)), QTime(0, 0)).addMSecs(ms);
}

double dayNumberOf(const QDateTime& dateTime)
{
    const qint64 days = dayZero().daysTo(dateTime.date());
    return double(days) + dateTime.time().msecsSinceStartOfDay() / 86400000.0;
}

} // namespace report

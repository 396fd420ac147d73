/*
 * Turns day numbers, whose fraction is the time of day, into text and back. Both writers go
 * through format, which has split break the value into a date and seconds; the parser checks its
 * fields and rebuilds the number with dayNumber. Non-finite or out-of-range values give empty
 * text, and malformed text gives nullopt.
 */
#include "store/DateText.h"

#include <cmath>
#include <cstdio>

namespace store {

namespace {
// Days from 1 January 1970 to a civil date and back (proleptic Gregorian calendar).
long long daysFromCivil(long long y, unsigned m, unsigned d)
{
    // Years are counted from March, so that the leap day falls last: February 2024 belongs to year
    // 2023.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + (long long)doe - 719468;
}

void civilFromDays(long long z, long long& y, unsigned& m, unsigned& d)
{
    z += 719468;
    // Subtracting 146096 first makes the division round down for negative days, so doe stays
    // within 0 to 146096.
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = (long long)yoe + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

const long long kEpochOffset = 25569;   // day number of 1 January 1970
} // namespace

double dayNumber(int year, int month, int day)
{
    return double(daysFromCivil(year, unsigned(month), unsigned(day)) + kEpochOffset);
}

namespace {
struct Parts {
    long long y;
    unsigned m, d;
    long long secs;
};

bool split(double value, Parts& p)
{
    // The limit keeps the cast to long long in range and years to seven digits, so format's text
    // fits its 64 bytes.
    if (!std::isfinite(value) || std::fabs(value) > 1e9) return false;
    // The whole part is the date; the fraction, taken as positive, the time of day.
    long long days = (long long)std::trunc(value);
    long long ms = std::llround(std::fabs(value - double(days)) * 86400000.0);
    // Rounding can reach a full day: 1.99999999999 gives 86400000 ms and becomes day 2 at
    // 00:00:00; negative values carry away from zero.
    if (ms >= 86400000) {
        days += value < 0 ? -1 : 1;
        ms = 0;
    }
    civilFromDays(days - kEpochOffset, p.y, p.m, p.d);
    p.secs = ms / 1000;
    return true;
}

std::string format(double value, const char* dateFormat, bool yearFirst)
{
    Parts p;
    if (!split(value, p)) return {};
    char buf[64];
    int n = yearFirst ? std::snprintf(buf, sizeof buf, dateFormat, p.y, p.m, p.d)
                      : std::snprintf(buf, sizeof buf, dateFormat, p.d, p.m, p.y);
    if (p.secs != 0)
        n += std::snprintf(buf + n, sizeof buf - std::size_t(n), " %02lld:%02lld:%02lld", p.secs / 3600, p.secs / 60 % 60,
                           p.secs % 60);
    return std::string(buf, std::size_t(n));
}
} // namespace

std::string isoDateTimeText(double value) { return format(value, "%04lld-%02u-%02u", true); }

std::string defaultDateTimeText(double value) { return format(value, "%02u/%02u/%04lld", false); }

std::optional<double> parseDateTimeText(std::string_view text)
{
    unsigned d = 0, m = 0, hh = 0, mm = 0, ss = 0;
    int y = 0;
    int used = 0;
    std::string s(text);
    if (std::sscanf(s.c_str(), "%2u/%2u/%4d%n", &d, &m, &y, &used) != 3) return std::nullopt;
    // sscanf ignores trailing characters, so the length consumed must equal the whole text, with
    // or without a time.
    if (std::size_t(used) != s.size()) {
        int more = 0;
        if (std::sscanf(s.c_str() + used, " %2u:%2u:%2u%n", &hh, &mm, &ss, &more) != 3 || std::size_t(used + more) != s.size())
            return std::nullopt;
    }
    static const unsigned monthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m < 1 || m > 12 || d < 1 || d > monthDays[m - 1] || y < 1 || hh > 23 || mm > 59 || ss > 59) return std::nullopt;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (m == 2 && d == 29 && !leap) return std::nullopt;
    const double day = dayNumber(y, int(m), int(d));
    const double time = (hh * 3600.0 + mm * 60.0 + ss) / 86400.0;
    // Before day 0 the time is subtracted, since split takes the fraction as positive: 29/12/1899
    // 06:00:00 is -1.25.
    return day < 0 ? day - time : day + time;
}

} // namespace store

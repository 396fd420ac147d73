#pragma once

// The store's own date-time text, used until the program gives the table a formatter built
// from the user's settings: dd/mm/yyyy, then " hh:mm:ss" when the time of day is not 00:00:00.

#include <optional>
#include <string>
#include <string_view>

namespace store {

std::string defaultDateTimeText(double dayNumber);

// yyyy-mm-dd, then " hh:mm:ss" when the time of day is not 00:00:00 (for exports).
std::string isoDateTimeText(double dayNumber);

// Reads the text defaultDateTimeText writes (the time part optional); nothing when it is not one.
std::optional<double> parseDateTimeText(std::string_view text);

// Day number of a calendar date (days since 30 December 1899).
double dayNumber(int year, int month, int day);

} // namespace store

#pragma once

// Text in the tables is Windows-1252 bytes; the page and the screen show QString. These two
// functions are the only way text crosses between them.

#include <QString>

#include <string>
#include <string_view>

namespace report {

// The bytes of a text field as the user reads them.
QString fromCp1252(std::string_view bytes);

// A text as the bytes of a text field; a character with no Windows-1252 byte becomes "?".
std::string toCp1252(QStringView text);

} // namespace report

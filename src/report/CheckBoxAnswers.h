#pragma once

// The answers to the declaration's check-box variables: "x" for a marked box, " " for an
// empty one, or no answer, from the current customer row and the firm row alone.

#include <QString>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace store {
class TvdqMemTable;
}

namespace report {

// Reads one field of a table's current row, by name; a field is read only when a rule needs it,
// so a name that needs no field touches no table.
struct RowReader {
    std::function<std::string(std::string_view field)> text;       // Windows-1252 bytes
    std::function<std::int32_t(std::string_view field)> integer;
};

// Reads the current row of a table through fieldByName, at the moment of each read.
RowReader currentRowOf(store::TvdqMemTable& table);

// Assigns ParValue when the name is one of the check boxes (names compared exactly, letter
// case included); leaves it as it came otherwise. The steps run in order with no early exit,
// so a mark replaces the blank given before it.
void answerCheckBox(const QString& ParName, const RowReader& customer, const RowReader& firm,
                    QVariant& ParValue);

} // namespace report

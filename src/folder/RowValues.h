#pragma once

// One row of a table as owned values by field name: what a merge keeps of a row that changed,
// compares and writes back, whatever fields the file it came from has.

#include "store/TvdqMemTable.h"

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace folder {

// One stored value, owned, as a field of any type holds it.
struct Cell {
    enum Kind { Text, Integer, Real };
    bool null = true;
    Kind kind = Text;
    std::string text;
    std::int32_t integer = 0;
    double real = 0.0;
    bool operator==(const Cell& other) const;
};

// How a field of this type holds its value.
Cell::Kind cellKindOf(store::FieldType type);

// The values of one row by field name.
struct RowValues {
    std::vector<std::string> fields;
    std::vector<Cell> cells;

    const Cell* find(const std::string& field) const;   // letter case ignored; null when missing
    Cell* find(const std::string& field);
    bool operator==(const RowValues& other) const;      // same value for every field of either
    // The fields whose values differ from `other`'s.
    std::vector<std::string> differences(const RowValues& other) const;
};

// The values of a table's row.
RowValues rowValues(const store::TvdqMemTable& table, int row);
// Sets the current (pending) row's fields to these values, field by field by name; a value the
// field cannot take is left out. `only`, when not empty, names the fields to set.
void setRowValues(store::TvdqMemTable& table, const RowValues& values, const std::vector<std::string>& only = {});

// "Denominazione «ROSSI SRL», Telefono «011»": the named fields as they are in `v`, as the user
// reads them in a question.
QString fieldsText(const RowValues& v, const std::vector<std::string>& fields);

} // namespace folder

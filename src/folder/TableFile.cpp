/*
 * Loads a program table so that it ends with usable fields even when the load fails, and repeats a
 * save when the file keeps changing under it. loadProgramTable() checks the fields with
 * missingFields() after a failure and after a success alike, and falls back on resetTable() when
 * some are lacking.
 */
#include "folder/TableFile.h"

#include "folder/RowValues.h"

#include "store/TableFile.h"

namespace folder {

namespace {

std::string joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

} // namespace

// The base class is built before the member, so the message reads `fields` before it is moved
// away.
MissingFieldsError::MissingFieldsError(std::vector<std::string> fields)
    : store::Error((fields.size() == 1 ? "Nel file manca il campo " : "Nel file mancano i campi ") + joined(fields) +
                   ", che il programma usa."),
      missing(std::move(fields))
{
}

std::vector<std::string> missingFields(const store::TvdqMemTable& table, const std::vector<store::FieldDef>& wanted)
{
    std::vector<std::string> missing;
    for (const store::FieldDef& def : wanted) {
        const int f = table.findField(def.FieldName);
        // Kinds are compared, not exact types: a SmallInt in the file will do for an Integer, a
        // text field will not.
        if (f < 0 || cellKindOf(table.fieldDef(f).DataType) != cellKindOf(def.DataType))
            missing.push_back(def.FieldName);
    }
    return missing;
}

void resetTable(store::TvdqMemTable& table, const std::vector<store::FieldDef>& fields)
{
    // Loading the bytes of an empty table replaces the field definitions as well as the rows,
    // while `table` remains the same object for whoever refers to it.
    const store::TvdqMemTable empty(table.name(), fields);
    store::TvdqBinaryStreamFormat format;
    store::loadFromBytes(table, store::saveToBytes(empty), format);
}

void loadProgramTable(store::TvdqMemTable& table, const std::vector<store::FieldDef>& fields,
                      const std::filesystem::path& path, store::TvdqBinaryStreamFormat& format)
{
    try {
        table.LoadFromFileViaFormat(path, format);
    } catch (const store::Error&) {
        // A load stopped in the field definitions leaves only the fields read before: no save
        // could then write a customer.
        if (!missingFields(table, fields).empty())
            resetTable(table, fields);
        throw;
    }
    if (std::vector<std::string> missing = missingFields(table, fields); !missing.empty()) {
        resetTable(table, fields);
        throw MissingFieldsError(std::move(missing));
    }
}

void saveReadingAgain(const std::function<void()>& save, const std::function<bool()>& merge,
                      const std::string& stillChanging, int rounds)
{
    for (int round = 1;; ++round) {
        try {
            save();
            return;
        } catch (const store::FileChangedError&) {
            // read again below
        }
        // Checked after a failed save and before another merge: with 5 rounds, `save` runs at most
        // five times and `merge` four.
        if (round >= rounds)
            throw store::Error(stillChanging);
        if (!merge())
            return;
    }
}

} // namespace folder

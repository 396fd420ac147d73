#pragma once

// A table of the program and its file: what the program knows of the file, a load that always
// leaves the table usable, and a save that reads the file again when someone else saved it.

#include "store/Error.h"
#include "store/SafeSave.h"
#include "store/TvdqBinaryStreamFormat.h"
#include "store/TvdqMemTable.h"

#include <QString>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace folder {

// What the program knows of a table's file.
struct TableFileState {
    // The version read at the last load or written by the last save: the only one a save replaces.
    store::FileIdentity identity;
    // The file could not be read: its content exists nowhere else.
    bool unreadable = false;
    // When set, told the sentence saying where the unreadable content was kept, instead of a box
    // of its own: for a caller that says it in a message of its own.
    std::function<void(const QString& sentence)> keptTold;
};

// A table file read whole whose fields are not those the program reads and writes (a damaged
// field name or type, a file made by hand). The message is in Italian, naming the fields.
class MissingFieldsError : public store::Error {
public:
    explicit MissingFieldsError(std::vector<std::string> missing);
    std::vector<std::string> missing;
};

// The fields of `wanted` that `table` lacks, or holds as another kind of value (text, whole
// number, real), in the order of `wanted`.
std::vector<std::string> missingFields(const store::TvdqMemTable& table, const std::vector<store::FieldDef>& wanted);

// `table` with the fields `fields` and no row.
void resetTable(store::TvdqMemTable& table, const std::vector<store::FieldDef>& fields);

// Loads a table of the program from its file. Whatever stops the load, the table is left with
// fields the program can use: when the file's fields are not the program's (a cut or a damaged
// byte in the field definitions, a field missing), with the program's own `fields` and no row;
// otherwise with the rows read before the failure. Throws the store's error, or
// MissingFieldsError for a file read whole without the program's fields.
void loadProgramTable(store::TvdqMemTable& table, const std::vector<store::FieldDef>& fields,
                      const std::filesystem::path& path, store::TvdqBinaryStreamFormat& format);

// Runs `save`; while someone else saved the file in between (store::FileChangedError), `merge`
// reads it again and applies this copy's changes to it (false: nothing is left to save) and the
// save is tried again, at most `rounds` times; then `stillChanging` is the error.
void saveReadingAgain(const std::function<void()>& save, const std::function<bool()>& merge,
                      const std::string& stillChanging, int rounds = 5);

} // namespace folder

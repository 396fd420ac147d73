#pragma once

// The customer list of one copy of the program: the table, what this copy changed since its file
// was read or written, what it knows of the file, and the customer counter. The main window
// shows it and asks what its merges ask; tests drive it without a window.

#include "folder/CustomerChanges.h"
#include "folder/CustomerMerge.h"
#include "folder/TableFile.h"

#include "store/TvdqBinaryStreamFormat.h"
#include "store/TvdqMemTable.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace folder {

// The highest customer number among the rows, 0 when no row has one.
std::int32_t highestId(const store::TvdqMemTable& table);

class CustomerList {
public:
    // `path`: the customer file, as the program names it.
    CustomerList(store::TvdqMemTable& table, QString path);

    store::TvdqMemTable& table() const { return table_; }
    const QString& path() const { return path_; }
    CustomerChanges& changes() { return changes_; }
    const CustomerChanges& changes() const { return changes_; }
    TableFileState& file() { return file_; }
    const TableFileState& file() const { return file_; }

    // The customer number given out last: the highest number read or merged, or given out since,
    // whichever is higher, so that this copy never gives a number twice, whatever the order of
    // the rows.
    std::int32_t counter() const { return counter_; }
    // The next customer's number; the counter moves on to it. Past the largest number it wraps
    // round, as the stored Id would.
    std::int32_t takeNumber();

    // Reads the file into the table (none: the table stays as it is, the counter 0). A file that
    // cannot be read whole counts as unreadable (kept aside at the first save), the table keeps
    // what loadProgramTable leaves and the counter the highest number read; the store's error
    // (or MissingFieldsError) is thrown.
    void load(store::TvdqBinaryStreamFormat& format);

    // Writes the table over the file: must replace only the version in the state's identity
    // (else throw store::FileChangedError and write nothing) and record there the version it
    // writes, also when a later step fails.
    using Write = std::function<void(TableFileState&)>;
    // Tells the user what a merge has to tell and asks its questions, setting their answers.
    using Resolve = std::function<void(CustomerMerge&)>;

    // Saves the list through `write`. When someone else saved the file since this copy read or
    // wrote it, it is read again, `resolve` answers the plan, and the plan is carried out before
    // the next try. Returns, when the file was read again, where each row of the table went
    // (-1: gone). A failure is thrown; the changes stay to be saved, unless the file was put in
    // place before the failure.
    std::optional<std::vector<int>> save(store::TvdqBinaryStreamFormat& format, const Write& write,
                                         const Resolve& resolve);

private:
    store::TvdqMemTable& table_;
    QString path_;
    CustomerChanges changes_;
    TableFileState file_;
    std::int32_t counter_ = 0;
};

} // namespace folder

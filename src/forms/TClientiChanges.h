#pragma once

// What this copy changed in the customer table since its file was last read or written: the rows
// added, the rows changed or deleted with the values they had in the file. A save writes them;
// when someone else saved the file meanwhile, they are applied again to the file as it now is.

#include "store/TvdqMemTable.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

// One stored value, owned, as a field of any type holds it.
struct TCell {
    enum Kind { Text, Integer, Real };
    bool null = true;
    Kind kind = Text;
    std::string text;
    std::int32_t integer = 0;
    double real = 0.0;
    bool operator==(const TCell& other) const;
};

// The values of one row by field name.
struct TRowValues {
    std::vector<std::string> fields;
    std::vector<TCell> cells;

    const TCell* find(const std::string& field) const;   // letter case ignored; null when missing
    TCell* find(const std::string& field);
    bool operator==(const TRowValues& other) const;      // same value for every field of either
    // The fields whose values differ from `other`'s.
    std::vector<std::string> differences(const TRowValues& other) const;
};

// The values of a table's row.
TRowValues rowValues(const store::TvdqMemTable& table, int row);
// Sets the current (pending) row's fields to these values, field by field by name; a value the
// field cannot take is left out. `only`, when not empty, names the fields to set.
void setRowValues(store::TvdqMemTable& table, const TRowValues& values, const std::vector<std::string>& only = {});

class TClientiChanges : private store::TableObserver {
public:
    explicit TClientiChanges(store::TvdqMemTable& table);
    ~TClientiChanges() override;
    TClientiChanges(const TClientiChanges&) = delete;
    TClientiChanges& operator=(const TClientiChanges&) = delete;

    // The table now holds what its file holds: nothing is changed any more.
    void clear();
    bool any() const { return any_; }
    // Called whenever any() may have changed.
    void setOnChange(std::function<void()> f) { onChange_ = std::move(f); }

    // The rows of the file as last read or written, by their place in it.
    int fileRows() const { return fileRows_; }
    // Where a row of the table was in the file; -1 for a row added since.
    int fileRowOf(int row) const { return origin_[std::size_t(row)]; }
    // The file's values of its rows changed or deleted since (by place in the file).
    const std::map<int, TRowValues>& before() const { return before_; }

private:
    void rowInserted(int row) override;
    void rowAboutToBeRemoved(int row) override;
    void rowRemoved(int row) override;
    void rowAboutToChange(int row) override;
    void rowChanged(int row) override;
    void reset() override;

    void keepBefore(int row);
    void changed();

    store::TvdqMemTable& table_;
    std::vector<int> origin_;
    std::map<int, TRowValues> before_;
    int fileRows_ = 0;
    bool any_ = false;
    std::function<void()> onChange_;
};

#pragma once

// The inside of a TvdqMemTable, shared by the record operations and the file reader and writer.

#include "store/Row.h"
#include "store/TvdqMemTable.h"

#include <string>
#include <vector>

namespace store {

struct TvdqMemTable::Impl {
    std::string name;
    State state = State::Browse;
    std::vector<FieldDef> fields;
    std::vector<detail::Storage> kinds;   // one per field
    detail::RowList rows;
    detail::RowPool pool;                 // holds the bytes of the rows
    int cur = -1;                         // current row, -1 when none
    bool eof = true;

    // The row being edited or built (edit and insert state).
    std::vector<detail::Value> pending;
    std::int32_t pendingStatus = 0;
    bool pendingModified = false;

    DateTimeToText toText;
    std::vector<TableObserver*> observers;

    void setFields(std::vector<FieldDef> defs);
    void compactIfWasteful(std::size_t room = std::size_t(-1));

    template <class F>
    void notify(F f)
    {
        if (observers.empty()) return;
        const auto list = observers;   // an observer may remove itself
        for (TableObserver* o : list) f(*o);
    }
    void moveCursor(int row)
    {
        cur = row;
        notify([&](TableObserver& o) { o.cursorMoved(row); });
    }
};

namespace detail {
[[noreturn]] void throwClosed();

// The file reader and writer reach the inside of a table through this.
struct TableAccess {
    static TvdqMemTable::Impl& impl(TvdqMemTable& t) { return *t.d; }
    static const TvdqMemTable::Impl& impl(const TvdqMemTable& t) { return *t.d; }
};
} // namespace detail

} // namespace store

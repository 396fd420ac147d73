#pragma once

// The in-memory table: named, typed fields, rows in the order they were added, a cursor,
// a state and a pending row while a row is edited or built.
//
// The implementation may change freely; the public interface below is what the rest of the
// program builds on. Text values are Windows-1252 bytes held in std::string.

#include "Error.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace store {

class TvdqBinaryStreamFormat;
namespace detail { struct TableAccess; }

// Type numbers as they travel in the table file.
enum class FieldType : std::uint8_t {
    Unknown = 0, String = 1, SmallInt = 2, Integer = 3, Word = 4, Boolean = 5, Float = 6,
    Currency = 7, BCD = 8, Date = 9, Time = 10, DateTime = 11, Bytes = 12, VarBytes = 13,
    AutoInc = 14, Blob = 15, Memo = 16, Graphic = 17, FmtMemo = 18, ParadoxOle = 19,
    dBaseOle = 20, TypedBinary = 21, Cursor = 22,
};

struct FieldDef {
    std::string FieldName;
    FieldType DataType = FieldType::String;
    int Size = 0;                 // characters for text, 0 otherwise
    std::string DisplayLabel;     // empty: shows the name
    std::string EditMask;
    int DisplayWidth = 0;         // 0: the default (size for text, 10 otherwise)
    bool Required = false;
    bool ReadOnly = false;
    std::string FieldKind = "Data";
};

// Turns a day number (days since 30 December 1899, with fraction) into the text a user reads:
// short date, then a blank and the long time when the time of day is not 00:00:00.
using DateTimeToText = std::function<std::string(double dayNumber)>;

// Told of every change, so that a view can follow the table. Each "about to" call comes
// before the change, its partner after it.
class TableObserver {
public:
    virtual ~TableObserver() = default;
    virtual void rowAboutToBeInserted(int /*row*/) {}
    virtual void rowInserted(int /*row*/) {}
    virtual void rowAboutToBeRemoved(int /*row*/) {}
    virtual void rowRemoved(int /*row*/) {}
    virtual void rowAboutToChange(int /*row*/) {} // a posted row's values are about to be replaced
    virtual void rowChanged(int /*row*/) {}       // values of a posted row changed
    virtual void aboutToReset() {}                // empty, load: rows and maybe fields replaced
    virtual void reset() {}
    virtual void cursorMoved(int /*row*/) {}      // -1: no current row
};

class TvdqMemTable;

// A handle on one field of a table. Valid until the next load of the table, which may
// replace the fields; look fields up again rather than keeping handles.
class TField {
public:
    const std::string& FieldName() const;
    FieldType DataType() const;
    int Size() const;
    int index() const { return index_; }

    std::string asString() const;      // "" for null or no current row
    std::int32_t asInteger() const;    // 0 for null or no current row
    double asDateTime() const;         // 0.0 for null or no current row
    bool isNull() const;               // true when no current row

    void setAsString(std::string_view text);   // cut at the first code 0 and to Size
    void setAsInteger(std::int32_t value);
    void setAsDateTime(double dayNumber);      // rounded to the millisecond

private:
    friend class TvdqMemTable;
    TField(TvdqMemTable& table, int index) : table_(&table), index_(index) {}
    TvdqMemTable* table_;
    int index_;
};

class TvdqMemTable {
public:
    enum class State { Closed, Browse, Edit, Insert };

    // Created open, in browse state, with these fields and no rows.
    TvdqMemTable(std::string name, std::vector<FieldDef> fields);
    ~TvdqMemTable();
    TvdqMemTable(const TvdqMemTable&) = delete;
    TvdqMemTable& operator=(const TvdqMemTable&) = delete;

    const std::string& name() const;
    State state() const;
    bool active() const { return state() != State::Closed; }
    void close();   // drops a pending row; rows and fields stay
    void open();

    // Record operations. Failures throw store::Error with the exact message and leave the
    // table as it was.
    void append();
    void edit();
    void post();
    void cancel();
    void deleteRecord();
    void first();
    void next();
    void last();
    void EmptyTable();
    void goTo(int row);    // makes row (0-based, row order) current; finishes a pending row first

    bool eof() const;          // the end mark
    int recordCount() const;   // posted rows
    int recNo() const;         // current row, 0-based; -1 when none

    // Fields.
    int fieldCount() const;
    const FieldDef& fieldDef(int index) const;
    int findField(std::string_view name) const;   // letter case ignored; -1 when missing
    TField fieldByName(std::string_view name);    // throws "%s: Field '%s' not found"
    TField field(int index);

    // Reads of any row without moving the cursor (for views and tools).
    bool isNullAt(int row, int field) const;
    std::string asStringAt(int row, int field) const;
    std::int32_t asIntegerAt(int row, int field) const;
    double asDateTimeAt(int row, int field) const;
    int rowStatusAt(int row) const;

    // The values of one row as stored, field by field, in one pass and without copies: for
    // tools that go through many rows. Texts are views into the table, valid until it changes.
    struct StoredValue {
        bool null = true;
        std::string_view text;      // a text field
        std::int32_t integer = 0;   // an integer field; a boolean as 0 or 1
        double real = 0.0;          // a real or date-time field
    };
    void storedValuesAt(int row, std::vector<StoredValue>& out) const;

    void setDateTimeToText(DateTimeToText formatter);   // default: dd/mm/yyyy hh:mm:ss

    void addObserver(TableObserver* observer);
    void removeObserver(TableObserver* observer);

    // The table file format.
    void SaveToFileViaFormat(const std::filesystem::path& path, TvdqBinaryStreamFormat& format);
    void LoadFromFileViaFormat(const std::filesystem::path& path, TvdqBinaryStreamFormat& format);

    struct Impl;

private:
    friend class TField;
    friend struct detail::TableAccess;
    std::unique_ptr<Impl> d;
};

} // namespace store

/*
 * Tracks how a table has moved away from the file it was loaded from, and copies rows into values
 * that can be compared and written back. The table's notifications drive it: origin_ maps each
 * table row to its place in the file, and before_ keeps a file row's values from just before its
 * first change or deletion. Old values and the row's place must therefore be read before the table
 * alters them, and origin_ must follow every insertion and removal. clear() starts again from the
 * table as it stands.
 */
#include "forms/TClientiChanges.h"

#include <cmath>
#include <numeric>
#include <utility>
#include <strings.h>

namespace {

// Groups the field types by the member of TCell that carries the value: a Boolean compares as an
// integer, a date or a currency amount as a real, and a type not listed as text.
TCell::Kind kindOf(store::FieldType type)
{
    using store::FieldType;
    switch (type) {
    case FieldType::SmallInt:
    case FieldType::Integer:
    case FieldType::Word:
    case FieldType::AutoInc:
    case FieldType::Boolean:
        return TCell::Integer;
    case FieldType::Float:
    case FieldType::Currency:
    case FieldType::BCD:
    case FieldType::Date:
    case FieldType::Time:
    case FieldType::DateTime:
        return TCell::Real;
    default:
        return TCell::Text;
    }
}

bool sameName(const std::string& a, const std::string& b)
{
    return ::strcasecmp(a.c_str(), b.c_str()) == 0;
}

} // namespace

bool TCell::operator==(const TCell& other) const
{
    // An empty box stores an empty text where a row never written holds none: the same to a user.
    if (kind == Text && other.kind == Text)
        return (null ? std::string() : text) == (other.null ? std::string() : other.text);
    // Past the text case null equals only null, so a null integer and a stored 0 are different.
    if (null || other.null)
        return null == other.null;
    if (kind != other.kind)
        return false;
    switch (kind) {
    case Text:
        return text == other.text;
    case Integer:
        return integer == other.integer;
    case Real:
        // NaN is not equal to itself, so without the second test a row holding one would differ
        // from its own copy.
        return real == other.real || (std::isnan(real) && std::isnan(other.real));
    }
    return false;
}

const TCell* TRowValues::find(const std::string& field) const
{
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (sameName(fields[i], field))
            return &cells[i];
    return nullptr;
}

TCell* TRowValues::find(const std::string& field)
{
    return const_cast<TCell*>(std::as_const(*this).find(field));
}

std::vector<std::string> TRowValues::differences(const TRowValues& other) const
{
    // Stands in for a field that one of the rows lacks: a null or empty value on the other side is
    // then no difference, but a stored 0 is.
    static const TCell none;
    std::vector<std::string> out;
    auto compare = [&](const TRowValues& a, const TRowValues& b, bool skipShared) {
        for (std::size_t i = 0; i < a.fields.size(); ++i) {
            const TCell* theirs = b.find(a.fields[i]);
            if (skipShared && theirs)
                continue;
            if (!(a.cells[i] == (theirs ? *theirs : none)))
                out.push_back(a.fields[i]);
        }
    };
    compare(*this, other, false);
    // Only the fields missing from this row are left to check, so a shared one is not listed
    // twice: {A=1, B=2} against {B=2, C=3} gives A and C.
    compare(other, *this, true);
    return out;
}

bool TRowValues::operator==(const TRowValues& other) const
{
    return differences(other).empty();
}

TRowValues rowValues(const store::TvdqMemTable& table, int row)
{
    std::vector<store::TvdqMemTable::StoredValue> stored;
    table.storedValuesAt(row, stored);
    TRowValues v;
    v.fields.reserve(stored.size());
    v.cells.reserve(stored.size());
    for (int f = 0; f < int(stored.size()); ++f) {
        const store::FieldDef& def = table.fieldDef(f);
        TCell c;
        c.kind = kindOf(def.DataType);
        c.null = stored[std::size_t(f)].null;
        if (!c.null) {
            c.text = std::string(stored[std::size_t(f)].text);
            c.integer = stored[std::size_t(f)].integer;
            c.real = stored[std::size_t(f)].real;
        }
        v.fields.push_back(def.FieldName);
        v.cells.push_back(std::move(c));
    }
    return v;
}

void setRowValues(store::TvdqMemTable& table, const TRowValues& values, const std::vector<std::string>& only)
{
    for (std::size_t i = 0; i < values.fields.size(); ++i) {
        const TCell& c = values.cells[i];
        if (c.null)
            continue;   // a field of a new row starts null; an edit never empties one
        if (!only.empty()) {
            bool wanted = false;
            for (const std::string& name : only)
                wanted = wanted || sameName(name, values.fields[i]);
            if (!wanted)
                continue;
        }
        if (table.findField(values.fields[i]) < 0)
            continue;
        store::TField field = table.fieldByName(values.fields[i]);
        try {
            switch (c.kind) {
            case TCell::Text:
                field.setAsString(c.text);
                break;
            case TCell::Integer:
                field.setAsInteger(c.integer);
                break;
            case TCell::Real:
                field.setAsDateTime(c.real);
                break;
            }
        } catch (const store::Error&) {
            // A field of another type in the other copy's file: this value has no place there.
        }
    }
}

TClientiChanges::TClientiChanges(store::TvdqMemTable& table) : table_(table)
{
    table_.addObserver(this);
    clear();
}

TClientiChanges::~TClientiChanges()
{
    table_.removeObserver(this);
}

void TClientiChanges::clear()
{
    fileRows_ = table_.recordCount();
    origin_.resize(std::size_t(fileRows_));
    std::iota(origin_.begin(), origin_.end(), 0);
    before_.clear();
    // any_ is reset before the callback runs, so a listener that asks any() gets the new state.
    if (std::exchange(any_, false) && onChange_)
        onChange_();
}

void TClientiChanges::changed()
{
    if (!std::exchange(any_, true) && onChange_)
        onChange_();
}

void TClientiChanges::keepBefore(int row)
{
    const int origin = origin_[std::size_t(row)];
    // Only the first call for a file row stores its values, so after several edits before_ still
    // has what the file held; a row added since has origin -1 and nothing to keep.
    if (origin >= 0 && !before_.count(origin))
        before_.emplace(origin, rowValues(table_, row));
}

void TClientiChanges::rowInserted(int row)
{
    // With three file rows origin_ is {0, 1, 2}; a row inserted at 1 makes it {0, -1, 1, 2}, and
    // removing row 2 then keeps its values under 1 and leaves {0, -1, 2}.
    origin_.insert(origin_.begin() + row, -1);
    changed();
}

void TClientiChanges::rowAboutToBeRemoved(int row)
{
    keepBefore(row);
}

void TClientiChanges::rowRemoved(int row)
{
    origin_.erase(origin_.begin() + row);
    changed();
}

void TClientiChanges::rowAboutToChange(int row)
{
    keepBefore(row);
}

void TClientiChanges::rowChanged(int)
{
    changed();
}

void TClientiChanges::reset()
{
    // A load: the table holds the file's rows.
    clear();
}

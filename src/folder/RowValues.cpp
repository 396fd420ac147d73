/*
 * Copies a table row into cells kept by field name, compares two such rows and writes one back, so
 * that rows of tables with different fields can be handled together. cellKindOf() reduces the
 * store's field types to three kinds, and the kind decides which member of a cell is compared,
 * shown and written. Field names match whatever their letter case, and a field that one side lacks
 * is compared as a null cell.
 */
#include "folder/RowValues.h"

#include "report/Cp1252.h"
#include "report/DayNumber.h"

#include <QDate>
#include <QStringList>

#include <cmath>
#include <utility>
#include <strings.h>

namespace folder {

namespace {

bool sameName(const std::string& a, const std::string& b)
{
    return ::strcasecmp(a.c_str(), b.c_str()) == 0;
}

QString cellText(const std::string& field, const Cell& c)
{
    if (c.null)
        return QStringLiteral("(vuoto)");
    switch (c.kind) {
    case Cell::Text:
        return QStringLiteral("«%1»").arg(report::fromCp1252(c.text));
    case Cell::Integer:
        return QString::number(c.integer);
    case Cell::Real:
        // Only a field named "Data" is shown as a date: its value counts days from
        // report::dayZero() and the fraction is cut off, so 2.75 gives the second day after day
        // zero. Casting NaN or an infinity to an integer is undefined, so those, like sizes from
        // 2.9e6 up, are shown as plain numbers.
        if (QString::fromStdString(field).compare(QStringLiteral("Data"), Qt::CaseInsensitive) == 0 &&
            std::isfinite(c.real) && std::fabs(c.real) < 2.9e6)
            return report::dayZero().addDays(qint64(std::trunc(c.real))).toString(QStringLiteral("dd/MM/yyyy"));
        return QString::number(c.real, 'g', 15);
    }
    return {};
}

} // namespace

Cell::Kind cellKindOf(store::FieldType type)
{
    using store::FieldType;
    switch (type) {
    case FieldType::SmallInt:
    case FieldType::Integer:
    case FieldType::Word:
    case FieldType::AutoInc:
    case FieldType::Boolean:
        return Cell::Integer;
    case FieldType::Float:
    case FieldType::Currency:
    case FieldType::BCD:
    case FieldType::Date:
    case FieldType::Time:
    case FieldType::DateTime:
        return Cell::Real;
    // A type not listed above is read, compared and written as text.
    default:
        return Cell::Text;
    }
}

bool Cell::operator==(const Cell& other) const
{
    // An empty box stores an empty text where a row never written holds none: the same to a user.
    if (kind == Text && other.kind == Text)
        return (null ? std::string() : text) == (other.null ? std::string() : other.text);
    // Two nulls are equal whatever their kinds, so a missing field, compared as a null Text cell,
    // equals a null number. A null number never equals 0.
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
        // NaN is not equal to itself: without the second test a row holding one would differ from
        // its own copy.
        return real == other.real || (std::isnan(real) && std::isnan(other.real));
    }
    return false;
}

const Cell* RowValues::find(const std::string& field) const
{
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (sameName(fields[i], field))
            return &cells[i];
    return nullptr;
}

Cell* RowValues::find(const std::string& field)
{
    // Shares the const search; the cast only takes off the const added on this line.
    return const_cast<Cell*>(std::as_const(*this).find(field));
}

std::vector<std::string> RowValues::differences(const RowValues& other) const
{
    static const Cell none;
    std::vector<std::string> out;
    // The second call skips the fields both rows have, so each shared field is reported by the
    // first call alone. With every value set and different, {Id, Telefono} against {Id, Fax} gives
    // Id, Telefono, Fax.
    auto compare = [&](const RowValues& a, const RowValues& b, bool skipShared) {
        for (std::size_t i = 0; i < a.fields.size(); ++i) {
            const Cell* theirs = b.find(a.fields[i]);
            if (skipShared && theirs)
                continue;
            if (!(a.cells[i] == (theirs ? *theirs : none)))
                out.push_back(a.fields[i]);
        }
    };
    compare(*this, other, false);
    compare(other, *this, true);
    return out;
}

bool RowValues::operator==(const RowValues& other) const
{
    return differences(other).empty();
}

RowValues rowValues(const store::TvdqMemTable& table, int row)
{
    std::vector<store::TvdqMemTable::StoredValue> stored;
    table.storedValuesAt(row, stored);
    RowValues v;
    v.fields.reserve(stored.size());
    v.cells.reserve(stored.size());
    for (int f = 0; f < int(stored.size()); ++f) {
        const store::FieldDef& def = table.fieldDef(f);
        Cell c;
        c.kind = cellKindOf(def.DataType);
        c.null = stored[std::size_t(f)].null;
        if (!c.null) {
            // Copied into the cell's own string, so the cell does not depend on the table's later
            // changes. All three members are filled, but `kind` tells which one counts.
            c.text = std::string(stored[std::size_t(f)].text);
            c.integer = stored[std::size_t(f)].integer;
            c.real = stored[std::size_t(f)].real;
        }
        v.fields.push_back(def.FieldName);
        v.cells.push_back(std::move(c));
    }
    return v;
}

void setRowValues(store::TvdqMemTable& table, const RowValues& values, const std::vector<std::string>& only)
{
    for (std::size_t i = 0; i < values.fields.size(); ++i) {
        const Cell& c = values.cells[i];
        if (c.null)
            continue;   // a field of a new row starts null; an edit never empties one
        if (!only.empty()) {
            bool wanted = false;
            for (const std::string& name : only)
                wanted = wanted || sameName(name, values.fields[i]);
            if (!wanted)
                continue;
        }
        // Asked first, so a field this table lacks is passed over and the rest of the row is still
        // written.
        if (table.findField(values.fields[i]) < 0)
            continue;
        store::TField field = table.fieldByName(values.fields[i]);
        try {
            switch (c.kind) {
            case Cell::Text:
                field.setAsString(c.text);
                break;
            case Cell::Integer:
                field.setAsInteger(c.integer);
                break;
            case Cell::Real:
                // Serves every Real cell, plain numbers and currency included, because the cell no
                // longer tells them from dates.
                field.setAsDateTime(c.real);
                break;
            }
        } catch (const store::Error&) {
            // A field of another type in the other copy's file: this value has no place there.
        }
    }
}

QString fieldsText(const RowValues& v, const std::vector<std::string>& fields)
{
    static const Cell none;
    QStringList parts;
    for (const std::string& f : fields) {
        const Cell* c = v.find(f);
        // A field absent from `v` reads "(vuoto)" just as a null does, so one list from
        // differences() can describe both rows.
        parts << QString::fromStdString(f) + u' ' + cellText(f, c ? *c : none);
    }
    return parts.join(QStringLiteral(", "));
}

} // namespace folder

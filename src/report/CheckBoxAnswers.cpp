/*
 * Answers in two rounds over the variable's name: first a blank for the names it lists, then a
 * mark where the customer or firm row bears it out. The later round wins simply by assigning last,
 * so the rounds must keep their order. Both tables are reached through RowReader callbacks.
 */
#include "report/CheckBoxAnswers.h"

#include "store/TvdqMemTable.h"

#include <algorithm>

namespace report {

namespace {

bool withoutLastEquals(const QString& name, QLatin1StringView prefix)
{
    // "CbUso2" without its last character is "CbUso", so whatever the last character is, it
    // matches. The empty test comes first because chopped(1) needs at least one character.
    return !name.isEmpty() && QStringView(name).chopped(1) == prefix;
}

// Marks the box whose name is the stem and its number (1-based, as written: "CbUso2"); the
// field is read only for such a name. Asked for every variable of every page: no allocation.
bool markedByIndex(const QString& name, QLatin1StringView stem, int boxes, const RowReader& row,
                   std::string_view field)
{
    if (name.size() <= stem.size() || !name.startsWith(stem))
        return false;
    const QStringView digits = QStringView(name).mid(stem.size());
    // A leading zero is refused, or "CbUso02" would pass for box 2.
    if (digits.front() == u'0' || !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return false;
    // The field counts from 0 and the names from 1: "CbUso2" is marked when Uso holds 1. Digits
    // too long for an int give 0, which the range test turns away.
    const int n = digits.toInt();
    return n >= 1 && n <= boxes && row.integer(field) == n - 1;
}

} // namespace

RowReader currentRowOf(store::TvdqMemTable& table)
{
    // Both callbacks keep a reference to the table, so it must outlive the reader and each copy of
    // it.
    return {[&table](std::string_view field) { return table.fieldByName(field).asString(); },
            [&table](std::string_view field) { return table.fieldByName(field).asInteger(); }};
}

void answerCheckBox(const QString& ParName, const RowReader& customer, const RowReader& firm,
                    QVariant& ParValue)
{
    const QVariant blank(QStringLiteral(" "));
    const QVariant mark(QStringLiteral("x"));

    if (withoutLastEquals(ParName, QLatin1StringView("CbUso")))
        ParValue = blank;
    if (withoutLastEquals(ParName, QLatin1StringView("CbOpera")))
        ParValue = blank;
    if (ParName == QLatin1StringView("CbEffettuataTenuta"))
        ParValue = blank;
    if (ParName == QLatin1StringView("CbEffettuataOpera"))
        ParValue = blank;
    if (ParName == QLatin1StringView("CbIscrittaAlbo"))
        ParValue = blank;
    if (ParName == QLatin1StringView("CbIscrittaRegistro"))
        ParValue = blank;

    if (markedByIndex(ParName, QLatin1StringView("CbUso"), 4, customer, "Uso"))
        ParValue = mark;
    if (markedByIndex(ParName, QLatin1StringView("CbOpera"), 5, customer, "Opera"))
        ParValue = mark;
    if (ParName == QLatin1StringView("CbEffettuatoTenuta") && !customer.text("Tenuta").empty())
        ParValue = mark;
    if (ParName == QLatin1StringView("CbEffettuatoOpere") && !customer.text("ComuneOpera").empty())
        ParValue = mark;
    if (ParName == QLatin1StringView("CbIscrittaRegistro") && !firm.text("NumeroRegistro").empty())
        ParValue = mark;
    if (ParName == QLatin1StringView("CbIscrittaAlbo") && !firm.text("NumeroAlbo").empty())
        ParValue = mark;
}

} // namespace report

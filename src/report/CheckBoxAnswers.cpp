#include "report/CheckBoxAnswers.h"

#include "store/TvdqMemTable.h"

namespace report {

namespace {

bool withoutLastEquals(const QString& name, QLatin1StringView prefix)
{
    return !name.isEmpty() && name.chopped(1) == prefix;
}

// Marks the box whose name matches, in order; the field is read only for a matching name.
bool markedByIndex(const QString& name, QLatin1StringView stem, int boxes, const RowReader& row,
                   std::string_view field)
{
    for (int i = 0; i < boxes; ++i) {
        if (name == stem + QString::number(i + 1) && row.integer(field) == i)
            return true;
    }
    return false;
}

} // namespace

RowReader currentRowOf(store::TvdqMemTable& table)
{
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

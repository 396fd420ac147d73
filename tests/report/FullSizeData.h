#pragma once

// A firm and customers whose every text field is filled to its full size with upper-case
// Italian text of the kind firms really have: the worst the tables can hand the declaration.

#include "report/Cp1252.h"
#include "store/TvdqMemTable.h"

#include <QString>

#include <utility>
#include <vector>

namespace fullsize {

using Fields = std::vector<std::pair<const char*, QString>>;

// Each text is cut to its field's size, as the store cuts it.
inline const Fields& firm()
{
    static const Fields f = {
        {"Titolare", QStringLiteral("BIANCHI GIUSEPPE MARIA ALESSANDRO IN QUALITÀ DI SOCIO AMMINISTRATORE UNICO")},
        {"Impresa", QStringLiteral("TERMOIDRAULICA F.LLI BIANCHI DI BIANCHI GIUSEPPE & C. S.N.C. IMPIANTI TECNOLOGICI "
                                   "CIVILI E INDUSTRIALI A GAS METANO GPL E SOLARI TERMICI")},
        {"Settore", QStringLiteral("IMPIANTI TERMOIDRAULICI, DI RISCALDAMENTO E DI DISTRIBUZIONE DEL GAS")},
        {"Via", QStringLiteral("VIALE DEI PARTIGIANI CADUTI PER LA LIBERTÀ")},
        {"Civico", QStringLiteral("128B")},
        {"Comune", QStringLiteral("CASTELNOVO DI SOTTO FRAZIONE MELETOLE")},
        {"Provincia", QStringLiteral("RE")},
        {"Telefono", QStringLiteral("0522 123456 - 335 1234567")},
        {"PartitaIVA", QStringLiteral("IT0123456789")},
        {"Registro", QStringLiteral("REGGIO NELL'EMILIA SEDE DI GUASTALLA")},
        {"NumeroRegistro", QStringLiteral("RE-2541178")},
        {"Albo", QStringLiteral("REGGIO NELL'EMILIA UFFICIO DI CORREGGIO")},
        {"NumeroAlbo", QStringLiteral("RE-1234567")},
        {"Estremi", QStringLiteral("CCIAA RE PROT. N. 2024/0012345 DEL 15/03/2024")},
    };
    return f;
}

inline const Fields& customer()
{
    static const Fields f = {
        {"Denominazione", QStringLiteral("CONDOMINIO RESIDENZA PARCO DEI CILIEGI SCALA B PRESSO AMMINISTRAZIONI "
                                         "IMMOBILIARI ROSSI & VERDI S.R.L.")},
        {"Indirizzo", QStringLiteral("VIA GIUSEPPE MAZZINI 145/B INT. 7 SCALA C")},
        {"Comune", QStringLiteral("SAN MARTINO IN RIO FRAZIONE GAZZATA")},
        {"Telefono", QStringLiteral("+39 0522 9876543 INT. 2")},
        {"Tenuta", QStringLiteral("UNI 7129-1:2015 E UNI 11137:2019 PROVA A 150 MBAR PER 30 MINUTI")},
        {"ComuneOpera", QStringLiteral("SAN POLO D'ENZA FRAZIONE BARCACCIA LOCALITÀ CASE DI SOPRA")},
        {"ViaOpera", QStringLiteral("STRADA PROVINCIALE PER QUATTRO CASTELLA KM 12,500 LATO MONTE")},
        {"CivicoOpera", QStringLiteral("12/A")},
        {"ProvinciaOpera", QStringLiteral("RE")},
        {"Loco", QStringLiteral("SANT'ILARIO D'ENZA FRAZIONE CALERNO")},
    };
    return f;
}

// The value a field holds once the text is stored: cut to the field's size.
inline QString stored(store::TvdqMemTable& table, const char* field, const QString& text)
{
    return text.left(int(table.fieldByName(field).Size()));
}

inline void write(store::TvdqMemTable& table, const Fields& fields)
{
    for (const auto& [name, text] : fields)
        table.fieldByName(name).setAsString(report::toCp1252(text));
}

inline void addFirm(store::TvdqMemTable& impresa)
{
    impresa.append();
    write(impresa, firm());
    impresa.post();
}

// The widest number an Id holds, and a date, with the texts above.
inline void addCustomer(store::TvdqMemTable& clienti, int id, int uso, int opera)
{
    clienti.append();
    write(clienti, customer());
    clienti.fieldByName("Id").setAsInteger(id);
    clienti.fieldByName("Uso").setAsInteger(uso);
    clienti.fieldByName("Opera").setAsInteger(opera);
    clienti.fieldByName("Data").setAsDateTime(45366.0);   // 15/03/2024
    clienti.post();
}

} // namespace fullsize

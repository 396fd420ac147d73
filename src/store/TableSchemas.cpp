/*
 * Builds the field lists of three tables as plain data, one function per table, through two small
 * helpers. Each call assembles a new vector and returns it by value, so a caller can change its
 * list without affecting another's.
 */
#include "store/TableSchemas.h"

namespace store {

namespace {
// Size stays 0 for integers and date-times, since only textField passes one.
FieldDef typedField(const char* name, FieldType type, int size = 0)
{
    FieldDef def;
    def.FieldName = name;
    def.DataType = type;
    def.Size = size;
    return def;
}
FieldDef textField(const char* name, int size) { return typedField(name, FieldType::String, size); }
} // namespace

std::vector<FieldDef> impresaFields()
{
    return {textField("Titolare", 64), textField("Impresa", 128),  textField("Settore", 64),
            textField("Via", 32),      textField("Civico", 4),     textField("Comune", 32),
            textField("Provincia", 2), textField("Telefono", 24),  textField("PartitaIVA", 12),
            textField("Registro", 32), textField("NumeroRegistro", 10), textField("Albo", 32),
            textField("NumeroAlbo", 10), textField("Estremi", 32)};
}

std::vector<FieldDef> clientiFields()
{
    // Comune and ComuneOpera differ in size, 32 against 48, so a text that fits the second may be
    // too long for the first.
    return {textField("Denominazione", 96),
            textField("Indirizzo", 32),
            textField("Comune", 32),
            typedField("Id", FieldType::Integer),
            textField("Telefono", 16),
            textField("Tenuta", 48),
            typedField("Uso", FieldType::Integer),
            typedField("Opera", FieldType::Integer),
            textField("ComuneOpera", 48),
            textField("ViaOpera", 48),
            textField("CivicoOpera", 4),
            textField("ProvinciaOpera", 2),
            typedField("Data", FieldType::DateTime),
            textField("Loco", 32)};
}

std::vector<FieldDef> dichiarazioniFields()
{
    // Cliente has the size of Denominazione in clientiFields, 96, so a name that fits there fits
    // here; change both together. Sha256 needs 64 because a 32-byte digest takes two hex digits
    // per byte.
    return {typedField("Numero", FieldType::Integer),
            typedField("Anno", FieldType::Integer),
            typedField("IdCliente", FieldType::Integer),
            textField("Cliente", 96),
            typedField("DataDichiarazione", FieldType::DateTime),
            typedField("Emessa", FieldType::DateTime),
            textField("File", 200),
            textField("Sha256", 64),
            typedField("Dimensione", FieldType::Integer),
            textField("Firmatario", 96),
            textField("Sostituisce", 16),
            textField("Stato", 16),
            textField("Controllo", 8)};
}

} // namespace store

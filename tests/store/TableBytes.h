#pragma once

// Table files built by hand, item by item. The bytes are spelled out here rather than taken from
// the store's own encoder, so that the tests check it.

#include "FileBytes.h"
#include "store/TableCoding.h"

#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

struct Items {
    Bytes b;

    Items& raw(std::initializer_list<int> bytes)
    {
        for (int x : bytes) b.push_back(std::uint8_t(x));
        return *this;
    }
    Items& bytes(const Bytes& more)
    {
        b.insert(b.end(), more.begin(), more.end());
        return *this;
    }
    Items& sig() { return raw({'T', 'P', 'F', '0'}); }
    Items& i8(int v) { return raw({0x02, v & 0xFF}); }
    Items& text(std::string_view s)
    {
        raw({0x06, int(s.size())});
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    Items& real(double v)
    {
        b.push_back(0x05);
        std::uint8_t x[10];
        store::format::encodeExtended(x, v);
        b.insert(b.end(), x, x + 10);
        return *this;
    }
    // An entry of a row: 08 before a value, 09 for null.
    Items& value() { return raw({0x08}); }
    Items& null() { return raw({0x09}); }

    // Signature, layout number (none for 100) and the list start of the definitions.
    Items& head(int layout)
    {
        sig();
        if (layout != 100) raw({0x03, layout & 0xFF, layout >> 8});
        return raw({0x01});
    }
    // A field definition as a file of the given layout holds it.
    Items& def(int layout, const char* name, const char* type, int size, const char* kind = "Data")
    {
        text(name).text(type).i8(size).text(name).text("").i8(size ? size : 10).raw({0x08, 0x08});
        if (layout >= 250) text(kind);
        if (layout >= 251) text("");
        return *this;
    }
    // The end of the definitions, the index definitions where the layout has them, the rows'
    // list start.
    Items& rows(int layout)
    {
        raw({0x00});
        if (layout >= 200) raw({0x01, 0x00});
        return raw({0x01});
    }
};

// The customer file of one row, byte for byte as the writer writes it, and where its parts stand.
struct ExampleFile {
    struct Def {
        std::size_t start, type, size, end;   // the definition, its type name item, its size item, its end
    };
    Bytes bytes;
    std::vector<Def> defs;
    std::size_t indexes = 0;      // the list start of the index definitions
    std::size_t rows = 0;         // the list start of the rows
    std::vector<std::size_t> entries;   // the row's entries, one a field
    std::size_t rowEnd = 0;       // just past the row
};

inline const ExampleFile& exampleFile()
{
    static const ExampleFile example = [] {
        struct Field {
            const char* name;
            const char* type;
            int size;
        };
        const Field fields[] = {
            {"Denominazione", "String", 96}, {"Indirizzo", "String", 32},   {"Comune", "String", 32},
            {"Id", "Integer", 0},            {"Telefono", "String", 16},    {"Tenuta", "String", 48},
            {"Uso", "Integer", 0},           {"Opera", "Integer", 0},       {"ComuneOpera", "String", 48},
            {"ViaOpera", "String", 48},      {"CivicoOpera", "String", 4},  {"ProvinciaOpera", "String", 2},
            {"Data", "DateTime", 0},         {"Loco", "String", 32},
        };
        ExampleFile e;
        Items f;
        f.head(251);
        for (const Field& d : fields) {
            const std::size_t start = f.b.size();
            const std::size_t type = start + 2 + std::strlen(d.name);
            f.def(251, d.name, d.type, d.size);
            e.defs.push_back({start, type, type + 2 + std::strlen(d.type), f.b.size()});
        }
        e.indexes = f.b.size() + 1;
        f.rows(251);
        e.rows = f.b.size() - 1;
        f.raw({0x01}).i8(0);   // the row's list start, status 0
        auto entry = [&]() -> Items& {
            e.entries.push_back(f.b.size());
            return f.value();
        };
        entry().text("Ditta Esempio");
        entry().text("Via Roma 1");
        entry().text("Torino");
        entry().i8(1);         // Id
        entry().text("");      // Telefono
        entry().text("UNI 7129");
        entry().i8(1);         // Uso
        entry().i8(0);         // Opera
        entry().text("Torino");
        entry().text("Via Roma");
        entry().text("1");
        entry().text("TO");
        entry().raw({0x05, 0, 0, 0, 0, 0, 0, 0x3F, 0x93, 0x0E, 0x40});   // day 37695.0, an x87 extended real
        entry().text("Torino");
        f.raw({0x00});
        e.rowEnd = f.b.size();
        f.raw({0x00});
        e.bytes = std::move(f.b);
        return e;
    }();
    return example;
}

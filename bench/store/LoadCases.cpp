// Writes the table files that bench/store/load-peak measures: the program's own customer files
// in the current and in older layouts, files the writer makes from tables unlike the program's
// (long texts, rows of one null value), and hostile files that a load must refuse.
//
//   bench_load_cases DIR

#include "store/TableFile.h"
#include "store/TableCoding.h"
#include "store/TvdqBinaryStreamFormat.h"
#include "store/TableSchemas.h"
#include "store/TvdqMemTable.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using store::FieldDef;
using store::FieldType;
using store::TvdqMemTable;

namespace {

// Items of a hand-made file.
struct Items {
    Bytes b;
    Items& raw(std::initializer_list<int> bytes)
    {
        for (int x : bytes) b.push_back(std::uint8_t(x));
        return *this;
    }
    void append(const std::uint8_t* p, std::size_t n) { b.insert(b.end(), p, p + n); }
    Items& integer(int v)
    {
        store::format::putIntItem(*this, v);
        return *this;
    }
    Items& text(std::string_view s)
    {
        store::format::putText(*this, s);
        return *this;
    }
    Items& real(double v)
    {
        store::format::putRealItem(*this, v);
        return *this;
    }
    // The signature, the layout number (none for 100) and the field definitions as that layout
    // holds them.
    Items& head(int layout, const std::vector<FieldDef>& fields)
    {
        raw({'T', 'P', 'F', '0'});
        if (layout != 100) integer(layout);
        raw({store::format::kListStart});
        for (const FieldDef& f : fields) {
            text(f.FieldName).text(store::fieldTypeName(f.DataType)).integer(f.Size).text(f.FieldName).text("");
            integer(f.DataType == FieldType::String ? f.Size : 10).raw({0x08, 0x08});
            if (layout >= 250) text("Data");
            if (layout >= 251) text("");
        }
        raw({store::format::kListEnd});
        if (layout >= 200) raw({store::format::kListStart, store::format::kListEnd});
        return raw({store::format::kListStart});
    }
};

void write(const fs::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    std::printf("%-40s %12zu bytes\n", path.filename().c_str(), bytes.size());
}

void save(const fs::path& path, TvdqMemTable& table)
{
    store::TvdqBinaryStreamFormat format;
    table.SaveToFileViaFormat(path, format);
    std::printf("%-40s %12ju bytes\n", path.filename().c_str(), std::uintmax_t(fs::file_size(path)));
}

FieldDef field(const char* name, FieldType type, int size)
{
    FieldDef d;
    d.FieldName = name;
    d.DataType = type;
    d.Size = size;
    return d;
}

// A customer table of n rows with everyday values.
void fillCustomers(TvdqMemTable& t, int n)
{
    static const char* const names[] = {"Rossi Mario", "Bianchi Srl", "Condominio Via Garibaldi 12", "Verdi Luca",
                                        "Esposito Anna", "Societ\xE0 Colombo & Ricci S.n.c."};
    static const char* const streets[] = {"Via Roma", "Corso Francia", "Piazza Castello", "Via Nizza"};
    static const char* const towns[] = {"Torino", "Moncalieri", "Rivoli", "Chieri"};
    std::mt19937 rng(7);
    for (int i = 0; i < n; ++i) {
        t.append();
        auto set = [&](const char* f, const std::string& v) { t.fieldByName(f).setAsString(v); };
        set("Denominazione", std::string(names[rng() % 6]) + " " + std::to_string(i));
        set("Indirizzo", std::string(streets[rng() % 4]) + " " + std::to_string(1 + rng() % 200));
        set("Comune", towns[rng() % 4]);
        t.fieldByName("Id").setAsInteger(i + 1);
        set("Telefono", "011 " + std::to_string(1000000 + rng() % 9000000));
        set("Tenuta", "UNI 7129");
        t.fieldByName("Uso").setAsInteger(int(rng() % 3));
        t.fieldByName("Opera").setAsInteger(int(rng() % 5));
        set("ComuneOpera", towns[rng() % 4]);
        set("ViaOpera", streets[rng() % 4]);
        set("CivicoOpera", std::to_string(1 + rng() % 200));
        set("ProvinciaOpera", "TO");
        t.fieldByName("Data").setAsDateTime(45000 + double(rng() % 1000));
        set("Loco", "Torino");
        t.post();
    }
}

// The customers in an older layout: without null flags (below 249), and as bare values (below 230).
Bytes customersInLayout(const TvdqMemTable& t, int layout)
{
    Items f;
    f.head(layout, store::clientiFields());
    for (int r = 0; r < t.recordCount(); ++r) {
        if (layout >= 230) f.raw({store::format::kListStart}).integer(0);
        for (int c = 0; c < t.fieldCount(); ++c) {
            switch (t.fieldDef(c).DataType) {
            case FieldType::Integer: f.integer(t.asIntegerAt(r, c)); break;
            case FieldType::DateTime: f.real(t.asDateTimeAt(r, c)); break;
            default: f.text(t.asStringAt(r, c)); break;
            }
        }
        if (layout >= 230) f.raw({store::format::kListEnd});
    }
    f.raw({store::format::kListEnd});
    return f.b;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_load_cases DIR\n");
        return 2;
    }
    const fs::path dir = argv[1];
    fs::create_directories(dir);

    // The program's own files: 300 000 customers as the program writes them, and in older layouts.
    TvdqMemTable customers("TabellaClienti", store::clientiFields());
    fillCustomers(customers, 300000);
    save(dir / "customers.dat", customers);
    write(dir / "customers-layout-230.dat", customersInLayout(customers, 230));
    write(dir / "customers-layout-100.dat", customersInLayout(customers, 100));

    // Customers with every value null: 18 bytes a row.
    TvdqMemTable nulls("TabellaClienti", store::clientiFields());
    for (int i = 0; i < 2000000; ++i) {
        nulls.append();
        nulls.post();
    }
    save(dir / "customers-all-null.dat", nulls);

    // One text of 80 MiB, as the writer writes it and in layout 100.
    const std::string big(std::size_t(80) << 20, 'x');
    TvdqMemTable memo("T", {field("M", FieldType::Memo, 0)});
    memo.append();
    memo.field(0).setAsString(big);
    memo.post();
    save(dir / "one-text-80MiB.dat", memo);
    write(dir / "one-text-80MiB-layout-100.dat",
          Items().head(100, {field("M", FieldType::Memo, 0)}).text(big).raw({store::format::kListEnd}).b);

    // Three texts of up to 70 000 characters, 110 rows, most of them long.
    TvdqMemTable three("T", {field("A", FieldType::String, 70000), field("B", FieldType::String, 70000),
                             field("C", FieldType::String, 70000)});
    std::mt19937 rng(16);
    for (int r = 0; r < 110; ++r) {
        three.append();
        for (int f = 0; f < 3; ++f) three.field(f).setAsString(std::string(rng() % 5 == 0 ? rng() % 200 : rng() % 60000, 'a'));
        three.post();
    }
    save(dir / "three-long-texts.dat", three);

    // One field, every row null: 5 bytes a row, as the writer writes them.
    TvdqMemTable one("T", {field("N", FieldType::Integer, 0)});
    for (int i = 0; i < 4000000; ++i) {
        one.append();
        one.post();
    }
    save(dir / "one-field-null-rows.dat", one);

    // Hostile: rows of one boolean of one byte each (older layout); reals given as 8-bit integers.
    Items bools;
    bools.head(100, {field("B", FieldType::Boolean, 0)});
    bools.b.resize(bools.b.size() + (std::size_t(32) << 20), store::format::kTrue);
    write(dir / "hostile-tiny-rows.dat", bools.raw({store::format::kListEnd}).b);
    Items reals;
    reals.head(251, {field("F", FieldType::Float, 0)});
    for (int i = 0; i < 4000000; ++i) reals.raw({0x01, 0x02, 0x00, 0x08, 0x02, 0x07, 0x00});
    write(dir / "hostile-reals-as-integers.dat", reals.raw({store::format::kListEnd}).b);

    // A valid empty customer file followed by 4 GiB of zeros (sparse): the zero after the list
    // start ends the rows, and the rest is told by the file's size, never read.
    TvdqMemTable empty("TabellaClienti", store::clientiFields());
    Bytes head = store::saveToBytes(empty);
    head.pop_back();   // the end of the rows: a zero, as all that follows
    write(dir / "header-and-4GiB-of-zeros.dat", head);
    fs::resize_file(dir / "header-and-4GiB-of-zeros.dat", std::uintmax_t(4) << 30);

    save(dir / "tiny.dat", empty);
    return 0;
}

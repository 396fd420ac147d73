/*
 * Checks the table file format in both directions: tables are filled through TvdqMemTable and
 * their saved bytes compared with bytes spelled out by hand, and hand-built files are loaded and
 * the resulting table inspected. describe() turns a table into one comparable string, and loaded()
 * reads bytes into a fresh customer table. The later tests cover damaged, cut and oversized input
 * and failing file operations, checking both the message and what the table or the folder holds
 * afterwards. Most expected bytes and offsets come from the one-row example file, so the schema,
 * fillExample() and that example have to agree field by field.
 */
#include "store/TableFile.h"
#include "store/TableCoding.h"
#include "store/TvdqBinaryStreamFormat.h"
#include "store/TableSchemas.h"
#include "store/TvdqMemTable.h"
#include "FileBytes.h"
#include "TableBytes.h"
#include "MessageOf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace store;
namespace fs = std::filesystem;
namespace {

// The customer file of one row: "Ditta Esempio", Via Roma 1, Torino, Id 1, empty telephone, ...
const ExampleFile& kFile = exampleFile();
// The expected bytes of a save of fillExample()'s single row. Tests cut or patch copies of it at
// the offsets that kFile records.
const Bytes& kExample = kFile.bytes;

// Adds one posted row per call, so repeated calls build a larger table. The values have to match
// the entries of exampleFile() one for one, or the byte comparisons fail.
void fillExample(TvdqMemTable& t)
{
    t.append();
    auto s = [&](const char* f, const char* v) { t.fieldByName(f).setAsString(v); };
    s("Denominazione", "Ditta Esempio");
    s("Indirizzo", "Via Roma 1");
    s("Comune", "Torino");
    t.fieldByName("Id").setAsInteger(1);
    // An empty text is a value and not a null: the example file holds 08 06 00 here, where a null
    // would be the single byte 09.
    s("Telefono", "");
    s("Tenuta", "UNI 7129");
    t.fieldByName("Uso").setAsInteger(1);
    t.fieldByName("Opera").setAsInteger(0);
    s("ComuneOpera", "Torino");
    s("ViaOpera", "Via Roma");
    s("CivicoOpera", "1");
    s("ProvinciaOpera", "TO");
    t.fieldByName("Data").setAsDateTime(37695.0);
    s("Loco", "Torino");
    t.post();
}

// Everything a load may change, in a form that compares and prints.
std::string describe(const TvdqMemTable& t)
{
    // A null shows as "-" and an empty text as nothing between the bars, so the two stay apart.
    // Field types, sizes and row statuses are not part of the string; a test that depends on those
    // has to check them separately or compare saved bytes.
    std::string s = t.active() ? "open" : "closed";
    s += " fields:";
    for (int f = 0; f < t.fieldCount(); ++f) s += " " + t.fieldDef(f).FieldName;
    s += " rows:";
    for (int r = 0; r < t.recordCount(); ++r) {
        s += " [";
        for (int f = 0; f < t.fieldCount(); ++f) s += (t.isNullAt(r, f) ? "-" : t.asStringAt(r, f)) + "|";
        s += "]";
    }
    // The cursor is part of the comparison, so two tables with equal rows still differ when they
    // stand on different ones.
    s += " cur:" + std::to_string(t.recNo());
    return s;
}



// Gives a new customer table filled from the bytes. An exception from the load passes through to
// the caller, so this suits files that are expected to load.
std::unique_ptr<TvdqMemTable> loaded(const Bytes& bytes)
{
    auto t = std::make_unique<TvdqMemTable>("TabellaClienti", clientiFields());
    TvdqBinaryStreamFormat f;
    loadFromBytes(*t, bytes, f);
    return t;
}

} // namespace

// Takes the example through all four steps: fill, save to a file, load into a table of another
// schema, and save again. The first comparison pins the writer to the hand-made bytes, and the
// last shows that the load lost nothing the writer puts out.
TEST(TableFile, WorkedExampleByteForByteThroughAFile)
{
    TempDir dir;
    TvdqMemTable t("TabellaClienti", clientiFields());
    TvdqBinaryStreamFormat format;
    fillExample(t);
    t.SaveToFileViaFormat(dir / "Clienti.dat", format);
    EXPECT_EQ(readFile(dir / "Clienti.dat"), kExample);
    // The saved file stands alone in the folder, so the save has left no temporary beside it.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"Clienti.dat"});

    TvdqMemTable back("TabellaClienti", impresaFields());   // the file's fields replace these
    back.LoadFromFileViaFormat(dir / "Clienti.dat", format);
    EXPECT_EQ(format.lastLayout(), 251);
    EXPECT_EQ(describe(back), describe(t));
    // Telefono was set to an empty text, and has to come back as that and not as null.
    EXPECT_FALSE(back.fieldByName("Telefono").isNull());
    EXPECT_EQ(back.fieldByName("Data").asDateTime(), 37695.0);
    EXPECT_EQ(saveToBytes(back), kExample);
}

// A table without rows still writes all its definitions, followed by a row list that opens and
// closes at once.
TEST(TableFile, EmptyTables)
{
    TvdqMemTable clienti("TabellaClienti", clientiFields());
    // The copy stops just before the list start of the rows, so the 01 appended next is that list
    // start and the 00 its end.
    Bytes expected(kExample.begin(), kExample.begin() + std::ptrdiff_t(kFile.rows));
    expected.insert(expected.end(), {0x01, 0x00});
    EXPECT_EQ(saveToBytes(clienti), expected);

    TvdqMemTable impresa("TabellaImpresa", impresaFields());
    const Bytes firm = saveToBytes(impresa);
    EXPECT_EQ(firm.size(), 621u);
    // Impresa: size and display width 128 take the 16-bit form.
    const Bytes impresaDef = Items().text("Impresa").text("String").raw({0x03, 0x80, 0x00}).text("Impresa").text("").raw({0x03, 0x80, 0x00}).b;
    // 128 is beyond a signed byte, which ends at 127, so it is written as 03 80 00. Items::def()
    // writes sizes in the one-byte form, which is why this definition is put together by hand.
    EXPECT_NE(std::search(firm.begin(), firm.end(), impresaDef.begin(), impresaDef.end()), firm.end());
}

// Each case sets one field of an otherwise null row and compares the whole row list, so a wrong
// tag, a wrong length and a stray byte in a neighbouring field all show.
TEST(TableFile, ValueEncodings)
{
    struct Case {
        const char* name;
        std::function<void(TvdqMemTable&)> set;
        // The position in clientiFields() of the field that set() writes: 3 is Id, 4 Telefono, 6
        // Uso, 12 Data and 13 Loco. The two have to name the same field, because the expected row
        // is built from this number.
        int field;
        Bytes entry;   // what the row holds for that field
    };
    auto str = [](const char* f, std::string v) { return [=](TvdqMemTable& t) { t.fieldByName(f).setAsString(v); }; };
    auto num = [](const char* f, int v) { return [=](TvdqMemTable& t) { t.fieldByName(f).setAsInteger(v); }; };
    auto day = [](double v) { return [=](TvdqMemTable& t) { t.fieldByName("Data").setAsDateTime(v); }; };
    // Integers take the shortest form that holds them: -128 fits tag 02, 128 needs 03 with two
    // bytes, and 32768 needs 04 with four, low byte first. 70000 is 0x11170, hence 70 11 01 00.
    // Noon of day 37695 is 0x933F.8 in hex, so its significand starts 93 3F 80, stored from the
    // low end, and the exponent word is 0x3FFF + 15 = 0x400E.
    const std::vector<Case> cases = {
        {"empty text", str("Telefono", ""), 4, {0x08, 0x06, 0x00}},
        {"null", [](TvdqMemTable&) {}, 4, {0x09}},
        {"Uso -1", num("Uso", -1), 6, {0x08, 0x02, 0xFF}},
        {"int8 edges", num("Id", -128), 3, {0x08, 0x02, 0x80}},
        {"int16 low", num("Id", 128), 3, {0x08, 0x03, 0x80, 0x00}},
        {"Id 200", num("Id", 200), 3, {0x08, 0x03, 0xC8, 0x00}},
        {"int16 edge", num("Id", -32768), 3, {0x08, 0x03, 0x00, 0x80}},
        {"int32 low", num("Id", 32768), 3, {0x08, 0x04, 0x00, 0x80, 0x00, 0x00}},
        {"Id 70000", num("Id", 70000), 3, {0x08, 0x04, 0x70, 0x11, 0x01, 0x00}},
        {"int32 min", num("Id", INT32_MIN), 3, {0x08, 0x04, 0x00, 0x00, 0x00, 0x80}},
        {"noon", day(37695.5), 12, {0x08, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3F, 0x93, 0x0E, 0x40}},
        {"day zero", day(0.0), 12, {0x08, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"1252 bytes", str("Loco", "\x80\xE8"), 13, {0x08, 0x06, 0x02, 0x80, 0xE8}},
    };
    for (const Case& c : cases) {
        TvdqMemTable t("TabellaClienti", clientiFields());
        t.append();
        c.set(t);
        t.post();
        const Bytes file = saveToBytes(t);
        // The rows' list start, the row's, status 0, then each field.
        Bytes row = {0x01, 0x01, 0x02, 0x00};
        // Fields the case leaves alone were never set after append(), so each is expected as the
        // lone null byte 09.
        for (int f = 0; f < 14; ++f) {
            if (f == c.field)
                row.insert(row.end(), c.entry.begin(), c.entry.end());
            else
                row.push_back(0x09);
        }
        // The first 00 ends the row, the second the list of rows.
        row.insert(row.end(), {0x00, 0x00});
        EXPECT_EQ(Bytes(file.begin() + std::ptrdiff_t(kFile.rows), file.end()), row) << c.name;

        auto back = loaded(file);
        // The one case that doesn't survive a round trip unchanged: the writer stores ten zero
        // bytes, but a date of 0.0 is read as null, so describe() would show "-" for it in the
        // loaded table.
        if (std::string(c.name) == "day zero") {
            EXPECT_TRUE(back->isNullAt(0, 12));   // a stored 0.0 comes back as no date
            EXPECT_EQ(back->asStringAt(0, 12), "");
            EXPECT_EQ(back->asDateTimeAt(0, 12), 0.0);
        } else {
            EXPECT_EQ(describe(*back), describe(t)) << c.name;
        }
    }
}

// Covers what the customer schema lacks: a text too long for a one-byte length, and Boolean, Float
// and SmallInt fields. The table that loads the file starts with no fields, so its types can come
// only from the file.
TEST(TableFile, LongTextAndBooleanAndOtherTypesRoundTrip)
{
    std::vector<FieldDef> defs(4);
    defs[0].FieldName = "Note";
    defs[0].Size = 1000;
    defs[1].FieldName = "Ok";
    defs[1].DataType = FieldType::Boolean;
    defs[2].FieldName = "Amount";
    defs[2].DataType = FieldType::Float;
    defs[3].FieldName = "Small";
    defs[3].DataType = FieldType::SmallInt;
    TvdqMemTable t("T", defs);
    t.append();
    t.field(0).setAsString(std::string(300, 'x'));
    t.field(1).setAsString("True");
    t.field(2).setAsString("0.1");
    t.field(3).setAsInteger(-7);
    t.post();
    const Bytes file = saveToBytes(t);
    // The 300 characters exceed the 255 that the length byte of tag 06 can tell, so the text goes
    // under tag 0C with a four-byte length: 300 is 0x012C, stored as 2C 01 00 00.
    const Bytes longText = {0x08, 0x0C, 0x2C, 0x01, 0x00, 0x00, 'x', 'x'};
    EXPECT_NE(std::search(file.begin(), file.end(), longText.begin(), longText.end()), file.end());
    // The byte 09 has two meanings by position: in the flag's place it marks a null, while after
    // the flag 08 it is the Boolean value true.
    const Bytes boolean = {0x08, 0x09, 0x08, 0x05};   // Ok true, then Amount under tag 05
    EXPECT_NE(std::search(file.begin(), file.end(), boolean.begin(), boolean.end()), file.end());

    TvdqMemTable back("T", {});
    TvdqBinaryStreamFormat f;
    loadFromBytes(back, file, f);
    EXPECT_EQ(describe(back), describe(t));
    EXPECT_EQ(back.fieldDef(1).DataType, FieldType::Boolean);
    EXPECT_EQ(back.field(2).asString(), "0.1");
    EXPECT_EQ(saveToBytes(back), file);
}

// Calls the encoder and decoder directly, without a table, since a DateTime field would turn some
// of these values into null.
TEST(TableFile, ExtendedRealsRoundTripExactly)
{
    const double values[] = {0.0, -0.0, 1.0, -1.0, 0.1, 37695.5, -1.25, 1e300, -1e-300,
                             std::numeric_limits<double>::max(), std::numeric_limits<double>::min(),
                             std::numeric_limits<double>::denorm_min(), 4.9406564584124654e-320,
                             std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    for (double v : values) {
        std::uint8_t x[10];
        format::encodeExtended(x, v);
        const double back = format::decodeExtended(x);
        // Compares the bits and not the values, because 0.0 == -0.0 would hide a lost sign.
        EXPECT_EQ(std::memcmp(&back, &v, sizeof v), 0) << v;
    }
    std::uint8_t one[10];
    format::encodeExtended(one, 1.0);
    // The extended format keeps its leading 1 bit explicitly, so 1.0 has the significand
    // 0x8000000000000000 and the exponent word 0x3FFF, both stored low byte first.
    EXPECT_EQ(Bytes(one, one + 10), (Bytes{0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}));
    std::uint8_t nan[10];
    format::encodeExtended(nan, std::numeric_limits<double>::quiet_NaN());
    // A NaN is unequal even to itself and its payload bits are not pinned here, so the check asks
    // just that it is still a NaN.
    EXPECT_TRUE(std::isnan(format::decodeExtended(nan)));
    // An extended real with more precision than a double rounds to the nearest double.
    const std::uint8_t fine[10] = {0x01, 0x04, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F};   // 1 + 2^-53 + 2^-63
    // The doubles next to each other here are 1 and 1 + 2^-52, and 2^-53 lies exactly halfway. The
    // extra 2^-63 puts the value above the middle, so it rounds up; a decoder that dropped the low
    // bits first would see a tie and give 1.0.
    EXPECT_EQ(format::decodeExtended(fine), 1.0 + std::ldexp(1.0, -52));
}

// Random rows go through save, load and save. The generator has a fixed seed, so a failure repeats
// with the same data.
TEST(TableFile, SaveLoadSaveGivesTheSameBytes)
{
    TvdqMemTable t("TabellaClienti", clientiFields());
    std::mt19937 rng(7);
    for (int r = 0; r < 1000; ++r) {   // over 100 KB: rows cross the read buffer's edges
        t.append();
        for (int f = 0; f < t.fieldCount(); ++f) {
            if (rng() % 5 == 0) continue;   // some nulls
            const FieldDef& d = t.fieldDef(f);
            if (d.DataType == FieldType::String) {
                // Lengths run from 0 to Size + 2, so some texts are too long for their field. Both
                // tables describe alike only if setting a value cuts it just as a load does.
                std::string s(rng() % (d.Size + 3), ' ');
                // Code 0 is left out because a load keeps a text only up to it, and the round trip
                // would then change the value.
                for (char& c : s) c = char(1 + rng() % 255);   // every byte but 0
                t.field(f).setAsString(s);
            } else if (d.DataType == FieldType::Integer) {
                // The random shift spreads the magnitudes: without it nearly all values would need
                // four bytes, while a shift of 31 leaves just 0 or -1.
                t.field(f).setAsInteger(std::int32_t(rng()) >> (rng() % 32));   // every integer form
            } else {
                // Starting at day 1 keeps 0.0 out, which would come back as null. The fraction is
                // a whole number of milliseconds of a day.
                t.field(f).setAsDateTime(1 + (rng() % 80000) + (rng() % 86400000) / 86400000.0);
            }
        }
        t.post();
    }
    // A load leaves the cursor on the first row, while the appends left it on the last. Without
    // this step the two descriptions would differ in "cur:".
    t.first();
    TempDir dir;
    TvdqBinaryStreamFormat f;
    t.SaveToFileViaFormat(dir / "a.dat", f);
    const Bytes first = readFile(dir / "a.dat");
    EXPECT_EQ(first, saveToBytes(t));
    TvdqMemTable back("TabellaClienti", clientiFields());
    back.LoadFromFileViaFormat(dir / "a.dat", f);
    EXPECT_EQ(describe(back), describe(t));
    back.SaveToFileViaFormat(dir / "b.dat", f);
    EXPECT_EQ(readFile(dir / "b.dat"), first);
}

// A file of several megabytes is read in pieces; rows in the writer's form and rows in other
// forms (a text with code 0, an integer not in its shortest form, older versions) stand at
// every offset against the pieces' edges, and each reads back as it would alone.
TEST(TableFile, LargeFilesMixingFormsReadTheSameThroughEveryPath)
{
    Items file;
    // P makes the rows long enough for the memory a load may take (twice the file's size).
    file.head(251).def(251, "V", "String", 8).def(251, "N", "Integer", 0).def(251, "P", "String", 32).rows(251);
    // What each row should read as, kept beside the file while it is built; "-" stands for null
    // and can't be mistaken for a text, as those consist of the letters a to z.
    std::vector<std::string> texts;
    std::vector<int> numbers;
    std::vector<std::size_t> rowEnds;   // offset just past each row
    std::mt19937 rng(11);
    for (int r = 0; r < 300000; ++r) {
        // Up to 8 letters, the size of V, so no text here is cut for its length.
        std::string v(rng() % 9, 'a');
        for (char& c : v) c = char('a' + rng() % 26);
        const int n = int(rng() % 200) - 100;
        file.raw({0x01, 0x02, 0x00});
        // Forms 0, 1 and 2 each come up in about one row of 16; the rest are in the writer's own
        // form.
        const unsigned form = rng() % 16;
        std::string stored = v;
        // With "abcd" the file holds "ab", code 0 and "d", and the load keeps "ab". A single
        // letter becomes just code 0 and is kept as an empty text, which is still a value and not
        // a null; that is why the choice of "-" below looks at v and not at stored.
        if (form == 0 && !v.empty()) {   // code 0 in the text: kept up to it
            v[v.size() / 2] = '\0';
            stored = v.substr(0, v.size() / 2);
        }
        if (v.empty()) file.raw({0x09});
        else file.raw({0x08}).text(v);
        if (form == 1) file.raw({0x08, 0x03, n & 0xFF, (n >> 8) & 0xFF});   // 16 bits for an 8-bit value
        else file.raw({0x08}).i8(n);
        file.raw({0x08}).text("padding of the row");
        if (form == 2) file.raw({0x02, 0x05, 0x08}).text("old").raw({0x09, 0x09});   // an older version, dropped
        file.raw({0x00});
        texts.push_back(v.empty() ? "-" : stored);
        numbers.push_back(n);
        rowEnds.push_back(file.b.size());
    }
    file.raw({0x00});
    ASSERT_GT(file.b.size(), std::size_t(4) << 20);

    auto textAt = [](const TvdqMemTable& t, std::size_t r) { return t.isNullAt(int(r), 0) ? "-" : t.asStringAt(int(r), 0); };
    // An ASSERT inside a lambda leaves only the lambda, so after a mismatch the test goes on with
    // its next steps.
    auto check = [&](const TvdqMemTable& t, std::size_t rows, const std::string& how) {
        ASSERT_EQ(t.recordCount(), int(rows)) << how;
        for (std::size_t r = 0; r < rows; ++r) {
            ASSERT_EQ(textAt(t, r), texts[r]) << how << " row " << r;
            ASSERT_EQ(t.asIntegerAt(int(r), 1), numbers[r]) << how << " row " << r;
        }
    };
    TvdqBinaryStreamFormat f;
    TvdqMemTable fromBytes("T", {});
    loadFromBytes(fromBytes, file.b, f);
    check(fromBytes, texts.size(), "bytes");

    TempDir dir;
    writeFile(dir / "big.dat", file.b);
    TvdqMemTable fromFile("T", {});
    fromFile.LoadFromFileViaFormat(dir / "big.dat", f);
    // fromBytes has been checked row by row against the expected values, so equal saved bytes are
    // enough to prove the other ways of reading.
    EXPECT_EQ(saveToBytes(fromFile), saveToBytes(fromBytes));
    f.setBufferSize(1 << 20);   // larger pieces
    TvdqMemTable largerPieces("T", {});
    largerPieces.LoadFromFileViaFormat(dir / "big.dat", f);
    EXPECT_EQ(saveToBytes(largerPieces), saveToBytes(fromBytes));

    // Cut around the first pieces' edges: the rows complete before the cut stay.
    f.setBufferSize(0);
    for (std::size_t edge : {std::size_t(256) << 10, std::size_t(512) << 10}) {
        // A row here takes at most 49 bytes, so the 120 cuts around each edge pass through at
        // least one whole row, byte by byte, including the cut exactly at its end.
        for (std::size_t cut = edge - 80; cut < edge + 40; ++cut) {
            const Bytes part(file.b.begin(), file.b.begin() + std::ptrdiff_t(cut));
            TvdqMemTable t("T", {});
            ASSERT_EQ(messageOf([&] { loadFromBytes(t, part, f); }), "Stream read error") << cut;
            // upper_bound finds the first row end beyond the cut, so its index is the number of
            // rows that end at or before it. A row ending exactly at the cut counts as complete.
            const auto complete = std::size_t(std::upper_bound(rowEnds.begin(), rowEnds.end(), cut) - rowEnds.begin());
            ASSERT_EQ(t.recordCount(), int(complete)) << cut;
            ASSERT_EQ(textAt(t, complete - 1), texts[complete - 1]) << cut;
        }
    }
}

// Values a hand-made file may hold in other forms than the writer's are stored, and so saved
// again, in the writer's form.
TEST(TableFile, OtherFormsAreStoredInTheWritersForm)
{
    struct Case {
        const char* name;
        const char* type;
        int size;
        Bytes entry;      // as the file holds it
        Bytes written;    // as a save writes it back
    };
    // Only 09 in the flag's place means null, so 07 still introduces a value. Likewise only 09 is
    // true for a Boolean, and 07 is saved as 08. The 32-bit 256 shrinks to 03 00 01. The smallest
    // extended real rounds to 0.0 as a double and so becomes a null date, while a Float keeps its
    // 0.0.
    const std::vector<Case> cases = {
        {"int in 16 bits", "Integer", 0, {0x08, 0x03, 0x05, 0x00}, {0x08, 0x02, 0x05}},
        {"int in 32 bits", "Integer", 0, {0x08, 0x04, 0x00, 0x01, 0x00, 0x00}, {0x08, 0x03, 0x00, 0x01}},
        {"null flag neither 08 nor 09", "Integer", 0, {0x07, 0x02, 0x05}, {0x08, 0x02, 0x05}},
        {"text with code 0", "String", 8, {0x08, 0x06, 0x05, 'a', 'b', 0x00, 'c', 'd'}, {0x08, 0x06, 0x02, 'a', 'b'}},
        {"short text in long form", "String", 8, {0x08, 0x0C, 0x03, 0x00, 0x00, 0x00, 'a', 'b', 'c'},
         {0x08, 0x06, 0x03, 'a', 'b', 'c'}},
        {"text over its size", "String", 2, {0x08, 0x06, 0x03, 'a', 'b', 'c'}, {0x08, 0x06, 0x02, 'a', 'b'}},
        {"date as an integer", "DateTime", 0, {0x08, 0x02, 0x02},
         {0x08, 0x05, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x00, 0x40}},
        {"date 0.0", "DateTime", 0, {0x08, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0x09}},
        {"date too small for a double", "DateTime", 0, {0x08, 0x05, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0x09}},
        {"float 0.0 stays", "Float", 0, {0x08, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {0x08, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"boolean other byte", "Boolean", 0, {0x08, 0x07}, {0x08, 0x08}},
        {"boolean true", "Boolean", 0, {0x08, 0x09}, {0x08, 0x09}},
    };
    for (const Case& c : cases) {
        Items file;
        file.head(251).def(251, "V", c.type, c.size).rows(251).raw({0x01}).i8(7);   // a row of status 7
        file.b.insert(file.b.end(), c.entry.begin(), c.entry.end());
        file.raw({0x00, 0x00});
        TvdqMemTable t("T", {});
        TvdqBinaryStreamFormat f;
        // "(no error)" is what messageOf() gives when nothing was thrown: these forms are
        // accepted, not reported.
        ASSERT_EQ(messageOf([&] { loadFromBytes(t, file.b, f); }), "(no error)") << c.name;
        const Bytes saved = saveToBytes(t);
        Bytes row = {0x01, 0x01, 0x02, 0x07};   // the row status 7 stays
        row.insert(row.end(), c.written.begin(), c.written.end());
        row.insert(row.end(), {0x00, 0x00});
        ASSERT_GE(saved.size(), row.size());
        // Compares just the end of the file, from the list start of the rows on; the definitions
        // before it are not what this test is about.
        EXPECT_EQ(Bytes(saved.end() - std::ptrdiff_t(row.size()), saved.end()), row) << c.name;
    }
}

// Loads three files one after another into the same table. Each carries definitions, so each
// replaces both the fields and the rows that the previous load left.
TEST(TableFile, LoadReplacesRowsAndFields)
{
    TvdqMemTable two("TabellaClienti", clientiFields());
    for (const char* n : {"Uno", "Due"}) {
        two.append();
        two.fieldByName("Denominazione").setAsString(n);
        two.post();
    }
    TvdqMemTable five("TabellaClienti", clientiFields());
    for (int i = 0; i < 5; ++i) {
        five.append();
        five.fieldByName("Id").setAsInteger(i);
        five.post();
    }
    TvdqBinaryStreamFormat f;
    // Five rows with only Id set give way to two with only names, so a row left over would show in
    // the count.
    loadFromBytes(five, saveToBytes(two), f);
    EXPECT_EQ(five.recordCount(), 2);
    EXPECT_EQ(five.recNo(), 0);
    EXPECT_EQ(five.fieldByName("Denominazione").asString(), "Uno");

    // A file whose definitions lack Loco: the table then lacks it too.
    Items noLoco;
    noLoco.head(251).def(251, "Denominazione", "String", 96).rows(251);
    noLoco.raw({0x01}).i8(0).value().text("Rossi").raw({0x00, 0x00});
    loadFromBytes(five, noLoco.b, f);
    EXPECT_EQ(five.fieldCount(), 1);
    five.edit();
    EXPECT_EQ(messageOf([&] { five.fieldByName("Loco").setAsString("Torino"); }),
              "TabellaClienti: Field 'Loco' not found");

    // A text longer than its field is cut to the field's size.
    Items longName;
    longName.head(251).def(251, "Denominazione", "String", 96).rows(251);
    longName.raw({0x01}).i8(0).value().text(std::string(120, 'N')).raw({0x00, 0x00});
    loadFromBytes(five, longName.b, f);
    // The 120 characters are more than the 96 of the field, and the load cuts them without an
    // error.
    EXPECT_EQ(five.fieldByName("Denominazione").asString(), std::string(96, 'N'));
}

// Builds the same two rows in six layouts and expects the same table from each. The layouts grow
// by steps: index definitions from 200, a list with a status for each row from 230, a null flag
// before each value from 249, and one more text in each definition from 250 and again from 251.
TEST(TableFile, EarlierLayouts)
{
    // Name (String 8), N (Integer), D (DateTime); rows "ab",1,2.5 and "c",-1,null-or-0.
    auto build = [](int layout) {
        Items it;
        it.head(layout).def(layout, "Name", "String", 8).def(layout, "N", "Integer", 0).def(layout, "D", "DateTime", 0).raw({0x00});
        // The index definition is there to be read past: the reader has to consume it in full to
        // find the list start of the rows behind it.
        if (layout >= 200) {
            it.raw({0x01}).text("ix").text("Name;N").text("ix").raw({0x08, 0x09, 0x08, 0x08}).raw({0x00});
        }
        it.raw({0x01});
        for (int r = 0; r < 2; ++r) {
            // Before 230 a row is just its values one after another, with neither a list start nor
            // a status. The 00 that ends the rows then stands where the next row's first tag would
            // be.
            if (layout >= 230) it.raw({0x01}).i8(r == 0 ? 0 : 4);
            auto flag = [&] { if (layout >= 249) it.raw({0x08}); };
            flag();
            it.text(r == 0 ? "ab" : "c");
            flag();
            it.i8(r == 0 ? 1 : -1);
            // From 249 on the missing date is the flag 09. Earlier layouts have no flag to say so,
            // and 0.0 stands for it.
            if (r == 1 && layout >= 249) {
                it.raw({0x09});
            } else {
                flag();
                it.real(r == 0 ? 2.5 : 0.0);
            }
            // Another status and set of values inside the same row list. Only the first set may
            // reach the table, so "old" and the status 9 must not show up below.
            if (layout >= 230 && r == 1) {   // an older version of the row, dropped
                it.i8(9);
                if (layout >= 249) it.raw({0x08});
                it.text("old");
                if (layout >= 249) it.raw({0x09, 0x09}); else it.i8(5).real(1.0);
            }
            if (layout >= 230) it.raw({0x00});
        }
        it.raw({0x00});
        return it.b;
    };
    for (int layout : {251, 250, 249, 230, 200, 100}) {
        TvdqMemTable t("TabellaClienti", clientiFields());
        TvdqBinaryStreamFormat f;
        ASSERT_EQ(messageOf([&] { loadFromBytes(t, build(layout), f); }), "(no error)") << layout;
        EXPECT_EQ(f.lastLayout(), layout);
        // Day 0 is 30 December 1899, so 2.5 is noon on 1 January 1900. The last field of the
        // second row is "-" in all six layouts, whether it came from a flag or from 0.0.
        EXPECT_EQ(describe(t), "open fields: Name N D rows: [ab|1|01/01/1900 12:00:00|] [c|-1|-|] cur:0") << layout;
        EXPECT_EQ(t.asStringAt(0, 0), "ab") << layout;
        EXPECT_EQ(t.asIntegerAt(0, 1), 1) << layout;
        EXPECT_EQ(t.asDateTimeAt(0, 2), 2.5) << layout;
        EXPECT_EQ(t.asStringAt(1, 0), "c") << layout;
        EXPECT_EQ(t.asIntegerAt(1, 1), -1) << layout;
        EXPECT_TRUE(t.isNullAt(1, 2)) << layout;   // null flag, or 0.0 read as null
        // Layouts 200 and 100 store no status, and their rows get 0.
        EXPECT_EQ(t.rowStatusAt(1), layout >= 230 ? 4 : 0) << layout;
        // Layouts before 250 don't hold this text, so the load has to supply "Data" itself.
        EXPECT_EQ(t.fieldDef(0).FieldKind, "Data");
        // Written back in the current layout, keeping the row status.
        const Bytes again = saveToBytes(t);
        EXPECT_EQ(describe(*loaded(again)), describe(t)) << layout;
    }
}

// With no definitions in the file, the table keeps its fields and its rows, and the file's rows go
// after them. The values are matched by position, so the row needs one entry for each of the 14
// fields.
TEST(TableFile, EmptyDefinitionListAddsRowsToTheTable)
{
    TvdqMemTable t("TabellaClienti", clientiFields());
    t.append();
    t.fieldByName("Denominazione").setAsString("Esistente");
    t.post();
    Items it;
    it.head(251).rows(251).raw({0x01}).i8(0).value().text("Nuovo");   // no definitions: the table's stay
    for (int f = 1; f < 14; ++f) it.null();
    it.raw({0x00, 0x00});
    TvdqBinaryStreamFormat f;
    loadFromBytes(t, it.b, f);
    EXPECT_EQ(t.fieldCount(), 14);
    ASSERT_EQ(t.recordCount(), 2);
    EXPECT_EQ(t.asStringAt(1, 0), "Nuovo");
    // The load moves the cursor to the first row and not to the first one it added.
    EXPECT_EQ(t.recNo(), 0);
}

// Every failure of a load: its message and what the table holds afterwards.
TEST(TableFile, LoadFailuresAndTheTableTheyLeave)
{
    // Overwrites bytes of the example in place without changing its length, so the offsets in
    // kFile stay valid for the patched copy.
    auto patched = [](std::size_t at, std::initializer_list<std::uint8_t> with) {
        Bytes b = kExample;
        std::copy(with.begin(), with.end(), b.begin() + std::ptrdiff_t(at));
        return b;
    };
    const std::string unchanged = "unchanged";
    struct Case {
        const char* name;
        Bytes file;
        std::string message;
        std::string after;   // "unchanged", or the described table
    };
    // The + 2 steps over the tag and the length byte of the type name, to its first letter. Type
    // names are compared with case, so "string" is unknown.
    const Bytes lowerCaseType = patched(kFile.defs[0].type + 2, {'s'});   // "string"
    const Bytes secondUnknown = [&] {
        // "Cursor" has six letters like "String", so the length byte before it still fits.
        Bytes b = patched(kFile.defs[1].type + 2, {'C', 'u', 'r', 's', 'o', 'r'});   // "Cursor" in Indirizzo's type
        return b;
    }();
    // The order of the cases follows the file. Until the first definition has been read in full
    // the table is untouched; from then on it holds what was read, so an unknown second type
    // leaves Denominazione as the only field. The last case puts a text tag on Id, an Integer, and
    // the row it stands in is not kept.
    const std::vector<Case> cases = {
        {"empty file", {}, "Stream read error", unchanged},
        {"short signature", {'T', 'P'}, "Stream read error", unchanged},
        {"signature", {'T', 'P', 'F', '1', 0x01, 0x00}, "Invalid stream format", unchanged},
        {"no layout", {'T', 'P', 'F', '0'}, "Stream read error", unchanged},
        {"layout tag", {'T', 'P', 'F', '0', 0x06, 0x00, 0x01}, "Invalid property value", unchanged},
        {"definitions tag", {'T', 'P', 'F', '0', 0x03, 0xFB, 0x00, 0x02}, "Invalid property value", unchanged},
        {"first type name", lowerCaseType, "Unknown field type (string)", unchanged},
        {"first definition tag", patched(kFile.defs[0].size, {0x05}), "Invalid property value", unchanged},
        {"second type name", secondUnknown, "Unknown field type (Cursor)", "open fields: Denominazione rows: cur:-1"},
        {"index tag", patched(kFile.indexes, {0x07}), "Invalid property value", "rows: cur:-1"},
        {"row value tag", patched(kFile.entries[3] + 1, {0x06})   /* Id */, "Invalid property value", "rows: cur:-1"},
    };
    for (const Case& c : cases) {
        TvdqMemTable t("TabellaImpresa", impresaFields());
        t.append();
        t.fieldByName("Impresa").setAsString("Ditta");
        t.post();
        const std::string before = describe(t);
        TvdqBinaryStreamFormat f;
        EXPECT_EQ(messageOf([&] { loadFromBytes(t, c.file, f); }), c.message) << c.name;
        if (c.after == unchanged) {
            EXPECT_EQ(describe(t), before) << c.name;
            EXPECT_EQ(t.state(), TvdqMemTable::State::Browse);
        } else {
            const std::string now = describe(t);
            // Only the end of the description is compared, so a case can name the rows and cursor
            // without listing all the fields.
            EXPECT_EQ(now.substr(now.size() - c.after.size()), c.after) << c.name << ": " << now;
            EXPECT_TRUE(t.active()) << c.name;
        }
    }
    // A type name beyond ASCII shows in the message as UTF-8.
    TvdqMemTable t("T", {});
    TvdqBinaryStreamFormat f;
    Items odd;
    // The definitions' list start follows the signature directly, which is how layout 100 looks.
    // The byte E9 is é in code page 1252, and C3 A9 in UTF-8.
    odd.sig().raw({0x01}).text("N").text("Cur\xE9");
    EXPECT_EQ(messageOf([&] { loadFromBytes(t, odd.b, f); }), "Unknown field type (Cur\xC3\xA9)");
}

// Each prefix of a valid file fails with "Stream read error"; the table then holds the
// definitions and rows that were complete, or stays as it was when the first definition was cut.
TEST(TableFile, EveryTruncationFailsWithWhatWasComplete)
{
    for (std::size_t n = 0; n < kExample.size(); ++n) {
        TvdqMemTable t("TabellaImpresa", impresaFields());
        // One blank row in a table of another schema, so that an untouched table can be told from
        // one whose fields were replaced.
        t.append();
        t.post();
        const Bytes cut(kExample.begin(), kExample.begin() + std::ptrdiff_t(n));
        TvdqBinaryStreamFormat f;
        ASSERT_EQ(messageOf([&] { loadFromBytes(t, cut, f); }), "Stream read error") << n;
        int defs = 0;
        // Adds 1 for each definition that ends at or before the cut.
        for (const ExampleFile::Def& d : kFile.defs) defs += n >= d.end;
        if (defs == 0) {
            EXPECT_EQ(t.fieldDef(0).FieldName, "Titolare") << n;
            EXPECT_EQ(t.recordCount(), 1) << n;
        } else {
            EXPECT_EQ(t.fieldCount(), defs) << n;
            // The row counts once its own 00 is there. That is so just for the longest prefix
            // tested, which lacks nothing but the final 00 of the row list.
            EXPECT_EQ(t.recordCount(), n >= kFile.rowEnd ? 1 : 0) << n;
        }
        ASSERT_TRUE(t.active());
        // The table stays usable.
        t.append();
        t.post();
    }
}

// A file with bytes after the end of its rows is damaged: a list start changed to a list end
// ends the rows early, or something was added. The rows before load, and the load fails with
// the number of bytes left unread, told by the file's size without reading them.
TEST(TableFile, BytesAfterTheRowsFailTheLoadWithTheRowsBefore)
{
    TempDir dir;
    TvdqMemTable customers("TabellaClienti", clientiFields());
    Bytes firstRows;   // the file of the first 499 customers, without the end of the rows
    for (int i = 1; i <= 1000; ++i) {
        customers.append();
        customers.fieldByName("Id").setAsInteger(i);
        customers.fieldByName("Denominazione").setAsString("Cliente " + std::to_string(i));
        customers.fieldByName("Comune").setAsString("Torino");
        customers.post();
        if (i == 499) {
            firstRows = saveToBytes(customers);
            // Drops the 00 that ends the rows. The size left is then the offset at which customer
            // 500 starts in the full file, and it serves below as the place to damage.
            firstRows.pop_back();
        }
    }
    const Bytes whole = saveToBytes(customers);
    Bytes damaged = whole;
    // The reader takes this 00 as the end of the rows, so all the bytes behind it are left over:
    // the file's size less firstRows.size() and less this one byte.
    damaged[firstRows.size()] = 0x00;   // customer 500's list start

    Items older;   // layout 100: read through a window, not held whole
    older.head(100).def(100, "N", "Integer", 0).rows(100).i8(7).i8(8).raw({0x00});

    struct Case {
        const char* name;
        Bytes file;
        std::uint64_t size;   // when larger than the bytes: the rest of the file is zeros
        int rows;
        std::uint64_t unread;
    };
    Bytes noRows(kExample.begin(), kExample.begin() + std::ptrdiff_t(kFile.rows + 1));   // up to the list start of the rows
    const std::uint64_t gib = std::uint64_t(1) << 30;
    // In the last case the file ends after the list start of the rows and is then extended with
    // zeros. The first zero closes the row list, so the unread count is the gibibyte less the
    // header and less that one byte.
    const std::vector<Case> cases = {
        {"list start of customer 500 of 1000", damaged, damaged.size(), 499, damaged.size() - firstRows.size() - 1},
        {"bytes added after a whole file", [&] { Bytes b = kExample; b.insert(b.end(), {'a', 'b', 'c'}); return b; }(),
         kExample.size() + 3, 1, 3},
        {"an older layout", [&] { Bytes b = older.b; b.insert(b.end(), {0x02, 0x09, 0x00}); return b; }(),
         older.b.size() + 3, 2, 3},
        {"a gibibyte of zeros after the header", noRows, gib, 0, gib - noRows.size() - 1},   // a zero ends the rows
    };
    for (const Case& c : cases) {
        const fs::path path = dir / "Clienti.dat";
        writeFile(path, c.file);
        fs::resize_file(path, c.size);
        TvdqMemTable t("TabellaClienti", clientiFields());
        TvdqBinaryStreamFormat f;
        std::uint64_t unread = 0;
        std::string message = "(no error)";
        // Catches the exception itself and does not go through messageOf(), because the count it
        // carries in bytes is checked besides its text.
        try {
            t.LoadFromFileViaFormat(path, f);
        } catch (const UnreadBytesError& e) {
            message = e.what();
            unread = e.bytes;
        }
        EXPECT_EQ(message, "Cannot read file " + path.string() + " to its end: " + std::to_string(c.unread) +
                               " bytes follow the end of its rows")
            << c.name;
        EXPECT_EQ(unread, c.unread) << c.name;
        ASSERT_EQ(t.recordCount(), c.rows) << c.name;
        EXPECT_TRUE(t.active()) << c.name;
        // The loop runs only for the case with 499 rows, since the other files don't hold the
        // customers' data.
        for (int r = 0; c.rows == 499 && r < c.rows; ++r) ASSERT_EQ(t.asStringAt(r, 0), customers.asStringAt(r, 0)) << r;
        // With no rows there is nothing to stand on, and the cursor is -1.
        EXPECT_EQ(t.recNo(), c.rows > 0 ? 0 : -1) << c.name;
    }
    // The same bytes from memory.
    TvdqMemTable t("TabellaClienti", clientiFields());
    TvdqBinaryStreamFormat f;
    // A load from memory has no path, so the message shows the name passed as the last argument.
    EXPECT_EQ(messageOf([&] { loadFromBytes(t, damaged, f, "damaged.dat"); }),
              "Cannot read file damaged.dat to its end: " + std::to_string(damaged.size() - firstRows.size() - 1) +
                  " bytes follow the end of its rows");
    EXPECT_EQ(t.recordCount(), 499);
}

// Lengths in a file are claims that have to be checked against the bytes really there. A false one
// ends as an ordinary read error.
TEST(TableFile, HostileLengthsFailBeforeAllocating)
{
    Items huge;
    // The first field name claims 0xFFFFFFF0 bytes, nearly 4 GiB, and a single one follows. No
    // definition was completed, so the table keeps its 14 fields.
    huge.sig().raw({0x01, 0x0C, 0xF0, 0xFF, 0xFF, 0xFF, 'a'});
    TvdqMemTable t("TabellaClienti", clientiFields());
    TvdqBinaryStreamFormat f;
    EXPECT_EQ(messageOf([&] { loadFromBytes(t, huge.b, f); }), "Stream read error");
    EXPECT_EQ(t.fieldCount(), 14);

    // A long text that claims one byte more than the file holds, inside a row.
    Bytes b(kExample.begin(), kExample.begin() + std::ptrdiff_t(kFile.entries[0]));
    // The length says 5 and four bytes follow. By then the definitions have been read, so the
    // table is already emptied and the unfinished row is not added.
    b.insert(b.end(), {0x08, 0x0C, 0x05, 0x00, 0x00, 0x00, 'a', 'b', 'c', 'd'});
    EXPECT_EQ(messageOf([&] { loadFromBytes(t, b, f); }), "Stream read error");
    EXPECT_EQ(t.recordCount(), 0);

    // Bare rows of a table without fields would never end.
    Items noFields;
    // An empty list of definitions, then the list start of the rows and one byte of data. Without
    // a layout number the rows are bare values, and a row of no fields would take up no bytes, so
    // reading could not move forward.
    noFields.sig().raw({0x01, 0x00, 0x01, 0x05});
    TvdqMemTable none("T", {});
    EXPECT_EQ(messageOf([&] { loadFromBytes(none, noFields.b, f); }), "Invalid property value");
}

// Failures to open or create a file name its path in the message and leave the table as it was.
// All of them share one table, which is why it is described once up front and compared again
// later.
TEST(TableFile, FileFailures)
{
    TempDir dir;
    TvdqBinaryStreamFormat f;
    TvdqMemTable t("TabellaClienti", clientiFields());
    fillExample(t);
    const std::string before = describe(t);

    const fs::path missing = dir / "missing.dat";
    EXPECT_EQ(messageOf([&] { t.LoadFromFileViaFormat(missing, f); }), "Cannot open file " + missing.string());
    EXPECT_EQ(messageOf([&] { t.LoadFromFileViaFormat(dir.path(), f); }), "Cannot open file " + dir.path().string());
    writeFile(dir / "empty.dat", {});
    EXPECT_EQ(messageOf([&] { t.LoadFromFileViaFormat(dir / "empty.dat", f); }), "Stream read error");
    EXPECT_EQ(describe(t), before);

    // The folder Tabelle does not exist, and the save reports that instead of creating it.
    const fs::path noDir = dir / "Tabelle" / "Clienti.dat";
    EXPECT_EQ(messageOf([&] { t.SaveToFileViaFormat(noDir, f); }), "Cannot create file " + noDir.string());
    fs::create_directory(dir / "adir");
    EXPECT_EQ(messageOf([&] { t.SaveToFileViaFormat(dir / "adir", f); }), "Cannot create file " + (dir / "adir").string());

    // A closed table refuses to save before a file is created. Closing keeps the rows, as the
    // description after open() shows.
    t.close();
    EXPECT_EQ(messageOf([&] { t.SaveToFileViaFormat(dir / "closed.dat", f); }),
              "Cannot perform this operation on a closed dataset");
    EXPECT_FALSE(fs::exists(dir / "closed.dat"));
    t.open();
    EXPECT_EQ(describe(t), before);
    // None of the failed saves has left a file behind: only the two entries made by the test
    // itself are there.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"adir", "empty.dat"}));
}

// A save that can't create files in the folder has to fail with the usual message and leave the
// existing file as it was.
TEST(TableFile, ReadOnlyFolderKeepsTheOldFile)
{
    TempDir dir;
    TvdqBinaryStreamFormat f;
    TvdqMemTable t("TabellaClienti", clientiFields());
    fillExample(t);
    writeFile(dir / "Clienti.dat", kExample);
    // Others need read and execute too, because the child may run as a different user and must
    // still be able to reach the file.
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    const std::string expected = "Cannot create file " + (dir / "Clienti.dat").string();
    // Root writes into read-only folders, so the save runs as an ordinary user in a child.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first, since a process that has given up root may no longer change it.
        // Exit code 3 tells a failed change of user from a wrong message, which gives 1. _exit()
        // ends the child without running the exit handlers it inherited from the test program.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        ::_exit(messageOf([&] { t.SaveToFileViaFormat(dir / "Clienti.dat", f); }) == expected ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal has no exit code to read, so this is checked before WEXITSTATUS.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the save did not fail with: " << expected;
    EXPECT_EQ(readFile(dir / "Clienti.dat"), kExample);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"Clienti.dat"});
}

// A write that fails part-way (the file size limit stands in for a full disk).
TEST(TableFile, FailedWriteKeepsTheOldFileAndLeavesNoTemporary)
{
    TempDir dir;
    TvdqBinaryStreamFormat f;
    TvdqMemTable t("TabellaClienti", clientiFields());
    for (int i = 0; i < 2000; ++i) fillExample(t);   // about 230 KB
    writeFile(dir / "Clienti.dat", kExample);

    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    // By default this signal ends the process when a write passes the limit. Ignored, it lets the
    // write return an error, which the save can then report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
    // soft one again afterwards.
    rlimit limit = old;
    limit.rlim_cur = 40000;   // a write fails part-way
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // The message is kept and checked only after the limit and the signal handler are back: both
    // apply to the whole process, and a failed check in between would leave them set for later
    // tests.
    const std::string message = messageOf([&] { t.SaveToFileViaFormat(dir / "Clienti.dat", f); });
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(message, "Stream write error");
    EXPECT_EQ(readFile(dir / "Clienti.dat"), kExample);
    // The part already written is gone as well, not left under another name.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"Clienti.dat"});
    EXPECT_EQ(t.recordCount(), 2000);

    // With room, the same save replaces the file.
    t.SaveToFileViaFormat(dir / "Clienti.dat", f);
    // The save that failed has left the table and the format object usable, and the new content
    // takes the place of the old file.
    EXPECT_EQ(readFile(dir / "Clienti.dat"), saveToBytes(t));
}

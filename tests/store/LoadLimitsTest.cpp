// What a load refuses and how it reads odd values: memory bounded by the file, files that are
// not regular files, a lack of memory, type names with control codes, and extended reals that
// are not widened doubles, read alike on every path.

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
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace store;
namespace fs = std::filesystem;

namespace {

std::size_t heapInUse()
{
    const struct mallinfo2 m = ::mallinfo2();
    return m.uordblks + m.hblkhd;
}

// The process's resident memory: it sees the blocks a load maps for itself, which the heap's
// count does not.
std::size_t residentBytes()
{
    std::size_t pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%zu %zu", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * std::size_t(::sysconf(_SC_PAGESIZE));
}

// What a load keeps: the larger of what the heap and the resident memory grew by around it.
std::size_t heldBy(const std::function<void()>& load)
{
    const std::size_t heap = heapInUse(), resident = residentBytes();
    load();
    return std::max(heapInUse() - std::min(heap, heapInUse()), residentBytes() - std::min(resident, residentBytes()));
}

// Runs f in a child process and returns what it wrote to the pipe's end it was given; the
// child is killed after `seconds`, which leaves "(killed)".
std::string inChild(const std::function<std::string()>& f, unsigned seconds = 10)
{
    int fds[2];
    if (::pipe(fds) != 0) return "(no pipe)";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        ::alarm(seconds);
        const std::string out = f();
        (void)!::write(fds[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string got;
    char buf[512];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, std::size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFSIGNALED(status) ? "(killed)" : got;
}

} // namespace

// A file whose rows would take more than twice its size in memory is refused before the
// memory is taken, and the table stays as it was; files near the limit load and hold at most
// twice their size. Rows as the writer writes them always load: a table of one field whose
// rows are null takes its file and a row's bookkeeping for each.
TEST(LoadLimits, MemoryIsBoundedByTheFile)
{
    struct Case {
        const char* name;
        Bytes file;
        bool refused;
    };
    auto repeated = [](Items file, const Bytes& row, std::size_t times) {
        for (std::size_t i = 0; i < times; ++i) file.bytes(row);
        return file.raw({0x00}).b;
    };
    Items oneBool;
    oneBool.head(100).def(100, "B", "Boolean", 0).rows(100);
    Items oneInt;
    oneInt.head(251).def(251, "N", "Integer", 0).rows(251);
    Items oneFloat;
    oneFloat.head(251).def(251, "F", "Float", 0).rows(251);
    Items nulls;   // the customer table, every value null: a row of 18 bytes
    nulls.head(251);
    for (const char* name : {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N"})
        nulls.def(251, name, "String", 32);
    nulls.rows(251);
    Items oneText;
    oneText.head(251).def(251, "T", "String", 32).rows(251);
    Items textRow;
    textRow.raw({0x01, 0x02, 0x00, 0x08}).text("Rossi Mario, Via").raw({0x00});
    Items manyDefs;   // the shortest definitions there are
    manyDefs.head(100);
    for (int i = 0; i < 60000; ++i) manyDefs.def(100, "", "Date", 0);
    manyDefs.raw({0x00, 0x01, 0x00});

    const std::vector<Case> cases = {
        // Bare rows of one boolean: a byte each in the file, a row's bookkeeping each in memory.
        {"tiny rows of an older layout", repeated(oneBool, {0x09}, 1 << 20), true},
        // A real given as an 8-bit integer is held as 10 bytes.
        {"reals as small integers", repeated(oneFloat, {0x01, 0x02, 0x00, 0x08, 0x02, 0x07, 0x00}, 300000), true},
        {"many field definitions", manyDefs.b, true},
        {"every customer value null", repeated(nulls, Bytes{0x01, 0x02, 0x00, 0x09, 0x09, 0x09, 0x09, 0x09, 0x09, 0x09,
                                                            0x09, 0x09, 0x09, 0x09, 0x09, 0x09, 0x09, 0x00},
                                               400000),
         false},
        {"rows of 22 bytes", repeated(oneText, textRow.b, 100000), false},
        // Rows of one null value: 5 bytes each, as the writer writes them.
        {"tiny rows as the writer writes them", repeated(oneInt, {0x01, 0x02, 0x00, 0x09, 0x00}, 400000), false},
    };
    for (const Case& c : cases) {
        FieldDef x;
        x.FieldName = "X";
        x.DataType = FieldType::Integer;
        TvdqMemTable t("T", {x});
        t.append();
        t.field(0).setAsInteger(42);
        t.post();
        TvdqBinaryStreamFormat f;
        std::string message;
        const std::size_t held = heldBy([&] { message = messageOf([&] { loadFromBytes(t, c.file, f, "hostile.dat"); }); });
        if (c.refused) {
            EXPECT_EQ(message, "Cannot load file hostile.dat: it would take more than twice its size in memory") << c.name;
            ASSERT_EQ(t.fieldCount(), 1) << c.name;
            EXPECT_EQ(t.recordCount(), 1) << c.name;
            EXPECT_EQ(t.asIntegerAt(0, 0), 42) << c.name;
        } else {
            EXPECT_EQ(message, "(no error)") << c.name;
            EXPECT_GE(t.recordCount(), 100000) << c.name;
            const std::size_t size = c.file.size();
            EXPECT_LE(held, std::max(2 * size, size + 16 * std::size_t(t.recordCount())) + (1 << 20)) << c.name;
        }
    }
}

// Every file the writer makes loads again, holding the same rows, and is saved to the same
// bytes: texts longer than 255 bytes, rows of one null value, reals that are not numbers,
// infinite or subnormal, and dates of 0.0 (which load as null).
TEST(LoadLimits, EveryFileTheWriterMakesLoadsAgain)
{
    std::mt19937 rng(16);
    auto field = [](const char* name, FieldType type, int size) {
        FieldDef d;
        d.FieldName = name;
        d.DataType = type;
        d.Size = size;
        return d;
    };
    // Three texts of up to 70 000 characters: most rows long, a few short.
    TvdqMemTable texts("T", {field("A", FieldType::String, 70000), field("B", FieldType::String, 70000),
                             field("C", FieldType::String, 70000)});
    for (int r = 0; r < 110; ++r) {
        texts.append();
        for (int f = 0; f < 3; ++f) {
            const std::size_t n = rng() % 5 == 0 ? rng() % 200 : rng() % 60000;
            texts.field(f).setAsString(std::string(n, char('a' + (r + f) % 26)));
        }
        texts.post();
    }
    TvdqMemTable nulls("T", {field("N", FieldType::Integer, 0)});
    for (int r = 0; r < 400000; ++r) {
        nulls.append();
        nulls.post();
    }
    const double odd[] = {std::nan(""), -std::nan(""), INFINITY, -INFINITY, 5e-324, -0.0, 0.0, 1.5};
    TvdqMemTable reals("T", {field("F", FieldType::Float, 0), field("D", FieldType::DateTime, 0)});
    for (int r = 0; r < 200000; ++r) {
        reals.append();
        reals.field(0).setAsDateTime(odd[r % 8]);
        reals.field(1).setAsDateTime(r % 2 ? 0.0 : 45000.25);
        reals.post();
    }

    TempDir dir;
    for (TvdqMemTable* table : {&texts, &nulls, &reals}) {
        const std::string what = table->fieldDef(0).FieldName;
        const Bytes written = saveToBytes(*table);
        TvdqMemTable fromBytes("T", {});
        TvdqBinaryStreamFormat f;
        ASSERT_EQ(messageOf([&] { loadFromBytes(fromBytes, written, f); }), "(no error)") << what;
        ASSERT_EQ(fromBytes.recordCount(), table->recordCount()) << what;
        writeFile(dir / "t.dat", written);
        TvdqMemTable fromFile("T", {});
        ASSERT_EQ(messageOf([&] { fromFile.LoadFromFileViaFormat(dir / "t.dat", f); }), "(no error)") << what;
        const Bytes again = saveToBytes(fromFile);
        EXPECT_EQ(again, saveToBytes(fromBytes)) << what;
        if (table != &reals) {
            EXPECT_EQ(again, written) << what;
        }
        for (int r = 0; r < table->recordCount(); r += 997)
            for (int f = 0; f < table->fieldCount(); ++f) {
                if (table == &reals && f == 1 && r % 2 == 1)
                    EXPECT_TRUE(fromFile.isNullAt(r, f)) << r;   // a date of 0.0
                else
                    ASSERT_EQ(fromFile.asStringAt(r, f), table->asStringAt(r, f)) << what << " row " << r;
            }
    }
}

// Anything but a regular file is refused before it is opened for reading: a named pipe with
// no writer would otherwise hold the load (and the program's start) for ever.
TEST(LoadLimits, OnlyRegularFilesAreRead)
{
    TempDir dir;
    const fs::path fifo = dir / "Clienti.dat";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const fs::path& p : {fifo, fs::path("/dev/zero")}) {
        const std::string message = inChild([&] {
            TvdqMemTable t("TabellaClienti", clientiFields());
            TvdqBinaryStreamFormat f;
            return messageOf([&] { t.LoadFromFileViaFormat(p, f); });
        });
        EXPECT_EQ(message, "Cannot open file " + p.string());
    }
}

// A file larger than the memory the process may take: the message names the file. The limit
// on the address space leaves no room for a sanitizer's shadow memory.
TEST(LoadLimits, NotEnoughMemoryNamesTheFile)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer needs more address space than the limit leaves";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
    GTEST_SKIP() << "a sanitizer needs more address space than the limit leaves";
#endif
#endif
    TempDir dir;
    const fs::path big = dir / "Clienti.dat";
    {
        std::ofstream out(big, std::ios::binary);
        out << "TPF0\x03\xFB\x00\x01";   // the current layout: a load holds the whole file
    }
    fs::resize_file(big, std::uintmax_t(1) << 30);   // sparse: takes no room on the disk
    const std::string message = inChild([&] {
        rlimit limit{};
        ::getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = rlim_t(512) << 20;
        ::setrlimit(RLIMIT_AS, &limit);
        TvdqMemTable t("TabellaClienti", clientiFields());
        TvdqBinaryStreamFormat f;
        const std::string m = messageOf([&] { t.LoadFromFileViaFormat(big, f); });
        return m + (t.fieldCount() == 14 && t.recordCount() == 0 ? "" : " (table changed)");
    });
    EXPECT_EQ(message, "There is not enough memory to load file " + big.string());
}

TEST(LoadLimits, TypeNameWithControlCodesShowsThemInTheWholeMessage)
{
    Items file;
    file.head(251).text("N").text(std::string("Str\0ng\x01", 7));
    TvdqMemTable t("T", {});
    TvdqBinaryStreamFormat f;
    EXPECT_EQ(messageOf([&] { loadFromBytes(t, file.b, f); }), "Unknown field type (Str\\x00ng\\x01)");
}

// A file of a newer layout is refused before anything of it is read: read as the current one
// and saved back, it would lose what the newer version stored. The table stays as it was.
TEST(LoadLimits, NewerLayoutIsRefusedWhole)
{
    for (int layout : {252, 9999}) {
        Items file;
        file.head(layout).def(251, "N", "Integer", 0).rows(251);
        file.raw({0x00});
        TvdqMemTable t("T", {{"Kept", FieldType::Integer, 0}});
        t.append();
        t.fieldByName("Kept").setAsInteger(7);
        t.post();
        TvdqBinaryStreamFormat f;
        EXPECT_EQ(messageOf([&] { loadFromBytes(t, file.b, f); }),
                  "written by a newer version of Dikelon: layout " + std::to_string(layout));
        ASSERT_EQ(t.recordCount(), 1);
        EXPECT_EQ(t.asIntegerAt(0, 0), 7);
    }
}

// Every layout reads an extended real to the double it stands for, and a save writes that
// double widened, whatever bits the file held; the rows in place of the current layout and
// the rows read the long way agree.
TEST(LoadLimits, RealsReadAndWriteAlikeOnEveryPath)
{
    struct Case {
        const char* name;
        Bytes bits;          // the 10 bytes of the real in the file
        bool null;           // as a date
        double value;        // NaN: not a number
    };
    const double nan = std::nan("");
    const std::vector<Case> cases = {
        {"widened double", {0, 0, 0, 0, 0, 0x80, 0x3F, 0x93, 0x0E, 0x40}, false, 37695.5},
        {"more precision than a double", {0x01, 0x04, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}, false, 1.0 + std::ldexp(1.0, -52)},
        {"integer bit clear", {0, 0, 0, 0, 0, 0, 0, 0x00, 0xFF, 0x3F}, false, nan},
        {"integer bit clear, significand set", {0, 0, 0, 0, 0, 0, 0, 0x40, 0x0D, 0x40}, false, nan},
        {"zero", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true, 0.0},
        {"below a double's range", {0, 0, 0, 0, 0, 0, 0, 0x80, 0x01, 0x00}, true, 0.0},
        {"infinity", {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x7F}, false, INFINITY},
    };
    for (const Case& c : cases) {
        for (int layout : {251, 249, 248, 100}) {
            const std::string what = std::string(c.name) + ", layout " + std::to_string(layout);
            Items file;
            file.head(layout).def(layout, "D", "DateTime", 0).def(layout, "N", "Integer", 0).rows(layout);
            Items row;
            if (layout >= 230) row.raw({0x01, 0x02, 0x00});
            if (layout >= 249) row.raw({0x08});
            row.raw({0x05}).bytes(c.bits);
            if (layout >= 249) row.raw({0x08});
            row.raw({0x02, 0x05});
            if (layout >= 230) row.raw({0x00});
            if (layout == 249) {   // an older version after it sends the row the long way
                row.b.pop_back();
                row.raw({0x02, 0x01, 0x09, 0x09, 0x00});
            }
            file.bytes(row.b).raw({0x00});

            TvdqMemTable t("T", {});
            TvdqBinaryStreamFormat f;
            ASSERT_EQ(messageOf([&] { loadFromBytes(t, file.b, f); }), "(no error)") << what;
            ASSERT_EQ(t.recordCount(), 1) << what;
            EXPECT_EQ(t.asIntegerAt(0, 1), 5) << what;
            ASSERT_EQ(t.isNullAt(0, 0), c.null) << what;
            const double v = t.asDateTimeAt(0, 0);
            if (std::isnan(c.value))
                EXPECT_TRUE(std::isnan(v)) << what << ": " << v;
            else
                EXPECT_EQ(v, c.value) << what;

            Bytes entry = {0x09};
            if (!c.null) {
                entry = {0x08, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
                format::encodeExtended(entry.data() + 2, v);
            }
            const Bytes saved = saveToBytes(t);
            const Bytes tail = [&] {
                Items expected;
                expected.raw({0x01, 0x02, 0x00}).bytes(entry).raw({0x08, 0x02, 0x05, 0x00, 0x00});
                return expected.b;
            }();
            ASSERT_GE(saved.size(), tail.size());
            EXPECT_EQ(Bytes(saved.end() - std::ptrdiff_t(tail.size()), saved.end()), tail) << what;
        }
    }
}

// Fields of other kinds in a hand-made file keep their values through a load and a save:
// dropping them would lose what the file holds.
TEST(LoadLimits, CalculatedAndLookupFieldsAreWrittenBackWithTheirValues)
{
    Items file;
    file.head(251).def(251, "C", "String", 8, "Calculated").def(251, "L", "Integer", 0, "Lookup").rows(251);
    file.raw({0x01, 0x02, 0x00, 0x08}).text("abc").raw({0x08, 0x02, 0x05, 0x00, 0x00});
    TvdqMemTable t("T", {});
    TvdqBinaryStreamFormat f;
    loadFromBytes(t, file.b, f);
    EXPECT_EQ(t.fieldDef(0).FieldKind, "Calculated");
    EXPECT_EQ(t.fieldDef(1).FieldKind, "Lookup");
    EXPECT_EQ(t.asStringAt(0, 0), "abc");
    EXPECT_EQ(saveToBytes(t), file.b);
}

/*
 * Turns one table file into text, or into another table file, from the command line. runDataTool
 * checks the arguments, loads the whole input into a memory table, then either saves that table
 * again or walks it field by field and row by row through a Printer. Both walks fix a kind for
 * each column beforehand and use it to choose which member of a stored value to print. The format
 * object is shared state: it does the loading first and is then asked for the layout or used for
 * the save. Text comes out as UTF-8, and write errors show up only in the state of the output
 * stream, which is tested at the end.
 */
#include "DataTool.h"

#include "store/Cp1252.h"
#include "store/DateText.h"
#include "store/TableFile.h"
#include "store/TvdqBinaryStreamFormat.h"
#include "store/TableSchemas.h"
#include "store/TvdqMemTable.h"

#include "DikelonVersion.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string_view>

namespace tools {

namespace {

using store::FieldType;
using store::TvdqMemTable;

const char* const kUsage =
    "usage: dikelon-data dump FILE      print FILE's fields and rows as JSON\n"
    "       dikelon-data csv FILE       print FILE's rows as CSV, with a header line\n"
    "       dikelon-data resave IN OUT  load IN and save it to OUT\n"
    "       dikelon-data -h | --help | -v | --version\n";

// How a column is printed, and so which member of a StoredValue is read: text for Text, integer
// for Integer and Boolean, real for Real and Date.
enum class Kind { Text, Integer, Real, Date, Boolean };

Kind kindOf(FieldType t)
{
    switch (t) {
    case FieldType::SmallInt:
    case FieldType::Integer:
    case FieldType::Word:
    case FieldType::AutoInc: return Kind::Integer;
    case FieldType::Boolean: return Kind::Boolean;
    case FieldType::Float:
    case FieldType::Currency:
    case FieldType::BCD: return Kind::Real;
    case FieldType::Date:
    case FieldType::Time:
    case FieldType::DateTime: return Kind::Date;
    // Types not named above are printed from the value's text member.
    default: return Kind::Text;
    }
}

// One kind per field in field order, so that an index into a row's stored values also finds its
// kind.
std::vector<Kind> kindsOf(const TvdqMemTable& t)
{
    std::vector<Kind> kinds;
    for (int f = 0; f < t.fieldCount(); ++f) kinds.push_back(kindOf(t.fieldDef(f).DataType));
    return kinds;
}

// A table loaded as the program loads it: the firm file into the firm table, any other into
// the customer table (the fields matter only for a file that carries no definitions).
std::unique_ptr<TvdqMemTable> load(const std::string& path, store::TvdqBinaryStreamFormat& format)
{
    std::string file = std::filesystem::path(path).filename().string();
    // The name is compared in lower case, so "data/TITOLARE.DAT" still gets the firm table. The
    // cast matters because tolower is undefined for negative values, which a plain char above 0x7f
    // can be.
    for (char& c : file) c = char(std::tolower(static_cast<unsigned char>(c)));
    auto table = file == "titolare.dat" ? std::make_unique<TvdqMemTable>("TabellaImpresa", store::impresaFields())
                                        : std::make_unique<TvdqMemTable>("TabellaClienti", store::clientiFields());
    table->LoadFromFileViaFormat(path, format);
    return table;
}

// Printed text gathered in a buffer and handed to the stream in large pieces: a table of any
// size is printed in little memory.
class Printer {
public:
    // The spare 4096 bytes leave room for a piece that crosses the threshold, since the size is
    // tested only after appending.
    explicit Printer(std::ostream& out) : out_(out) { buf_.reserve(kPiece + 4096); }
    // Text below the threshold reaches the stream only here, so a Printer must be gone before the
    // stream's state is judged.
    ~Printer() { flush(); }

    // Does not test the size; the next string or text put does.
    void put(char c) { buf_ += c; }
    void put(std::string_view s)
    {
        buf_ += s;
        if (buf_.size() >= kPiece) flush();
    }
    void integer(long long v)
    {
        // A long long needs at most 20 characters, sign included, and to_chars adds no terminator.
        char b[24];
        put(std::string_view(b, std::size_t(std::to_chars(b, b + sizeof b, v).ptr - b)));
    }
    // Shortest text that reads back as the same double; a whole number keeps a ".0".
    // Non-finite values as nan, inf and -inf.
    void real(double v)
    {
        if (!std::isfinite(v)) {
            put(std::isnan(v) ? "nan" : v > 0 ? "inf" : "-inf");
            return;
        }
        char b[64];
        const std::string_view s(b, std::size_t(std::to_chars(b, b + sizeof b, v).ptr - b));
        put(s);
        // 3.0 comes out of to_chars as "3" and becomes "3.0"; 100000.0 comes out as "1e+05", which
        // already reads as a real and is left alone.
        if (s.find_first_of(".e") == std::string_view::npos) put(".0");
    }
    // Windows-1252 bytes as UTF-8; with json, as a JSON string.
    void text(std::string_view cp1252, bool json)
    {
        if (json) put('"');
        const char* p = cp1252.data();
        const char* const end = p + cp1252.size();
        while (p != end) {
            // A run of bytes that pass unchanged, taken at once.
            const char* run = p;
            // The unsigned subtraction tests both ends at once: 0x1f wraps to a huge number and
            // 0x80 gives 0x60, so just 0x20 to 0x7f pass.
            if (json)
                while (run != end && static_cast<unsigned char>(*run) - 0x20u < 0x60u && *run != '"' && *run != '\\') ++run;
            else
                while (run != end && static_cast<unsigned char>(*run) < 0x80) ++run;
            buf_.append(p, std::size_t(run - p));
            if (run == end) break;
            const char c = *run;
            const auto u = static_cast<unsigned char>(c);
            if (u >= 0x80) {
                buf_ += store::cp1252ToUtf8(std::string_view(run, 1));
            } else if (u < 0x20) {
                static const char* hex = "0123456789abcdef";
                buf_ += "\\u00";
                buf_ += hex[u >> 4];
                buf_ += hex[u & 15];
            } else {
                buf_ += '\\';
                buf_ += c;
            }
            p = run + 1;
        }
        if (json) put('"');
        if (buf_.size() >= kPiece) flush();
    }
    void flush()
    {
        // A failed write is not reported here; it stays in the stream's state for runDataTool to
        // find.
        out_.write(buf_.data(), std::streamsize(buf_.size()));
        buf_.clear();
    }

private:
    static constexpr std::size_t kPiece = 1 << 16;
    std::ostream& out_;
    std::string buf_;
};

void dump(const TvdqMemTable& t, int layout, Printer& out)
{
    out.put("{\"layout\": ");
    out.integer(layout);
    out.put(", \"fields\": [");
    for (int f = 0; f < t.fieldCount(); ++f) {
        const store::FieldDef& def = t.fieldDef(f);
        out.put(f ? ", {\"name\": " : "{\"name\": ");
        out.text(def.FieldName, true);
        out.put(", \"type\": \"");
        out.put(store::fieldTypeName(def.DataType));
        out.put("\", \"size\": ");
        out.integer(def.Size);
        out.put('}');
    }
    out.put("], \"rows\": [");
    const std::vector<Kind> kinds = kindsOf(t);
    // Filled anew for each row, so one vector serves the whole table.
    std::vector<TvdqMemTable::StoredValue> values;
    for (int r = 0; r < t.recordCount(); ++r) {
        out.put(r ? ",\n  {\"status\": " : "\n  {\"status\": ");
        out.integer(t.rowStatusAt(r));
        out.put(", \"values\": [");
        t.storedValuesAt(r, values);
        for (std::size_t f = 0; f < values.size(); ++f) {
            if (f) out.put(", ");
            const TvdqMemTable::StoredValue& value = values[f];
            if (value.null) {
                out.put("null");
                continue;
            }
            switch (kinds[f]) {
            case Kind::Text: out.text(value.text, true); break;
            case Kind::Integer: out.integer(value.integer); break;
            case Kind::Boolean: out.put(value.integer ? "true" : "false"); break;
            case Kind::Real:
            // A date is printed as its stored number here, while csv turns it into ISO text.
            case Kind::Date: {
                // JSON has no infinities: a non-finite value is the string "nan", "inf" or
                // "-inf", apart from null.
                const double v = value.real;
                if (!std::isfinite(v)) out.put('"');
                out.real(v);
                if (!std::isfinite(v)) out.put('"');
                break;
            }
            }
        }
        out.put("]}");
    }
    // With no rows the array closes on the same line, as "rows": [].
    out.put(t.recordCount() ? "\n]}\n" : "]}\n");
}

// RFC 4180: a cell with a comma, a quote or a line break is quoted, its quotes doubled. An
// empty text is quoted too, so that it stays apart from a null, which is an empty cell.
void csvCell(Printer& out, std::string_view cp1252, bool quoteEmpty)
{
    if (cp1252.find_first_of(",\"\r\n") == std::string_view::npos && !(quoteEmpty && cp1252.empty())) {
        out.text(cp1252, false);
        return;
    }
    out.put('"');
    std::size_t from = 0;
    // Each piece ends with the quote it found and a second one follows: a"b is written as a", then
    // ", then b, which gives "a""b" with the outer quotes.
    for (std::size_t q; (q = cp1252.find('"', from)) != std::string_view::npos; from = q + 1) {
        out.text(cp1252.substr(from, q + 1 - from), false);
        out.put('"');
    }
    out.text(cp1252.substr(from), false);
    out.put('"');
}

void csv(const TvdqMemTable& t, Printer& out)
{
    for (int f = 0; f < t.fieldCount(); ++f) {
        if (f) out.put(',');
        csvCell(out, t.fieldDef(f).FieldName, false);
    }
    out.put("\r\n");
    const std::vector<Kind> kinds = kindsOf(t);
    std::vector<TvdqMemTable::StoredValue> values;
    for (int r = 0; r < t.recordCount(); ++r) {
        t.storedValuesAt(r, values);
        for (std::size_t f = 0; f < values.size(); ++f) {
            if (f) out.put(',');
            const TvdqMemTable::StoredValue& value = values[f];
            // The comma is already out, so a null leaves an empty cell and the columns stay
            // aligned.
            if (value.null) continue;
            switch (kinds[f]) {
            case Kind::Text: csvCell(out, value.text, true); break;
            case Kind::Integer: out.integer(value.integer); break;
            case Kind::Boolean: out.put(value.integer ? "true" : "false"); break;
            case Kind::Real: out.real(value.real); break;
            case Kind::Date: {
                const double v = value.real;
                // A non-finite number has no calendar date, so it is printed as nan, inf or -inf.
                if (std::isfinite(v))
                    out.put(store::isoDateTimeText(v));
                else
                    out.real(v);
                break;
            }
            }
        }
        out.put("\r\n");
    }
}

} // namespace

// The version and help options count only as the sole argument, and each command needs its exact
// number of files; anything else prints the usage on err and returns 2.
int runDataTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    if (args == std::vector<std::string>{"--version"} || args == std::vector<std::string>{"-v"}) {
        out << "dikelon-data " DIKELON_VERSION "\n";
        return 0;
    }
    if (args == std::vector<std::string>{"--help"} || args == std::vector<std::string>{"-h"}) {
        out << kUsage;
        return 0;
    }
    const bool dumpOrCsv = args.size() == 2 && (args[0] == "dump" || args[0] == "csv");
    const bool resave = args.size() == 3 && args[0] == "resave";
    if (!dumpOrCsv && !resave) {
        err << kUsage;
        return 2;
    }
    try {
        // Outlives the load because dump needs lastLayout() from it afterwards, and resave saves
        // through the same object.
        store::TvdqBinaryStreamFormat format;
        auto table = load(args[1], format);
        if (resave) {
            table->SaveToFileViaFormat(args[2], format);
            return 0;
        }
        // The table is whole before anything is printed: a file that fails to load prints
        // nothing. The text is streamed as it is made.
        {
            // The inner block ends the Printer's life, and its destructor hands over the last
            // piece before the stream is flushed and tested below.
            Printer printer(out);
            if (args[0] == "dump")
                dump(*table, format.lastLayout(), printer);
            else
                csv(*table, printer);
        }
        // The stream may hold text back itself, so a full disk might show only after this flush.
        out.flush();
        if (!out) {
            err << "Stream write error\n";
            return 1;
        }
        return 0;
    } catch (const std::exception& e) {
        err << e.what() << '\n';
        return 1;
    }
}

} // namespace tools

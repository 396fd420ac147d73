#include "DataTool.h"

#include "store/Cp1252.h"
#include "store/DateText.h"
#include "store/TableFile.h"
#include "store/TvdqBinaryStreamFormat.h"
#include "store/TvdqMemTable.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <memory>
#include <sstream>

namespace tools {

namespace {

using store::FieldType;
using store::TvdqMemTable;

const char* const kUsage =
    "usage: dikelon-data dump FILE      print FILE's fields and rows as JSON\n"
    "       dikelon-data csv FILE       print FILE's rows as CSV, with a header line\n"
    "       dikelon-data resave IN OUT  load IN and save it to OUT\n";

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
    default: return Kind::Text;
    }
}

// A table loaded as the program loads it: the firm file into the firm table, any other into
// the customer table (the fields matter only for a file that carries no definitions).
std::unique_ptr<TvdqMemTable> load(const std::string& path, store::TvdqBinaryStreamFormat& format)
{
    std::string file = std::filesystem::path(path).filename().string();
    for (char& c : file) c = char(std::tolower(static_cast<unsigned char>(c)));
    auto table = file == "titolare.dat" ? std::make_unique<TvdqMemTable>("TabellaImpresa", store::impresaFields())
                                        : std::make_unique<TvdqMemTable>("TabellaClienti", store::clientiFields());
    table->LoadFromFileViaFormat(path, format);
    return table;
}

std::string number(double v)
{
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, r.ptr);
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

void jsonString(std::ostream& out, const std::string& cp1252)
{
    out << '"';
    for (const char c : store::cp1252ToUtf8(cp1252)) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out << '\\' << c;
        } else if (u < 0x20) {
            static const char* hex = "0123456789abcdef";
            out << "\\u00" << hex[u >> 4] << hex[u & 15];
        } else {
            out << c;
        }
    }
    out << '"';
}

void dump(const TvdqMemTable& t, int layout, std::ostream& out)
{
    out << "{\"layout\": " << layout << ", \"fields\": [";
    for (int f = 0; f < t.fieldCount(); ++f) {
        const store::FieldDef& def = t.fieldDef(f);
        out << (f ? ", " : "") << "{\"name\": ";
        jsonString(out, def.FieldName);
        out << ", \"type\": \"" << store::fieldTypeName(def.DataType) << "\", \"size\": " << def.Size << "}";
    }
    out << "], \"rows\": [";
    for (int r = 0; r < t.recordCount(); ++r) {
        out << (r ? ",\n  " : "\n  ") << "{\"status\": " << t.rowStatusAt(r) << ", \"values\": [";
        for (int f = 0; f < t.fieldCount(); ++f) {
            if (f) out << ", ";
            if (t.isNullAt(r, f)) {
                out << "null";
                continue;
            }
            switch (kindOf(t.fieldDef(f).DataType)) {
            case Kind::Text: jsonString(out, t.asStringAt(r, f)); break;
            case Kind::Integer: out << t.asIntegerAt(r, f); break;
            case Kind::Boolean: out << (t.asIntegerAt(r, f) ? "true" : "false"); break;
            case Kind::Real:
            case Kind::Date: {
                const double v = t.asDateTimeAt(r, f);
                if (std::isfinite(v))
                    out << number(v);
                else
                    out << "null";   // JSON has no infinities
                break;
            }
            }
        }
        out << "]}";
    }
    out << (t.recordCount() ? "\n]}\n" : "]}\n");
}

// RFC 4180: a cell with a comma, a quote or a line break is quoted, its quotes doubled. An
// empty text is quoted too, so that it stays apart from a null, which is an empty cell.
void csvCell(std::ostream& out, const std::string& utf8, bool quoteEmpty)
{
    if (utf8.find_first_of(",\"\r\n") == std::string::npos && !(quoteEmpty && utf8.empty())) {
        out << utf8;
        return;
    }
    out << '"';
    for (const char c : utf8) {
        if (c == '"') out << '"';
        out << c;
    }
    out << '"';
}

void csv(const TvdqMemTable& t, std::ostream& out)
{
    for (int f = 0; f < t.fieldCount(); ++f) {
        if (f) out << ',';
        csvCell(out, store::cp1252ToUtf8(t.fieldDef(f).FieldName), false);
    }
    out << "\r\n";
    for (int r = 0; r < t.recordCount(); ++r) {
        for (int f = 0; f < t.fieldCount(); ++f) {
            if (f) out << ',';
            if (t.isNullAt(r, f)) continue;
            switch (kindOf(t.fieldDef(f).DataType)) {
            case Kind::Text: csvCell(out, store::cp1252ToUtf8(t.asStringAt(r, f)), true); break;
            case Kind::Integer: out << t.asIntegerAt(r, f); break;
            case Kind::Boolean: out << (t.asIntegerAt(r, f) ? "true" : "false"); break;
            case Kind::Real: out << number(t.asDateTimeAt(r, f)); break;
            case Kind::Date: out << store::isoDateTimeText(t.asDateTimeAt(r, f)); break;
            }
        }
        out << "\r\n";
    }
}

} // namespace

int runDataTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    const bool dumpOrCsv = args.size() == 2 && (args[0] == "dump" || args[0] == "csv");
    const bool resave = args.size() == 3 && args[0] == "resave";
    if (!dumpOrCsv && !resave) {
        err << kUsage;
        return 2;
    }
    try {
        store::TvdqBinaryStreamFormat format;
        auto table = load(args[1], format);
        if (resave) {
            table->SaveToFileViaFormat(args[2], format);
            return 0;
        }
        // Built whole before anything is printed, so that a failure prints nothing.
        std::ostringstream text;
        if (args[0] == "dump")
            dump(*table, format.lastLayout(), text);
        else
            csv(*table, text);
        out << text.str();
        out.flush();
        return 0;
    } catch (const std::exception& e) {
        err << e.what() << '\n';
        return 1;
    }
}

} // namespace tools

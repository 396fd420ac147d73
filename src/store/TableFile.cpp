// The table file reader and writer, and the file side of load and save.

#include "store/TableFile.h"

#include "store/Cp1252.h"
#include "store/SafeSave.h"
#include "store/TableFormat.h"
#include "store/TableImpl.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <span>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace store {

using detail::Row;
using detail::Scratch;
using detail::Storage;

namespace detail {
struct TableAccess {
    static TvdqMemTable::Impl& impl(TvdqMemTable& t) { return *t.d; }
    static const TvdqMemTable::Impl& impl(const TvdqMemTable& t) { return *t.d; }
};
} // namespace detail

namespace {

using namespace format;

const char* const kTypeNames[] = {
    "Unknown", "String",  "SmallInt", "Integer", "Word",     "Boolean",    "Float",    "Currency",
    "BCD",     "Date",    "Time",     "DateTime", "Bytes",   "VarBytes",   "AutoInc",  "Blob",
    "Memo",    "Graphic", "FmtMemo",  "ParadoxOle", "dBaseOle", "TypedBinary", "Cursor",
};
const char* const kKindNames[] = {"Data", "Calculated", "Lookup", "InternalCalc", "Aggregate"};

[[noreturn]] void readError() { throw Error("Stream read error"); }
[[noreturn]] void propertyError() { throw Error("Invalid property value"); }

// ---- writer ----

class Writer {
public:
    using Sink = std::function<void(const std::uint8_t*, std::size_t)>;
    Writer(std::size_t bufferSize, Sink sink) : buf_(bufferSize), sink_(std::move(sink)) {}

    void byte(std::uint8_t b)
    {
        if (n_ == buf_.size()) flush();
        buf_[n_++] = b;
    }
    void bytes(const void* data, std::size_t n)
    {
        const auto* p = static_cast<const std::uint8_t*>(data);
        while (n > 0) {
            if (n_ == buf_.size()) flush();
            const std::size_t take = std::min(n, buf_.size() - n_);
            std::memcpy(buf_.data() + n_, p, take);
            n_ += take;
            p += take;
            n -= take;
        }
    }
    // The shortest of the three integer forms that holds the value.
    void integer(std::int32_t v)
    {
        std::uint8_t b[5];
        std::size_t n;
        if (v >= -128 && v <= 127) {
            b[0] = kInt8;
            n = 1;
        } else if (v >= -32768 && v <= 32767) {
            b[0] = kInt16;
            n = 2;
        } else {
            b[0] = kInt32;
            n = 4;
        }
        const std::uint32_t u = std::uint32_t(v);
        for (std::size_t i = 0; i < n; ++i) b[1 + i] = std::uint8_t(u >> (8 * i));
        bytes(b, n + 1);
    }
    void text(std::string_view s)
    {
        if (s.size() <= 255) {
            const std::uint8_t head[2] = {kShortText, std::uint8_t(s.size())};
            bytes(head, 2);
        } else {
            const std::uint32_t n = std::uint32_t(s.size());
            const std::uint8_t head[5] = {kLongText, std::uint8_t(n), std::uint8_t(n >> 8), std::uint8_t(n >> 16),
                                          std::uint8_t(n >> 24)};
            bytes(head, 5);
        }
        bytes(s.data(), s.size());
    }
    void real(double v)
    {
        std::uint8_t b[11];
        b[0] = kReal;
        putExtended(v, b + 1);
        bytes(b, 11);
    }
    void boolean(bool v) { byte(v ? kTrue : kFalse); }
    // The buffer doubles at each flush up to kPiece: a small table is written with one system
    // call, a large one with a few hundred rather than ten thousand.
    void flush()
    {
        if (n_ > 0) sink_(buf_.data(), n_);
        n_ = 0;
        if (buf_.size() < kPiece) buf_.resize(std::min(buf_.size() * 2, kPiece));
    }

private:
    static constexpr std::size_t kPiece = 1 << 20;
    std::vector<std::uint8_t> buf_;
    std::size_t n_ = 0;
    Sink sink_;
};

int defaultDisplayWidth(const FieldDef& def)
{
    return detail::storageOf(def.DataType) == Storage::Text && def.DataType == FieldType::String ? def.Size : 10;
}

void writeTable(const TvdqMemTable::Impl& t, Writer& w)
{
    w.bytes(kSignature, 4);
    w.integer(kLayout);

    w.byte(kListStart);
    for (const FieldDef& def : t.fields) {
        w.text(def.FieldName);
        w.text(fieldTypeName(def.DataType));
        w.integer(def.Size);
        w.text(def.DisplayLabel.empty() ? def.FieldName : def.DisplayLabel);
        w.text(def.EditMask);
        w.integer(def.DisplayWidth != 0 ? def.DisplayWidth : defaultDisplayWidth(def));
        w.boolean(def.Required);
        w.boolean(def.ReadOnly);
        w.text(def.FieldKind.empty() ? std::string_view("Data") : std::string_view(def.FieldKind));
        w.text("");
    }
    w.byte(kListEnd);

    w.byte(kListStart);   // index definitions: none
    w.byte(kListEnd);

    // Rows hold their entries as the file does: each is written as it stands.
    w.byte(kListStart);
    for (const Row& row : t.rows) {
        std::uint8_t head[6];
        head[0] = kListStart;
        const std::uint8_t* end = putIntItem(head + 1, row.status());
        w.bytes(head, std::size_t(end - head));
        w.bytes(row.entries(), row.size());
        w.byte(kListEnd);
    }
    w.byte(kListEnd);
    w.flush();
}

// ---- reader ----

// The file's bytes are held with this many readable bytes after them, so that a text can be
// searched for code 0 in whole words without stepping outside the block.
constexpr std::size_t kSlack = 32;

// Reads the file in pieces of this size (or of the format's buffer size, when larger), each
// looked at while it is still in the processor's cache.
constexpr std::size_t kPiece = 256 * 1024;

// One block for the whole file, as long as its size said when it was opened, with kSlack
// bytes after it. Rows of the current layout point into it.
struct FileBytes {
    detail::Block data;
    std::size_t size = 0;
    std::size_t capacity() const { return size + kSlack; }
};

// Reads items from the file's block, which a source fills piece by piece as the reading goes.
// Bytes from the start up to e_ are there; bytes up to limit_ are still to come.
class Reader {
public:
    using Fill = std::function<std::size_t(std::uint8_t*, std::size_t)>;   // 0 at the end

    Reader(FileBytes& file, std::size_t piece, Fill fill)
        : p_(file.data.get()), e_(p_), limit_(p_ + file.size), piece_(piece), fill_(std::move(fill))
    {
        std::memset(file.data.get() + file.size, 0, kSlack);
        if (e_ == limit_) done_ = true;
    }

    // Bytes left, as far as the file's size tells.
    std::uint64_t remaining() const { return std::uint64_t(limit_ - p_); }
    // Whether every byte of the file is in the block.
    bool complete() const { return done_; }
    // Reads the next piece; false when none came.
    bool fetch()
    {
        if (done_) return false;
        const std::size_t n = fill_(e_, std::min(piece_, std::size_t(limit_ - e_)));
        e_ += n;
        if (n == 0 || e_ == limit_) {
            done_ = true;
            // A file that came out shorter than its size: zeros after it, as after a whole one.
            std::memset(e_, 0, kSlack);
        }
        return n != 0;
    }

    // The bytes already in the block, to be looked at in place and then taken with advance().
    const std::uint8_t* window(std::size_t& n) const
    {
        n = std::size_t(e_ - p_);
        return p_;
    }
    void advance(std::size_t n) { p_ += n; }

    bool peek(std::uint8_t& b)
    {
        if (p_ == e_ && !fetch()) return false;
        b = *p_;
        return true;
    }
    std::uint8_t byte()
    {
        if (p_ == e_ && !fetch()) readError();
        return *p_++;
    }
    void read(void* dst, std::size_t n)
    {
        while (std::size_t(e_ - p_) < n)
            if (!fetch()) readError();
        std::memcpy(dst, p_, n);
        p_ += n;
    }

    std::int32_t integer()
    {
        const std::uint8_t tag = byte();
        return integerAfter(tag);
    }
    std::int32_t integerAfter(std::uint8_t tag)
    {
        std::uint8_t b[4];
        switch (tag) {
        case kInt8: return std::int8_t(byte());
        case kInt16: read(b, 2); return std::int16_t(std::uint16_t(b[0] | (b[1] << 8)));
        case kInt32:
            read(b, 4);
            return std::int32_t(std::uint32_t(b[0]) | (std::uint32_t(b[1]) << 8) | (std::uint32_t(b[2]) << 16) |
                                (std::uint32_t(b[3]) << 24));
        default: propertyError();
        }
    }
    double real()
    {
        const std::uint8_t tag = byte();
        if (tag != kReal) return integerAfter(tag);
        std::uint8_t b[10];
        read(b, 10);
        return getExtended(b);
    }
    // A hostile length fails before anything is allocated for it.
    void text(std::string& out)
    {
        const std::uint8_t tag = byte();
        std::uint32_t n;
        if (tag == kShortText) {
            n = byte();
        } else if (tag == kLongText) {
            std::uint8_t b[4];
            read(b, 4);
            n = std::uint32_t(b[0]) | (std::uint32_t(b[1]) << 8) | (std::uint32_t(b[2]) << 16) | (std::uint32_t(b[3]) << 24);
        } else {
            propertyError();
        }
        if (n > remaining()) readError();
        out.resize(n);
        read(out.data(), n);
    }
    std::string text()
    {
        std::string s;
        text(s);
        return s;
    }
    bool boolean() { return byte() == kTrue; }
    void listStart()
    {
        if (byte() != kListStart) propertyError();
    }
    // Takes the list end when it is next; any other byte begins the next element.
    bool atListEnd()
    {
        std::uint8_t b;
        if (!peek(b)) readError();
        if (b != kListEnd) return false;
        ++p_;
        return true;
    }

private:
    std::uint8_t* p_;
    std::uint8_t* e_;
    std::uint8_t* const limit_;
    const std::size_t piece_;
    Fill fill_;
    bool done_ = false;
};

// A name as a message shows it: a control code, code 0 above all, would cut or garble the
// message, so it is shown as \xHH.
std::string shownName(const std::string& name)
{
    std::string out;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            static const char* const hex = "0123456789ABCDEF";
            out += "\\x";
            out += hex[u >> 4];
            out += hex[u & 15];
        } else {
            out += c;
        }
    }
    return cp1252ToUtf8(out);
}

FieldType typeFromName(const std::string& name)
{
    for (std::size_t i = 1; i + 1 < std::size(kTypeNames); ++i)
        if (name == kTypeNames[i]) return FieldType(i);
    throw Error("Unknown field type (" + shownName(name) + ")");
}

FieldDef readFieldDef(Reader& r, int layout)
{
    FieldDef def;
    def.FieldName = r.text();
    def.DataType = typeFromName(r.text());
    def.Size = r.integer();
    def.DisplayLabel = r.text();
    def.EditMask = r.text();
    def.DisplayWidth = r.integer();
    def.Required = r.boolean();
    def.ReadOnly = r.boolean();
    def.FieldKind = "Data";
    if (layout >= 250) {
        const std::string kind = r.text();
        for (const char* known : kKindNames)
            if (kind == known) def.FieldKind = kind;
    }
    if (layout >= 251) r.text();   // reserved
    return def;
}

void skipIndexDef(Reader& r, std::string& scratch)
{
    r.text(scratch);   // name
    r.text(scratch);   // fields
    r.text(scratch);   // name again
    r.boolean();       // descending
    r.boolean();       // case-insensitive
    r.boolean();       // always false
    r.boolean();       // unique
}

struct Schema {
    const std::vector<FieldDef>& fields;
    const std::vector<Storage>& kinds;
};

// Reads the values of one row and appends their entries, in the form a row holds them.
void readValues(Reader& r, int layout, const Schema& schema, Scratch& s)
{
    const std::size_t nf = schema.fields.size();
    for (std::size_t f = 0; f < nf; ++f) {
        if (layout >= 249 && r.byte() == kTrue) {   // null
            s.put(kTrue);
            continue;
        }
        switch (schema.kinds[f]) {
        case Storage::Text: {
            const std::uint8_t tag = r.byte();
            std::uint32_t n;
            if (tag == kShortText) {
                n = r.byte();
            } else if (tag == kLongText) {
                std::uint8_t b[4];
                r.read(b, 4);
                n = std::uint32_t(b[0]) | (std::uint32_t(b[1]) << 8) | (std::uint32_t(b[2]) << 16) |
                    (std::uint32_t(b[3]) << 24);
            } else {
                propertyError();
            }
            if (n > r.remaining()) readError();   // before anything is allocated for it
            const std::size_t start = s.size();
            std::uint8_t* p = s.take(6 + std::size_t(n));
            std::uint8_t* body = p + (n <= 255 ? 3 : 6);
            r.read(body, n);
            const FieldDef& def = schema.fields[f];
            std::size_t kept = n;
            if (def.DataType == FieldType::String) kept = std::min<std::size_t>(n, std::size_t(std::max(def.Size, 0)));
            kept = detail::firstZero(body, kept);
            p[0] = kFalse;
            std::uint8_t* after = putTextHead(p + 1, kept);
            if (after != body) std::memmove(after, body, kept);   // a long text cut to a short one
            s.shrinkTo(start + std::size_t(after - p) + kept);
            break;
        }
        case Storage::Int: {
            const std::int32_t v = r.integer();
            std::uint8_t* p = s.take(6);
            p[0] = kFalse;
            s.shrinkTo(std::size_t(putIntItem(p + 1, v) - s.data()));
            break;
        }
        case Storage::Real: {
            const std::uint8_t tag = r.byte();
            std::uint8_t raw[10];
            double v;
            if (tag == kReal) {
                r.read(raw, 10);
                v = getExtended(raw);
            } else {
                v = r.integerAfter(tag);
            }
            putExtended(v, raw);   // held, and written back, as the double it reads as
            if (v == 0.0 && detail::isDateType(schema.fields[f].DataType)) {   // 0.0 means no date
                s.put(kTrue);
                break;
            }
            std::uint8_t* p = s.take(12);
            p[0] = kFalse;
            p[1] = kReal;
            std::memcpy(p + 2, raw, 10);
            break;
        }
        case Storage::Bool: {
            const bool v = r.byte() == kTrue;
            std::uint8_t* p = s.take(2);
            p[0] = kFalse;
            p[1] = v ? kTrue : kFalse;
            break;
        }
        }
    }
}

// What the in-place check needs to know of a field, packed close together.
struct FieldCheck {
    Storage kind;
    std::uint32_t maxText;   // longest text kept as it stands
};

std::vector<FieldCheck> fieldChecks(const Schema& schema)
{
    std::vector<FieldCheck> out;
    for (std::size_t f = 0; f < schema.fields.size(); ++f) {
        const FieldDef& def = schema.fields[f];
        const bool string = def.DataType == FieldType::String;
        out.push_back({schema.kinds[f], string ? std::uint32_t(std::max(def.Size, 0)) : 0xFFFFFFFFu});
    }
    return out;
}

// The most bytes that the entries of one row in place can take.
std::size_t longestEntries(const std::vector<FieldCheck>& checks)
{
    std::size_t n = 0;
    for (const FieldCheck& c : checks) {
        switch (c.kind) {
        case Storage::Text: n += 3 + std::min<std::uint32_t>(c.maxText, 255); break;
        case Storage::Int: n += 6; break;
        case Storage::Real: n += 12; break;
        case Storage::Bool: n += 2; break;
        }
    }
    return n;
}

// Whether the n bytes at p hold a code 0. Reads up to 32 bytes from the start of the last
// (or only) 32 of them.
inline bool hasZero(const std::uint8_t* p, std::size_t n)
{
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    auto zeros = [&](const std::uint8_t* q) {
        return std::uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)), zero)));
    };
    for (; n > 32; p += 32, n -= 32)
        if (zeros(p) | zeros(p + 16)) return true;
    const std::uint64_t found = zeros(p) | (std::uint64_t(zeros(p + 16)) << 16);
    return (found & ((std::uint64_t(1) << n) - 1)) != 0;
#else
    auto zeroIn = [](std::uint64_t w) { return ((w - 0x0101010101010101ull) & ~w & 0x8080808080808080ull) != 0; };
    for (; n >= 8; p += 8, n -= 8)
        if (zeroIn(detail::loadAs<std::uint64_t>(p))) return true;
    return n != 0 && zeroIn(detail::loadAs<std::uint64_t>(p) | (~0ull << (8 * n)));   // bytes past n count as 0xFF
#endif
}

// The end of the entries of a row of the current layout that stands in the form a row holds
// (the usual case for files this program writes), or null when readValues must do the work.
// Checked: the row may run past end. Unchecked, the caller has made sure that the longest
// entries fit before end.
template <bool Checked>
const std::uint8_t* entriesEnd(const std::uint8_t* p, const std::uint8_t* end, const FieldCheck* c,
                               const FieldCheck* last)
{
    constexpr std::uint16_t kShortTextHead = kFalse | (kShortText << 8);   // 08 06, little-endian
    for (; c != last; ++c) {
        if (Checked && end - p < 2) return nullptr;
        if (c->kind == Storage::Text && detail::loadAs<std::uint16_t>(p) == kShortTextHead) {   // the usual
            if (Checked && end - p < 3) return nullptr;
            const std::size_t n = p[2];
            p += 3;
            if (Checked && std::size_t(end - p) < n) return nullptr;
            if (n > c->maxText || hasZero(p, n)) return nullptr;
            p += n;
            continue;
        }
        if (p[0] == kTrue) {
            ++p;
            continue;
        }
        if (p[0] != kFalse) return nullptr;
        const std::uint8_t tag = p[1];
        p += 2;
        switch (c->kind) {
        case Storage::Text: return nullptr;   // a text in another form than the above
        case Storage::Int:
            if (tag == kInt8) {
                if (Checked && p == end) return nullptr;
                p += 1;
            } else if (tag == kInt16) {
                if (Checked && end - p < 2) return nullptr;
                const auto v = std::int16_t(detail::loadAs<std::uint16_t>(p));
                if (v >= -128 && v <= 127) return nullptr;   // not the shortest form
                p += 2;
            } else if (tag == kInt32) {
                if (Checked && end - p < 4) return nullptr;
                const auto v = std::int32_t(detail::loadAs<std::uint32_t>(p));
                if (v >= -32768 && v <= 32767) return nullptr;
                p += 4;
            } else {
                return nullptr;
            }
            break;
        case Storage::Real:
            // Anything but a normal double widened (zero, which is no date, a value out of a
            // double's range, one with bits a double lacks, not a number) is left to readValues.
            if (tag != kReal || (Checked && end - p < 10) || !isWidenedNormal(p)) return nullptr;
            p += 10;
            break;
        case Storage::Bool:
            if (tag != kFalse && tag != kTrue) return nullptr;
            break;
        }
    }
    return p;
}

// What a load may hold: twice the file's size and a little more. A valid file of this program
// takes about its size (its bytes, and a row's bookkeeping for every row); a file of many tiny
// rows, or of rows that grow when held, would take more and is refused before the memory is
// taken. Counted: the file's bytes once rows point into them, the row list, the blocks of rows
// read the long way and the field definitions.
class Budget {
public:
    explicit Budget(std::uint64_t fileSize) : limit_(2 * fileSize + kFixed) {}

    struct Exceeded {};

    void take(std::uint64_t n)
    {
        if (n > limit_ - held_) throw Exceeded{};
        held_ += n;
    }
    std::uint64_t left() const { return limit_ - held_; }

    // The most rows the file can hold: the row list never grows beyond.
    void setMostRows(std::uint64_t n) { mostRows_ = n; }

    // Room for one more row in the list, growing it within the budget.
    void roomForRow(std::vector<Row>& rows)
    {
        if (rows.size() < rows.capacity()) return;
        const std::uint64_t fit = (left() + rows.capacity() * sizeof(Row)) / sizeof(Row);
        const std::size_t cap = std::size_t(
            std::min({std::uint64_t(std::max<std::size_t>(rows.capacity() * 2, 1024)), fit, mostRows_}));
        if (cap <= rows.size()) throw Exceeded{};
        take((cap - rows.capacity()) * sizeof(Row));
        reserve(rows, cap);
    }

    static void reserve(std::vector<Row>& rows, std::size_t n)
    {
        rows.reserve(n);
        detail::adviseHugePages(rows.data(), rows.capacity() * sizeof(Row));
    }

private:
    static constexpr std::uint64_t kFixed = 1 << 20;
    const std::uint64_t limit_;
    std::uint64_t held_ = 0;
    std::uint64_t mostRows_ = ~std::uint64_t(0);
};

// Takes rows of the current layout where they stand in the file's bytes, as many as come one
// after another in the form a row holds; stops before the first that needs more (another form,
// older versions, a damaged row, the end of the list, bytes not read yet) and leaves it to the
// general reading. Returns the bytes of entries taken.
std::size_t rowsInPlace(Reader& r, const std::vector<FieldCheck>& checks, std::size_t longest, std::vector<Row>& rows,
                        Budget& budget)
{
    std::size_t avail;
    const std::uint8_t* const start = r.window(avail);
    const std::uint8_t* const end = start + avail;
    const FieldCheck* const first = checks.data();
    const FieldCheck* const last = first + checks.size();
    const std::uint8_t* p = start;
    std::size_t taken = 0;
    // Before the whole file is in, a row is looked at only when its longest entries and the
    // slack after them are in too; the caller reads on and comes back.
    const bool complete = r.complete();
    const std::size_t unchecked = complete ? longest : longest + kSlack;
    while (end - p >= 8 && p[0] == kListStart) {   // 8: the list start, the status and a byte more
        std::int32_t status;
        const std::uint8_t* q;
        if (p[1] == kInt8) {
            status = std::int8_t(p[2]);
            q = p + 3;
        } else if (p[1] == kInt16) {
            status = std::int16_t(detail::loadAs<std::uint16_t>(p + 2));
            q = p + 4;
        } else if (p[1] == kInt32) {
            status = std::int32_t(detail::loadAs<std::uint32_t>(p + 2));
            q = p + 6;
        } else {
            break;
        }
        const std::uint8_t* e;
        if (std::size_t(end - q) >= unchecked)
            e = entriesEnd<false>(q, end, first, last);
        else if (complete)
            e = entriesEnd<true>(q, end, first, last);
        else
            break;
        if (!e || e == end || *e != kListEnd) break;
        if (rows.size() == rows.capacity()) budget.roomForRow(rows);
        rows.emplace_back(q, std::uint32_t(e - q), status);
        taken += std::size_t(e - q);
        p = e + 1;
    }
    r.advance(std::size_t(p - start));
    return taken;
}

// Rows the rest of the file can hold, going by a typical row of this schema, and a fiftieth more.
std::size_t estimateRows(std::uint64_t remaining, const Schema& s)
{
    std::uint64_t perRow = 4;
    for (std::size_t f = 0; f < s.fields.size(); ++f) {
        switch (s.kinds[f]) {
        case Storage::Text: perRow += 3 + std::uint64_t(std::clamp(s.fields[f].Size, 0, 1 << 16)) / 4; break;
        case Storage::Int: perRow += 3; break;
        case Storage::Real: perRow += 12; break;
        case Storage::Bool: perRow += 2; break;
        }
    }
    const std::uint64_t n = remaining / perRow;
    return std::size_t(n + n / 50);
}

// The table takes what was read: new fields (when the file had any) and the rows. Whatever
// must be allocated is, before the table's observers hear of the change.
void commit(TvdqMemTable::Impl& t, bool hasDefs, std::vector<FieldDef>& defs, std::vector<Row>& rows,
            detail::RowPool& pool)
{
    std::vector<Storage> kinds;
    if (hasDefs) {
        kinds.reserve(defs.size());
        for (const FieldDef& d : defs) kinds.push_back(detail::storageOf(d.DataType));
    } else {
        t.rows.reserve(t.rows.size() + rows.size());
    }
    t.notify([](TableObserver& o) { o.aboutToReset(); });
    t.pending.clear();
    t.pendingModified = false;
    if (hasDefs) {
        t.fields = std::move(defs);
        t.kinds = std::move(kinds);
        t.rows = std::move(rows);
        t.pool = std::move(pool);
    } else {
        t.rows.insert(t.rows.end(), rows.begin(), rows.end());
        t.pool.adopt(std::move(pool));
    }
    t.compactIfWasteful();   // a file of many rows read the long way leaves its bytes mostly unused
    t.state = TvdqMemTable::State::Browse;
    t.eof = t.rows.empty();
    t.cur = t.rows.empty() ? -1 : 0;
    t.notify([](TableObserver& o) { o.reset(); });
    t.moveCursor(t.cur);
}

// Memory a field definition takes in the table, with its share of the lists beside it.
std::size_t heldBy(const FieldDef& def)
{
    auto heap = [](const std::string& s) { return s.capacity() > 15 ? s.capacity() + 1 : 0; };
    return sizeof(FieldDef) + sizeof(Storage) + sizeof(FieldCheck) + heap(def.FieldName) + heap(def.DisplayLabel) +
           heap(def.EditMask) + heap(def.FieldKind);
}

// Reads a file of this size from the source; `source` names it in the messages.
void readTable(TvdqMemTable::Impl& t, std::size_t size, Reader::Fill fill, TvdqBinaryStreamFormat& format,
               const std::string& source)
try {
    Budget budget(size);
    FileBytes file;
    file.size = size;
    if (file.capacity() < size) throw std::bad_alloc();
    file.data = detail::allocateBlock(file.capacity());
    Reader r(file, std::max(kPiece, format.BufferSize()), std::move(fill));
    char sig[4];
    r.read(sig, 4);
    if (std::memcmp(sig, kSignature, 4) != 0) throw Error("Invalid stream format");
    std::uint8_t next;
    if (!r.peek(next)) readError();
    const int layout = next == kListStart ? 100 : r.integer();
    r.listStart();

    // Up to here a failure leaves the table as it was; so does one in the first definition,
    // where nothing of the file's fields exists yet.
    bool hasDefs = false;
    std::vector<FieldDef> defs;
    std::vector<Row> rows;
    detail::RowPool pool;
    std::string scratch;
    try {
        while (!r.atListEnd()) {
            hasDefs = true;
            if (defs.size() == defs.capacity()) {
                const std::size_t cap = std::max<std::size_t>(16, defs.capacity() * 2);
                budget.take((cap - defs.capacity()) * sizeof(FieldDef));
                defs.reserve(cap);
            }
            defs.push_back(readFieldDef(r, layout));
            budget.take(heldBy(defs.back()) - sizeof(FieldDef));
        }
    } catch (const Error&) {
        if (defs.empty()) throw;
        commit(t, true, defs, rows, pool);
        throw;
    }

    std::vector<Storage> kinds;
    for (const FieldDef& d : defs) kinds.push_back(detail::storageOf(d.DataType));
    const Schema schema = hasDefs ? Schema{defs, kinds} : Schema{t.fields, t.kinds};
    const std::vector<FieldCheck> checks = fieldChecks(schema);
    const std::size_t longest = longestEntries(checks);
    std::size_t inPlace = 0;   // bytes of entries that rows take where they stand in the file
    // Rows in place point into the file's bytes: the table keeps them.
    auto finish = [&] {
        if (inPlace > 0) pool.adoptBlock(std::move(file.data), file.capacity(), inPlace);
        commit(t, hasDefs, defs, rows, pool);
    };
    try {
        if (layout >= 200) {
            r.listStart();
            while (!r.atListEnd()) skipIndexDef(r, scratch);
        }
        r.listStart();
        // The shortest row: a value of a byte per field (a null, or a boolean before null flags),
        // and from layout 230 a list start, a status of 2 bytes and a list end.
        const std::uint64_t shortest = std::max<std::uint64_t>(1, schema.fields.size() + (layout >= 230 ? 4 : 0));
        const std::uint64_t mostRows = r.remaining() / shortest + 1;
        budget.setMostRows(mostRows);
        const std::uint64_t estimate = estimateRows(r.remaining(), schema);
        const std::size_t reserve = std::size_t(std::min({estimate, mostRows, budget.left() / 2 / sizeof(Row)}));
        budget.take(reserve * sizeof(Row));
        Budget::reserve(rows, reserve);
        Scratch s, dropped;
        const std::size_t nf = schema.fields.size();
        bool blockHeld = false;
        for (;;) {
            if (layout >= 249) {
                inPlace += rowsInPlace(r, checks, longest, rows, budget);
                if (inPlace > 0 && !blockHeld) {
                    budget.take(file.capacity());
                    blockHeld = true;
                }
                std::size_t buffered;
                r.window(buffered);
                if (!r.complete() && buffered < longest + kSlack + 8 && r.fetch()) continue;
            }
            if (r.atListEnd()) break;
            // Rows read the long way go to the pool's blocks.
            auto keep = [&](std::int32_t status) {
                budget.roomForRow(rows);
                if (const std::size_t more = pool.growthFor(s.size())) budget.take(more);
                rows.push_back(pool.add(status, s.data(), s.size()));
            };
            if (layout >= 230) {
                r.listStart();
                const std::int32_t status = r.integer();
                s.clear();
                readValues(r, layout, schema, s);
                while (!r.atListEnd()) {   // older versions of the row: read and dropped
                    r.integer();
                    dropped.clear();
                    readValues(r, layout, schema, dropped);
                }
                keep(status);
            } else {
                // Rows are bare values here: a row of no fields would never end the list.
                if (nf == 0) propertyError();
                s.clear();
                readValues(r, layout, schema, s);
                keep(0);
            }
        }
    } catch (const Error&) {
        // Rows complete before the failure stay, after the file's fields.
        finish();
        throw;
    }
    finish();
    format.setLastLayout(layout);
} catch (const Budget::Exceeded&) {
    throw Error("Cannot load file " + source + ": it would take more than twice its size in memory");
} catch (const std::bad_alloc&) {
    throw Error("Not enough memory to load file " + source);
}

// ---- files ----

struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0) ::close(fd);
    }
};

} // namespace

const char* fieldTypeName(FieldType type)
{
    const auto i = std::size_t(type);
    return i < std::size(kTypeNames) ? kTypeNames[i] : "Unknown";
}

std::vector<std::uint8_t> saveToBytes(const TvdqMemTable& table)
{
    const auto& t = detail::TableAccess::impl(table);
    if (t.state == TvdqMemTable::State::Closed) detail::throwClosed();
    std::vector<std::uint8_t> out;
    Writer w(TvdqBinaryStreamFormat::MinBufferSize,
             [&](const std::uint8_t* p, std::size_t n) { out.insert(out.end(), p, p + n); });
    writeTable(t, w);
    return out;
}

void loadFromBytes(TvdqMemTable& table, std::span<const std::uint8_t> bytes, TvdqBinaryStreamFormat& format,
                   const std::string& name)
{
    std::size_t at = 0;
    readTable(detail::TableAccess::impl(table), bytes.size(),
              [&](std::uint8_t* buf, std::size_t cap) {
                  const std::size_t n = std::min(cap, bytes.size() - at);
                  if (n) std::memcpy(buf, bytes.data() + at, n);
                  at += n;
                  return n;
              },
              format, name);
}

// A save goes through SafeFile: a failed or killed save leaves the stored file as it was.
void TvdqMemTable::SaveToFileViaFormat(const std::filesystem::path& path, TvdqBinaryStreamFormat& format)
{
    if (d->state == State::Closed) detail::throwClosed();
    SafeFile out(path);
    Writer w(format.BufferSize(), [&](const std::uint8_t* p, std::size_t n) { out.write(p, n); });
    writeTable(*d, w);
    out.commit();
}

void saveToFileChecked(TvdqMemTable& table, const std::filesystem::path& path, TvdqBinaryStreamFormat& format,
                       const FileIdentity& expected, FileIdentity& written)
{
    const auto& t = detail::TableAccess::impl(table);
    if (t.state == TvdqMemTable::State::Closed) detail::throwClosed();
    SafeFile out(path);
    out.expect(expected);
    try {
        Writer w(format.BufferSize(), [&](const std::uint8_t* p, std::size_t n) { out.write(p, n); });
        writeTable(t, w);
        out.commit();
    } catch (...) {
        if (out.replaced()) written = out.written();
        throw;
    }
    written = out.written();
}

// The file is read into one block of the size it has when opened, in large pieces; rows of the
// current layout then stay where they stand in it.
void TvdqMemTable::LoadFromFileViaFormat(const std::filesystem::path& path, TvdqBinaryStreamFormat& format)
{
    const std::string source = path.string();
    const Error cannotOpen("Cannot open file " + source);
    // Only a regular file is read: opening a named pipe would wait for a writer, a device
    // might never end. Checked before opening, and again on what was opened, without waiting.
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) throw cannotOpen;
    Fd in;
    in.fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (in.fd < 0 || ::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) throw cannotOpen;
    auto readSome = [&](std::uint8_t* buf, std::size_t cap) -> std::size_t {
        for (;;) {
            const ssize_t n = ::read(in.fd, buf, cap);
            if (n >= 0) return std::size_t(n);
            if (errno != EINTR) readError();
        }
    };
    readTable(*d, std::size_t(st.st_size), readSome, format, source);
}

} // namespace store

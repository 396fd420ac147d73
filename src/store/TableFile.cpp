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

// Reads items from a buffer that a source fills piece by piece as the reading goes, in one of
// two ways:
// - whole: the buffer is one block for the whole file, as long as its size said when it was
//   opened; bytes stay where they were read, so that rows of the current layout can point into
//   them;
// - sliding: the buffer is a window of a few pieces, and bytes already read make room for the
//   next ones. Rows of older layouts are always decoded into blocks of their own, so a load of
//   them holds no copy of the file.
// The buffer has kSlack bytes after its capacity.
class Reader {
public:
    using Fill = std::function<std::size_t(std::uint8_t*, std::size_t)>;   // 0 at the end

    // `have` bytes of the file are already at the start of the buffer.
    Reader(std::uint8_t* buffer, std::size_t capacity, bool sliding, std::uint64_t fileSize, std::size_t have,
           std::size_t piece, Fill fill)
        : buf_(buffer), p_(buffer), e_(buffer + have), cap_(capacity), size_(fileSize), piece_(piece),
          sliding_(sliding), fill_(std::move(fill))
    {
        std::memset(buf_ + cap_, 0, kSlack);
        if (have == fileSize) finish();
    }

    // Bytes left, as far as the file's size tells.
    std::uint64_t remaining() const { return size_ - offset(p_); }
    // Bytes of the file not read yet: all that remain by its size, or what the file really held
    // when it came out shorter.
    std::uint64_t unread() const { return done_ ? std::uint64_t(e_ - p_) : remaining(); }
    // Whether every byte of the file is in the buffer.
    bool complete() const { return done_; }
    // Reads the next piece; false when none came.
    bool fetch()
    {
        if (done_) return false;
        if (sliding_ && p_ != buf_) {   // what was read makes room
            const std::size_t kept = std::size_t(e_ - p_);
            std::memmove(buf_, p_, kept);
            base_ += std::uint64_t(p_ - buf_);
            p_ = buf_;
            e_ = buf_ + kept;
        }
        const std::uint64_t left = size_ - offset(e_);
        const std::size_t want = std::size_t(std::min<std::uint64_t>({piece_, cap_ - std::size_t(e_ - buf_), left}));
        if (want == 0) {
            if (left == 0) finish();
            return false;
        }
        const std::size_t n = fill_(e_, want);
        e_ += n;
        if (n == 0 || n == left) finish();
        return n != 0;
    }

    // The bytes already in the buffer, to be looked at in place and then taken with advance().
    const std::uint8_t* window(std::size_t& n) const
    {
        n = std::size_t(e_ - p_);
        return p_;
    }
    void advance(std::size_t n) { p_ += n; }
    // Where the reading stands in the buffer (whole reading: bytes before it stay, already read).
    std::uint8_t* position() const { return p_; }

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
        auto* d = static_cast<std::uint8_t*>(dst);
        while (n > 0) {
            if (p_ == e_ && !fetch()) readError();
            const std::size_t take = std::min(n, std::size_t(e_ - p_));
            std::memcpy(d, p_, take);
            d += take;
            p_ += take;
            n -= take;
        }
    }
    void skip(std::uint64_t n)
    {
        while (n > 0) {
            if (p_ == e_ && !fetch()) readError();
            const std::size_t take = std::size_t(std::min<std::uint64_t>(n, std::uint64_t(e_ - p_)));
            p_ += take;
            n -= take;
        }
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
    // The tag and length of a text; a hostile length fails before anything is allocated for it.
    std::uint32_t textLength()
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
        return n;
    }
    void skipText() { skip(textLength()); }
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
    std::uint64_t offset(const std::uint8_t* at) const { return base_ + std::uint64_t(at - buf_); }
    void finish()
    {
        done_ = true;
        // Zeros after the last byte, as after a whole file (one that came out shorter, too).
        std::memset(e_, 0, kSlack);
    }

    std::uint8_t* const buf_;
    std::uint8_t* p_;
    std::uint8_t* e_;
    const std::size_t cap_;
    const std::uint64_t size_;
    std::uint64_t base_ = 0;   // offset in the file of the buffer's first byte
    const std::size_t piece_;
    const bool sliding_;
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

// What a load may hold at any moment: twice the file's size and a little more. A valid file of
// this program takes about its size (its bytes, and a row's bookkeeping for every row); a file of
// many tiny rows, or of rows that grow when held, would take more and is refused before the
// memory is taken. Counted: the file's bytes (the whole file, or the window over it), the row
// list, the blocks of rows read the long way, the buffer a row is decoded in and the field
// definitions.
class Budget {
public:
    explicit Budget(std::uint64_t fileSize) : size_(fileSize), limit_(2 * fileSize + kFixed) {}

    struct Exceeded {};

    void take(std::uint64_t n)
    {
        if (n > left() && rows_ && rows_->capacity() > rows_->size()) {
            // The row list was reserved by the file's size: what it does not use makes room, but
            // for the row about to be added.
            const std::size_t before = rows_->capacity();
            rows_->shrinkToFit(1);
            release((before - rows_->capacity()) * sizeof(Row));
        }
        if (n > left()) throw Exceeded{};
        held_ += n;
    }
    // The row list, whose unused room is given back when the budget runs short.
    void watch(detail::RowList& rows) { rows_ = &rows; }
    void release(std::uint64_t n) { held_ -= std::min(n, held_); }
    std::uint64_t left() const
    {
        const std::uint64_t limit = rowsOutside_ ? limit_ : std::max(limit_, writtenLimit_);
        return limit > held_ ? limit - held_ : 0;
    }

    // A table of few fields, its rows mostly null, is written in rows shorter than the 16 bytes a
    // row takes in the list. Every file the writer makes must load again, so while every row
    // stands in the file's bytes (as in every file the writer makes), a file may take its size
    // and a row's bookkeeping for each of the `rows` it can hold as the writer writes rows.
    void allowWrittenRows(std::uint64_t rows) { writtenLimit_ = size_ + rows * sizeof(Row) + kFixed; }
    // A row that takes bytes of its own: the file is not as the writer makes it.
    void rowOutside() { rowsOutside_ = true; }

    // The most rows the file can hold: the row list never grows beyond.
    void setMostRows(std::uint64_t n) { mostRows_ = n; }

    // Room for one more row in the list, growing it within the budget. The list grows without
    // a copy, so only the room it gains is taken.
    void roomForRow(detail::RowList& rows)
    {
        if (rows.size() < rows.capacity()) return;
        const std::uint64_t fit = (left() + rows.capacity() * sizeof(Row)) / sizeof(Row);
        const std::size_t cap = std::size_t(
            std::min({std::uint64_t(std::max<std::size_t>(rows.capacity() * 2, 1024)), fit, mostRows_}));
        if (cap <= rows.size()) throw Exceeded{};
        const std::size_t before = rows.capacity();
        take((cap - before) * sizeof(Row));
        rows.reserve(cap);
        if (rows.capacity() > cap) take((rows.capacity() - cap) * sizeof(Row));   // rounded up to a page
    }

    // Room for n more bytes in a buffer a row is decoded in. While it grows, the old and the new
    // buffer are both held.
    std::uint8_t* takeIn(Scratch& s, std::size_t n)
    {
        if (s.size() + n > s.capacity()) {
            const std::size_t old = s.capacity();
            take(s.grownCapacity(s.size() + n));
            s.grow(s.size() + n);
            release(old);
        }
        return s.take(n);
    }

private:
    static constexpr std::uint64_t kFixed = 1 << 20;
    const std::uint64_t size_;
    const std::uint64_t limit_;
    std::uint64_t writtenLimit_ = 0;
    bool rowsOutside_ = false;
    std::uint64_t held_ = 0;
    detail::RowList* rows_ = nullptr;
    std::uint64_t mostRows_ = ~std::uint64_t(0);
};

// Type names longer than this are no type name: only their start is read, and shown.
constexpr std::size_t kLongestShownType = 256;

FieldType typeFromName(const std::string& name, bool cut)
{
    for (std::size_t i = 1; i + 1 < std::size(kTypeNames); ++i)
        if (!cut && name == kTypeNames[i]) return FieldType(i);
    throw Error("Unknown field type (" + shownName(name) + (cut ? "..." : "") + ")");
}

// A definition's texts are counted before they are read.
FieldDef readFieldDef(Reader& r, int layout, Budget& budget)
{
    auto text = [&](std::string& out) {
        const std::uint32_t n = r.textLength();
        budget.take(n);
        out.resize(n);
        r.read(out.data(), n);
    };
    FieldDef def;
    text(def.FieldName);
    {
        const std::uint32_t n = r.textLength();
        std::string type(std::min<std::size_t>(n, kLongestShownType), '\0');
        r.read(type.data(), type.size());
        r.skip(n - type.size());
        def.DataType = typeFromName(type, n > type.size());
    }
    def.Size = r.integer();
    text(def.DisplayLabel);
    text(def.EditMask);
    def.DisplayWidth = r.integer();
    def.Required = r.boolean();
    def.ReadOnly = r.boolean();
    def.FieldKind = "Data";
    if (layout >= 250) {
        const std::uint32_t n = r.textLength();
        char kind[16];
        if (n < sizeof kind) {
            r.read(kind, n);
            for (const char* known : kKindNames)
                if (std::string_view(kind, n) == known) def.FieldKind = known;
        } else {
            r.skip(n);   // longer than any kind name
        }
    }
    if (layout >= 251) r.skipText();   // reserved
    return def;
}

void skipIndexDef(Reader& r)
{
    r.skipText();   // name
    r.skipText();   // fields
    r.skipText();   // name again
    r.boolean();    // descending
    r.boolean();    // case-insensitive
    r.boolean();    // always false
    r.boolean();    // unique
}

struct Schema {
    const std::vector<FieldDef>& fields;
    const std::vector<Storage>& kinds;
};

// Reads the values of one row and appends their entries, in the form a row holds them. What a
// String keeps of a longer text is all that is read into memory.
void readValues(Reader& r, int layout, const Schema& schema, Scratch& s, Budget& budget)
{
    const std::size_t nf = schema.fields.size();
    for (std::size_t f = 0; f < nf; ++f) {
        if (layout >= 249 && r.byte() == kTrue) {   // null
            *budget.takeIn(s, 1) = kTrue;
            continue;
        }
        switch (schema.kinds[f]) {
        case Storage::Text: {
            const std::uint32_t n = r.textLength();
            const FieldDef& def = schema.fields[f];
            std::size_t take = n;
            if (def.DataType == FieldType::String) take = std::min<std::size_t>(n, std::size_t(std::max(def.Size, 0)));
            const std::size_t start = s.size();
            std::uint8_t* p = budget.takeIn(s, 6 + take);
            std::uint8_t* body = p + (take <= 255 ? 3 : 6);
            r.read(body, take);
            r.skip(n - take);
            const std::size_t kept = detail::firstZero(body, take);
            p[0] = kFalse;
            std::uint8_t* after = putTextHead(p + 1, kept);
            if (after != body) std::memmove(after, body, kept);   // a long text cut to a short one
            s.shrinkTo(start + std::size_t(after - p) + kept);
            break;
        }
        case Storage::Int: {
            const std::int32_t v = r.integer();
            std::uint8_t* p = budget.takeIn(s, 6);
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
                *budget.takeIn(s, 1) = kTrue;
                break;
            }
            std::uint8_t* p = budget.takeIn(s, 12);
            p[0] = kFalse;
            p[1] = kReal;
            std::memcpy(p + 2, raw, 10);
            break;
        }
        case Storage::Bool: {
            const bool v = r.byte() == kTrue;
            std::uint8_t* p = budget.takeIn(s, 2);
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
    bool date;               // a real that is a date: 0.0 reads as null
    std::uint32_t maxText;   // longest text kept as it stands
};

std::vector<FieldCheck> fieldChecks(const Schema& schema)
{
    std::vector<FieldCheck> out;
    for (std::size_t f = 0; f < schema.fields.size(); ++f) {
        const FieldDef& def = schema.fields[f];
        const bool string = def.DataType == FieldType::String;
        out.push_back({schema.kinds[f], detail::isDateType(def.DataType),
                       string ? std::uint32_t(std::max(def.Size, 0)) : 0xFFFFFFFFu});
    }
    return out;
}

// The most bytes that the entries of one row in place can take, long texts aside.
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

// Whether the 10 bytes at p are a real as a load holds it: the double it reads as, widened,
// and no date of 0.0 (which reads as null). The writer puts every real so.
inline bool isHeldAsRead(const std::uint8_t* p, bool date)
{
    const double v = getExtended(p);
    if (date && v == 0.0) return false;
    std::uint8_t widened[10];
    putExtended(v, widened);
    return std::memcmp(widened, p, 10) == 0;
}

// The end of the entries of a row of the current layout that stands in the form a row holds
// (every row that this program writes), or null when readValues must do the work. Checked: the
// row may run past end; when it does, `need` is set to where its bytes reach at least. Unchecked,
// the caller has made sure that the longest entries (a long text aside) fit before end.
template <bool Checked>
const std::uint8_t* entriesEnd(const std::uint8_t* p, const std::uint8_t* end, const FieldCheck* c,
                               const FieldCheck* last, const std::uint8_t*& need)
{
    constexpr std::uint16_t kShortTextHead = kFalse | (kShortText << 8);   // 08 06, little-endian
    auto shortOf = [&need](const std::uint8_t* reach) {
        need = reach;
        return nullptr;
    };
    for (; c != last; ++c) {
        if (Checked && end - p < 2) return shortOf(p + 2);
        if (c->kind == Storage::Text && detail::loadAs<std::uint16_t>(p) == kShortTextHead) {   // the usual
            if (Checked && end - p < 3) return shortOf(p + 3);
            const std::size_t n = p[2];
            p += 3;
            if (Checked && std::size_t(end - p) < n) return shortOf(p + n);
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
        case Storage::Text: {
            // A long text as the writer puts it: more than 255 bytes. Whatever the caller made
            // sure of, it may reach past end, and so may the fields after it.
            if (tag != kLongText) return nullptr;
            if (end - p < 4) return shortOf(p + 4);
            const std::uint32_t n = detail::loadAs<std::uint32_t>(p);
            p += 4;
            if (n <= 255 || n > c->maxText) return nullptr;
            if (std::size_t(end - p) < n) return shortOf(p + n);
            if (hasZero(p, n)) return nullptr;
            p += n;
            if (!Checked) return entriesEnd<true>(p, end, c + 1, last, need);
            break;
        }
        case Storage::Int:
            if (tag == kInt8) {
                if (Checked && p == end) return shortOf(p + 1);
                p += 1;
            } else if (tag == kInt16) {
                if (Checked && end - p < 2) return shortOf(p + 2);
                const auto v = std::int16_t(detail::loadAs<std::uint16_t>(p));
                if (v >= -128 && v <= 127) return nullptr;   // not the shortest form
                p += 2;
            } else if (tag == kInt32) {
                if (Checked && end - p < 4) return shortOf(p + 4);
                const auto v = std::int32_t(detail::loadAs<std::uint32_t>(p));
                if (v >= -32768 && v <= 32767) return nullptr;
                p += 4;
            } else {
                return nullptr;
            }
            break;
        case Storage::Real:
            // Nearly every real is a normal double widened; the others (not a number, infinite,
            // subnormal, zero) are looked at closer, and left to readValues unless held as read.
            if (tag != kReal) return nullptr;
            if (Checked && end - p < 10) return shortOf(p + 10);
            if (!isWidenedNormal(p) && !isHeldAsRead(p, c->date)) return nullptr;
            p += 10;
            break;
        case Storage::Bool:
            if (tag != kFalse && tag != kTrue) return nullptr;
            break;
        }
    }
    return p;
}

// Takes rows of the current layout where they stand in the file's bytes, as many as come one
// after another in the form a row holds; stops before the first that needs more (another form,
// older versions, a damaged row, the end of the list, bytes not read yet) and leaves it to the
// general reading. Returns the bytes of entries taken; `need` is how many bytes from where it
// stopped must be read before the row there can be looked at (0 when more bytes would not help).
std::size_t rowsInPlace(Reader& r, const std::vector<FieldCheck>& checks, std::size_t longest, detail::RowList& rows,
                        Budget& budget, std::size_t& need)
{
    std::size_t avail;
    const std::uint8_t* const start = r.window(avail);
    const std::uint8_t* const end = start + avail;
    const FieldCheck* const first = checks.data();
    const FieldCheck* const last = first + checks.size();
    const std::uint8_t* p = start;
    std::size_t taken = 0;
    need = 0;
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
        const std::uint8_t* e = nullptr;
        const std::uint8_t* reach = nullptr;
        if (std::size_t(end - q) >= unchecked)
            e = entriesEnd<false>(q, end, first, last, reach);
        else if (complete)
            e = entriesEnd<true>(q, end, first, last, reach);
        else
            break;
        if (!e || e == end) {
            if (!complete && (reach || e == end)) need = std::size_t((reach ? reach : end) - p) + kSlack + 8;
            break;
        }
        if (*e != kListEnd || std::size_t(e - q) > 0xFFFFFFFFu) break;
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
// must be allocated is, before the table's observers hear of the change; a compaction of the
// rows is done only when its copy fits in `room` bytes.
void commit(TvdqMemTable::Impl& t, bool hasDefs, std::vector<FieldDef>& defs, detail::RowList& rows,
            detail::RowPool& pool, std::size_t room)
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
        t.rows.append(rows.begin(), rows.size());
        t.pool.adopt(std::move(pool));
    }
    t.rows.shrinkToFit();   // the list was reserved by the file's size
    t.compactIfWasteful(room);   // a file of many rows read the long way leaves its bytes mostly unused
    t.state = TvdqMemTable::State::Browse;
    t.eof = t.rows.empty();
    t.cur = t.rows.empty() ? -1 : 0;
    t.notify([](TableObserver& o) { o.reset(); });
    t.moveCursor(t.cur);
}

// The layout number the file's first bytes give, or 0 when they give none (the reading fails on
// them then).
int layoutOf(const std::uint8_t* head, std::size_t n)
{
    if (n < 5 || std::memcmp(head, kSignature, 4) != 0) return 0;
    switch (head[4]) {
    case kListStart: return 100;
    case kInt8: return n >= 6 ? std::int8_t(head[5]) : 0;
    case kInt16: return n >= 7 ? std::int16_t(std::uint16_t(head[5] | (head[6] << 8))) : 0;
    case kInt32: return n >= 9 ? std::int32_t(detail::loadAs<std::uint32_t>(head + 5)) : 0;
    default: return 0;
    }
}

// Reads a file of this size from the source; `source` names it in the messages.
void readTable(TvdqMemTable::Impl& t, std::size_t size, Reader::Fill fill, TvdqBinaryStreamFormat& format,
               const std::string& source)
try {
    Budget budget(size);
    const std::size_t piece = std::max(kPiece, format.BufferSize());
    // The first bytes tell the layout, and the layout how the file is held: whole when its rows
    // may stay where they stand in it, else through a window.
    std::uint8_t head[9];
    std::size_t have = 0;
    while (have < std::min(sizeof head, size))
        if (const std::size_t n = fill(head + have, std::min(sizeof head, size) - have))
            have += n;
        else
            break;
    const bool whole = layoutOf(head, have) >= 249;
    const std::size_t capacity = whole ? size : std::min(size, 2 * piece);
    if (capacity + kSlack < capacity) throw std::bad_alloc();
    budget.take(capacity + kSlack);
    detail::Block block = detail::allocateBlock(capacity + kSlack);
    std::memcpy(block.get(), head, have);
    Reader r(block.get(), capacity, !whole, size, have, piece, std::move(fill));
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
    detail::RowList rows;
    detail::RowPool pool;
    try {
        while (!r.atListEnd()) {
            hasDefs = true;
            if (defs.size() == defs.capacity()) {
                // While the list grows, the old and the new one are both held.
                const std::size_t cap = std::max<std::size_t>(16, defs.capacity() * 2);
                budget.take(cap * sizeof(FieldDef));
                budget.release(defs.capacity() * sizeof(FieldDef));
                defs.reserve(cap);
            }
            defs.push_back(readFieldDef(r, layout, budget));
            budget.take(sizeof(Storage) + sizeof(FieldCheck));   // its share of the lists beside it
        }
    } catch (const Error&) {
        if (defs.empty()) throw;
        commit(t, true, defs, rows, pool, budget.left());
        throw;
    }

    std::vector<Storage> kinds;
    for (const FieldDef& d : defs) kinds.push_back(detail::storageOf(d.DataType));
    const Schema schema = hasDefs ? Schema{defs, kinds} : Schema{t.fields, t.kinds};
    const std::vector<FieldCheck> checks = fieldChecks(schema);
    const std::size_t longest = longestEntries(checks);
    // Bytes of entries that rows take in the file's block: rows in place, and rows read the long
    // way written back over bytes already read. Bytes before `freeAt` are taken by rows.
    std::size_t inBlock = 0;
    std::uint8_t* freeAt = block.get();
    // Rows in the block point into it: the table keeps it.
    auto finish = [&] {
        if (inBlock > 0) pool.adoptBlock(std::move(block), capacity + kSlack, inBlock);
        commit(t, hasDefs, defs, rows, pool, budget.left());
    };
    try {
        if (layout >= 200) {
            r.listStart();
            while (!r.atListEnd()) skipIndexDef(r);
        }
        r.listStart();
        const std::size_t nf = schema.fields.size();
        // The shortest row: a value of a byte per field (a null, or a boolean before null flags),
        // and from layout 230 a list start, a status of 2 bytes and a list end.
        const std::uint64_t shortest = std::max<std::uint64_t>(1, nf + (layout >= 230 ? 4 : 0));
        const std::uint64_t mostRows = r.remaining() / shortest + 1;
        budget.setMostRows(mostRows);
        if (whole) budget.allowWrittenRows(r.remaining() / (nf + 4) + 1);
        const std::uint64_t estimate = estimateRows(r.remaining(), schema);
        const std::size_t reserve = std::size_t(std::min({estimate, mostRows, budget.left() / 2 / sizeof(Row)}));
        budget.take(reserve * sizeof(Row));
        rows.reserve(reserve);
        budget.take((rows.capacity() - reserve) * sizeof(Row));   // rounded up to a page
        budget.watch(rows);
        Scratch s, dropped;
        for (;;) {
            if (whole) {
                const std::size_t before = rows.size();
                std::size_t need;
                inBlock += rowsInPlace(r, checks, longest, rows, budget, need);
                if (rows.size() > before)
                    freeAt = const_cast<std::uint8_t*>(rows.back().entries()) + rows.back().size();
                std::size_t buffered;
                r.window(buffered);
                need = std::max(need, longest + kSlack + 8);
                if (!r.complete() && buffered < need) {
                    bool more = false;   // reads on until the row's bytes are in, piece by piece
                    while (buffered < need && r.fetch()) {
                        more = true;
                        r.window(buffered);
                    }
                    if (more) continue;
                }
            }
            if (r.atListEnd()) break;
            const std::uint8_t* const rowStart = r.position();
            // A row read the long way goes back into the bytes already read when it takes no more
            // than they did (every row this program writes), else to the pool's blocks.
            auto keep = [&](std::int32_t status) {
                if (s.size() > 0xFFFFFFFFu) propertyError();
                budget.roomForRow(rows);
                std::uint8_t* const rowEnd = r.position();
                if (whole && s.size() <= std::size_t(rowEnd - rowStart) && s.size() <= std::size_t(rowEnd - freeAt)) {
                    if (s.size()) std::memcpy(freeAt, s.data(), s.size());
                    rows.emplace_back(freeAt, std::uint32_t(s.size()), status);
                    freeAt += s.size();
                    inBlock += s.size();
                    return;
                }
                budget.rowOutside();
                if (const std::size_t more = pool.growthFor(s.size())) budget.take(more);
                rows.push_back(pool.add(status, s.data(), s.size()));
            };
            if (layout >= 230) {
                r.listStart();
                const std::int32_t status = r.integer();
                s.clear();
                readValues(r, layout, schema, s, budget);
                while (!r.atListEnd()) {   // older versions of the row: read and dropped
                    r.integer();
                    dropped.clear();
                    readValues(r, layout, schema, dropped, budget);
                }
                keep(status);
            } else {
                // Rows are bare values here: a row of no fields would never end the list.
                if (nf == 0) propertyError();
                s.clear();
                readValues(r, layout, schema, s, budget);
                keep(0);
            }
        }
    } catch (const Error&) {
        // Rows complete before the failure stay, after the file's fields.
        finish();
        throw;
    }
    // Bytes after the end of the rows: a damaged list mark ended them early, or something was
    // added. Their number is told by the file's size; they are never read.
    const std::uint64_t unread = r.unread();
    finish();
    if (unread > 0)
        throw UnreadBytesError("Cannot read file " + source + " to its end: " + std::to_string(unread) +
                                   " bytes follow the end of its rows",
                               unread);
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

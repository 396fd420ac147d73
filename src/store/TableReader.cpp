// The table file reader, and the load of a table from a file. Rows of the current layout are
// taken where they stand by the fast path (RowsInPlace.cpp); every other row is decoded here.

#include "store/Cp1252.h"
#include "store/TableFile.h"
#include "store/TableImpl.h"
#include "store/TableReader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <span>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace store {

namespace detail {
void readError() { throw Error("Stream read error"); }
void propertyError() { throw Error("Invalid property value"); }
} // namespace detail

using detail::Budget;
using detail::FieldCheck;
using detail::Reader;
using detail::Row;
using detail::Schema;
using detail::Scratch;
using detail::Storage;
using detail::kSlack;
using detail::propertyError;
using detail::readError;
using detail::firstZero;
using detail::isDateType;
using detail::fieldChecks;
using detail::longestEntries;
using detail::rowsInPlace;

namespace {

using namespace format;

// Reads the file in pieces of this size (or of the format's buffer size, when larger), each
// looked at while it is still in the processor's cache.
constexpr std::size_t kPiece = 256 * 1024;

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

// Reads the values of one row and appends their entries, in the form a row holds them. What a
// String keeps of a longer text is all that is read into memory.
void readValues(Reader& r, int layout, const Schema& schema, Scratch& s, Budget& budget)
{
    const std::size_t nf = schema.fields.size();
    for (std::size_t f = 0; f < nf; ++f) {
        if (layout >= 249 && r.boolean()) {   // null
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
            std::uint8_t* p = budget.takeIn(s, 1 + kMaxTextHead + take);
            std::uint8_t* body = p + 1 + textHeadSize(take);
            r.read(body, take);
            r.skip(n - take);
            const std::size_t kept = firstZero(body, take);
            p[0] = kFalse;
            std::uint8_t* after = encodeTextHead(p + 1, kept);
            if (after != body) std::memmove(after, body, kept);   // a long text cut to a short one
            s.shrinkTo(start + std::size_t(after - p) + kept);
            break;
        }
        case Storage::Int: {
            const std::int32_t v = r.integer();
            std::uint8_t* p = budget.takeIn(s, 1 + kMaxIntItem);
            p[0] = kFalse;
            s.shrinkTo(std::size_t(encodeIntItem(p + 1, v) - s.data()));
            break;
        }
        case Storage::Real: {
            // Held, and written back, as the double it reads as.
            const double v = r.real();
            if (v == 0.0 && isDateType(schema.fields[f].DataType)) {   // 0.0 means no date
                *budget.takeIn(s, 1) = kTrue;
                break;
            }
            std::uint8_t* p = budget.takeIn(s, 1 + kRealItem);
            p[0] = kFalse;
            encodeRealItem(p + 1, v);
            break;
        }
        case Storage::Bool: {
            const bool v = r.boolean();
            std::uint8_t* p = budget.takeIn(s, 2);
            p[0] = kFalse;
            encodeBool(p + 1, v);
            break;
        }
        }
    }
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
    if (head[4] == kListStart) return 100;
    Input in{head + 4, head + n};
    std::int32_t layout;
    return getIntItem(in, layout) ? layout : 0;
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
    // Read as the highest layout known and saved back as it, a newer file would lose what the
    // newer version stored: such a file is refused whole.
    if (layout > kLayout)
        throw Error("written by a newer version of Dikelon: layout " + std::to_string(layout));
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
    throw Error(notEnoughMemory("load file " + source));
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

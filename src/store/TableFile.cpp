// The table file reader and writer, and the file side of load and save.

#include "store/TableFile.h"

#include "store/Cp1252.h"
#include "store/TableFormat.h"
#include "store/TableImpl.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
[[noreturn]] void writeError() { throw Error("Stream write error"); }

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
    void flush()
    {
        if (n_ > 0) sink_(buf_.data(), n_);
        n_ = 0;
    }

private:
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

class Reader {
public:
    using Fill = std::function<std::size_t(std::uint8_t*, std::size_t)>;   // 0 at the end

    explicit Reader(std::span<const std::uint8_t> bytes) : p_(bytes.data()), e_(bytes.data() + bytes.size()) {}
    Reader(std::size_t bufferSize, std::uint64_t sourceSize, Fill fill)
        : buf_(bufferSize), unread_(sourceSize), fill_(std::move(fill))
    {
        p_ = e_ = buf_.data();
    }

    // Bytes left, as far as the source's size tells.
    std::uint64_t remaining() const { return std::uint64_t(e_ - p_) + unread_; }

    // The bytes already in the buffer, to be looked at in place and then taken with advance().
    const std::uint8_t* window(std::size_t& n) const
    {
        n = std::size_t(e_ - p_);
        return p_;
    }
    void advance(std::size_t n) { p_ += n; }

    bool peek(std::uint8_t& b)
    {
        if (p_ == e_ && !refill()) return false;
        b = *p_;
        return true;
    }
    std::uint8_t byte()
    {
        if (p_ == e_ && !refill()) readError();
        return *p_++;
    }
    void read(void* dst, std::size_t n)
    {
        auto* out = static_cast<std::uint8_t*>(dst);
        if (std::size_t(e_ - p_) >= n) {
            std::memcpy(out, p_, n);
            p_ += n;
            return;
        }
        while (n > 0) {
            if (p_ == e_ && !refill()) readError();
            const std::size_t take = std::min(n, std::size_t(e_ - p_));
            std::memcpy(out, p_, take);
            p_ += take;
            out += take;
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
    bool refill()
    {
        if (!fill_) return false;
        const std::size_t n = fill_(buf_.data(), buf_.size());
        if (n == 0) {
            unread_ = 0;
            return false;
        }
        p_ = buf_.data();
        e_ = p_ + n;
        unread_ -= std::min<std::uint64_t>(n, unread_);
        return true;
    }

    std::vector<std::uint8_t> buf_;
    const std::uint8_t* p_ = nullptr;
    const std::uint8_t* e_ = nullptr;
    std::uint64_t unread_ = 0;
    Fill fill_;
};

FieldType typeFromName(const std::string& name)
{
    for (std::size_t i = 1; i + 1 < std::size(kTypeNames); ++i)
        if (name == kTypeNames[i]) return FieldType(i);
    throw Error("Unknown field type (" + cp1252ToUtf8(name) + ")");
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
                putExtended(v, raw);
            }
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
    bool date;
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

// The values of a row of the current layout, taken as they stand when the whole row is in the
// buffer and already in the form a row holds (the usual case for files this program writes).
// Returns the size of the entries, or 0 when readValues must do the work.
std::size_t entriesInPlace(const std::uint8_t* p, std::size_t avail, const std::vector<FieldCheck>& checks)
{
    const std::uint8_t* const start = p;
    const std::uint8_t* const end = p + avail;
    for (const FieldCheck& c : checks) {
        if (end - p < 2) return 0;
        if (*p == kTrue) {
            ++p;
            continue;
        }
        if (*p != kFalse) return 0;
        const std::uint8_t tag = p[1];
        p += 2;
        switch (c.kind) {
        case Storage::Text: {
            if (tag != kShortText || p == end) return 0;
            const std::size_t n = *p++;
            if (n > c.maxText || std::size_t(end - p) < n || detail::hasZeroByte(p, n, end)) return 0;
            p += n;
            break;
        }
        case Storage::Int:
            if (tag == kInt8) {
                if (p == end) return 0;
                p += 1;
            } else if (tag == kInt16) {
                if (end - p < 2) return 0;
                const auto v = std::int16_t(std::uint16_t(p[0] | (p[1] << 8)));
                if (v >= -128 && v <= 127) return 0;   // not the shortest form
                p += 2;
            } else if (tag == kInt32) {
                if (end - p < 4) return 0;
                const auto v = std::int32_t(detail::loadAs<std::uint32_t>(p));
                if (v >= -32768 && v <= 32767) return 0;
                p += 4;
            } else {
                return 0;
            }
            break;
        case Storage::Real: {
            if (tag != kReal || end - p < 10) return 0;
            // A date that may read as 0.0 (tiny or zero) is left to readValues, which stores it null.
            if (c.date && ((p[8] | (p[9] << 8)) & 0x7FFF) < 0x3C00) return 0;
            p += 10;
            break;
        }
        case Storage::Bool:
            if (tag != kFalse && tag != kTrue) return 0;
            break;
        }
    }
    return std::size_t(p - start);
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

// The table takes what was read: new fields (when the file had any) and the rows.
void commit(TvdqMemTable::Impl& t, bool hasDefs, std::vector<FieldDef>& defs, std::vector<Row>& rows,
            detail::RowPool& pool)
{
    t.notify([](TableObserver& o) { o.aboutToReset(); });
    t.pending.clear();
    t.pendingModified = false;
    if (hasDefs) {
        t.setFields(std::move(defs));
        t.rows = std::move(rows);
        t.pool = std::move(pool);
    } else {
        t.rows.insert(t.rows.end(), rows.begin(), rows.end());
        t.pool.adopt(std::move(pool));
    }
    t.state = TvdqMemTable::State::Browse;
    t.eof = t.rows.empty();
    t.cur = t.rows.empty() ? -1 : 0;
    t.notify([](TableObserver& o) { o.reset(); });
    t.moveCursor(t.cur);
}

void readTable(TvdqMemTable::Impl& t, Reader& r, TvdqBinaryStreamFormat& format)
{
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
            defs.push_back(readFieldDef(r, layout));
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
    try {
        if (layout >= 200) {
            r.listStart();
            while (!r.atListEnd()) skipIndexDef(r, scratch);
        }
        r.listStart();
        rows.reserve(estimateRows(r.remaining(), schema));
        // Rows take about what they take in the file (a row's header is a few bytes more than
        // its framing there), so one block of that size usually holds them all.
        pool.reserve(std::size_t(r.remaining() + r.remaining() / 16));
        Scratch s, dropped;
        const std::size_t nf = schema.fields.size();
        while (!r.atListEnd()) {
            if (layout >= 230) {
                r.listStart();
                const std::int32_t status = r.integer();
                std::size_t avail;
                const std::uint8_t* in = r.window(avail);
                const std::size_t n = layout >= 249 ? entriesInPlace(in, avail, checks) : 0;
                Row row;
                if (n > 0) {
                    row = pool.add(status, in, n);
                    r.advance(n);
                } else {
                    s.clear();
                    readValues(r, layout, schema, s);
                    row = pool.add(status, s.data(), s.size());
                }
                while (!r.atListEnd()) {   // older versions of the row: read and dropped
                    r.integer();
                    dropped.clear();
                    readValues(r, layout, schema, dropped);
                }
                rows.push_back(row);
            } else {
                // Rows are bare values here: a row of no fields would never end the list.
                if (nf == 0) propertyError();
                s.clear();
                readValues(r, layout, schema, s);
                rows.push_back(pool.add(0, s.data(), s.size()));
            }
        }
    } catch (const Error&) {
        // Rows complete before the failure stay, after the file's fields.
        commit(t, hasDefs, defs, rows, pool);
        throw;
    }
    commit(t, hasDefs, defs, rows, pool);
    format.setLastLayout(layout);
}

// ---- files ----

struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0) ::close(fd);
    }
};

bool writeAll(int fd, const std::uint8_t* p, std::size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= std::size_t(w);
    }
    return true;
}

std::atomic<unsigned> tempCounter{0};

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

void loadFromBytes(TvdqMemTable& table, std::span<const std::uint8_t> bytes, TvdqBinaryStreamFormat& format)
{
    Reader r(bytes);
    readTable(detail::TableAccess::impl(table), r, format);
}

// A save writes a temporary file beside the target, syncs it and renames it over the target,
// so that a failed save leaves the stored file as it was and no temporary file behind.
void TvdqMemTable::SaveToFileViaFormat(const std::filesystem::path& path, TvdqBinaryStreamFormat& format)
{
    if (d->state == State::Closed) detail::throwClosed();
    const std::string target = path.string();
    const Error cannotCreate("Cannot create file " + target);

    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (exists && (!S_ISREG(old.st_mode) || ::access(target.c_str(), W_OK) != 0)) throw cannotCreate;

    std::filesystem::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    std::string temp;
    Fd out;
    for (int attempt = 0; attempt < 100 && out.fd < 0; ++attempt) {
        std::string name = ".";
        name += path.filename().string();
        name += '.';
        name += std::to_string(::getpid());
        name += '.';
        name += std::to_string(tempCounter++);
        name += ".tmp";
        temp = (dir / name).string();
        out.fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (out.fd < 0 && errno != EEXIST) break;
    }
    if (out.fd < 0) throw cannotCreate;

    try {
        if (exists) ::fchmod(out.fd, old.st_mode & 07777);
        Writer w(format.BufferSize(), [&](const std::uint8_t* p, std::size_t n) {
            if (!writeAll(out.fd, p, n)) writeError();
        });
        writeTable(*d, w);
        if (::fsync(out.fd) != 0) writeError();
        const int fd = out.fd;
        out.fd = -1;
        if (::close(fd) != 0) writeError();
        if (::rename(temp.c_str(), target.c_str()) != 0) throw cannotCreate;
    } catch (...) {
        if (out.fd >= 0) {
            ::close(out.fd);
            out.fd = -1;
        }
        ::unlink(temp.c_str());
        throw;
    }
    // Make the rename itself durable.
    Fd dirFd;
    dirFd.fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd.fd >= 0) ::fsync(dirFd.fd);
}

void TvdqMemTable::LoadFromFileViaFormat(const std::filesystem::path& path, TvdqBinaryStreamFormat& format)
{
    const std::string source = path.string();
    Fd in;
    in.fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (in.fd < 0 || ::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) throw Error("Cannot open file " + source);
    Reader r(format.BufferSize(), std::uint64_t(st.st_size), [&](std::uint8_t* buf, std::size_t cap) -> std::size_t {
        for (;;) {
            const ssize_t n = ::read(in.fd, buf, cap);
            if (n >= 0) return std::size_t(n);
            if (errno != EINTR) readError();
        }
    });
    readTable(*d, r, format);
}

} // namespace store

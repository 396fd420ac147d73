/*
 * Keeps a table in memory as encoded rows: the bytes of a row lie in a pool, and a RowList of
 * handles gives the row order. Edits never touch those bytes; append and edit fill a pending list
 * of decoded values, the TField setters change it, and post encodes the whole list as a new row.
 * Moving the cursor first posts a modified pending row or drops an untouched one. Reads decode on
 * demand by the storage kind of the field, so fields and kinds must stay in step. Observers are
 * called in pairs around each change to the posted rows. The first part supplies the memory
 * underneath: large blocks and long row lists get mappings of their own, small ones the heap.
 */
#include "store/TvdqMemTable.h"

#include "store/DateText.h"
#include "store/TableImpl.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <cstdlib>
#include <new>

#include <sys/mman.h>

namespace store {

using detail::Row;
using detail::Scratch;
using detail::Storage;
using detail::Value;
using detail::cutText;

namespace detail {

// Types not listed here fall to Text, Unknown and Blob among them. The answer fixes how an entry
// is encoded, so moving a type to another kind makes its stored entries unreadable.
Storage storageOf(FieldType type)
{
    switch (type) {
    case FieldType::SmallInt:
    case FieldType::Integer:
    case FieldType::Word:
    case FieldType::AutoInc: return Storage::Int;
    case FieldType::Boolean: return Storage::Bool;
    case FieldType::Float:
    case FieldType::Currency:
    case FieldType::BCD:
    case FieldType::Date:
    case FieldType::Time:
    case FieldType::DateTime: return Storage::Real;
    default: return Storage::Text;
    }
}

bool isDateType(FieldType type)
{
    return type == FieldType::Date || type == FieldType::Time || type == FieldType::DateTime;
}

// An entry is a null flag, followed by the item only when the flag says not null. The kind must be
// the one putEntry was given, because it alone selects the decoder.
Value valueAt(const Row& row, Storage kind, int field)
{
    Value v;
    const std::uint8_t* p = entryOf(row, field);
    if (isNullEntry(p)) return v;
    ++p;
    v.null = false;
    switch (kind) {
    case Storage::Text: v.text = format::decodeText(p); break;
    case Storage::Int: v.i = format::decodeIntItem(p); break;
    case Storage::Real: v.d = format::decodeRealItem(p); break;
    case Storage::Bool: v.b = format::decodeBool(p); break;
    }
    return v;
}

// The inverse of valueAt. A null is the flag alone, with no item behind it, so entries differ in
// length and a reader has to step over them one by one.
void putEntry(Scratch& s, Storage kind, const Value& v)
{
    if (v.null) {
        s.put(format::kTrue);
        return;
    }
    s.put(format::kFalse);
    switch (kind) {
    case Storage::Text: format::putText(s, v.text); break;
    case Storage::Int: format::putIntItem(s, v.i); break;
    case Storage::Real: format::putRealItem(s, v.d); break;
    case Storage::Bool: format::putBool(s, v.b); break;
    }
}

namespace {
constexpr std::size_t kHugePage = std::size_t(2) << 20;
}

// A nonzero mapped is the length of the mapping; zero marks a block from new[]. The two must not
// be mixed up, since each kind of memory has its own way back.
void BlockFree::operator()(std::uint8_t* p) const
{
    if (mapped)
        ::munmap(p, mapped);
    else
        delete[] p;
}

// Blocks under 4 MB come from the heap. For 5 MB, len becomes 6 MB and 8 MB are mapped; if the
// mapping starts 0.5 MB past a 2 MB boundary, 1.5 MB are cut off in front and 0.5 MB behind, which
// leaves 6 aligned MB.
Block allocateBlock(std::size_t n)
{
    if (n < 2 * kHugePage) return Block(new std::uint8_t[n]);
    // Map a huge page more than needed and keep the aligned part, so that every 2 MB of the
    // block can be a huge page.
    const std::size_t len = (n + kHugePage - 1) & ~(kHugePage - 1);
    // A huge n wraps to a small len when rounded up, and the extra huge page could wrap the sum
    // again. Either would map less than the caller was promised.
    if (len < n || len + kHugePage < len) throw std::bad_alloc();
    void* raw = ::mmap(nullptr, len + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    auto* base = static_cast<std::uint8_t*>(raw);
    auto* aligned = reinterpret_cast<std::uint8_t*>((reinterpret_cast<std::uintptr_t>(base) + kHugePage - 1) & ~(kHugePage - 1));
    if (aligned > base) ::munmap(base, std::size_t(aligned - base));
    // Head and tail together make up the one extra huge page. If the mapping was aligned from the
    // start, there is no head and the tail is the full 2 MB.
    if (const std::size_t tail = std::size_t(base + len + kHugePage - (aligned + len))) ::munmap(aligned + len, tail);
#ifdef MADV_HUGEPAGE
    ::madvise(aligned, len, MADV_HUGEPAGE);   // a hint: without huge pages the block still works
#endif
    // The deleter gets len, not the length first mapped, because head and tail are already gone.
    return Block(aligned, BlockFree{len});
}

// Rounds inward, so that only whole huge pages inside the range are advised and no neighbouring
// memory is touched. A range from 1 MB to 7 MB gives 2 MB to 6 MB; one that holds no whole huge
// page is left alone.
void adviseHugePages(void* p, std::size_t n)
{
#ifdef MADV_HUGEPAGE
    const auto begin = (reinterpret_cast<std::uintptr_t>(p) + kHugePage - 1) & ~(kHugePage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(p) + n) & ~(kHugePage - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)p;
    (void)n;
#endif
}

namespace {
// A list of at least this many bytes lives in a mapping of its own.
constexpr std::size_t kMappedList = std::size_t(256) << 10;
constexpr std::size_t kPage = 4096;
} // namespace

// Frees the memory but leaves n_ and cap_ as they are; the caller has to set them before the list
// is used again.
void RowList::release()
{
    if (mapped_)
        ::munmap(p_, mapped_);
    else
        std::free(p_);
    p_ = nullptr;
    mapped_ = 0;
}

void RowList::reserve(std::size_t n)
{
    if (n <= cap_) return;
    // Keeps the multiplication below, and the rounding up to pages after it, from wrapping to a
    // small size.
    if (n > std::size_t(-1) / sizeof(Row) - kHugePage) throw std::bad_alloc();
    const std::size_t bytes = n * sizeof(Row);
    if (bytes < kMappedList) {   // a small list: the heap, whose growth copies little
        void* p = std::realloc(p_, bytes);
        if (!p) throw std::bad_alloc();
        p_ = static_cast<Row*>(p);
        cap_ = n;
        return;
    }
    // Mappings come in whole pages: 300000 bytes become 303104, which is 74 pages.
    const std::size_t len = (bytes + kPage - 1) & ~(kPage - 1);
    void* p;
    if (mapped_) {
        // Moves the pages, never copies them: the old and the new list are never both held.
        p = ::mremap(p_, mapped_, len, MREMAP_MAYMOVE);
        // A failed mremap leaves the old mapping in place, and no member has changed yet, so the
        // list is still whole when this throws.
        if (p == MAP_FAILED) throw std::bad_alloc();
    } else {
        p = ::mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        // An empty list may have no storage, and memcpy must not be given a null pointer even for
        // zero bytes. The heap copy is freed only after its rows are across.
        if (n_) std::memcpy(p, p_, n_ * sizeof(Row));
        std::free(p_);
    }
    p_ = static_cast<Row*>(p);
    mapped_ = len;
    // Counts the room gained by rounding up to a page, so the capacity can exceed the n asked for.
    cap_ = len / sizeof(Row);
#ifdef MADV_HUGEPAGE
    // The whole mapping, never a part: a part would split it, and it could no longer be remapped.
    ::madvise(p, len, MADV_HUGEPAGE);
#endif
}

// Gives memory back but never drops a row: room for the n_ rows and spare more is kept. If the
// system refuses, the list simply stays larger, which is why nothing here throws.
void RowList::shrinkToFit(std::size_t spare)
{
    const std::size_t keep = n_ + spare;
    if (keep == 0) {
        releaseAll();
        return;
    }
    if (keep >= cap_) return;
    if (!mapped_) {
        if (void* p = std::realloc(p_, keep * sizeof(Row))) {
            p_ = static_cast<Row*>(p);
            cap_ = keep;
        }
        return;
    }
    const std::size_t len = (keep * sizeof(Row) + kPage - 1) & ~(kPage - 1);
    if (len < mapped_ && ::munmap(reinterpret_cast<std::uint8_t*>(p_) + len, mapped_ - len) == 0) {
        mapped_ = len;
        cap_ = len / sizeof(Row);
    }
}

void throwClosed() { throw Error("Cannot perform this operation on a closed dataset"); }

// Every text ends at its first zero byte, but only String fields are also cut to Size, where a
// negative Size counts as 0. With Size 3, "abcd" gives "abc". The result is a view into the
// argument, so it must be copied before that goes away.
std::string_view cutText(std::string_view text, const FieldDef& def)
{
    if (auto zero = text.find('\0'); zero != std::string_view::npos) text = text.substr(0, zero);
    if (def.DataType == FieldType::String && text.size() > std::size_t(std::max(def.Size, 0)))
        text = text.substr(0, std::size_t(std::max(def.Size, 0)));
    return text;
}

} // namespace detail

namespace {

const char* const kNotEditing = "Dataset is not in edit mode.";

// to_chars without a precision writes the shortest text that reads back as the same double,
// whatever the locale: 0.1 gives "0.1". The buffer has ample room for that, so the error code is
// not looked at.
std::string formatReal(double d)
{
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, r.ptr);
}

std::string integerError(std::string_view text)
{
    return "'" + std::string(text) + "' is not a valid integer value";
}

// Blanks at both ends and a leading plus are dropped, so " +12 " gives 12. The rest must be a
// number to its last character and fit 32 bits: "12a", an empty text and 2147483648 all throw,
// with the text quoted as it was passed in.
std::int32_t parseInteger(std::string_view text)
{
    std::string_view t = text;
    while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
    while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
    // from_chars takes a minus sign but no plus sign.
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    std::int32_t v = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size()) throw Error(integerError(text));
    return v;
}

// A day has 86400000 milliseconds. The day number 0.5000000001 is 43200000.00864 of them, which
// rounds to 43200000 and gives 0.5 again. Infinities and NaN pass through unchanged.
double roundToMillisecond(double dayNumber)
{
    if (!std::isfinite(dayNumber)) return dayNumber;
    return std::round(dayNumber * 86400000.0) / 86400000.0;
}

} // namespace

// The kinds are built before anything is replaced, so running out of memory leaves the old fields
// with their matching kinds. Fields must be changed through here to keep the two lists parallel.
void TvdqMemTable::Impl::setFields(std::vector<FieldDef> defs)
{
    std::vector<Storage> k;
    k.reserve(defs.size());
    for (const FieldDef& d : defs) k.push_back(detail::storageOf(d.DataType));
    fields = std::move(defs);
    kinds = std::move(k);
}

// Copies the live rows into fresh blocks once most of the pool is garbage, when the copy takes
// no more than `room` bytes.
void TvdqMemTable::Impl::compactIfWasteful(std::size_t room)
{
    if (!pool.wasteful()) return;
    std::size_t live = 0;
    for (const Row& r : rows) live += r.size();
    // The copy exists beside the old pool until the end, so it is given up when it would need more
    // than the caller allows; the garbage then waits for a later call.
    if (live > room) return;
    detail::RowPool fresh;
    fresh.reserve(live);   // the only allocation: when it fails, every row stays where it was
    for (Row& r : rows) r = fresh.add(r.status(), r.entries(), r.size());
    // Comes last, because the loop above still reads the old bytes through the old handles.
    pool = std::move(fresh);
}

// ---- the table ----

TvdqMemTable::TvdqMemTable(std::string name, std::vector<FieldDef> fields) : d(std::make_unique<Impl>())
{
    d->name = std::move(name);
    d->setFields(std::move(fields));
    d->toText = defaultDateTimeText;
}

TvdqMemTable::~TvdqMemTable() = default;

const std::string& TvdqMemTable::name() const { return d->name; }
TvdqMemTable::State TvdqMemTable::state() const { return d->state; }

void TvdqMemTable::close()
{
    if (d->state == State::Closed) return;
    d->pending.clear();
    d->state = State::Closed;
}

// close leaves rows, cursor and end mark alone, so the table resumes at the row it had. In any
// other state this does nothing.
void TvdqMemTable::open()
{
    if (d->state == State::Closed) d->state = State::Browse;
}

namespace {
void checkOpen(const TvdqMemTable::Impl& t)
{
    if (t.state == TvdqMemTable::State::Closed) detail::throwClosed();
}

// Posts the pending row when anything was written to it, drops it otherwise.
void finishPending(TvdqMemTable& table, TvdqMemTable::Impl& t)
{
    if (t.state != TvdqMemTable::State::Edit && t.state != TvdqMemTable::State::Insert) return;
    if (t.pendingModified)
        table.post();
    else
        table.cancel();
}

// Starts with a null for each field. The cursor is not moved, so a cancel returns to the row that
// was current before. The state changes last, after the one step that can run out of memory.
void startInsert(TvdqMemTable::Impl& t)
{
    t.pending.assign(t.fields.size(), Value{});
    t.pendingStatus = 0;
    t.pendingModified = false;
    t.state = TvdqMemTable::State::Insert;
}
} // namespace

void TvdqMemTable::append()
{
    checkOpen(*d);
    // Has to come before startInsert, which overwrites the pending values. If the post throws, the
    // pending row is still there.
    finishPending(*this, *d);
    startInsert(*d);
}

void TvdqMemTable::edit()
{
    checkOpen(*d);
    // A row already being edited or built goes on as it is; reading it afresh would lose what was
    // set.
    if (d->state != State::Browse) return;
    if (d->rows.empty()) {
        startInsert(*d);
        return;
    }
    // Decoded into a local list first, so that a failure leaves the table in browse state.
    std::vector<Value> values;
    values.reserve(d->fields.size());
    const Row& row = d->rows[std::size_t(d->cur)];
    for (int f = 0; f < int(d->fields.size()); ++f) values.push_back(detail::valueAt(row, d->kinds[std::size_t(f)], f));
    d->pending = std::move(values);
    // The status travels with the pending row, and post writes it back unchanged.
    d->pendingStatus = row.status();
    d->pendingModified = false;
    d->state = State::Edit;
}

void TvdqMemTable::post()
{
    checkOpen(*d);
    if (d->state == State::Browse) throw Error("Dataset not in edit or insert mode");
    Scratch s;
    for (std::size_t f = 0; f < d->fields.size(); ++f) detail::putEntry(s, d->kinds[f], d->pending[f]);
    if (d->rows.size() == d->rows.capacity())   // grow geometrically: appends stay linear
        d->rows.reserve(std::max<std::size_t>(16, d->rows.size() * 2));   // may throw; nothing is changed yet
    // Encoding, growing the list and adding to the pool all come before the first observer call,
    // so a failure up to here leaves the posted rows as they were and no view with half a change.
    // The list has a free place by now, so push_back need not grow it.
    Row row = d->pool.add(d->pendingStatus, s.data(), s.size());
    if (d->state == State::Edit) {
        const int at = d->cur;
        d->notify([&](TableObserver& o) { o.rowAboutToChange(at); });
        // The old handle is needed to release its bytes, so this comes before the overwrite.
        d->pool.release(d->rows[std::size_t(at)]);
        d->rows[std::size_t(at)] = row;
        // Compacting copies only rows found in the list, so the new row must already be in it.
        d->compactIfWasteful();
        // Back in browse state before rowChanged: an observer that reads through a TField then
        // gets the posted row, not the pending values.
        d->state = State::Browse;
        d->pending.clear();
        d->eof = false;
        d->notify([&](TableObserver& o) { o.rowChanged(at); });
        d->moveCursor(at);
        return;
    }
    // A new row goes to the end, wherever the cursor stood.
    const int at = int(d->rows.size());
    d->notify([&](TableObserver& o) { o.rowAboutToBeInserted(at); });
    d->rows.push_back(row);
    d->state = State::Browse;
    d->pending.clear();
    d->eof = false;
    d->cur = at;
    d->notify([&](TableObserver& o) { o.rowInserted(at); });
    d->moveCursor(at);
}

// Tells no observer, since no posted row has changed. Without a pending row it does nothing, so
// deleteRecord can call it unconditionally.
void TvdqMemTable::cancel()
{
    if (d->state != State::Edit && d->state != State::Insert) return;
    d->pending.clear();
    d->pendingModified = false;
    d->state = State::Browse;
}

void TvdqMemTable::deleteRecord()
{
    checkOpen(*d);
    // A row being built was never posted: deleting it means dropping it, and the posted rows stay.
    if (d->state == State::Insert) {
        cancel();
        return;
    }
    if (d->rows.empty()) throw Error("Cannot perform this operation on an empty dataset");
    cancel();
    const int at = d->cur;
    d->notify([&](TableObserver& o) { o.rowAboutToBeRemoved(at); });
    d->pool.release(d->rows[std::size_t(at)]);
    d->rows.erase(std::size_t(at));
    d->compactIfWasteful();
    const int n = int(d->rows.size());
    // The cursor keeps its number, which is now the following row, or steps back at the end. Of 5
    // rows, deleting row 1 leaves it at 1, deleting row 4 moves it to 3, and deleting the only row
    // of a table gives -1.
    d->cur = n == 0 ? -1 : std::min(at, n - 1);
    d->eof = n == 0;
    d->notify([&](TableObserver& o) { o.rowRemoved(at); });
    d->moveCursor(d->cur);
}

void TvdqMemTable::first()
{
    checkOpen(*d);
    finishPending(*this, *d);
    // On an empty table the end mark is set at once, so a loop that runs until eof makes no pass.
    d->eof = d->rows.empty();
    d->moveCursor(d->rows.empty() ? -1 : 0);
}

void TvdqMemTable::next()
{
    checkOpen(*d);
    finishPending(*this, *d);
    if (d->cur + 1 < int(d->rows.size())) {
        d->eof = false;
        d->moveCursor(d->cur + 1);
    } else {
        // The cursor stays on the last row and only the mark changes. With 3 rows, next at row 2
        // leaves recNo at 2 and makes eof true, so the last row is still visited by a loop.
        d->eof = true;
    }
}

void TvdqMemTable::last()
{
    checkOpen(*d);
    finishPending(*this, *d);
    // Unlike next, which sets the mark only on a step past the last row, this sets it while
    // arriving there.
    d->eof = true;
    d->moveCursor(int(d->rows.size()) - 1);
}

void TvdqMemTable::goTo(int row)
{
    checkOpen(*d);
    finishPending(*this, *d);
    // Checked after the pending row is finished, because posting may add a row: with 3 rows and a
    // modified new one, row 3 is valid.
    if (row < 0 || row >= int(d->rows.size())) throw Error("List index out of bounds (" + std::to_string(row) + ")");
    d->eof = false;
    d->moveCursor(row);
}

// Works on a closed table too, and leaves it closed. A modified pending row is posted first, so
// observers see that change before the reset. The fields stay.
void TvdqMemTable::EmptyTable()
{
    finishPending(*this, *d);
    d->notify([](TableObserver& o) { o.aboutToReset(); });
    d->rows.releaseAll();
    d->pool.clear();
    d->cur = -1;
    d->eof = true;
    if (d->state != State::Closed) d->state = State::Browse;
    d->notify([](TableObserver& o) { o.reset(); });
    d->moveCursor(-1);
}

bool TvdqMemTable::eof() const { return d->eof; }
int TvdqMemTable::recordCount() const { return int(d->rows.size()); }
int TvdqMemTable::recNo() const { return d->cur; }

int TvdqMemTable::fieldCount() const { return int(d->fields.size()); }

const FieldDef& TvdqMemTable::fieldDef(int index) const
{
    if (index < 0 || index >= fieldCount()) throw Error("List index out of bounds (" + std::to_string(index) + ")");
    return d->fields[std::size_t(index)];
}

// Only the letters a to z are folded, so "id" finds "ID", but accented letters must match byte for
// byte. Of several fields with the same name, the first is found.
int TvdqMemTable::findField(std::string_view name) const
{
    auto same = [](std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
            if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
            if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
            if (x != y) return false;
        }
        return true;
    };
    for (std::size_t i = 0; i < d->fields.size(); ++i)
        if (same(d->fields[i].FieldName, name)) return int(i);
    return -1;
}

TField TvdqMemTable::fieldByName(std::string_view name)
{
    const int i = findField(name);
    if (i < 0) throw Error(d->name + ": Field '" + std::string(name) + "' not found");
    return TField(*this, i);
}

TField TvdqMemTable::field(int index)
{
    // Called only for its range check.
    fieldDef(index);
    return TField(*this, index);
}

namespace {
// The readers index rows, kinds and entries without further checks, so this must come first.
void checkCell(const TvdqMemTable::Impl& t, int row, int field)
{
    if (row < 0 || row >= int(t.rows.size())) throw Error("List index out of bounds (" + std::to_string(row) + ")");
    if (field < 0 || field >= int(t.fields.size()))
        throw Error("List index out of bounds (" + std::to_string(field) + ")");
}

std::string valueText(const TvdqMemTable::Impl& t, int field, const Value& v)
{
    if (v.null) return {};
    switch (t.kinds[std::size_t(field)]) {
    case Storage::Text: return v.text;
    case Storage::Int: return std::to_string(v.i);
    case Storage::Bool: return v.b ? "True" : "False";
    case Storage::Real:
        // Date types are stored as plain day numbers; only the field type tells them from other
        // reals.
        if (detail::isDateType(t.fields[std::size_t(field)].DataType)) return t.toText(v.d);
        return formatReal(v.d);
    }
    return {};
}

std::int32_t valueInteger(const TvdqMemTable::Impl& t, int field, const Value& v)
{
    if (v.null) return 0;
    switch (t.kinds[std::size_t(field)]) {
    case Storage::Text: return parseInteger(v.text);
    case Storage::Int: return v.i;
    case Storage::Bool: return v.b ? 1 : 0;
    case Storage::Real:
        // Written as a negated range so that NaN fails as well. Converting a double outside the
        // range of the integer would be undefined.
        if (!(v.d >= -2147483648.0 && v.d < 2147483648.0)) throw Error(integerError(formatReal(v.d)));
        // Drops the fraction toward zero: 2.9 gives 2 and -2.9 gives -2.
        return std::int32_t(v.d);
    }
    return 0;
}

// An integer counts as whole days. Texts are not parsed here: they throw, as booleans do.
double valueDateTime(const TvdqMemTable::Impl& t, int field, const Value& v)
{
    if (v.null) return 0.0;
    switch (t.kinds[std::size_t(field)]) {
    case Storage::Real: return v.d;
    case Storage::Int: return v.i;
    case Storage::Bool:
    case Storage::Text: break;
    }
    throw Error("'" + valueText(t, field, v) + "' is not a valid date and time");
}
} // namespace

// This and the other readers by row see posted rows only, so a row being edited shows its old
// values until post. They do not ask for an open table.
bool TvdqMemTable::isNullAt(int row, int field) const
{
    checkCell(*d, row, field);
    return detail::isNullEntry(detail::entryOf(d->rows[std::size_t(row)], field));
}

std::string TvdqMemTable::asStringAt(int row, int field) const
{
    checkCell(*d, row, field);
    return valueText(*d, field, detail::valueAt(d->rows[std::size_t(row)], d->kinds[std::size_t(field)], field));
}

std::int32_t TvdqMemTable::asIntegerAt(int row, int field) const
{
    checkCell(*d, row, field);
    return valueInteger(*d, field, detail::valueAt(d->rows[std::size_t(row)], d->kinds[std::size_t(field)], field));
}

double TvdqMemTable::asDateTimeAt(int row, int field) const
{
    checkCell(*d, row, field);
    return valueDateTime(*d, field, detail::valueAt(d->rows[std::size_t(row)], d->kinds[std::size_t(field)], field));
}

void TvdqMemTable::storedValuesAt(int row, std::vector<StoredValue>& out) const
{
    if (row < 0 || row >= recordCount()) throw Error("List index out of bounds (" + std::to_string(row) + ")");
    // Clears what an earlier call left in the list, so a null field comes out with default values.
    // Passing the same list again saves allocations.
    out.assign(d->fields.size(), StoredValue{});
    const std::uint8_t* p = d->rows[std::size_t(row)].entries();
    for (std::size_t f = 0; f < out.size(); ++f) {
        // Entries have no fixed length, so the start of the next one is found by stepping over
        // this one.
        const std::uint8_t* next = detail::skipEntry(p);
        StoredValue& v = out[f];
        if (!detail::isNullEntry(p)) {
            v.null = false;
            const std::uint8_t* item = p + 1;
            switch (d->kinds[f]) {
            case Storage::Text: v.text = format::decodeText(item); break;
            case Storage::Int: v.integer = format::decodeIntItem(item); break;
            case Storage::Bool: v.integer = format::decodeBool(item); break;
            case Storage::Real: v.real = format::decodeRealItem(item); break;
            }
        }
        p = next;
    }
}

int TvdqMemTable::rowStatusAt(int row) const
{
    if (row < 0 || row >= recordCount()) throw Error("List index out of bounds (" + std::to_string(row) + ")");
    return d->rows[std::size_t(row)].status();
}

// An empty formatter brings the default back, because toText is called without a check.
void TvdqMemTable::setDateTimeToText(DateTimeToText formatter)
{
    d->toText = formatter ? std::move(formatter) : DateTimeToText(defaultDateTimeText);
}

// A null or an observer already listed is ignored, so none is told twice. The table does not own
// its observers; each must be removed before it is destroyed.
void TvdqMemTable::addObserver(TableObserver* observer)
{
    if (observer && std::find(d->observers.begin(), d->observers.end(), observer) == d->observers.end())
        d->observers.push_back(observer);
}

void TvdqMemTable::removeObserver(TableObserver* observer)
{
    d->observers.erase(std::remove(d->observers.begin(), d->observers.end(), observer), d->observers.end());
}

// ---- fields ----

namespace {
// The value that reads see: the pending row in edit and insert state, else the current row.
Value currentValue(const TvdqMemTable::Impl& t, int field)
{
    if (field >= int(t.fields.size())) return {};   // the fields were replaced by a load
    if (t.state == TvdqMemTable::State::Edit || t.state == TvdqMemTable::State::Insert)
        return t.pending[std::size_t(field)];
    // A default Value is null, which the readers turn into an empty text or 0.
    if (t.cur < 0) return {};
    return detail::valueAt(t.rows[std::size_t(t.cur)], t.kinds[std::size_t(field)], field);
}

// The reference points into the pending list and is good only until the row is posted, cancelled
// or started anew.
Value& pendingValue(TvdqMemTable::Impl& t, int field)
{
    if (t.state != TvdqMemTable::State::Edit && t.state != TvdqMemTable::State::Insert) throw Error(kNotEditing);
    if (field >= int(t.fields.size())) throw Error("List index out of bounds (" + std::to_string(field) + ")");
    return t.pending[std::size_t(field)];
}
} // namespace

const std::string& TField::FieldName() const { return table_->fieldDef(index_).FieldName; }
FieldType TField::DataType() const { return table_->fieldDef(index_).DataType; }
int TField::Size() const { return table_->fieldDef(index_).Size; }

std::string TField::asString() const { return valueText(*table_->d, index_, currentValue(*table_->d, index_)); }
std::int32_t TField::asInteger() const { return valueInteger(*table_->d, index_, currentValue(*table_->d, index_)); }
double TField::asDateTime() const { return valueDateTime(*table_->d, index_, currentValue(*table_->d, index_)); }
bool TField::isNull() const { return currentValue(*table_->d, index_).null; }

// The value is built aside and moved into the slot at the end, so a text that does not convert
// leaves the old value and the modified mark untouched. An empty text makes a text field empty,
// not null, and is an error for the other kinds.
void TField::setAsString(std::string_view text)
{
    auto& t = *table_->d;
    Value& slot = pendingValue(t, index_);
    const FieldDef& def = t.fields[std::size_t(index_)];
    Value v;
    v.null = false;
    switch (t.kinds[std::size_t(index_)]) {
    case Storage::Text: v.text = std::string(cutText(text, def)); break;
    case Storage::Int: v.i = parseInteger(text); break;
    case Storage::Bool: {
        std::string upper(text);
        for (char& c : upper)
            if (c >= 'a' && c <= 'z') c = char(c - 32);
        if (upper == "TRUE")
            v.b = true;
        else if (upper != "FALSE")
            throw Error("'" + std::string(text) + "' is not a valid boolean value");
        break;
    }
    case Storage::Real: {
        if (detail::isDateType(def.DataType)) {
            auto day = parseDateTimeText(text);
            if (!day) throw Error("'" + std::string(text) + "' is not a valid date and time");
            v.d = roundToMillisecond(*day);
        } else {
            // Stricter than parseInteger: no blanks are trimmed and no plus sign is taken, so
            // "1.5" is accepted while " 1.5" and "1,5" throw.
            auto r = std::from_chars(text.data(), text.data() + text.size(), v.d);
            if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size())
                throw Error("'" + std::string(text) + "' is not a valid floating point value");
        }
        break;
    }
    }
    slot = std::move(v);
    // This mark is what makes finishPending post the row rather than drop it, even if the value
    // set equals the old one.
    t.pendingModified = true;
}

void TField::setAsInteger(std::int32_t value)
{
    auto& t = *table_->d;
    Value& slot = pendingValue(t, index_);
    Value v;
    v.null = false;
    switch (t.kinds[std::size_t(index_)]) {
    case Storage::Int: v.i = value; break;
    case Storage::Real: v.d = value; break;
    case Storage::Bool: v.b = value != 0; break;
    // The digits are cut like any other text: with Size 3, 12345 is stored as "123".
    case Storage::Text: v.text = std::string(cutText(std::to_string(value), t.fields[std::size_t(index_)])); break;
    }
    slot = std::move(v);
    t.pendingModified = true;
}

void TField::setAsDateTime(double dayNumber)
{
    auto& t = *table_->d;
    Value& slot = pendingValue(t, index_);
    const FieldDef& def = t.fields[std::size_t(index_)];
    Value v;
    v.null = false;
    switch (t.kinds[std::size_t(index_)]) {
    // Only date types are rounded; a plain real field keeps the number exactly.
    case Storage::Real: v.d = detail::isDateType(def.DataType) ? roundToMillisecond(dayNumber) : dayNumber; break;
    // The text comes from the formatter in force now, and a later change of formatter does not
    // alter it.
    case Storage::Text: v.text = std::string(cutText(t.toText(roundToMillisecond(dayNumber)), def)); break;
    case Storage::Int:
    case Storage::Bool: throw Error("Invalid type conversion");
    }
    slot = std::move(v);
    t.pendingModified = true;
}

} // namespace store

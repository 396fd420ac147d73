#pragma once

// How a table holds its rows. A row is the very bytes its fields take in a table file, one
// entry per field in field order, held in blocks that the table owns; the row's size and
// status sit beside its pointer.
//
// An entry is 09 for null, or 08 and the value item as the file writes it (shortest integer
// form, short or long text, real of 80 bits, 08/09 for a boolean). A load keeps the file's
// bytes as one block and points its rows into it wherever they already stand in that form,
// and a save writes them back as they are, so both cost little more than moving the bytes,
// and a loaded table takes about the size of its file.

#include "store/TableCoding.h"
#include "store/TvdqMemTable.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace store::detail {

// How a value of each field type is held.
enum class Storage : std::uint8_t { Text, Int, Real, Bool };

Storage storageOf(FieldType type);
bool isDateType(FieldType type);   // Date, Time, DateTime: a stored 0.0 reads back as null

// Position of the first code 0 in n bytes, or n; eight bytes at a time, as texts are short
// and many.
inline std::size_t firstZero(const std::uint8_t* p, std::size_t n)
{
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const std::uint64_t w = format::decodeFixed64(p + i);
        if ((w - 0x0101010101010101ull) & ~w & 0x8080808080808080ull) break;
    }
    for (; i < n; ++i)
        if (p[i] == 0) return i;
    return n;
}

// A text as a text field keeps it: up to its first code 0, and a String at most Size characters.
std::string_view cutText(std::string_view text, const FieldDef& def);

// One value of a pending row, decoded.
struct Value {
    bool null = true;
    std::string text;
    std::int32_t i = 0;
    double d = 0.0;
    bool b = false;
};

class Row {
public:
    Row() = default;
    Row(const std::uint8_t* entries, std::uint32_t size, std::int32_t status)
        : p_(entries), size_(size), status_(status)
    {
    }

    std::uint32_t size() const { return size_; }
    std::int32_t status() const { return status_; }
    const std::uint8_t* entries() const { return p_; }

private:
    const std::uint8_t* p_ = nullptr;
    std::uint32_t size_ = 0;
    std::int32_t status_ = 0;
};
static_assert(std::is_trivially_copyable_v<Row>);

// The entry after the one at p.
inline const std::uint8_t* skipEntry(const std::uint8_t* p)
{
    if (*p++ == format::kTrue) return p;   // null
    return p + format::decodeItemSize(p);
}

inline const std::uint8_t* entryOf(const Row& row, int field)
{
    const std::uint8_t* p = row.entries();
    for (int f = 0; f < field; ++f) p = skipEntry(p);
    return p;
}

inline bool isNullEntry(const std::uint8_t* entry) { return *entry == format::kTrue; }

// The value of one field of a row, null or not.
Value valueAt(const Row& row, Storage kind, int field);

// A block of row bytes. A large one is an anonymous mapping marked for huge pages, so that
// filling it costs a fault per 2 MB rather than per 4 KB; a small one comes from the heap.
struct BlockFree {
    std::size_t mapped = 0;   // length of the mapping; 0 for a heap block
    void operator()(std::uint8_t* p) const;
};
using Block = std::unique_ptr<std::uint8_t[], BlockFree>;

// n bytes, not cleared; throws std::bad_alloc when the system has no room.
Block allocateBlock(std::size_t n);

// Marks the whole 2 MB pages inside n bytes at p for huge pages (a hint; for large lists that
// are about to be filled).
void adviseHugePages(void* p, std::size_t n);

// A growing byte buffer that is reused row after row. Its capacity is exact, so that a load can
// count what it takes before it grows.
class Scratch {
public:
    std::uint8_t* take(std::size_t n)
    {
        if (n_ + n > cap_) grow(n_ + n);
        std::uint8_t* p = buf_.get() + n_;
        n_ += n;
        return p;
    }
    void put(std::uint8_t b) { *take(1) = b; }
    void append(const std::uint8_t* p, std::size_t n)
    {
        if (n) std::memcpy(take(n), p, n);
    }
    void shrinkTo(std::size_t n) { n_ = n; }
    void clear() { n_ = 0; }
    std::size_t size() const { return n_; }
    std::size_t capacity() const { return cap_; }
    const std::uint8_t* data() const { return buf_.get(); }
    std::uint8_t* data() { return buf_.get(); }

    // The capacity a buffer that must hold n bytes grows to.
    std::size_t grownCapacity(std::size_t n) const { return std::max(n + 256, cap_ + cap_ / 2); }
    void grow(std::size_t n)
    {
        const std::size_t cap = grownCapacity(n);
        std::unique_ptr<std::uint8_t[]> bigger(new std::uint8_t[cap]);
        if (n_) std::memcpy(bigger.get(), buf_.get(), n_);
        buf_ = std::move(bigger);
        cap_ = cap;
    }

private:
    std::unique_ptr<std::uint8_t[]> buf_;
    std::size_t n_ = 0, cap_ = 0;
};

// The list of a table's rows, as a vector of them. A large list lives in a mapping of its own
// that grows by remapping, so that growing it never holds an old and a new list at once: a load
// of a million rows peaks at the list it keeps, not at one and a half times it.
class RowList {
public:
    RowList() = default;
    ~RowList() { release(); }
    RowList(RowList&& o) noexcept { *this = std::move(o); }
    RowList& operator=(RowList&& o) noexcept
    {
        if (this != &o) {
            release();
            p_ = std::exchange(o.p_, nullptr);
            n_ = std::exchange(o.n_, 0);
            cap_ = std::exchange(o.cap_, 0);
            mapped_ = std::exchange(o.mapped_, 0);
        }
        return *this;
    }
    RowList(const RowList&) = delete;
    RowList& operator=(const RowList&) = delete;

    std::size_t size() const { return n_; }
    std::size_t capacity() const { return cap_; }
    bool empty() const { return n_ == 0; }
    Row* begin() { return p_; }
    Row* end() { return p_ + n_; }
    const Row* begin() const { return p_; }
    const Row* end() const { return p_ + n_; }
    Row& operator[](std::size_t i) { return p_[i]; }
    const Row& operator[](std::size_t i) const { return p_[i]; }
    Row& back() { return p_[n_ - 1]; }

    // Room for n rows in all; throws std::bad_alloc, the list unchanged.
    void reserve(std::size_t n);
    // Gives back the room beyond the rows held and `spare` more, where that costs no copy of a
    // large list.
    void shrinkToFit(std::size_t spare = 0);
    void push_back(const Row& row)
    {
        if (n_ == cap_) reserve(std::max<std::size_t>(16, n_ * 2));
        p_[n_++] = row;
    }
    template <class... Args>
    void emplace_back(Args&&... args)
    {
        if (n_ == cap_) reserve(std::max<std::size_t>(16, n_ * 2));
        p_[n_++] = Row(std::forward<Args>(args)...);
    }
    // Appends n rows; room for them must have been reserved.
    void append(const Row* rows, std::size_t n)
    {
        if (n) std::memcpy(static_cast<void*>(p_ + n_), rows, n * sizeof(Row));
        n_ += n;
    }
    void erase(std::size_t at)
    {
        std::memmove(static_cast<void*>(p_ + at), p_ + at + 1, (n_ - at - 1) * sizeof(Row));
        --n_;
    }
    void clear() { n_ = 0; }
    // Gives back all room.
    void releaseAll()
    {
        release();
        n_ = cap_ = 0;
    }

private:
    void release();
    Row* p_ = nullptr;
    std::size_t n_ = 0, cap_ = 0;
    std::size_t mapped_ = 0;   // length of the mapping; 0 for a heap list
};

// Appends one entry for a value.
void putEntry(Scratch& s, Storage kind, const Value& v);

// The blocks that hold a table's rows. Rows that are replaced or deleted stay as garbage
// until the table is compacted, emptied or loaded again.
class RowPool {
public:
    Row add(std::int32_t status, const std::uint8_t* entries, std::size_t n)
    {
        if (n > left_) grow(std::max(n, usualChunk()));
        std::uint8_t* p = cur_;
        if (n) std::memcpy(p, entries, n);
        cur_ += n;
        left_ -= n;
        used_ += n;
        return Row(p, std::uint32_t(n), status);
    }
    // Takes a block that rows already point into; all of it but `inUse` bytes is garbage.
    void adoptBlock(Block block, std::size_t size, std::size_t inUse)
    {
        chunks_.push_back(std::move(block));
        allocated_ += size;
        used_ += size;
        garbage_ += size - std::min(size, inUse);
    }
    // Room for n bytes of rows in one block, so that adding them allocates nothing more.
    void reserve(std::size_t n)
    {
        if (n > left_) grow(n);
    }
    void release(const Row& row) { garbage_ += row.size(); }
    // Bytes of the blocks held, and those a new block for n bytes would take (0 when they fit).
    std::size_t allocated() const { return allocated_; }
    std::size_t growthFor(std::size_t n) const { return n > left_ ? std::max(n, usualChunk()) : 0; }
    bool wasteful() const { return garbage_ > (std::size_t(1) << 20) && garbage_ * 2 > used_; }
    void clear()
    {
        chunks_.clear();
        cur_ = nullptr;
        left_ = used_ = garbage_ = allocated_ = 0;
    }
    // Takes over the blocks of another pool, whose rows stay where they are.
    void adopt(RowPool&& other)
    {
        for (auto& c : other.chunks_) chunks_.push_back(std::move(c));
        used_ += other.used_;
        allocated_ += other.allocated_;
        garbage_ += other.garbage_ + other.left_;
        other.clear();
    }

private:
    std::size_t usualChunk() const { return std::clamp<std::size_t>(used_ / 8, 64 * 1024, 4 * 1024 * 1024); }
    void grow(std::size_t chunk)
    {
        Block block(new std::uint8_t[chunk]);
        chunks_.push_back(std::move(block));
        garbage_ += left_;
        allocated_ += chunk;
        cur_ = chunks_.back().get();
        left_ = chunk;
    }

    std::vector<Block> chunks_;
    std::uint8_t* cur_ = nullptr;
    std::size_t left_ = 0, used_ = 0, garbage_ = 0, allocated_ = 0;
};

} // namespace store::detail

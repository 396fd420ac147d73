#pragma once

// How a table holds its rows. A row is the very bytes its fields take in a table file, after
// a small header, in a pool of large blocks that the table owns:
//
//   u32 size of the entries | i32 row status | one entry per field, in field order
//
// An entry is 09 for null, or 08 and the value item as the file writes it (shortest integer
// form, short or long text, real of 80 bits, 08/09 for a boolean). A load copies the entries
// it reads nearly as they stand and a save writes them back as they are, so both cost little
// more than moving the bytes, and a loaded table takes about the size of its file.

#include "store/TableFormat.h"
#include "store/TvdqMemTable.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace store::detail {

template <class T>
T loadAs(const std::uint8_t* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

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
        const std::uint64_t w = loadAs<std::uint64_t>(p + i);
        if ((w - 0x0101010101010101ull) & ~w & 0x8080808080808080ull) break;
    }
    for (; i < n; ++i)
        if (p[i] == 0) return i;
    return n;
}

// Whether n bytes at p hold a code 0. Bytes up to end may be read past the n.
inline bool hasZeroByte(const std::uint8_t* p, std::size_t n, const std::uint8_t* end)
{
    auto zeroIn = [](std::uint64_t w) { return ((w - 0x0101010101010101ull) & ~w & 0x8080808080808080ull) != 0; };
    for (; n >= 8; p += 8, n -= 8)
        if (zeroIn(loadAs<std::uint64_t>(p))) return true;
    if (n == 0) return false;
    if (end - p >= 8) return zeroIn(loadAs<std::uint64_t>(p) | (~0ull << (8 * n)));   // bytes past n count as 0xFF
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] == 0) return true;
    return false;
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
    static constexpr std::size_t kHeader = 8;
    Row() = default;
    explicit Row(const std::uint8_t* p) : p_(p) {}

    std::uint32_t size() const { return loadAs<std::uint32_t>(p_); }
    std::int32_t status() const { return loadAs<std::int32_t>(p_ + 4); }
    const std::uint8_t* entries() const { return p_ + kHeader; }

private:
    const std::uint8_t* p_ = nullptr;
};

// The entry after the one at p.
inline const std::uint8_t* skipEntry(const std::uint8_t* p)
{
    if (*p++ == format::kTrue) return p;   // null
    switch (*p) {
    case format::kShortText: return p + 2 + p[1];
    case format::kLongText: return p + 5 + loadAs<std::uint32_t>(p + 1);
    case format::kInt8: return p + 2;
    case format::kInt16: return p + 3;
    case format::kInt32: return p + 5;
    case format::kReal: return p + 11;
    default: return p + 1;   // boolean
    }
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

// A growing byte buffer that is reused row after row.
class Scratch {
public:
    std::uint8_t* take(std::size_t n)
    {
        if (n_ + n > buf_.size()) buf_.resize(std::max(buf_.size() * 2, n_ + n + 256));
        std::uint8_t* p = buf_.data() + n_;
        n_ += n;
        return p;
    }
    void put(std::uint8_t b) { *take(1) = b; }
    void shrinkTo(std::size_t n) { n_ = n; }
    void clear() { n_ = 0; }
    std::size_t size() const { return n_; }
    const std::uint8_t* data() const { return buf_.data(); }
    std::uint8_t* data() { return buf_.data(); }

private:
    std::vector<std::uint8_t> buf_;
    std::size_t n_ = 0;
};

// Appends one entry for a value.
void putEntry(Scratch& s, Storage kind, const Value& v);

// The blocks that hold a table's rows. Rows that are replaced or deleted stay as garbage
// until the table is compacted, emptied or loaded again.
class RowPool {
public:
    Row add(std::int32_t status, const std::uint8_t* entries, std::size_t n)
    {
        const std::size_t need = Row::kHeader + n;
        if (need > left_) grow(need, std::clamp<std::size_t>(used_ / 8, 64 * 1024, 4 * 1024 * 1024));
        std::uint8_t* p = cur_;
        const std::uint32_t size = std::uint32_t(n);
        std::memcpy(p, &size, 4);
        std::memcpy(p + 4, &status, 4);
        if (n) std::memcpy(p + Row::kHeader, entries, n);
        cur_ += need;
        left_ -= need;
        used_ += need;
        return Row(p);
    }
    // Makes room for about this many bytes of rows in one block.
    void reserve(std::size_t bytes)
    {
        if (bytes > left_) grow(bytes, bytes);
    }
    void release(const Row& row) { garbage_ += Row::kHeader + row.size(); }
    bool wasteful() const { return garbage_ > (std::size_t(1) << 20) && garbage_ * 2 > used_; }
    void clear()
    {
        chunks_.clear();
        cur_ = nullptr;
        left_ = used_ = garbage_ = 0;
    }
    // Takes over the blocks of another pool, whose rows stay where they are.
    void adopt(RowPool&& other)
    {
        for (auto& c : other.chunks_) chunks_.push_back(std::move(c));
        used_ += other.used_;
        garbage_ += other.garbage_ + other.left_;
        other.clear();
    }

private:
    void grow(std::size_t need, std::size_t usual)
    {
        garbage_ += left_;
        const std::size_t chunk = std::max(need, usual);
        chunks_.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(chunk));
        cur_ = chunks_.back().get();
        left_ = chunk;
    }

    std::vector<std::unique_ptr<std::uint8_t[]>> chunks_;
    std::uint8_t* cur_ = nullptr;
    std::size_t left_ = 0, used_ = 0, garbage_ = 0;
};

} // namespace store::detail

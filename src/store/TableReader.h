#pragma once

// What the table file reader and its fast path for rows in place share (TableReader.cpp,
// RowsInPlace.cpp).

#include "store/Row.h"
#include "store/TableCoding.h"
#include "store/TvdqMemTable.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace store::detail {

[[noreturn]] void readError();       // "Stream read error": the file ends inside an item
[[noreturn]] void propertyError();   // "Invalid property value": an item that does not belong there

// The file's bytes are held with this many readable bytes after them, so that a text can be
// searched for code 0 in whole words without stepping outside the block.
inline constexpr std::size_t kSlack = 32;

// Reads items from a buffer that a source fills piece by piece as the reading goes, in one of
// two ways:
// - whole: the buffer is one block for the whole file, as long as its size said when it was
//   opened; bytes stay where they were read, so that rows of the current layout can point into
//   them;
// - sliding: the buffer is a window of a few pieces, and bytes already read make room for the
//   next ones. Rows of older layouts are always decoded into blocks of their own, so a load of
//   them holds no copy of the file.
// The buffer has kSlack bytes after its capacity. Items are read with the codec's get functions
// from the bytes in the buffer; when they are short of bytes, the next piece is read.
class Reader {
public:
    using Fill = std::function<std::size_t(std::uint8_t*, std::size_t)>;   // 0 at the end

    // `have` bytes of the file are already at the start of the buffer.
    Reader(std::uint8_t* buffer, std::size_t capacity, bool sliding, std::uint64_t fileSize, std::size_t have,
           std::size_t piece, Fill fill)
        : buf_(buffer), in_{buffer, buffer + have}, cap_(capacity), size_(fileSize), piece_(piece),
          sliding_(sliding), fill_(std::move(fill))
    {
        std::memset(buf_ + cap_, 0, kSlack);
        if (have == fileSize) finish();
    }

    // Bytes left, as far as the file's size tells.
    std::uint64_t remaining() const { return size_ - offset(in_.p); }
    // Bytes of the file not read yet: all that remain by its size, or what the file really held
    // when it came out shorter.
    std::uint64_t unread() const { return done_ ? in_.size() : remaining(); }
    // Whether every byte of the file is in the buffer.
    bool complete() const { return done_; }
    // Reads the next piece; false when none came.
    bool fetch()
    {
        if (done_) return false;
        if (sliding_ && in_.p != buf_) {   // what was read makes room
            const std::size_t kept = in_.size();
            std::memmove(buf_, in_.p, kept);
            base_ += std::uint64_t(in_.p - buf_);
            in_ = {buf_, buf_ + kept};
        }
        const std::uint64_t left = size_ - offset(in_.end);
        const std::size_t want =
            std::size_t(std::min<std::uint64_t>({piece_, cap_ - std::size_t(in_.end - buf_), left}));
        if (want == 0) {
            if (left == 0) finish();
            return false;
        }
        const std::size_t n = fill_(writable(in_.end), want);
        in_.end += n;
        if (n == 0 || n == left) finish();
        return n != 0;
    }

    // The bytes already in the buffer, to be looked at in place and then taken with advance().
    const std::uint8_t* window(std::size_t& n) const
    {
        n = in_.size();
        return in_.p;
    }
    void advance(std::size_t n) { in_.p += n; }
    // Where the reading stands in the buffer (whole reading: bytes before it stay, already read).
    std::uint8_t* position() const { return writable(in_.p); }

    bool peek(std::uint8_t& b)
    {
        if (in_.empty() && !fetch()) return false;
        b = *in_.p;
        return true;
    }
    std::uint8_t byte()
    {
        if (in_.empty()) more();
        return *in_.p++;
    }
    void read(void* dst, std::size_t n)
    {
        auto* d = static_cast<std::uint8_t*>(dst);
        while (n > 0) {
            if (in_.empty()) more();
            const std::size_t take = std::min(n, in_.size());
            std::memcpy(d, in_.p, take);
            d += take;
            in_.p += take;
            n -= take;
        }
    }
    void skip(std::uint64_t n)
    {
        while (n > 0) {
            if (in_.empty()) more();
            const std::size_t take = std::size_t(std::min<std::uint64_t>(n, in_.size()));
            in_.p += take;
            n -= take;
        }
    }

    std::int32_t integer()
    {
        std::int32_t v;
        while (!format::getIntItem(in_, v)) {
            if (!in_.empty() && format::intItemSize(in_.p[0]) == 0) propertyError();
            more();
        }
        return v;
    }
    // A real, or an integer where a real belongs.
    double real()
    {
        if (in_.empty()) more();
        if (in_.p[0] != format::kReal) return integer();
        double v;
        while (!format::getRealItem(in_, v)) more();
        return v;
    }
    // The head of a text; a hostile length fails before anything is allocated for it.
    std::uint32_t textLength()
    {
        std::uint32_t n;
        while (!format::getTextHead(in_, n)) {
            if (!in_.empty() && !format::isTextTag(in_.p[0])) propertyError();
            more();
        }
        if (n > remaining()) readError();
        return n;
    }
    void skipText() { skip(textLength()); }
    bool boolean()
    {
        bool v;
        while (!format::getBool(in_, v)) more();
        return v;
    }
    void listStart()
    {
        if (byte() != format::kListStart) propertyError();
    }
    // Takes the list end when it is next; any other byte begins the next element.
    bool atListEnd()
    {
        std::uint8_t b;
        if (!peek(b)) readError();
        if (b != format::kListEnd) return false;
        ++in_.p;
        return true;
    }

private:
    // At least one more byte in the buffer, or a read error at the end of the file.
    void more()
    {
        if (!fetch()) readError();
    }
    std::uint64_t offset(const std::uint8_t* at) const { return base_ + std::uint64_t(at - buf_); }
    // The buffer is this reader's own: a place in it may be written.
    std::uint8_t* writable(const std::uint8_t* at) const { return buf_ + (at - buf_); }
    void finish()
    {
        done_ = true;
        // Zeros after the last byte, as after a whole file (one that came out shorter, too).
        std::memset(writable(in_.end), 0, kSlack);
    }

    std::uint8_t* const buf_;
    format::Input in_;   // the bytes read and not taken yet
    const std::size_t cap_;
    const std::uint64_t size_;
    std::uint64_t base_ = 0;   // offset in the file of the buffer's first byte
    const std::size_t piece_;
    const bool sliding_;
    Fill fill_;
    bool done_ = false;
};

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
    void watch(RowList& rows) { rows_ = &rows; }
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
    void roomForRow(RowList& rows)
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
    RowList* rows_ = nullptr;
    std::uint64_t mostRows_ = ~std::uint64_t(0);
};

struct Schema {
    const std::vector<FieldDef>& fields;
    const std::vector<Storage>& kinds;
};

// What the in-place check needs to know of a field, packed close together.
struct FieldCheck {
    Storage kind;
    bool date;               // a real that is a date: 0.0 reads as null
    std::uint32_t maxText;   // longest text kept as it stands
};

std::vector<FieldCheck> fieldChecks(const Schema& schema);

// The most bytes that the entries of one row in place can take, long texts aside.
std::size_t longestEntries(const std::vector<FieldCheck>& checks);

// Takes rows of the current layout where they stand in the file's bytes, as many as come one
// after another in the form a row holds; stops before the first that needs more (another form,
// older versions, a damaged row, the end of the list, bytes not read yet) and leaves it to the
// general reading. Returns the bytes of entries taken; `need` is how many bytes from where it
// stopped must be read before the row there can be looked at (0 when more bytes would not help).
std::size_t rowsInPlace(Reader& r, const std::vector<FieldCheck>& checks, std::size_t longest, RowList& rows,
                        Budget& budget, std::size_t& need);

} // namespace store::detail

// The load's fast path: rows of the current layout that stand in the form a row holds (every
// row this program writes) are checked where they stand in the file's bytes and kept there.

#include "store/TableReader.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace store::detail {

using namespace format;

std::vector<FieldCheck> fieldChecks(const Schema& schema)
{
    std::vector<FieldCheck> out;
    for (std::size_t f = 0; f < schema.fields.size(); ++f) {
        const FieldDef& def = schema.fields[f];
        const bool string = def.DataType == FieldType::String;
        out.push_back({schema.kinds[f], isDateType(def.DataType),
                       string ? std::uint32_t(std::max(def.Size, 0)) : 0xFFFFFFFFu});
    }
    return out;
}

std::size_t longestEntries(const std::vector<FieldCheck>& checks)
{
    std::size_t n = 0;
    for (const FieldCheck& c : checks) {
        switch (c.kind) {
        case Storage::Text: n += 1 + textHeadSize(255) + std::min<std::uint32_t>(c.maxText, 255); break;
        case Storage::Int: n += 1 + kMaxIntItem; break;
        case Storage::Real: n += 1 + kRealItem; break;
        case Storage::Bool: n += 2; break;
        }
    }
    return n;
}

namespace {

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
        if (zeroIn(decodeFixed64(p))) return true;
    return n != 0 && zeroIn(decodeFixed64(p) | (~0ull << (8 * n)));   // bytes past n count as 0xFF
#endif
}

// Whether the 10 bytes at p are a real as a load holds it: the double it reads as, widened,
// and no date of 0.0 (which reads as null). The writer puts every real so.
inline bool isHeldAsRead(const std::uint8_t* p, bool date)
{
    const double v = decodeExtended(p);
    if (date && v == 0.0) return false;
    std::uint8_t widened[10];
    encodeExtended(widened, v);
    return std::memcmp(widened, p, 10) == 0;
}

// The end of the entries of a row of the current layout that stands in the form a row holds
// (every row that this program writes), or null when the general reading must do the work.
// Checked: the row may run past end; when it does, `need` is set to where its bytes reach at
// least. Unchecked, the caller has made sure that the longest entries (a long text aside) fit
// before end.
template <bool Checked>
const std::uint8_t* entriesEnd(const std::uint8_t* p, const std::uint8_t* end, const FieldCheck* c,
                               const FieldCheck* last, const std::uint8_t*& need)
{
    constexpr std::uint16_t kShortTextEntry = kFalse | (kShortText << 8);   // 08 06, little-endian
    auto shortOf = [&need](const std::uint8_t* reach) {
        need = reach;
        return nullptr;
    };
    for (; c != last; ++c) {
        if (Checked && end - p < 2) return shortOf(p + 2);
        if (c->kind == Storage::Text && decodeFixed16(p) == kShortTextEntry) {   // the usual
            if (Checked && end - p < 3) return shortOf(p + 3);
            const TextHead h = decodeTextHeadAs<kShortText>(p + 1);
            p += 1 + h.size;
            if (Checked && std::size_t(end - p) < h.length) return shortOf(p + h.length);
            if (h.length > c->maxText || hasZero(p, h.length)) return nullptr;
            p += h.length;
            continue;
        }
        if (p[0] == kTrue) {   // null
            ++p;
            continue;
        }
        if (p[0] != kFalse) return nullptr;
        const std::uint8_t* const item = p + 1;
        const std::uint8_t tag = item[0];
        switch (c->kind) {
        case Storage::Text: {
            // A long text as the writer puts it: more than 255 bytes. Whatever the caller made
            // sure of, it may reach past end, and so may the fields after it.
            if (tag != kLongText) return nullptr;
            if (end - item < 5) return shortOf(item + 5);
            const TextHead h = decodeTextHeadAs<kLongText>(item);
            p = item + h.size;
            if (textHeadSize(h.length) != h.size || h.length > c->maxText) return nullptr;
            if (std::size_t(end - p) < h.length) return shortOf(p + h.length);
            if (hasZero(p, h.length)) return nullptr;
            p += h.length;
            if (!Checked) return entriesEnd<true>(p, end, c + 1, last, need);
            break;
        }
        case Storage::Int:
            // By tag: the usual 8-bit form takes one compare.
            if (tag == kInt8) {
                constexpr std::size_t n = intItemSize(kInt8);
                if (Checked && std::size_t(end - item) < n) return shortOf(item + n);
                p = item + n;
            } else if (tag == kInt16) {
                constexpr std::size_t n = intItemSize(kInt16);
                if (Checked && std::size_t(end - item) < n) return shortOf(item + n);
                if (!isShortestIntItem(item)) return nullptr;   // not the writer's form
                p = item + n;
            } else if (tag == kInt32) {
                constexpr std::size_t n = intItemSize(kInt32);
                if (Checked && std::size_t(end - item) < n) return shortOf(item + n);
                if (!isShortestIntItem(item)) return nullptr;
                p = item + n;
            } else {
                return nullptr;
            }
            break;
        case Storage::Real:
            // Nearly every real is a normal double widened; the others (not a number, infinite,
            // subnormal, zero) are looked at closer, and left to the general reading unless held
            // as read.
            if (tag != kReal) return nullptr;
            if (Checked && std::size_t(end - item) < kRealItem) return shortOf(item + kRealItem);
            if (!isWidenedNormal(item + 1) && !isHeldAsRead(item + 1, c->date)) return nullptr;
            p = item + kRealItem;
            break;
        case Storage::Bool:
            if (tag != kFalse && tag != kTrue) return nullptr;
            p = item + 1;
            break;
        }
    }
    return p;
}

} // namespace

std::size_t rowsInPlace(Reader& r, const std::vector<FieldCheck>& checks, std::size_t longest, RowList& rows,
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
        const std::size_t statusSize = intItemSize(p[1]);
        if (statusSize == 0) break;
        const std::int32_t status = decodeIntItem(p + 1);
        const std::uint8_t* const q = p + 1 + statusSize;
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

} // namespace store::detail

#pragma once

// Every item of the table file (TableFormat.h), written and read here and nowhere else.
//
// For an item X:
// - encodeX(dst, ...) writes it at dst, which has room for it (kMax... bytes), and returns the end;
// - putX(sink, ...) appends it to a sink: anything with append(const std::uint8_t*, std::size_t);
// - getX(in, ...) reads it from the front of `in` and advances `in` past it; returns false, `in`
//   unchanged, when `in` is short or does not begin with such an item;
// - decodeX(p) reads it unchecked: what it requires at p is said beside it, and the caller has
//   made sure of it (a row a load took in, a head already checked).

#include "store/TableFormat.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace store::format {

// Bytes being read: the next one and the end.
struct Input {
    const std::uint8_t* p;
    const std::uint8_t* end;

    std::size_t size() const { return std::size_t(end - p); }
    bool empty() const { return p == end; }
};

// ---- little-endian numbers of 16, 32 and 64 bits ----

inline void encodeFixed16(std::uint8_t* dst, std::uint16_t v)
{
    for (int i = 0; i < 2; ++i) dst[i] = std::uint8_t(v >> (8 * i));
}
inline void encodeFixed32(std::uint8_t* dst, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) dst[i] = std::uint8_t(v >> (8 * i));
}

template <class T>
T decodeFixed(const std::uint8_t* p)
{
    T v = 0;
    if constexpr (std::endian::native == std::endian::little)
        std::memcpy(&v, p, sizeof v);
    else
        for (std::size_t i = 0; i < sizeof v; ++i) v |= T(p[i]) << (8 * i);
    return v;
}
// Require 2, 4 or 8 readable bytes at p.
inline std::uint16_t decodeFixed16(const std::uint8_t* p) { return decodeFixed<std::uint16_t>(p); }
inline std::uint32_t decodeFixed32(const std::uint8_t* p) { return decodeFixed<std::uint32_t>(p); }
inline std::uint64_t decodeFixed64(const std::uint8_t* p) { return decodeFixed<std::uint64_t>(p); }

// ---- integer: 02 and 8 bits, 03 and 16 bits, 04 and 32 bits ----

inline constexpr std::size_t kMaxIntItem = 5;

// Bytes of an integer item with this tag, or 0 when the tag is no integer's.
constexpr std::size_t intItemSize(std::uint8_t tag)
{
    switch (tag) {
    case kInt8: return 2;
    case kInt16: return 3;
    case kInt32: return 5;
    default: return 0;
    }
}

// Bytes of the shortest item that holds v: the form the writer writes.
inline std::size_t shortestIntItemSize(std::int32_t v)
{
    if (v >= -128 && v <= 127) return 2;
    if (v >= -32768 && v <= 32767) return 3;
    return 5;
}

// The shortest form.
inline std::uint8_t* encodeIntItem(std::uint8_t* dst, std::int32_t v)
{
    std::size_t n;   // bytes of the value
    if (v >= -128 && v <= 127) {
        dst[0] = kInt8;
        n = 1;
    } else if (v >= -32768 && v <= 32767) {
        dst[0] = kInt16;
        n = 2;
    } else {
        dst[0] = kInt32;
        n = 4;
    }
    const std::uint32_t u = std::uint32_t(v);
    for (std::size_t i = 0; i < n; ++i) dst[1 + i] = std::uint8_t(u >> (8 * i));
    return dst + 1 + n;
}

template <class Sink>
void putIntItem(Sink& sink, std::int32_t v)
{
    std::uint8_t b[kMaxIntItem];
    sink.append(b, std::size_t(encodeIntItem(b, v) - b));
}

// Requires: intItemSize(p[0]) != 0, and that many bytes at p.
inline std::int32_t decodeIntItem(const std::uint8_t* p)
{
    switch (p[0]) {
    case kInt8: return std::int8_t(p[1]);
    case kInt16: return std::int16_t(decodeFixed16(p + 1));
    default: return std::int32_t(decodeFixed32(p + 1));
    }
}

// Whether the integer item at p is in the shortest form, the writer's. Requires: a whole integer
// item at p.
inline bool isShortestIntItem(const std::uint8_t* p)
{
    switch (p[0]) {
    case kInt8: return true;
    case kInt16: return shortestIntItemSize(std::int16_t(decodeFixed16(p + 1))) == 3;
    default: return shortestIntItemSize(std::int32_t(decodeFixed32(p + 1))) == 5;
    }
}

inline bool getIntItem(Input& in, std::int32_t& v)
{
    if (in.empty()) return false;
    const std::size_t n = intItemSize(in.p[0]);
    if (n == 0 || in.size() < n) return false;
    v = decodeIntItem(in.p);
    in.p += n;
    return true;
}

// ---- real: 05 and an x87 extended real of 80 bits ----

inline constexpr std::size_t kRealItem = 11;

// Widens a double to the 10 bytes of an x87 extended real, exactly.
inline void encodeExtended(std::uint8_t* dst, double value)
{
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
    const std::uint16_t sign = std::uint16_t((bits >> 63) << 15);
    const int exp = int((bits >> 52) & 0x7FF);
    std::uint64_t frac = bits & 0xFFFFFFFFFFFFFull;
    std::uint16_t e15 = 0;
    std::uint64_t significand = 0;
    if (exp == 0x7FF) {   // infinity, NaN
        e15 = 0x7FFF;
        significand = (std::uint64_t(1) << 63) | (frac << 11);
    } else if (exp != 0) {
        e15 = std::uint16_t(exp - 1023 + 16383);
        significand = (std::uint64_t(1) << 63) | (frac << 11);
    } else if (frac != 0) {   // subnormal double: normalise
        const int shift = std::countl_zero(frac) - 11;   // bring the top bit to bit 52
        frac <<= shift;
        e15 = std::uint16_t(1 - 1023 - shift + 16383);
        significand = frac << 11;
    }
    for (int i = 0; i < 8; ++i) dst[i] = std::uint8_t(significand >> (8 * i));
    encodeFixed16(dst + 8, std::uint16_t(sign | e15));
}

// Narrows the x87 extended real at p (10 bytes) to the nearest double. Bits that an x87 does not
// take for a number (the integer bit clear under a non-zero exponent) read as not a number, as
// there.
inline double decodeExtended(const std::uint8_t* p)
{
    const std::uint64_t significand = decodeFixed64(p);
    const std::uint16_t top = decodeFixed16(p + 8);
    const bool negative = top & 0x8000;
    const int e15 = top & 0x7FFF;
    double v;
    if (e15 != 0 && (significand >> 63) == 0) {
        v = NAN;
    } else if (e15 == 0x7FFF) {
        v = (significand << 1) == 0 ? INFINITY : NAN;
    } else {
        // Converting the 64-bit significand rounds once to 53 bits; scaling is then exact
        // except at the far ends of the range.
        v = std::ldexp(double(significand), e15 - 16383 - 63);
    }
    return negative ? -v : v;
}

// Whether the 10 bytes at p are a normal, non-zero double widened exactly: the form nearly
// every stored value has, which narrows and widens back to the same bytes.
inline bool isWidenedNormal(const std::uint8_t* p)
{
    const std::uint64_t significand = decodeFixed64(p);
    const unsigned e15 = decodeFixed16(p + 8) & 0x7FFFu;
    // Exponents of the normal doubles: 1 - 1023 + 16383 to 2046 - 1023 + 16383.
    return (significand >> 63) != 0 && (significand & 0x7FF) == 0 && e15 - 0x3C01u <= 0x43FEu - 0x3C01u;
}

inline std::uint8_t* encodeRealItem(std::uint8_t* dst, double v)
{
    dst[0] = kReal;
    encodeExtended(dst + 1, v);
    return dst + kRealItem;
}

template <class Sink>
void putRealItem(Sink& sink, double v)
{
    std::uint8_t b[kRealItem];
    encodeRealItem(b, v);
    sink.append(b, kRealItem);
}

// Requires: p[0] is kReal, and kRealItem bytes at p.
inline double decodeRealItem(const std::uint8_t* p) { return decodeExtended(p + 1); }

inline bool getRealItem(Input& in, double& v)
{
    if (in.size() < kRealItem || in.p[0] != kReal) return false;
    v = decodeRealItem(in.p);
    in.p += kRealItem;
    return true;
}

// ---- text: 06 and a length of 8 bits, or 0C and one of 32 bits; then its bytes ----

inline constexpr std::size_t kMaxTextHead = 5;

inline bool isTextTag(std::uint8_t tag) { return tag == kShortText || tag == kLongText; }

// Bytes of the head the writer puts before a text of n bytes: the short form up to 255.
inline std::size_t textHeadSize(std::size_t n) { return n <= 255 ? 2 : 5; }

// Requires n < 2^32.
inline std::uint8_t* encodeTextHead(std::uint8_t* dst, std::size_t n)
{
    if (n <= 255) {
        dst[0] = kShortText;
        dst[1] = std::uint8_t(n);
        return dst + 2;
    }
    dst[0] = kLongText;
    encodeFixed32(dst + 1, std::uint32_t(n));
    return dst + 5;
}

template <class Sink>
void putText(Sink& sink, std::string_view s)
{
    std::uint8_t head[kMaxTextHead];
    sink.append(head, std::size_t(encodeTextHead(head, s.size()) - head));
    sink.append(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

struct TextHead {
    std::uint32_t length;   // of the text, after the head
    std::uint32_t size;     // of the head
};

// The one place a text's length is read, for a head whose tag the caller knows. Requires: p[0] is
// Tag, and the head (2 or 5 bytes) at p.
template <std::uint8_t Tag>
inline TextHead decodeTextHeadAs(const std::uint8_t* p)
{
    static_assert(Tag == kShortText || Tag == kLongText);
    if constexpr (Tag == kShortText)
        return {p[1], 2};
    else
        return {decodeFixed32(p + 1), 5};
}

// Requires: isTextTag(p[0]), and its head at p.
inline TextHead decodeTextHead(const std::uint8_t* p)
{
    return p[0] == kShortText ? decodeTextHeadAs<kShortText>(p) : decodeTextHeadAs<kLongText>(p);
}

// Requires: a whole text item at p.
inline std::string_view decodeText(const std::uint8_t* p)
{
    const TextHead h = decodeTextHead(p);
    return {reinterpret_cast<const char*>(p + h.size), h.length};
}

// Reads the head only: the text's bytes follow in `in` (or later, when it is short of them).
inline bool getTextHead(Input& in, std::uint32_t& length)
{
    if (in.empty() || !isTextTag(in.p[0]) || in.size() < (in.p[0] == kShortText ? 2u : 5u)) return false;
    const TextHead h = decodeTextHead(in.p);
    length = h.length;
    in.p += h.size;
    return true;
}

// ---- boolean: 08 false, 09 true ----

inline std::uint8_t* encodeBool(std::uint8_t* dst, bool v)
{
    dst[0] = v ? kTrue : kFalse;
    return dst + 1;
}

template <class Sink>
void putBool(Sink& sink, bool v)
{
    const std::uint8_t b = v ? kTrue : kFalse;
    sink.append(&b, 1);
}

// Any byte but 09 reads as false. Requires a byte at p.
inline bool decodeBool(const std::uint8_t* p) { return p[0] == kTrue; }

inline bool getBool(Input& in, bool& v)
{
    if (in.empty()) return false;
    v = decodeBool(in.p++);
    return true;
}

// ---- any value ----

// Bytes of the item at p. Requires: a well-formed integer, real, text or boolean item at p, its
// head readable.
inline std::size_t decodeItemSize(const std::uint8_t* p)
{
    switch (p[0]) {
    case kShortText:
    case kLongText: {
        const TextHead h = decodeTextHead(p);
        return std::size_t(h.size) + h.length;
    }
    case kInt8: return 2;
    case kInt16: return 3;
    case kInt32: return 5;
    case kReal: return kRealItem;
    default: return 1;   // boolean
    }
}

} // namespace store::format

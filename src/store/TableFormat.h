#pragma once

// The table file: what the reader and the writer share.
//
//   "TPF0"                       signature
//   03 FB 00                     layout number 251 (an integer item; absent in layout 100)
//   01 <field definition>* 00    each: name, type name, size, label, edit mask, display width,
//                                required, read-only, kind name (>= 250), reserved "" (>= 251)
//   01 <index definition>* 00    7 items each (>= 200); this program writes none
//   01 <row>* 00                 a row (>= 230): 01, status, per field [null flag (>= 249)] value,
//                                then older versions (status and values) until 00
//
// Items, by tag byte: 00 list end, 01 list start, 02/03/04 little-endian integer of 8/16/32
// bits, 05 real of 80 bits (x87 extended, little-endian), 06 text with a 1-byte length,
// 0C text with a 4-byte length, 08 false, 09 true.

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace store::format {

inline constexpr std::uint8_t kListEnd = 0x00;
inline constexpr std::uint8_t kListStart = 0x01;
inline constexpr std::uint8_t kInt8 = 0x02;
inline constexpr std::uint8_t kInt16 = 0x03;
inline constexpr std::uint8_t kInt32 = 0x04;
inline constexpr std::uint8_t kReal = 0x05;
inline constexpr std::uint8_t kShortText = 0x06;
inline constexpr std::uint8_t kFalse = 0x08;
inline constexpr std::uint8_t kTrue = 0x09;
inline constexpr std::uint8_t kLongText = 0x0C;

inline constexpr char kSignature[4] = {'T', 'P', 'F', '0'};
inline constexpr int kLayout = 251;

// Widens a double to the 10 bytes of an x87 extended real, exactly.
inline void putExtended(double value, std::uint8_t out[10])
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
    for (int i = 0; i < 8; ++i) out[i] = std::uint8_t(significand >> (8 * i));
    const std::uint16_t top = std::uint16_t(sign | e15);
    out[8] = std::uint8_t(top);
    out[9] = std::uint8_t(top >> 8);
}

// Narrows an x87 extended real to the nearest double. Bits that an x87 does not take for a
// number (the integer bit clear under a non-zero exponent) read as not a number, as there.
inline double getExtended(const std::uint8_t in[10])
{
    std::uint64_t significand = 0;
    for (int i = 0; i < 8; ++i) significand |= std::uint64_t(in[i]) << (8 * i);
    const std::uint16_t top = std::uint16_t(in[8] | (in[9] << 8));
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
    std::uint64_t significand;
    std::memcpy(&significand, p, 8);
    const unsigned e15 = unsigned(p[8] | (p[9] << 8)) & 0x7FFF;
    // Exponents of the normal doubles: 1 - 1023 + 16383 to 2046 - 1023 + 16383.
    return (significand >> 63) != 0 && (significand & 0x7FF) == 0 && e15 - 0x3C01u <= 0x43FEu - 0x3C01u;
}

// Integer item in its shortest form at p (2, 3 or 5 bytes); returns the end.
inline std::uint8_t* putIntItem(std::uint8_t* p, std::int32_t v)
{
    std::size_t n;
    if (v >= -128 && v <= 127) {
        *p++ = kInt8;
        n = 1;
    } else if (v >= -32768 && v <= 32767) {
        *p++ = kInt16;
        n = 2;
    } else {
        *p++ = kInt32;
        n = 4;
    }
    const std::uint32_t u = std::uint32_t(v);
    for (std::size_t i = 0; i < n; ++i) *p++ = std::uint8_t(u >> (8 * i));
    return p;
}

// Tag and length of a text of n bytes at p (2 or 5 bytes); returns the end.
inline std::uint8_t* putTextHead(std::uint8_t* p, std::size_t n)
{
    if (n <= 255) {
        *p++ = kShortText;
        *p++ = std::uint8_t(n);
        return p;
    }
    *p++ = kLongText;
    for (int i = 0; i < 4; ++i) *p++ = std::uint8_t(std::uint32_t(n) >> (8 * i));
    return p;
}

} // namespace store::format

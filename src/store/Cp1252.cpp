/*
 * Converts between single Windows-1252 bytes and Unicode characters, and turns a run of such bytes
 * into UTF-8; one 32-entry table serves both directions.
 */
#include "store/Cp1252.h"

#include <cstdint>

namespace store {

namespace {
// Code points of 0x80 to 0x9F; 0xA0 to 0xFF are the same as Latin-1.
constexpr std::uint16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};
} // namespace

char32_t cp1252Char(unsigned char byte)
{
    return byte >= 0x80 && byte < 0xA0 ? char32_t(kHigh[byte - 0x80]) : char32_t(byte);
}

int cp1252Byte(char32_t c)
{
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return int(c);
    // U+0081 is found at index 1 and gives 0x81, but U+0080 gives -1, since its slot holds U+20AC.
    for (int i = 0; i < 32; ++i)
        if (kHigh[i] == c)
            return 0x80 + i;
    return -1;
}

std::string cp1252ToUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const std::uint32_t cp = cp1252Char(static_cast<unsigned char>(c));
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else {
            // No table entry exceeds 0xFFFF, so three bytes suffice: byte 0x80 becomes 0x20AC,
            // written as E2 82 AC.
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

} // namespace store

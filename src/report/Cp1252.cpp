#include "report/Cp1252.h"

#include "store/Cp1252.h"

#include <array>

namespace report {

namespace {

// Every character of the code page lies in the Basic Multilingual Plane.
const std::array<char16_t, 256>& charOfByte()
{
    static const std::array<char16_t, 256> table = [] {
        std::array<char16_t, 256> chars;
        for (int b = 0; b < 256; ++b)
            chars[b] = char16_t(store::cp1252Char(static_cast<unsigned char>(b)));
        return chars;
    }();
    return table;
}

} // namespace

QString fromCp1252(std::string_view bytes)
{
    const std::array<char16_t, 256>& chars = charOfByte();
    QString text(qsizetype(bytes.size()), Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(text.data());
    for (const char c : bytes)
        *out++ = chars[static_cast<unsigned char>(c)];
    return text;
}

std::string toCp1252(QStringView text)
{
    std::string out;
    out.reserve(std::size_t(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text.at(i).unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i;   // a character beyond the BMP: the code page has none
            out += '?';
            continue;
        }
        const int byte = store::cp1252Byte(u);
        out += byte < 0 ? '?' : char(byte);
    }
    return out;
}

} // namespace report

#include "ui/Text.h"

#include "store/Cp1252.h"

#include <QChar>
#include <QString>

#include <array>

bool storable(char32_t c)
{
    return store::cp1252Byte(c) >= 0;
}

unsigned char searchFold(unsigned char byte)
{
    static const std::array<unsigned char, 256> table = [] {
        std::array<char16_t, 256> chars;
        for (int b = 0; b < 256; ++b)
            chars[b] = char16_t(store::cp1252Char(static_cast<unsigned char>(b)));
        std::array<unsigned char, 256> folded;
        for (int b = 0; b < 256; ++b) {
            QChar c = QChar(chars[b]).toLower();
            // The first character of a canonical decomposition is the plain letter of an
            // accented one.
            if (c.decompositionTag() == QChar::Canonical)
                c = c.decomposition().at(0);
            folded[b] = static_cast<unsigned char>(b);
            for (int other = 0; other < 256; ++other)
                if (chars[other] == c.unicode()) {
                    folded[b] = static_cast<unsigned char>(other);
                    break;
                }
        }
        return folded;
    }();
    return table[byte];
}

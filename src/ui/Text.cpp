#include "ui/Text.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <array>
#include <bitset>

namespace {

constexpr char substitute = 0x1A;   // what the encoder gives for a character it cannot map

// The character of every byte, taken once from the code page's decoder: the grid reads a text
// for each cell it paints, and opening a decoder costs more than decoding a name.
const std::array<char16_t, 256>& characterOfByte()
{
    static const std::array<char16_t, 256> table = [] {
        std::array<char16_t, 256> chars;
        QStringDecoder decoder("windows-1252");
        for (int b = 0; b < 256; ++b) {
            const char byte = char(b);
            const QString one = decoder.decode(QByteArrayView(&byte, 1));
            chars[b] = one.size() == 1 ? one.at(0).unicode() : char16_t(QChar::ReplacementCharacter);
        }
        return chars;
    }();
    return table;
}

} // namespace

QString fromStore(const std::string& bytes)
{
    const std::array<char16_t, 256>& chars = characterOfByte();
    QString text(qsizetype(bytes.size()), Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(text.data());
    for (const char c : bytes)
        *out++ = chars[static_cast<unsigned char>(c)];
    return text;
}

std::string oneLine(const std::string& bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\t' || c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
                ++i;
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

QString shownFromStore(const std::string& bytes)
{
    if (bytes.find_first_of("\t\r\n") == std::string::npos)
        return fromStore(bytes);
    return fromStore(oneLine(bytes));
}

std::string toStore(const QString& text)
{
    QStringEncoder encoder("windows-1252");
    QByteArray bytes = encoder.encode(text);
    if (!bytes.contains(substitute))
        return bytes.toStdString();
    // A real U+001A must stay; only characters the code page lacks become "?".
    std::string out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype n = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QStringView one = QStringView(text).mid(i, n);
        if (one.size() == 1 && one.at(0).unicode() == 0x1A) {
            out += substitute;
        } else {
            QStringEncoder single("windows-1252");
            const QByteArray b = single.encode(one);
            out += (b.size() == 1 && b.at(0) != substitute) ? b.at(0) : '?';
        }
        i += n;
    }
    return out;
}

bool storable(char32_t c)
{
    static const std::bitset<0x10000> set = [] {
        std::bitset<0x10000> chars;
        for (const char16_t c : characterOfByte())
            if (c != QChar::ReplacementCharacter)
                chars.set(c);
        return chars;
    }();
    return c < 0x10000 && set.test(c);
}

unsigned char searchFold(unsigned char byte)
{
    static const std::array<unsigned char, 256> table = [] {
        const std::array<char16_t, 256>& chars = characterOfByte();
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

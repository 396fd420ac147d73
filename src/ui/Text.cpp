/*
 * Text fields on their way between Windows-1252 bytes and the widgets. shownText flattens bytes
 * with oneLine before they are decoded, while storable and searchFold ask the store's code page
 * about single characters and bytes. withMnemonics works on captions alone. Nothing is kept
 * between calls but the table of searchFold.
 */
#include "ui/Text.h"

#include "report/Cp1252.h"
#include "store/Cp1252.h"

#include <QChar>
#include <QString>

#include <array>

namespace ui {

std::string oneLine(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\t' || c == '\r' || c == '\n') {
            // Skips the LF of a CR LF, so "a\r\nb" gives "a b" with one space; an LF before a CR
            // gives two.
            if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
                ++i;
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

QString shownText(std::string_view bytes)
{
    if (bytes.find_first_of("\t\r\n") == std::string_view::npos)
        return report::fromCp1252(bytes);
    return report::fromCp1252(oneLine(bytes));
}

bool storable(char32_t c)
{
    return store::cp1252Byte(c) >= 0;
}

unsigned char searchFold(unsigned char byte)
{
    // Built on the first call; later calls only index it.
    static const std::array<unsigned char, 256> table = [] {
        std::array<char16_t, 256> chars;
        for (int b = 0; b < 256; ++b)
            chars[b] = char16_t(store::cp1252Char(static_cast<unsigned char>(b)));
        std::array<unsigned char, 256> folded;
        for (int b = 0; b < 256; ++b) {
            // Lowered first, then stripped: 0xC0 "À" becomes "à", whose decomposition starts with
            // "a", so the entry is 0x61.
            QChar c = QChar(chars[b]).toLower();
            // The first character of a canonical decomposition is the plain letter of an
            // accented one.
            if (c.decompositionTag() == QChar::Canonical)
                c = c.decomposition().at(0);
            // Stays when the folded character has no byte of its own.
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

QStringList withMnemonics(const QStringList& captions)
{
    // Collected from all captions before a letter is given out, so an earlier caption cannot take
    // the mnemonic a later one already has.
    QString taken;
    for (const QString& c : captions)
        if (const qsizetype at = c.indexOf(u'&'); at >= 0 && at + 1 < c.size())
            taken += c.at(at + 1).toLower();
    QStringList out;
    for (const QString& c : captions) {
        if (c.contains(u'&')) {
            out << c;
            continue;
        }
        auto free = [&](qsizetype i) { return c.at(i).isLetterOrNumber() && !taken.contains(c.at(i).toLower()); };
        qsizetype pick = -1;
        for (qsizetype i = 0; i < c.size() && pick < 0; ++i)
            if ((i == 0 || c.at(i - 1).isSpace()) && free(i))
                pick = i;
        // With "s" taken by "Salva", "Scarta" has no free word start and gets "c" here.
        for (qsizetype i = 0; i < c.size() && pick < 0; ++i)
            if (free(i))
                pick = i;
        if (pick < 0) {
            // With no free letter the caption goes out without a mnemonic.
            out << c;
            continue;
        }
        taken += c.at(pick).toLower();
        out << c.left(pick) + u'&' + c.mid(pick);
    }
    return out;
}

} // namespace ui

#pragma once

// Text in the tables is Windows-1252 bytes; the page shows QString. The conversion happens
// only where text meets the page or the screen.

#include <QString>
#include <QStringDecoder>
#include <QStringEncoder>

#include <string>
#include <string_view>

namespace report {

inline QString fromCp1252(std::string_view bytes)
{
    if (bytes.empty())
        return {};
    thread_local QStringDecoder decoder("windows-1252", QStringDecoder::Flag::Stateless);
    return decoder.decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
}

// A character with no Windows-1252 byte becomes "?" (the encoder itself writes 0x1A there).
inline std::string toCp1252(const QString& text)
{
    if (text.isEmpty())
        return {};
    thread_local QStringEncoder encoder("windows-1252", QStringEncoder::Flag::Stateless);
    const QByteArray bytes = encoder.encode(text);
    std::string out(bytes.constData(), std::size_t(bytes.size()));
    if (out.find('\x1a') == std::string::npos)
        return out;
    if (!text.contains(QChar(0x1a))) {
        for (char& c : out)
            if (c == '\x1a')
                c = '?';
        return out;
    }
    // A real U+001A in the text: encode one character at a time to tell the two apart.
    out.clear();
    for (qsizetype i = 0; i < text.size(); ++i) {
        qsizetype len = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString one = text.mid(i, len);
        i += len - 1;
        if (one == QChar(0x1a)) {
            out += '\x1a';
            continue;
        }
        const QByteArray b = encoder.encode(one);
        out += (b.size() == 1 && b[0] != '\x1a') ? b[0] : '?';
    }
    return out;
}

} // namespace report

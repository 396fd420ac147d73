#include "Text.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace {

constexpr char substitute = 0x1A;   // what the encoder gives for a character it cannot map

} // namespace

QString fromStore(const std::string& bytes)
{
    QStringDecoder decoder("windows-1252");
    return decoder.decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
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

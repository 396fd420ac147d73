/*
 * Inspects a finished PDF held in memory and returns its faults as readable lines, so a test can
 * compare with an empty list and see the causes when it fails. problems() looks first at the raw
 * bytes at both ends, then has qpdf parse the same bytes and goes from the trailer to the
 * metadata, the output intents and the form, and finally through the document's objects. Findings
 * accumulate, and a parse failure is one more of them. signatureEntries() parses on its own and
 * lets qpdf's exceptions through to the caller.
 */
#pragma once

// The PDF/A-1b rules that can be checked from the file alone, read with qpdf: header and binary
// comment, the trailer's /ID, the XMP's pdfaid (part 1, conformance B) agreeing with /Info, the
// output intent, every font embedded, no transparency, no encryption, annotations printed and
// not hidden, no form that asks the reader to draw appearances, no form font.

#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <QByteArray>
#include <QHash>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace pdfa {

// getUTF8Value decodes the encodings a PDF string may have, so the result can be compared with the
// XMP's UTF-8 text. Anything that is not a string gives an empty one.
inline QString pdfString(QPDFObjectHandle h)
{
    return h.isString() ? QString::fromStdString(h.getUTF8Value()) : QString();
}

// The problems found; none for a file that keeps the rules.
inline QStringList problems(const QByteArray& pdf)
{
    QStringList out;
    if (!pdf.startsWith("%PDF-1.4\n") && !pdf.startsWith("%PDF-1.4\r"))
        out << "the header is not %PDF-1.4";
    // With "%PDF-1.4" and a line feed this is 9, and the file needs at least 14 bytes: the percent
    // sign and four bytes of 128 or more. The size is tested first, so a short or empty file is
    // never indexed past its end.
    const qsizetype second = pdf.indexOf('\n') + 1;
    if (pdf.size() < second + 5 || pdf[second] != '%')
        out << "no binary comment after the header";
    else
        for (int i = 1; i <= 4; ++i)
            if (static_cast<unsigned char>(pdf[second + i]) < 128)
                out << "the binary comment has a byte below 128";
    // Eight bytes are enough for the longest ending accepted, the marker with CR and LF, which
    // takes seven.
    const QByteArray end = pdf.right(8);
    if (!end.endsWith("%%EOF\n") && !end.endsWith("%%EOF") && !end.endsWith("%%EOF\r\n"))
        out << "something follows the last %%EOF";

    try {
        QPDF doc;
        doc.setSuppressWarnings(true);
        // With recovery on, qpdf would rebuild a damaged cross-reference table and the file would
        // seem sound. Off, the damage throws and is reported by the catch below.
        doc.setAttemptRecovery(false);
        // qpdf reads from this buffer without taking it over, so `pdf` has to outlive `doc`.
        doc.processMemoryFile("pdf", pdf.constData(), std::size_t(pdf.size()));
        QPDFObjectHandle trailer = doc.getTrailer();
        // getKey gives a null object for a missing key, so the type tests here and below also
        // cover absence.
        if (!trailer.getKey("/ID").isArray() || trailer.getKey("/ID").getArrayNItems() != 2)
            out << "the trailer has no /ID";
        if (trailer.hasKey("/Encrypt"))
            out << "the file is encrypted";
        QPDFObjectHandle root = trailer.getKey("/Root");
        QPDFObjectHandle info = trailer.getKey("/Info");

        // XMP: pdfaid 1/B, and the /Info entries it must repeat.
        QPDFObjectHandle metadata = root.getKey("/Metadata");
        QString xmp;
        if (metadata.isStream()) {
            const auto data = metadata.getStreamData(qpdf_dl_all);
            xmp = QString::fromUtf8(reinterpret_cast<const char*>(data->getBuffer()), qsizetype(data->getSize()));
        } else {
            out << "no XMP metadata";
        }
        // XMP may write a property as an element or as an attribute. <pdfaid:part>1</pdfaid:part>
        // and pdfaid:part="1" both give "1"; for a title or author wrapped in an RDF container the
        // first list item is taken. A property that is absent gives an empty string.
        auto xmpValue = [&](const QString& name) {
            const QRegularExpression element(QStringLiteral("<%1>(?:\\s*<rdf:\\w+>\\s*<rdf:li[^>]*>)?([^<]*)<").arg(name));
            const QRegularExpression attribute(QStringLiteral("%1=\"([^\"]*)\"").arg(name));
            auto m = element.match(xmp);
            if (m.hasMatch())
                return m.captured(1).trimmed();
            m = attribute.match(xmp);
            return m.hasMatch() ? m.captured(1) : QString();
        };
        if (xmpValue("pdfaid:part") != "1" || xmpValue("pdfaid:conformance") != "B")
            out << "the XMP does not say PDF/A-1b";
        for (const auto& [key, name] : {std::pair{"/Title", "dc:title"}, std::pair{"/Creator", "xmp:CreatorTool"},
                                        std::pair{"/Producer", "pdf:Producer"}, std::pair{"/Author", "dc:creator"}}) {
            if (!info.hasKey(key))
                continue;
            if (xmpValue(name) != pdfString(info.getKey(key)))
                out << QStringLiteral("/Info %1 differs from the XMP's %2").arg(key, name);
        }
        // Only its presence is checked, since the two dates are written in different formats and
        // would not compare as text.
        if (info.hasKey("/ModDate") && xmpValue("xmp:ModifyDate").isEmpty())
            out << "/Info has /ModDate and the XMP no xmp:ModifyDate";

        QPDFObjectHandle intents = root.getKey("/OutputIntents");
        // One matching intent is enough; others may stand beside it.
        bool intent = false;
        if (intents.isArray())
            for (QPDFObjectHandle i : intents.getArrayAsVector())
                intent = intent || (i.getKey("/S").isName() && i.getKey("/S").getName() == "/GTS_PDFA1"
                                    && i.getKey("/DestOutputProfile").isStream());
        if (!intent)
            out << "no PDF/A output intent with a profile";

        if (root.hasKey("/AcroForm")) {
            QPDFObjectHandle form = root.getKey("/AcroForm");
            if (form.getKey("/NeedAppearances").isBool() && form.getKey("/NeedAppearances").getBoolValue())
                out << "the form asks for NeedAppearances";
            if (form.hasKey("/DR") && form.getKey("/DR").hasKey("/Font"))
                out << "the form adds a font";
        }

        for (QPDFObjectHandle o : doc.getAllObjects()) {
            QPDFObjectHandle d = o.isStream() ? o.getDict() : o;
            if (!d.isDictionary())
                continue;
            // Gives an empty string for a missing key or a value that is not a name, so the
            // comparisons below need no check of their own.
            auto nameOf = [&](const char* key) {
                QPDFObjectHandle v = d.getKey(key);
                return v.isName() ? v.getName() : std::string();
            };
            // A Type0 font has its descriptor on its descendant font, and a Type3 font draws its
            // glyphs with content streams, so neither carries a font file itself. Any other font
            // without a descriptor is reported, the standard fonts included.
            if (nameOf("/Type") == "/Font" && nameOf("/Subtype") != "/Type0" && nameOf("/Subtype") != "/Type3") {
                QPDFObjectHandle fd = d.getKey("/FontDescriptor");
                if (!fd.isDictionary() || (!fd.hasKey("/FontFile") && !fd.hasKey("/FontFile2") && !fd.hasKey("/FontFile3")))
                    out << QStringLiteral("the font %1 is not embedded")
                               .arg(QString::fromStdString(d.getKey("/BaseFont").unparse()));
            }
            // The name /None states that there is no mask, so only another value counts as
            // transparency.
            if (d.hasKey("/SMask") && !(d.getKey("/SMask").isName() && d.getKey("/SMask").getName() == "/None"))
                out << "a soft mask (transparency)";
            for (const char* alpha : {"/CA", "/ca"})
                if (d.getKey(alpha).isNumber() && d.getKey(alpha).getNumericValue() != 1.0)
                    out << "a constant alpha below 1 (transparency)";
            if (nameOf("/S") == "/Transparency")
                out << "a transparency group";
            if (nameOf("/Type") == "/Annot" || nameOf("/Subtype") == "/Widget") {
                // The print flag (4) must be set, and invisible (1), hidden (2) and no-view (32)
                // must be clear. 132, which is print with locked, passes; a missing /F counts as 0
                // and is reported.
                const int flags = d.getKey("/F").isInteger() ? d.getKey("/F").getIntValueAsInt() : 0;
                if (!(flags & 4) || (flags & (1 | 2 | 32)))
                    out << QStringLiteral("an annotation with flags %1 (not printed, or hidden)").arg(flags);
                QPDFObjectHandle ap = d.getKey("/AP");
                if (ap.isDictionary() && (ap.hasKey("/D") || ap.hasKey("/R")))
                    out << "an annotation appearance other than /N";
            }
        }
    } catch (const std::exception& e) {
        // What was found before the exception stays in the list, with the reason qpdf gave added
        // at the end.
        out << QStringLiteral("qpdf cannot read it: %1").arg(QString::fromUtf8(e.what()));
    }
    return out;
}

// The signature dictionary's text entries, read through the form as a reader finds it.
inline QHash<QString, QString> signatureEntries(const QByteArray& pdf)
{
    QHash<QString, QString> out;
    QPDF doc;
    doc.processMemoryFile("signed", pdf.constData(), std::size_t(pdf.size()));
    // Takes the form's first field, so the signature has to be that one.
    QPDFObjectHandle field = doc.getRoot().getKey("/AcroForm").getKey("/Fields").getArrayItem(0);
    QPDFObjectHandle sig = field.getKey("/V");
    for (const std::string& key : sig.getKeys()) {
        QPDFObjectHandle v = sig.getKey(key);
        // Names keep their slash. Values of other types, such as the /ByteRange array, stay in the
        // result as empty strings, so their keys can still be seen.
        out[QString::fromStdString(key)] = v.isString() ? QString::fromStdString(v.getUTF8Value())
                                           : v.isName() ? QString::fromStdString(v.getName())
                                                        : QString();
    }
    return out;
}

} // namespace pdfa

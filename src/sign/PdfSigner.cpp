#include "sign/PdfSigner.h"

#include "sign/OpenSsl.h"
#include "sign/Timestamp.h"

#include <QCryptographicHash>

#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <openssl/cms.h>
#include <openssl/objects.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>

namespace sign {

namespace {

// The update appended to the unsigned file:
//
//   S 0 obj  the signature: /Type /Sig /Filter /SubFilter /ByteRange /Contents /M /Reason /Location
//   W 0 obj  its field and widget: /FT /Sig /F 4 (Print) /Rect [0 0 0 0] /AP << /N X >> /P page
//   X 0 obj  the widget's appearance: an empty form of zero size
//   the catalog again, with /AcroForm << /Fields [W] /SigFlags 3 >>
//   the first page's /Annots array again (or the page, when the array is in it), with W added
//   xref  (classic), trailer << /Size /Root /Info /ID /Prev >>, startxref, %%EOF
//
// /ByteRange covers the whole file except the hex string of /Contents, which holds the CMS.

constexpr int byteRangeWidth = 40;   // "[0 a b c]" fits with room to spare

struct Original {
    int size = 0;                 // the trailer's /Size: the first new object number
    QByteArray root, info;        // "n g R"
    QByteArray id0, id1;          // the /ID strings, as bytes
    QPDFObjGen catalog, page;
    QByteArray catalogKeys;       // the catalog's entries, without /AcroForm
    QByteArray pageKeys;          // the page's entries, without /Annots
    QByteArray annots;            // the page's annotations, to be kept ("a 0 R b 0 R")
    std::optional<QPDFObjGen> annotsObject;   // the page's /Annots array, when it is an object of its own
    qint64 startXref = 0;
};

QByteArray hexString(const QByteArray& bytes)
{
    return '<' + bytes.toHex().toUpper() + '>';
}

// A text string as UTF-16BE with its byte order mark: every character, in every reader.
QByteArray textString(const QString& text)
{
    QByteArray bytes("\xFE\xFF", 2);
    for (const QChar c : text) {
        bytes += char(c.unicode() >> 8);
        bytes += char(c.unicode() & 0xff);
    }
    return hexString(bytes);
}

QByteArray ref(QPDFObjGen og)
{
    return QByteArray::number(og.getObj()) + ' ' + QByteArray::number(og.getGen()) + " R";
}

QByteArray ref(int object)
{
    return QByteArray::number(object) + " 0 R";
}

// The entries of a dictionary as PDF text, leaving out the given keys.
QByteArray entries(QPDFObjectHandle dict, std::initializer_list<const char*> leaveOut)
{
    QByteArray out;
    for (const std::string& key : dict.getKeys()) {
        if (std::any_of(leaveOut.begin(), leaveOut.end(), [&](const char* k) { return key == k; }))
            continue;
        out += ' ';
        out += QByteArray::fromStdString(QPDFObjectHandle::newName(key).unparse());
        out += ' ';
        out += QByteArray::fromStdString(dict.getKey(key).unparse());
    }
    return out;
}

// The offset that the file's last startxref names, and a check that it is a classic table.
qint64 lastStartXref(const QByteArray& pdf)
{
    const qsizetype at = pdf.lastIndexOf("startxref");
    if (at < 0)
        return -1;
    qsizetype p = at + 9;
    while (p < pdf.size() && (pdf[p] == ' ' || pdf[p] == '\r' || pdf[p] == '\n'))
        ++p;
    qint64 offset = 0;
    const qsizetype digits = p;
    while (p < pdf.size() && pdf[p] >= '0' && pdf[p] <= '9' && p - digits < 15)
        offset = offset * 10 + (pdf[p++] - '0');
    if (p == digits || offset >= pdf.size() || !pdf.mid(qsizetype(offset), 4).startsWith("xref"))
        return -1;
    return offset;
}

Original readOriginal(const QByteArray& pdf)
{
    Original o;
    o.startXref = lastStartXref(pdf);
    if (o.startXref < 0)
        throw SigningError(QStringLiteral("Il PDF da firmare non ha la tabella dei riferimenti attesa"));
    try {
        QPDF doc;
        doc.setSuppressWarnings(true);
        doc.setAttemptRecovery(false);
        doc.processMemoryFile("declaration", pdf.constData(), std::size_t(pdf.size()));
        QPDFObjectHandle trailer = doc.getTrailer();
        QPDFObjectHandle root = trailer.getKey("/Root");
        QPDFObjectHandle info = trailer.getKey("/Info");
        QPDFObjectHandle id = trailer.getKey("/ID");
        if (!root.isIndirect() || !root.isDictionary() || !info.isIndirect() || !id.isArray() || id.getArrayNItems() != 2)
            throw SigningError(QStringLiteral("Il PDF da firmare non è un PDF/A completo (mancano /Root, /Info o /ID)"));
        o.size = trailer.getKey("/Size").getIntValueAsInt();
        o.root = ref(root.getObjGen());
        o.info = ref(info.getObjGen());
        const std::string id0 = id.getArrayItem(0).getStringValue(), id1 = id.getArrayItem(1).getStringValue();
        o.id0 = QByteArray(id0.data(), qsizetype(id0.size()));
        o.id1 = QByteArray(id1.data(), qsizetype(id1.size()));
        if (root.hasKey("/AcroForm"))
            throw SigningError(QStringLiteral("Il PDF da firmare ha già dei campi modulo"));
        o.catalog = root.getObjGen();
        o.catalogKeys = entries(root, {"/AcroForm"});

        const std::vector<QPDFObjectHandle>& pages = doc.getAllPages();
        if (pages.empty())
            throw SigningError(QStringLiteral("Il PDF da firmare non ha pagine"));
        QPDFObjectHandle page = pages.front();
        o.page = page.getObjGen();
        o.pageKeys = entries(page, {"/Annots"});
        if (page.hasKey("/Annots")) {
            QPDFObjectHandle annots = page.getKey("/Annots");
            if (!annots.isArray())
                throw SigningError(QStringLiteral("Le annotazioni della prima pagina non si leggono"));
            if (annots.isIndirect())
                o.annotsObject = annots.getObjGen();
            for (QPDFObjectHandle a : annots.getArrayAsVector())
                o.annots += QByteArray::fromStdString(a.unparse()) + ' ';
        }
    } catch (const SigningError&) {
        throw;
    } catch (const std::exception& e) {
        throw SigningError(QStringLiteral("Il PDF da firmare non si legge: %1").arg(QString::fromUtf8(e.what())));
    }
    return o;
}

QByteArray der(const CMS_ContentInfo* cms)
{
    const int length = i2d_CMS_ContentInfo(const_cast<CMS_ContentInfo*>(cms), nullptr);
    if (length <= 0)
        return {};
    QByteArray bytes(length, Qt::Uninitialized);
    auto* p = reinterpret_cast<unsigned char*>(bytes.data());
    i2d_CMS_ContentInfo(const_cast<CMS_ContentInfo*>(cms), &p);
    return bytes;
}

// The DER of the signed attributes as they are signed: a SET OF, its elements in the order
// of their encodings, which is also the order in which OpenSSL writes them into the CMS.
QByteArray signedAttributesDer(CMS_SignerInfo* si)
{
    std::vector<QByteArray> encoded;
    for (int i = 0; i < CMS_signed_get_attr_count(si); ++i) {
        X509_ATTRIBUTE* attribute = CMS_signed_get_attr(si, i);
        const int length = i2d_X509_ATTRIBUTE(attribute, nullptr);
        if (length <= 0)
            return {};
        QByteArray bytes(length, Qt::Uninitialized);
        auto* p = reinterpret_cast<unsigned char*>(bytes.data());
        i2d_X509_ATTRIBUTE(attribute, &p);
        encoded.push_back(std::move(bytes));
    }
    std::sort(encoded.begin(), encoded.end(), [](const QByteArray& a, const QByteArray& b) {
        const int c = std::memcmp(a.constData(), b.constData(), std::size_t(std::min(a.size(), b.size())));
        return c != 0 ? c < 0 : a.size() < b.size();
    });
    QByteArray content;
    for (const QByteArray& e : encoded)
        content += e;
    QByteArray set(1, '\x31');
    const qsizetype n = content.size();
    if (n < 0x80) {
        set += char(n);
    } else {
        QByteArray length;
        for (qsizetype rest = n; rest > 0; rest >>= 8)
            length.prepend(char(rest & 0xff));
        set += char(0x80 | length.size());
        set += length;
    }
    return set + content;
}

QByteArray cmsSignature(const QByteArray& digest, const SigningKey& key, const QString& timestampUrl)
{
    ERR_clear_error();
    constexpr unsigned flags = CMS_DETACHED | CMS_BINARY | CMS_PARTIAL | CMS_NOSMIMECAP;
    CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags));
    CMS_SignerInfo* si = cms ? CMS_add1_signer(cms.get(), key.certificate(), key.key(), EVP_sha256(), flags | CMS_CADES)
                             : nullptr;
    bool ok = si != nullptr;
    for (X509* c : key.chain())
        ok = ok && CMS_add1_cert(cms.get(), c) == 1;
    // content-type and message-digest by hand: CMS_final would add a signing-time as well.
    ok = ok
         && CMS_signed_add1_attr_by_NID(si, NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data), -1) == 1
         && CMS_signed_add1_attr_by_NID(si, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, digest.constData(),
                                        int(digest.size())) == 1;
    const QByteArray attributes = ok ? signedAttributesDer(si) : QByteArray();
    if (attributes.isEmpty())
        throw SigningError(withOpenSslReasons(QStringLiteral("La firma non si compone")));

    const QByteArray signature = key.sign(attributes);
    if (ASN1_STRING_set(CMS_SignerInfo_get0_signature(si), signature.constData(), int(signature.size())) != 1)
        throw std::bad_alloc();

    if (!timestampUrl.isEmpty()) {
        const QByteArray token =
            fetchTimestampToken(timestampUrl, QCryptographicHash::hash(signature, QCryptographicHash::Sha256));
        if (CMS_unsigned_add1_attr_by_NID(si, NID_id_smime_aa_timeStampToken, V_ASN1_SEQUENCE, token.constData(),
                                          int(token.size())) != 1)
            throw SigningError(withOpenSslReasons(QStringLiteral("La marca temporale non si aggiunge alla firma")));
    }
    const QByteArray bytes = der(cms.get());
    if (bytes.isEmpty())
        throw SigningError(withOpenSslReasons(QStringLiteral("La firma non si compone")));
    return bytes;
}

// Room for the CMS: the certificates, the signature, the attributes, and a timestamp token with
// its own certificates. A PDF/A-1 string holds at most 32767 bytes written as hex.
qsizetype reservedBytes(const SigningKey& key, bool timestamp)
{
    qsizetype n = 4096 + 2 * qsizetype(EVP_PKEY_get_size(key.key()));
    for (X509* c : key.chain())
        n += i2d_X509(c, nullptr);
    n += i2d_X509(key.certificate(), nullptr);
    if (timestamp)
        n += 12288;
    return std::min<qsizetype>((n + 1023) / 1024 * 1024, 32767);
}

} // namespace

QByteArray pdfDate(const QDateTime& time)
{
    const QDateTime local = time.toLocalTime();
    const int offset = local.offsetFromUtc() / 60;
    QByteArray date = "D:" + local.toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1();
    if (offset == 0)
        return date + 'Z';
    const int a = std::abs(offset);
    return date + (offset < 0 ? '-' : '+') + QByteArray::number(a / 60).rightJustified(2, '0') + '\''
           + QByteArray::number(a % 60).rightJustified(2, '0') + '\'';
}

QByteArray signPdf(const QByteArray& pdf, const SigningKey& key, const SignatureDetails& details)
{
    const Original o = readOriginal(pdf);
    const int sigObject = o.size, widgetObject = o.size + 1, appearanceObject = o.size + 2;

    QByteArray out = pdf;
    if (!out.endsWith('\n'))
        out += '\n';
    std::map<int, qint64> offsets;
    auto object = [&](int number, int generation, const QByteArray& body) {
        offsets[number] = out.size();
        out += QByteArray::number(number) + ' ' + QByteArray::number(generation) + " obj\n" + body + "\nendobj\n";
    };

    const qsizetype reserved = reservedBytes(key, !details.timestampUrl.isEmpty());
    QByteArray sig = "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached /ByteRange "
                     + QByteArray(byteRangeWidth, ' ') + " /Contents <" + QByteArray(reserved * 2, '0') + '>';
    sig += " /M (" + pdfDate(details.time) + ")";
    if (!details.reason.isEmpty())
        sig += " /Reason " + textString(details.reason);
    if (!details.location.isEmpty())
        sig += " /Location " + textString(details.location);
    sig += " >>";
    object(sigObject, 0, sig);
    const qsizetype byteRangeAt = out.indexOf("/ByteRange ", offsets[sigObject]) + 11;
    const qsizetype contentsAt = out.indexOf("/Contents <", offsets[sigObject]) + 10;

    object(widgetObject, 0,
           "<< /Type /Annot /Subtype /Widget /FT /Sig /T " + textString(QStringLiteral("Firma")) + " /V "
               + ref(sigObject) + " /F 4 /Rect [0 0 0 0] /P " + ref(o.page) + " /AP << /N " + ref(appearanceObject)
               + " >> >>");
    offsets[appearanceObject] = out.size();
    out += QByteArray::number(appearanceObject)
           + " 0 obj\n<< /Type /XObject /Subtype /Form /BBox [0 0 0 0] /Resources << >> /Length 0 >>\nstream\n"
             "\nendstream\nendobj\n";
    object(o.catalog.getObj(), o.catalog.getGen(),
           "<<" + o.catalogKeys + " /AcroForm << /Fields [" + ref(widgetObject) + "] /SigFlags 3 >> >>");
    // The widget joins the page's annotations: in their own array object when the page has one
    // (the page itself then stays as it was), else in the page.
    const QByteArray annots = '[' + o.annots + ref(widgetObject) + ']';
    if (o.annotsObject)
        object(o.annotsObject->getObj(), o.annotsObject->getGen(), annots);
    else
        object(o.page.getObj(), o.page.getGen(), "<<" + o.pageKeys + " /Annots " + annots + " >>");
    std::map<int, int> generations{{o.catalog.getObj(), o.catalog.getGen()}, {o.page.getObj(), o.page.getGen()}};
    if (o.annotsObject)
        generations[o.annotsObject->getObj()] = o.annotsObject->getGen();

    // The cross-reference section: one subsection for each run of consecutive numbers.
    const qint64 xrefAt = out.size();
    out += "xref\n0 1\n0000000000 65535 f \n";
    for (auto it = offsets.begin(); it != offsets.end();) {
        auto end = it;
        int next = it->first;
        while (end != offsets.end() && end->first == next) {
            ++end;
            ++next;
        }
        out += QByteArray::number(it->first) + ' ' + QByteArray::number(next - it->first) + '\n';
        for (; it != end; ++it) {
            const auto g = generations.find(it->first);
            const int generation = g == generations.end() ? 0 : g->second;
            out += QByteArray::number(it->second).rightJustified(10, '0') + ' '
                   + QByteArray::number(generation).rightJustified(5, '0') + " n \n";
        }
    }
    out += "trailer\n<< /Size " + QByteArray::number(appearanceObject + 1) + " /Root " + o.root + " /Info " + o.info
           + " /ID [" + hexString(o.id0) + ' ' + hexString(o.id1) + "] /Prev " + QByteArray::number(o.startXref)
           + " >>\nstartxref\n" + QByteArray::number(xrefAt) + "\n%%EOF\n";

    // Everything but the hex string of /Contents is signed.
    const qint64 gapEnd = contentsAt + 2 + reserved * 2;
    const QByteArray range = "[0 " + QByteArray::number(contentsAt) + ' ' + QByteArray::number(gapEnd) + ' '
                             + QByteArray::number(out.size() - gapEnd) + ']';
    if (range.size() > byteRangeWidth)
        throw SigningError(QStringLiteral("Il PDF da firmare è troppo grande"));
    out.replace(byteRangeAt, range.size(), range);

    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArrayView(out).first(contentsAt));
    hash.addData(QByteArrayView(out).sliced(gapEnd));
    const QByteArray cms = cmsSignature(hash.result(), key, details.timestampUrl);
    if (cms.size() > reserved)
        throw SigningError(QStringLiteral("La firma (%1 byte) non entra nello spazio riservato (%2 byte)")
                               .arg(cms.size())
                               .arg(reserved));
    const QByteArray hex = cms.toHex().toUpper();
    out.replace(contentsAt + 1, hex.size(), hex);
    return out;
}

} // namespace sign

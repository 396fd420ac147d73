// Signed declarations: a PKCS#12 file and a SoftHSM token sign PDF/As that pdfsig (trusting
// only the test root) reports valid and whole, qpdf reads without complaint, and that keep the
// PDF/A-1b rules; the CMS carries the PAdES attributes; every refusal says why and writes nothing.

#include "PdfAChecks.h"
#include "PdfWords.h"
#include "SigningLab.h"
#include "TimestampServer.h"

#include "sign/OpenSsl.h"
#include "report/PdfExport.h"
#include "sign/PdfSigner.h"
#include "sign/SignedPdf.h"
#include "sign/SigningKey.h"
#include "sign/Timestamp.h"

#include <QCryptographicHash>
#include <QDir>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <memory>
#include <optional>

#include <sys/stat.h>

using namespace report;
using namespace sign;

namespace {

// initTestCase fills this before the other tests and their _data functions run, and
// cleanupTestCase empties it. The helpers below dereference it without a check, so they work only
// between those two points.
std::unique_ptr<SigningLab> lab;

// Pages like a declaration's: a few texts, a frame, and the place for the signer's line.
PreparedReport samplePages(int count)
{
    // Builds the same content for a given count, except for the page number in the title, so a
    // test can call it twice and compare a signed export with an unsigned one.
    PreparedReport r;
    r.title = QStringLiteral("Dichiarazione");
    for (int i = 1; i <= count; ++i) {
        PreparedPage page;
        TextItem title;
        title.box = QRectF(15, 15, 180, 10);
        title.text = QStringLiteral("Dichiarazione di conformità n. %1").arg(i);
        title.pointSize = 14;
        title.bold = true;
        page.items.emplace_back(title);
        TextItem body;
        body.box = QRectF(15, 30, 180, 40);
        body.wordWrap = true;
        body.text = QStringLiteral("Il sottoscritto ROSSI MARIO, titolare dell'impresa Idraulica Rossi, dichiara sotto "
                                   "la propria responsabilità che l'impianto è stato realizzato a regola d'arte.");
        page.items.emplace_back(body);
        RectItem frame;
        frame.box = QRectF(15, 250, 180, 20);
        page.items.emplace_back(frame);
        TextItem line;
        // The box runs from 262 to 267, inside the frame drawn from 250 to 270.
        line.box = QRectF(17, 262, 120, 5);
        line.pointSize = 9;
        // The text is the mark character alone. Signed output is expected to show the signer's
        // line in its place, and an unsigned export is expected to print nothing for it.
        line.text = QString(QChar(signatureMark));
        page.items.emplace_back(line);
        r.pages.push_back(std::move(page));
    }
    return r;
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened gives the same empty array as an empty file, so a caller sees
    // the difference only through a comparison with known content.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // QVERIFY and QCOMPARE return from this helper, not from its caller: a failed write marks the
    // test as failed, but the calling test goes on to its next line.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// The CMS in /Contents, without the zeros that pad it.
QByteArray cmsOf(const QByteArray& pdf)
{
    // The signed bytes are two ranges, one from 0 to the first number and one starting at the
    // second; the gap between them holds the hex string of /Contents. The length of the last range
    // is matched but not needed here.
    const QRegularExpression range(QStringLiteral("/ByteRange \\[0 (\\d+) (\\d+) (\\d+)\\]"));
    // The signature sits in the update appended at the end, so searching the last 80000 bytes is
    // enough for it. Latin-1 maps each byte to one character, so binary streams in that tail do no
    // harm.
    const auto m = range.match(QString::fromLatin1(pdf.right(std::min<qsizetype>(pdf.size(), 80000))));
    if (!m.hasMatch())
        return {};
    // These offsets count from the start of the whole file, not of the tail that was searched, so
    // the next step cuts from pdf itself.
    const qsizetype a = m.captured(1).toLongLong(), b = m.captured(2).toLongLong();
    // The gap includes the angle brackets, hence the +1 and the -2. With a = 1000 and b = 1010 the
    // gap is 10 bytes: 8 hex digits from 1001 to 1008, which decode to 4 bytes.
    QByteArray der = QByteArray::fromHex(pdf.mid(a + 1, b - a - 2));
    // The outer SEQUENCE's own length says where the CMS ends.
    if (der.size() < 4 || uchar(der[0]) != 0x30)
        return {};
    // Short form first: one length byte after the tag, so a header of 2. For the long form this
    // value is replaced below.
    qsizetype length = uchar(der[1]), header = 2;
    // The low seven bits say how many length bytes follow. For 30 82 07 D0, n is 2, length becomes
    // 7 * 256 + 208 = 2000 and header 4, so 2004 bytes are kept and the padding after them is
    // dropped.
    if (length & 0x80) {
        const int n = length & 0x7f;
        length = 0;
        for (int i = 0; i < n; ++i)
            length = length * 256 + uchar(der[2 + i]);
        header += n;
    }
    return der.left(header + length);
}

// A DER walk: definite, minimal lengths everywhere, and the encoding ends where it should.
bool isDer(const QByteArray& bytes, qsizetype from, qsizetype to, int depth = 0)
{
    // Reads the elements lying side by side in [from, to) and calls itself for the content of
    // constructed ones. An empty range passes, which is right for an empty SEQUENCE or SET, so
    // factsOf tests for an empty CMS itself.
    qsizetype p = from;
    while (p < to) {
        const uchar tag = uchar(bytes[p++]);
        // The second condition catches a tag that is the last byte of the range, with no length
        // byte left to read.
        if ((tag & 0x1f) == 0x1f || p >= to)
            return false;   // no high tag numbers in a CMS
        qsizetype length = uchar(bytes[p++]);
        if (length == 0x80)
            return false;   // indefinite length: BER
        if (length & 0x80) {
            const int n = length & 0x7f;
            // n is at least 1 here because 0x80 was refused above, so the first length byte can be
            // read once p + n is known to fit. A leading zero byte would mean the length is not
            // minimal.
            if (n > 4 || p + n > to || uchar(bytes[p]) == 0)
                return false;
            length = 0;
            for (int i = 0; i < n; ++i)
                length = length * 256 + uchar(bytes[p++]);
            // For example 81 7F is refused, since 127 fits the single byte 7F, while 81 80 is
            // accepted as the shortest form of 128.
            if (length < 0x80)
                return false;   // the long form where the short one does
        }
        // A child may not reach past its parent's end; this also keeps the recursive call within
        // the array.
        if (p + length > to)
            return false;
        // Bit 0x20 marks a constructed element, whose content must itself be a run of complete
        // elements. Primitive content, such as the bytes of an OCTET STRING, is skipped without
        // being looked into.
        if ((tag & 0x20) && !isDer(bytes, p, p + length, depth + 1))
            return false;
        p += length;
    }
    return p == to;
}

// What factsOf could read from a CMS, copied out so that nothing points into OpenSSL's structures.
// When parsing fails the lists stay empty, and der still carries the result of the separate
// encoding walk.
struct CmsFacts {
    bool der = false;
    QList<int> signedAttributes;   // NIDs
    QList<int> unsignedAttributes;
    QStringList certificates;      // subjects' common names
    QByteArray signature;
    QByteArray timestampToken;
};

CmsFacts factsOf(const QByteArray& der)
{
    CmsFacts facts;
    // Checked on the raw bytes, because OpenSSL's parser also accepts BER and its success alone
    // would not prove a DER encoding.
    facts.der = !der.isEmpty() && isDer(der, 0, der.size());
    // d2i moves the pointer it is given past what it read, so it gets this copy.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.constData());
    CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, long(der.size()));
    if (!cms)
        return facts;
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
    // Attributes and signature are read only when there is exactly one signer. With none or
    // several they stay empty, and the tests that expect attributes fail on that.
    if (sk_CMS_SignerInfo_num(signers) == 1) {
        CMS_SignerInfo* si = sk_CMS_SignerInfo_value(signers, 0);
        for (int i = 0; i < CMS_signed_get_attr_count(si); ++i)
            facts.signedAttributes << OBJ_obj2nid(X509_ATTRIBUTE_get0_object(CMS_signed_get_attr(si, i)));
        // A signer without unsigned attributes gives a count that is not positive, so the loop
        // does not run and both the list and the token stay empty.
        for (int i = 0; i < CMS_unsigned_get_attr_count(si); ++i) {
            X509_ATTRIBUTE* a = CMS_unsigned_get_attr(si, i);
            facts.unsignedAttributes << OBJ_obj2nid(X509_ATTRIBUTE_get0_object(a));
            ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(a, 0);
            // For a SEQUENCE, OpenSSL keeps the full encoding in the value, tag and length
            // included, so these bytes are a complete DER token that can be written to a file as
            // they are.
            if (value && value->type == V_ASN1_SEQUENCE)
                facts.timestampToken = QByteArray(reinterpret_cast<const char*>(value->value.sequence->data),
                                                  value->value.sequence->length);
        }
        // Kept because a signature timestamp covers this value: the timestamp test hashes it and
        // compares the hash with what the token stamped.
        const ASN1_OCTET_STRING* s = CMS_SignerInfo_get0_signature(si);
        facts.signature = QByteArray(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), ASN1_STRING_length(s));
    }
    // get1 hands over a stack that must be freed with its certificates, unlike the get0 results
    // above, which belong to cms. That is why cms is freed last, after the copies are made.
    STACK_OF(X509)* certs = CMS_get1_certs(cms);
    for (int i = 0; i < sk_X509_num(certs); ++i)
        facts.certificates << describeCertificate(sk_X509_value(certs, i)).holder;
    sk_X509_pop_free(certs, X509_free);
    CMS_ContentInfo_free(cms);
    return facts;
}

void verifyValid(const QString& file)
{
    // signatureProblems answers with an empty string when it has nothing to report; otherwise the
    // comparison prints the problem. A failure returns from this helper only, and the caller goes
    // on.
    QCOMPARE(lab->signatureProblems(file), QString());
}

SigningKey openKey(const QString& source, const QDateTime& now = QDateTime::currentDateTimeUtc())
{
    // Any source other than "file" means the token, so a misspelt name would quietly test the
    // token.
    if (source == QLatin1StringView("file"))
        return openPkcs12(lab->p12(), Secret(SigningLab::password), now);
    // The module object is destroyed on return while the key lives on, so every test that signs
    // with a token key from here also relies on the key not needing that object.
    Pkcs11Module module(SigningLab::softHsmModule);
    return module.open(QStringLiteral("01"), Secret(SigningLab::pin), now);
}

// The names of the files in a folder.
QStringList filesIn(const QString& dir)
{
    // Hidden files are listed too, so that a temporary file left behind by a save shows up in the
    // comparisons.
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

// --- certificate files that ask for too much ---------------------------------------------------

// The element at `at` of a DER encoding: where its content starts and how long it is.
struct Tlv {
    // header counts the tag and length bytes, length the content alone. In a SEQUENCE, end() of
    // one element is the offset of its next sibling.
    qsizetype at = 0, header = 0, length = 0;
    qsizetype end() const { return at + header + length; }
};

Tlv tlvAt(const QByteArray& der, qsizetype at)
{
    // Does not check bounds, so `at` must be the start of a complete element. With at = 10 and
    // bytes 30 82 01 00, header becomes 4 and length 256, so content starts at 14 and end() is
    // 270.
    Tlv t{at, 2, uchar(der[at + 1])};
    if (t.length & 0x80) {
        const int n = t.length & 0x7f;
        t.length = 0;
        for (int i = 0; i < n; ++i)
            t.length = t.length * 256 + uchar(der[at + 2 + i]);
        t.header += n;
    }
    return t;
}

QByteArray sequence(const QByteArray& content)
{
    QByteArray length;
    // Collects the length's bytes, the most significant first, without leading zeros. For 300
    // bytes of content it gives 01 2C, and the long form below puts 82 before it: 30 82 01 2C.
    for (qsizetype n = content.size(); n > 0; n >>= 8)
        length.prepend(char(n & 0xff));
    // Below 128 the length is a single byte and what the loop collected is thrown away. Empty
    // content comes here too and gets the length 00, although the loop never ran.
    if (content.size() < 0x80)
        length = QByteArray(1, char(content.size()));
    else
        length.prepend(char(0x80 | length.size()));
    return '\x30' + length + content;
}

QByteArray derInteger(std::int64_t n)
{
    Asn1IntegerPtr i(ASN1_INTEGER_new());
    ASN1_INTEGER_set_int64(i.get(), n);
    // i2d with a null target only returns the size, so the array can be made to fit. The second
    // call writes into it and advances p, which is why p is a separate variable.
    QByteArray out(i2d_ASN1_INTEGER(i.get(), nullptr), Qt::Uninitialized);
    auto* p = reinterpret_cast<unsigned char*>(out.data());
    i2d_ASN1_INTEGER(i.get(), &p);
    return out;
}

// A PBES2 algorithm (as OpenSSL writes keys and certificates) asking for `rounds` of PBKDF2.
void raiseIterations(X509_ALGOR* algorithm, std::int64_t rounds)
{
    // PBES2 nests its parameters as packed encodings: the algorithm holds PBE2PARAM, and its key
    // function holds PBKDF2PARAM. Unpacking gives separate copies, so changing a copy alters
    // nothing until it is packed back.
    auto* pbe2 = static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), algorithm->parameter));
    auto* kdf = pbe2 ? static_cast<PBKDF2PARAM*>(
                           ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), pbe2->keyfunc->parameter))
                     : nullptr;
    // The order matters: the inner parameters go back into pbe2 before pbe2 goes back into the
    // algorithm. The encrypted content is left as it was and no longer matches the new count, so
    // the result serves to test the refusal, not to be opened.
    if (!kdf || ASN1_INTEGER_set_int64(kdf->iter, rounds) != 1
        || !ASN1_TYPE_pack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), kdf, &pbe2->keyfunc->parameter)
        || !ASN1_TYPE_pack_sequence(ASN1_ITEM_rptr(PBE2PARAM), pbe2, &algorithm->parameter))
        qFatal("the lab's .p12 does not use PBES2 with PBKDF2");
    // Reached only when each step worked, because qFatal ends the program; both structures exist
    // here.
    PBKDF2PARAM_free(kdf);
    PBE2PARAM_free(pbe2);
}

// The lab's .p12 with one count raised, its MAC still right for the password (but for the MAC's
// own count): "mac", "key" (the shrouded key) or "certificates" (the encrypted part).
QByteArray withIterations(const QString& which, std::int64_t rounds)
{
    const QByteArray der = readFile(lab->p12());
    // The count is spliced into the bytes, which costs nothing. PKCS12_set_mac would really run
    // that many rounds to make a matching MAC.
    if (which == QLatin1StringView("mac")) {
        // PFX ::= SEQUENCE { version, authSafe, macData SEQUENCE { mac, salt, iterations } }
        const Tlv pfx = tlvAt(der, 0);
        // tlvAt reads one header at a time, so the three members are found by walking from one
        // sibling's end to the next.
        const Tlv version = tlvAt(der, pfx.at + pfx.header), authSafe = tlvAt(der, version.end()),
                  macData = tlvAt(der, authSafe.end());
        const Tlv mac = tlvAt(der, macData.at + macData.header), salt = tlvAt(der, mac.end());
        // The version and authSafe bytes are copied unchanged, then macData is rebuilt from the
        // old mac and salt plus the new count. Both SEQUENCE lengths are computed again, since the
        // integer may change size: 20 000 000 encodes as 02 04 01 31 2D 00.
        return sequence(der.mid(version.at, macData.at - version.at)
                        + sequence(der.mid(mac.at, salt.end() - mac.at) + derInteger(rounds)));
    }
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.constData());
    Pkcs12Ptr p12(d2i_PKCS12(nullptr, &p, long(der.size())));
    STACK_OF(PKCS7)* parts = PKCS12_unpack_authsafes(p12.get());
    // Takes over the parts one by one, changed or not, and in their old order.
    STACK_OF(PKCS7)* rebuilt = sk_PKCS7_new_null();
    bool raised = false;
    for (int i = 0; i < sk_PKCS7_num(parts); ++i) {
        PKCS7* part = sk_PKCS7_value(parts, i);
        // The encrypted part is changed in place: its algorithm sits outside the encrypted bytes,
        // so no password is needed.
        if (OBJ_obj2nid(part->type) == NID_pkcs7_encrypted && which == QLatin1StringView("certificates")) {
            raiseIterations(part->d.encrypted->enc_data->algorithm, rounds);
            raised = true;
        } else if (OBJ_obj2nid(part->type) == NID_pkcs7_data && which == QLatin1StringView("key")) {
            // The shrouded key lies inside a data part, which has to be unpacked into bags,
            // changed and packed again.
            STACK_OF(PKCS12_SAFEBAG)* bags = PKCS12_unpack_p7data(part);
            for (int b = 0; b < sk_PKCS12_SAFEBAG_num(bags); ++b) {
                const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, b);
                if (PKCS12_SAFEBAG_get_nid(bag) != NID_pkcs8ShroudedKeyBag)
                    continue;
                X509_ALGOR* algorithm = nullptr;
                // The accessor gives a const view of the bag's own structure. Casting that away
                // lets the change land in the bag, which is then packed into the new part.
                X509_SIG_getm(const_cast<X509_SIG*>(PKCS12_SAFEBAG_get0_pkcs8(bag)), &algorithm, nullptr);
                raiseIterations(algorithm, rounds);
                raised = true;
            }
            // The old part is replaced, so it is freed here, yet `parts` still holds its pointer.
            // Nothing may read that entry again; the loop has already moved past it.
            PKCS7_free(part);
            part = PKCS12_pack_p7data(bags);
            sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
        }
        // From here `rebuilt` owns the part.
        sk_PKCS7_push(rebuilt, part);
    }
    // Frees the stack alone, not its elements: they now belong to `rebuilt`, or were freed when
    // the key part was replaced. sk_PKCS7_pop_free here would free them twice.
    sk_PKCS7_free(parts);
    // The MAC covers the packed parts, so it is made anew, with a fresh salt and 2048 rounds, well
    // under the limit being tested. That leaves the raised count as the reason for a refusal.
    // `raised` also catches a name in `which` that matches no branch.
    if (!raised || PKCS12_pack_authsafes(p12.get(), rebuilt) != 1
        || PKCS12_set_mac(p12.get(), SigningLab::password, -1, nullptr, 0, 2048, nullptr) != 1)
        qFatal("the lab's .p12 has no %s to raise", qPrintable(which));
    sk_PKCS7_pop_free(rebuilt, PKCS7_free);
    QByteArray out(i2d_PKCS12(p12.get(), nullptr), Qt::Uninitialized);
    auto* q = reinterpret_cast<unsigned char*>(out.data());
    i2d_PKCS12(p12.get(), &q);
    return out;
}

// --- timestamp services that misbehave ---------------------------------------------------------

// Takes the request, then: never answers; answers a byte every 200 ms; declares 2 MiB; or sends
// 4 MiB in chunks without declaring any length.
class BadTimestampService : public QTcpServer {
public:
    // The test data carry these as int, and timestampServiceIsBounded casts them back.
    enum Mode { Silent, Trickle, DeclaresTooMuch, StreamsTooMuch };
    explicit BadTimestampService(Mode mode)
    {
        // No port is given, so the system picks a free one; url() asks for it afterwards.
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this, mode] {
            QTcpSocket* s = nextPendingConnection();
            // The socket is the context object, so the handler goes away together with it.
            connect(s, &QTcpSocket::readyRead, s, [this, s, mode] {
                s->readAll();
                // std::exchange returns the old value, which is false for a socket not yet in the
                // hash. The first readyRead therefore answers and later ones stop here, so a
                // request that arrives in several pieces gets one answer.
                if (std::exchange(answered_[s], true))
                    return;
                // The connection stays open without a byte, so the client has nothing but its own
                // deadline to end the wait.
                if (mode == Silent)
                    return;
                if (mode == DeclaresTooMuch) {
                    s->write("HTTP/1.1 200 OK\r\nContent-Type: application/timestamp-reply\r\nContent-Length: 2097152\r\n\r\n");
                    // 2 << 20 is 2097152, the length declared in the header, so the answer is well
                    // formed and objectionable for its size alone.
                    s->write(QByteArray(2 << 20, '\x30'));
                    return;
                }
                if (mode == Trickle) {
                    s->write("HTTP/1.1 200 OK\r\nContent-Type: application/timestamp-reply\r\nContent-Length: 100\r\n\r\n");
                    // The socket owns the timer, so the drip stops when the socket is deleted.
                    auto* drip = new QTimer(s);
                    // At 200 ms a byte, the 100 declared bytes would take 20 s. Data keeps
                    // arriving all the while, so a limit on idle time would not end the exchange
                    // within the test's 2 s; a limit on the total does.
                    connect(drip, &QTimer::timeout, s, [s] { s->write("0"); });
                    drip->start(200);
                    return;
                }
                s->write("HTTP/1.1 200 OK\r\nContent-Type: application/timestamp-reply\r\nTransfer-Encoding: chunked\r\n\r\n");
                const QByteArray chunk(64 * 1024, '\x30');
                // 64 chunks of 64 KiB make 4 MiB. Each carries its size in hex, here 10000, and
                // the zero chunk after the loop closes the body correctly, so the size is again
                // the only thing to object to.
                for (int i = 0; i < 64; ++i)
                    s->write(QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n");
                s->write("0\r\n\r\n");
            });
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/tsa").arg(serverPort()); }

private:
    // Keyed by socket, so each connection gets an answer of its own.
    QHash<QTcpSocket*, bool> answered_;
};

} // namespace

// Qt Test runs these slots in the order they are declared, and feeds each test the rows of the
// slot with the same name plus _data. They share the lab's token, its PIN count, its folder and
// the environment, so a test that disturbs one of these puts it back before its final checks.
class TestPdfSigner : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // The test's own responder, never a proxy.
        for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            qunsetenv(v);
        // SigningLab's constructor reports trouble by throwing. Turning that into a failure of
        // initTestCase makes Qt Test skip the tests, which would otherwise dereference an empty
        // lab.
        try {
            lab = std::make_unique<SigningLab>();
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
    }
    void cleanupTestCase() { lab.reset(); }

    // Listing needs no PIN; authorities' certificates stay out; the signing certificate leads.
    void listsTokenCertificatesWithoutPin_data()
    {
        QTest::addColumn<QString>("module");
        QTest::newRow("SoftHSM") << QString::fromLatin1(SigningLab::softHsmModule);
        // The empty name stands for the default module, which the test looks up with
        // defaultPkcs11Module().
        QTest::newRow("p11-kit-proxy (default)") << QString();
    }
    // A failure OpenSSL gave no reason for ends the sentence; one with reasons names them.
    void openSslReasonsNeverLeaveAnEmptyPlace()
    {
        // OpenSSL keeps a queue of errors per thread. Anything left there by earlier calls would
        // be named as a reason and spoil the first comparison.
        ERR_clear_error();
        QCOMPARE(sign::withOpenSslReasons(QStringLiteral("La firma non si compone")),
                 QStringLiteral("La firma non si compone."));
        // Puts a known reason in the queue, so the sentence must now go on with a colon and
        // OpenSSL's own text instead of ending with a full stop.
        ERR_raise(ERR_LIB_CMS, CMS_R_NO_SIGNERS);
        const QString told = sign::withOpenSslReasons(QStringLiteral("La firma non si compone"));
        QVERIFY2(told.startsWith(QStringLiteral("La firma non si compone: ")) && told.contains(QStringLiteral("no signers")),
                 qPrintable(told));
    }

    void listsTokenCertificatesWithoutPin()
    {
        QFETCH(QString, module);
        Pkcs11Module m(module.isEmpty() ? defaultPkcs11Module() : module);
        std::vector<CertificateInfo> list = m.certificates();
        // Only the test's token: a real card may be in the reader too.
        std::erase_if(list, [](const CertificateInfo& c) { return c.token != QLatin1StringView("Firma"); });
        // An authority's certificate in the list would make the count larger than two, so this
        // also checks that they are left out.
        QCOMPARE(int(list.size()), 2);
        const CertificateInfo& signer = list[0];
        QCOMPARE(signer.id, QStringLiteral("01"));
        QCOMPARE(signer.holder, QString::fromLatin1(SigningLab::holder));
        QCOMPARE(signer.taxCode, QString::fromLatin1(SigningLab::taxCode));
        QCOMPARE(signer.issuer, QStringLiteral("Dikelon Test Firma CA"));
        QCOMPARE(signer.token, QStringLiteral("Firma"));
        QVERIFY(signer.nonRepudiation);
        // The lab's certificate runs for about ten days. daysTo counts calendar days, so a day
        // either way is allowed for time zones and midnight.
        QVERIFY(std::abs(QDateTime::currentDateTimeUtc().daysTo(signer.notAfter) - 10) <= 1);
        // An empty refusal means that the certificate may sign at the given moment.
        QVERIFY(signer.refusal(QDateTime::currentDateTimeUtc()).isEmpty());
        QCOMPARE(list[1].id, QStringLiteral("03"));
        QVERIFY(!list[1].nonRepudiation);
        QVERIFY(list[1].refusal(QDateTime::currentDateTimeUtc()).contains("non è un certificato di firma"));
    }

    void signsFileAndToken_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("pages");
        // Two sources and two page counts make four rows.
        for (const char* source : {"file", "token"})
            for (int pages : {1, 200})
                QTest::addRow("%s, %d pages", source, pages) << QString::fromLatin1(source) << pages;
    }
    void signsFileAndToken()
    {
        QFETCH(QString, source);
        QFETCH(int, pages);
        const SigningKey key = openKey(source);
        SignatureDetails details;
        details.location = QStringLiteral("Forlì");
        // The printed line takes its date from details.time, and the same details go to signPdf
        // below, so both work from one moment.
        const QByteArray unsignedPdf = pdfBytes(withSignatureLine(samplePages(pages), {}, signatureLine(key.info(), details.time)));
        // Checked before signing, so that a problem found afterwards can be blamed on the
        // signature's update.
        QVERIFY(pdfa::problems(unsignedPdf).isEmpty());
        const QByteArray signedPdf = signPdf(unsignedPdf, key, details);
        // Signing must append an incremental update and leave every earlier byte as it was.
        QVERIFY(signedPdf.startsWith(unsignedPdf));
        QCOMPARE(pdfa::problems(signedPdf), QStringList());
        // The update: a trailer with the first file's /Info and /ID, a zero-size printed widget.
        const QByteArray update = signedPdf.mid(unsignedPdf.size());
        QVERIFY(update.contains("/Subtype /Widget /FT /Sig"));
        QVERIFY(update.contains("/F 4 /Rect [0 0 0 0]"));
        QVERIFY(update.contains("/SigFlags 3"));
        QVERIFY(!update.contains("/Font"));
        // Only the day is compared, so the seconds spent on signing do not matter.
        QVERIFY(update.contains(" /M (D:" + QDateTime::currentDateTime().toString("yyyyMMdd").toLatin1()));
        // FEFF is the byte order mark of a UTF-16BE text string, here written in hex, which
        // carries accented letters such as the one in Forlì.
        QVERIFY(update.contains("/Reason <FEFF"));
        QVERIFY(update.contains("/Location <FEFF"));
        // Takes the last trailer of the unsigned file, the one the update has to agree with.
        const QByteArray unsignedTrailer = unsignedPdf.mid(unsignedPdf.lastIndexOf("trailer"));
        // Captures the first of the two identifiers, which must stay the same across updates; the
        // second may change. Both sides are upper-cased before the comparison because hex digits
        // may be written either way.
        const QRegularExpression idOf(QStringLiteral("/ID \\[\\s*<(\\w+)>"));
        const QRegularExpression infoOf(QStringLiteral("/Info (\\d+ \\d+ R)"));
        QCOMPARE(idOf.match(QString::fromLatin1(update)).captured(1).toUpper(),
                 idOf.match(QString::fromLatin1(unsignedTrailer)).captured(1).toUpper());
        QCOMPARE(infoOf.match(QString::fromLatin1(update)).captured(1), infoOf.match(QString::fromLatin1(unsignedTrailer)).captured(1));

        CmsFacts cms = factsOf(cmsOf(signedPdf));
        QVERIFY(cms.der);
        // The attributes come in the order of their encoding, which has nothing to do with their
        // NIDs, so both lists are sorted before the exact comparison.
        std::sort(cms.signedAttributes.begin(), cms.signedAttributes.end());
        QList<int> expected{NID_pkcs9_contentType, NID_pkcs9_messageDigest, NID_id_smime_aa_signingCertificateV2};
        std::sort(expected.begin(), expected.end());
        QCOMPARE(cms.signedAttributes, expected);   // and so no signing-time
        QVERIFY(cms.unsignedAttributes.isEmpty());
        QVERIFY(cms.certificates.contains(QString::fromLatin1(SigningLab::holder)));
        QVERIFY(cms.certificates.contains(QStringLiteral("Dikelon Test Firma CA")));

        // The name carries source and page count, so the rows do not overwrite each other's files.
        const QString file = lab->path(QStringLiteral("signed-%1-%2.pdf").arg(source).arg(pages));
        writeFile(file, signedPdf);
        verifyValid(file);
        const QHash<QString, QString> entries = pdfa::signatureEntries(signedPdf);
        QCOMPARE(entries.value("/Reason"), QStringLiteral("Dichiarazione di conformità"));
        QCOMPARE(entries.value("/Location"), QStringLiteral("Forlì"));
        QCOMPARE(entries.value("/SubFilter"), QStringLiteral("/ETSI.CAdES.detached"));
    }

    // The whole path: the signer's line on every chosen page, written once through a safe save.
    void writesSignedPagesWithTheSignersLine()
    {
        const QString dir = lab->path("out");
        QDir().mkpath(dir);
        const QString file = dir + "/Dichiarazione.pdf";
        const SigningKey key = openKey("token");
        SignatureDetails details;
        details.location = QStringLiteral("Roma");
        // Pages 2 and 4 of five are chosen, and the file is expected to hold those two alone.
        writeSignedPdf(samplePages(5), file, {2, 4}, key, details);
        // The exact list shows that the save left no temporary file beside the result.
        QCOMPARE(filesIn(dir), QStringList{"Dichiarazione.pdf"});
        verifyValid(file);
        const std::vector<PdfPage> pages = pdfWords(file);
        QCOMPARE(int(pages.size()), 2);
        const QString line = QStringLiteral("Firmato digitalmente da MARIO ROSSI il %1").arg(italianDate(details.time));
        // The words come out of the PDF one by one, so they are joined with spaces before the
        // whole sentence is looked for.
        for (const PdfPage& page : pages) {
            QStringList words;
            for (const PdfWord& w : page)
                words << w.text;
            const QString text = words.join(' ');
            QVERIFY2(text.contains(line), qPrintable(text));
        }
        // The unsigned export of the same pages prints nothing there.
        writePdf(samplePages(5), dir + "/plain.pdf", {2});
        const std::vector<PdfPage> plain = pdfWords(dir + "/plain.pdf");
        QCOMPARE(int(plain.size()), 1);
        // Makes sure text was extracted at all; with no words the loop below would pass without
        // checking anything.
        QVERIFY(plain[0].size() > 10);
        for (const PdfWord& w : plain[0])
            QVERIFY(w.text != "Firmato" && !w.text.contains(QChar(signatureMark)));
    }

    void timestampFromALocalService()
    {
        TimestampServer tsa(*lab);
        QVERIFY(tsa.isListening());
        const SigningKey key = openKey("file");
        SignatureDetails details;
        details.timestampUrl = tsa.url();
        // The pages go straight to pdfBytes without a signer's line: this test is about the
        // timestamp.
        const QByteArray signedPdf = signPdf(pdfBytes(samplePages(1)), key, details);
        QCOMPARE(tsa.requests, 1);
        const QString file = lab->path("stamped.pdf");
        writeFile(file, signedPdf);
        verifyValid(file);
        QCOMPARE(pdfa::problems(signedPdf), QStringList());

        // The token stamps the signature value, for the test's authority.
        const CmsFacts cms = factsOf(cmsOf(signedPdf));
        // The token has to be an unsigned attribute: it stamps the signature value, which does not
        // exist until the signed attributes have been signed.
        QCOMPARE(cms.unsignedAttributes, QList<int>{NID_id_smime_aa_timeStampToken});
        lab->write("token.der", cms.timestampToken);
        // The digest is computed here from the signature in the CMS, so the check fails if the
        // token stamped anything else. -token_in tells openssl that the input is a bare token, not
        // a whole response.
        lab->openssl({"ts", "-verify", "-digest", QCryptographicHash::hash(cms.signature, QCryptographicHash::Sha256).toHex(),
                      "-in", "token.der", "-token_in", "-CAfile", "root.pem", "-untrusted", "inter.pem"});
    }

    // Every refusal says why, before anything is written: the file that stood there stays.
    void refusalsWriteNothing_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("message");
        // The source column is a small language: token:id:PIN, file:name:password, module:path, or
        // tsa. An empty password means the lab's own, as in the expired row, where the date must
        // be the sole reason for refusal.
        QTest::newRow("wrong PIN") << "token:01:0000" << "PIN errato";
        QTest::newRow("wrong password") << "file:signer:sbagliata" << "Password errata per il file del certificato signer.p12";
        QTest::newRow("expired certificate") << "file:expired:" << "Il certificato di MARIO ROSSI (RSSMRA80A01H501U) è scaduto il";
        QTest::newRow("authentication certificate") << "token:03:1234" << "non è un certificato di firma";
        QTest::newRow("no such certificate") << "token:09:1234" << "Il certificato 09 non è su nessuna smart card";
        QTest::newRow("missing module") << "module:/nonexistent/libcard.so" << "Modulo PKCS#11 non trovato: /nonexistent/libcard.so";
        QTest::newRow("not a PKCS#12 file") << "file:root:x" << "non è un certificato di firma PKCS#12";
        QTest::newRow("timestamp service unreachable") << "tsa" << "Il servizio di marca temporale http://127.0.0.1:";
    }
    void refusalsWriteNothing()
    {
        QFETCH(QString, source);
        QFETCH(QString, message);
        const QString dir = lab->path("refused");
        // Starts each row with a clean folder, so the final listing shows only what this row left.
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        const QString file = dir + "/Dichiarazione.pdf";
        // Stands in for an earlier export, whose bytes must survive the refusal.
        writeFile(file, "the old file");

        const QStringList part = source.split(':');
        QString error;
        try {
            SignatureDetails details;
            std::optional<SigningKey> key;
            if (part[0] == "token") {
                Pkcs11Module module(SigningLab::softHsmModule);
                // The module ends with this block while the key goes on to be used below.
                key = module.open(part[1], Secret(part[2].toUtf8()));
            } else if (part[0] == "file") {
                // "root" picks a PEM file, which exists and is readable but is not PKCS#12; other
                // names select one of the lab's .p12 files.
                const QString p12 = part[1] == "root" ? lab->path("root.pem") : lab->p12(qPrintable(part[1]));
                key = openPkcs12(p12, Secret(part[2].isEmpty() ? QByteArray(SigningLab::password) : part[2].toUtf8()));
            } else if (part[0] == "module") {
                // The constructor is expected to throw. The path is cut after the seven characters
                // of "module:" rather than taken from the split, so a colon in it would survive.
                Pkcs11Module module(source.mid(7));
            } else {
                QTcpServer closed;   // a port that nobody listens on any more
                // Listening for a moment obtains a port number that was free; once the server is
                // closed, a connection to it is refused at once.
                closed.listen(QHostAddress::LocalHost);
                details.timestampUrl = QStringLiteral("http://127.0.0.1:%1/tsa").arg(closed.serverPort());
                closed.close();
                // The key is a good one, so the timestamp service is the one thing that can fail.
                key = openKey("file");
            }
            // Stops the row when no step above gave a key, before the empty optional is
            // dereferenced.
            QVERIFY(key);
            writeSignedPdf(samplePages(1), file, {}, *key, details);
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        QVERIFY2(error.contains(message), qPrintable(error));
        QCOMPARE(readFile(file), QByteArray("the old file"));
        QCOMPARE(filesIn(dir), QStringList{"Dichiarazione.pdf"});
    }

    // An empty PIN is refused before the token sees it, so the token counts no wrong try; a
    // wrong PIN shows that it would.
    void emptyPinCostsNoTry_data()
    {
        QTest::addColumn<QByteArray>("pin");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("countLow");
        QTest::newRow("empty") << QByteArray() << "Scrivi il PIN della smart card" << false;
        QTest::newRow("wrong") << QByteArray("0000") << "PIN errato" << true;
    }
    void emptyPinCostsNoTry()
    {
        QFETCH(QByteArray, pin);
        QFETCH(QString, message);
        QFETCH(bool, countLow);
        // A correct login clears the count of failed tries, so the row starts from a known state
        // whatever ran before; the next line confirms it.
        lab->logInOnce();
        QVERIFY(!lab->pinCountLow());
        QString error;
        try {
            Pkcs11Module module(SigningLab::softHsmModule);
            module.open(QStringLiteral("01"), Secret(pin));
        } catch (const SigningError& e) {
            error = QString::fromUtf8(e.what());
        }
        // The flag must be read before the next login, which clears it again.
        const bool low = lab->pinCountLow();
        // Clears the count ahead of the checks, because a failing check returns and would leave
        // the token nearer to locking for later tests.
        lab->logInOnce();
        QVERIFY2(error.startsWith(message), qPrintable(error));
        QCOMPARE(low, countLow);
    }

    // Each module that cannot serve says why: not there, not a PKCS#11 module, or one whose own
    // start-up failed.
    void moduleMessages_data()
    {
        QTest::addColumn<QString>("module");
        QTest::addColumn<QString>("message");
        QTest::newRow("a library, not a module") << "libc.so.6" << "libc.so.6 non è un modulo PKCS#11: è una libreria";
        // This row and the next need lab->path() while the data are built, which works because
        // initTestCase has already run.
        QTest::newRow("a text file") << lab->path("ext.cnf") << "non è un modulo PKCS#11 che si possa caricare";
        QTest::newRow("a folder") << lab->path("tokens") << "non è un modulo PKCS#11 (è una cartella)";
        QTest::newRow("SoftHSM without its tokens' folder") << "broken" << "c'è, ma non si è avviato (errore PKCS#11 0x5)";
        QTest::newRow("no such file") << "/nonexistent/libcard.so" << "Modulo PKCS#11 non trovato: /nonexistent/libcard.so";
        QTest::newRow("no such library") << "libnonexistent-pkcs11.so" << "Modulo PKCS#11 non trovato: libnonexistent";
    }
    void moduleMessages()
    {
        QFETCH(QString, module);
        QFETCH(QString, message);
        const QByteArray conf = qgetenv("SOFTHSM2_CONF");
        // "broken" is not a path but a signal: the real SoftHSM module is loaded with a
        // configuration whose token folder does not exist, so the library is found and its
        // start-up fails.
        if (module == QLatin1StringView("broken")) {
            lab->write("broken.conf", "directories.tokendir = " + lab->path("no-tokens").toUtf8() + "\n");
            qputenv("SOFTHSM2_CONF", lab->path("broken.conf").toUtf8());
            module = QString::fromLatin1(SigningLab::softHsmModule);
        }
        QString error;
        try {
            Pkcs11Module m(module);
        } catch (const SigningError& e) {
            error = QString::fromUtf8(e.what());
        }
        // Restored before the check, since QVERIFY2 returns on failure and later tests need the
        // lab's token.
        qputenv("SOFTHSM2_CONF", conf);
        QVERIFY2(error.contains(message), qPrintable(error));
    }

    // A certificate file is read only when it is a regular file of at most 1 MiB, holding one
    // PKCS#12 structure and nothing after it, whose counts stay within 10 000 000 rounds; each
    // refusal comes before the work (a FIFO never blocks, /dev/zero is never read).
    void certificateFileIsBounded_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        // Twice the limit of 10 000 000. The three rows put the same count in three different
        // places of the file.
        QTest::newRow("MAC of 20 million rounds") << "mac" << "chiede 20.000.000 ripetizioni";
        QTest::newRow("key of 20 million rounds") << "key" << "chiede 20.000.000 ripetizioni";
        QTest::newRow("certificates of 20 million rounds") << "certificates" << "chiede 20.000.000 ripetizioni";
        QTest::newRow("bytes after the structure") << "trailing" << "ha 7 byte in più dopo il certificato PKCS#12";
        QTest::newRow("over 1 MiB") << "large" << "è troppo grande per un certificato di firma";
        QTest::newRow("a FIFO") << "fifo" << "non è un file normale (è una pipe)";
        QTest::newRow("a link to /dev/zero") << "zero" << "non è un file normale (è un dispositivo)";
        QTest::newRow("a folder") << "folder" << "non è un file normale (è una cartella)";
        QTest::newRow("missing") << "missing" << "non esiste";
    }
    void certificateFileIsBounded()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        const QString dir = lab->path("bounds");
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        const QString file = dir + "/firma.p12";
        // Each kind puts a different thing at the same path. "large" adds 1 MiB to a real .p12 and
        // so is over the limit by that file's size; "trailing" adds the 7 bytes named in its
        // message; "missing" matches no branch and leaves the path empty.
        if (kind == "mac" || kind == "key" || kind == "certificates")
            writeFile(file, withIterations(kind, 20'000'000));
        else if (kind == "trailing")
            writeFile(file, readFile(lab->p12()) + "garbage");
        else if (kind == "large")
            writeFile(file, readFile(lab->p12()) + QByteArray(1 << 20, '\0'));
        else if (kind == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
        else if (kind == "zero")
            QVERIFY(QFile::link("/dev/zero", file));
        else if (kind == "folder")
            QVERIFY(QDir().mkpath(file));
        QString error;
        try {
            // The password is the right one, so the refusal must come from the file. If nothing is
            // thrown, error stays empty and the check below fails. Nobody writes to the FIFO, so a
            // plain blocking open would hang here.
            openPkcs12(file, Secret(SigningLab::password));
        } catch (const SigningError& e) {
            error = QString::fromUtf8(e.what());
        }
        QVERIFY2(error.contains(message), qPrintable(error));
    }

    // The timestamp exchange ends at its deadline however the service dribbles, and an answer
    // over 1 MiB is cut off; either says what happened, without a warning from Qt.
    void timestampServiceIsBounded_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("deadline");
        QTest::addColumn<QString>("message");
        // The short deadlines keep the time-out rows quick. The two size rows get 30 s, so that
        // the size limit ends them long before the clock does.
        QTest::newRow("never answers") << int(BadTimestampService::Silent) << 1000 << "non ha risposto in 1 s";
        QTest::newRow("a byte every 200 ms") << int(BadTimestampService::Trickle) << 2000 << "non ha risposto in 2 s";
        QTest::newRow("declares 2 MiB") << int(BadTimestampService::DeclaresTooMuch) << 30000 << "la risposta supera 1 MiB";
        QTest::newRow("streams 4 MiB") << int(BadTimestampService::StreamsTooMuch) << 30000 << "la risposta supera 1 MiB";
    }
    void timestampServiceIsBounded()
    {
        QFETCH(int, mode);
        QFETCH(int, deadline);
        QFETCH(QString, message);
        // From here on a matching Qt warning fails the test, which catches a reply that is still
        // read after it was aborted.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("QIODevice|device not open")));
        BadTimestampService service{BadTimestampService::Mode(mode)};
        QVERIFY(service.isListening());
        QString error;
        try {
            // The service lives on this same thread, so it can answer only while
            // fetchTimestampToken lets events run. It never looks at the 32 bytes, so their
            // content does not matter.
            fetchTimestampToken(service.url(), QByteArray(32, 'x'), deadline);
        } catch (const SigningError& e) {
            error = QString::fromUtf8(e.what());
        }
        QVERIFY2(error.startsWith(QStringLiteral("Il servizio di marca temporale %1 ").arg(service.url())), qPrintable(error));
        QVERIFY2(error.contains(message), qPrintable(error));
    }

    // A token that goes while its key is open (pulled out between two declarations of a batch)
    // says so in the words the user knows.
    void tokenGoneWhileSigningSaysSo()
    {
        Pkcs11Module module(SigningLab::softHsmModule);
        const SigningKey key = module.open(QStringLiteral("01"), Secret(SigningLab::pin));
        // A first signature proves that the key was open and working before the token went away.
        QVERIFY(!key.sign("the first declaration").isEmpty());
        // Renaming the token folder takes the token from under SoftHSM while the session stays
        // open.
        QVERIFY(QDir().rename(lab->path("tokens"), lab->path("tokens-out")));
        QString error;
        try {
            key.sign("the second declaration");
        } catch (const SigningError& e) {
            error = QString::fromUtf8(e.what());
        }
        // Put back before the message is checked, so a failure there does not leave the following
        // tests without a token.
        QVERIFY(QDir().rename(lab->path("tokens-out"), lab->path("tokens")));
        QVERIFY2(error.startsWith("La smart card è stata tolta o non risponde"), qPrintable(error));
    }

    // After a wrong PIN the token is asked again only when the user says so, and then signs.
    void signsAfterAWrongPin()
    {
        Pkcs11Module module(SigningLab::softHsmModule);
        // One wrong try, on the same module object that must then accept the right PIN.
        QVERIFY_THROWS_EXCEPTION(SigningError, module.open("01", Secret("9999")));
        const SigningKey key = module.open("01", Secret(SigningLab::pin));
        const QString file = lab->path("after-wrong-pin.pdf");
        writeSignedPdf(samplePages(1), file, {}, key, {});
        verifyValid(file);
    }

    void failedSaveKeepsNothing()
    {
        const SigningKey key = openKey("file");
        const QString file = lab->path("no-such-folder/Dichiarazione.pdf");
        // The folder does not exist, so the save cannot succeed. The next check makes sure it was
        // not created along the way.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, writeSignedPdf(samplePages(1), file, {}, key, {}));
        QVERIFY(!QFile::exists(lab->path("no-such-folder")));
    }

    // PIN messages come from the token's answer and its flags: a locked card is never locked
    // in a test to see it.
    void pinMessages_data()
    {
        // The rows give a PKCS#11 return code and the token's three flags straight to
        // pinFailureMessage, so no token is involved.
        QTest::addColumn<qulonglong>("ckr");
        QTest::addColumn<bool>("countLow");
        QTest::addColumn<bool>("finalTry");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<QString>("message");
        QTest::newRow("wrong") << 0xA0ull << false << false << false << "PIN errato";
        QTest::newRow("wrong, few tries left") << 0xA0ull << true << false << false
                                               << "PIN errato: restano pochi tentativi prima che la smart card si blocchi";
        // Both flags are set here, and the message about the last try must win over the one about
        // few tries.
        QTest::newRow("wrong, last try left") << 0xA0ull << true << true << false
                                              << "PIN errato: resta un solo tentativo, poi la smart card si blocca";
        // The code still says wrong PIN, but the flag shows that this try locked the card, so the
        // flag decides. The next row reaches the same message from the code alone.
        QTest::newRow("wrong, now locked") << 0xA0ull << false << false << true << "PIN bloccato";
        QTest::newRow("locked") << 0xA4ull << false << false << false << "PIN bloccato";
        QTest::newRow("card pulled out") << 0x32ull << false << false << false << "La smart card è stata tolta";
        QTest::newRow("no token") << 0xE0ull << false << false << false << "La smart card è stata tolta";
        QTest::newRow("key gone with the card") << 0x60ull << false << false << false << "La smart card è stata tolta";
        QTest::newRow("object gone with the card") << 0x82ull << false << false << false << "La smart card è stata tolta";
    }
    void pinMessages()
    {
        QFETCH(qulonglong, ckr);
        QFETCH(bool, countLow);
        QFETCH(bool, finalTry);
        QFETCH(bool, locked);
        QFETCH(QString, message);
        const QString text = pinFailureMessage(ckr, countLow, finalTry, locked);
        // "PIN errato" is also the start of the two longer warnings, so those rows need an exact
        // match; a prefix test would let a warning pass for the plain message. The other rows give
        // only the beginning of their text.
        QVERIFY2(text == message || (text.startsWith(message) && !message.startsWith("PIN errato")), qPrintable(text));
    }
};

// Provides main(), which runs the slots above. The moc output is included after it because the
// class is defined in this .cpp and not in a header.
QTEST_MAIN(TestPdfSigner)
#include "tst_pdf_signer.moc"

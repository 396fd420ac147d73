/*
 * Opens a signing key from a PKCS#12 file or a PKCS#11 token, refuses a certificate that cannot
 * sign, and signs data with the key. openSigningKey() checks what it can before asking for the
 * password or PIN, then takes one of the two roads; both end in a SigningKey that owns the OpenSSL
 * key, certificate and chain. A key from a token also shares the Pkcs11Session, so the module
 * stays loaded while the key lives. Pointers to tokens and their certificates hold only until the
 * session lists its slots again.
 */
#include "sign/SigningKey.h"

#include "sign/OpenSsl.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTimeZone>

#include <libp11.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sign {

// --- secrets ----------------------------------------------------------------------------------

Secret& Secret::operator=(Secret&& other) noexcept
{
    // Without this test, assigning an object to itself would wipe the secret it is meant to keep.
    if (this != &other) {
        wipe();
        bytes_ = std::move(other.bytes_);
    }
    return *this;
}

// Turns typed text into a Secret and empties the source: "1234" is copied as 4 UTF-8 bytes, then
// the 8 bytes of its four QChars are overwritten. clear() comes last, because it gives up the
// buffer that has to be overwritten first.
Secret Secret::fromText(QString& text)
{
    Secret secret(text.toUtf8());
    if (!text.isEmpty())
        OPENSSL_cleanse(text.data(), std::size_t(text.size()) * sizeof(QChar));   // data() detaches first
    text.clear();
    return secret;
}

// OPENSSL_cleanse is used because a compiler may drop a plain memset on memory about to be freed.
// detach() comes first so that overwriting cannot change a buffer shared with another QByteArray.
void Secret::wipe()
{
    if (!bytes_.isEmpty()) {
        bytes_.detach();
        OPENSSL_cleanse(bytes_.data(), std::size_t(bytes_.size()));
    }
    bytes_.clear();
}

// --- certificates ------------------------------------------------------------------------------

namespace {

// Reads the first entry of that kind, as the search starts from -1. ASN1_STRING_to_UTF8 converts
// the string type the certificate uses and allocates a buffer, freed once the QString has its
// copy. A missing or unreadable entry gives an empty string, on which describeCertificate() bases
// its fallbacks.
QString nameEntry(const X509_NAME* name, int nid)
{
    const int at = X509_NAME_get_index_by_NID(name, nid, -1);
    if (at < 0)
        return {};
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at)));
    if (length < 0)
        return {};
    QString text = QString::fromUtf8(reinterpret_cast<const char*>(utf8), length).simplified();
    OPENSSL_free(utf8);
    return text;
}

// std::tm counts years from 1900 and months from 0, so 124, 2 and 15 give 15 March 2024. A missing
// or unreadable time gives an invalid QDateTime, and refusal() then leaves out the test against
// that limit.
QDateTime utcOf(const ASN1_TIME* time)
{
    std::tm tm{};
    if (!time || ASN1_TIME_to_tm(time, &tm) != 1)
        return {};
    return QDateTime(QDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday), QTime(tm.tm_hour, tm.tm_min, tm.tm_sec),
                     Qt::UTC);
}

} // namespace

// The day is that of the computer's time zone: 23:30 UTC on 14 March is shown as 15/03 in Italy,
// an hour ahead in winter.
QString italianDate(const QDateTime& utc)
{
    return utc.toLocalTime().toString(QStringLiteral("dd/MM/yyyy"));
}

CertificateInfo describeCertificate(X509* certificate)
{
    CertificateInfo info;
    const X509_NAME* subject = X509_get_subject_name(certificate);
    info.holder = nameEntry(subject, NID_commonName);
    if (info.holder.isEmpty())
        info.holder = (nameEntry(subject, NID_givenName) + QLatin1Char(' ') + nameEntry(subject, NID_surname)).trimmed();
    info.taxCode = nameEntry(subject, NID_serialNumber);
    // TINIT- marks an Italian tax code in the ETSI form of the serial number. Its 6 characters are
    // cut off; a value with another prefix is kept whole.
    if (info.taxCode.startsWith(QLatin1StringView("TINIT-")))
        info.taxCode.remove(0, 6);
    const X509_NAME* issuer = X509_get_issuer_name(certificate);
    info.issuer = nameEntry(issuer, NID_commonName);
    if (info.issuer.isEmpty())
        info.issuer = nameEntry(issuer, NID_organizationName);
    info.notBefore = utcOf(X509_get0_notBefore(certificate));
    info.notAfter = utcOf(X509_get0_notAfter(certificate));
    // Without a keyUsage extension a certificate may serve every use, signing included.
    const bool hasKeyUsage = (X509_get_extension_flags(certificate) & EXFLAG_KUSAGE) != 0;
    info.nonRepudiation = !hasKeyUsage || (X509_get_key_usage(certificate) & KU_NON_REPUDIATION) != 0;
    info.ca = X509_check_ca(certificate) != 0;
    return info;
}

QString CertificateInfo::shownName() const
{
    QString name = holder.isEmpty() ? QStringLiteral("senza nome") : holder;
    if (!taxCode.isEmpty())
        name += QStringLiteral(" (%1)").arg(taxCode);
    return name;
}

// An empty result means the certificate may sign at the given time. Both limits belong to the
// period, so a time equal to notBefore or notAfter passes. Dates come before use: an expired
// authority certificate is reported as expired.
QString CertificateInfo::refusal(const QDateTime& now) const
{
    if (notAfter.isValid() && now > notAfter)
        return QStringLiteral("Il certificato di %1 è scaduto il %2: non può firmare").arg(shownName(), italianDate(notAfter));
    if (notBefore.isValid() && now < notBefore)
        return QStringLiteral("Il certificato di %1 è valido solo dal %2: non può ancora firmare")
            .arg(shownName(), italianDate(notBefore));
    if (ca || !nonRepudiation)
        return QStringLiteral("Il certificato di %1 non è un certificato di firma (non ha l'uso \"non ripudio\"): "
                              "scegli il certificato di firma")
            .arg(shownName());
    return {};
}

void sortForSigning(std::vector<CertificateInfo>& list)
{
    // Certificates with the non-repudiation use come first, then holders in the order of the
    // user's language. The sort is stable, so two certificates of one holder keep the order in
    // which the tokens listed them.
    std::stable_sort(list.begin(), list.end(), [](const CertificateInfo& a, const CertificateInfo& b) {
        if (a.nonRepudiation != b.nonRepudiation)
            return a.nonRepudiation;
        return QString::localeAwareCompare(a.holder, b.holder) < 0;
    });
}

// --- the opened key ---------------------------------------------------------------------------

// A loaded module with its slots: shared by the module object and the keys opened through it,
// so that a key stays usable (and the user logged in) as long as it lives.
namespace {

// What a path that is not a regular file names, for messages.
QString kindOfFile(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("una cartella");
    if (S_ISFIFO(mode))
        return QStringLiteral("una pipe");
    if (S_ISSOCK(mode))
        return QStringLiteral("un socket");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("un dispositivo");
    return QStringLiteral("un file speciale");
}

QString moduleNotFound(const QString& path)
{
    return QStringLiteral("Modulo PKCS#11 non trovato: %1. Controlla il percorso del modulo della smart card (lo "
                          "indica il fornitore della carta)")
        .arg(path);
}

// Loads the module as libp11 will, to say why it cannot serve before libp11 tries: missing, not a
// library, a library without the PKCS#11 entry point. The handle stays open until the session
// ends, so that the module is loaded once.
void* probeModule(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    // A bare name is found by the loader's own search; a path is looked at first (dlopen would
    // block on a FIFO).
    const bool searched = !path.contains(QLatin1Char('/'));
    if (!searched) {
        struct stat st {};
        if (::stat(native.constData(), &st) != 0)
            throw SigningError(moduleNotFound(path));
        if (!S_ISREG(st.st_mode))
            throw SigningError(QStringLiteral("%1 non è un modulo PKCS#11 (è %2): scegli il file del modulo indicato "
                                              "dal fornitore della carta")
                                   .arg(path, kindOfFile(st.st_mode)));
    }
    ::dlerror();
    void* handle = ::dlopen(native.constData(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle) {
        // For a bare name the loader's search is the only test, so any failure is reported as a
        // module not found. For a path the file is known to exist, and the loader's reason is
        // shown.
        if (searched)
            throw SigningError(moduleNotFound(path));
        const char* why = ::dlerror();
        throw SigningError(QStringLiteral("Il file %1 non è un modulo PKCS#11 che si possa caricare (%2): scegli il "
                                          "modulo indicato dal fornitore della carta")
                               .arg(path, QString::fromLocal8Bit(why ? why : "")));
    }
    // C_GetFunctionList is the function through which a PKCS#11 library hands out the others. The
    // handle is closed before the throw because no session will own it.
    if (!::dlsym(handle, "C_GetFunctionList")) {
        ::dlclose(handle);
        throw SigningError(QStringLiteral("%1 non è un modulo PKCS#11: è una libreria, ma non quella di una smart card. "
                                          "Scegli il modulo indicato dal fornitore della carta")
                               .arg(path));
    }
    return handle;
}

// The PKCS#11 return value that libp11 left in OpenSSL's error queue (0 when there is none).
unsigned long pkcs11ReturnValue()
{
    // The queue is read to its end, which also empties it, but only the first entry from libp11 is
    // kept. Callers clear the queue before the operation; otherwise a code left by an earlier call
    // would be blamed.
    const int lib = ERR_get_CKR_code();
    unsigned long found = 0;
    while (const unsigned long e = ERR_get_error())
        if (ERR_GET_LIB(e) == lib && found == 0)
            found = ERR_GET_REASON(e);
    return found;
}

} // namespace

// A loaded module with its slots: shared by the module object and the keys opened through it,
// so that a key stays usable (and the user logged in) as long as it lives.
class Pkcs11Session {
public:
    // Failures here clean up by hand: when a constructor throws, the destructor does not run, and
    // the context and the probe handle would stay behind.
    explicit Pkcs11Session(const QString& path) : probe(probeModule(path))
    {
        ctx = PKCS11_CTX_new();
        if (!ctx) {
            ::dlclose(probe);
            throw std::bad_alloc();
        }
        ERR_clear_error();
        if (PKCS11_CTX_load(ctx, QFile::encodeName(path).constData()) != 0) {
            // The library is a module: its own start-up (C_Initialize) refused.
            const unsigned long ckr = pkcs11ReturnValue();
            PKCS11_CTX_free(ctx);
            ctx = nullptr;
            ::dlclose(probe);
            ERR_clear_error();
            throw SigningError(QStringLiteral("Il modulo PKCS#11 %1 c'è, ma non si è avviato (%2): la sua "
                                              "configurazione o i dati delle sue carte non si leggono. Reinstalla il "
                                              "software della smart card o chiedi al fornitore della carta")
                                   .arg(path, ckr ? QStringLiteral("errore PKCS#11 0x%1").arg(ckr, 0, 16)
                                                  : QStringLiteral("nessun motivo dato dal modulo")));
        }
    }
    ~Pkcs11Session()
    {
        // The reverse of the set-up: slots are released while the module can still be called, then
        // the context is unloaded and freed, and the library handle goes last, as no code of the
        // module may run after that.
        release();
        if (ctx) {
            PKCS11_CTX_unload(ctx);
            PKCS11_CTX_free(ctx);
        }
        if (probe)
            ::dlclose(probe);
    }
    Pkcs11Session(const Pkcs11Session&) = delete;
    Pkcs11Session& operator=(const Pkcs11Session&) = delete;

    // Gives back the slot list and the tokens and certificates reached through it, so pointers
    // taken after an earlier enumerate() must not be used again. The reset to null makes a second
    // call do nothing.
    void release()
    {
        if (slotList)
            PKCS11_release_all_slots(ctx, slotList, count);
        slotList = nullptr;
        count = 0;
    }

    // Slots as they are now. PKCS11_update_slots may crash after a failed login (libp11
    // 0.4.12), so the list is always released and made anew.
    void enumerate()
    {
        release();
        ERR_clear_error();
        if (PKCS11_enumerate_slots(ctx, &slotList, &count) != 0) {
            slotList = nullptr;
            count = 0;
            throw SigningError(withOpenSslReasons(QStringLiteral("Il modulo PKCS#11 non elenca i lettori di smart card")));
        }
    }

    void* probe = nullptr;
    PKCS11_CTX* ctx = nullptr;
    PKCS11_SLOT* slotList = nullptr;
    unsigned int count = 0;
};

// Takes over one reference to the key, the certificate and each certificate of the chain: the
// caller must not free them. The certificate must not be null, as it is described at once. The
// session is null for a key from a file.
SigningKey::SigningKey(EVP_PKEY* key, X509* certificate, std::vector<X509*> chain,
                       std::shared_ptr<Pkcs11Session> session)
    : key_(key), certificate_(certificate), chain_(std::move(chain)), info_(describeCertificate(certificate)),
      session_(std::move(session))
{
}

SigningKey::~SigningKey()
{
    // The body runs before the members are destroyed, so a token's key is freed while session_
    // still keeps its module loaded. A moved-from object holds null, which the OpenSSL free
    // functions accept.
    EVP_PKEY_free(key_);
    X509_free(certificate_);
    for (X509* c : chain_)
        X509_free(c);
}

SigningKey::SigningKey(SigningKey&& other) noexcept
    : key_(std::exchange(other.key_, nullptr)), certificate_(std::exchange(other.certificate_, nullptr)),
      chain_(std::move(other.chain_)), info_(std::move(other.info_)), session_(std::move(other.session_))
{
    // The chain holds raw owning pointers; one left in the source would be freed by both
    // destructors.
    other.chain_.clear();
}

SigningKey& SigningKey::operator=(SigningKey&& other) noexcept
{
    if (this != &other) {
        // The old values move into gone, destroyed at the end of this block. It carries the old
        // session along, so the old key is still freed before its module can go.
        SigningKey gone(std::move(*this));
        key_ = std::exchange(other.key_, nullptr);
        certificate_ = std::exchange(other.certificate_, nullptr);
        chain_ = std::move(other.chain_);
        other.chain_.clear();
        info_ = std::move(other.info_);
        session_ = std::move(other.session_);
    }
    return *this;
}

// Hashes the data itself, so callers pass it whole and not its digest. The first call, with no
// buffer, asks for the greatest length; the second signs and reports the length used. An ECDSA
// P-256 signature announced as 72 bytes may take 70, so the array is cut to the real length
// afterwards.
QByteArray SigningKey::sign(const QByteArray& data) const
{
    ERR_clear_error();
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    std::size_t length = 0;
    QByteArray signature;
    bool ok = ctx && EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_) == 1
              && EVP_DigestSign(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(data.constData()),
                                std::size_t(data.size())) == 1;
    if (ok) {
        signature.resize(qsizetype(length));
        ok = EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                            reinterpret_cast<const unsigned char*>(data.constData()), std::size_t(data.size())) == 1;
        signature.resize(qsizetype(length));
    }
    if (!ok) {
        if (onToken())
            throw SigningError(tokenFailureMessage(pkcs11ReturnValue()));
        throw SigningError(withOpenSslReasons(QStringLiteral("La firma non è riuscita")));
    }
    return signature;
}

// --- PKCS#12 files ---------------------------------------------------------------------------

namespace {

// Real certificate files are a few KiB.
constexpr qint64 maxPkcs12Size = 1 << 20;

// The most key-derivation rounds a file may ask for. Issuers use 2 000 to 10 000 (Windows,
// OpenSSL, Java), the strictest advice for PBKDF2 1 300 000; each million costs about 0.2 s here,
// and 2^31 would hold the program for minutes before saying the password is wrong.
constexpr std::int64_t maxPkcs12Iterations = 10'000'000;

QString thousands(std::int64_t n)
{
    return QLocale(QLocale::Italian).toString(qint64(n));
}

// Returns the error for the caller to throw. ENOTDIR, where a part of the path is a file and not a
// folder, counts as a missing file like ENOENT.
SigningError cannotOpenPkcs12(const QString& path, int code)
{
    if (code == ENOENT || code == ENOTDIR)
        return SigningError(QStringLiteral("Il file del certificato %1 non esiste").arg(path));
    return SigningError(
        QStringLiteral("Il file del certificato %1 non si apre: %2").arg(path, QString::fromLocal8Bit(std::strerror(code))));
}

// Run on the path before opening and on the descriptor after it. The limit itself is allowed:
// 1048576 bytes pass, 1048577 do not.
void checkPkcs12Stat(const QString& path, const struct stat& st)
{
    if (!S_ISREG(st.st_mode))
        throw SigningError(QStringLiteral("Il file del certificato %1 non è un file normale (è %2): scegli il file .p12 "
                                          "o .pfx")
                               .arg(path, kindOfFile(st.st_mode)));
    if (st.st_size > maxPkcs12Size)
        throw SigningError(QStringLiteral("Il file %1 è troppo grande per un certificato di firma (%2 byte; un file .p12 "
                                          "è di pochi KiB, qui al massimo 1 MiB)")
                               .arg(path, thousands(st.st_size)));
}

// The whole file, refused when it is not a regular file or is too large for a certificate. Never
// blocks: a FIFO or a device is seen for what it is before it is opened.
QByteArray readPkcs12File(const QString& path)
{
    checkCertificateFile(path);
    const QByteArray native = QFile::encodeName(path);
    // O_NONBLOCK keeps open() from waiting if a FIFO took the file's place after the first check,
    // and O_NOCTTY keeps a terminal from becoming the program's controlling one.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        throw cannotOpenPkcs12(path, errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        throw cannotOpenPkcs12(path, errno);
    checkPkcs12Stat(path, st);   // the file opened, should it have been swapped since
    // One byte more than the limit: a file that grows while it is read can fill the buffer to
    // 1048577 bytes and is then seen to be too large, instead of being cut silently at the limit.
    QByteArray bytes(maxPkcs12Size + 1, Qt::Uninitialized);
    qsizetype have = 0;
    while (have < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + have, std::size_t(bytes.size() - have));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw cannotOpenPkcs12(path, errno);
        if (n == 0)
            break;
        have += n;
    }
    if (have > maxPkcs12Size) {   // grew since
        st.st_size = have;
        checkPkcs12Stat(path, st);
    }
    bytes.truncate(have);
    return bytes;
}

// The rounds an encryption algorithm of the file asks for: PKCS#12's and PKCS#5 v1.5's own
// schemes, or PBES2 with PBKDF2. 0 when it names none; too large to read: the most there is.
std::int64_t iterationsOf(const X509_ALGOR* algorithm)
{
    // A missing count is 0. One that does not fit 64 bits becomes the largest value, so
    // checkIterations() refuses it instead of taking it for 0.
    auto count = [](const ASN1_INTEGER* n) -> std::int64_t {
        std::int64_t v = 0;
        if (!n)
            return 0;
        return ASN1_INTEGER_get_int64(&v, n) == 1 ? v : std::numeric_limits<std::int64_t>::max();
    };
    auto sequence = [](const ASN1_TYPE* t, const unsigned char** p, long* length) {
        if (!t || t->type != V_ASN1_SEQUENCE)
            return false;
        *p = ASN1_STRING_get0_data(t->value.sequence);
        *length = ASN1_STRING_length(t->value.sequence);
        return true;
    };
    if (!algorithm)
        return 0;
    const unsigned char* p = nullptr;
    long length = 0;
    if (!sequence(algorithm->parameter, &p, &length))
        return 0;
    if (OBJ_obj2nid(algorithm->algorithm) != NID_pbes2) {
        std::unique_ptr<PBEPARAM, void (*)(PBEPARAM*)> pbe(d2i_PBEPARAM(nullptr, &p, length), PBEPARAM_free);
        return pbe ? count(pbe->iter) : 0;
    }
    // PBES2 wraps a second algorithm, the key derivation, whose own parameter holds the count. The
    // second sequence() call points p into pbe2, so pbe2 has to live until the PBKDF2 parameter is
    // parsed.
    std::unique_ptr<PBE2PARAM, void (*)(PBE2PARAM*)> pbe2(d2i_PBE2PARAM(nullptr, &p, length), PBE2PARAM_free);
    if (!pbe2 || !pbe2->keyfunc || OBJ_obj2nid(pbe2->keyfunc->algorithm) != NID_id_pbkdf2
        || !sequence(pbe2->keyfunc->parameter, &p, &length))
        return 0;
    std::unique_ptr<PBKDF2PARAM, void (*)(PBKDF2PARAM*)> kdf(d2i_PBKDF2PARAM(nullptr, &p, length), PBKDF2PARAM_free);
    return kdf ? count(kdf->iter) : 0;
}

// The limit itself is allowed: 10000000 passes and 10000001 throws. A 0 from iterationsOf(), no
// count found, passes too and leaves the verdict to the parse.
void checkIterations(std::int64_t rounds, const QString& name)
{
    if (rounds > maxPkcs12Iterations)
        throw SigningError(QStringLiteral("Il file %1 non si apre: chiede %2 ripetizioni per provare la password, più "
                                          "delle %3 che un certificato di firma usa al massimo (ci vorrebbero minuti). "
                                          "Chiedi un nuovo file al fornitore del certificato")
                               .arg(name, thousands(rounds), thousands(maxPkcs12Iterations)));
}

// The keys of these bags, and of the bags within them.
void checkBagIterations(const STACK_OF(PKCS12_SAFEBAG)* bags, const QString& name, int depth = 0)
{
    // The count of a null stack is -1, so bags that could not be unpacked are passed over here.
    for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
        const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
        if (PKCS12_SAFEBAG_get_nid(bag) == NID_pkcs8ShroudedKeyBag) {
            const X509_ALGOR* algorithm = nullptr;
            X509_SIG_get0(PKCS12_SAFEBAG_get0_pkcs8(bag), &algorithm, nullptr);
            checkIterations(iterationsOf(algorithm), name);
        } else if (PKCS12_SAFEBAG_get_nid(bag) == NID_safeContentsBag && depth < 8) {
            // The depth limit keeps a file of deeply nested bags from exhausting the stack.
            checkBagIterations(PKCS12_SAFEBAG_get0_safes(bag), name, depth + 1);
        }
    }
}

using AuthSafes = std::unique_ptr<STACK_OF(PKCS7), void (*)(STACK_OF(PKCS7)*)>;
using SafeBags = std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), void (*)(STACK_OF(PKCS12_SAFEBAG)*)>;

AuthSafes authSafesOf(const PKCS12* p12)
{
    return AuthSafes(PKCS12_unpack_authsafes(p12), [](STACK_OF(PKCS7)* s) { sk_PKCS7_pop_free(s, PKCS7_free); });
}

SafeBags safeBags(STACK_OF(PKCS12_SAFEBAG)* bags)
{
    return SafeBags(bags, [](STACK_OF(PKCS12_SAFEBAG)* s) { sk_PKCS12_SAFEBAG_pop_free(s, PKCS12_SAFEBAG_free); });
}

// Files from older programs use ciphers (RC2, 3DES) that OpenSSL 3 keeps in its legacy provider.
void loadLegacyCiphers()
{
    // The initialiser of a static runs once, even with several threads. The last argument, 1,
    // keeps OpenSSL's default provider as fallback, which an explicit load would otherwise switch
    // off. The result is ignored: without the legacy provider the caller's second try fails like
    // the first.
    static const bool legacy = [] {
        OSSL_PROVIDER_try_load(nullptr, "legacy", 1);
        return true;
    }();
    (void)legacy;
}

// Every count the file asks for before the password is known: the MAC's, each encrypted part's
// and each key's in the open parts.
void checkOuterIterations(const PKCS12* p12, const QString& name)
{
    // Must run before the MAC is verified, since that verification already does the rounds.
    // macRounds stays null when there is no MAC or its count is left to the default, which is 1.
    const ASN1_INTEGER* macRounds = nullptr;
    PKCS12_get0_mac(nullptr, nullptr, nullptr, &macRounds, p12);
    if (macRounds) {
        std::int64_t v = 0;
        checkIterations(ASN1_INTEGER_get_int64(&v, macRounds) == 1 ? v : std::numeric_limits<std::int64_t>::max(), name);
    }
    const AuthSafes safes = authSafesOf(p12);
    for (int i = 0; safes && i < sk_PKCS7_num(safes.get()); ++i) {
        PKCS7* part = sk_PKCS7_value(safes.get(), i);
        const int type = OBJ_obj2nid(part->type);
        // The algorithm stands outside the encrypted bytes, so reading it needs no password. Parts
        // in the clear are searched instead for keys encrypted one by one.
        if (type == NID_pkcs7_encrypted && part->d.encrypted && part->d.encrypted->enc_data)
            checkIterations(iterationsOf(part->d.encrypted->enc_data->algorithm), name);
        else if (type == NID_pkcs7_data)
            checkBagIterations(safeBags(PKCS12_unpack_p7data(part)).get(), name);
    }
    // The probing above may leave errors of its own, which would otherwise show up among the
    // reasons given for a later failure.
    ERR_clear_error();
}

// The keys inside the encrypted parts, once the password is known (their own count was checked).
void checkInnerIterations(const PKCS12* p12, const char* pass, int passLength, const QString& name)
{
    // Decrypts each encrypted part to reach the key bags inside, which the outer check could not
    // see. It has to come before PKCS12_parse(), which would start the inner rounds at once.
    const AuthSafes safes = authSafesOf(p12);
    for (int i = 0; safes && i < sk_PKCS7_num(safes.get()); ++i) {
        PKCS7* part = sk_PKCS7_value(safes.get(), i);
        if (OBJ_obj2nid(part->type) != NID_pkcs7_encrypted)
            continue;
        SafeBags bags = safeBags(PKCS12_unpack_p7encdata(part, pass, passLength));
        // The default ciphers are tried first and the legacy provider is loaded only when they
        // fail; a wrong password for a file without a MAC also ends up here.
        if (!bags) {
            loadLegacyCiphers();
            bags = safeBags(PKCS12_unpack_p7encdata(part, pass, passLength));
        }
        checkBagIterations(bags.get(), name);   // none readable: the parse says why
    }
    ERR_clear_error();
}

} // namespace

// Looks at the file without opening it, so openSigningKey() can refuse a missing or unsuitable one
// before asking for the password. readPkcs12File() calls it again before its own open().
void checkCertificateFile(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        throw cannotOpenPkcs12(path, errno);
    checkPkcs12Stat(path, st);
}

// The order matters: size, decoding, outer counts, password, inner counts, parse, and only then
// the certificate's dates and use. The counts are checked ahead of the calls that would run them.
SigningKey openPkcs12(const QString& path, const Secret& password, const QDateTime& now)
{
    const QString name = QFileInfo(path).fileName();
    const QByteArray bytes = readPkcs12File(path);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    ERR_clear_error();
    Pkcs12Ptr p12(d2i_PKCS12(nullptr, &p, long(bytes.size())));
    if (!p12)
        throw SigningError(QStringLiteral("Il file %1 non è un certificato di firma PKCS#12 (.p12, .pfx)").arg(path));
    // d2i_PKCS12 leaves p just after the structure: 3000 bytes with a structure of 2990 leave a
    // rest of 10 and are refused.
    const qsizetype rest = bytes.size() - (reinterpret_cast<const char*>(p) - bytes.constData());
    if (rest > 0)
        throw SigningError(QStringLiteral("Il file %1 ha %2 byte in più dopo il certificato PKCS#12: non è un file di "
                                          "certificato integro")
                               .arg(path, thousands(rest)));
    checkOuterIterations(p12.get(), name);

    // OpenSSL tells an empty password from none; a file made with either opens with nothing typed.
    const char* pass = password.data();
    int passLength = password.size();
    if (PKCS12_mac_present(p12.get())) {
        bool verified = PKCS12_verify_mac(p12.get(), pass, passLength) == 1;
        if (!verified && password.isEmpty()) {
            // The null is kept for the steps below, which must derive their keys from the same
            // form of empty password.
            pass = nullptr;
            verified = PKCS12_verify_mac(p12.get(), nullptr, 0) == 1;
        }
        if (!verified) {
            ERR_clear_error();
            throw SigningError(QStringLiteral("Password errata per il file del certificato %1").arg(name));
        }
    }
    checkInnerIterations(p12.get(), pass, passLength, name);

    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    STACK_OF(X509)* ca = nullptr;
    bool parsed = PKCS12_parse(p12.get(), pass, &key, &certificate, &ca) == 1;
    if (!parsed) {
        loadLegacyCiphers();
        ERR_clear_error();
        parsed = PKCS12_parse(p12.get(), pass, &key, &certificate, &ca) == 1;
    }
    // A parse can succeed and still find no key or no certificate, as in a file of issuers alone.
    // The frees accept the null of a part that was not found.
    if (!parsed || !key || !certificate) {
        const QString why = openSslErrors();
        EVP_PKEY_free(key);
        X509_free(certificate);
        sk_X509_pop_free(ca, X509_free);
        throw SigningError(QStringLiteral("Il file %1 non contiene una chiave di firma con il suo certificato%2")
                               .arg(name, why.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(why)));
    }
    // Each certificate gets a reference for the chain, because sk_X509_pop_free() drops the one
    // held by the stack. A null stack counts as -1 and leaves the chain empty.
    std::vector<X509*> chain;
    for (int i = 0; i < sk_X509_num(ca); ++i) {
        X509* c = sk_X509_value(ca, i);
        X509_up_ref(c);
        chain.push_back(c);
    }
    sk_X509_pop_free(ca, X509_free);
    // From here on opened owns the key, the certificate and the chain, so the throw below frees
    // them.
    SigningKey opened(key, certificate, std::move(chain), nullptr);
    const QString refusal = opened.info().refusal(now);
    if (!refusal.isEmpty())
        throw SigningError(refusal);
    return opened;
}

// --- PKCS#11 tokens ---------------------------------------------------------------------------

QString defaultPkcs11Module()
{
    // A bare name, so probeModule() leaves it to the loader's search. The p11-kit proxy presents
    // the modules configured on the system as one, trust stores included, hence isTrustStore().
    return QStringLiteral("p11-kit-proxy.so");
}

QString pinFailureMessage(unsigned long ckr, bool countLow, bool finalTry, bool locked)
{
    // A locked card needs no code: open() passes 0 with locked true before trying a login.
    // finalTry is tested before countLow, as a token may raise both and the last attempt is the
    // graver news. Other codes, such as 0x32 for a removed card, go on to tokenFailureMessage().
    constexpr unsigned long pinIncorrect = 0xA0, pinInvalid = 0xA1, pinLenRange = 0xA2, pinLocked = 0xA4;
    if (locked || ckr == pinLocked)
        return QStringLiteral("PIN bloccato: la smart card non accetta più il PIN. Sbloccala con il PUK che ti ha "
                              "dato il fornitore della carta");
    if (ckr == pinIncorrect || ckr == pinInvalid || ckr == pinLenRange) {
        if (finalTry)
            return QStringLiteral("PIN errato: resta un solo tentativo, poi la smart card si blocca");
        if (countLow)
            return QStringLiteral("PIN errato: restano pochi tentativi prima che la smart card si blocchi");
        return QStringLiteral("PIN errato");
    }
    return tokenFailureMessage(ckr);
}

QString tokenFailureMessage(unsigned long ckr)
{
    // 0 is what pkcs11ReturnValue() gives when libp11 left no code. Codes without a case are shown
    // in hexadecimal: 84 appears as 0x54.
    switch (ckr) {
    case 0x30:    // CKR_DEVICE_ERROR
    case 0x32:    // CKR_DEVICE_REMOVED
    case 0x60:    // CKR_KEY_HANDLE_INVALID: the key went with the card
    case 0x82:    // CKR_OBJECT_HANDLE_INVALID
    case 0xB0:    // CKR_SESSION_CLOSED
    case 0xB3:    // CKR_SESSION_HANDLE_INVALID
    case 0xE0:    // CKR_TOKEN_NOT_PRESENT
    case 0xE1:    // CKR_TOKEN_NOT_RECOGNIZED
        return QStringLiteral("La smart card è stata tolta o non risponde: reinseriscila e firma di nuovo");
    case 0x101:   // CKR_USER_NOT_LOGGED_IN
        return QStringLiteral("La smart card ha chiuso l'accesso con il PIN: firma di nuovo");
    case 0:
        return QStringLiteral("La smart card non ha firmato (nessun motivo dato dal modulo)");
    default:
        return QStringLiteral("La smart card non ha firmato (errore PKCS#11 0x%1)").arg(ckr, 0, 16);
    }
}

namespace {

QString hexId(const PKCS11_CERT& cert)
{
    // Lowercase digits without separators: the bytes 0A FF give 0aff. locate() lowers the id it is
    // given to match.
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(cert.id), qsizetype(cert.id_len)).toHex());
}

QString latin(const char* text)
{
    // PKCS#11 pads labels and model names with blanks to a fixed width; trimming lets them be
    // compared. The bytes are read as UTF-8, and null gives an empty string.
    return QString::fromUtf8(text ? text : "").trimmed();
}

// Tokens that hold only the system's trusted authorities.
bool isTrustStore(const PKCS11_TOKEN& token)
{
    return latin(token.model) == QLatin1StringView("p11-kit-trust");
}

} // namespace

struct Pkcs11Module::Located {
    // The pointers belong to the session's slot list and end with the next enumerate() or
    // release().
    PKCS11_SLOT* slot = nullptr;
    PKCS11_CERT* cert = nullptr;
    PKCS11_CERT* all = nullptr;   // every certificate of the token, for the chain
    unsigned int count = 0;
    CertificateInfo info;
};

Pkcs11Module::Pkcs11Module(const QString& modulePath)
    : path_(modulePath.isEmpty() ? defaultPkcs11Module() : modulePath),
      session_(std::make_shared<Pkcs11Session>(path_))
{
}

Pkcs11Module::~Pkcs11Module() = default;

std::vector<CertificateInfo> Pkcs11Module::certificates()
{
    session_->enumerate();
    std::vector<CertificateInfo> list;
    bool anyToken = false;
    std::map<QString, int> idCount;
    for (unsigned int i = 0; i < session_->count; ++i) {
        PKCS11_SLOT& slot = session_->slotList[i];
        if (!slot.token || !slot.token->initialized || isTrustStore(*slot.token))
            continue;
        // Set before the certificates are read: a token that is present but unreadable, or holds
        // authorities alone, gives an empty list and not the message that no card was found.
        anyToken = true;
        PKCS11_CERT* certs = nullptr;
        unsigned int n = 0;
        if (PKCS11_enumerate_certs(slot.token, &certs, &n) != 0)
            continue;
        for (unsigned int c = 0; c < n; ++c) {
            if (!certs[c].x509)
                continue;
            CertificateInfo info = describeCertificate(certs[c].x509);
            if (info.ca)
                continue;
            info.id = hexId(certs[c]);
            info.token = latin(slot.token->label);
            ++idCount[info.id];
            list.push_back(std::move(info));
        }
    }
    ERR_clear_error();
    if (!anyToken)
        throw SigningError(QStringLiteral("Nessuna smart card o chiavetta di firma trovata: inseriscila nel lettore "
                                          "e riprova"));
    // An id need be unique only within its card. If tokens labelled A and B both hold 01, the two
    // become A/01 and B/01, a form locate() accepts; ids found once stay bare.
    for (CertificateInfo& info : list)
        if (idCount[info.id] > 1)
            info.id = info.token + QLatin1Char('/') + info.id;
    sortForSigning(list);
    return list;
}

Pkcs11Module::Located Pkcs11Module::locate(const QString& certificateId, const QDateTime& now)
{
    session_->enumerate();
    // Splits at the last slash, so a label may itself contain one: A/B/01 is id 01 on the token
    // A/B. Only the id is lowered, since labels are compared exactly.
    const qsizetype slash = certificateId.lastIndexOf(QLatin1Char('/'));
    const QString tokenLabel = slash < 0 ? QString() : certificateId.left(slash);
    const QString id = (slash < 0 ? certificateId : certificateId.mid(slash + 1)).trimmed().toLower();

    std::vector<Located> matches;
    bool anyToken = false;
    for (unsigned int i = 0; i < session_->count; ++i) {
        PKCS11_SLOT& slot = session_->slotList[i];
        if (!slot.token || !slot.token->initialized || isTrustStore(*slot.token))
            continue;
        anyToken = true;
        if (!tokenLabel.isNull() && latin(slot.token->label) != tokenLabel)
            continue;
        PKCS11_CERT* certs = nullptr;
        unsigned int n = 0;
        if (PKCS11_enumerate_certs(slot.token, &certs, &n) != 0)
            continue;
        // Authorities are left out as in certificates(), so an issuer sharing its id with the
        // signer's certificate does not make the choice ambiguous.
        for (unsigned int c = 0; c < n; ++c)
            if (certs[c].x509 && hexId(certs[c]) == id && X509_check_ca(certs[c].x509) == 0)
                matches.push_back({&slot, &certs[c], certs, n, {}});
    }
    ERR_clear_error();
    if (!anyToken)
        throw SigningError(QStringLiteral("Nessuna smart card o chiavetta di firma trovata: inseriscila nel lettore "
                                          "e riprova"));
    if (matches.empty())
        throw SigningError(QStringLiteral("Il certificato %1 non è su nessuna smart card presente: l'elenco dei "
                                          "certificati mostra quelli disponibili")
                               .arg(certificateId));
    if (matches.size() > 1)
        throw SigningError(QStringLiteral("Più smart card hanno un certificato %1: indicalo come "
                                          "<nome della carta>/%1")
                               .arg(id));
    Located found = matches.front();
    found.info = describeCertificate(found.cert->x509);
    found.info.id = id;
    found.info.token = latin(found.slot->token->label);
    const QString refusal = found.info.refusal(now);
    if (!refusal.isEmpty())
        throw SigningError(refusal);
    return found;
}

CertificateInfo Pkcs11Module::check(const QString& certificateId, const QDateTime& now)
{
    // Makes no login, so it needs no PIN and costs no attempt on the card.
    return locate(certificateId, now).info;
}

SigningKey Pkcs11Module::open(const QString& certificateId, const Secret& pin, const QDateTime& now)
{
    const Located found = locate(certificateId, now);
    const CertificateInfo& info = found.info;

    PKCS11_TOKEN* token = found.slot->token;
    if (token->userPinLocked)
        throw SigningError(pinFailureMessage(0, false, false, true));
    // One login, never repeated: a card locks after a few wrong PINs, and counts an empty one as
    // wrong. Only a reader with its own keypad (the token says so) logs in without a PIN typed
    // here: it asks for it itself.
    const bool padReader = token->secureLogin && pin.isEmpty();
    if (pin.isEmpty() && !padReader)
        throw SigningError(QStringLiteral("Scrivi il PIN della smart card: un PIN vuoto non viene provato, la carta "
                                          "lo conterebbe come un tentativo sbagliato"));
    ERR_clear_error();
    if (PKCS11_login(found.slot, 0, padReader ? nullptr : pin.data()) != 0) {
        const unsigned long ckr = pkcs11ReturnValue();
        // The label is copied now because enumerate() below frees the slot that token points into;
        // the card is then found again by this label.
        const QString label = latin(token->label);
        // The token's PIN flags as they are after the refusal.
        bool countLow = false, finalTry = false, locked = false;
        // If the listing fails, the flags stay false and the message rests on the login's code
        // alone.
        try {
            session_->enumerate();
            for (unsigned int i = 0; i < session_->count; ++i) {
                const PKCS11_TOKEN* t = session_->slotList[i].token;
                if (t && latin(t->label) == label) {
                    countLow = t->userPinCountLow;
                    finalTry = t->userPinFinalTry;
                    locked = t->userPinLocked;
                }
            }
        } catch (const SigningError&) {
        }
        throw SigningError(pinFailureMessage(ckr, countLow, finalTry, locked));
    }

    // Comes after the login because a token commonly hides private keys until then.
    PKCS11_KEY* tokenKey = PKCS11_find_key(found.cert);
    EVP_PKEY* key = tokenKey ? PKCS11_get_private_key(tokenKey) : nullptr;
    if (!key) {
        ERR_clear_error();
        throw SigningError(QStringLiteral("Sulla smart card non c'è la chiave privata del certificato di %1")
                               .arg(info.shownName()));
    }
    // The issuers the token holds, up to the root.
    std::vector<X509*> chain;
    X509* last = found.cert->x509;
    // Climbs from the signer's certificate to its issuer, and stops at a self-issued one, at an
    // issuer the token lacks, or after 8 steps, which also ends a ring of certificates. With
    // signer, intermediate and root on the card, the chain becomes intermediate, root.
    for (int depth = 0; depth < 8 && X509_check_issued(last, last) != X509_V_OK; ++depth) {
        X509* issuer = nullptr;
        for (unsigned int c = 0; c < found.count && !issuer; ++c)
            if (found.all[c].x509 && found.all[c].x509 != last && X509_check_issued(found.all[c].x509, last) == X509_V_OK)
                issuer = found.all[c].x509;
        if (!issuer)
            break;
        // The token's own reference goes when the slots are released; the chain needs one that
        // lasts as long as the key.
        X509_up_ref(issuer);
        chain.push_back(issuer);
        last = issuer;
    }
    X509* certificate = found.cert->x509;
    X509_up_ref(certificate);
    ERR_clear_error();
    return SigningKey(key, certificate, std::move(chain), session_);
}

SigningKey openSigningKey(const KeyPlace& place, const std::function<Secret()>& askSecret, const QDateTime& now)
{
    // The check before askSecret() spares the user from typing a PIN for a certificate that would
    // be refused. open() then locates the certificate again, since check() returns only its
    // description and the card may have changed while the user typed.
    if (place.tokens) {
        place.tokens->check(place.certificateId, now);
        return place.tokens->open(place.certificateId, askSecret(), now);
    }
    checkCertificateFile(place.file);
    return openPkcs12(place.file, askSecret(), now);
}

} // namespace sign

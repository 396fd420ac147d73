/*
 * Opens a signing key from a PKCS#12 file or from a smart card behind a PKCS#11 module, and signs
 * data with it. Both ways end in a SigningKey that owns the key, the certificate and the chain of
 * issuers; a key on a card also shares the Pkcs11Session, which keeps the module loaded. On a
 * card, certificates lists the choices, check tests one without a PIN, and open logs in. Each of
 * them enumerates the slots anew, which ends the life of pointers into the former list. Failures
 * become SigningError with an Italian message for the user.
 */
#include "report/SigningKey.h"

#include "report/OpenSsl.h"

#include <QFile>
#include <QFileInfo>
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
#include <map>

namespace report {

// --- secrets ----------------------------------------------------------------------------------

Secret& Secret::operator=(Secret&& other) noexcept
{
    // Without this test, assigning a secret to itself would wipe it before the move. Otherwise the
    // old bytes are overwritten before the new ones take their place.
    if (this != &other) {
        wipe();
        bytes_ = std::move(other.bytes_);
    }
    return *this;
}

// Takes the text by reference because it also empties the caller's string; the characters are
// overwritten first, since clear() alone only gives the buffer back.
Secret Secret::fromText(QString& text)
{
    Secret secret(text.toUtf8());
    if (!text.isEmpty())
        OPENSSL_cleanse(text.data(), std::size_t(text.size()) * sizeof(QChar));   // data() detaches first
    text.clear();
    return secret;
}

// Overwrites before releasing. OPENSSL_cleanse is used because an optimiser may drop a plain
// memset on a buffer that is not read again.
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

// Reads the first entry of the given kind, whatever ASN.1 string type it has, and returns an empty
// string when there is none or it cannot be converted. OpenSSL allocates the UTF-8 text, so it has
// to go back through OPENSSL_free.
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

// Returns an invalid QDateTime for a missing or malformed time, and refusal skips the check on
// such a bound. tm counts years from 1900 and months from 0: 130 and 0 stand for January 2030.
QDateTime utcOf(const ASN1_TIME* time)
{
    std::tm tm{};
    if (!time || ASN1_TIME_to_tm(time, &tm) != 1)
        return {};
    return QDateTime(QDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday), QTime(tm.tm_hour, tm.tm_min, tm.tm_sec),
                     Qt::UTC);
}

} // namespace

// The day is the one on the local clock: 23:30 UTC shows as the next day where local time is an
// hour ahead.
QString italianDate(const QDateTime& utc)
{
    return utc.toLocalTime().toString(QStringLiteral("dd/MM/yyyy"));
}

// Fills in what the certificate itself says. The id and the token's label depend on where it is
// stored, so certificates and locate add them afterwards.
CertificateInfo describeCertificate(X509* certificate)
{
    CertificateInfo info;
    const X509_NAME* subject = X509_get_subject_name(certificate);
    info.holder = nameEntry(subject, NID_commonName);
    // Falls back on given name and surname; trimmed() removes the joining space when one of them
    // is missing.
    if (info.holder.isEmpty())
        info.holder = (nameEntry(subject, NID_givenName) + QLatin1Char(' ') + nameEntry(subject, NID_surname)).trimmed();
    info.taxCode = nameEntry(subject, NID_serialNumber);
    // With the prefix gone, "TINIT-ABC" and "ABC" give the same tax code.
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
    // X509_check_ca has several non-zero answers for different kinds of authority; each of them
    // counts as one here.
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

// An empty answer means that the certificate may sign at the time given. The dates come first, so
// an expired certificate of the wrong kind is reported as expired. Both bounds are inclusive: at
// exactly notAfter it still signs.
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

// Puts certificates meant for signing first, then sorts by holder in the user's locale. The sort
// is stable, so entries with equal names keep the order in which they were found.
void sortForSigning(std::vector<CertificateInfo>& list)
{
    std::stable_sort(list.begin(), list.end(), [](const CertificateInfo& a, const CertificateInfo& b) {
        if (a.nonRepudiation != b.nonRepudiation)
            return a.nonRepudiation;
        return QString::localeAwareCompare(a.holder, b.holder) < 0;
    });
}

// --- the opened key ---------------------------------------------------------------------------

// A loaded module with its slots: shared by the module object and the keys opened through it,
// so that a key stays usable (and the user logged in) as long as it lives.
class Pkcs11Session {
public:
    explicit Pkcs11Session(const QString& path)
    {
        ctx = PKCS11_CTX_new();
        if (!ctx)
            throw std::bad_alloc();
        ERR_clear_error();
        // A path that names no file is said here, before the loader prints its own complaint.
        const bool missing = path.contains(QLatin1Char('/')) && !QFileInfo::exists(path);
        // A bare name without a slash is never called missing here, because the loader looks it up
        // in its own search path.
        if (missing || PKCS11_CTX_load(ctx, QFile::encodeName(path).constData()) != 0) {
            // A constructor that throws gets no destructor call, so the context is freed by hand;
            // there is no loaded module to unload.
            PKCS11_CTX_free(ctx);
            ctx = nullptr;
            ERR_clear_error();
            throw SigningError(QStringLiteral("Modulo PKCS#11 non trovato: %1. Controlla il percorso del modulo "
                                              "della smart card (lo indica il fornitore della carta)")
                                   .arg(path));
        }
    }
    // The order matters: the slots are released while the module is still loaded, and unloading
    // still needs the context.
    ~Pkcs11Session()
    {
        release();
        if (ctx) {
            PKCS11_CTX_unload(ctx);
            PKCS11_CTX_free(ctx);
        }
    }
    Pkcs11Session(const Pkcs11Session&) = delete;
    Pkcs11Session& operator=(const Pkcs11Session&) = delete;

    // Ends the life of the slots, tokens and certificates reached through the list. Resetting the
    // fields makes a second call harmless.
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
            // Leaves an empty list after a failure, so that release has nothing to hand back to
            // the library.
            slotList = nullptr;
            count = 0;
            throw SigningError(QStringLiteral("Il modulo PKCS#11 non elenca i lettori di smart card (%1)")
                                   .arg(openSslErrors()));
        }
    }

    PKCS11_CTX* ctx = nullptr;
    PKCS11_SLOT* slotList = nullptr;
    unsigned int count = 0;
};

// Takes over the caller's reference to the key, the certificate and each certificate of the chain,
// so callers must not free them afterwards. The certificate must not be null, since it is
// described at once. session is null for a key from a file.
SigningKey::SigningKey(EVP_PKEY* key, X509* certificate, std::vector<X509*> chain,
                       std::shared_ptr<Pkcs11Session> session)
    : key_(key), certificate_(certificate), chain_(std::move(chain)), info_(describeCertificate(certificate)),
      session_(std::move(session))
{
}

// The body runs before the members are destroyed, so the key is freed while session_ still keeps
// its module loaded.
SigningKey::~SigningKey()
{
    EVP_PKEY_free(key_);
    X509_free(certificate_);
    for (X509* c : chain_)
        X509_free(c);
}

SigningKey::SigningKey(SigningKey&& other) noexcept
    : key_(std::exchange(other.key_, nullptr)), certificate_(std::exchange(other.certificate_, nullptr)),
      chain_(std::move(other.chain_)), info_(std::move(other.info_)), session_(std::move(other.session_))
{
    // The destructor of the moved-from object walks its chain_, so it must be empty there; the
    // null key and certificate are ignored by OpenSSL's free functions.
    other.chain_.clear();
}

SigningKey& SigningKey::operator=(SigningKey&& other) noexcept
{
    if (this != &other) {
        // The old contents move into a local object whose destructor frees them at the end of this
        // block, the key before its session.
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

namespace {

// The PKCS#11 return value that libp11 left in OpenSSL's error queue (0 when there is none).
unsigned long pkcs11ReturnValue()
{
    // libp11 files the return values of the module under a library number fetched at run time,
    // which tells them from OpenSSL's own errors.
    const int lib = ERR_get_CKR_code();
    unsigned long found = 0;
    // Errors come out oldest first and the first match is kept. The loop goes on after it in order
    // to empty the queue.
    while (const unsigned long e = ERR_get_error())
        if (ERR_GET_LIB(e) == lib && found == 0)
            found = ERR_GET_REASON(e);
    return found;
}

} // namespace

// Signs with SHA-256 as the digest. The error queue is cleared first, so that a failure is not
// explained by an older error.
QByteArray SigningKey::sign(const QByteArray& data) const
{
    ERR_clear_error();
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    std::size_t length = 0;
    QByteArray signature;
    // With a null output buffer, EVP_DigestSign only reports how many bytes a signature may take
    // at most.
    bool ok = ctx && EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_) == 1
              && EVP_DigestSign(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(data.constData()),
                                std::size_t(data.size())) == 1;
    if (ok) {
        signature.resize(qsizetype(length));
        ok = EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                            reinterpret_cast<const unsigned char*>(data.constData()), std::size_t(data.size())) == 1;
        // The real signature may be shorter than that maximum, as with ECDSA, so the spare bytes
        // are cut off.
        signature.resize(qsizetype(length));
    }
    if (!ok) {
        // A card's failure is explained by its PKCS#11 return value, a file key's by OpenSSL's
        // error text.
        if (onToken())
            throw SigningError(tokenFailureMessage(pkcs11ReturnValue()));
        throw SigningError(QStringLiteral("La firma non è riuscita: %1").arg(openSslErrors()));
    }
    return signature;
}

// --- PKCS#12 files ----------------------------------------------------------------------------

SigningKey openPkcs12(const QString& path, const Secret& password, const QDateTime& now)
{
    const QString name = QFileInfo(path).fileName();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw SigningError(QStringLiteral("Il file del certificato %1 non si apre: %2").arg(path, file.errorString()));
    const QByteArray bytes = file.readAll();
    // d2i_PKCS12 moves the pointer it is given, so it gets one of its own.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    ERR_clear_error();
    Pkcs12Ptr p12(d2i_PKCS12(nullptr, &p, long(bytes.size())));
    if (!p12)
        throw SigningError(QStringLiteral("Il file %1 non è un certificato di firma PKCS#12 (.p12, .pfx)").arg(path));

    // OpenSSL tells an empty password from none; a file made with either opens with nothing typed.
    const char* pass = password.data();
    int passLength = password.size();
    // The password is tested on its own first: PKCS12_parse fails in the same way for a wrong
    // password and for damaged content, and the user should be told which it is. A file without a
    // MAC goes straight to the parse.
    if (PKCS12_mac_present(p12.get())) {
        bool verified = PKCS12_verify_mac(p12.get(), pass, passLength) == 1;
        if (!verified && password.isEmpty()) {
            // The form that matched has to be used for the parse below as well, so pass stays null
            // from here on.
            pass = nullptr;
            verified = PKCS12_verify_mac(p12.get(), nullptr, 0) == 1;
        }
        if (!verified) {
            ERR_clear_error();
            throw SigningError(QStringLiteral("Password errata per il file del certificato %1").arg(name));
        }
    }

    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    STACK_OF(X509)* ca = nullptr;
    bool parsed = PKCS12_parse(p12.get(), pass, &key, &certificate, &ca) == 1;
    if (!parsed) {
        // Files from older programs use ciphers (RC2, 3DES) that OpenSSL 3 keeps in its legacy
        // provider.
        static const bool legacy = [] {
            // Runs once per process, and only when a first parse has failed. The last argument
            // keeps OpenSSL's default provider available as a fallback. If the legacy provider is
            // not installed, the second parse simply fails too.
            OSSL_PROVIDER_try_load(nullptr, "legacy", 1);
            return true;
        }();
        (void)legacy;
        ERR_clear_error();
        parsed = PKCS12_parse(p12.get(), pass, &key, &certificate, &ca) == 1;
    }
    if (!parsed || !key || !certificate) {
        // The error text is fetched before the clean-up. The free functions accept null, so it
        // does not matter which of the three were set.
        const QString why = openSslErrors();
        EVP_PKEY_free(key);
        X509_free(certificate);
        sk_X509_pop_free(ca, X509_free);
        throw SigningError(QStringLiteral("Il file %1 non contiene una chiave di firma con il suo certificato%2")
                               .arg(name, why.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(why)));
    }
    std::vector<X509*> chain;
    // sk_X509_num gives -1 for a null stack, so a file without further certificates skips the
    // loop. Each certificate gets a reference of its own, because freeing the stack drops the
    // stack's.
    for (int i = 0; i < sk_X509_num(ca); ++i) {
        X509* c = sk_X509_value(ca, i);
        X509_up_ref(c);
        chain.push_back(c);
    }
    sk_X509_pop_free(ca, X509_free);
    // Built before the check on dates and use, so that a refusal frees the key and the
    // certificates through the destructor.
    SigningKey opened(key, certificate, std::move(chain), nullptr);
    const QString refusal = opened.info().refusal(now);
    if (!refusal.isEmpty())
        throw SigningError(refusal);
    return opened;
}

// --- PKCS#11 tokens ---------------------------------------------------------------------------

QString defaultPkcs11Module()
{
    // Has no slash, so Pkcs11Session leaves the search to the loader. p11-kit's proxy offers the
    // modules configured on the system as a single one.
    return QStringLiteral("p11-kit-proxy.so");
}

// Goes from the gravest state to the mildest: locked, one try left, few tries left, merely wrong.
// The two warnings appear only when the code blames the PIN; any other code gets the general
// message for the card.
QString pinFailureMessage(unsigned long ckr, bool countLow, bool finalTry, bool locked)
{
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
    switch (ckr) {
    case 0x30:    // CKR_DEVICE_ERROR
    case 0x32:    // CKR_DEVICE_REMOVED
    case 0xB0:    // CKR_SESSION_CLOSED
    case 0xB3:    // CKR_SESSION_HANDLE_INVALID
    case 0xE0:    // CKR_TOKEN_NOT_PRESENT
    case 0xE1:    // CKR_TOKEN_NOT_RECOGNIZED
        return QStringLiteral("La smart card è stata tolta o non risponde: reinseriscila e firma di nuovo");
    case 0x101:   // CKR_USER_NOT_LOGGED_IN
        return QStringLiteral("La smart card ha chiuso l'accesso con il PIN: firma di nuovo");
    // pkcs11ReturnValue gives 0 when the error queue held no code from the module.
    case 0:
        return QStringLiteral("La smart card non ha firmato (nessun motivo dato dal modulo)");
    default:
        return QStringLiteral("La smart card non ha firmato (errore PKCS#11 0x%1)").arg(ckr, 0, 16);
    }
}

namespace {

// Two lower-case digits for each byte: 01 AB becomes "01ab". locate lowers the id it is given in
// order to match this form.
QString hexId(const PKCS11_CERT& cert)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(cert.id), qsizetype(cert.id_len)).toHex());
}

// A null pointer gives an empty string, and the blanks around a label are dropped, so labels can
// be compared directly.
QString latin(const char* text)
{
    return QString::fromUtf8(text ? text : "").trimmed();
}

// Tokens that hold only the system's trusted authorities.
bool isTrustStore(const PKCS11_TOKEN& token)
{
    return latin(token.model) == QLatin1StringView("p11-kit-trust");
}

} // namespace

// Owns nothing: the pointers lead into the session's slot list and hold only until the next
// enumerate. info is a copy and outlives them.
struct Pkcs11Module::Located {
    PKCS11_SLOT* slot = nullptr;
    PKCS11_CERT* cert = nullptr;
    PKCS11_CERT* all = nullptr;   // every certificate of the token, for the chain
    unsigned int count = 0;
    CertificateInfo info;
};

// The session is opened from path_, so path_ has to be declared before session_ in the class. The
// module is loaded at once, and a missing one throws here.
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
    // Counts each id over all the tokens, to find those that do not name a single certificate.
    std::map<QString, int> idCount;
    for (unsigned int i = 0; i < session_->count; ++i) {
        PKCS11_SLOT& slot = session_->slotList[i];
        if (!slot.token || !slot.token->initialized || isTrustStore(*slot.token))
            continue;
        anyToken = true;
        PKCS11_CERT* certs = nullptr;
        unsigned int n = 0;
        // A token that does not list its certificates is passed over but still counts as present,
        // so the result can be an empty list instead of an exception.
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
    // Drops what the skipped tokens left in the queue, so that it does not surface in a later
    // message.
    ERR_clear_error();
    if (!anyToken)
        throw SigningError(QStringLiteral("Nessuna smart card o chiavetta di firma trovata: inseriscila nel lettore "
                                          "e riprova"));
    // Has to wait for the full list, since a duplicate may sit on a later token. Two cards that
    // both hold id 01 are listed as "<label>/01" each, a form that locate takes apart again.
    for (CertificateInfo& info : list)
        if (idCount[info.id] > 1)
            info.id = info.token + QLatin1Char('/') + info.id;
    sortForSigning(list);
    return list;
}

Pkcs11Module::Located Pkcs11Module::locate(const QString& certificateId, const QDateTime& now)
{
    // A fresh look at the readers, so that a card put in since the last call is found.
    session_->enumerate();
    // Splits at the last slash, because a label may contain one and a hex id cannot: "A/B/01"
    // means id 01 on the token "A/B".
    const qsizetype slash = certificateId.lastIndexOf(QLatin1Char('/'));
    // A null label, as opposed to an empty one, means that none was given, and then every token is
    // searched.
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
        // Authorities are left out as in certificates, so an issuer stored under the same id does
        // not make the choice ambiguous.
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
    // With several matches none is picked: the user has to name the card.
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

// Applies the same search and refusals as open but never logs in, so a wrong choice can be
// reported before a PIN is asked for.
CertificateInfo Pkcs11Module::check(const QString& certificateId, const QDateTime& now)
{
    return locate(certificateId, now).info;
}

SigningKey Pkcs11Module::open(const QString& certificateId, const Secret& pin, const QDateTime& now)
{
    const Located found = locate(certificateId, now);
    const CertificateInfo& info = found.info;

    PKCS11_TOKEN* token = found.slot->token;
    // Said without a login attempt, which a locked card would refuse anyway.
    if (token->userPinLocked)
        throw SigningError(pinFailureMessage(0, false, false, true));
    // One login, never repeated: a card locks after a few wrong PINs. A reader with its own
    // keypad takes the PIN there when none was typed.
    const bool padReader = token->secureLogin && pin.isEmpty();
    ERR_clear_error();
    // The 0 asks for the user's login, not the security officer's. A null PIN tells libp11 to let
    // the reader's keypad take it.
    if (PKCS11_login(found.slot, 0, padReader ? nullptr : pin.data()) != 0) {
        // Read now, because enumerate clears the error queue. The label on the next line is copied
        // for a like reason: token points into the slot list that enumerate releases.
        const unsigned long ckr = pkcs11ReturnValue();
        const QString label = latin(token->label);
        // The token's PIN flags as they are after the refusal.
        bool countLow = false, finalTry = false, locked = false;
        // This second look only refines the message. If it fails, the flags stay false and the
        // return value alone decides the text.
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

    // The private key is looked for only after the login, since cards commonly hide private
    // objects until then.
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
    // Stops at a certificate that issued itself, when no issuer is found, or after 8 steps, which
    // also ends a circle of certificates that issue one another. For a signer issued by A, itself
    // issued by a root, the chain is A and then the root.
    for (int depth = 0; depth < 8 && X509_check_issued(last, last) != X509_V_OK; ++depth) {
        X509* issuer = nullptr;
        for (unsigned int c = 0; c < found.count && !issuer; ++c)
            if (found.all[c].x509 && found.all[c].x509 != last && X509_check_issued(found.all[c].x509, last) == X509_V_OK)
                issuer = found.all[c].x509;
        if (!issuer)
            break;
        // The slot list keeps its own reference; this one lets the chain outlive the list.
        X509_up_ref(issuer);
        chain.push_back(issuer);
        last = issuer;
    }
    X509* certificate = found.cert->x509;
    // SigningKey frees its certificate, so it needs a reference beside the one the slot list
    // holds.
    X509_up_ref(certificate);
    ERR_clear_error();
    // Sharing session_ keeps the module loaded even if this Pkcs11Module is destroyed before the
    // key.
    return SigningKey(key, certificate, std::move(chain), session_);
}

} // namespace report

#pragma once

// Where a signature's key comes from: a PKCS#12 file (.p12, .pfx) or a smart card or USB token
// through a PKCS#11 module. Either way the key is opened, and its PIN or password checked,
// before anything is written; a token's key never leaves the token.
//
// Every failure throws SigningError with a message for the user, in Italian like the rest of
// what the firm files.

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace sign {

class SigningError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    explicit SigningError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// A PIN or password: kept in one buffer that is wiped when it goes. Never logged, never shown.
class Secret {
public:
    Secret() = default;
    explicit Secret(QByteArray bytes) : bytes_(std::move(bytes)) {}
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    Secret(Secret&& other) noexcept : bytes_(std::move(other.bytes_)) {}
    Secret& operator=(Secret&& other) noexcept;
    ~Secret() { wipe(); }

    // From text typed by the user; wipes the QString's own buffer too.
    static Secret fromText(QString& text);

    const char* data() const { return bytes_.constData(); }
    int size() const { return int(bytes_.size()); }
    bool isEmpty() const { return bytes_.isEmpty(); }
    void wipe();

private:
    QByteArray bytes_;
};

// What the signing dialog and --list-certificates show of a certificate.
struct CertificateInfo {
    QString id;            // a token's certificate: the hex CKA_ID; a file's: empty
    QString token;         // the token's label (a file's: its name)
    QString holder;        // the subject's common name, or given name and surname
    QString taxCode;       // the subject's serialNumber, as the certificate writes it ("TINIT-...")
    QString issuer;        // the issuer's common name (or organisation)
    QDateTime notBefore, notAfter;   // UTC
    bool nonRepudiation = false;     // a signing certificate: keyUsage has nonRepudiation
    bool ca = false;                 // an authority's certificate, never a signer's

    // Why this certificate cannot sign at `now` (expired, not yet valid, not for signing),
    // naming it; empty when it can.
    QString refusal(const QDateTime& now) const;
    // "MARIO ROSSI (RSSMRA80A01H501U)", for messages.
    QString shownName() const;
};

CertificateInfo describeCertificate(X509* certificate);

// Certificates as the dialog lists them: signing certificates first, then by holder; expired
// ones stay in the list (shown, not selectable).
void sortForSigning(std::vector<CertificateInfo>& list);

// The date as the page and the messages write it: 15/03/2024.
QString italianDate(const QDateTime& utc);

class Pkcs11Session;

// An opened key, ready to sign: its certificate checked and, for a token, the user logged in.
class SigningKey {
public:
    ~SigningKey();
    SigningKey(SigningKey&&) noexcept;
    SigningKey& operator=(SigningKey&&) noexcept;

    X509* certificate() const { return certificate_; }
    const std::vector<X509*>& chain() const { return chain_; }   // issuers, signer excluded
    EVP_PKEY* key() const { return key_; }
    const CertificateInfo& info() const { return info_; }
    bool onToken() const { return session_ != nullptr; }

    // The signature (SHA-256) of these bytes, made where the key lives. A token that fails
    // (pulled out, not responding) throws SigningError saying so.
    QByteArray sign(const QByteArray& data) const;

private:
    friend SigningKey openPkcs12(const QString&, const Secret&, const QDateTime&);
    friend class Pkcs11Module;
    SigningKey(EVP_PKEY* key, X509* certificate, std::vector<X509*> chain, std::shared_ptr<Pkcs11Session> session);

    EVP_PKEY* key_ = nullptr;
    X509* certificate_ = nullptr;
    std::vector<X509*> chain_;
    CertificateInfo info_;
    std::shared_ptr<Pkcs11Session> session_;   // keeps the module loaded and the user logged in
};

// Opens the key of a PKCS#12 file; the password is checked against the file's MAC first, so
// that a wrong one says so. A certificate that cannot sign at `now` is refused, and so is a path
// that is not a regular file (never opened: a FIFO does not block), a file over 1 MiB or with
// bytes after its structure, and one asking for more than 10 000 000 key-derivation rounds.
SigningKey openPkcs12(const QString& path, const Secret& password, const QDateTime& now = QDateTime::currentDateTimeUtc());

// The checks openPkcs12 makes of the path before reading it, for asking the password only after:
// throws when it does not exist, is not a regular file or is over 1 MiB.
void checkCertificateFile(const QString& path);

// The module offered when the user names none: p11-kit's proxy, which reaches OpenSC and every
// other module registered on the system.
QString defaultPkcs11Module();

// A PKCS#11 module and its tokens. Listing needs no PIN; open() logs in once and never retries.
class Pkcs11Module {
public:
    // Throws, saying which, when the module is missing, is not a PKCS#11 module, or is one whose
    // start-up fails.
    explicit Pkcs11Module(const QString& modulePath = defaultPkcs11Module());
    ~Pkcs11Module();
    Pkcs11Module(const Pkcs11Module&) = delete;
    Pkcs11Module& operator=(const Pkcs11Module&) = delete;

    // The certificates of every token present that have a private key beside them (or may have:
    // keys that show only after login count), authorities' certificates left out. Throws when
    // no token is present.
    std::vector<CertificateInfo> certificates();

    // The certificate with this id ("01", the hex CKA_ID; "<token label>/01" when two tokens
    // share an id), checked without a PIN: throws when no token is present, the certificate is
    // not on one, or it cannot sign at `now`. Ask for the PIN only after this.
    CertificateInfo check(const QString& certificateId, const QDateTime& now = QDateTime::currentDateTimeUtc());

    // Checks the certificate as check() does, then logs in once with the PIN and opens its key.
    // An empty PIN is refused before the card sees it, unless the reader has its own keypad.
    SigningKey open(const QString& certificateId, const Secret& pin, const QDateTime& now = QDateTime::currentDateTimeUtc());

    const QString& path() const { return path_; }

private:
    struct Located;
    Located locate(const QString& certificateId, const QDateTime& now);

    QString path_;
    std::shared_ptr<Pkcs11Session> session_;
};

// Where a key is: a PKCS#12 file, or a certificate (its hex id) on a token of an opened module.
struct KeyPlace {
    QString file;                     // the .p12 or .pfx; empty for a token's certificate
    Pkcs11Module* tokens = nullptr;
    QString certificateId;
};

// Opens the key at `place`, the one way the program and the tools open one: what can be checked
// without the password or PIN is checked first (the file is there, regular and small; the token
// and the certificate are present and it can sign at `now`), and only then is `askSecret` called,
// once, and the key opened with it; an empty PIN is refused before the card sees it and a refused
// one is never tried again.
SigningKey openSigningKey(const KeyPlace& place, const std::function<Secret()>& askSecret,
                          const QDateTime& now = QDateTime::currentDateTimeUtc());

// The message for a refused login, from the PKCS#11 return value and the token's PIN flags.
QString pinFailureMessage(unsigned long ckr, bool countLow, bool finalTry, bool locked);

// The message for a token that failed while signing.
QString tokenFailureMessage(unsigned long ckr);

} // namespace sign

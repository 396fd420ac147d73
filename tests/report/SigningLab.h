#pragma once

// A throw-away signing set-up in a temporary folder, made with the system's tools: a root CA and
// an intermediate CA; signers issued by the intermediate (valid, expired, one without the
// non-repudiation usage); PKCS#12 files of them; a SoftHSM token holding the valid signer's key
// and certificate, the authentication certificate and the intermediate CA; an NSS database that
// trusts only the root, for pdfsig; and a timestamp authority for `openssl ts -reply`.
//
// Making it costs seconds of key generation, so ctest makes it once per run (the fixture test
// signing_lab_setup, into DIKELON_SIGNING_LAB) and each test copies that into its own folder: the
// token and the timestamp serial change as tests use them. A test run alone without a recent
// shared set-up makes its own.

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <stdexcept>

class SigningLab {
public:
    static constexpr const char* softHsmModule = "/usr/lib/softhsm/libsofthsm2.so";
    static constexpr const char* pin = "1234";
    static constexpr const char* password = "segreto";
    static constexpr const char* holder = "MARIO ROSSI";
    static constexpr const char* taxCode = "RSSMRA80A01H501U";

    // A copy of the shared set-up when there is a recent one, else builds everything; throws
    // std::runtime_error naming the command that failed. Sets SOFTHSM2_CONF for this process, so
    // that SoftHSM (directly or through p11-kit) sees the token.
    explicit SigningLab(const QString& shared = sharedFolder())
    {
        if (!dir_.isValid())
            throw std::runtime_error("no temporary folder");
        // The certificates live ten days; a shared set-up from a day ago is made again.
        const QFileInfo made(shared);
        if (!shared.isEmpty() && made.isDir() && made.lastModified().secsTo(QDateTime::currentDateTime()) < 86400)
            copyFrom(shared);
        else
            build();
        writeConfigs();
    }

    // Where ctest's fixture puts the shared set-up; empty when none is known.
    static QString sharedFolder()
    {
#ifdef DIKELON_SIGNING_LAB
        return QStringLiteral(DIKELON_SIGNING_LAB);
#else
        return {};
#endif
    }

    // Makes the shared set-up in `folder`, replacing one there, whole or not at all.
    static void makeShared(const QString& folder)
    {
        const SigningLab lab(QString{});
        const QString next = folder + QStringLiteral(".new");
        QDir(next).removeRecursively();
        copyTree(lab.dir_.path(), next);
        QDir(folder).removeRecursively();
        if (!QDir().rename(next, folder))
            throw std::runtime_error(QStringLiteral("cannot put %1 in place").arg(folder).toStdString());
    }

private:
    void build()
    {
        write("ext.cnf", "[ca]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
                         "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n"
                         "[signer]\nbasicConstraints=CA:FALSE\nkeyUsage=critical,nonRepudiation\n"
                         "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n"
                         "[auth]\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\n"
                         "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n"
                         "[tsa]\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                         "extendedKeyUsage=critical,timeStamping\n"
                         "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n");
        openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "root.key", "-out", "root.pem", "-days",
                 "30", "-subj", "/CN=Dikelon Test Root CA/O=Prova", "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
        issue("inter", "/CN=Dikelon Test Firma CA/O=Prova", "root", "ca", "30");
        issue("signer", QStringLiteral("/CN=%1/serialNumber=TINIT-%2/C=IT").arg(holder, taxCode), "inter", "signer", "10");
        issue("expired", QStringLiteral("/CN=%1/serialNumber=TINIT-%2/C=IT").arg(holder, taxCode), "inter", "signer", "-1");
        issue("auth", QStringLiteral("/CN=%1 (autenticazione)/serialNumber=TINIT-%2/C=IT").arg(holder, taxCode), "inter",
              "auth", "10");
        issue("tsa", "/CN=Dikelon Test TSA/O=Prova", "inter", "tsa", "10");
        concat("chain.pem", {"inter.pem", "root.pem"});
        for (const char* name : {"signer", "expired", "auth"})
            openssl({"pkcs12", "-export", "-in", QStringLiteral("%1.pem").arg(name), "-inkey",
                     QStringLiteral("%1.key").arg(name), "-certfile", "chain.pem", "-out",
                     QStringLiteral("%1.p12").arg(name), "-passout", QStringLiteral("pass:%1").arg(password)});

        // The token.
        QDir(dir_.path()).mkpath("tokens");
        writeConfigs();
        run("softhsm2-util", {"--init-token", "--free", "--label", "Firma", "--pin", pin, "--so-pin", "5678"});
        for (const auto& [name, id] : {std::pair{"signer", "01"}, std::pair{"auth", "03"}}) {
            openssl({"pkcs8", "-topk8", "-nocrypt", "-in", QStringLiteral("%1.key").arg(name), "-out",
                     QStringLiteral("%1.p8").arg(name)});
            run("softhsm2-util", {"--import", path(QStringLiteral("%1.p8").arg(name)), "--token", "Firma", "--id", id,
                                  "--label", name, "--pin", pin});
        }
        for (const auto& [name, id] : {std::pair{"signer", "01"}, std::pair{"inter", "02"}, std::pair{"auth", "03"}}) {
            openssl({"x509", "-in", QStringLiteral("%1.pem").arg(name), "-outform", "DER", "-out",
                     QStringLiteral("%1.der").arg(name)});
            run("pkcs11-tool", {"--module", softHsmModule, "--login", "--pin", pin, "--write-object",
                                path(QStringLiteral("%1.der").arg(name)), "--type", "cert", "--id", id, "--label", name});
        }

        // pdfsig's trust: the root alone, and no PKCS#11 module in the database.
        QDir(dir_.path()).mkpath("nss");
        run("certutil", {"-N", "-d", nssDb(), "--empty-password"});
        run("certutil", {"-A", "-d", nssDb(), "-n", "Dikelon Test Root CA", "-t", "CT,C,C", "-i", path("root.pem")});
        write("tsa.serial", "01\n");
    }

    // The files that name this folder, written for the folder the set-up is in now.
    void writeConfigs()
    {
        write("softhsm2.conf", QStringLiteral("directories.tokendir = %1\nobjectstore.backend = file\nlog.level = ERROR\n")
                                   .arg(path("tokens"))
                                   .toUtf8());
        qputenv("SOFTHSM2_CONF", path("softhsm2.conf").toUtf8());
        write("tsa.cnf", QStringLiteral("[tsa]\ndefault_tsa = tsa_config\n[tsa_config]\nserial = %1\n"
                                        "default_policy = 1.2.3.4.1\nother_policies = 1.2.3.4.5\n"
                                        "signer_digest = sha256\ndigests = sha256\naccuracy = secs:1\nordering = yes\ntsa_name = no\n"
                                        "ess_cert_id_chain = no\ness_cert_id_alg = sha256\n")
                             .arg(path("tsa.serial"))
                             .toUtf8());
    }

    void copyFrom(const QString& shared) { copyTree(shared, dir_.path()); }

    static void copyTree(const QString& from, const QString& to)
    {
        QDir().mkpath(to);
        QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo entry(it.next());
            const QString target = to + u'/' + QDir(from).relativeFilePath(entry.filePath());
            if (entry.isDir() ? !QDir().mkpath(target) : !QFile::copy(entry.filePath(), target))
                throw std::runtime_error(QStringLiteral("cannot copy %1").arg(entry.filePath()).toStdString());
        }
    }

public:

    // Puts one more signer's key and certificate on the token (the expired one, for a list that
    // shows it).
    void addToToken(const char* name, const char* id) const
    {
        openssl({"pkcs8", "-topk8", "-nocrypt", "-in", QStringLiteral("%1.key").arg(name), "-out",
                 QStringLiteral("%1.p8").arg(name)});
        run("softhsm2-util", {"--import", path(QStringLiteral("%1.p8").arg(name)), "--token", "Firma", "--id", id,
                              "--label", name, "--pin", pin});
        openssl({"x509", "-in", QStringLiteral("%1.pem").arg(name), "-outform", "DER", "-out",
                 QStringLiteral("%1.der").arg(name)});
        run("pkcs11-tool", {"--module", softHsmModule, "--login", "--pin", pin, "--write-object",
                            path(QStringLiteral("%1.der").arg(name)), "--type", "cert", "--id", id, "--label", name});
    }

    // Whether the token says few PIN tries are left: SoftHSM says so after any wrong login (an
    // empty PIN included) until the next right one, the way a card counts down its tries.
    bool pinCountLow() const
    {
        const QByteArray listing = run("pkcs11-tool", {"--module", softHsmModule, "--list-token-slots"});
        if (!listing.contains("token label        : Firma"))
            throw std::runtime_error("pkcs11-tool does not list the token");
        return listing.contains("user PIN count low");
    }
    // One right login, which sets the count back.
    void logInOnce() const
    {
        run("pkcs11-tool", {"--module", softHsmModule, "--login", "--pin", pin, "--list-objects"});
    }

    // What is wrong with a signed file: pdfsig (trusting only the root) must call the signature a
    // valid, trusted ETSI.CAdES.detached one by the test's signer covering the whole file, and
    // qpdf must read it without complaint. Empty when all holds.
    QString signatureProblems(const QString& file) const
    {
        int code = 0;
        const QString verdict = QString::fromUtf8(run("pdfsig", {"-nssdir", nssDb(), file}, &code));
        for (const QString& expected : {QStringLiteral("Signature Validation: Signature is Valid."),
                                        QStringLiteral("Certificate Validation: Certificate is Trusted."),
                                        QStringLiteral("Signature Type: ETSI.CAdES.detached"),
                                        QStringLiteral("Total document signed"),
                                        QStringLiteral("Signer Certificate Common Name: %1").arg(holder)})
            if (!verdict.contains(expected))
                return QStringLiteral("pdfsig does not say \"%1\":\n%2").arg(expected, verdict);
        if (code != 0)
            return QStringLiteral("pdfsig ended with %1:\n%2").arg(code).arg(verdict);
        const QByteArray check = run("qpdf", {"--check", file}, &code);
        if (code != 0)
            return QStringLiteral("qpdf --check: %1").arg(QString::fromUtf8(check));
        return {};
    }

    QString path(const QString& name) const { return dir_.filePath(name); }
    QString p12(const char* name = "signer") const { return path(QStringLiteral("%1.p12").arg(name)); }
    QString nssDb() const { return QStringLiteral("sql:") + path("nss"); }

    // Runs a program; throws when it fails. The output of both channels, for checks.
    QByteArray run(const QString& program, const QStringList& args, int* exitCode = nullptr) const
    {
        QProcess p;
        p.setWorkingDirectory(dir_.path());
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(program, args);
        if (!p.waitForFinished(120000))
            throw std::runtime_error(QStringLiteral("%1 did not finish").arg(program).toStdString());
        const QByteArray out = p.readAll();
        if (exitCode) {
            *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : 128 + p.exitCode();
            return out;
        }
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            throw std::runtime_error(QStringLiteral("%1 %2 failed: %3")
                                         .arg(program, args.join(' '), QString::fromLocal8Bit(out))
                                         .toStdString());
        return out;
    }

    QByteArray openssl(const QStringList& args) const { return run("openssl", args); }

    // What `openssl ts -reply` answers to a timestamp query.
    QByteArray timestampReply(const QByteArray& query) const
    {
        write("query.tsq", query);
        openssl({"ts", "-reply", "-config", path("tsa.cnf"), "-queryfile", "query.tsq", "-signer", "tsa.pem",
                 "-inkey", "tsa.key", "-chain", "chain.pem", "-out", "reply.tsr"});
        QFile f(path("reply.tsr"));
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }

    void write(const QString& name, const QByteArray& bytes) const
    {
        QFile f(path(name));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
            throw std::runtime_error(QStringLiteral("cannot write %1").arg(name).toStdString());
    }

private:
    void issue(const QString& name, const QString& subject, const QString& issuer, const QString& profile,
               const QString& days)
    {
        openssl({"req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".csr",
                 "-subj", subject});
        openssl({"x509", "-req", "-in", name + ".csr", "-CA", issuer + ".pem", "-CAkey", issuer + ".key",
                 "-CAcreateserial", "-out", name + ".pem", "-days", days, "-extfile", "ext.cnf", "-extensions",
                 profile});
    }

    void concat(const QString& name, const QStringList& parts)
    {
        QByteArray all;
        for (const QString& part : parts) {
            QFile f(path(part));
            f.open(QIODevice::ReadOnly);
            all += f.readAll();
        }
        write(name, all);
    }

    QTemporaryDir dir_;
};

// dikelon-pdf DIR OUT.pdf [--pages LIST] [--sign (--p12 FILE | [--pkcs11-module PATH] --certificate ID)
//             [--reason TEXT] [--location TEXT] [--tsa URL]]
// dikelon-pdf --list-certificates [--pkcs11-module PATH]
// dikelon-pdf --issue [--pages LIST] [--sign ...] DIR
// dikelon-pdf --rebuild-register DIR
//
// Builds the declarations from DIR/Moduli/Modula1.frf (or, when DIR has none, the installed
// template) over DIR/Tabelle/Titolare.dat and DIR/Tabelle/Clienti.dat (each when it exists) and
// writes the pages to OUT.pdf, signed when asked. A PIN or password is read from the terminal
// without echo, or from standard input when it is not a terminal; never from the command line.
// With --issue, issues the declarations of those pages into DIR/Archivio/<year>/ and adds them to
// the register DIR/Tabelle/Dichiarazioni.dat, printing each number and file; with --sign, each
// is signed with the one key opened before the first. With --rebuild-register, rebuilds the
// register from the archive's files, keeping the old one aside. Both hold the data folder's lock,
// as the program does while it runs: when another copy (the program, or this tool) holds it,
// nothing is done.
// Errors go to standard error with exit status 1.

#include "report/Archive.h"
#include "report/Declaration.h"
#include "report/Files.h"
#include "report/FolderInUse.h"
#include "report/PageRanges.h"
#include "report/PdfExport.h"
#include "report/SignedPdf.h"
#include "report/SigningKey.h"
#include "report/TReport.h"
#include "report/TemplateFolder.h"
#include "report/Timestamp.h"
#include "store/Backup.h"
#include "store/FolderLock.h"
#include "store/SafeSave.h"
#include "store/TableFile.h"
#include "store/TvdqBinaryStreamFormat.h"
#include "store/TableSchemas.h"
#include "store/TvdqMemTable.h"

#include "DikelonVersion.h"

#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTextStream>

#include <openssl/crypto.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <limits>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <termios.h>
#include <unistd.h>

namespace {

int failWith(const QString& message)
{
    QTextStream(stderr) << "dikelon-pdf: " << message << Qt::endl;
    return 1;
}

// One line from standard input: typed on the terminal without echo, or piped in.
report::Secret readSecret(const QString& prompt)
{
    const bool terminal = ::isatty(STDIN_FILENO);
    termios saved{};
    if (terminal) {
        QTextStream(stderr) << prompt << Qt::flush;
        ::tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    QByteArray line(1024, '\0');
    int n = 0;
    for (int c; n < line.size() && (c = std::fgetc(stdin)) != EOF && c != '\n';)
        line[n++] = char(c);
    if (terminal)
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    if (n > 0 && line[n - 1] == '\r')
        --n;
    report::Secret secret(line.left(n));
    OPENSSL_cleanse(line.data(), std::size_t(line.size()));
    return secret;
}

QString validity(const report::CertificateInfo& c)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (c.notAfter.isValid() && now > c.notAfter)
        return QStringLiteral("scaduto");
    if (c.notBefore.isValid() && now < c.notBefore)
        return QStringLiteral("non ancora valido");
    if (!c.nonRepudiation)
        return QStringLiteral("non per la firma");
    return QStringLiteral("firma");
}

int listCertificates(const QString& module)
{
    report::Pkcs11Module tokens(module);
    const std::vector<report::CertificateInfo> list = tokens.certificates();
    if (list.empty())
        return failWith(QStringLiteral("la smart card non ha certificati"));
    QTextStream out(stdout);
    out << "ID\tTitolare\tCodice fiscale\tEmesso da\tValido fino al\tUso\n";
    for (const report::CertificateInfo& c : list)
        out << c.id << '\t' << c.holder << '\t' << c.taxCode << '\t' << c.issuer << '\t'
            << report::italianDate(c.notAfter) << '\t' << validity(c) << '\n';
    return 0;
}

// Why this copy may not write into the data folder whose lock it has just tried to take; empty
// when it holds the lock.
QString lockRefusal(const store::FolderLock& lock, const QString& tables, report::LockedFor what)
{
    if (lock.state() == store::FolderLock::State::HeldByOther)
        return report::folderInUseMessage(tables, lock.holder(), what);
    if (lock.state() == store::FolderLock::State::Unavailable)
        return report::folderLockFailedMessage(tables, lock.error(), what);
    return {};
}

// What a look at the archive found and changed in the register, on standard error.
void tellCheck(const report::ArchiveCheck& check)
{
    for (const QString& line : report::archiveCheckLines(check, std::numeric_limits<int>::max()))
        QTextStream(stderr) << "dikelon-pdf: " << line << Qt::endl;
}

// On a terminal, a line that says how far a long reading of the archive is, written over itself
// (count, rate, time left); elsewhere nothing. The reading runs on a thread of its own meanwhile.
report::ReadFiles terminalProgress(const QString& what)
{
    return [what](const std::function<void()>& read, report::ReadingProgress& progress) {
        if (!::isatty(STDERR_FILENO)) {
            read();
            return;
        }
        std::atomic<bool> finished{false};
        std::exception_ptr failure;
        std::thread worker;
        try {
            worker = std::thread([&] {
                try {
                    read();
                } catch (...) {
                    failure = std::current_exception();
                }
                finished = true;
            });
        } catch (const std::system_error&) {
            read();
            return;
        }
        QElapsedTimer clock;
        clock.start();
        // At once, then five times a second until the end.
        for (bool first = true; first || !finished; first = false) {
            if (!first)
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            // The first line once the files are counted, if that is quick.
            for (int wait = 0; first && progress.total < 0 && !finished && wait < 40; ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const int done = progress.done, total = progress.total;
            const double seconds = double(clock.elapsed()) / 1000;
            if (total < 0) {
                QTextStream(stderr) << '\r' << what << ": conteggio dei file…" << "\x1b[K" << Qt::flush;
                continue;
            }
            QString line = QStringLiteral("%1: %2 di %3 file (%4%)")
                               .arg(what)
                               .arg(done)
                               .arg(total)
                               .arg(total > 0 ? qint64(done) * 100 / total : 100);
            if (done > 0 && seconds > 0.5) {
                const double rate = done / seconds;
                const qint64 left = qint64((total - done) / rate + 0.5);
                line += QStringLiteral(", %1 file/s, %2:%3 alla fine")
                            .arg(qint64(rate + 0.5))
                            .arg(left / 60)
                            .arg(left % 60, 2, 10, QLatin1Char('0'));
            }
            QTextStream(stderr) << '\r' << line << "\x1b[K" << Qt::flush;
        }
        worker.join();
        QTextStream(stderr) << "\r\x1b[K" << Qt::flush;
        if (failure)
            std::rethrow_exception(failure);
    };
}

// Rebuilds the register from the archive's files, the old one kept aside, and says what it did.
int rebuildRegister(const QString& dir, store::TvdqBinaryStreamFormat& format)
{
    const QString registerPath = report::registerTablePath(dir);
    const std::filesystem::path registerFile = report::localPath(registerPath);
    store::TvdqMemTable reg("TabellaDichiarazioni", store::dichiarazioniFields());
    const store::FileIdentity identity = store::identityOf(registerFile);
    if (QFile::exists(registerPath)) {
        try {
            reg.LoadFromFileViaFormat(registerFile, format);
        } catch (const store::Error& e) {
            // What could be read still tells which files were changed or are gone.
            QTextStream(stderr) << "dikelon-pdf: " << e.what() << '\n'
                                << "dikelon-pdf: "
                                << QStringLiteral("il registro delle dichiarazioni %1 non si è potuto leggere per intero "
                                                  "(%2 righe lette): è ricostruito dai file dell'archivio.")
                                       .arg(registerPath)
                                       .arg(reg.recordCount())
                                << Qt::endl;
        }
    }
    const std::optional<report::RegisterRebuild> rebuilt =
        report::rebuildRegister(reg, dir, terminalProgress(QStringLiteral("Lettura dell'archivio")));
    if (!rebuilt)
        return failWith(QStringLiteral("la lettura dell'archivio si è fermata: il registro non è stato ricostruito"));
    const QString kept = report::keepRegisterAside(dir);
    try {
        report::confirmFolderLock(dir + QStringLiteral("Tabelle"), report::LockedFor::Rebuilding);
        QDir(dir).mkpath(QStringLiteral("Tabelle"));
        try {
            store::backUpBeforeSave(registerFile, report::localPath(dir + QStringLiteral("Tabelle/Backup")),
                                    store::localDate());
        } catch (const store::Error& e) {
            QTextStream(stderr) << "dikelon-pdf: no backup of " << registerPath << ": " << e.what() << Qt::endl;
        }
        store::FileIdentity written;
        store::saveToFileChecked(reg, registerFile, format, identity, written);
    } catch (...) {
        // Not replaced: the old register is still at its own name.
        if (!kept.isEmpty() && store::identityOf(report::localPath(kept)) == store::identityOf(registerFile))
            QFile::remove(kept);
        throw;
    }
    QTextStream out(stdout);
    out << QStringLiteral("Registro delle dichiarazioni %1 ricostruito dai file di %2:")
               .arg(registerPath, report::archiveFolder(dir))
        << '\n';
    for (const QString& line : report::registerRebuildLines(*rebuilt, std::numeric_limits<int>::max()))
        out << line << '\n';
    if (!kept.isEmpty())
        out << QStringLiteral("Il registro precedente è conservato come %1.").arg(kept) << '\n';
    return 0;
}

// Issues the declarations of `pages` (all when empty), as the preview's "Emetti" does.
int issue(const QString& dir, const QString& modulePath, store::TvdqMemTable& impresa, store::TvdqMemTable& clienti,
          store::TvdqBinaryStreamFormat& format, const std::vector<int>& pages,
          std::function<std::optional<report::IssueSigning>()> signing)
{
    const QString registerPath = report::registerTablePath(dir);
    const std::filesystem::path registerFile = report::localPath(registerPath);
    store::TvdqMemTable reg("TabellaDichiarazioni", store::dichiarazioniFields());
    store::FileIdentity identity = store::identityOf(registerFile);
    auto load = [&] {
        identity = store::identityOf(registerFile);
        if (!QFile::exists(registerPath))
            return;
        try {
            reg.LoadFromFileViaFormat(registerFile, format);
        } catch (const store::Error& e) {
            throw std::runtime_error(QStringLiteral("%1\nIl registro delle dichiarazioni %2 non si può leggere per "
                                                    "intero: nessuna dichiarazione è stata emessa. Aprire Dikelon, che "
                                                    "lo conserva a parte e lo riprende dall'archivio, o ricostruirlo "
                                                    "con dikelon-pdf --rebuild-register %3.")
                                         .arg(QString::fromUtf8(e.what()), registerPath, dir)
                                         .toStdString());
        }
    };
    load();
    // Declarations written by a run that did not finish go back into the register first.
    tellCheck(report::checkArchive(reg, dir, terminalProgress(QStringLiteral("Lettura dell'archivio"))));

    bool backupTold = false;
    report::IssueSetup setup;
    setup.dataDir = dir;
    setup.templatePath = modulePath;
    setup.firm = &impresa;
    setup.customers = &clienti;
    setup.reg = &reg;
    setup.signing = std::move(signing);
    setup.saveRegister = [&] {
        report::confirmFolderLock(dir + QStringLiteral("Tabelle"), report::LockedFor::Saving);
        QDir(dir).mkpath(QStringLiteral("Tabelle"));
        try {
            store::backUpBeforeSave(registerFile, report::localPath(dir + QStringLiteral("Tabelle/Backup")),
                                    store::localDate());
        } catch (const store::Error& e) {
            if (!std::exchange(backupTold, true))
                QTextStream(stderr) << "dikelon-pdf: no backup of " << registerPath << ": " << e.what() << Qt::endl;
        }
        for (int round = 1;; ++round) {
            store::FileIdentity written;
            try {
                store::saveToFileChecked(reg, registerFile, format, identity, written);
                identity = written;
                return;
            } catch (const store::FileChangedError&) {
                if (round == 5)
                    throw;
            }
            // Saved meanwhile by another copy: every declaration is in the archive, ours too.
            load();
            tellCheck(report::checkArchive(reg, dir));
        }
    };
    std::vector<report::IssuedDeclaration> issued;
    QTextStream out(stdout);
    try {
        report::issueDeclarations(setup, pages, issued);
    } catch (...) {
        for (const report::IssuedDeclaration& d : issued)
            out << report::declarationNumberText(d.number, d.year) << '\t' << report::archiveFolder(dir) + d.file << '\n';
        out.flush();
        throw;
    }
    for (const report::IssuedDeclaration& d : issued)
        out << report::declarationNumberText(d.number, d.year) << '\t' << report::archiveFolder(dir) + d.file << '\n';
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::fputs("dikelon-pdf " DIKELON_VERSION "\n", stdout);
        return 0;
    }
    // No window: the pages are drawn straight into the PDF.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Writes the declarations of the data folder DIR (the one holding Tabelle/) to OUT.pdf (PDF/A-1b),\n"
        "signed with --sign. The template is DIR/Moduli/Modula1.frf, or the installed one when DIR has none.\n"
        "A PIN or password is asked on the terminal, or read from standard input when it is not one."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("DIR"), QStringLiteral("The data folder (Tabelle/, and Moduli/ for a template of its own)."));
    parser.addPositionalArgument(QStringLiteral("OUT.pdf"), QStringLiteral("The PDF to write."));
    const QCommandLineOption pagesOption(QStringLiteral("pages"), QStringLiteral("Only these pages, e.g. 1,3,5-12."),
                                         QStringLiteral("LIST"));
    const QCommandLineOption signOption(QStringLiteral("sign"), QStringLiteral("Sign the PDF (PAdES)."));
    const QCommandLineOption p12Option(QStringLiteral("p12"), QStringLiteral("Sign with this PKCS#12 file (.p12, .pfx)."),
                                       QStringLiteral("FILE"));
    const QCommandLineOption moduleOption(
        QStringLiteral("pkcs11-module"),
        QStringLiteral("The smart card's PKCS#11 module (default %1).").arg(report::defaultPkcs11Module()),
        QStringLiteral("PATH"));
    const QCommandLineOption certificateOption(QStringLiteral("certificate"),
                                               QStringLiteral("Sign with the token's certificate of this ID "
                                                              "(see --list-certificates)."),
                                               QStringLiteral("ID"));
    const QCommandLineOption listOption(QStringLiteral("list-certificates"),
                                        QStringLiteral("List the certificates of the smart cards present."));
    const QCommandLineOption reasonOption(QStringLiteral("reason"),
                                          QStringLiteral("The signature's reason (default \"Dichiarazione di conformità\")."),
                                          QStringLiteral("TEXT"));
    const QCommandLineOption locationOption(QStringLiteral("location"),
                                            QStringLiteral("Where it is signed (default: the declaration's place)."),
                                            QStringLiteral("TEXT"));
    const QCommandLineOption tsaOption(QStringLiteral("tsa"), QStringLiteral("Add a timestamp from this RFC 3161 service."),
                                       QStringLiteral("URL"));
    const QCommandLineOption issueOption(QStringLiteral("issue"),
                                         QStringLiteral("Issue the declarations into DIR/Archivio/<year>/, numbered in "
                                                        "the register, instead of writing OUT.pdf; with --sign, each "
                                                        "one signed (one PIN or password for all)."));
    const QCommandLineOption rebuildOption(QStringLiteral("rebuild-register"),
                                           QStringLiteral("Rebuild the register DIR/Tabelle/Dichiarazioni.dat from the "
                                                          "files of DIR/Archivio/, keeping the old one aside."));
    parser.addOption(rebuildOption);
    parser.addOptions({issueOption, pagesOption, signOption, p12Option, moduleOption, certificateOption, listOption, reasonOption,
                       locationOption, tsaOption});
    if (!parser.parse(app.arguments()))
        return failWith(parser.errorText());
    if (parser.isSet(QStringLiteral("version"))) {
        QTextStream(stdout) << "dikelon-pdf " DIKELON_VERSION "\n";
        return 0;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        QTextStream(stdout) << parser.helpText();
        return 0;
    }

    try {
        if (parser.isSet(listOption)) {
            if (!parser.positionalArguments().isEmpty() || parser.isSet(p12Option) || parser.isSet(signOption))
                return failWith(QStringLiteral("--list-certificates takes only --pkcs11-module"));
            return listCertificates(parser.value(moduleOption));
        }

        const QStringList args = parser.positionalArguments();
        if (parser.isSet(rebuildOption)) {
            for (const QCommandLineOption& o : {issueOption, pagesOption, signOption, p12Option, moduleOption,
                                                certificateOption, reasonOption, locationOption, tsaOption})
                if (parser.isSet(o))
                    return failWith(QStringLiteral("--rebuild-register takes no --%1").arg(o.names().constFirst()));
            if (args.size() != 1) {
                QTextStream(stderr) << parser.helpText();
                return 1;
            }
            QString dir = args.at(0);
            if (!dir.endsWith(QLatin1Char('/')))
                dir += QLatin1Char('/');
            // Held until the end: an issue meanwhile would add a declaration the rebuild misses.
            const QString tables = dir + QStringLiteral("Tabelle");
            const store::FolderLock lock = store::FolderLock::acquire(report::localPath(tables));
            if (const QString refusal = lockRefusal(lock, tables, report::LockedFor::Rebuilding); !refusal.isEmpty())
                return failWith(refusal);
            store::TvdqBinaryStreamFormat format;
            return rebuildRegister(dir, format);
        }
        const bool issuing = parser.isSet(issueOption);
        if (args.size() != (issuing ? 1 : 2)) {
            QTextStream(stderr) << parser.helpText();
            return 1;
        }
        const bool sign = parser.isSet(signOption);
        for (const QCommandLineOption& o : {p12Option, moduleOption, certificateOption, reasonOption, locationOption, tsaOption})
            if (!sign && parser.isSet(o))
                return failWith(QStringLiteral("--%1 needs --sign").arg(o.names().constFirst()));
        if (sign && parser.isSet(p12Option) == parser.isSet(certificateOption))
            return failWith(QStringLiteral("--sign needs either --p12 FILE or --certificate ID (with --pkcs11-module "
                                           "PATH for a module other than %1)")
                                .arg(report::defaultPkcs11Module()));
        if (parser.isSet(p12Option) && parser.isSet(moduleOption))
            return failWith(QStringLiteral("--pkcs11-module goes with --certificate, not with --p12"));

        QString dir = args.at(0);
        if (!dir.endsWith(QLatin1Char('/')))
            dir += QLatin1Char('/');
        const QString out = issuing ? QString() : args.at(1);
        // Only the holder of the folder's lock issues, until it ends: two copies would otherwise
        // take the same numbers. Taken before anything is read, so that a refusal costs nothing.
        store::FolderLock lock;
        if (issuing) {
            const QString tables = dir + QStringLiteral("Tabelle");
            lock = store::FolderLock::acquire(report::localPath(tables));
            if (const QString refusal = lockRefusal(lock, tables, report::LockedFor::Issuing); !refusal.isEmpty())
                return failWith(refusal);
        }
        // DIR stands for the program's folder; only the installed template comes from where this
        // tool is installed.
        const QString modulePath =
            report::templateDir(dir, report::installedShareDir(QCoreApplication::applicationDirPath()), dir)
            + report::declarationTemplateName();

        store::TvdqMemTable impresa("TabellaImpresa", store::impresaFields());
        store::TvdqMemTable clienti("TabellaClienti", store::clientiFields());
        store::TvdqBinaryStreamFormat format;
        for (auto [table, path] : {std::pair{&impresa, report::firmTablePath(dir)}, std::pair{&clienti, report::customerTablePath(dir)}}) {
            if (QFile::exists(path))
                table->LoadFromFileViaFormat(report::localPath(path), format);
        }

        TReportDataSet reportClienti(QStringLiteral("ReportClienti"), &clienti);
        TReportDataSet reportImpresa(QStringLiteral("ReportImpresa"), &impresa);
        TReport report;
        report::bindDeclaration(report, reportClienti, reportImpresa);
        QString error;
        report.onError = [&error](const QString& message) {
            if (error.isEmpty())
                error = message;
        };

        report.LoadFromFile(modulePath);
        if (!error.isEmpty())
            return failWith(error);
        if (!report.PrepareReport())
            return failWith(error);
        const report::PreparedReport& prepared = report.preparedReport();
        if (prepared.pages.empty()) {
            // Say what is really missing: the template's pages, the customers, or neither.
            const QString clientiFile = report::customerTablePath(dir);
            if (report.templatePageCount() == 0)
                return failWith(QStringLiteral("the template %1 has no pages").arg(modulePath));
            if (!QFile::exists(clientiFile))
                return failWith(QStringLiteral("there are no customers: %1 does not exist").arg(clientiFile));
            if (clienti.recordCount() == 0)
                return failWith(QStringLiteral("there are no customers in %1").arg(clientiFile));
            return failWith(QStringLiteral("the template prints nothing for these tables: no band of it runs over a row"));
        }
        std::vector<int> pages;
        if (parser.isSet(pagesOption)) {
            const report::PageSelection selection =
                report::parsePageRanges(parser.value(pagesOption), int(prepared.pages.size()));
            if (!selection.ok())
                return failWith(QStringLiteral("--pages %1: %2").arg(parser.value(pagesOption), selection.error));
            pages = selection.pages;
        }
        if (!sign && !issuing) {
            report::writePdf(prepared, out, pages, report::PdfPlace::CommandLine);
            return 0;
        }

        // The key is opened, and its PIN or password checked, before anything is written.
        std::optional<report::SigningKey> key;
        std::optional<report::Pkcs11Module> tokens;
        report::SignatureDetails details;
        if (parser.isSet(reasonOption))
            details.reason = parser.value(reasonOption);
        details.timestampUrl = parser.value(tsaOption);
        if (!details.timestampUrl.isEmpty())
            report::checkTimestampUrl(details.timestampUrl);
        auto openKey = [&] {
            if (parser.isSet(p12Option)) {
                const QString p12 = parser.value(p12Option);
                report::checkCertificateFile(p12);   // missing, a FIFO, too large: before the password
                key = report::openPkcs12(p12, readSecret(QStringLiteral("Password del file %1: ").arg(QFileInfo(p12).fileName())));
            } else {
                tokens.emplace(parser.value(moduleOption));
                tokens->check(parser.value(certificateOption));   // no card, no such certificate: before the PIN
                key = tokens->open(parser.value(certificateOption), readSecret(QStringLiteral("PIN della smart card: ")));
            }
        };
        if (issuing) {
            std::function<std::optional<report::IssueSigning>()> signing;
            // Each declaration is signed at its own place unless one is given.
            if (sign)
                signing = [&]() -> std::optional<report::IssueSigning> {
                    openKey();
                    report::IssueSigning s{&*key, details};
                    s.details.location = parser.value(locationOption);
                    return s;
                };
            return issue(dir, modulePath, impresa, clienti, format, pages, std::move(signing));
        }
        openKey();
        details.location = parser.isSet(locationOption)
                               ? parser.value(locationOption)
                               : prepared.pages[std::size_t(pages.empty() ? 0 : pages.front() - 1)].place;
        report::writeSignedPdf(prepared, out, pages, *key, details, report::PdfPlace::CommandLine);
    } catch (const std::bad_alloc&) {
        return failWith(QString::fromStdString(store::notEnoughMemory("make the declarations", true)));
    } catch (const std::exception& e) {
        return failWith(QString::fromUtf8(e.what()));
    }
    return 0;
}

// dikelon-pdf DIR OUT.pdf [--pages LIST] [--quiet] [--sign (--p12 FILE | [--pkcs11-module PATH]
//             --certificate ID) [--reason TEXT] [--location TEXT] [--tsa URL]]
// dikelon-pdf --list-certificates [--pkcs11-module PATH]
// dikelon-pdf --issue [--pages LIST] [--quiet] [--sign ...] DIR
// dikelon-pdf --rebuild-register [--quiet] DIR
//
// Builds the declarations from DIR/Moduli/Modula1.frf (or, when DIR has none, the installed
// template) over DIR/Tabelle/Titolare.dat and DIR/Tabelle/Clienti.dat (each when it exists) and
// writes the pages to OUT.pdf, signed when asked; only the chosen pages are built. A PIN or
// password is read from the terminal without echo, or from standard input when it is not a
// terminal; never from the command line.
// With --issue, issues the declarations of those pages into DIR/Archivio/<year>/ and adds them to
// the register DIR/Tabelle/Dichiarazioni.dat, printing each one's number, customer and file as
// it is issued; with --sign, each is signed with the one key opened before the first. Issuing
// holds the data folder's lock, as the program does while it runs: when another copy (the
// program, or this tool) holds it, nothing is issued.
// On a terminal, a progress line on standard error (count, rate, time left); --quiet leaves out
// the progress line and the declarations' lines.
// With --rebuild-register, rebuilds the register from the archive's files, keeping the old one
// aside. Both hold the data folder's lock, as the program does while it runs: when another copy
// (the program, or this tool) holds it, nothing is done.
// Errors go to standard error with exit status 1; a command line it cannot take, with the forms
// it takes, with status 2.

#include "archive/Archive.h"
#include "report/Declaration.h"
#include "report/Files.h"
#include "archive/FolderInUse.h"
#include "report/PageRanges.h"
#include "report/PdfExport.h"
#include "sign/SignedPdf.h"
#include "sign/SigningKey.h"
#include "report/TReport.h"
#include "report/TemplateFolder.h"
#include "sign/Timestamp.h"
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
#include <QLocale>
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

const char* const kForms =
    "usage: dikelon-pdf [options] DIR OUT.pdf\n"
    "       dikelon-pdf --issue [--pages LIST] [--quiet] [--sign ...] DIR\n"
    "       dikelon-pdf --rebuild-register [--quiet] DIR\n"
    "       dikelon-pdf --list-certificates [--pkcs11-module PATH]\n"
    "       dikelon-pdf -h | --help | -v | --version\n";

// A command line this tool cannot take: what is wrong, then the forms it takes; status 2.
int usageError(const QString& message)
{
    QTextStream(stderr) << "dikelon-pdf: " << message << '\n' << kForms << Qt::flush;
    return 2;
}

// One line from standard input: typed on the terminal without echo, or piped in.
sign::Secret readSecret(const QString& prompt)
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
    sign::Secret secret(line.left(n));
    OPENSSL_cleanse(line.data(), std::size_t(line.size()));
    return secret;
}

QString validity(const sign::CertificateInfo& c)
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
    sign::Pkcs11Module tokens(module);
    const std::vector<sign::CertificateInfo> list = tokens.certificates();
    if (list.empty())
        return failWith(QStringLiteral("la smart card non ha certificati"));
    QTextStream out(stdout);
    out << "ID\tTitolare\tCodice fiscale\tEmesso da\tValido fino al\tUso\n";
    for (const sign::CertificateInfo& c : list)
        out << c.id << '\t' << c.holder << '\t' << c.taxCode << '\t' << c.issuer << '\t'
            << sign::italianDate(c.notAfter) << '\t' << validity(c) << '\n';
    return 0;
}

// A long job's progress on the terminal, as apt shows it: one line on standard error, redrawn in
// place at most ten times a second, with the count, the rate and the time left. Nothing when
// standard error is no terminal or when asked to be quiet.
class ProgressLine {
public:
    explicit ProgressLine(bool quiet) : shown_(!quiet && ::isatty(STDERR_FILENO)) {}
    ~ProgressLine() { clear(); }

    bool shown() const { return shown_; }

    // A new stage: what is counted ("dichiarazioni emesse"), and how many there are.
    void start(const QString& what, int total)
    {
        what_ = what;
        total_ = total;
        started_ = Clock::now();
        drawn_ = {};
    }

    // `now`: drawn at once, as after a line of output took its place.
    void update(int done, bool now = false)
    {
        done_ = done;
        if (!shown_)
            return;
        const Clock::time_point at = Clock::now();
        if (!now && done < total_ && at - drawn_ < std::chrono::milliseconds(100))
            return;
        drawn_ = at;
        draw();
    }

    // Takes the line away, so that a line of output stands where it was.
    void clear()
    {
        if (shown_ && visible_) {
            std::fputs("\r\033[K", stderr);
            std::fflush(stderr);
            visible_ = false;
        }
    }

private:
    using Clock = std::chrono::steady_clock;

    // "4:05", "1:02:03".
    static QString duration(double seconds)
    {
        const qint64 s = qint64(seconds + 0.5);
        auto two = [](qint64 n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
        return s >= 3600 ? QStringLiteral("%1:%2:%3").arg(s / 3600).arg(two(s / 60 % 60), two(s % 60))
                         : QStringLiteral("%1:%2").arg(s / 60).arg(two(s % 60));
    }

    void draw()
    {
        const double elapsed = std::chrono::duration<double>(Clock::now() - started_).count();
        const qint64 percent = total_ > 0 ? 100 * qint64(done_) / total_ : 100;
        QString line = QStringLiteral("%1 di %2 %3 (%4%)").arg(done_).arg(total_).arg(what_).arg(percent);
        if (done_ > 0 && elapsed > 0) {
            const double rate = done_ / elapsed;
            line += QStringLiteral(", %1 al secondo")
                        .arg(QLocale(QLocale::Italian).toString(rate, 'f', rate < 10 ? 1 : 0));
            line += done_ < total_ ? QStringLiteral(", ancora %1").arg(duration((total_ - done_) / rate))
                                   : QStringLiteral(", in %1").arg(duration(elapsed));
        }
        std::fputs(("\r\033[K" + line).toUtf8().constData(), stderr);
        std::fflush(stderr);
        visible_ = true;
    }

    bool shown_;
    bool visible_ = false;
    QString what_;
    int total_ = 0;
    int done_ = 0;
    Clock::time_point started_;
    Clock::time_point drawn_;
};

// Why this copy may not write into the data folder whose lock it has just tried to take; empty
// when it holds the lock.
QString lockRefusal(const store::FolderLock& lock, const QString& tables, archive::LockedFor what)
{
    if (lock.state() == store::FolderLock::State::HeldByOther)
        return archive::folderInUseMessage(tables, lock.holder(), what);
    if (lock.state() == store::FolderLock::State::Unavailable)
        return archive::folderLockFailedMessage(tables, lock.error(), what);
    return {};
}

// What a look at the archive found and changed in the register, on standard error.
void tellCheck(const archive::ArchiveCheck& check)
{
    for (const QString& line : archive::archiveCheckLines(check, std::numeric_limits<int>::max()))
        QTextStream(stderr) << "dikelon-pdf: " << line << Qt::endl;
}

// A long reading of the archive, on a thread of its own, while a progress line on the terminal
// says how far it is.
archive::ReadFiles terminalProgress(const QString& what, bool quiet)
{
    return [what, quiet](const std::function<void()>& read, archive::ReadingProgress& progress) {
        ProgressLine line(quiet);
        if (!line.shown()) {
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
        // Drawn once more at the end, so that even a quick reading shows its count.
        for (bool started = false;;) {
            const bool last = finished;
            if (const int total = progress.total; total >= 0) {   // -1 while the folders are listed
                if (!std::exchange(started, true))
                    line.start(what, total);
                line.update(progress.done);
            }
            if (last)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        worker.join();
        if (failure)
            std::rethrow_exception(failure);
    };
}

// Rebuilds the register from the archive's files, the old one kept aside, and says what it did.
int rebuildRegister(const QString& dir, store::TvdqBinaryStreamFormat& format, bool quiet)
{
    const QString registerPath = archive::registerTablePath(dir);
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
    const std::optional<archive::RegisterRebuild> rebuilt =
        archive::rebuildRegister(reg, dir, terminalProgress(QStringLiteral("file dell'archivio letti"), quiet));
    if (!rebuilt)
        return failWith(QStringLiteral("la lettura dell'archivio si è fermata: il registro non è stato ricostruito"));
    const QString kept = archive::keepRegisterAside(dir);
    try {
        archive::confirmFolderLock(dir + QStringLiteral("Tabelle"), archive::LockedFor::Rebuilding);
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
               .arg(registerPath, archive::archiveFolder(dir))
        << '\n';
    for (const QString& line : archive::registerRebuildLines(*rebuilt, std::numeric_limits<int>::max()))
        out << line << '\n';
    if (!kept.isEmpty())
        out << QStringLiteral("Il registro precedente è conservato come %1.").arg(kept) << '\n';
    return 0;
}

// Issues the declarations of `pages` (all when empty), as the preview's "Emetti" does, telling
// each as it is issued.
int issue(const QString& dir, const QString& modulePath, store::TvdqMemTable& impresa, store::TvdqMemTable& clienti,
          store::TvdqBinaryStreamFormat& format, const std::vector<int>& pages,
          std::function<std::optional<archive::IssueSigning>()> signing, bool quiet)
{
    const QString registerPath = archive::registerTablePath(dir);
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
    tellCheck(archive::checkArchive(reg, dir, terminalProgress(QStringLiteral("file dell'archivio letti"), quiet)));

    bool backupTold = false;
    archive::IssueSetup setup;
    setup.dataDir = dir;
    setup.templatePath = modulePath;
    setup.firm = &impresa;
    setup.customers = &clienti;
    setup.reg = &reg;
    setup.signing = std::move(signing);
    setup.saveRegister = [&] {
        archive::confirmFolderLock(dir + QStringLiteral("Tabelle"), archive::LockedFor::Saving);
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
            tellCheck(archive::checkArchive(reg, dir));
        }
    };
    std::vector<archive::IssuedDeclaration> issued;
    ProgressLine line(quiet);
    bool started = false;
    // Each declaration is told as soon as its file is in the archive: a run stopped or killed
    // later has said every one it issued.
    setup.progress = [&](int done, int total) {
        if (!std::exchange(started, true))
            line.start(QStringLiteral("dichiarazioni emesse"), total);
        if (!quiet) {
            const archive::IssuedDeclaration& d = issued.back();
            line.clear();
            const QByteArray text = (archive::declarationNumberText(d.number, d.year) + u'\t' + d.customer + u'\t' +
                                     archive::archiveFolder(dir) + d.file + u'\n')
                                        .toUtf8();
            std::fwrite(text.constData(), 1, std::size_t(text.size()), stdout);
            std::fflush(stdout);
        }
        line.update(done, !quiet);
        return true;
    };
    archive::issueDeclarations(setup, pages, issued);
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
    // Outside a desktop session (a cron job, ssh): the folder Qt would take anyway, named here so
    // that it says nothing about it on standard error.
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        qputenv("XDG_RUNTIME_DIR",
                QFile::encodeName(QDir::tempPath() + QStringLiteral("/runtime-%1").arg(::getuid())));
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
        QStringLiteral("The smart card's PKCS#11 module (default %1).").arg(sign::defaultPkcs11Module()),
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
    const QCommandLineOption quietOption(QStringLiteral("quiet"),
                                         QStringLiteral("No progress line, and with --issue no line per declaration: "
                                                        "errors only."));
    const QCommandLineOption issueOption(QStringLiteral("issue"),
                                         QStringLiteral("Issue the declarations into DIR/Archivio/<year>/, numbered in "
                                                        "the register, instead of writing OUT.pdf; with --sign, each "
                                                        "one signed (one PIN or password for all)."));
    const QCommandLineOption rebuildOption(QStringLiteral("rebuild-register"),
                                           QStringLiteral("Rebuild the register DIR/Tabelle/Dichiarazioni.dat from the "
                                                          "files of DIR/Archivio/, keeping the old one aside."));
    parser.addOptions({rebuildOption, issueOption, pagesOption, quietOption, signOption, p12Option, moduleOption, certificateOption,
                       listOption, reasonOption,
                       locationOption, tsaOption});
    if (!parser.parse(app.arguments()))
        return usageError(parser.errorText());
    if (parser.isSet(QStringLiteral("version"))) {
        QTextStream(stdout) << "dikelon-pdf " DIKELON_VERSION "\n";
        return 0;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        // Every form first, in place of Qt's one line naming the program's full path.
        const QString help = parser.helpText();
        QTextStream(stdout) << kForms << '\n' << help.mid(help.indexOf(u'\n') + 1);
        return 0;
    }

    try {
        if (parser.isSet(listOption)) {
            if (!parser.positionalArguments().isEmpty() || parser.isSet(p12Option) || parser.isSet(signOption))
                return usageError(QStringLiteral("--list-certificates takes only --pkcs11-module"));
            return listCertificates(parser.value(moduleOption));
        }

        const QStringList args = parser.positionalArguments();
        if (parser.isSet(rebuildOption)) {
            for (const QCommandLineOption& o : {issueOption, pagesOption, signOption, p12Option, moduleOption,
                                                certificateOption, reasonOption, locationOption, tsaOption})
                if (parser.isSet(o))
                    return usageError(QStringLiteral("--rebuild-register takes no --%1").arg(o.names().constFirst()));
            if (args.size() != 1)
                return usageError(QStringLiteral("--rebuild-register takes one folder, DIR"));
            QString dir = args.at(0);
            if (!dir.endsWith(QLatin1Char('/')))
                dir += QLatin1Char('/');
            // Held until the end: an issue meanwhile would add a declaration the rebuild misses.
            const QString tables = dir + QStringLiteral("Tabelle");
            const store::FolderLock lock = store::FolderLock::acquire(report::localPath(tables));
            if (const QString refusal = lockRefusal(lock, tables, archive::LockedFor::Rebuilding); !refusal.isEmpty())
                return failWith(refusal);
            store::TvdqBinaryStreamFormat format;
            return rebuildRegister(dir, format, parser.isSet(quietOption));
        }
        const bool issuing = parser.isSet(issueOption);
        if (args.size() != (issuing ? 1 : 2))
            return usageError(issuing ? QStringLiteral("--issue takes one folder, DIR")
                                      : QStringLiteral("a folder and a PDF are needed, DIR OUT.pdf"));
        const bool sign = parser.isSet(signOption);
        for (const QCommandLineOption& o : {p12Option, moduleOption, certificateOption, reasonOption, locationOption, tsaOption})
            if (!sign && parser.isSet(o))
                return usageError(QStringLiteral("--%1 needs --sign").arg(o.names().constFirst()));
        if (sign && parser.isSet(p12Option) == parser.isSet(certificateOption))
            return usageError(QStringLiteral("--sign needs either --p12 FILE or --certificate ID (with --pkcs11-module "
                                           "PATH for a module other than %1)")
                                .arg(sign::defaultPkcs11Module()));
        if (parser.isSet(p12Option) && parser.isSet(moduleOption))
            return usageError(QStringLiteral("--pkcs11-module goes with --certificate, not with --p12"));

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
            if (const QString refusal = lockRefusal(lock, tables, archive::LockedFor::Issuing); !refusal.isEmpty())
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
        // Pages built as they are written, where the template lets its pages be told from the
        // rows: their count is known before any is built, so too many are refused at once.
        if (!report.PreparePages())
            return failWith(error);
        report::PageSource& source = report.pages();
        if (source.pageCount() == 0) {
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
                report::parsePageRanges(parser.value(pagesOption), source.pageCount());
            if (!selection.ok())
                return failWith(QStringLiteral("--pages %1: %2").arg(parser.value(pagesOption), selection.error));
            pages = selection.pages;
        }
        if (!issuing)
            report::checkPdfPages(source, pages, report::PdfPlace::CommandLine);
        const bool quiet = parser.isSet(quietOption);
        if (!sign && !issuing) {
            ProgressLine line(quiet);
            report::writePdf(source, out, pages, report::PdfPlace::CommandLine, [&line](int done, int total) {
                if (done == 1)
                    line.start(QStringLiteral("pagine scritte"), total);
                line.update(done);
            });
            return 0;
        }

        // The key is opened, and its PIN or password checked, before anything is written.
        std::optional<sign::SigningKey> key;
        std::optional<sign::Pkcs11Module> tokens;
        sign::SignatureDetails details;
        if (parser.isSet(reasonOption))
            details.reason = parser.value(reasonOption);
        details.timestampUrl = parser.value(tsaOption);
        if (!details.timestampUrl.isEmpty())
            sign::checkTimestampUrl(details.timestampUrl);
        auto openKey = [&] {
            if (parser.isSet(p12Option)) {
                const QString p12 = parser.value(p12Option);
                key = sign::openSigningKey({.file = p12}, [&] {
                    return readSecret(QStringLiteral("Password del file %1: ").arg(QFileInfo(p12).fileName()));
                });
            } else {
                tokens.emplace(parser.value(moduleOption));
                key = sign::openSigningKey({.tokens = &*tokens, .certificateId = parser.value(certificateOption)},
                                           [] { return readSecret(QStringLiteral("PIN della smart card: ")); });
            }
        };
        if (issuing) {
            std::function<std::optional<archive::IssueSigning>()> signing;
            // Each declaration is signed at its own place unless one is given.
            if (sign)
                signing = [&]() -> std::optional<archive::IssueSigning> {
                    openKey();
                    archive::IssueSigning s{&*key, details};
                    s.details.location = parser.value(locationOption);
                    return s;
                };
            return issue(dir, modulePath, impresa, clienti, format, pages, std::move(signing), quiet);
        }
        openKey();
        details.location = parser.isSet(locationOption) ? parser.value(locationOption)
                                                        : source.page(pages.empty() ? 0 : pages.front() - 1).place;
        sign::writeSignedPdf(source, out, pages, *key, details, report::PdfPlace::CommandLine);
    } catch (const std::bad_alloc&) {
        return failWith(QString::fromStdString(store::notEnoughMemory("make the declarations", true)));
    } catch (const std::exception& e) {
        return failWith(QString::fromUtf8(e.what()));
    }
    return 0;
}

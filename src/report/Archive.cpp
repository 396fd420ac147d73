#include "report/Archive.h"

#include "report/Cp1252.h"
#include "report/Declaration.h"
#include "report/Files.h"
#include "report/FolderInUse.h"
#include "report/PageRanges.h"
#include "report/PdfExport.h"
#include "report/SignedPdf.h"
#include "report/TReport.h"

#include "store/Error.h"
#include "store/SafeSave.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <tuple>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace report {

namespace {

const QString kNumero = QStringLiteral("Numero");
const QString kAnno = QStringLiteral("Anno");
const QString kIdCliente = QStringLiteral("IdCliente");
const QString kCliente = QStringLiteral("Cliente");
const QString kData = QStringLiteral("DataDichiarazione");
const QString kEmessa = QStringLiteral("Emessa");
const QString kSostituisce = QStringLiteral("Sostituisce");
const QString kFirmatario = QStringLiteral("Firmatario");

const char* const kMissing = "mancante";
const char* const kChanged = "modificato";

QString shown(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

int fieldOf(const store::TvdqMemTable& t, const char* name)
{
    const int f = t.findField(name);
    if (f < 0)
        throw std::runtime_error(QStringLiteral("Il registro delle dichiarazioni non ha il campo %1")
                                     .arg(QString::fromLatin1(name))
                                     .toStdString());
    return f;
}

// The fields of the register by position, looked up once per operation.
struct RegisterFields {
    explicit RegisterFields(const store::TvdqMemTable& t)
        : numero(fieldOf(t, "Numero")), anno(fieldOf(t, "Anno")), file(fieldOf(t, "File")),
          sha(fieldOf(t, "Sha256")), size(fieldOf(t, "Dimensione")), stato(fieldOf(t, "Stato"))
    {
    }
    int numero, anno, file, sha, size, stato;
};

std::int32_t intAt(const store::TvdqMemTable& t, int row, int field)
{
    try {
        return t.isNullAt(row, field) ? 0 : t.asIntegerAt(row, field);
    } catch (const store::Error&) {
        return 0;
    }
}

// The leading number of an archived file's name ("0012 ROSSI MARIO.pdf"), -1 when it has none.
int numberOfName(const char* name)
{
    long n = 0;
    int digits = 0;
    for (; name[digits] >= '0' && name[digits] <= '9'; ++digits) {
        n = n * 10 + (name[digits] - '0');
        if (n > 1000000000)
            return -1;
    }
    if (digits == 0 || (name[digits] != ' ' && name[digits] != '.'))
        return -1;
    return int(n);
}

qint64 numberKey(int number, int year)
{
    return (qint64(year) << 32) | quint32(number);
}

// Windows-1252 bytes as UTF-8, as file names are on this system.
void utf8OfCp1252(const std::string& in, std::string& out)
{
    static const std::vector<std::string> high = [] {
        std::vector<std::string> t(128);
        for (int b = 0x80; b <= 0xFF; ++b)
            t[std::size_t(b - 0x80)] = fromCp1252(std::string(1, char(b))).toStdString();
        return t;
    }();
    out.clear();
    for (const char c : in) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80)
            out += c;
        else
            out += high[b - 0x80];
    }
}

QString yearFolderName(int year)
{
    return QStringLiteral("%1").arg(year, 4, 10, QLatin1Char('0'));
}

// Every entry of a folder with its size, by name: one system call per file, no content read.
// Hidden files (temporary files of saves) are left out, and `hidden` is set when there are some.
template <typename F>
void eachFile(const QString& folder, F&& f, bool* hidden = nullptr, bool folders = false)
{
    const QByteArray path = QFile::encodeName(folder);
    DIR* dir = ::opendir(path.constData());
    if (!dir)
        return;
    const int fd = ::dirfd(dir);
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') {
            if (hidden && std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                *hidden = true;
            continue;
        }
        struct stat st {};
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (folders ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode))
            f(e->d_name, qint64(st.st_size));
    }
    ::closedir(dir);
}

// Every regular file's name in a folder, hidden ones left out: the names alone, with no file
// status asked where the folder's entries say their type.
template <typename F>
void eachName(const QString& folder, F&& f)
{
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        bool regular = e->d_type == DT_REG;
        if (e->d_type == DT_UNKNOWN) {
            struct stat st {};
            regular = ::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
        }
        if (regular)
            f(e->d_name);
    }
    ::closedir(dir);
}

QByteArray sha256Of(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// The SHA-256 of a file, read in blocks; empty when it cannot be read.
QByteArray sha256OfFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&f))
        return {};
    return hash.result().toHex();
}

void setText(store::TvdqMemTable& t, const char* field, const QString& text)
{
    t.fieldByName(field).setAsString(toCp1252(text));
}

// The facts of one declaration, as the register and the file's metadata carry them.
struct Facts {
    int number = 0;
    int year = 0;
    int customerId = 0;
    QString customer;
    std::optional<double> date;   // the declaration date (Data); none when null
    double issued = 0;
    QString replaces;
    QString signer;
};

QString isoOf(double dayNumber)
{
    return dateTimeOfDayNumber(dayNumber).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

std::optional<double> dayNumberOfIso(const QString& text)
{
    const QDateTime t = QDateTime::fromString(text, QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    if (!t.isValid())
        return std::nullopt;
    return dayNumberOf(t);
}

XmpSchema schemaOf(const Facts& f)
{
    XmpSchema s;
    s.namespaceUri = archiveXmpNamespace();
    s.prefix = QStringLiteral("dikelon");
    s.schemaName = QStringLiteral("Dikelon declaration register");
    s.properties = {
        {kNumero, QStringLiteral("Integer"), QStringLiteral("Declaration number within its year"), QString::number(f.number)},
        {kAnno, QStringLiteral("Integer"), QStringLiteral("Year of the declaration number"), QString::number(f.year)},
        {kIdCliente, QStringLiteral("Integer"), QStringLiteral("Customer number"), QString::number(f.customerId)},
        {kCliente, QStringLiteral("Text"), QStringLiteral("Customer name"), f.customer},
        {kData, QStringLiteral("Text"), QStringLiteral("Declaration date (local time; empty when none)"),
         f.date ? isoOf(*f.date) : QString()},
        {kEmessa, QStringLiteral("Text"), QStringLiteral("Time of issue (local time)"), isoOf(f.issued)},
        {kSostituisce, QStringLiteral("Text"), QStringLiteral("Number of the declaration replaced (empty when none)"),
         f.replaces},
        {kFirmatario, QStringLiteral("Text"), QStringLiteral("Signer (empty when unsigned)"), f.signer},
    };
    return s;
}

// Reads the facts back from a file's metadata; none when they are not all there.
std::optional<Facts> factsOf(const std::map<QString, QString>& p)
{
    auto get = [&p](const QString& name) -> const QString* {
        const auto it = p.find(name);
        return it == p.end() ? nullptr : &it->second;
    };
    const QString *numero = get(kNumero), *anno = get(kAnno), *id = get(kIdCliente), *cliente = get(kCliente),
                  *data = get(kData), *emessa = get(kEmessa);
    if (!numero || !anno || !id || !cliente || !data || !emessa)
        return std::nullopt;
    Facts f;
    bool ok1 = false, ok2 = false, ok3 = false;
    f.number = numero->toInt(&ok1);
    f.year = anno->toInt(&ok2);
    f.customerId = id->toInt(&ok3);
    const std::optional<double> issued = dayNumberOfIso(*emessa);
    if (!ok1 || !ok2 || !ok3 || f.number <= 0 || !issued)
        return std::nullopt;
    f.issued = *issued;
    f.customer = *cliente;
    if (!data->isEmpty()) {
        f.date = dayNumberOfIso(*data);
        if (!f.date)
            return std::nullopt;
    }
    if (const QString* r = get(kSostituisce))
        f.replaces = *r;
    if (const QString* s = get(kFirmatario))
        f.signer = *s;
    return f;
}

// Appends and posts a register row.
void appendRow(store::TvdqMemTable& reg, const Facts& f, const QString& file, const QByteArray& sha, qint64 size)
{
    reg.append();
    try {
        reg.fieldByName("Numero").setAsInteger(f.number);
        reg.fieldByName("Anno").setAsInteger(f.year);
        reg.fieldByName("IdCliente").setAsInteger(f.customerId);
        setText(reg, "Cliente", f.customer);
        if (f.date)
            reg.fieldByName("DataDichiarazione").setAsDateTime(*f.date);
        reg.fieldByName("Emessa").setAsDateTime(f.issued);
        setText(reg, "File", file);
        reg.fieldByName("Sha256").setAsString(sha.toStdString());
        reg.fieldByName("Dimensione").setAsInteger(std::int32_t(std::min<qint64>(size, INT32_MAX)));
        setText(reg, "Firmatario", f.signer);
        if (!f.replaces.isEmpty())
            setText(reg, "Sostituisce", f.replaces);
        reg.post();
    } catch (...) {
        reg.cancel();
        throw;
    }
}

// Keeps the customers' current row where the user left it.
class KeepCursor {
public:
    explicit KeepCursor(store::TvdqMemTable& t) : t_(t), row_(t.recNo()) {}
    ~KeepCursor()
    {
        try {
            if (row_ >= 0 && row_ < t_.recordCount() && t_.recNo() != row_)
                t_.goTo(row_);
        } catch (...) {
        }
    }

private:
    store::TvdqMemTable& t_;
    int row_;
};

// The declaration report over the tables, answering the number (and the declaration replaced)
// of the declaration being issued.
struct IssueReport {
    TReportDataSet customers;
    TReportDataSet firm;
    TReport report;
    QString error;
    QString number;
    QString replaces;

    explicit IssueReport(const IssueSetup& s)
        : customers(QStringLiteral("ReportClienti"), s.customers), firm(QStringLiteral("ReportImpresa"), s.firm)
    {
        bindDeclaration(report, customers, firm);
        report.onError = [this](const QString& message) {
            if (error.isEmpty())
                error = message;
        };
        auto base = report.OnGetValue;
        report.OnGetValue = [this, base](const QString& name, QVariant& value) {
            if (name.compare(QLatin1String("NumeroDichiarazione"), Qt::CaseInsensitive) == 0)
                value = number;
            else if (name.compare(QLatin1String("DichiarazioneSostituita"), Qt::CaseInsensitive) == 0)
                value = replaces.isEmpty() ? QString() : QStringLiteral("sostituisce la dichiarazione n. %1").arg(replaces);
            else if (base)
                base(name, value);
        };
        report.LoadFromFile(s.templatePath);
        if (!error.isEmpty())
            throw std::runtime_error(error.toStdString());
    }

    // The page of the customer row, built with the number set.
    PreparedPage pageOf(int row)
    {
        customers.DataSet->goTo(row);
        if (!report.PreparePages())
            throw std::runtime_error(error.toStdString());
        PageSource& pages = report.pages();
        if (pages.pageCount() == 0)
            throw std::runtime_error("Il modello non stampa nessuna pagina per questo cliente");
        PreparedPage page = pages.page(report.startPage());
        if (page.row != row)
            throw std::runtime_error("Il modello non stampa una pagina per questo cliente");
        return page;
    }
};

Facts factsOfCustomer(const store::TvdqMemTable& customers, int row, const QDateTime& now)
{
    Facts f;
    const int id = customers.findField("Id"), name = customers.findField("Denominazione"),
              data = customers.findField("Data");
    if (id < 0 || name < 0 || data < 0)
        throw std::runtime_error("La tabella dei clienti non ha i campi Id, Denominazione e Data");
    f.customerId = intAt(customers, row, id);
    f.customer = fromCp1252(customers.asStringAt(row, name)).simplified();
    // The register finds a declaration's customer by the number: none, and it would be nobody's.
    if (customers.isNullAt(row, id) || f.customerId <= 0)
        throw std::runtime_error(QStringLiteral("Il cliente %1 non ha un numero nell'elenco dei clienti: la sua "
                                                "dichiarazione non può essere emessa. Salvare di nuovo il cliente "
                                                "con \"Modifica\" gli dà il numero seguente.")
                                     .arg(f.customer.isEmpty() ? QStringLiteral("senza nome") : f.customer)
                                     .toStdString());
    QDate day;
    if (!customers.isNullAt(row, data)) {
        const double d = customers.asDateTimeAt(row, data);
        if (std::isfinite(d) && d != 0) {
            f.date = d;
            day = dateTimeOfDayNumber(d).date();
        }
    }
    if (!day.isValid())
        day = now.date();   // no declaration date: the number is of this year
    f.year = day.year();
    f.issued = dayNumberOf(now);
    return f;
}

QString tablesFolder(const IssueSetup& s)
{
    return s.dataDir + QStringLiteral("Tabelle");
}

// The numbers a batch takes. Under the folder lock, which the batch holds from its start, no one
// else takes a number: the year's highest is read once, from the register and the year's folder,
// and counted on in memory.
class Numbers {
public:
    explicit Numbers(const IssueSetup& s) : s_(s)
    {
        confirmFolderLock(tablesFolder(s), LockedFor::Issuing);
    }

    // The number the next declaration of `year` would get.
    int next(int year) { return highestOf(year) + 1; }

    // The number of the next declaration of `year`, reserved before its file is written.
    int take(int year) { return ++highestOf(year); }

private:
    int& highestOf(int year)
    {
        auto it = highest_.find(year);
        if (it == highest_.end())
            it = highest_.emplace(year, nextDeclarationNumber(*s_.reg, s_.dataDir, year) - 1).first;
        return it->second;
    }

    const IssueSetup& s_;
    std::map<int, int> highest_;
};

// Writes the page as the archived file of the declaration, never over an existing file, and
// adds its row to the register.
IssuedDeclaration issueOne(const IssueSetup& s, IssueReport& r, Numbers& numbers, int row, const QString& replaces,
                           const IssueSigning* signing)
{
    // The lock still this copy's (its file taken again if it vanished) before a number is taken.
    confirmFolderLock(tablesFolder(s), LockedFor::Issuing);
    const QDateTime now = s.now.isValid() ? s.now : QDateTime::currentDateTime();
    Facts f = factsOfCustomer(*s.customers, row, now);
    f.replaces = replaces;
    if (signing)
        f.signer = signing->key->info().holder;
    const QString folder = archiveFolder(s.dataDir) + yearFolderName(f.year);
    // Folders made for a declaration that then fails (its signature, its write) go with it: an
    // empty year is never left behind. rmdir takes only an empty folder.
    struct MadeHere {
        QStringList folders;   // the deepest first
        ~MadeHere()
        {
            for (const QString& made : folders)
                if (::rmdir(QFile::encodeName(made).constData()) != 0)
                    break;
        }
    } madeHere;
    for (const QString& path : {folder, archiveFolder(s.dataDir)})
        if (!QFileInfo::exists(path))
            madeHere.folders << path;
    if (!QDir().mkpath(folder))
        throw std::runtime_error(QStringLiteral("Non è stato possibile creare la cartella dell'archivio %1: nessuna "
                                                "dichiarazione è stata emessa per %2")
                                     .arg(shown(folder), f.customer)
                                     .toStdString());
    // A name taken meanwhile (by hand, or another program) moves on to the next number.
    for (int attempt = 0;; ++attempt) {
        f.number = numbers.take(f.year);
        const QString numberText = declarationNumberText(f.number, f.year);
        r.number = numberText;
        r.replaces = replaces;
        PreparedReport one{QStringLiteral("Dichiarazione n. %1").arg(numberText), {r.pageOf(row)}};
        QByteArray pdf;
        if (signing) {
            SignatureDetails details = signing->details;
            details.time = now;
            if (details.location.isEmpty())
                details.location = one.pages.front().place;
            one = withSignatureLine(one, {}, signatureLine(signing->key->info(), now));
            ReadyPages ready(one);
            try {
                pdf = signPdf(pdfBytes(ready, {}, PdfPlace::Preview, schemaOf(f)), *signing->key, details);
            } catch (const SigningError& e) {
                throw std::runtime_error(QStringLiteral("La dichiarazione per %1 non è stata firmata: %2\nNon è stata "
                                                        "emessa e il numero %3 non è stato usato.")
                                             .arg(f.customer, QString::fromUtf8(e.what()), numberText)
                                             .toStdString());
            }
        } else {
            ReadyPages ready(one);
            pdf = pdfBytes(ready, {}, PdfPlace::Preview, schemaOf(f));
        }
        const QString name = archiveFileName(f.number, f.customer);
        const QString path = folder + QLatin1Char('/') + name;
        try {
            struct stat st {};
            if (::lstat(QFile::encodeName(path).constData(), &st) == 0)
                throw store::SaveError(store::SaveError::Step::Create, path.toStdString(), EEXIST);
            // The year's leftovers of killed saves are swept at each start (listArchive), not
            // by reading the whole year folder again for each declaration.
            store::SafeFile file(localPath(path), store::SafeFile::Sweep::None);
            file.setModeAndOwner(0444, ::geteuid(), ::getegid());   // unchangeable from the start
            file.write(pdf.constData(), std::size_t(pdf.size()));
            file.commitNew();
        } catch (const store::SaveError& e) {
            if (e.code == EEXIST && attempt < 20)
                continue;
            QString reason = QString::fromUtf8(e.what());
            if (e.code != 0 && e.code != EEXIST)
                reason = QString::fromLocal8Bit(std::strerror(e.code));
            if (e.code == ENOSPC)
                reason = QStringLiteral("spazio esaurito sul disco");
            else if (e.code == EROFS || e.code == EACCES || e.code == EPERM)
                reason = QStringLiteral("cartella di sola lettura");
            throw std::runtime_error(QStringLiteral("La dichiarazione per %1 non è stata emessa: non è stato possibile "
                                                    "scrivere %2 (%3). Il numero %4 non è stato usato e nessun file "
                                                    "dell'archivio è stato toccato.")
                                         .arg(f.customer, shown(path), reason, numberText)
                                         .toStdString());
        }
        const QString relative = yearFolderName(f.year) + QLatin1Char('/') + name;
        appendRow(*s.reg, f, relative, sha256Of(pdf), pdf.size());
        return {f.number, f.year, relative, f.customer};
    }
}

// Saves the register once the declarations of `issued` from `from` on are in it. A save that
// fails leaves their files as their record, which the next save or start takes back; `failure`
// is what stopped the batch before, said first.
void saveIssued(const IssueSetup& s, const std::vector<IssuedDeclaration>& issued, std::size_t from,
                const QString& failure = {})
{
    if (!s.saveRegister || issued.size() <= from)
        return;
    try {
        s.saveRegister();
    } catch (const std::exception& e) {
        const IssuedDeclaration& first = issued[from];
        const QString reason = QString::fromUtf8(e.what());
        const QString reg = shown(registerTablePath(s.dataDir));
        QString text;
        if (issued.size() - from == 1)
            text = QStringLiteral("La dichiarazione n. %1 è stata archiviata in %2, ma il registro %3 non è stato "
                                  "salvato:\n%4\nIl file resta nell'archivio e il registro lo riprenderà al prossimo "
                                  "salvataggio o avvio; il suo numero non sarà usato di nuovo.")
                       .arg(declarationNumberText(first.number, first.year),
                            shown(archiveFolder(s.dataDir) + first.file), reg, reason);
        else
            text = QStringLiteral("Le %1 dichiarazioni emesse (la prima è la n. %2) sono state archiviate in %3, "
                                  "ma il registro %4 non è stato salvato:\n%5\nI file restano nell'archivio e il "
                                  "registro li riprenderà al prossimo salvataggio o avvio; i loro numeri non saranno "
                                  "usati di nuovo.")
                       .arg(issued.size() - from)
                       .arg(declarationNumberText(first.number, first.year), shown(archiveFolder(s.dataDir)), reg,
                            reason);
        throw std::runtime_error((failure.isEmpty() ? text : failure + QStringLiteral("\n") + text).toStdString());
    }
}

// The chosen pages (0-based), each to be a PDF of its own, so any number of them: pages that
// exist and fit a PDF/A page, all checked before anything is issued.
std::vector<int> chosenPages(PageSource& source, const std::vector<int>& pages)
{
    const int count = source.pageCount();
    std::vector<int> indexes;
    if (pages.empty()) {
        indexes = pageIndexes(count);
    } else {
        indexes.reserve(pages.size());
        for (int p : pages) {
            if (p < 1 || p > count)
                throw std::runtime_error(noSuchPageText(QString::number(p), count).toStdString());
            indexes.push_back(p - 1);
        }
    }
    const bool same = source.sameSize();
    for (std::size_t i = 0; i < indexes.size() && !(same && i > 0); ++i) {
        const QSizeF size = source.pageSize(indexes[i]);
        if (size.width() > maxPageMm || size.height() > maxPageMm)
            checkPdfPages(source, {indexes[i] + 1}, PdfPlace::Preview);   // says why
    }
    return indexes;
}

// A clock set back (into another year, say) would number declarations in the wrong year and
// date them before those already issued: nothing is issued until it is right again.
void checkClock(const IssueSetup& s)
{
    const QDateTime now = s.now.isValid() ? s.now : QDateTime::currentDateTime();
    const int emessa = fieldOf(*s.reg, "Emessa");
    double latest = 0;
    int latestRow = -1;
    for (int r = 0; r < s.reg->recordCount(); ++r)
        if (!s.reg->isNullAt(r, emessa) && s.reg->asDateTimeAt(r, emessa) >= latest) {
            latest = s.reg->asDateTimeAt(r, emessa);
            latestRow = r;
        }
    // A minute of leeway for clocks set by the network.
    if (latestRow >= 0 && dayNumberOf(now) + 60.0 / 86400 < latest)
        throw std::runtime_error(QStringLiteral("La data del computer (%1) è precedente all'emissione della "
                                                "dichiarazione n. %2 (%3): controllare la data e l'ora del sistema. "
                                                "Nessuna dichiarazione è stata emessa.")
                                     .arg(now.toString(QStringLiteral("dd/MM/yyyy HH:mm")),
                                          declarationNumberText(intAt(*s.reg, latestRow, fieldOf(*s.reg, "Numero")),
                                                                intAt(*s.reg, latestRow, fieldOf(*s.reg, "Anno"))),
                                          dateTimeOfDayNumber(latest).toString(QStringLiteral("dd/MM/yyyy HH:mm")))
                                     .toStdString());
}

} // namespace

QString registerTablePath(const QString& dataDir)
{
    return dataDir + QStringLiteral("Tabelle/Dichiarazioni.dat");
}

QString archiveFolder(const QString& dataDir)
{
    return dataDir + QStringLiteral("Archivio/");
}

QString archiveXmpNamespace()
{
    return QStringLiteral("http://ns.dikelon.it/dichiarazione/1.0/");
}

QString declarationNumberText(int number, int year)
{
    return QStringLiteral("%1/%2").arg(number).arg(year);
}

QString archiveFileName(int number, const QString& customer)
{
    QString name;
    for (const QChar c : customer.simplified()) {
        static const QString refused = QStringLiteral("/\\:*?\"<>|");
        name += (c.unicode() < 32 || c.unicode() == 127 || refused.contains(c)) ? QChar(u'_') : c;
    }
    const QString digits = QStringLiteral("%1").arg(number, 4, 10, QLatin1Char('0'));
    const QString pdf = QStringLiteral(".pdf");
    // A file name has room for 255 bytes: the name is cut at a whole character (a pair of
    // surrogates is one), after the number and before ".pdf".
    qsizetype room = 255 - (digits.size() + 1 + pdf.size());
    qsizetype end = 0;
    while (end < name.size()) {
        const qsizetype step = name.at(end).isHighSurrogate() && end + 1 < name.size() ? 2 : 1;
        const qsizetype bytes = QStringView(name).mid(end, step).toUtf8().size();
        if (bytes > room)
            break;
        room -= bytes;
        end += step;
    }
    name.truncate(end);
    // Windows drops dots and blanks at a name's end.
    while (name.endsWith(u'.') || name.endsWith(u' '))
        name.chop(1);
    return (name.isEmpty() ? digits : digits + u' ' + name) + pdf;
}

int nextDeclarationNumber(const store::TvdqMemTable& reg, const QString& dataDir, int year)
{
    int highest = 0;
    const RegisterFields f(reg);
    for (int r = 0; r < reg.recordCount(); ++r)
        if (intAt(reg, r, f.anno) == year)
            highest = std::max(highest, intAt(reg, r, f.numero));
    // Declarations the register does not know yet (a crash before its save, one put back by
    // hand): only a file named above the register's highest can move the number, and only when
    // its metadata says it is our declaration of this year; a note or a stranger's file does not.
    const QString folder = archiveFolder(dataDir) + yearFolderName(year) + QLatin1Char('/');
    std::vector<std::string> above;
    eachName(folder, [&](const char* name) {
        if (numberOfName(name) > highest)
            above.emplace_back(name);
    });
    const int registered = highest;
    for (const std::string& name : above) {
        const std::optional<Facts> facts = factsOf(archivedFacts(folder + QFile::decodeName(name.c_str())));
        if (facts && facts->year == year && facts->number > registered)
            highest = std::max(highest, facts->number);
    }
    return highest + 1;
}

QDateTime dateTimeOfDayNumber(double dayNumber)
{
    const double days = std::floor(dayNumber);
    const qint64 ms = std::llround((dayNumber - days) * 86400000.0);
    return QDateTime(QDate(1899, 12, 30).addDays(qint64(days)), QTime(0, 0)).addMSecs(ms);
}

double dayNumberOf(const QDateTime& dateTime)
{
    const qint64 days = QDate(1899, 12, 30).daysTo(dateTime.date());
    return double(days) + dateTime.time().msecsSinceStartOfDay() / 86400000.0;
}

void issueDeclarations(const IssueSetup& s, const std::vector<int>& pages, std::vector<IssuedDeclaration>& issued)
{
    Numbers numbers(s);
    checkClock(s);
    // The customers' view hears of no row the batch goes through.
    store::TvdqMemTable::QuietMoves quiet(*s.customers);
    KeepCursor keep(*s.customers);
    IssueReport r(s);
    // Which customer row starts each chosen page: told by the pages' plan where it can be, built
    // (without a number) only where it cannot.
    std::vector<int> rows;
    {
        if (!r.report.PreparePages())
            throw std::runtime_error(r.error.toStdString());
        PageSource& source = r.report.pages();
        const std::vector<int> indexes = chosenPages(source, pages);
        rows.reserve(indexes.size());
        for (int index : indexes) {
            const int row = source.rowOf(index);
            if (row < 0)
                throw std::runtime_error(QStringLiteral("La pagina %1 non è la dichiarazione di un cliente: nessuna "
                                                        "dichiarazione è stata emessa")
                                             .arg(index + 1)
                                             .toStdString());
            rows.push_back(row);
        }
    }
    if (s.confirm) {
        const QDateTime now = s.now.isValid() ? s.now : QDateTime::currentDateTime();
        std::map<int, int> perYear;
        for (int row : rows)
            ++perYear[factsOfCustomer(*s.customers, row, now).year];
        std::vector<IssuePlan> plan;
        for (const auto& [year, count] : perYear) {
            const int first = numbers.next(year);
            plan.push_back({year, count, first, first + count - 1});
        }
        if (!s.confirm(plan))
            return;
    }
    // The key is asked for once the pages are known to be declarations, before any number.
    std::optional<IssueSigning> signing;
    if (s.signing) {
        signing = s.signing();
        if (!signing)
            return;
    }
    const std::size_t from = issued.size();
    try {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            issued.push_back(issueOne(s, r, numbers, rows[i], {}, signing ? &*signing : nullptr));
            if (s.progress && !s.progress(int(i) + 1, int(rows.size())))
                break;
        }
    } catch (const std::exception& e) {
        saveIssued(s, issued, from, QString::fromUtf8(e.what()));
        throw;
    } catch (...) {
        saveIssued(s, issued, from);
        throw;
    }
    saveIssued(s, issued, from);
}

std::optional<IssuedDeclaration> issueReplacement(const IssueSetup& s, int customerRow, const QString& replaces)
{
    Numbers numbers(s);
    checkClock(s);
    store::TvdqMemTable::QuietMoves quiet(*s.customers);
    KeepCursor keep(*s.customers);
    IssueReport r(s);
    std::optional<IssueSigning> signing;
    if (s.signing) {
        signing = s.signing();
        if (!signing)
            return std::nullopt;
    }
    std::vector<IssuedDeclaration> issued{
        issueOne(s, r, numbers, customerRow, replaces, signing ? &*signing : nullptr)};
    saveIssued(s, issued, 0);
    return issued.front();
}

std::map<QString, QString> archivedFacts(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // The writer puts the metadata before the pages, within the first kilobytes.
    return xmpProperties(f.read(256 * 1024), archiveXmpNamespace());
}

ArchiveListing listArchive(const QString& dataDir)
{
    ArchiveListing listing;
    const QString root = archiveFolder(dataDir);
    eachFile(root, [&listing](const char* name, qint64) { listing.years.push_back({name, {}, {}}); }, nullptr, true);

    // One file status per file is nearly all the cost, spent in the kernel: the year folders are
    // read on as many threads as there are cores, up to four.
    auto read = [&root](ArchiveListing::Year& year) {
        bool hidden = false;
        const QString folder = root + QFile::decodeName(year.folder.c_str());
        eachFile(folder, [&year](const char* name, qint64 size) {
            const std::size_t length = std::strlen(name);
            year.files.push_back({std::uint32_t(year.names.size()), std::uint32_t(length), size});
            year.names.append(name, length);
        }, &hidden);
        std::sort(year.files.begin(), year.files.end(), [&year](const auto& a, const auto& b) {
            return year.nameOf(a) < year.nameOf(b);
        });
        // Temporary files of a save that was killed.
        if (hidden)
            store::removeStaleTemps(localPath(folder), [](std::string_view) { return true; });
    };
    const std::size_t threads =
        std::min<std::size_t>({std::max(1u, std::thread::hardware_concurrency()), 4, listing.years.size()});
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i; (i = next++) < listing.years.size();)
            read(listing.years[i]);
    };
    std::vector<std::thread> others;
    for (std::size_t t = 1; t < threads; ++t) {
        try {
            others.emplace_back(work);
        } catch (const std::system_error&) {
            break;   // no thread to spare: the others and this one read every folder all the same
        }
    }
    work();
    for (std::thread& t : others)
        t.join();
    return listing;
}

ArchiveCheck checkArchive(store::TvdqMemTable& reg, const QString& dataDir)
{
    return checkArchive(reg, dataDir, listArchive(dataDir));
}

ArchiveCheck checkArchive(store::TvdqMemTable& reg, const QString& dataDir, const ArchiveListing& listing)
{
    ArchiveCheck found;
    const RegisterFields f(reg);
    const QString root = archiveFolder(dataDir);

    // Names as the file system has them (UTF-8 bytes), "2026/0012 ROSSI MARIO.pdf": no text
    // conversion per file, and one binary search per register row in its year's sorted names.
    std::vector<std::vector<bool>> known(listing.years.size());
    for (std::size_t y = 0; y < listing.years.size(); ++y)
        known[y].resize(listing.years[y].files.size());
    auto lookUp = [&listing, lastYear = std::size_t(0)](std::string_view file) mutable
        -> std::pair<std::size_t, std::size_t> {
        const std::size_t slash = file.find('/');
        if (slash == std::string_view::npos || listing.years.empty())
            return {0, std::size_t(-1)};
        const std::string_view folder = file.substr(0, slash), name = file.substr(slash + 1);
        if (listing.years[lastYear].folder != folder) {
            lastYear = listing.years.size();
            for (std::size_t y = 0; y < listing.years.size(); ++y)
                if (listing.years[y].folder == folder)
                    lastYear = y;
            if (lastYear == listing.years.size()) {
                lastYear = 0;
                return {0, std::size_t(-1)};
            }
        }
        const ArchiveListing::Year& year = listing.years[lastYear];
        const auto it = std::lower_bound(year.files.begin(), year.files.end(), name,
                                         [&year](const auto& a, std::string_view n) { return year.nameOf(a) < n; });
        if (it == year.files.end() || year.nameOf(*it) != name)
            return {lastYear, std::size_t(-1)};
        return {lastYear, std::size_t(it - year.files.begin())};
    };

    std::string file;
    for (int r = 0; r < reg.recordCount(); ++r) {
        utf8OfCp1252(reg.asStringAt(r, f.file), file);
        const std::string stato = reg.asStringAt(r, f.stato);
        const auto [y, i] = lookUp(file);
        const char* mark = nullptr;
        if (i == std::size_t(-1)) {
            mark = kMissing;
        } else {
            known[y][i] = true;
            if (listing.years[y].files[i].size != intAt(reg, r, f.size))
                mark = kChanged;
            else if (stato == kMissing)
                mark = "";   // back as it was issued
        }
        if (!mark || stato == mark || (stato == kChanged && *mark == '\0'))
            continue;
        reg.goTo(r);
        reg.edit();
        reg.field(f.stato).setAsString(mark);
        reg.post();
        if (mark == kMissing)
            ++found.missing;
        else if (mark == kChanged)
            ++found.changed;
        else
            ++found.restored;
    }

    // Files the register does not know, in the order of their numbers.
    struct Unknown {
        int year, number;
        QString file;
        qint64 size;
    };
    std::vector<Unknown> unknown;
    for (std::size_t y = 0; y < listing.years.size(); ++y) {
        const ArchiveListing::Year& year = listing.years[y];
        for (std::size_t i = 0; i < year.files.size(); ++i) {
            if (known[y][i])
                continue;
            const std::string name(year.nameOf(year.files[i]));
            unknown.push_back({std::atoi(year.folder.c_str()), numberOfName(name.c_str()),
                               QFile::decodeName((year.folder + '/' + name).c_str()), year.files[i].size});
        }
    }
    if (unknown.empty())
        return found;
    // A copy of an archived file is no second declaration of its number.
    QSet<qint64> numbers;
    for (int r = 0; r < reg.recordCount(); ++r)
        numbers.insert(numberKey(intAt(reg, r, f.numero), intAt(reg, r, f.anno)));
    std::sort(unknown.begin(), unknown.end(), [](const Unknown& a, const Unknown& b) {
        return std::tie(a.year, a.number, a.file) < std::tie(b.year, b.number, b.file);
    });
    for (const Unknown& u : unknown) {
        const QString path = root + u.file;
        const std::optional<Facts> facts = factsOf(archivedFacts(path));
        if (!facts || numbers.contains(numberKey(facts->number, facts->year))) {
            found.foreign << u.file;
            continue;
        }
        const QByteArray sha = sha256OfFile(path);
        if (sha.isEmpty()) {
            found.foreign << u.file;
            continue;
        }
        appendRow(reg, *facts, u.file, sha, u.size);
        numbers.insert(numberKey(facts->number, facts->year));
        ++found.added;
    }
    return found;
}

bool verifyArchive(store::TvdqMemTable& reg, const QString& dataDir, ArchiveCheck& found,
                   const std::function<bool(int, int)>& progress)
{
    const RegisterFields f(reg);
    const QString root = archiveFolder(dataDir);
    const int total = reg.recordCount();
    for (int r = 0; r < total; ++r) {
        const QString path = root + fromCp1252(reg.asStringAt(r, f.file));
        const std::string stato = reg.asStringAt(r, f.stato);
        const bool exists = QFileInfo::exists(path);
        const QByteArray sha = exists ? sha256OfFile(path) : QByteArray();
        std::string mark;
        if (!exists)
            mark = kMissing;
        else if (sha.isEmpty() || sha.toStdString() != reg.asStringAt(r, f.sha))
            mark = kChanged;
        if (mark != stato) {
            reg.goTo(r);
            reg.edit();
            reg.field(f.stato).setAsString(mark);
            reg.post();
            if (mark == kMissing)
                ++found.missing;
            else if (mark == kChanged)
                ++found.changed;
            else
                ++found.restored;
        }
        if (progress && !progress(r + 1, total))
            return false;
    }
    return true;
}

} // namespace report

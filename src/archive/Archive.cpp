#include "archive/Archive.h"

#include "archive/FolderInUse.h"
#include "report/Counted.h"
#include "report/Cp1252.h"
#include "report/DayNumber.h"
#include "report/Declaration.h"
#include "report/Files.h"
#include "report/PageRanges.h"
#include "report/PdfExport.h"
#include "report/TReport.h"
#include "sign/OpenSsl.h"
#include "sign/SignedPdf.h"

#include "store/Error.h"
#include "store/SafeSave.h"
#include "store/TableFile.h"
#include "store/TableSchemas.h"
#include "store/TvdqBinaryStreamFormat.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <array>
#include <charconv>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <tuple>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace archive {

namespace {

const QString kNumero = QStringLiteral("Numero");
const QString kAnno = QStringLiteral("Anno");
const QString kIdCliente = QStringLiteral("IdCliente");
const QString kCliente = QStringLiteral("Cliente");
const QString kData = QStringLiteral("DataDichiarazione");
const QString kEmessa = QStringLiteral("Emessa");
const QString kSostituisce = QStringLiteral("Sostituisce");
const QString kFirmatario = QStringLiteral("Firmatario");

const char* const registerTableName = "Tabelle/Dichiarazioni.dat";
const char* const kMissing = "mancante";
const char* const kChanged = "modificato";

using report::counted;
using report::shown;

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
            t[std::size_t(b - 0x80)] = report::fromCp1252(std::string(1, char(b))).toStdString();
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

// Reads an open file to its end for its SHA-256 (hex), by OpenSSL, which uses the processor's SHA
// instructions (most of a rebuild's time); `start` gets its first `keep` bytes and `size` its
// length. False when it cannot be read.
bool readWhole(QFile& in, QByteArray& sha, QByteArray* start = nullptr, qint64 keep = 0, qint64* size = nullptr)
{
    const sign::EvpMdCtxPtr hash(EVP_MD_CTX_new());
    if (!hash || EVP_DigestInit_ex(hash.get(), EVP_sha256(), nullptr) != 1)
        return false;
    QByteArray block(64 * 1024, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const qint64 n = in.read(block.data(), block.size());
        if (n < 0)
            return false;
        if (n == 0)
            break;
        if (EVP_DigestUpdate(hash.get(), block.constData(), std::size_t(n)) != 1)
            return false;
        if (start && start->size() < keep)
            start->append(block.constData(), qsizetype(std::min<qint64>(n, keep - start->size())));
        total += n;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(hash.get(), digest, &length) != 1)
        return false;
    sha = QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex();
    if (size)
        *size = total;
    return true;
}

// The SHA-256 of a file; empty when it cannot be read.
QByteArray sha256OfFile(const QString& path)
{
    QFile f(path);
    QByteArray sha;
    if (!f.open(QIODevice::ReadOnly) || !readWhole(f, sha))
        return {};
    return sha;
}

void setText(store::TvdqMemTable& t, const char* field, const QString& text)
{
    t.fieldByName(field).setAsString(report::toCp1252(text));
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
    return report::dateTimeOfDayNumber(dayNumber).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

std::optional<double> dayNumberOfIso(const QString& text)
{
    const QDateTime t = QDateTime::fromString(text, QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    if (!t.isValid())
        return std::nullopt;
    return report::dayNumberOf(t);
}

report::XmpSchema schemaOf(const Facts& f)
{
    report::XmpSchema s;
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

// ---- The register's checksums ----

const char* const kControllo = "Controllo";

// The values a row's checksum covers, by name: the order of the file's fields does not matter.
const char* const kSealedFields[] = {"Numero", "Anno",   "IdCliente",  "Cliente",    "DataDichiarazione", "Emessa",
                                     "File",   "Sha256", "Dimensione", "Firmatario", "Sostituisce",       "Stato"};

class Seal {
public:
    explicit Seal(const store::TvdqMemTable& t) : controllo_(t.findField(kControllo))
    {
        for (std::size_t i = 0; i < std::size(kSealedFields); ++i) {
            fields_[i] = t.findField(kSealedFields[i]);
            types_[i] = fields_[i] < 0 ? store::FieldType::String : t.fieldDef(fields_[i]).DataType;
        }
    }

    // Eight hex digits of the CRC-32 of the row's values, each with its null flag.
    std::string of(const store::TvdqMemTable& t, int row) const
    {
        t.storedValuesAt(row, values_);
        std::string& b = bytes_;
        b.clear();
        char number[24];
        for (std::size_t i = 0; i < std::size(kSealedFields); ++i) {
            const int f = fields_[i];
            if (f < 0 || values_[std::size_t(f)].null) {
                b += '\0';
                continue;
            }
            const store::TvdqMemTable::StoredValue& v = values_[std::size_t(f)];
            b += '\1';
            switch (types_[i]) {
            case store::FieldType::SmallInt:
            case store::FieldType::Integer:
            case store::FieldType::Word:
            case store::FieldType::AutoInc:
                b.append(number, std::to_chars(number, number + sizeof number, v.integer).ptr);
                break;
            case store::FieldType::Date:
            case store::FieldType::Time:
            case store::FieldType::DateTime:
                // To the millisecond, as the table keeps them: no rounding of a real can differ.
                if (std::isfinite(v.real) && std::abs(v.real) < 1e8)
                    b.append(number, std::to_chars(number, number + sizeof number, std::llround(v.real * 86400000.0)).ptr);
                else
                    b += '?';
                break;
            default: b.append(v.text); break;
            }
            b += '\x1f';
        }
        char hex[9];
        std::snprintf(hex, sizeof hex, "%08x", unsigned(report::crc32(QByteArrayView(b.data(), qsizetype(b.size())))));
        return hex;
    }

    bool holds(const store::TvdqMemTable& t, int row) const
    {
        return controllo_ >= 0 && !t.isNullAt(row, controllo_) && t.asStringAt(row, controllo_) == of(t, row);
    }

    // Nothing to do in a register without the field: the check gives it, and seals every row.
    void apply(store::TvdqMemTable& t, int row) const
    {
        if (controllo_ < 0)
            return;
        const std::string sum = of(t, row);
        t.goTo(row);
        t.edit();
        t.field(controllo_).setAsString(sum);
        t.post();
    }

private:
    std::array<int, std::size(kSealedFields)> fields_{};
    std::array<store::FieldType, std::size(kSealedFields)> types_{};
    int controllo_;
    mutable std::string bytes_;
    mutable std::vector<store::TvdqMemTable::StoredValue> values_;
};

// Copies rows of `from` to new rows of `to`, field by field by name, as the fields of `to` take them.
class RowCopier {
public:
    RowCopier(const store::TvdqMemTable& from, store::TvdqMemTable& to) : from_(from), to_(to)
    {
        for (int f = 0; f < to.fieldCount(); ++f)
            source_.push_back(from.findField(to.fieldDef(f).FieldName));
    }

    void operator()(int row)
    {
        to_.append();
        try {
            for (int f = 0; f < to_.fieldCount(); ++f) {
                const int source = source_[std::size_t(f)];
                if (source < 0 || from_.isNullAt(row, source))
                    continue;
                switch (to_.fieldDef(f).DataType) {
                case store::FieldType::SmallInt:
                case store::FieldType::Integer:
                case store::FieldType::Word:
                case store::FieldType::AutoInc: to_.field(f).setAsInteger(intAt(from_, row, source)); break;
                case store::FieldType::Date:
                case store::FieldType::Time:
                case store::FieldType::DateTime: to_.field(f).setAsDateTime(from_.asDateTimeAt(row, source)); break;
                default: to_.field(f).setAsString(from_.asStringAt(row, source)); break;
                }
            }
            to_.post();
        } catch (...) {
            to_.cancel();
            throw;
        }
    }

private:
    const store::TvdqMemTable& from_;
    store::TvdqMemTable& to_;
    std::vector<int> source_;
};

// Puts the fields and rows of `from` into `to`, as a load does: the program's table object stays.
void replaceTable(store::TvdqMemTable& to, const store::TvdqMemTable& from)
{
    const std::vector<std::uint8_t> bytes = store::saveToBytes(from);
    store::TvdqBinaryStreamFormat format;
    store::loadFromBytes(to, bytes, format, registerTableName);
}

// A register written before rows had checksums gets the field, and each row its checksum; the
// number of rows sealed so.
int addChecksums(store::TvdqMemTable& reg)
{
    if (reg.findField(kControllo) >= 0)
        return 0;
    store::TvdqMemTable fresh(reg.name(), store::dichiarazioniFields());
    RowCopier copy(reg, fresh);
    for (int r = 0; r < reg.recordCount(); ++r)
        copy(r);
    const Seal seal(fresh);
    for (int r = 0; r < fresh.recordCount(); ++r)
        seal.apply(fresh, r);
    replaceTable(reg, fresh);
    return fresh.recordCount();
}

void setState(store::TvdqMemTable& reg, const RegisterFields& f, const Seal& seal, int row, const char* mark)
{
    reg.goTo(row);
    reg.edit();
    reg.field(f.stato).setAsString(mark);
    reg.post();
    seal.apply(reg, row);
}

// ---- Reading archived files whole ----

// One archived file read whole: its facts (when it is a declaration of ours) and its SHA-256.
struct ReadFile {
    QString relative;   // "2026/0012 ROSSI MARIO.pdf"
    qint64 size = 0;
    bool read = false;  // false: it could not be read, or the reading stopped before it
    std::optional<Facts> facts;
    QByteArray sha;
};

void readOne(const QString& root, ReadFile& file)
{
    QFile in(root + file.relative);
    if (!in.open(QIODevice::ReadOnly))
        return;
    // One pass: the metadata stand within the first kilobytes, the hash takes every byte.
    QByteArray start;
    if (!readWhole(in, file.sha, &start, 256 * 1024, &file.size))
        return;
    file.facts = factsOf(report::xmpProperties(start, archiveXmpNamespace()));
    file.read = true;
}

// Reads the files, several at a time where the machine has the cores (up to four), until
// `progress.stop` is set.
void readFiles(const QString& root, std::vector<ReadFile>& files, ReadingProgress& progress)
{
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i; !progress.stop && (i = next++) < files.size();) {
            readOne(root, files[i]);
            ++progress.done;
        }
    };
    const std::size_t threads =
        std::min<std::size_t>({std::max(1u, std::thread::hardware_concurrency()), 4, files.size()});
    std::vector<std::thread> others;
    for (std::size_t t = 1; t < threads; ++t) {
        try {
            others.emplace_back(work);
        } catch (const std::system_error&) {
            break;
        }
    }
    work();
    for (std::thread& t : others)
        t.join();
}

// Reads the files through `run`; false when the reading was stopped.
bool readThrough(const ReadFiles& run, const QString& root, std::vector<ReadFile>& files)
{
    if (files.empty())
        return true;
    ReadingProgress progress;
    progress.total = int(files.size());
    const std::function<void()> read = [&] { readFiles(root, files, progress); };
    if (run)
        run(read, progress);
    else
        read();
    return !progress.stop;
}

// True when the file has the name its declaration was issued with.
bool issuedName(const ReadFile& file)
{
    return file.facts && file.relative == yearFolderName(file.facts->year) + QLatin1Char('/') +
                                              archiveFileName(file.facts->number, file.facts->customer);
}

bool isSha256Text(const std::string& text)
{
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// A few names of a list, and how many more there are.
QString someOf(const QStringList& names, int shown)
{
    QString text = names.mid(0, shown).join(QStringLiteral(", "));
    if (names.size() > shown)
        text += QStringLiteral(" e altri %1").arg(names.size() - shown);
    return text;
}

// The files of the archive left as they are: no declaration of ours (or a copy of one), or
// unreadable.
void strayFileLines(QStringList& lines, const QStringList& foreign, const QStringList& unread, int files)
{
    if (!foreign.isEmpty())
        lines << QStringLiteral("Nell'archivio ci sono file che non sono dichiarazioni emesse da Dikelon, o copie di "
                                "una già registrata: sono lasciati come sono e non contano per la numerazione: %1.")
                     .arg(someOf(foreign, files));
    if (!unread.isEmpty())
        lines << QStringLiteral("Nell'archivio ci sono file che non si possono leggere, lasciati come sono: %1.")
                     .arg(someOf(unread, files));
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
    Seal(reg).apply(reg, reg.recordCount() - 1);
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
        report::bindDeclaration(report, customers, firm);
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
    report::PreparedPage pageOf(int row)
    {
        customers.DataSet->goTo(row);
        if (!report.PreparePages())
            throw std::runtime_error(error.toStdString());
        report::PageSource& pages = report.pages();
        if (pages.pageCount() == 0)
            throw std::runtime_error("Il modello non stampa nessuna pagina per questo cliente");
        report::PreparedPage page = pages.page(report.startPage());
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
    f.customer = report::fromCp1252(customers.asStringAt(row, name)).simplified();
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
            day = report::dateTimeOfDayNumber(d).date();
        }
    }
    if (!day.isValid())
        day = now.date();   // no declaration date: the number is of this year
    f.year = day.year();
    f.issued = report::dayNumberOf(now);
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
        report::PreparedReport one{QStringLiteral("Dichiarazione n. %1").arg(numberText), {r.pageOf(row)}};
        QByteArray pdf;
        if (signing) {
            sign::SignatureDetails details = signing->details;
            details.time = now;
            if (details.location.isEmpty())
                details.location = one.pages.front().place;
            one = sign::withSignatureLine(one, {}, sign::signatureLine(signing->key->info(), now));
            report::ReadyPages ready(one);
            try {
                pdf = sign::signPdf(report::pdfBytes(ready, {}, report::PdfPlace::Preview, schemaOf(f)), *signing->key, details);
            } catch (const sign::SigningError& e) {
                throw std::runtime_error(QStringLiteral("La dichiarazione per %1 non è stata firmata: %2\nNon è stata "
                                                        "emessa e il numero %3 non è stato usato.")
                                             .arg(f.customer, QString::fromUtf8(e.what()), numberText)
                                             .toStdString());
            }
        } else {
            report::ReadyPages ready(one);
            pdf = report::pdfBytes(ready, {}, report::PdfPlace::Preview, schemaOf(f));
        }
        const QString name = archiveFileName(f.number, f.customer);
        const QString path = folder + QLatin1Char('/') + name;
        try {
            struct stat st {};
            if (::lstat(QFile::encodeName(path).constData(), &st) == 0)
                throw store::SaveError(store::SaveError::Step::Create, path.toStdString(), EEXIST);
            // The year's leftovers of killed saves are swept at each start (listArchive), not
            // by reading the whole year folder again for each declaration.
            store::SafeFile file(report::localPath(path), store::SafeFile::Sweep::None);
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
std::vector<int> chosenPages(report::PageSource& source, const std::vector<int>& pages)
{
    const int count = source.pageCount();
    std::vector<int> indexes;
    if (pages.empty()) {
        indexes = report::pageIndexes(count);
    } else {
        indexes.reserve(pages.size());
        for (int p : pages) {
            if (p < 1 || p > count)
                throw std::runtime_error(report::noSuchPageText(QString::number(p), count).toStdString());
            indexes.push_back(p - 1);
        }
    }
    const bool same = source.sameSize();
    for (std::size_t i = 0; i < indexes.size() && !(same && i > 0); ++i) {
        const QSizeF size = source.pageSize(indexes[i]);
        if (size.width() > report::maxPageMm || size.height() > report::maxPageMm)
            checkPdfPages(source, {indexes[i] + 1}, report::PdfPlace::Preview);   // says why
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
    if (latestRow >= 0 && report::dayNumberOf(now) + 60.0 / 86400 < latest)
        throw std::runtime_error(QStringLiteral("La data del computer (%1) è precedente all'emissione della "
                                                "dichiarazione n. %2 (%3): controllare la data e l'ora del sistema. "
                                                "Nessuna dichiarazione è stata emessa.")
                                     .arg(now.toString(QStringLiteral("dd/MM/yyyy HH:mm")),
                                          declarationNumberText(intAt(*s.reg, latestRow, fieldOf(*s.reg, "Numero")),
                                                                intAt(*s.reg, latestRow, fieldOf(*s.reg, "Anno"))),
                                          report::dateTimeOfDayNumber(latest).toString(QStringLiteral("dd/MM/yyyy HH:mm")))
                                     .toStdString());
}

} // namespace

void sealRegisterRow(store::TvdqMemTable& reg, int row)
{
    Seal(reg).apply(reg, row);
}

bool registerRowSealed(const store::TvdqMemTable& reg, int row)
{
    return Seal(reg).holds(reg, row);
}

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
        report::PageSource& source = r.report.pages();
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
    return report::xmpProperties(f.read(256 * 1024), archiveXmpNamespace());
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
            store::removeStaleTemps(report::localPath(folder), [](std::string_view) { return true; });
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

ArchiveCheck checkArchive(store::TvdqMemTable& reg, const QString& dataDir, const ReadFiles& read)
{
    return checkArchive(reg, dataDir, listArchive(dataDir), read);
}

ArchiveCheck checkArchive(store::TvdqMemTable& reg, const QString& dataDir, const ArchiveListing& listing,
                          const ReadFiles& read)
{
    ArchiveCheck found;
    found.sealed = addChecksums(reg);
    const RegisterFields f(reg);
    const Seal seal(reg);
    const QString root = archiveFolder(dataDir);

    // Names as the file system has them (UTF-8 bytes), "2026/0012 ROSSI MARIO.pdf": no text
    // conversion per file, and one binary search per register row in its year's sorted names.
    std::vector<std::vector<bool>> known(listing.years.size());
    for (std::size_t y = 0; y < listing.years.size(); ++y)
        known[y].resize(listing.years[y].files.size());
    static constexpr std::size_t none = std::size_t(-1);
    auto lookUp = [&listing, lastYear = std::size_t(0)](std::string_view file) mutable
        -> std::pair<std::size_t, std::size_t> {
        const std::size_t slash = file.find('/');
        if (slash == std::string_view::npos || listing.years.empty())
            return {0, none};
        const std::string_view folder = file.substr(0, slash), name = file.substr(slash + 1);
        if (listing.years[lastYear].folder != folder) {
            lastYear = listing.years.size();
            for (std::size_t y = 0; y < listing.years.size(); ++y)
                if (listing.years[y].folder == folder)
                    lastYear = y;
            if (lastYear == listing.years.size()) {
                lastYear = 0;
                return {0, none};
            }
        }
        const ArchiveListing::Year& year = listing.years[lastYear];
        const auto it = std::lower_bound(year.files.begin(), year.files.end(), name,
                                         [&year](const auto& a, std::string_view n) { return year.nameOf(a) < n; });
        if (it == year.files.end() || year.nameOf(*it) != name)
            return {lastYear, none};
        return {lastYear, std::size_t(it - year.files.begin())};
    };
    auto count = [&found](const char* mark) {
        if (mark == kMissing)
            ++found.missing;
        else if (mark == kChanged)
            ++found.changed;
        else
            ++found.restored;
    };
    auto relativeOf = [&listing](std::size_t y, std::size_t i) {
        const ArchiveListing::Year& year = listing.years[y];
        return QFile::decodeName((year.folder + '/' + std::string(year.nameOf(year.files[i]))).c_str());
    };

    // The files are read whole only where names cannot tell: the files no row names, and those
    // of rows whose checksum fails.
    std::vector<ReadFile> toRead;
    std::vector<int> lost;                                   // sound rows whose name finds no file
    std::vector<std::pair<int, std::size_t>> damagedRows;    // with the file their name finds (in toRead)
    std::string file;
    for (int r = 0; r < reg.recordCount(); ++r) {
        utf8OfCp1252(reg.asStringAt(r, f.file), file);
        const auto [y, i] = lookUp(file);
        if (!seal.holds(reg, r)) {
            std::size_t at = none;
            if (i != none) {
                known[y][i] = true;
                at = toRead.size();
                toRead.push_back({relativeOf(y, i), listing.years[y].files[i].size, false, {}, {}});
            }
            damagedRows.emplace_back(r, at);
            continue;
        }
        if (i == none) {
            lost.push_back(r);
            continue;
        }
        known[y][i] = true;
        const std::string stato = reg.asStringAt(r, f.stato);
        const char* mark = nullptr;
        if (listing.years[y].files[i].size != intAt(reg, r, f.size))
            mark = kChanged;
        else if (stato == kMissing)
            mark = "";   // back as it was issued
        if (!mark || stato == mark || (stato == kChanged && *mark == '\0'))
            continue;
        setState(reg, f, seal, r, mark);
        count(mark);
    }

    // Files the register does not name, in the order of their numbers.
    const std::size_t firstUnknown = toRead.size();
    {
        struct Unknown {
            int year, number;
            ReadFile file;
        };
        std::vector<Unknown> unknown;
        for (std::size_t y = 0; y < listing.years.size(); ++y) {
            const ArchiveListing::Year& year = listing.years[y];
            for (std::size_t i = 0; i < year.files.size(); ++i)
                if (!known[y][i])
                    unknown.push_back({std::atoi(year.folder.c_str()),
                                       numberOfName(std::string(year.nameOf(year.files[i])).c_str()),
                                       {relativeOf(y, i), year.files[i].size, false, {}, {}}});
        }
        std::sort(unknown.begin(), unknown.end(), [](const Unknown& a, const Unknown& b) {
            return std::tie(a.year, a.number, a.file.relative) < std::tie(b.year, b.number, b.file.relative);
        });
        for (Unknown& u : unknown)
            toRead.push_back(std::move(u.file));
    }
    const bool complete = readThrough(read, root, toRead);
    std::vector<bool> claimed(toRead.size());

    // A sound row's declaration under another name: the file with its number and year and its
    // SHA-256, else one with its number, year, customer and time of issue (then changed).
    const int emessa = fieldOf(reg, "Emessa"), idCliente = fieldOf(reg, "IdCliente");
    auto sameDeclaration = [&](int r, const ReadFile& rf, bool bySha) {
        if (!rf.read || !rf.facts || rf.facts->number != intAt(reg, r, f.numero) || rf.facts->year != intAt(reg, r, f.anno))
            return false;
        if (bySha)
            return rf.sha.toStdString() == reg.asStringAt(r, f.sha);
        return rf.facts->customerId == intAt(reg, r, idCliente) && !reg.isNullAt(r, emessa) &&
               std::llround(rf.facts->issued * 86400000.0) == std::llround(reg.asDateTimeAt(r, emessa) * 86400000.0);
    };
    // The declarations among the files no row names, by number and year and by SHA-256, in the
    // order of their numbers.
    std::multimap<qint64, std::size_t> byNumber;
    std::multimap<QByteArray, std::size_t> bySha;
    for (std::size_t k = firstUnknown; k < toRead.size(); ++k)
        if (toRead[k].read && toRead[k].facts) {
            byNumber.emplace(numberKey(toRead[k].facts->number, toRead[k].facts->year), k);
            bySha.emplace(toRead[k].sha, k);
        }
    auto firstOf = [&claimed, &toRead](auto range, const std::function<bool(const ReadFile&)>& fits) -> std::size_t {
        for (auto it = range.first; it != range.second; ++it)
            if (!claimed[it->second] && fits(toRead[it->second]))
                return it->second;
        return none;
    };
    auto withNumber = [&](int r) { return byNumber.equal_range(numberKey(intAt(reg, r, f.numero), intAt(reg, r, f.anno))); };
    for (int r : lost) {
        std::size_t k = firstOf(withNumber(r), [&](const ReadFile& rf) { return sameDeclaration(r, rf, true); });
        if (k == none)
            k = firstOf(withNumber(r), [&](const ReadFile& rf) { return sameDeclaration(r, rf, false); });
        const std::string stato = reg.asStringAt(r, f.stato);
        if (k == none) {
            // Not seen under any name; a reading stopped part-way leaves the row for the next check.
            if (complete && stato != kMissing) {
                setState(reg, f, seal, r, kMissing);
                count(kMissing);
            }
            continue;
        }
        claimed[k] = true;
        const ReadFile& rf = toRead[std::size_t(k)];
        const char* mark = rf.sha.toStdString() == reg.asStringAt(r, f.sha) ? "" : kChanged;
        reg.goTo(r);
        reg.edit();
        setText(reg, "File", rf.relative);
        reg.field(f.stato).setAsString(mark);
        reg.post();
        seal.apply(reg, r);
        found.renamed << QStringLiteral("%1: %2").arg(declarationNumberText(intAt(reg, r, f.numero), intAt(reg, r, f.anno)),
                                                     rf.relative);
        if (stato != mark)
            count(mark);
    }

    // Rows whose values disagree with their checksum: set right from their file, the one their
    // name finds, else the one with their SHA-256, else one with their number and year.
    store::TvdqMemTable repairs("Repairs", store::dichiarazioniFields());
    const Seal repairSeal(repairs);
    const int repairSha = repairs.findField("Sha256"), repairSize = repairs.findField("Dimensione"),
              repairStato = repairs.findField("Stato");
    std::map<int, int> repairOf;   // register row -> its row in `repairs`
    for (const auto& [r, named] : damagedRows) {
        const std::string rowSha = reg.asStringAt(r, f.sha);
        std::size_t k = named != none && toRead[named].read && toRead[named].facts ? named : none;
        if (k == none && isSha256Text(rowSha))
            k = firstOf(bySha.equal_range(QByteArray::fromStdString(rowSha)), [](const ReadFile&) { return true; });
        if (k == none)
            k = firstOf(withNumber(r), [](const ReadFile&) { return true; });
        if (k == none) {
            if (!complete && named == none)
                continue;   // its file may be among those not read
            if (reg.asStringAt(r, f.stato) != kMissing)
                count(kMissing);
            setState(reg, f, seal, r, kMissing);
            found.damaged << declarationNumberText(intAt(reg, r, f.numero), intAt(reg, r, f.anno));
            continue;
        }
        claimed[k] = true;
        const ReadFile& rf = toRead[k];
        // The row as the file tells it, with the row's own state: when that gives the row's
        // checksum, the damage was in one value and the file is as issued. Otherwise the
        // SHA-256 and size of issue are the row's, when its SHA-256 is one.
        const std::string stato = reg.asStringAt(r, f.stato);
        appendRow(repairs, *rf.facts, rf.relative, rf.sha, rf.size);
        const int at = repairs.recordCount() - 1;
        if (!reg.isNullAt(r, f.stato)) {
            repairs.goTo(at);
            repairs.edit();
            repairs.field(repairStato).setAsString(stato);
            repairs.post();
        }
        const bool asIssued = repairSeal.of(repairs, at) == reg.asStringAt(r, fieldOf(reg, kControllo));
        const bool rowKnows = !asIssued && isSha256Text(rowSha);
        const std::string issuedSha = rowKnows ? rowSha : rf.sha.toStdString();
        const char* mark = issuedSha == rf.sha.toStdString() ? "" : kChanged;
        repairs.goTo(at);
        repairs.edit();
        if (rowKnows) {
            repairs.field(repairSha).setAsString(rowSha);
            repairs.field(repairSize).setAsInteger(intAt(reg, r, f.size));
        }
        if (*mark != '\0' || !repairs.isNullAt(at, repairStato))
            repairs.field(repairStato).setAsString(mark);
        repairs.post();
        repairSeal.apply(repairs, at);
        repairOf[r] = at;
        found.repaired << declarationNumberText(rf.facts->number, rf.facts->year);
        if (stato != mark && (*mark != '\0' || stato == kMissing || stato == kChanged))
            count(mark);
    }
    // Put in place whole, as values may go back to null.
    if (!repairOf.empty()) {
        store::TvdqMemTable fresh(reg.name(), store::dichiarazioniFields());
        RowCopier copy(reg, fresh), copyRepair(repairs, fresh);
        for (int r = 0; r < reg.recordCount(); ++r) {
            const auto it = repairOf.find(r);
            if (it == repairOf.end())
                copy(r);
            else
                copyRepair(it->second);
        }
        replaceTable(reg, fresh);
    }

    // The other files: declarations the register lacks are added back; copies of a registered
    // one, and files that are no declaration of ours, are left as they are.
    const RegisterFields now(reg);
    QSet<qint64> numbers;
    for (int r = 0; r < reg.recordCount(); ++r)
        numbers.insert(numberKey(intAt(reg, r, now.numero), intAt(reg, r, now.anno)));
    // Of two files of one declaration, the one under the name it was issued with is the declaration.
    std::vector<std::size_t> order;
    for (std::size_t k = firstUnknown; k < toRead.size(); ++k)
        order.push_back(k);
    std::stable_partition(order.begin(), order.end(), [&toRead](std::size_t k) { return issuedName(toRead[k]); });
    for (const std::size_t k : order) {
        const ReadFile& rf = toRead[k];
        if (claimed[k])
            continue;
        if (!rf.read) {
            if (complete)
                found.unread << rf.relative;
            continue;
        }
        if (!rf.facts || numbers.contains(numberKey(rf.facts->number, rf.facts->year))) {
            found.foreign << rf.relative;
            continue;
        }
        appendRow(reg, *rf.facts, rf.relative, rf.sha, rf.size);
        numbers.insert(numberKey(rf.facts->number, rf.facts->year));
        ++found.added;
    }
    return found;
}

bool verifyArchive(store::TvdqMemTable& reg, const QString& dataDir, ArchiveCheck& found,
                   const std::function<bool(int, int)>& progress)
{
    found.sealed += addChecksums(reg);
    const RegisterFields f(reg);
    const Seal seal(reg);
    const QString root = archiveFolder(dataDir);
    const int total = reg.recordCount();
    for (int r = 0; r < total; ++r) {
        const QString path = root + report::fromCp1252(reg.asStringAt(r, f.file));
        const std::string stato = reg.asStringAt(r, f.stato);
        const bool exists = QFileInfo::exists(path);
        const QByteArray sha = exists ? sha256OfFile(path) : QByteArray();
        const char* mark = "";
        if (!exists)
            mark = kMissing;
        else if (sha.isEmpty() || sha.toStdString() != reg.asStringAt(r, f.sha))
            mark = kChanged;
        if (mark != stato) {
            setState(reg, f, seal, r, mark);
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

namespace {

// The rows of a rebuilt register, from the files read and the old register, into `fresh`.
RegisterRebuild rebuiltRows(const store::TvdqMemTable& reg, const std::vector<ReadFile>& files, store::TvdqMemTable& fresh)
{
    // What the old register says, where its checksum holds (a register without checksums is
    // taken as it is).
    RegisterRebuild out;
    const RegisterFields f(reg);
    const Seal seal(reg);
    const bool checksums = reg.findField(kControllo) >= 0;
    std::map<qint64, int> old;
    std::vector<int> damaged;
    for (int r = 0; r < reg.recordCount(); ++r) {
        if (!checksums || seal.holds(reg, r))
            old.emplace(numberKey(intAt(reg, r, f.numero), intAt(reg, r, f.anno)), r);
        else
            damaged.push_back(r);
    }
    auto oldSha = [&](qint64 key) {
        const auto it = old.find(key);
        return it == old.end() ? std::string() : reg.asStringAt(it->second, f.sha);
    };

    // One file per declaration: the one with the SHA-256 the old register kept, else the one
    // under its issued name, else the first by name; the others are copies.
    std::map<qint64, std::size_t> chosen;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const ReadFile& rf = files[i];
        if (!rf.read) {
            out.unread << rf.relative;
            continue;
        }
        if (!rf.facts) {
            out.foreign << rf.relative;
            continue;
        }
        const qint64 key = numberKey(rf.facts->number, rf.facts->year);
        const auto [at, fresh] = chosen.emplace(key, i);
        if (fresh)
            continue;
        // The SHA-256 the old register kept first, then the name the declaration was issued with.
        const std::string kept = oldSha(key);
        const ReadFile& before = files[at->second];
        const bool keptHere = !kept.empty() && rf.sha.toStdString() == kept,
                   keptBefore = !kept.empty() && before.sha.toStdString() == kept;
        if ((keptHere && !keptBefore) || (keptHere == keptBefore && issuedName(rf) && !issuedName(before))) {
            out.foreign << files[at->second].relative;
            at->second = i;
        } else {
            out.foreign << rf.relative;
        }
    }
    out.foreign.sort();

    // The new register in the order of year and number.
    std::map<qint64, std::pair<std::size_t, int>> rows;   // key -> file (or none), old row (or -1)
    for (const auto& [key, i] : chosen)
        rows[key] = {i, -1};
    for (const auto& [key, r] : old) {
        auto [at, fresh] = rows.try_emplace(key, std::size_t(-1), r);
        at->second.second = r;
    }
    RowCopier copy(reg, fresh);
    const int freshFile = fresh.findField("File"), freshStato = fresh.findField("Stato");
    for (const auto& [key, which] : rows) {
        const auto [i, r] = which;
        if (r < 0) {
            const ReadFile& rf = files[i];
            appendRow(fresh, *rf.facts, rf.relative, rf.sha, rf.size);
            ++out.declarations;
            continue;
        }
        copy(r);
        const int at = fresh.recordCount() - 1;
        const char* mark = kMissing;
        if (i != std::size_t(-1)) {
            ++out.declarations;
            const bool same = files[i].sha.toStdString() == reg.asStringAt(r, f.sha);
            same ? ++out.confirmed : ++out.changed;
            mark = same ? "" : kChanged;
        } else {
            ++out.missing;
        }
        fresh.goTo(at);
        fresh.edit();
        if (i != std::size_t(-1))
            fresh.field(freshFile).setAsString(report::toCp1252(files[i].relative));
        fresh.field(freshStato).setAsString(mark);
        fresh.post();
    }
    for (int r : damaged)
        if (!chosen.count(numberKey(intAt(reg, r, f.numero), intAt(reg, r, f.anno))))
            ++out.dropped;
    const Seal freshSeal(fresh);
    for (int r = 0; r < fresh.recordCount(); ++r)
        freshSeal.apply(fresh, r);
    return out;
}

} // namespace

std::optional<RegisterRebuild> rebuildRegister(store::TvdqMemTable& reg, const QString& dataDir, const ReadFiles& read)
{
    // The folders are listed and the rows made as part of the reading, on its thread: only the
    // result is put in place here.
    const QString root = archiveFolder(dataDir);
    std::vector<ReadFile> files;
    ReadingProgress progress;
    progress.total = -1;
    RegisterRebuild out;
    store::TvdqMemTable fresh(reg.name(), store::dichiarazioniFields());
    const std::function<void()> job = [&] {
        const ArchiveListing listing = listArchive(dataDir);
        for (const ArchiveListing::Year& year : listing.years)
            for (const ArchiveListing::File& file : year.files)
                files.push_back({QFile::decodeName((year.folder + '/' + std::string(year.nameOf(file))).c_str()),
                                 file.size, false, {}, {}});
        std::sort(files.begin(), files.end(), [](const ReadFile& a, const ReadFile& b) { return a.relative < b.relative; });
        progress.total = int(files.size());
        readFiles(root, files, progress);
        if (!progress.stop)
            out = rebuiltRows(reg, files, fresh);
    };
    if (read)
        read(job, progress);
    else
        job();
    if (progress.stop)
        return std::nullopt;
    replaceTable(reg, fresh);
    return out;
}

QString keepRegisterAside(const QString& dataDir)
{
    const QString path = registerTablePath(dataDir);
    const std::filesystem::path real = store::resolveLinks(report::localPath(path));
    struct stat st {};
    if (::stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    const QFileInfo info(path);
    const QString base = info.absolutePath() + QLatin1Char('/') + info.completeBaseName() +
                         QStringLiteral("-before-rebuild-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString kept = base + QStringLiteral(".dat");
    for (int n = 2; QFileInfo::exists(kept) || QFileInfo(kept).isSymLink(); ++n)
        kept = base + QStringLiteral("-%1.dat").arg(n);
    try {
        store::linkOrCopy(real, report::localPath(kept));
    } catch (const store::Error& e) {
        throw std::runtime_error(QStringLiteral("Non è stato possibile conservare il registro delle dichiarazioni %1 "
                                                "come %2 (%3): il registro non è stato ricostruito")
                                     .arg(shown(path), shown(kept), QString::fromUtf8(e.what()))
                                     .toStdString());
    }
    return kept;
}

QStringList archiveCheckLines(const ArchiveCheck& c, int files)
{
    QStringList lines;
    if (c.added > 0)
        lines << counted(c.added,
                         QStringLiteral("1 dichiarazione dell'archivio mancava dal registro e vi è stata aggiunta."),
                         QStringLiteral("%1 dichiarazioni dell'archivio mancavano dal registro e vi sono state "
                                        "aggiunte."));
    if (!c.repaired.isEmpty())
        lines << counted(c.repaired.size(),
                         QStringLiteral("1 riga del registro non corrispondeva al suo codice di controllo (n. %2): è "
                                        "stata ripresa dal suo file dell'archivio."),
                         QStringLiteral("%1 righe del registro non corrispondevano al loro codice di controllo (n. "
                                        "%2): sono state riprese dai loro file dell'archivio."))
                     .arg(someOf(c.repaired, files));
    if (!c.damaged.isEmpty())
        lines << counted(c.damaged.size(),
                         QStringLiteral("1 riga del registro non corrispondeva al suo codice di controllo (n. %2) e "
                                        "il suo file non è nell'archivio: è segnata come \"mancante\"."),
                         QStringLiteral("%1 righe del registro non corrispondevano al loro codice di controllo (n. "
                                        "%2) e i loro file non sono nell'archivio: sono segnate come \"mancante\"."))
                     .arg(someOf(c.damaged, files));
    if (!c.renamed.isEmpty())
        lines << counted(c.renamed.size(),
                         QStringLiteral("1 dichiarazione è nell'archivio con un altro nome, e il registro la segue "
                                        "(%2)."),
                         QStringLiteral("%1 dichiarazioni sono nell'archivio con un altro nome, e il registro le "
                                        "segue (%2)."))
                     .arg(someOf(c.renamed, files));
    const int missing = c.missing - int(c.damaged.size());
    if (missing > 0)
        lines << counted(missing,
                         QStringLiteral("1 dichiarazione emessa non è più nell'archivio: è segnata come "
                                        "\"mancante\"."),
                         QStringLiteral("%1 dichiarazioni emesse non sono più nell'archivio: sono segnate come "
                                        "\"mancante\"."));
    if (c.changed > 0)
        lines << counted(c.changed,
                         QStringLiteral("1 dichiarazione emessa è stata cambiata dopo l'emissione: è segnata come "
                                        "\"modificato\"."),
                         QStringLiteral("%1 dichiarazioni emesse sono state cambiate dopo l'emissione: sono "
                                        "segnate come \"modificato\"."));
    if (c.restored > 0)
        lines << counted(c.restored,
                         QStringLiteral("1 dichiarazione segnata come \"mancante\" è di nuovo nell'archivio come è "
                                        "stata emessa."),
                         QStringLiteral("%1 dichiarazioni segnate come \"mancante\" sono di nuovo nell'archivio come "
                                        "sono state emesse."));
    strayFileLines(lines, c.foreign, c.unread, files);
    return lines;
}

QStringList registerRebuildLines(const RegisterRebuild& b, int files)
{
    QStringList lines;
    lines << counted(b.declarations, QStringLiteral("1 dichiarazione ripresa dall'archivio."),
                     QStringLiteral("%1 dichiarazioni riprese dall'archivio."));
    if (b.changed > 0)
        lines << counted(b.changed,
                         QStringLiteral("1 file non è più come è stato emesso (SHA-256 diverso da quello del "
                                        "registro): è segnato come \"modificato\"."),
                         QStringLiteral("%1 file non sono più come sono stati emessi (SHA-256 diverso da quello del "
                                        "registro): sono segnati come \"modificato\"."));
    if (b.missing > 0)
        lines << counted(b.missing,
                         QStringLiteral("1 dichiarazione del registro non ha più il suo file: resta nel registro, "
                                        "segnata come \"mancante\"."),
                         QStringLiteral("%1 dichiarazioni del registro non hanno più il loro file: restano nel "
                                        "registro, segnate come \"mancante\"."));
    if (b.dropped > 0)
        lines << counted(b.dropped,
                         QStringLiteral("1 riga danneggiata del registro non corrisponde a nessun file e non è stata "
                                        "ripresa."),
                         QStringLiteral("%1 righe danneggiate del registro non corrispondono a nessun file e non sono "
                                        "state riprese."));
    strayFileLines(lines, b.foreign, b.unread, files);
    return lines;
}

} // namespace archive

// The archive of issued declarations at the scale of ten years of a busy firm: 100 000 declarations,
// 10 000 a year from 2017 to 2026, in the register Tabelle/Dichiarazioni.dat and as files in
// Archivio/<year>/ (small stand-ins: the start-up check reads names and sizes only).
//
//   OpenArchiveWindow   the archive window built over the register and shown        target < 0.2 s
//   SearchStep          one character typed into its search box (a pass over every row)  < 50 ms
//   StartupCheck        the start-up check of the archive against the register            < 0.5 s
//   ListAndStat         the least the check can do: every year folder read and every file's size
//                       taken (readdir and fstatat), nothing else; the file system's own cost
//   LoadRegister        reading the register file, for comparison
//   RebuildRegister     the register rebuilt from an archive of 20 000 declarations of true size
//                       (each file read whole: its metadata and SHA-256), beside an old register
//   RebuildAtStart      the start-up check with no register: the same files read and added back
//   ReadAsBefore        for comparison, the files read as the check read them before: one
//                       thread, the metadata and then the whole file again for its SHA-256
//   RebuildInTheWindow  the rebuild as the program runs it, on a worker thread with the progress
//                       window; counts the longest time the window's thread went without
//                       handling its events (a 10 ms timer's longest gap)
//
// Issuing, with the default template, the register saved to its file as the program saves it:
//   IssueOne/N          one declaration (the middle customer's) issued from N customers in memory:
//                       1 000 against 1 000 000                                  target within 1.5x
//   IssueIntoYear/N     a batch of 100 declarations into a year that holds N already (register
//                       rows and files), time per declaration: 20 000 against 20      target <= 1.2x
//   BatchRate/N         one batch of N declarations, the time of the 10th and of the Nth (each the
//                       mean of the ten around it)                            target last <= first
//
// Runs headless (offscreen) unless QT_QPA_PLATFORM says otherwise. The files are written once,
// before any timing, in a temporary folder (DIKELON_BENCH_DIR to choose where).

#include "forms/ArchiveReading.h"
#include "forms/TArchivio.h"
#include "forms/TListaClienti.h"

#include "archive/Archive.h"
#include "report/Cp1252.h"
#include "report/DayNumber.h"
#include "report/Files.h"

#include "store/FolderLock.h"
#include "store/TableFile.h"
#include "store/TableSchemas.h"
#include "store/TvdqBinaryStreamFormat.h"
#include "store/TvdqMemTable.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace {

constexpr int kRows = 100000;
constexpr int kYears = 10;

const char* const kNames[] = {"ROSSI MARIO", "BIANCHI IMPIANTI SRL", "VERDI LUCA", "CONDOMINIO AURORA",
                              "CAFFÈ TORINESE DI FERRERO & C.", "ESPOSITO ANNA", "RUSSO GIUSEPPE",
                              "COLOMBO TERMOIDRAULICA SNC"};

struct Data {
    QTemporaryDir tmp;
    QString dir;

    Data() : tmp(qEnvironmentVariableIsEmpty("DIKELON_BENCH_DIR")
                      ? QDir::tempPath() + QStringLiteral("/bench_archive-XXXXXX")
                      : qEnvironmentVariable("DIKELON_BENCH_DIR") + QStringLiteral("/bench_archive-XXXXXX"))
    {
        dir = tmp.path() + u'/';
        QDir(dir).mkpath(QStringLiteral("Tabelle"));
        store::TvdqMemTable reg("TabellaDichiarazioni", store::dichiarazioniFields());
        const QByteArray content(1000, 'x');
        for (int i = 0; i < kRows; ++i) {
            const int year = 2017 + i / (kRows / kYears);
            const int number = i % (kRows / kYears) + 1;
            const QString customer = QString::fromUtf8(kNames[i % 8]) + QStringLiteral(" %1").arg(i);
            const QString folder = archive::archiveFolder(dir) + QString::number(year);
            if (number == 1)
                QDir().mkpath(folder);
            const QString name = archive::archiveFileName(number, customer);
            const int size = 900 + i % 100;
            const int fd = ::open(QFile::encodeName(folder + u'/' + name).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0444);
            if (fd < 0 || ::write(fd, content.constData(), std::size_t(size)) != size)
                qFatal("cannot write the archive");
            ::close(fd);
            reg.append();
            reg.fieldByName("Numero").setAsInteger(number);
            reg.fieldByName("Anno").setAsInteger(year);
            reg.fieldByName("IdCliente").setAsInteger(i + 1);
            reg.fieldByName("Cliente").setAsString(report::toCp1252(customer));
            reg.fieldByName("DataDichiarazione").setAsDateTime(double(report::dayZero().daysTo(QDate(year, 1, 1)) + number % 360));
            reg.fieldByName("Emessa").setAsDateTime(double(report::dayZero().daysTo(QDate(year, 1, 1)) + number % 360) + 0.5);
            reg.fieldByName("File").setAsString(report::toCp1252(QString::number(year) + u'/' + name));
            reg.fieldByName("Sha256").setAsString(std::string(64, 'a'));
            reg.fieldByName("Dimensione").setAsInteger(size);
            reg.post();
            archive::sealRegisterRow(reg, reg.recordCount() - 1);
        }
        store::TvdqBinaryStreamFormat format;
        reg.SaveToFileViaFormat(report::localPath(archive::registerTablePath(dir)), format);
    }
};

// Made by the first benchmark that reads it, so that the issuing ones run without it.
std::unique_ptr<Data> made;

Data& data()
{
    if (!made)
        made = std::make_unique<Data>();
    return *made;
}

// Ended before the application, at the end of main.
std::unique_ptr<TListaClienti>& windowHolder()
{
    static std::unique_ptr<TListaClienti> lista;
    return lista;
}

TListaClienti& window()
{
    if (!windowHolder())
        windowHolder() = std::make_unique<TListaClienti>(data().dir);
    return *windowHolder();
}

void OpenArchiveWindow(benchmark::State& state)
{
    TListaClienti& lista = window();
    if (lista.TabellaDichiarazioni.recordCount() != kRows)
        state.SkipWithError("the register was not read whole");
    for (auto _ : state) {
        TArchivio archivio(lista);
        archivio.show();
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(archivio.Model.rowCount());
    }
}

void SearchStep(benchmark::State& state)
{
    TArchivio archivio(window());
    archivio.show();
    QCoreApplication::processEvents();
    // "rossi 9", a character at a time and back: each step a pass over every row.
    const QString text = QStringLiteral("rossi 9");
    int at = 0;
    for (auto _ : state) {
        archivio.EditCerca->setText(text.left(at % text.size() + 1));
        QCoreApplication::processEvents();
        ++at;
        benchmark::DoNotOptimize(archivio.Model.rowCount());
    }
}

void StartupCheck(benchmark::State& state)
{
    store::TvdqMemTable reg("TabellaDichiarazioni", store::dichiarazioniFields());
    store::TvdqBinaryStreamFormat format;
    reg.LoadFromFileViaFormat(report::localPath(archive::registerTablePath(data().dir)), format);
    for (auto _ : state) {
        const archive::ArchiveCheck check = archive::checkArchive(reg, data().dir);
        if (check.registerChanged() || !check.foreign.isEmpty())
            state.SkipWithError("the archive and the register differ");
    }
}

void ListAndStat(benchmark::State& state)
{
    const QByteArray root = QFile::encodeName(archive::archiveFolder(data().dir));
    for (auto _ : state) {
        long long total = 0;
        int files = 0;
        for (int year = 2017; year < 2017 + kYears; ++year) {
            DIR* dir = ::opendir((root + QByteArray::number(year)).constData());
            if (!dir)
                continue;
            while (const dirent* e = ::readdir(dir)) {
                struct stat st {};
                if (e->d_name[0] != '.' && ::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                    total += st.st_size;
                    ++files;
                }
            }
            ::closedir(dir);
        }
        if (files != kRows)
            state.SkipWithError("files missing");
        benchmark::DoNotOptimize(total);
    }
}

void LoadRegister(benchmark::State& state)
{
    store::TvdqMemTable reg("TabellaDichiarazioni", store::dichiarazioniFields());
    store::TvdqBinaryStreamFormat format;
    for (auto _ : state)
        reg.LoadFromFileViaFormat(report::localPath(archive::registerTablePath(data().dir)), format);
}

// A data folder to issue into: the default template, a firm, `customers` customers whose
// declaration dates fall in 2026, and the register held by this process under the folder lock.
struct IssueFolder {
    QTemporaryDir tmp;
    QString dir;
    store::TvdqMemTable firm{"TabellaImpresa", store::impresaFields()};
    store::TvdqMemTable customers{"TabellaClienti", store::clientiFields()};
    store::TvdqMemTable reg{"TabellaDichiarazioni", store::dichiarazioniFields()};
    store::TvdqBinaryStreamFormat format;
    store::FolderLock lock;

    explicit IssueFolder(int count)
        : tmp(qEnvironmentVariableIsEmpty("DIKELON_BENCH_DIR")
                  ? QDir::tempPath() + QStringLiteral("/bench_issue-XXXXXX")
                  : qEnvironmentVariable("DIKELON_BENCH_DIR") + QStringLiteral("/bench_issue-XXXXXX"))
    {
        dir = tmp.path() + u'/';
        lock = store::FolderLock::acquire(report::localPath(dir + QStringLiteral("Tabelle")));
        firm.append();
        for (auto [f, v] : {std::pair{"Titolare", "Mario Rossi"}, {"Impresa", "Rossi Impianti Gas S.r.l."},
                            {"Via", "Via Garibaldi"}, {"Civico", "128"}, {"Comune", "Reggio nell'Emilia"},
                            {"Provincia", "RE"}, {"PartitaIVA", "01234567890"}})
            firm.fieldByName(f).setAsString(v);
        firm.post();
        const double jan1 = double(report::dayZero().daysTo(QDate(2026, 1, 1)));
        for (int i = 1; i <= count; ++i) {
            customers.append();
            customers.fieldByName("Id").setAsInteger(i);
            customers.fieldByName("Denominazione").setAsString(report::toCp1252(QString::fromUtf8(kNames[i % 8]) + QStringLiteral(" %1").arg(i)));
            customers.fieldByName("Indirizzo").setAsString("Via Emilia " + std::to_string(i));
            customers.fieldByName("Comune").setAsString("Scandiano");
            customers.fieldByName("Uso").setAsInteger(i % 4);
            customers.fieldByName("Opera").setAsInteger(i % 5);
            customers.fieldByName("Data").setAsDateTime(jan1 + i % 300);
            customers.fieldByName("Loco").setAsString("Reggio nell'Emilia");
            customers.post();
        }
        customers.goTo(0);
    }
    ~IssueFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(report::localPath(dir), ignored);
    }

    archive::IssueSetup setup()
    {
        archive::IssueSetup s;
        s.dataDir = dir;
        s.templatePath = QStringLiteral(DEFAULT_TEMPLATE);
        s.firm = &firm;
        s.customers = &customers;
        s.reg = &reg;
        s.saveRegister = [this] {
            reg.SaveToFileViaFormat(report::localPath(archive::registerTablePath(dir)), format);
        };
        s.now = QDateTime(QDate(2026, 12, 15), QTime(10, 30));
        return s;
    }

    // `count` declarations of 2026 issued before: register rows and stand-in files.
    void issuedBefore(int count)
    {
        const QString folder = archive::archiveFolder(dir) + QStringLiteral("2026");
        QDir().mkpath(folder);
        const QByteArray content(1000, 'x');
        for (int number = 1; number <= count; ++number) {
            const QString customer = QString::fromUtf8(kNames[number % 8]) + QStringLiteral(" %1").arg(number);
            const QString name = archive::archiveFileName(number, customer);
            const int fd = ::open(QFile::encodeName(folder + u'/' + name).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0444);
            if (fd < 0 || ::write(fd, content.constData(), content.size()) != content.size())
                qFatal("cannot write the archive");
            ::close(fd);
            reg.append();
            reg.fieldByName("Numero").setAsInteger(number);
            reg.fieldByName("Anno").setAsInteger(2026);
            reg.fieldByName("IdCliente").setAsInteger(number);
            reg.fieldByName("Cliente").setAsString(report::toCp1252(customer));
            reg.fieldByName("DataDichiarazione").setAsDateTime(46023.0 + number % 300);
            reg.fieldByName("Emessa").setAsDateTime(46023.5 + number % 300);
            reg.fieldByName("File").setAsString(report::toCp1252(QStringLiteral("2026/") + name));
            reg.fieldByName("Sha256").setAsString(std::string(64, 'a'));
            reg.fieldByName("Dimensione").setAsInteger(int(content.size()));
            reg.post();
        }
        setup().saveRegister();
        ::sync();   // the files just written are not flushed while the issue is timed
    }

    // Takes the declarations issued from `rows` on out of the register and the archive again.
    void forget(const std::vector<archive::IssuedDeclaration>& issued, int rows)
    {
        for (const archive::IssuedDeclaration& d : issued)
            QFile::remove(archive::archiveFolder(dir) + d.file);
        while (reg.recordCount() > rows) {
            reg.goTo(reg.recordCount() - 1);
            reg.deleteRecord();
        }
        setup().saveRegister();
    }
};

void IssueOne(benchmark::State& state)
{
    const int count = int(state.range(0));
    IssueFolder folder(count);
    const std::vector<int> middle{count / 2 + 1};
    std::vector<archive::IssuedDeclaration> issued;
    for (auto _ : state) {
        archive::issueDeclarations(folder.setup(), middle, issued);
        if (issued.size() != 1)
            state.SkipWithError("not issued");
        state.PauseTiming();
        folder.forget(issued, 0);
        issued.clear();
        state.ResumeTiming();
    }
}

void IssueIntoYear(benchmark::State& state)
{
    constexpr int batch = 100;
    const int before = int(state.range(0));
    IssueFolder folder(batch);
    folder.issuedBefore(before);
    std::vector<int> pages;
    for (int p = 1; p <= batch; ++p)
        pages.push_back(p);
    std::vector<archive::IssuedDeclaration> issued;
    for (auto _ : state) {
        archive::issueDeclarations(folder.setup(), pages, issued);
        if (issued.size() != std::size_t(batch) || issued.front().number != before + 1)
            state.SkipWithError("not issued in order");
        state.PauseTiming();
        folder.forget(issued, before);
        issued.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * batch);
}

void BatchRate(benchmark::State& state)
{
    const int count = int(state.range(0));
    IssueFolder folder(count);
    std::vector<int> pages;
    for (int p = 1; p <= count; ++p)
        pages.push_back(p);
    using Clock = std::chrono::steady_clock;
    std::vector<double> at;   // seconds from the start to each declaration done
    for (auto _ : state) {
        at.clear();
        const Clock::time_point start = Clock::now();
        archive::IssueSetup setup = folder.setup();
        setup.progress = [&at, start](int, int) {
            at.push_back(std::chrono::duration<double>(Clock::now() - start).count());
            return true;
        };
        std::vector<archive::IssuedDeclaration> issued;
        archive::issueDeclarations(setup, pages, issued);
        if (issued.size() != std::size_t(count))
            state.SkipWithError("not all issued");
    }
    // The mean time of the ten declarations ending at the `n`th (1-based).
    auto around = [&at](int n) { return (at[std::size_t(n - 1)] - at[std::size_t(n - 11)]) / 10 * 1000; };
    if (int(at.size()) == count && count >= 20) {
        state.counters["10th_ms"] = around(15);
        state.counters["last_ms"] = around(count);
        state.counters["last/10th"] = around(count) / around(15);
    }
}

// An archive of declarations as the program writes them: one declaration issued for real (about
// 40 KB), then copies of it told apart by the facts in their metadata, each under its own name.
constexpr int kRebuildFiles = 20000;

struct RebuildData {
    QTemporaryDir tmp;
    QString dir;
    store::TvdqMemTable reg{"TabellaDichiarazioni", store::dichiarazioniFields()};

    RebuildData() : tmp(qEnvironmentVariableIsEmpty("DIKELON_BENCH_DIR")
                            ? QDir::tempPath() + QStringLiteral("/bench_rebuild-XXXXXX")
                            : qEnvironmentVariable("DIKELON_BENCH_DIR") + QStringLiteral("/bench_rebuild-XXXXXX"))
    {
        dir = tmp.path() + u'/';
        QDir(dir).mkpath(QStringLiteral("Tabelle"));
        QDir(dir).mkpath(QStringLiteral("Moduli"));
        QFile::copy(QStringLiteral(DEFAULT_TEMPLATE), dir + QStringLiteral("Moduli/Modula1.frf"));
        const store::FolderLock lock = store::FolderLock::acquire(report::localPath(dir + QStringLiteral("Tabelle")));
        store::TvdqMemTable firm("TabellaImpresa", store::impresaFields());
        store::TvdqMemTable customers("TabellaClienti", store::clientiFields());
        firm.append();
        firm.fieldByName("Impresa").setAsString("IDRAULICA VERDI");
        firm.post();
        customers.append();
        customers.fieldByName("Id").setAsInteger(1);
        customers.fieldByName("Denominazione").setAsString("ROSSI MARIO");
        customers.fieldByName("Data").setAsDateTime(double(report::dayZero().daysTo(QDate(2026, 3, 2))));
        customers.post();
        archive::IssueSetup setup;
        setup.dataDir = dir;
        setup.templatePath = dir + QStringLiteral("Moduli/Modula1.frf");
        setup.firm = &firm;
        setup.customers = &customers;
        setup.reg = &reg;
        std::vector<archive::IssuedDeclaration> issued;
        archive::issueDeclarations(setup, {}, issued);
        const QString first = archive::archiveFolder(dir) + issued.front().file;
        QFile source(first);
        if (!source.open(QIODevice::ReadOnly))
            qFatal("no declaration to copy");
        const QByteArray bytes = source.readAll();
        source.close();
        QFile::setPermissions(first, QFile::ReadOwner | QFile::WriteOwner);
        QFile::remove(first);
        const QByteArray numero = "<dikelon:Numero>1</dikelon:Numero>";
        const QByteArray cliente = "<dikelon:Cliente>ROSSI MARIO</dikelon:Cliente>";
        if (!bytes.contains(numero) || !bytes.contains(cliente))
            qFatal("the declaration's metadata are not where the copies expect them");
        for (int n = 1; n <= kRebuildFiles; ++n) {
            const QString customer = QString::fromUtf8(kNames[n % 8]) + QStringLiteral(" %1").arg(n);
            QByteArray copy = bytes;
            copy.replace(numero, "<dikelon:Numero>" + QByteArray::number(n) + "</dikelon:Numero>");
            copy.replace(cliente, "<dikelon:Cliente>" + customer.toHtmlEscaped().toUtf8() + "</dikelon:Cliente>");
            const QString path = archive::archiveFolder(dir) + QStringLiteral("2026/") + archive::archiveFileName(n, customer);
            const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0444);
            if (fd < 0 || ::write(fd, copy.constData(), std::size_t(copy.size())) != copy.size())
                qFatal("cannot write the archive");
            ::close(fd);
        }
        reg.EmptyTable();
        if (!archive::rebuildRegister(reg, dir) || reg.recordCount() != kRebuildFiles)
            qFatal("the archive's declarations were not all recognised");
    }
};

// Made by the first benchmark that needs it: 800 MB that the others can do without.
std::unique_ptr<RebuildData>& rebuildHolder()
{
    static std::unique_ptr<RebuildData> d;
    return d;
}

RebuildData& rebuildData()
{
    if (!rebuildHolder())
        rebuildHolder() = std::make_unique<RebuildData>();
    return *rebuildHolder();
}

// A copy of the register, as a rebuild starts from it.
void copyRegister(const store::TvdqMemTable& from, store::TvdqMemTable& to)
{
    const std::vector<std::uint8_t> bytes = store::saveToBytes(from);
    store::TvdqBinaryStreamFormat format;
    store::loadFromBytes(to, bytes, format);
}

void RebuildRegister(benchmark::State& state)
{
    RebuildData& d = rebuildData();
    store::TvdqMemTable reg("TabellaDichiarazioni", store::dichiarazioniFields());
    double reading = 0, whole = 0;
    for (auto _ : state) {
        state.PauseTiming();
        copyRegister(d.reg, reg);
        state.ResumeTiming();
        QElapsedTimer all;
        all.start();
        // The reading apart from the rest (the rows made and put in place), which runs on the
        // window's thread in the program.
        const std::optional<archive::RegisterRebuild> done =
            archive::rebuildRegister(reg, d.dir, [&reading](const std::function<void()>& read, archive::ReadingProgress&) {
                QElapsedTimer clock;
                clock.start();
                read();
                reading += double(clock.nsecsElapsed()) / 1e6;
            });
        whole += double(all.nsecsElapsed()) / 1e6;
        if (!done || done->confirmed != kRebuildFiles)
            state.SkipWithError("the rebuild did not confirm every declaration");
    }
    state.counters["reading_ms"] = reading / double(state.iterations());
    state.counters["rest_ms"] = (whole - reading) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * kRebuildFiles);
}

void RebuildAtStart(benchmark::State& state)
{
    RebuildData& d = rebuildData();
    store::TvdqMemTable reg("TabellaDichiarazioni", store::dichiarazioniFields());
    for (auto _ : state) {
        state.PauseTiming();
        reg.EmptyTable();
        state.ResumeTiming();
        if (archive::checkArchive(reg, d.dir).added != kRebuildFiles)
            state.SkipWithError("the check did not add every declaration");
    }
    state.SetItemsProcessed(state.iterations() * kRebuildFiles);
}

// For comparison, the reading as the start-up check did it before: one file after the other on
// one thread, its metadata read, then the whole file again for its SHA-256.
void ReadAsBefore(benchmark::State& state)
{
    RebuildData& d = rebuildData();
    const QString folder = archive::archiveFolder(d.dir) + QStringLiteral("2026/");
    const QStringList names = QDir(folder).entryList(QDir::Files);
    for (auto _ : state) {
        int facts = 0;
        for (const QString& name : names) {
            facts += archive::archivedFacts(folder + name).empty() ? 0 : 1;
            QFile f(folder + name);
            QCryptographicHash hash(QCryptographicHash::Sha256);
            if (!f.open(QIODevice::ReadOnly) || !hash.addData(&f))
                state.SkipWithError("a file could not be read");
            benchmark::DoNotOptimize(hash.result());
        }
        if (facts != kRebuildFiles)
            state.SkipWithError("not every declaration was read");
    }
    state.SetItemsProcessed(state.iterations() * kRebuildFiles);
}

void RebuildInTheWindow(benchmark::State& state)
{
    RebuildData& d = rebuildData();
    store::TvdqMemTable reg("TabellaDichiarazioni", store::dichiarazioniFields());
    QWidget window;
    window.resize(800, 600);
    window.show();
    QCoreApplication::processEvents();
    double longest = 0;
    for (auto _ : state) {
        state.PauseTiming();
        copyRegister(d.reg, reg);
        QElapsedTimer since;
        since.start();
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            longest = std::max(longest, double(since.nsecsElapsed()) / 1e6);
            since.restart();
        });
        tick.start(10);
        state.ResumeTiming();
        const std::optional<archive::RegisterRebuild> done = archive::rebuildRegister(
            reg, d.dir, readingInBackground(&window, QStringLiteral("Lettura dei file dell'archivio…"), true, 0));
        if (!done || done->confirmed != kRebuildFiles)
            state.SkipWithError("the rebuild did not confirm every declaration");
    }
    state.counters["longest_gap_ms"] = longest;
    state.SetItemsProcessed(state.iterations() * kRebuildFiles);
}

BENCHMARK(OpenArchiveWindow)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(SearchStep)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(StartupCheck)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(ListAndStat)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(LoadRegister)->Unit(benchmark::kMillisecond)->MinTime(1.0);
// Wall time: writing files and the register is part of what issuing costs.
BENCHMARK(IssueOne)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(IssueIntoYear)->Arg(20)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BatchRate)->Arg(10000)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(RebuildRegister)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(RebuildAtStart)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(ReadAsBefore)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(RebuildInTheWindow)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    windowHolder().reset();
    // The archive's files are read-only: removed here, whatever the temporary folder manages.
    std::error_code ignored;
    if (made)
        std::filesystem::remove_all(report::localPath(made->dir), ignored);
    if (rebuildHolder())
        std::filesystem::remove_all(report::localPath(rebuildHolder()->dir), ignored);
    return 0;
}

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
//
// Runs headless (offscreen) unless QT_QPA_PLATFORM says otherwise. The files are written once,
// before any timing, in a temporary folder (DIKELON_BENCH_DIR to choose where).

#include "forms/TArchivio.h"
#include "forms/TListaClienti.h"

#include "report/Archive.h"
#include "report/Cp1252.h"
#include "report/Files.h"

#include "store/TableSchemas.h"
#include "store/TvdqBinaryStreamFormat.h"
#include "store/TvdqMemTable.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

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
            const QString folder = report::archiveFolder(dir) + QString::number(year);
            if (number == 1)
                QDir().mkpath(folder);
            const QString name = report::archiveFileName(number, customer);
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
            reg.fieldByName("DataDichiarazione").setAsDateTime(double(QDate(1899, 12, 30).daysTo(QDate(year, 1, 1)) + number % 360));
            reg.fieldByName("Emessa").setAsDateTime(double(QDate(1899, 12, 30).daysTo(QDate(year, 1, 1)) + number % 360) + 0.5);
            reg.fieldByName("File").setAsString(report::toCp1252(QString::number(year) + u'/' + name));
            reg.fieldByName("Sha256").setAsString(std::string(64, 'a'));
            reg.fieldByName("Dimensione").setAsInteger(size);
            reg.post();
        }
        store::TvdqBinaryStreamFormat format;
        reg.SaveToFileViaFormat(report::localPath(report::registerTablePath(dir)), format);
    }
};

Data& data()
{
    static Data d;
    return d;
}

TListaClienti& window()
{
    static TListaClienti lista(data().dir);
    return lista;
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
    reg.LoadFromFileViaFormat(report::localPath(report::registerTablePath(data().dir)), format);
    for (auto _ : state) {
        const report::ArchiveCheck check = report::checkArchive(reg, data().dir);
        if (check.registerChanged() || !check.foreign.isEmpty())
            state.SkipWithError("the archive and the register differ");
    }
}

void ListAndStat(benchmark::State& state)
{
    const QByteArray root = QFile::encodeName(report::archiveFolder(data().dir));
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
        reg.LoadFromFileViaFormat(report::localPath(report::registerTablePath(data().dir)), format);
}

BENCHMARK(OpenArchiveWindow)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(SearchStep)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(StartupCheck)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(ListAndStat)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(LoadRegister)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    data();
    window();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The archive's files are read-only: removed here, whatever the temporary folder manages.
    std::error_code ignored;
    std::filesystem::remove_all(report::localPath(data().dir), ignored);
    return 0;
}

// Save and load of customer tables, against the plain cost of moving the same bytes and
// against SQLite doing the same job. Prints the ratios after the figures.

#include "store/Backup.h"
#include "store/DateText.h"
#include "store/Row.h"
#include "store/TvdqBinaryStreamFormat.h"
#include "store/TableSchemas.h"
#include "store/TvdqMemTable.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using store::TvdqMemTable;
namespace fs = std::filesystem;

namespace {

// One customer as plain values, the shape SQLite is fed and reads back into.
struct Customer {
    std::string text[10];   // the ten text fields, in field order
    int id = 0, uso = 0, opera = 0;
    double data = 0;
};
const int kTextFields[10] = {0, 1, 2, 4, 5, 8, 9, 10, 11, 13};

template <std::size_t N>
const char* pick(std::mt19937& rng, const char* const (&list)[N])
{
    return list[rng() % N];
}

Customer makeCustomer(std::mt19937& rng, int id)
{
    static const char* const first[] = {"Mario", "Luigi", "Giulia", "Francesca", "Giuseppe", "Anna", "Marco", "Paola",
                                        "Alessandro", "Chiara", "Roberto", "Elena", "Nicol\xF2", "Laura", "Andrea", "Sara"};
    static const char* const last[] = {"Rossi", "Russo", "Ferrari", "Esposito", "Bianchi", "Romano", "Colombo", "Ricci",
                                       "Marino", "Greco", "Bruno", "Gallo", "Conti", "De Luca", "Mancini", "Costa",
                                       "Giordano", "Rizzo", "Lombardi", "Moretti"};
    static const char* const streets[] = {"Via Roma", "Corso Vittorio Emanuele II", "Via Garibaldi", "Piazza Castello",
                                          "Via Nizza", "Corso Francia", "Via Po", "Via Mazzini", "Viale dei Mille",
                                          "Via Cavour", "Strada del Drosso", "Via San Donato"};
    static const char* const towns[] = {"Torino", "Moncalieri", "Rivoli", "Collegno", "Chieri", "Pinerolo", "Nichelino",
                                        "Settimo Torinese", "Ivrea", "Asti", "Cuneo", "Milano"};
    static const char* const provinces[] = {"TO", "TO", "TO", "TO", "TO", "TO", "TO", "TO", "TO", "AT", "CN", "MI"};
    static const char* const tests[] = {"UNI 7129", "UNI 11137", "UNI 7129-1:2015", "a vista"};
    Customer c;
    const int kind = int(rng() % 10);
    std::string name = std::string(pick(rng, last)) + " " + pick(rng, first);
    if (kind == 0) name = "Condominio " + std::string(pick(rng, streets)) + " " + std::to_string(1 + rng() % 150);
    if (kind == 1) name = std::string(pick(rng, last)) + " Impianti S.r.l.";
    if (kind == 2) name = "Societ\xE0 " + std::string(pick(rng, last)) + " & " + pick(rng, last) + " S.n.c.";
    const unsigned town = rng() % std::size(towns);
    const std::string civico = std::to_string(1 + rng() % 200);
    c.text[0] = name;
    c.text[1] = std::string(pick(rng, streets)) + " " + civico;
    c.text[2] = towns[town];
    char phone[20];
    std::snprintf(phone, sizeof phone, "011 %07u", unsigned(rng() % 10000000));
    c.text[3] = phone;
    c.text[4] = pick(rng, tests);
    c.text[5] = towns[(town + rng() % 2) % std::size(towns)];
    c.text[6] = pick(rng, streets);
    c.text[7] = std::to_string(1 + rng() % 200);
    c.text[8] = provinces[town];
    c.text[9] = towns[town];
    c.id = id;
    c.uso = int(rng() % 4);
    c.opera = int(rng() % 5);
    c.data = store::dayNumber(2000 + int(rng() % 25), 1 + int(rng() % 12), 1 + int(rng() % 28));
    return c;
}

struct Data {
    std::vector<Customer> customers;
    std::unique_ptr<TvdqMemTable> table;
    fs::path dir, file;
    std::uint64_t fileBytes = 0;
};

fs::path benchDir()
{
    const char* env = std::getenv("DIKELON_BENCH_DIR");
    fs::path base = env ? fs::path(env) : fs::temp_directory_path();
    fs::path dir = base / ("dikelon-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir;
}

Data& data(int rows)
{
    static std::map<int, Data> cache;
    auto it = cache.find(rows);
    if (it != cache.end()) return it->second;
    Data& d = cache[rows];
    std::mt19937 rng(2024);
    d.table = std::make_unique<TvdqMemTable>("TabellaClienti", store::clientiFields());
    d.customers.reserve(std::size_t(rows));
    for (int r = 0; r < rows; ++r) {
        d.customers.push_back(makeCustomer(rng, r + 1));
        const Customer& c = d.customers.back();
        d.table->append();
        for (int k = 0; k < 10; ++k) d.table->field(kTextFields[k]).setAsString(c.text[k]);
        d.table->field(3).setAsInteger(c.id);
        d.table->field(6).setAsInteger(c.uso);
        d.table->field(7).setAsInteger(c.opera);
        d.table->field(12).setAsDateTime(c.data);
        d.table->post();
    }
    d.dir = benchDir();
    d.file = d.dir / ("Clienti-" + std::to_string(rows) + ".dat");
    store::TvdqBinaryStreamFormat format;
    d.table->SaveToFileViaFormat(d.file, format);
    d.fileBytes = fs::file_size(d.file);
    return d;
}

// How the allocator serves the large blocks of a load and of a read of the bytes, the same for
// both. Reused: a freed block goes back to the heap and the next iteration gets it again,
// already in memory (large blocks up to 32 MB; glibc drifts to this by itself). Fresh: every
// block of 64 KB or more is mapped anew from the system and faulted in page by page as it is
// written, as for a program that loads its file once at start-up. Blocks over 32 MB are always
// fresh, so at a million rows the two are the same.
void memoryRegime(bool fresh)
{
    ::mallopt(M_MMAP_THRESHOLD, fresh ? 64 * 1024 : 32 * 1024 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, fresh ? 128 * 1024 : 64 * 1024 * 1024);
}

// Bytes of this process in memory. A load writes every byte it keeps, so what it adds here is
// what it holds (its large blocks come straight from the system under the fresh regime); small
// blocks may land in heap pages already in memory, which the heap's own count sees.
std::size_t heapInUse()
{
    const struct mallinfo2 m = ::mallinfo2();
    return m.uordblks + m.hblkhd;
}

std::size_t resident()
{
    long pages = 0, rss = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &rss) != 2) rss = 0;
        std::fclose(f);
    }
    return std::size_t(rss) * std::size_t(::sysconf(_SC_PAGESIZE));
}

void setThroughput(benchmark::State& state, const Data& d)
{
    state.SetBytesProcessed(std::int64_t(state.iterations() * d.fileBytes));
    state.SetItemsProcessed(std::int64_t(state.iterations() * d.customers.size()));
}

// ---- our store ----

void loadTable(benchmark::State& state, bool fresh)
{
    Data& d = data(int(state.range(0)));
    store::TvdqBinaryStreamFormat format;
    // Memory held by a loaded table, measured once outside the timed loop.
    memoryRegime(true);
    const std::size_t before = resident(), heapBefore = heapInUse();
    auto probe = std::make_unique<TvdqMemTable>("TabellaClienti", store::clientiFields());
    probe->LoadFromFileViaFormat(d.file, format);
    const double memory =
        double(std::max(resident() - std::min(before, resident()), heapInUse() - std::min(heapBefore, heapInUse())));
    if (probe->recordCount() != int(d.customers.size())) state.SkipWithError("wrong row count");
    probe.reset();
    memoryRegime(fresh);
    for (auto _ : state) {
        TvdqMemTable t("TabellaClienti", store::clientiFields());
        t.LoadFromFileViaFormat(d.file, format);
        benchmark::DoNotOptimize(t.recordCount());
    }
    setThroughput(state, d);
    state.counters["mem/row"] = memory / double(d.customers.size());
    state.counters["mem/file"] = memory / double(d.fileBytes);
    state.counters["file/row"] = double(d.fileBytes) / double(d.customers.size());
}

void Load(benchmark::State& state) { loadTable(state, false); }
void LoadFresh(benchmark::State& state) { loadTable(state, true); }

void Save(benchmark::State& state)
{
    Data& d = data(int(state.range(0)));
    store::TvdqBinaryStreamFormat format;
    const fs::path out = d.dir / "saved.dat";
    memoryRegime(false);
    for (auto _ : state) d.table->SaveToFileViaFormat(out, format);
    setThroughput(state, d);
}

// The first save of a day: the daily backup of the file (a hard link), then the save.
void SaveWithBackup(benchmark::State& state)
{
    Data& d = data(int(state.range(0)));
    store::TvdqBinaryStreamFormat format;
    const fs::path out = d.dir / "saved.dat", folder = d.dir / "Backup";
    memoryRegime(false);
    d.table->SaveToFileViaFormat(out, format);
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(folder);   // frees the file the last save replaced, as a plain save does
        state.ResumeTiming();
        store::backUpBeforeSave(out, folder, "2026-12-15");
        d.table->SaveToFileViaFormat(out, format);
    }
    fs::remove_all(folder);
    setThroughput(state, d);
}

// ---- the plain cost of the bytes ----

// Opens the file, takes a block of its size as a load takes it (from the heap when small, as
// memory marked for huge pages when large) and reads the bytes into it with one read, as a
// load does before it looks at them.
void readBytes(benchmark::State& state, bool fresh)
{
    Data& d = data(int(state.range(0)));
    memoryRegime(fresh);
    for (auto _ : state) {
        const int fd = ::open(d.file.c_str(), O_RDONLY);
        struct stat st {};
        ::fstat(fd, &st);
        const std::size_t size = std::size_t(st.st_size);
        store::detail::Block bytes = store::detail::allocateBlock(size);
        std::size_t got = 0;
        while (got < size) {
            const ssize_t n = ::read(fd, bytes.get() + got, size - got);
            if (n <= 0) break;
            got += std::size_t(n);
        }
        ::close(fd);
        if (got != d.fileBytes) state.SkipWithError("short read");
        benchmark::DoNotOptimize(bytes.get());
        benchmark::ClobberMemory();
    }
    setThroughput(state, d);
}

void ReadBytes(benchmark::State& state) { readBytes(state, false); }
void ReadBytesFresh(benchmark::State& state) { readBytes(state, true); }

// Writes as many bytes, as durably as a save does: written, synced, closed.
void WriteBytes(benchmark::State& state)
{
    Data& d = data(int(state.range(0)));
    std::vector<char> bytes(d.fileBytes, 'x');
    const fs::path out = d.dir / "written.dat";
    memoryRegime(false);
    for (auto _ : state) {
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += std::size_t(n);
        }
        ::fsync(fd);
        ::close(fd);
    }
    setThroughput(state, d);
}

// ---- whole processes ----

// A program's first load happens in a fresh process, whose memory the system still has to
// hand over page by page; these run each job as its own process and take its wall time and
// its peak memory, against the plain cost of the same bytes: the file mapped and every page
// of it touched (the least a process can do to have the bytes), and dd copying the file with
// a sync at the end (the least a save can do).

std::string toolPath(const char* name)
{
    return (fs::read_symlink("/proc/self/exe").parent_path() / name).string();
}

// Runs the command with its output thrown away; returns its peak memory in bytes, 0 when it
// failed. A child's peak counts the memory of the process it was forked from, so the command is
// started by a small process of its own (this program with --measure), which reports the peak.
double runProcess(const std::vector<std::string>& command)
{
    std::vector<std::string> launcher = {toolPath("bench_store"), "--measure"};
    launcher.insert(launcher.end(), command.begin(), command.end());
    std::vector<char*> argv;
    for (const std::string& a : launcher) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int fds[2];
    if (::pipe(fds) != 0) return 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string report;
    char buf[64];
    for (ssize_t n; rc == 0 && (n = ::read(fds[0], buf, sizeof buf)) > 0;) report.append(buf, std::size_t(n));
    ::close(fds[0]);
    if (rc != 0) return 0;
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 0;
    return std::atof(report.c_str()) * 1024;
}

// --measure: runs the command with its output thrown away, prints its peak memory in KB.
int measure(char** command)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::execv(command[0], command);
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) return 1;
    std::printf("%ld\n", usage.ru_maxrss);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

void process(benchmark::State& state, const std::function<std::vector<std::string>(const Data&)>& command)
{
    Data& d = data(int(state.range(0)));
    const std::vector<std::string> cmd = command(d);
    double peak = 0;
    for (auto _ : state) {
        const double p = runProcess(cmd);
        if (p == 0) state.SkipWithError(("failed: " + cmd[0]).c_str());
        peak = std::max(peak, p);
    }
    setThroughput(state, d);
    state.counters["peak/file"] = peak / double(d.fileBytes);
}

void ProcessLoad(benchmark::State& state)
{
    process(state, [](const Data& d) { return std::vector<std::string>{toolPath("bench_store"), "--load", d.file}; });
}
void ProcessMapAndTouch(benchmark::State& state)
{
    process(state, [](const Data& d) { return std::vector<std::string>{toolPath("bench_store"), "--touch", d.file}; });
}
void ProcessResave(benchmark::State& state)
{
    process(state, [](const Data& d) {
        return std::vector<std::string>{toolPath("dikelon-data"), "resave", d.file, (d.dir / "resaved.dat").string()};
    });
}
void ProcessDd(benchmark::State& state)
{
    process(state, [](const Data& d) {
        return std::vector<std::string>{"/bin/dd", "if=" + d.file.string(), "of=" + (d.dir / "dd.dat").string(),
                                        "bs=1M", "conv=fsync", "status=none"};
    });
}
void ProcessDump(benchmark::State& state)
{
    process(state, [](const Data& d) { return std::vector<std::string>{toolPath("dikelon-data"), "dump", d.file}; });
}

// The jobs of the child processes above that are this program itself.
int childJob(const std::string& job, const char* path)
{
    if (job == "--load") {
        TvdqMemTable t("TabellaClienti", store::clientiFields());
        store::TvdqBinaryStreamFormat format;
        t.LoadFromFileViaFormat(path, format);
        return t.recordCount() > 0 ? 0 : 1;
    }
    const int fd = ::open(path, O_RDONLY);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return 1;
    const std::size_t size = std::size_t(st.st_size);
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) return 1;
    const auto* bytes = static_cast<const volatile std::uint8_t*>(map);
    unsigned sum = 0;
    for (std::size_t i = 0; i < size; i += 4096) sum += bytes[i];
    ::munmap(map, size);
    ::close(fd);
    return sum == 1 ? 2 : 0;   // uses the sum, so that the reads stay
}

// ---- SQLite doing the same job ----

void check(int rc, sqlite3* db, benchmark::State& state)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) state.SkipWithError(sqlite3_errmsg(db));
}

const char* const kCreate =
    "CREATE TABLE Clienti (Denominazione TEXT, Indirizzo TEXT, Comune TEXT, Id INTEGER, Telefono TEXT, "
    "Tenuta TEXT, Uso INTEGER, Opera INTEGER, ComuneOpera TEXT, ViaOpera TEXT, CivicoOpera TEXT, "
    "ProvinciaOpera TEXT, Data REAL, Loco TEXT)";

void writeSqlite(const Data& d, const fs::path& path, benchmark::State& state)
{
    fs::remove(path);
    sqlite3* db = nullptr;
    check(sqlite3_open(path.c_str(), &db), db, state);
    check(sqlite3_exec(db, kCreate, nullptr, nullptr, nullptr), db, state);
    check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, state);
    sqlite3_stmt* ins = nullptr;
    check(sqlite3_prepare_v2(db, "INSERT INTO Clienti VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?)", -1, &ins, nullptr), db, state);
    for (const Customer& c : d.customers) {
        for (int k = 0; k < 10; ++k)
            sqlite3_bind_text(ins, kTextFields[k] + 1, c.text[k].data(), int(c.text[k].size()), SQLITE_STATIC);
        sqlite3_bind_int(ins, 4, c.id);
        sqlite3_bind_int(ins, 7, c.uso);
        sqlite3_bind_int(ins, 8, c.opera);
        sqlite3_bind_double(ins, 13, c.data);
        check(sqlite3_step(ins), db, state);
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, state);
    sqlite3_close(db);
}

void SqliteSave(benchmark::State& state)
{
    Data& d = data(int(state.range(0)));
    const fs::path path = d.dir / "clienti.sqlite";
    memoryRegime(false);
    for (auto _ : state) writeSqlite(d, path, state);
    setThroughput(state, d);
}

void SqliteLoad(benchmark::State& state)
{
    Data& d = data(int(state.range(0)));
    const fs::path path = d.dir / "clienti-read.sqlite";
    memoryRegime(false);
    writeSqlite(d, path, state);
    for (auto _ : state) {
        sqlite3* db = nullptr;
        check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), db, state);
        sqlite3_stmt* sel = nullptr;
        check(sqlite3_prepare_v2(db, "SELECT * FROM Clienti", -1, &sel, nullptr), db, state);
        std::vector<Customer> rows;
        rows.reserve(d.customers.size());
        while (sqlite3_step(sel) == SQLITE_ROW) {
            Customer c;
            for (int k = 0; k < 10; ++k)
                c.text[k].assign(reinterpret_cast<const char*>(sqlite3_column_text(sel, kTextFields[k])),
                                 std::size_t(sqlite3_column_bytes(sel, kTextFields[k])));
            c.id = sqlite3_column_int(sel, 3);
            c.uso = sqlite3_column_int(sel, 6);
            c.opera = sqlite3_column_int(sel, 7);
            c.data = sqlite3_column_double(sel, 12);
            rows.push_back(std::move(c));
        }
        sqlite3_finalize(sel);
        sqlite3_close(db);
        if (rows.size() != d.customers.size()) state.SkipWithError("wrong row count");
        benchmark::DoNotOptimize(rows.data());
    }
    setThroughput(state, d);
}

void sizes(benchmark::internal::Benchmark* b)
{
    b->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);
}

// Loads, saves and their references run five times each and the ratios use the fastest of the
// five, alike for both sides, so that a moment of load from other programs on the machine (or a
// slow sync of the disk) does not decide them.
void repeated(benchmark::internal::Benchmark* b)
{
    sizes(b);
    b->Repetitions(5)->DisplayAggregatesOnly(false);
}

BENCHMARK(Load)->Apply(repeated);
BENCHMARK(ReadBytes)->Apply(repeated);
BENCHMARK(LoadFresh)->Apply(repeated);
BENCHMARK(ReadBytesFresh)->Apply(repeated);
BENCHMARK(SqliteLoad)->Apply(sizes);
BENCHMARK(Save)->Apply(repeated);
BENCHMARK(SaveWithBackup)->Apply(repeated);
BENCHMARK(WriteBytes)->Apply(repeated);
BENCHMARK(SqliteSave)->Apply(sizes);

void processes(benchmark::internal::Benchmark* b)
{
    b->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5)->DisplayAggregatesOnly(false);
}
BENCHMARK(ProcessLoad)->Apply(processes);
BENCHMARK(ProcessMapAndTouch)->Apply(processes);
BENCHMARK(ProcessResave)->Apply(processes);
BENCHMARK(ProcessDd)->Apply(processes);
BENCHMARK(ProcessDump)->Apply(processes);

// Keeps each benchmark's time per iteration (the fastest of its repetitions) and memory figure,
// to print the ratios at the end.
class Collector : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> seconds;
    std::map<std::string, double> memoryPerFile;
    std::map<std::string, double> peakPerFile;   // the largest of the runs
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            if (r.iterations == 0 || r.run_type != Run::RT_Iteration) continue;
            const std::string name = r.run_name.function_name + "/" + r.run_name.args;
            const double t = r.real_accumulated_time / double(r.iterations);
            auto [it, first] = seconds.emplace(name, t);
            if (!first) it->second = std::min(it->second, t);
            if (auto it = r.counters.find("mem/file"); it != r.counters.end()) memoryPerFile[name] = it->second;
            if (auto it = r.counters.find("peak/file"); it != r.counters.end()) {
                auto [p, firstPeak] = peakPerFile.emplace(name, it->second);
                if (!firstPeak) p->second = std::max(p->second, double(it->second));
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && (std::string(argv[1]) == "--load" || std::string(argv[1]) == "--touch")) return childJob(argv[1], argv[2]);
    if (argc >= 3 && std::string(argv[1]) == "--measure") return measure(argv + 2);
    // The repetitions of the benchmarks run in a random order among each other, so that a load
    // and its reference meet the same moments of the machine.
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);   // a setting given on the command line comes later and wins
    argc = int(args.size());
    args.push_back(nullptr);
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);

    std::printf("\n%-9s %-16s %-16s %-16s %-16s %-16s %-14s\n", "rows", "load / read", "load / read", "save / write",
                "load / SQLite", "save / SQLite", "memory / file");
    std::printf("%-9s %-16s %-16s %-16s %-16s %-16s %-14s\n", "", "(reused memory)", "(fresh memory)", "", "", "", "");
    std::printf("%-9s %-16s %-16s %-16s %-16s %-16s %-14s\n", "", "(target <= 3)", "(target <= 3)", "(target <= 2)",
                "(target < 1)", "(target < 1)", "(target <= 2)");
    for (const char* rows : {"1000", "100000", "1000000"}) {
        auto t = [&](const char* name) {
            auto it = collector.seconds.find(std::string(name) + "/" + rows);
            return it == collector.seconds.end() ? 0.0 : it->second;
        };
        auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
        if (t("Load") == 0 && t("Save") == 0 && t("LoadFresh") == 0) continue;
        std::printf("%-9s %-16.2f %-16.2f %-16.2f %-16.2f %-16.2f %-14.2f\n", rows, ratio(t("Load"), t("ReadBytes")),
                    ratio(t("LoadFresh"), t("ReadBytesFresh")), ratio(t("Save"), t("WriteBytes")),
                    ratio(t("Load"), t("SqliteLoad")), ratio(t("Save"), t("SqliteSave")),
                    collector.memoryPerFile[std::string("Load/") + rows]);
    }
    auto t = [&](const char* name) {
        auto it = collector.seconds.find(std::string(name) + "/1000000");
        return it == collector.seconds.end() ? 0.0 : it->second;
    };
    if (t("ProcessResave") > 0 && t("ProcessDd") > 0) {
        auto peak = [&](const char* name) { return collector.peakPerFile[std::string(name) + "/1000000"]; };
        std::printf("\nwhole processes, 1000000 rows (fastest of five; peak memory: the largest)\n");
        std::printf("load / map and touch %.2f    resave / dd conv=fsync %.2f (target <= 3)    "
                    "resave peak / file %.2f (target <= 1.5)    dump / resave %.2f (target <= 3)\n",
                    t("ProcessLoad") / t("ProcessMapAndTouch"), t("ProcessResave") / t("ProcessDd"), peak("ProcessResave"),
                    t("ProcessDump") / t("ProcessResave"));
        std::printf("load %.0f ms, map and touch %.0f ms, resave %.0f ms, dd %.0f ms, dump %.0f ms; peak / file: "
                    "load %.2f, resave %.2f, dump %.2f\n",
                    1e3 * t("ProcessLoad"), 1e3 * t("ProcessMapAndTouch"), 1e3 * t("ProcessResave"), 1e3 * t("ProcessDd"),
                    1e3 * t("ProcessDump"), peak("ProcessLoad"), peak("ProcessResave"), peak("ProcessDump"));
    }
    benchmark::Shutdown();
    fs::remove_all(benchDir());
    return 0;
}

#pragma once

// The archive of issued declarations. Each issued declaration is a one-page PDF/A, read-only, in
// Archivio/<year>/ of the data folder, named from its number and customer, and carrying its number,
// year, customer and date in its XMP metadata. The register, Tabelle/Dichiarazioni.dat, is the
// archive's index: it can always be rebuilt from the files. Numbers go 1, 2, 3... per year of the
// declaration date and are never used twice: the next one is above every number of that year in
// the register and among the archived declarations of ours, so a file written just before a crash
// keeps its number even before the register knows it, and only the holder of the folder lock
// issues. Other files in the archive (a note, a copy) move no number.

#include "sign/PdfSigner.h"
#include "store/TvdqMemTable.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace archive {

QString registerTablePath(const QString& dataDir);   // Tabelle/Dichiarazioni.dat
QString archiveFolder(const QString& dataDir);       // Archivio/

// "12/2026".
QString declarationNumberText(int number, int year);
// "0012 ROSSI MARIO.pdf": the number in at least four digits, then the customer's name with the
// characters that file systems refuse (and control characters) replaced by "_", cut (at a whole
// character) so that the name takes at most 255 bytes in UTF-8: the number always stays.
QString archiveFileName(int number, const QString& customer);

// The number the next declaration of `year` gets: one above every number of that year in the
// register and among the year folder's declarations of ours (a file named with a higher number
// is read, and counts when its metadata says it is our declaration of that number and year).
// Only meaningful under the folder lock, which keeps anyone else from taking one meanwhile; a
// batch reads it once and counts on.
int nextDeclarationNumber(const store::TvdqMemTable& reg, const QString& dataDir, int year);

// The namespace of our facts in the archived files' XMP metadata.
QString archiveXmpNamespace();

struct IssuedDeclaration {
    int number = 0;
    int year = 0;
    QString file;        // relative to Archivio/: "2026/0012 ROSSI MARIO.pdf"
    QString customer;    // the customer's name, as the register has it
};

// What a batch is about to issue in one year: how many, and the first and last number.
struct IssuePlan {
    int year = 0;
    int count = 0;
    int first = 0;
    int last = 0;
};

// How the declarations of a batch are signed: one key, opened (its PIN checked) once for them all.
struct IssueSigning {
    const sign::SigningKey* key = nullptr;
    // The location empty: each declaration's own place. The time is each one's time of issue.
    sign::SignatureDetails details;
};

struct IssueSetup {
    QString dataDir;                       // holds Tabelle/ and Archivio/, ends in "/"
    QString templatePath;
    store::TvdqMemTable* firm = nullptr;
    store::TvdqMemTable* customers = nullptr;
    store::TvdqMemTable* reg = nullptr;    // the register (dichiarazioniFields)
    // Saves the whole register; called once a batch ends (all issued, stopped, or failed after
    // some were issued), not after each declaration: a declaration's file is its record until then.
    // Throws on failure.
    std::function<void()> saveRegister;
    // Told after each declaration (the last of `issued` is the one just done); false stops the
    // batch there.
    std::function<bool(int done, int total)> progress;
    // Asked once the chosen pages are known to be declarations, before the key and before any
    // number is taken: what the batch would issue, year by year; false issues nothing.
    std::function<bool(const std::vector<IssuePlan>& plan)> confirm;
    QDateTime now;                         // the time of issue; invalid: the clock's
    // Set when the batch is signed: asked once, after the checks and before the first number is
    // taken, for the key; nothing means the user gave up, and nothing is issued.
    std::function<std::optional<IssueSigning>()> signing;
};

// Issues one declaration for each of the chosen pages of the declaration report over the tables
// (1-based; every page when empty; any number of them, each being a PDF of its own): the page
// built with its number, written into the archive and its row added to the register; the
// register is saved once, at the end. Only the chosen pages are built, one at a time. This
// process must hold the lock of the data folder's Tabelle/ (store::FolderLock): without it, or
// when another copy has taken it, nothing is issued. `issued` gets each one as it is done, so
// that after a failure it holds those issued before it. Throws std::runtime_error with the reason
// in Italian; a failure before a file is written uses no number, and a file written stays (a
// register that could not be saved takes it at the next start). A signed batch signs each page
// before its file is written, and the register names the signer.
void issueDeclarations(const IssueSetup& setup, const std::vector<int>& pages, std::vector<IssuedDeclaration>& issued);

// The same for one customer row, replacing an issued declaration ("12/2026"): the new page says
// so, and the register row carries the number replaced. The replaced file stays in the archive.
// Signed when the setup says so; a key not given issues nothing and gives nothing.
std::optional<IssuedDeclaration> issueReplacement(const IssueSetup& setup, int customerRow, const QString& replaces);

// What a look at the archive found.
struct ArchiveCheck {
    int added = 0;         // files put back into the register from their metadata
    int missing = 0;       // rows newly marked "mancante"
    int changed = 0;       // rows newly marked "modificato"
    int restored = 0;      // rows whose mark was cleared: their file is there again, as issued
    int sealed = 0;        // rows of a register written before rows had checksums, given theirs
    // Rows whose file was found under another name, and which follow it: "3/2026: 2026/tre.pdf".
    QStringList renamed;
    // Rows whose values disagreed with their checksum (a byte of the register damaged), by
    // number ("3/2026"): `repaired` were set right from their file's metadata; `damaged` had no
    // file to be found and are marked "mancante" (counted in `missing` too).
    QStringList repaired;
    QStringList damaged;
    QStringList foreign;   // files in the archive that are no declaration of ours (or a copy of one)
    // Files that could not be read, and so were neither added nor called foreign (relative paths).
    QStringList unread;
    bool registerChanged() const
    {
        return added + missing + changed + restored + sealed > 0 || !renamed.isEmpty() || !repaired.isEmpty() ||
               !damaged.isEmpty();
    }
};

// What the check found, in the user's words, a sentence a line; `files` lists at most that
// many file names of a kind ("e altri N"). Empty when there is nothing to say.
QStringList archiveCheckLines(const ArchiveCheck& check, int files = 5);

// Each register row carries a checksum ("Controllo"): the CRC-32 of its other values, so that a
// damaged byte in any of them is found. Whoever writes a row by hand seals it afterwards.
void sealRegisterRow(store::TvdqMemTable& reg, int row);
// True when the row's values agree with its checksum.
bool registerRowSealed(const store::TvdqMemTable& reg, int row);

// Reading archived files whole (their metadata and SHA-256) is the slow part of a check that
// meets files the register lacks, and the whole of a rebuild: a ReadFiles runs `read`, which
// touches nothing but the files and `progress`, on whatever thread it likes (the program's on a
// worker thread, with a progress window) and returns once it has finished. Setting `stop`, from
// any thread, ends the reading at the next file. Empty: read on the calling thread.
struct ReadingProgress {
    std::atomic<int> done{0};
    std::atomic<int> total{0};   // -1 until known (while the folders are listed)
    std::atomic<bool> stop{false};
};
using ReadFiles = std::function<void(const std::function<void()>& read, ReadingProgress& progress)>;

// What the archive folder holds: each year folder's files and their sizes, taken without
// opening any file. Plain data, so that it can be read on another thread while the window is
// built and then checked on the window's thread.
struct ArchiveListing {
    struct File {
        std::uint32_t nameAt, nameLength;   // in `names`
        qint64 size;
    };
    struct Year {
        std::string folder;   // "2026"
        std::string names;    // the file names (UTF-8, as the file system has them), one after the other
        std::vector<File> files;   // sorted by name
        std::string_view nameOf(const File& f) const { return {names.data() + f.nameAt, f.nameLength}; }
    };
    std::vector<Year> years;
};

// Reads the archive's year folders (several at a time where the machine has the cores), and
// removes the temporary files of saves that were killed there.
ArchiveListing listArchive(const QString& dataDir);

// The start-up check: reads the archive's file names and sizes, and each row's checksum. A row
// is matched with its file by name; a row whose file is missing is marked "mancante", one whose
// size differs "modificato"; a row marked "mancante" whose file is back with its size is cleared.
// Only the files no row names are read whole, and the declarations among them are recognised by
// their metadata and SHA-256, not by their names: one that is a row's declaration renamed gives
// the row its new name, one the register lacks is added back, any other is foreign. A row whose
// checksum fails is set right from its file's metadata: when only one of its values was damaged
// the row comes back exactly; otherwise the file's facts are taken and the row is marked
// "modificato" unless the file's SHA-256 is the row's. A register without checksums is given
// them. A check stopped through `read` leaves the files it did not read for the next one.
ArchiveCheck checkArchive(store::TvdqMemTable& reg, const QString& dataDir, const ReadFiles& read = {});
// The same over a listing taken before.
ArchiveCheck checkArchive(store::TvdqMemTable& reg, const QString& dataDir, const ArchiveListing& listing,
                          const ReadFiles& read = {});

// The full check: every file's SHA-256 against its row. `progress` is told after each file and
// may stop the check (false); the rows checked so far keep their marks. Returns false when stopped.
bool verifyArchive(store::TvdqMemTable& reg, const QString& dataDir, ArchiveCheck& found,
                   const std::function<bool(int done, int total)>& progress = {});

// What a rebuild of the register did.
struct RegisterRebuild {
    int declarations = 0;   // rows made from the archived files
    int confirmed = 0;      // of these, rows the old register had with the same SHA-256
    int changed = 0;        // of these, files whose SHA-256 is not the one the old register kept ("modificato")
    int missing = 0;        // rows of the old register whose file is gone, kept as "mancante"
    int dropped = 0;        // damaged rows of the old register that no file stands for
    QStringList foreign;    // files that are no declaration of ours, or a second copy of one
    QStringList unread;     // files that could not be read
};

// Rebuilds the register from the archive: every file is read whole and each declaration, known by
// its metadata, gets a row with its file's name, SHA-256 and size. What the files cannot tell is
// taken from the old register's rows whose checksum holds: the SHA-256 a file had when issued (a
// file whose content differs is marked "modificato") and the declarations whose file is gone (kept
// as "mancante"), so that a rebuild never forgets an issued declaration. Rows are ordered by year
// and number. The files are listed and read and the rows made within `read`, on its thread: `reg`
// must not change until this returns; only the result is put in place on the calling thread.
// Nothing changes when the reading is stopped (nothing is returned then).
std::optional<RegisterRebuild> rebuildRegister(store::TvdqMemTable& reg, const QString& dataDir,
                                               const ReadFiles& read = {});

// What the rebuild did, in the user's words, a sentence a line.
QStringList registerRebuildLines(const RegisterRebuild& rebuild, int files = 5);

// Keeps the register file as it is under a name of its own beside it, before a rebuild replaces
// it: "Dichiarazioni-before-rebuild-<yyyyMMdd-HHmmss>.dat", a second name for the same file (or a
// copy). Returns that path; empty when there is no register file. Throws std::runtime_error.
QString keepRegisterAside(const QString& dataDir);

// The facts an archived file carries in its metadata (property name to value); empty when none.
std::map<QString, QString> archivedFacts(const QString& path);

} // namespace archive

#pragma once

// The archive of issued declarations. Each issued declaration is a one-page PDF/A, read-only, in
// Archivio/<year>/ of the data folder, named from its number and customer, and carrying its number,
// year, customer and date in its XMP metadata. The register, Tabelle/Dichiarazioni.dat, is the
// archive's index: it can always be rebuilt from the files. Numbers go 1, 2, 3... per year of the
// declaration date and are never used twice: the next one is above every number of that year in
// the register and among the archived declarations of ours, so a file written just before a crash
// keeps its number even before the register knows it, and only the holder of the folder lock
// issues. Other files in the archive (a note, a copy) move no number.

#include "report/PdfSigner.h"
#include "store/TvdqMemTable.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace report {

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

// A date-time of the tables (a day number) and back, to the millisecond, in local time.
QDateTime dateTimeOfDayNumber(double dayNumber);
double dayNumberOf(const QDateTime& dateTime);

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
    const SigningKey* key = nullptr;
    // The location empty: each declaration's own place. The time is each one's time of issue.
    SignatureDetails details;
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
    QStringList foreign;   // files in the archive that are no declaration of ours (or a copy of one)
    bool registerChanged() const { return added + missing + changed + restored > 0; }
};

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

// The start-up check: reads the archive's file names and sizes only. A file missing from the
// register is read and added back; a row whose file is missing is marked "mancante", one whose
// size differs "modificato"; a row marked "mancante" whose file is back with its size is cleared.
ArchiveCheck checkArchive(store::TvdqMemTable& reg, const QString& dataDir);
// The same over a listing taken before.
ArchiveCheck checkArchive(store::TvdqMemTable& reg, const QString& dataDir, const ArchiveListing& listing);

// The full check: every file's SHA-256 against its row. `progress` is told after each file and
// may stop the check (false); the rows checked so far keep their marks. Returns false when stopped.
bool verifyArchive(store::TvdqMemTable& reg, const QString& dataDir, ArchiveCheck& found,
                   const std::function<bool(int done, int total)>& progress = {});

// The facts an archived file carries in its metadata (property name to value); empty when none.
std::map<QString, QString> archivedFacts(const QString& path);

} // namespace report

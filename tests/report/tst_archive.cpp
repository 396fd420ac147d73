// Issuing declarations into the archive and keeping the register as its index: numbers per year,
// files that never change, the register rebuilt from the files, and kills at every step of an issue.

#include "PdfAChecks.h"
#include "ReportFixture.h"
#include "SigningLab.h"
#include "Terminal.h"

#include "archive/Archive.h"
#include "report/Cp1252.h"
#include "report/Files.h"
#include "archive/FolderInUse.h"
#include "report/PdfExport.h"
#include "store/FolderLock.h"
#include "store/SafeSave.h"
#include "store/TableSchemas.h"
#include "store/TvdqBinaryStreamFormat.h"

#include <QCryptographicHash>
#include <QDir>
#include <QProcess>
#include <QTest>

#include <optional>
#include <functional>
#include <set>
#include <tuple>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using fixture::addRow;

namespace {

double day(int y, int m, int d)
{
    return double(QDate(1899, 12, 30).daysTo(QDate(y, m, d)));
}

QString pdfText(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput()).simplified();
}

QByteArray bytesOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A data folder with the default template, a firm and customers, and a register kept as the
// program keeps it: loaded from its file, saved whole after each issue.
struct Archive {
    QTemporaryDir tmp;
    store::TvdqMemTable firm{"TabellaImpresa", store::impresaFields()};
    store::TvdqMemTable customers{"TabellaClienti", store::clientiFields()};
    store::TvdqMemTable reg{"TabellaDichiarazioni", store::dichiarazioniFields()};
    store::TvdqBinaryStreamFormat format;
    // The data folder's lock, held as the program holds it while it runs (a test of the tool
    // lets it go first).
    std::optional<store::FolderLock> lock{store::FolderLock::acquire(report::localPath(tables()))};

    QString dir() const { return tmp.path() + QLatin1Char('/'); }
    QString tables() const { return dir() + QStringLiteral("Tabelle"); }
    QString registerPath() const { return archive::registerTablePath(dir()); }
    QString archived(const QString& relative) const { return archive::archiveFolder(dir()) + relative; }

    Archive()
    {
        QDir(dir()).mkpath(QStringLiteral("Moduli"));
        QDir(dir()).mkpath(QStringLiteral("Tabelle"));
        QFile::copy(QStringLiteral(DEFAULT_TEMPLATE), dir() + QStringLiteral("Moduli/Modula1.frf"));
        addRow(firm, {{"Titolare", "VERDI LUIGI"}, {"Impresa", "IDRAULICA VERDI"}});
    }

    void customer(int id, const char* name, double date, const char* place = "ROMA")
    {
        if (date == 0)
            addRow(customers, {{"Id", id}, {"Denominazione", name}, {"Loco", place}});
        else
            addRow(customers, {{"Id", id}, {"Denominazione", name}, {"Loco", place}, {"Data", date}});
    }

    archive::IssueSetup setup(QDateTime now = QDateTime(QDate(2026, 12, 15), QTime(10, 30)))
    {
        archive::IssueSetup s;
        s.dataDir = dir();
        s.templatePath = dir() + QStringLiteral("Moduli/Modula1.frf");
        s.firm = &firm;
        s.customers = &customers;
        s.reg = &reg;
        s.saveRegister = [this] { reg.SaveToFileViaFormat(report::localPath(registerPath()), format); };
        s.now = now;
        return s;
    }

    std::vector<archive::IssuedDeclaration> issue(const std::vector<int>& pages, QDateTime now = {})
    {
        std::vector<archive::IssuedDeclaration> issued;
        archive::issueDeclarations(now.isValid() ? setup(now) : setup(), pages, issued);
        return issued;
    }

    // The register as a start reads it: from its file, then checked against the archive.
    archive::ArchiveCheck start()
    {
        reg.EmptyTable();
        if (QFile::exists(registerPath()))
            reg.LoadFromFileViaFormat(report::localPath(registerPath()), format);
        return archive::checkArchive(reg, dir());
    }

    // Every row of the register as text, field by field, in the order of year and number.
    QStringList rows(store::TvdqMemTable& t) const
    {
        QStringList out;
        for (int r = 0; r < t.recordCount(); ++r) {
            QStringList values;
            for (int f = 0; f < t.fieldCount(); ++f)
                values << (t.isNullAt(r, f) ? QStringLiteral("<null>") : report::fromCp1252(t.asStringAt(r, f)));
            out << values.join(u'|');
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    QString text(int row, const char* field) { return report::fromCp1252(reg.asStringAt(row, reg.findField(field))); }
    int number(int row) { return reg.asIntegerAt(row, reg.findField("Numero")); }
};

} // namespace

class TestArchive : public QObject {
    Q_OBJECT

private slots:
    void issuesNumberedReadOnlyFilesAndRows();
    void numbersFollowTheYearAndSkipTakenNames();
    void checkMarksMissingAndChangedFilesAndRebuildsTheRegister();
    void killAtEveryStepNeverUsesANumberTwice();
    void issuesOnlyUnderTheFolderLock();
    void toolIssuesChosenPages();
    void signsTheBatchWithOneLogin();
    void toolTellsEachDeclarationAsItIsIssued();
    void toolShowsProgressOnATerminal();
    void asksBeforeAnyNumberAtAnySize();
    void savesTheRegisterOncePerBatch();
    void numbersFollowDeclarationsNotStrayFiles();
    void longNamesAreCutByBytes_data();
    void longNamesAreCutByBytes();
    void checksumFindsADamagedRowAndTheFileSetsItRight_data();
    void checksumFindsADamagedRowAndTheFileSetsItRight();
    void declarationsAreKnownByTheirFactsNotTheirNames();
    void registerWithoutChecksumsGetsThem();
    void rebuildKeepsWhatTheFilesCannotTell();
    void declarationArchivedBeforeAFailedSaveIsListed();
};

void TestArchive::issuesNumberedReadOnlyFilesAndRows()
{
    Archive a;
    a.customer(7, "ROSSI MARIO", day(2026, 3, 15));
    a.customer(8, "BIANCHI S.R.L. / FILIALE: \"NORD\"", day(2026, 4, 1));
    a.customer(9, "NERI ANNA", day(2026, 5, 2));
    a.customers.goTo(1);

    const auto issued = a.issue({});
    QCOMPARE(issued.size(), std::size_t(3));
    const QStringList names{QStringLiteral("2026/0001 ROSSI MARIO.pdf"), QStringLiteral("2026/0002 BIANCHI S.R.L. _ FILIALE_ _NORD_.pdf"),
                            QStringLiteral("2026/0003 NERI ANNA.pdf")};
    QCOMPARE(a.customers.recNo(), 1);   // the user's current customer stays

    // The register as saved holds the three, each with the file's SHA-256.
    a.reg.EmptyTable();
    a.reg.LoadFromFileViaFormat(report::localPath(a.registerPath()), a.format);
    QCOMPARE(a.reg.recordCount(), 3);
    QList<QByteArray> contents;
    for (int r = 0; r < 3; ++r) {
        QCOMPARE(issued[std::size_t(r)].file, names[r]);
        QCOMPARE(a.number(r), r + 1);
        QCOMPARE(a.text(r, "File"), names[r]);
        QCOMPARE(a.reg.asIntegerAt(r, a.reg.findField("IdCliente")), 7 + r);
        const QString path = a.archived(names[r]);
        const QByteArray bytes = bytesOf(path);
        contents << bytes;
        QCOMPARE(a.text(r, "Sha256").toLatin1(), QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0222, mode_t(0));
        QVERIFY2(pdfa::problems(bytes).isEmpty(), qPrintable(pdfa::problems(bytes).join(u'\n')));
        const QString text = pdfText(path);
        QVERIFY2(text.contains(QStringLiteral("Dichiarazione n. %1/2026").arg(r + 1)), qPrintable(text));
        const auto facts = archive::archivedFacts(path);
        QCOMPARE(facts.at(QStringLiteral("Numero")), QString::number(r + 1));
        QCOMPARE(facts.at(QStringLiteral("Anno")), QStringLiteral("2026"));
        QCOMPARE(facts.at(QStringLiteral("IdCliente")), QString::number(7 + r));
    }
    QVERIFY(pdfText(a.archived(names[0])).contains(QStringLiteral("ROSSI MARIO")));

    // Printed without issuing, the number's place is an empty ruled blank.
    fixture::Bound plain;
    addRow(plain.TabellaClienti, {{"Id", 7}, {"Denominazione", "ROSSI MARIO"}});
    plain.Report.LoadFromFile(a.dir() + QStringLiteral("Moduli/Modula1.frf"));
    QVERIFY(plain.Report.PrepareReport());
    const QString out = a.dir() + QStringLiteral("plain.pdf");
    report::writePdf(plain.Report.preparedReport(), out);
    const QString text = pdfText(out);
    QVERIFY(text.contains(QStringLiteral("Dichiarazione n.")));
    QVERIFY(!text.contains(QStringLiteral("Dichiarazione n. 7")));
    QVERIFY(!text.contains(QStringLiteral("/2026")));

    // Issuing again gives the next number and leaves the files issued before as they were.
    const auto again = a.issue({2});
    QCOMPARE(again.front().number, 4);
    QCOMPARE(again.front().file, QStringLiteral("2026/0004 BIANCHI S.R.L. _ FILIALE_ _NORD_.pdf"));
    for (int r = 0; r < 3; ++r)
        QCOMPARE(bytesOf(a.archived(names[r])), contents[r]);

    // A replacement says which declaration it replaces; the replaced file stays.
    const std::optional<archive::IssuedDeclaration> replacement =
        archive::issueReplacement(a.setup(), 0, archive::declarationNumberText(1, 2026));
    QVERIFY(replacement);
    QCOMPARE(replacement->number, 5);
    QVERIFY(pdfText(a.archived(replacement->file)).contains(QStringLiteral("sostituisce la dichiarazione n. 1/2026")));
    QCOMPARE(a.text(4, "Sostituisce"), QStringLiteral("1/2026"));
    QCOMPARE(bytesOf(a.archived(names[0])), contents[0]);
}

void TestArchive::numbersFollowTheYearAndSkipTakenNames()
{
    Archive a;
    a.customer(1, "ROSSI MARIO", day(2026, 12, 31));
    a.customer(2, "VERDI ANNA", day(2027, 1, 2));
    a.customer(3, "SENZA DATA", 0);
    a.issue({1});
    // A file left by hand with the name the next number of 2027 would take.
    QDir(a.dir()).mkpath(QStringLiteral("Archivio/2027"));
    QFile hand(a.archived(QStringLiteral("2027/0001 VERDI ANNA.pdf")));
    QVERIFY(hand.open(QIODevice::WriteOnly));
    hand.write("left by hand");
    hand.close();

    const auto issued = a.issue({2, 3}, QDateTime(QDate(2027, 1, 3), QTime(9, 0)));
    QCOMPARE(issued.size(), std::size_t(2));
    QCOMPARE(issued[0].year, 2027);
    QCOMPARE(issued[0].number, 2);          // the year restarts, past the name taken
    QCOMPARE(issued[1].year, 2027);         // no declaration date: the year of the issue
    QCOMPARE(issued[1].number, 3);
    QCOMPARE(bytesOf(a.archived(QStringLiteral("2027/0001 VERDI ANNA.pdf"))), QByteArray("left by hand"));

    // A clock set back before the last issue, into the year before: nothing is issued.
    try {
        a.issue({2}, QDateTime(QDate(2026, 12, 20), QTime(9, 0)));
        QFAIL("issued with the clock set back");
    } catch (const std::runtime_error& e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains(QStringLiteral("precedente all'emissione della dichiarazione n. 3/2027")),
                 e.what());
    }
    QCOMPARE(a.reg.recordCount(), 3);

    // The start leaves the stranger alone and names it; the numbers stay unique.
    const archive::ArchiveCheck check = a.start();
    QCOMPARE(check.foreign, QStringList{QStringLiteral("2027/0001 VERDI ANNA.pdf")});
    QCOMPARE(check.added, 0);
    QCOMPARE(a.reg.recordCount(), 3);
    QCOMPARE(archive::nextDeclarationNumber(a.reg, a.dir(), 2026), 2);
}

void TestArchive::checkMarksMissingAndChangedFilesAndRebuildsTheRegister()
{
    Archive a;
    for (int i = 1; i <= 4; ++i)
        a.customer(i, qPrintable(QStringLiteral("CLIENTE %1").arg(i)), day(2025 + i % 2, 6, i));
    a.issue({});
    const QStringList saved = a.rows(a.reg);
    QCOMPARE(saved.size(), 4);

    // From the archive alone, the register is the one saved.
    QVERIFY(QFile::remove(a.registerPath()));
    const archive::ArchiveCheck rebuilt = a.start();
    QCOMPARE(rebuilt.added, 4);
    QCOMPARE(a.rows(a.reg), saved);
    QVERIFY(rebuilt.foreign.isEmpty());
    a.reg.SaveToFileViaFormat(report::localPath(a.registerPath()), a.format);

    // One file deleted, one changed by hand (its size), one changed keeping its size.
    const QString deleted = a.archived(a.text(0, "File")), grown = a.archived(a.text(1, "File")),
                  same = a.archived(a.text(2, "File"));
    QVERIFY(QFile::remove(deleted));
    for (const QString& path : {grown, same}) {
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        if (path == grown) {
            f.seek(f.size());
            f.write("%%");
        } else {
            f.seek(20);
            f.write("X");
        }
    }
    const archive::ArchiveCheck check = a.start();   // names and sizes only
    QCOMPARE(check.missing, 1);
    QCOMPARE(check.changed, 1);
    QCOMPARE(a.text(0, "Stato"), QStringLiteral("mancante"));
    QCOMPARE(a.text(1, "Stato"), QStringLiteral("modificato"));
    QCOMPARE(a.text(2, "Stato"), QString());

    archive::ArchiveCheck full;
    int calls = 0;
    QVERIFY(archive::verifyArchive(a.reg, a.dir(), full, [&calls](int, int) { return ++calls > 0; }));
    QCOMPARE(calls, 4);
    QCOMPARE(full.changed, 1);   // the same size, another content
    QCOMPARE(a.text(2, "Stato"), QStringLiteral("modificato"));
    QCOMPARE(a.text(3, "Stato"), QString());
    // Stopped after the first file, the check leaves the others as they were.
    archive::ArchiveCheck stopped;
    QVERIFY(!archive::verifyArchive(a.reg, a.dir(), stopped, [](int, int) { return false; }));
}

void TestArchive::killAtEveryStepNeverUsesANumberTwice()
{
    for (int step = 1;; ++step) {
        Archive a;
        for (int i = 1; i <= 3; ++i)
            a.customer(i, qPrintable(QStringLiteral("CLIENTE %1").arg(i)), day(2026, 1, i));
        a.issue({1});   // one issued before, so that the register file exists
        const pid_t child = ::fork();
        if (child == 0) {
            int seen = 0;
            store::testing::setSaveFault([&seen, step](store::testing::SaveStep) {
                if (++seen == step)
                    ::_exit(3);
                return 0;
            });
            try {
                a.issue({1, 2, 3});
            } catch (...) {
                ::_exit(4);
            }
            ::_exit(0);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        const bool finished = WEXITSTATUS(status) == 0;
        QVERIFY2(finished || WEXITSTATUS(status) == 3, qPrintable(QStringLiteral("step %1").arg(step)));

        // The next start, then a further issue: every file in the register, numbers 1.. without
        // a repeat, and no temporary file left.
        a.start();
        a.issue({3});
        std::set<int> numbers;
        for (int r = 0; r < a.reg.recordCount(); ++r)
            QVERIFY2(numbers.insert(a.number(r)).second, qPrintable(QStringLiteral("step %1: number %2 twice").arg(step).arg(a.number(r))));
        QCOMPARE(*numbers.rbegin(), int(numbers.size()));
        const QStringList files = QDir(a.archived(QStringLiteral("2026"))).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(files.size(), a.reg.recordCount());
        if (finished) {
            QVERIFY(step > 10);   // the fault hook saw every step of the issue
            QCOMPARE(a.reg.recordCount(), 5);
            break;
        }
    }
}

// Only the holder of the folder's lock takes numbers: without it, or with its file taken by
// another copy (where folders cannot be locked), nothing is written and no number used; the lock
// file put back, the numbers go on from where they were.
void TestArchive::issuesOnlyUnderTheFolderLock()
{
    Archive a;
    for (int i = 1; i <= 2; ++i)
        a.customer(i, qPrintable(QStringLiteral("CLIENTE %1").arg(i)), day(2026, 2, i));
    const QString year = a.archived(QStringLiteral("2026"));
    auto files = [&year] { return QDir(year).entryList(QDir::Files | QDir::Hidden); };
    auto refusal = [&a](const std::function<void()>& issue) -> QString {
        try {
            issue();
        } catch (const std::exception& e) {
            return QString::fromUtf8(e.what());
        }
        return QStringLiteral("issued");
    };

    a.lock.reset();
    QVERIFY(refusal([&a] { a.issue({}); }).contains(QStringLiteral("non ha potuto bloccare la cartella dei dati")));
    QVERIFY(refusal([&a] { archive::issueReplacement(a.setup(), 0, QStringLiteral("1/2026")); })
                .contains(QStringLiteral("nessuna dichiarazione è stata emessa")));
    QCOMPARE(files(), QStringList());

    a.lock = store::FolderLock::acquire(report::localPath(a.tables()));
    QCOMPARE(a.issue({1}).front().number, 1);

    // The lock file deleted, and a new one locked by a copy on a file system without folder locks.
    const QString lockFile = a.tables() + QStringLiteral("/.dikelon.lock");
    QVERIFY(QFile::remove(lockFile));
    const int other = ::open(QFile::encodeName(lockFile).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    QVERIFY(other >= 0);
    QCOMPARE(::flock(other, LOCK_EX | LOCK_NB), 0);
    const QByteArray holder = "Dikelon\nhost=altro-pc\nuser=anna\npid=4242\nstarted=2026-02-01T08:15:00\n";
    QCOMPARE(::write(other, holder.constData(), std::size_t(holder.size())), ssize_t(holder.size()));
    store::LockHolder named{"altro-pc", "anna", 4242, "2026-02-01T08:15:00"};
    const QString expected = archive::folderInUseMessage(a.tables(), named, archive::LockedFor::Issuing, true);
    QCOMPARE(refusal([&a] { a.issue({2}); }), expected);
    QVERIFY2(expected.contains(QStringLiteral("computer altro-pc, utente anna, processo 4242, avviata il 01/02/2026 alle "
                                              "08:15")),
             qPrintable(expected));
    QCOMPARE(files(), QStringList{QStringLiteral("0001 CLIENTE 1.pdf")});
    QCOMPARE(a.reg.recordCount(), 1);

    ::close(other);
    QCOMPARE(a.issue({2}).front().number, 2);
    QVERIFY(bytesOf(lockFile).contains("\npid=" + QByteArray::number(::getpid()) + "\n"));
}

void TestArchive::toolIssuesChosenPages()
{
    Archive a;
    for (int i = 1; i <= 3; ++i)
        a.customer(i, qPrintable(QStringLiteral("CLIENTE %1").arg(i)), day(2026, 2, i));
    a.firm.SaveToFileViaFormat(report::localPath(report::firmTablePath(a.dir())), a.format);
    a.customers.SaveToFileViaFormat(report::localPath(report::customerTablePath(a.dir())), a.format);

    // While another copy (this test, as the program) holds the folder, the tool issues nothing.
    QProcess p;
    p.start(QStringLiteral(DIKELON_PDF), {QStringLiteral("--issue"), a.dir()});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 1);
    QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()), QString());
    // The message naming this process, and nothing else.
    const QString refusal = QString::fromUtf8(p.readAllStandardError());
    QVERIFY2(refusal == (QStringLiteral("dikelon-pdf: ") +
                              archive::folderInUseMessage(a.dir() + QStringLiteral("Tabelle"), store::FolderLock::self(),
                                                         archive::LockedFor::Issuing) +
                              u'\n'),
             qPrintable(refusal));
    QVERIFY(!QFileInfo::exists(a.archived(QStringLiteral("2026"))));
    QVERIFY(!QFileInfo::exists(a.registerPath()));
    a.lock.reset();

    p.start(QStringLiteral(DIKELON_PDF), {QStringLiteral("--issue"), QStringLiteral("--pages"), QStringLiteral("3,1"), a.dir()});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 0);
    const QString archive = archive::archiveFolder(a.dir());
    QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()),
             "1/2026\tCLIENTE 1\t" + archive + "2026/0001 CLIENTE 1.pdf\n2/2026\tCLIENTE 3\t" + archive +
                 "2026/0002 CLIENTE 3.pdf\n");
    a.start();
    QCOMPARE(a.reg.recordCount(), 2);
    QCOMPARE(a.text(1, "Cliente"), QStringLiteral("CLIENTE 3"));

    // A damaged register: nothing is issued, and the file stays as it was.
    QFile damaged(a.registerPath());
    QVERIFY(damaged.open(QIODevice::WriteOnly));
    damaged.write("TPF0 damaged");
    damaged.close();
    p.start(QStringLiteral(DIKELON_PDF), {QStringLiteral("--issue"), a.dir()});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 1);
    QVERIFY(QString::fromUtf8(p.readAllStandardError()).contains(QStringLiteral("nessuna dichiarazione è stata emessa")));
    QCOMPARE(bytesOf(a.registerPath()), QByteArray("TPF0 damaged"));
    QCOMPARE(QDir(archive + QStringLiteral("2026")).entryList(QDir::Files).size(), 2);
}

void TestArchive::signsTheBatchWithOneLogin()
{
    std::unique_ptr<SigningLab> lab;
    try {
        lab = std::make_unique<SigningLab>();
    } catch (const std::exception& e) {
        QFAIL(e.what());
    }
    Archive a;
    a.customer(1, "ROSSI MARIO", day(2026, 3, 1), "FORLÌ");
    a.customer(2, "BIANCHI LUCA", day(2026, 3, 2), "CESENA");
    a.customer(3, "VERDI ANNA", day(2026, 3, 3), "RIMINI");
    sign::Pkcs11Module tokens(QString::fromLatin1(SigningLab::softHsmModule));
    std::optional<sign::SigningKey> key;
    int logins = 0;
    QString pin = QStringLiteral("0000");
    archive::IssueSetup setup = a.setup();
    setup.signing = [&]() -> std::optional<archive::IssueSigning> {
        ++logins;
        QString typed = pin;
        key = tokens.open(QStringLiteral("01"), sign::Secret::fromText(typed));
        return archive::IssueSigning{&*key, {}};
    };

    // A wrong PIN: nothing issued, no number taken.
    std::vector<archive::IssuedDeclaration> issued;
    try {
        archive::issueDeclarations(setup, {}, issued);
        QFAIL("issued with a wrong PIN");
    } catch (const sign::SigningError& e) {
        QVERIFY2(QString::fromUtf8(e.what()).startsWith(QStringLiteral("PIN errato")), e.what());
    }
    QVERIFY(issued.empty());
    QCOMPARE(a.reg.recordCount(), 0);
    QVERIFY(!QFileInfo::exists(a.archived(QStringLiteral("2026"))) ||
            QDir(a.archived(QStringLiteral("2026"))).isEmpty(QDir::Files | QDir::Hidden));

    pin = QString::fromLatin1(SigningLab::pin);
    archive::issueDeclarations(setup, {}, issued);
    QCOMPARE(logins, 2);   // once per batch
    QCOMPARE(issued.size(), std::size_t(3));
    const QStringList places{QStringLiteral("FORLÌ"), QStringLiteral("CESENA"), QStringLiteral("RIMINI")};
    for (int r = 0; r < 3; ++r) {
        QCOMPARE(a.number(r), r + 1);
        const QString path = a.archived(a.text(r, "File"));
        QCOMPARE(lab->signatureProblems(path), QString());
        const QByteArray bytes = bytesOf(path);
        QCOMPARE(pdfa::problems(bytes), QStringList());
        QCOMPARE(pdfa::signatureEntries(bytes).value("/Location"), places[r]);   // each its own place
        QCOMPARE(a.text(r, "Sha256").toLatin1(), QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
        QCOMPARE(a.reg.asIntegerAt(r, a.reg.findField("Dimensione")), int(bytes.size()));
        QCOMPARE(a.text(r, "Firmatario"), QString::fromLatin1(SigningLab::holder));
        QCOMPARE(archive::archivedFacts(path).at(QStringLiteral("Firmatario")), QString::fromLatin1(SigningLab::holder));
        const QString text = pdfText(path);
        QVERIFY2(text.contains(QStringLiteral("Firmato digitalmente da MARIO ROSSI il 15/12/2026")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("Dichiarazione n. %1/2026").arg(r + 1)), qPrintable(text));
    }

    // Signed files are archived like the others: the register rebuilt from them alone is the same.
    const QStringList saved = a.rows(a.reg);
    QVERIFY(QFile::remove(a.registerPath()));
    QCOMPARE(a.start().added, 3);
    QCOMPARE(a.rows(a.reg), saved);
}

// Each line is out as soon as its file is in the archive: a run killed midway has told every
// declaration it issued, and the next start finds them all.
void TestArchive::toolTellsEachDeclarationAsItIsIssued()
{
    Archive a;
    constexpr int customers = 60;
    for (int i = 1; i <= customers; ++i)
        a.customer(i, qPrintable(QStringLiteral("CLIENTE %1").arg(i)), day(2026, 2, 1));
    a.firm.SaveToFileViaFormat(report::localPath(report::firmTablePath(a.dir())), a.format);
    a.customers.SaveToFileViaFormat(report::localPath(report::customerTablePath(a.dir())), a.format);
    a.lock.reset();

    QProcess p;
    p.start(QStringLiteral(DIKELON_PDF), {QStringLiteral("--issue"), a.dir()});
    QVERIFY(p.waitForStarted());
    while (!p.canReadLine() && p.waitForReadyRead(60000)) {
    }
    const QString year = a.archived(QStringLiteral("2026"));
    const qsizetype filesThen = QDir(year).entryList(QDir::Files).size();
    const QString first = QString::fromUtf8(p.readLine());
    p.kill();
    p.waitForFinished();
    QCOMPARE(first, "1/2026\tCLIENTE 1\t" + year + "/0001 CLIENTE 1.pdf\n");
    QVERIFY2(filesThen < customers, qPrintable(QString::number(filesThen)));
    const QStringList told = QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    for (const QString& line : told)
        QVERIFY2(QFileInfo(line.section(u'\t', 2)).isFile(), qPrintable(line));

    // Killed before its register was written: the files are its record.
    const qsizetype issued = QDir(year).entryList(QDir::Files).size();
    QVERIFY(issued >= 1 + told.size());
    QCOMPARE(a.start().added, int(issued));
    QCOMPARE(archive::nextDeclarationNumber(a.reg, a.dir(), 2026), int(issued) + 1);
}

// On a terminal, a line of progress on standard error beside the declarations' lines; --quiet
// leaves both out and still issues.
void TestArchive::toolShowsProgressOnATerminal()
{
    Archive a;
    for (int i = 1; i <= 3; ++i)
        a.customer(i, qPrintable(QStringLiteral("CLIENTE %1").arg(i)), day(2026, 2, i));
    a.firm.SaveToFileViaFormat(report::localPath(report::firmTablePath(a.dir())), a.format);
    a.customers.SaveToFileViaFormat(report::localPath(report::customerTablePath(a.dir())), a.format);
    a.lock.reset();

    const terminal::Run shown = terminal::run(QStringLiteral(DIKELON_PDF), {QStringLiteral("--issue"), a.dir()});
    QCOMPARE(shown.exitCode, 0);
    QCOMPARE(shown.out.count('\n'), 3);
    const QString progress = QString::fromUtf8(shown.terminal);
    QVERIFY2(progress.contains(QStringLiteral("3 di 3 dichiarazioni emesse (100%)")), qPrintable(progress));
    QVERIFY2(progress.contains(QStringLiteral(" al secondo")), qPrintable(progress));
    QVERIFY2(progress.endsWith(QStringLiteral("\r\033[K")), qPrintable(progress));   // gone at the end

    const terminal::Run quiet =
        terminal::run(QStringLiteral(DIKELON_PDF), {QStringLiteral("--issue"), QStringLiteral("--quiet"), a.dir()});
    QCOMPARE(quiet.exitCode, 0);
    QCOMPARE(quiet.out, QByteArray());
    QVERIFY2(!quiet.terminal.contains("dichiarazioni"), quiet.terminal.constData());
    a.start();
    QCOMPARE(a.reg.recordCount(), 6);
}

// Each declaration is a PDF of its own, so a batch has no page limit; before the key and any
// number, the caller is told what would be issued, year by year, and may say no.
void TestArchive::asksBeforeAnyNumberAtAnySize()
{
    Archive a;
    a.customer(1, "PRIMO", day(2026, 5, 1));
    for (int i = 2; i <= 8193; ++i)
        a.customer(i, qPrintable(QStringLiteral("CLIENTE %1").arg(i)), i % 2 ? day(2026, 6, 1) : day(2027, 1, 10));
    QCOMPARE(a.issue({1}).front().number, 1);

    std::vector<archive::IssuePlan> plan;
    bool answer = false;
    int keys = 0;
    archive::IssueSetup setup = a.setup();
    setup.confirm = [&](const std::vector<archive::IssuePlan>& p) {
        plan = p;
        return answer;
    };
    setup.signing = [&keys]() -> std::optional<archive::IssueSigning> {
        ++keys;
        return std::nullopt;
    };
    std::vector<archive::IssuedDeclaration> issued;
    archive::issueDeclarations(setup, {}, issued);   // every page, 8 193 of them
    QCOMPARE(plan.size(), std::size_t(2));
    QCOMPARE((std::tuple{plan[0].year, plan[0].count, plan[0].first, plan[0].last}), (std::tuple{2026, 4097, 2, 4098}));
    QCOMPARE((std::tuple{plan[1].year, plan[1].count, plan[1].first, plan[1].last}), (std::tuple{2027, 4096, 1, 4096}));
    // Declined: no key asked for, nothing written, no number used.
    QCOMPARE(keys, 0);
    QVERIFY(issued.empty());
    QCOMPARE(a.reg.recordCount(), 1);
    QVERIFY(!QFileInfo::exists(a.archived(QStringLiteral("2027"))));

    answer = true;
    setup.signing = {};
    archive::issueDeclarations(setup, {2, 8193}, issued);
    QCOMPARE(plan.size(), std::size_t(2));
    QCOMPARE((std::tuple{plan[0].year, plan[0].count, plan[0].first, plan[0].last}), (std::tuple{2026, 1, 2, 2}));
    QCOMPARE((std::tuple{plan[1].year, plan[1].count, plan[1].first, plan[1].last}), (std::tuple{2027, 1, 1, 1}));
    QCOMPARE(issued.size(), std::size_t(2));
    QCOMPARE(issued[0].file, QStringLiteral("2027/0001 CLIENTE 2.pdf"));
    QCOMPARE(issued[1].file, QStringLiteral("2026/0002 CLIENTE 8193.pdf"));
    QCOMPARE(issued[1].customer, QStringLiteral("CLIENTE 8193"));
}

// The register is written once a batch ends, however it ends, not after each declaration; until
// then each declaration's file is its record, which the next start takes back.
void TestArchive::savesTheRegisterOncePerBatch()
{
    Archive a;
    for (int i = 1; i <= 6; ++i)
        a.customer(i, qPrintable(QStringLiteral("CLIENTE %1").arg(i)), i == 6 ? day(2027, 1, 5) : day(2026, 3, i));
    int saves = 0;
    bool failSave = false;
    auto counted = [&](archive::IssueSetup s) {
        s.saveRegister = [&a, &saves, &failSave, save = s.saveRegister] {
            ++saves;
            if (failSave)
                throw std::runtime_error("disco pieno");
            save();
        };
        return s;
    };
    auto savedRows = [&a] {
        store::TvdqMemTable saved("TabellaDichiarazioni", store::dichiarazioniFields());
        saved.LoadFromFileViaFormat(report::localPath(a.registerPath()), a.format);
        return saved.recordCount();
    };

    std::vector<archive::IssuedDeclaration> issued;
    archive::issueDeclarations(counted(a.setup()), {1, 2, 3}, issued);
    QCOMPARE(saves, 1);
    QCOMPARE(savedRows(), 3);

    // Stopped after the first of two: saved once, with it.
    saves = 0;
    issued.clear();
    archive::IssueSetup stopped = counted(a.setup());
    stopped.progress = [](int, int) { return false; };
    archive::issueDeclarations(stopped, {4, 5}, issued);
    QCOMPARE(issued.size(), std::size_t(1));
    QCOMPARE(saves, 1);
    QCOMPARE(savedRows(), 4);

    // Failed at its second declaration (the year's folder cannot be made): the first is saved,
    // and the failure is what the caller hears.
    QFile blocker(a.archived(QStringLiteral("2027")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    saves = 0;
    issued.clear();
    try {
        archive::issueDeclarations(counted(a.setup()), {5, 6}, issued);
        QFAIL("issued into a folder that is a file");
    } catch (const std::runtime_error& e) {
        QVERIFY2(QString::fromUtf8(e.what()).startsWith(QStringLiteral("Non è stato possibile creare la cartella "
                                                                        "dell'archivio")),
                 e.what());
    }
    QCOMPARE(issued.size(), std::size_t(1));
    QCOMPARE(saves, 1);
    QCOMPARE(savedRows(), 5);
    QVERIFY(QFile::remove(a.archived(QStringLiteral("2027"))));

    // A save that fails at the end: the files stay, the message says how many, and the next
    // start puts them back into the register under their numbers.
    saves = 0;
    issued.clear();
    failSave = true;
    try {
        archive::issueDeclarations(counted(a.setup()), {1, 6}, issued);
        QFAIL("the register's save failed unseen");
    } catch (const std::runtime_error& e) {
        const QString text = QString::fromUtf8(e.what());
        QVERIFY2(text.startsWith(QStringLiteral("Le 2 dichiarazioni emesse (la prima è la n. 6/2026) sono state archiviate")),
                 e.what());
        QVERIFY2(text.contains(QStringLiteral("non è stato salvato:\ndisco pieno\n")), e.what());
    }
    QCOMPARE(saves, 1);
    QCOMPARE(issued.size(), std::size_t(2));
    QCOMPARE(savedRows(), 5);
    QCOMPARE(a.start().added, 2);
    QCOMPARE(a.reg.recordCount(), 7);
    QCOMPARE(archive::nextDeclarationNumber(a.reg, a.dir(), 2026), 7);
    QCOMPARE(archive::nextDeclarationNumber(a.reg, a.dir(), 2027), 2);
}

// A note or a copy put into a year folder by hand takes no number; a declaration of ours that the
// register lost (a crash before its save) keeps its own.
void TestArchive::numbersFollowDeclarationsNotStrayFiles()
{
    Archive a;
    for (int i = 1; i <= 3; ++i)
        a.customer(i, qPrintable(QStringLiteral("CLIENTE %1").arg(i)), day(2024, 4, i));
    QCOMPARE(a.issue({1}).front().number, 1);
    QFile note(a.archived(QStringLiteral("2024/0500 nota.pdf")));
    QVERIFY(note.open(QIODevice::WriteOnly));
    note.write("appunti del tecnico");
    note.close();
    QCOMPARE(archive::nextDeclarationNumber(a.reg, a.dir(), 2024), 2);
    const auto second = a.issue({2});
    QCOMPARE(second.front().number, 2);

    // Declaration 2 copied under a high number, then its row lost as a crash would lose it.
    QVERIFY(QFile::copy(a.archived(second.front().file), a.archived(QStringLiteral("2024/0900 copia.pdf"))));
    a.reg.goTo(1);
    a.reg.deleteRecord();
    QCOMPARE(archive::nextDeclarationNumber(a.reg, a.dir(), 2024), 3);
    QCOMPARE(a.issue({3}).front().number, 3);

    const archive::ArchiveCheck check = a.start();
    QCOMPARE(check.added, 1);   // the lost row, from its file
    QCOMPARE(check.foreign, (QStringList{QStringLiteral("2024/0500 nota.pdf"), QStringLiteral("2024/0900 copia.pdf")}));
    QCOMPARE(archive::nextDeclarationNumber(a.reg, a.dir(), 2024), 4);
}

void TestArchive::longNamesAreCutByBytes_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("customer");
    QTest::addColumn<QString>("name");
    const QString euro(96, QChar(0x20AC));   // 288 bytes in UTF-8
    QTest::newRow("96 euro") << 1 << euro << QStringLiteral("0001 ") + euro.left(82) + QStringLiteral(".pdf");
    QTest::newRow("five digits") << 12345 << euro << QStringLiteral("12345 ") + euro.left(81) + QStringLiteral(".pdf");
    QTest::newRow("cut after a blank") << 1 << euro.left(81) + QStringLiteral(" ") + euro.left(14)
                                       << QStringLiteral("0001 ") + euro.left(81) + QStringLiteral(".pdf");
    QTest::newRow("96 letters stay") << 7 << QString(96, u'A') << QStringLiteral("0007 ") + QString(96, u'A') + QStringLiteral(".pdf");
    QTest::newRow("no pair split") << 1 << QString(80, QChar(0x20AC)) + QStringLiteral("\U0001F525\U0001F525")
                                   << QStringLiteral("0001 ") + QString(80, QChar(0x20AC)) + QStringLiteral("\U0001F525.pdf");
}

void TestArchive::longNamesAreCutByBytes()
{
    QFETCH(int, number);
    QFETCH(QString, customer);
    QFETCH(QString, name);
    const QString made = archive::archiveFileName(number, customer);
    QCOMPARE(made, name);
    QVERIFY(made.toUtf8().size() <= 255);
    QCOMPARE(QString::fromUtf8(made.toUtf8()), made);   // whole characters

    if (QTest::currentDataTag() != QLatin1String("96 euro"))
        return;
    // A customer of that name is issued, and the start finds its file where the register says.
    Archive a;
    const QByteArray utf8 = customer.toUtf8();
    addRow(a.customers, {{"Id", 1}, {"Denominazione", utf8.constData()}, {"Data", day(2026, 1, 9)}});
    const auto issued = a.issue({1});
    QCOMPARE(issued.front().file, QStringLiteral("2026/") + name);
    QVERIFY(QFileInfo(a.archived(issued.front().file)).isFile());
    const archive::ArchiveCheck check = a.start();
    QCOMPARE(check.missing + check.added, 0);
    QVERIFY(check.foreign.isEmpty());
}

namespace {

// Sets one value of a register row as a damaged byte of its file would: without its checksum.
void damage(store::TvdqMemTable& reg, int row, const char* field, const std::function<void(store::TField)>& set)
{
    reg.goTo(row);
    reg.edit();
    set(reg.fieldByName(field));
    reg.post();
}

// The text with one character changed, as one flipped byte changes it.
std::string flipped(std::string text, std::size_t at)
{
    text[at] = char(text[at] ^ 0x01);
    return text;
}

void sameSizeChange(const QString& path)
{
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite))
        qFatal("cannot change %s", qPrintable(path));
    f.seek(f.size() - 40);
    f.write("X");
}

} // namespace

// One damaged byte in a register value is found by the row's checksum, told by number, and the
// row set right from its file's metadata: exactly as it was when only the register was damaged,
// marked "modificato" when the file was changed too, "mancante" when there is no file.
void TestArchive::checksumFindsADamagedRowAndTheFileSetsItRight_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("file");   // what happened to the declaration's file: "", "changed", "deleted"
    QTest::addColumn<QString>("stato");  // the row's state after the check
    for (const char* field : {"Numero", "IdCliente", "Cliente", "DataDichiarazione", "Emessa", "File", "Sha256",
                              "Dimensione", "Firmatario", "Stato", "Controllo"})
        QTest::newRow(field) << QString::fromLatin1(field) << QString() << QString();
    QTest::newRow("Cliente, file changed keeping its size") << QStringLiteral("Cliente") << QStringLiteral("changed")
                                                           << QStringLiteral("modificato");
    QTest::newRow("IdCliente, file gone") << QStringLiteral("IdCliente") << QStringLiteral("deleted")
                                          << QStringLiteral("mancante");
}

void TestArchive::checksumFindsADamagedRowAndTheFileSetsItRight()
{
    QFETCH(QString, field);
    QFETCH(QString, file);
    QFETCH(QString, stato);
    Archive a;
    for (int i = 1; i <= 3; ++i)
        a.customer(i, qPrintable(QStringLiteral("CLIENTE %1").arg(i)), day(2026, 2, i));
    a.issue({});
    const QStringList saved = a.rows(a.reg);
    const QString path = a.archived(a.text(2, "File"));

    // Row 3 (3/2026) as the file would hold it after one byte went wrong.
    const std::string name = field.toStdString();
    const int f = a.reg.findField(name);
    damage(a.reg, 2, name.c_str(), [&](store::TField v) {
        if (v.DataType() == store::FieldType::Integer)
            v.setAsInteger(a.reg.asIntegerAt(2, f) ^ 1);
        else if (v.DataType() == store::FieldType::DateTime)
            v.setAsDateTime(a.reg.asDateTimeAt(2, f) + 1);
        else if (name == "Stato")
            v.setAsString("manc\x61nt\x64");
        else if (a.reg.asStringAt(2, f).empty())
            v.setAsString("x");   // unsigned: an empty signer
        else
            v.setAsString(flipped(a.reg.asStringAt(2, f), 1));
    });
    QVERIFY(!archive::registerRowSealed(a.reg, 2));
    QVERIFY(archive::registerRowSealed(a.reg, 1));
    a.reg.SaveToFileViaFormat(report::localPath(a.registerPath()), a.format);
    if (file == QLatin1String("changed"))
        sameSizeChange(path);
    if (file == QLatin1String("deleted")) {
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        QVERIFY(QFile::remove(path));
    }

    const archive::ArchiveCheck check = a.start();
    QVERIFY2(check.foreign.isEmpty(), qPrintable(check.foreign.join(u',')));
    QCOMPARE(check.added, 0);
    QCOMPARE(check.renamed, QStringList());
    if (file == QLatin1String("deleted")) {
        QCOMPARE(check.repaired, QStringList());
        QCOMPARE(check.damaged.size(), 1);
        QCOMPARE(check.missing, 1);
    } else {
        QCOMPARE(check.repaired, QStringList{QStringLiteral("3/2026")});
        QCOMPARE(check.damaged, QStringList());
        QCOMPARE(a.text(2, "Cliente"), QStringLiteral("CLIENTE 3"));
        QCOMPARE(a.reg.asIntegerAt(2, a.reg.findField("IdCliente")), 3);
        QCOMPARE(a.number(2), 3);
    }
    QCOMPARE(a.text(2, "Stato"), stato);
    QVERIFY(archive::registerRowSealed(a.reg, 2));
    // The values of issue, wherever the file is; the state and checksum as the check left them.
    auto values = [](QStringList rows) {
        for (QString& row : rows)
            row = row.section(u'|', 0, -3);
        return rows;
    };
    if (file != QLatin1String("deleted"))
        QCOMPARE(values(a.rows(a.reg)), values(saved));
    if (file.isEmpty() && field != QLatin1String("Stato"))
        QCOMPARE(a.rows(a.reg), saved);   // nothing left of the damage

    // Told in words, by number; the next start finds nothing more.
    const QString told = archive::archiveCheckLines(check).join(u'\n');
    QVERIFY2(told.contains(QStringLiteral("codice di controllo (n. 3/2026)")), qPrintable(told));
    a.reg.SaveToFileViaFormat(report::localPath(a.registerPath()), a.format);
    const archive::ArchiveCheck again = a.start();
    QVERIFY2(!again.registerChanged(), qPrintable(archive::archiveCheckLines(again).join(u'\n')));
}

// A declaration renamed by hand, or a row whose file name has one damaged byte, is still known
// by its metadata and SHA-256: the row follows its file and nothing is "mancante" or foreign.
void TestArchive::declarationsAreKnownByTheirFactsNotTheirNames()
{
    Archive a;
    for (int i = 1; i <= 3; ++i)
        a.customer(i, qPrintable(QStringLiteral("CLIENTE %1").arg(i)), day(2026, 2, i));
    a.issue({});
    const QString second = a.archived(QStringLiteral("2026/0002 CLIENTE 2.pdf"));
    const QString third = a.archived(QStringLiteral("2026/0003 CLIENTE 3.pdf"));
    QVERIFY(QFile::rename(second, a.archived(QStringLiteral("2026/due.pdf"))));
    // Renamed and changed: the same declaration, no longer as issued.
    QVERIFY(QFile::rename(third, a.archived(QStringLiteral("2026/tre (copia).pdf"))));
    sameSizeChange(a.archived(QStringLiteral("2026/tre (copia).pdf")));
    // A copy of the first under another name is no second declaration.
    QVERIFY(QFile::copy(a.archived(QStringLiteral("2026/0001 CLIENTE 1.pdf")), a.archived(QStringLiteral("2026/uno.pdf"))));

    const archive::ArchiveCheck check = a.start();
    QCOMPARE(check.missing, 0);
    QCOMPARE(check.added, 0);
    QCOMPARE(check.changed, 1);
    QCOMPARE(check.renamed, (QStringList{QStringLiteral("2/2026: 2026/due.pdf"), QStringLiteral("3/2026: 2026/tre (copia).pdf")}));
    QCOMPARE(check.foreign, QStringList{QStringLiteral("2026/uno.pdf")});
    QCOMPARE(a.text(1, "File"), QStringLiteral("2026/due.pdf"));
    QCOMPARE(a.text(1, "Stato"), QString());
    QCOMPARE(a.text(2, "Stato"), QStringLiteral("modificato"));
    QVERIFY(archive::registerRowSealed(a.reg, 1));
    a.reg.SaveToFileViaFormat(report::localPath(a.registerPath()), a.format);
    QVERIFY(!a.start().registerChanged());
}

// A register saved before rows had checksums loads, is checked as before and gets them; a row
// damaged afterwards is then found.
void TestArchive::registerWithoutChecksumsGetsThem()
{
    Archive a;
    for (int i = 1; i <= 2; ++i)
        a.customer(i, qPrintable(QStringLiteral("CLIENTE %1").arg(i)), day(2026, 2, i));
    a.issue({});
    const QStringList issued = a.rows(a.reg);
    std::vector<store::FieldDef> before = store::dichiarazioniFields();
    before.pop_back();
    QCOMPARE(before.back().FieldName, std::string("Stato"));
    store::TvdqMemTable old("TabellaDichiarazioni", before);
    for (int r = 0; r < a.reg.recordCount(); ++r) {
        old.append();
        for (int f = 0; f < old.fieldCount(); ++f) {
            if (a.reg.isNullAt(r, f))
                continue;
            switch (old.fieldDef(f).DataType) {
            case store::FieldType::Integer: old.field(f).setAsInteger(a.reg.asIntegerAt(r, f)); break;
            case store::FieldType::DateTime: old.field(f).setAsDateTime(a.reg.asDateTimeAt(r, f)); break;
            default: old.field(f).setAsString(a.reg.asStringAt(r, f)); break;
            }
        }
        old.post();
    }
    old.SaveToFileViaFormat(report::localPath(a.registerPath()), a.format);

    const archive::ArchiveCheck check = a.start();
    QCOMPARE(check.sealed, 2);
    QVERIFY(check.registerChanged());
    QCOMPARE(archive::archiveCheckLines(check), QStringList());   // nothing the user need hear
    QCOMPARE(a.rows(a.reg), issued);
    damage(a.reg, 0, "IdCliente", [](store::TField v) { v.setAsInteger(2); });
    const archive::ArchiveCheck damaged = archive::checkArchive(a.reg, a.dir());
    QCOMPARE(damaged.repaired, QStringList{QStringLiteral("1/2026")});
    QCOMPARE(a.rows(a.reg), issued);
}

// The rebuild reads every file and keeps what the files cannot tell from the old register's sound
// rows: the SHA-256 of issue (a changed file stays "modificato") and the declarations whose file
// is gone ("mancante"); renamed files are known by their metadata; copies and strangers are
// foreign. Stopped, it changes nothing; the old register file is kept aside, byte for byte.
void TestArchive::rebuildKeepsWhatTheFilesCannotTell()
{
    Archive a;
    for (int i = 1; i <= 5; ++i)
        a.customer(i, qPrintable(QStringLiteral("CLIENTE %1").arg(i)), day(2026, 2, i));
    a.issue({});
    const QStringList issued = a.rows(a.reg);
    const QByteArray oldRegister = bytesOf(a.registerPath());

    sameSizeChange(a.archived(QStringLiteral("2026/0002 CLIENTE 2.pdf")));
    QFile::setPermissions(a.archived(QStringLiteral("2026/0003 CLIENTE 3.pdf")), QFile::ReadOwner | QFile::WriteOwner);
    QVERIFY(QFile::remove(a.archived(QStringLiteral("2026/0003 CLIENTE 3.pdf"))));
    QVERIFY(QFile::rename(a.archived(QStringLiteral("2026/0004 CLIENTE 4.pdf")), a.archived(QStringLiteral("2026/quattro.pdf"))));
    QVERIFY(QFile::copy(a.archived(QStringLiteral("2026/0001 CLIENTE 1.pdf")), a.archived(QStringLiteral("2026/0001 copia.pdf"))));
    {
        QFile stranger(a.archived(QStringLiteral("2026/0500 nota.pdf")));
        QVERIFY(stranger.open(QIODevice::WriteOnly));
        stranger.write("%PDF-1.4 a note");
    }
    // One row damaged, whose file stands for it; the rows put out of order.
    damage(a.reg, 4, "Cliente", [](store::TField v) { v.setAsString("CLIENTE 9"); });

    // Stopped part-way: nothing changes.
    const QStringList before = a.rows(a.reg);
    QVERIFY(!archive::rebuildRegister(a.reg, a.dir(), [](const std::function<void()>& read, archive::ReadingProgress& p) {
        p.stop = true;
        read();
    }));
    QCOMPARE(a.rows(a.reg), before);

    int total = 0;
    const std::optional<archive::RegisterRebuild> done =
        archive::rebuildRegister(a.reg, a.dir(), [&total](const std::function<void()>& read, archive::ReadingProgress& p) {
            read();
            total = p.total;
            QCOMPARE(p.done.load(), total);
        });
    QVERIFY(done);
    QCOMPARE(total, 6);
    QCOMPARE(done->declarations, 4);
    QCOMPARE(done->confirmed, 2);   // 1 and the renamed 4
    QCOMPARE(done->changed, 1);
    QCOMPARE(done->missing, 1);
    QCOMPARE(done->dropped, 0);
    QCOMPARE(done->foreign, (QStringList{QStringLiteral("2026/0001 copia.pdf"), QStringLiteral("2026/0500 nota.pdf")}));
    QCOMPARE(a.reg.recordCount(), 5);
    QStringList states, files;
    for (int r = 0; r < 5; ++r) {
        QCOMPARE(a.number(r), r + 1);
        QVERIFY(archive::registerRowSealed(a.reg, r));
        states << a.text(r, "Stato");
        files << a.text(r, "File");
    }
    QCOMPARE(states, (QStringList{"", "modificato", "mancante", "", ""}));
    QCOMPARE(files[3], QStringLiteral("2026/quattro.pdf"));
    QCOMPARE(a.text(4, "Cliente"), QStringLiteral("CLIENTE 5"));   // from its file
    QCOMPARE(a.text(1, "Sha256"), issued[1].section(u'|', 7, 7));    // the SHA-256 of issue

    // The old file kept aside as it was.
    const QString kept = archive::keepRegisterAside(a.dir());
    QVERIFY2(QFileInfo(kept).fileName().startsWith(QStringLiteral("Dichiarazioni-before-rebuild-")), qPrintable(kept));
    QCOMPARE(bytesOf(kept), oldRegister);
    QVERIFY(archive::keepRegisterAside(a.dir()) != kept);

    // From no register at all: the files alone.
    store::TvdqMemTable empty("TabellaDichiarazioni", store::dichiarazioniFields());
    const std::optional<archive::RegisterRebuild> fromFiles = archive::rebuildRegister(empty, a.dir());
    QVERIFY(fromFiles);
    QCOMPARE(fromFiles->declarations, 4);
    QCOMPARE(empty.recordCount(), 4);
}

// Declarations written before the register's save failed are issued all the same: the batch's
// list holds them (the tool prints them), the message counts them, and the next check takes
// them back.
void TestArchive::declarationArchivedBeforeAFailedSaveIsListed()
{
    Archive a;
    for (int i = 1; i <= 3; ++i)
        a.customer(i, qPrintable(QStringLiteral("CLIENTE %1").arg(i)), day(2026, 2, i));
    archive::IssueSetup s = a.setup();
    s.saveRegister = [] { throw std::runtime_error("disco pieno"); };
    std::vector<archive::IssuedDeclaration> issued;
    try {
        archive::issueDeclarations(s, {}, issued);
        QFAIL("a failed register save is a failure");
    } catch (const std::runtime_error& e) {
        const QString message = QString::fromUtf8(e.what());
        QVERIFY2(message.contains(QStringLiteral("Le 3 dichiarazioni emesse (la prima è la n. 1/2026)")),
                 qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("disco pieno")), qPrintable(message));
    }
    QCOMPARE(issued.size(), std::size_t(3));
    QCOMPARE(issued[1].number, 2);
    QCOMPARE(issued[1].file, QStringLiteral("2026/0002 CLIENTE 2.pdf"));
    for (const archive::IssuedDeclaration& d : issued)
        QVERIFY(QFileInfo::exists(a.archived(d.file)));
    QCOMPARE(a.start().added, 3);
}

QTEST_MAIN(TestArchive)
#include "tst_archive.moc"

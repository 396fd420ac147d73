// Declarations issued on one data folder by the program and by dikelon-pdf at the same time, and
// by two dikelon-pdf at once: only the holder of the folder's lock issues, so every number is
// used once and every archived file has its row in the register; a copy that finds the folder
// held issues nothing and says who holds it.

#include "app/ProgramFixture.h"

#include "archive/Archive.h"
#include "report/Cp1252.h"
#include "archive/FolderInUse.h"
#include "store/FolderLock.h"

#include <QProcess>
#include <QRegularExpression>

#include <map>
#include <memory>
#include <vector>

namespace {

constexpr int kCustomers = 100;

QString year()
{
    return QString::number(QDate::currentDate().year());
}

// A hundred customers (no declaration date: the numbers are of this year), a firm and the
// default template.
void writeData(ProgramFixture& f)
{
    std::vector<ClienteRow> rows;
    for (int i = 1; i <= kCustomers; ++i)
        rows.push_back({i, QStringLiteral("CLIENTE %1").arg(i, 3, 10, QLatin1Char('0')), QStringLiteral("Via Roma %1").arg(i),
                        QStringLiteral("Torino"), QString()});
    f.writeClienti(rows);
    f.writeImpresa({{"Impresa", "IDRAULICA VERDI"}, {"Titolare", "VERDI LUIGI"}});
    QFile source(QStringLiteral(DIKELON_TEMPLATE));
    if (!source.open(QIODevice::ReadOnly))
        qFatal("the default template cannot be read");
    f.writeFile(QStringLiteral("Moduli/Modula1.frf"), source.readAll());
}

std::vector<int> pages(int first, int last)
{
    std::vector<int> out;
    for (int p = first; p <= last; ++p)
        out.push_back(p);
    return out;
}

// `dikelon-pdf --issue --pages first-last DIR`, started now.
std::unique_ptr<QProcess> startIssue(const ProgramFixture& f, int first, int last)
{
    auto p = std::make_unique<QProcess>();
    p->start(QStringLiteral(DIKELON_PDF),
             {QStringLiteral("--issue"), QStringLiteral("--pages"), QStringLiteral("%1-%2").arg(first).arg(last), f.dir()});
    return p;
}

// What a finished run of the tool did: the numbers it printed, each with its file; none when it
// was refused. `problem` says what was wrong with it: anything but a whole issue of its `count`
// pages, or a refusal with exit status 1 that printed nothing and gave the message naming
// `holder` (with the start time the message gives, which only the holder knows), or a holder it
// could not read yet.
std::map<int, QString> outcome(QProcess& p, int count, const QString& tables, store::LockHolder holder,
                               QString& problem)
{
    std::map<int, QString> issued;
    // Already ended when an event loop (the issue's progress) saw it end.
    if ((p.state() != QProcess::NotRunning && !p.waitForFinished(120000)) || p.exitStatus() != QProcess::NormalExit) {
        problem = QStringLiteral("the tool did not end");
        return issued;
    }
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    const QString err = QString::fromUtf8(p.readAllStandardError());
    if (p.exitCode() == 1) {
        const QRegularExpressionMatch started =
            QRegularExpression(QStringLiteral(", avviata il (\\d\\d/\\d\\d/\\d{4} alle \\d\\d:\\d\\d)\\)")).match(err);
        if (holder.started.empty() && started.hasMatch())
            holder.started = QDateTime::fromString(started.captured(1), QStringLiteral("dd/MM/yyyy 'alle' HH:mm"))
                                 .toString(Qt::ISODate)
                                 .toStdString();
        // After whatever Qt says of its environment.
        const QString named = QStringLiteral("dikelon-pdf: ") +
                              archive::folderInUseMessage(tables, holder, archive::LockedFor::Issuing) + u'\n';
        const QString unnamed = QStringLiteral("dikelon-pdf: ") +
                                archive::folderInUseMessage(tables, {}, archive::LockedFor::Issuing) + u'\n';
        const QString last = err.mid(err.lastIndexOf(QStringLiteral("dikelon-pdf: ")));
        if (!out.isEmpty() || (last != named && last != unnamed))
            problem = QStringLiteral("refused as\n%1\nprinting\n%2\nexpected\n%3").arg(err, out, named);
        return issued;
    }
    const QStringList lines = out.split(u'\n', Qt::SkipEmptyParts);
    if (p.exitCode() != 0 || lines.size() != count) {
        problem = QStringLiteral("exit %1, %2 lines of %3:\n%4").arg(p.exitCode()).arg(lines.size()).arg(count).arg(err);
        return issued;
    }
    for (const QString& line : lines) {
        const QString number = line.section(u'\t', 0, 0);
        if (!number.endsWith(u'/' + year()) || !issued.emplace(number.section(u'/', 0, 0).toInt(), line.section(u'\t', 2)).second) {
            problem = QStringLiteral("line %1").arg(line);
            return {};
        }
    }
    return issued;
}

// The register and the archive of this year's declarations agree: numbers 1 to `count` each
// once, each row's file there with its number, each file of the archive in a row. Empty when
// they agree; `files` gets each number's file as the register names it.
QStringList archiveProblems(ProgramFixture& f, int count, std::map<int, QString>& files)
{
    QStringList problems;
    QString error;
    const auto reg = f.readDichiarazioni(&error);
    if (!reg)
        return {QStringLiteral("register: ") + error};
    const int numero = reg->findField("Numero"), file = reg->findField("File");
    for (int r = 0; r < reg->recordCount(); ++r) {
        const int n = reg->asIntegerAt(r, numero);
        const QString name = report::fromCp1252(reg->asStringAt(r, file));
        if (!files.emplace(n, name).second)
            problems << QStringLiteral("number %1 twice: %2 and %3").arg(n).arg(files[n], name);
        if (!name.startsWith(year() + QStringLiteral("/%1 ").arg(n, 4, 10, QLatin1Char('0'))))
            problems << QStringLiteral("number %1 in file %2").arg(n).arg(name);
        if (!QFileInfo(archive::archiveFolder(f.dir()) + name).isFile())
            problems << QStringLiteral("no file %1").arg(name);
    }
    if (reg->recordCount() != count || files.size() != std::size_t(count) ||
        (count > 0 && (files.begin()->first != 1 || files.rbegin()->first != count)))
        problems << QStringLiteral("%1 rows, numbers %2 to %3, expected 1 to %4")
                        .arg(reg->recordCount())
                        .arg(files.empty() ? 0 : files.begin()->first)
                        .arg(files.empty() ? 0 : files.rbegin()->first)
                        .arg(count);
    const QStringList archived =
        QDir(archive::archiveFolder(f.dir()) + year()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    if (archived.size() != reg->recordCount())
        problems << QStringLiteral("%1 files in the archive, %2 rows").arg(archived.size()).arg(reg->recordCount());
    return problems;
}

} // namespace

class TestIssuingCopies : public QObject {
    Q_OBJECT
private slots:
    void programAndToolAtOnce();
    void twoToolsAtOnce();
};

// The program holds the folder while it runs: a tool started while it issues is refused; a
// program started while the tool issues opens read-only and issues nothing; each goes on from
// the other's numbers.
void TestIssuingCopies::programAndToolAtOnce()
{
    ProgramFixture f;
    writeData(f);
    const QString tables = f.path(QStringLiteral("Tabelle"));
    TListaClienti& lista = f.start();

    std::unique_ptr<QProcess> refused = startIssue(f, 1, 50);
    QVERIFY(refused->waitForStarted());
    f.answers = {QMessageBox::Yes};
    lista.issueFromPreview(&lista, pages(51, 100));
    QString problem;
    QVERIFY(outcome(*refused, 50, tables, store::FolderLock::self(), problem).empty());
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QCOMPARE(f.errors, QStringList());
    QCOMPARE(f.boxes.back().objectName, QStringLiteral("EmissioneBox"));
    QVERIFY2(f.boxes.back().text.contains(QStringLiteral("Sono state emesse 50 dichiarazioni, dalla n. 1/%1 alla n. 50/%1")
                                              .arg(year())),
             qPrintable(f.boxes.back().text));

    // The program closed, the tool issues every page; a program started meanwhile is read-only.
    f.program.reset();
    std::unique_ptr<QProcess> tool = startIssue(f, 1, kCustomers);
    QVERIFY(tool->waitForStarted());
    const QByteArray toolPid = QByteArray::number(tool->processId());
    QTRY_VERIFY_WITH_TIMEOUT(f.readFile(QStringLiteral("Tabelle/.dikelon.lock")).contains("\npid=" + toolPid + "\n"),
                             20000);
    f.boxes.clear();
    f.answers = {QMessageBox::Open};
    TListaClienti& readOnly = f.start();
    QVERIFY(readOnly.readOnly());
    QCOMPARE(f.boxes.front().objectName, QStringLiteral("FolderInUseBox"));
    QVERIFY2(f.boxes.front().text.contains(QStringLiteral(", processo ") + toolPid), qPrintable(f.boxes.front().text));
    try {
        readOnly.issueFromPreview(&readOnly, pages(1, 10));
        QFAIL("a read-only copy issued");
    } catch (const store::Error& e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains(QStringLiteral("nessuna dichiarazione può essere emessa")), e.what());
    }
    const std::map<int, QString> byTool = outcome(*tool, kCustomers, tables, {}, problem);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QCOMPARE(byTool.begin()->first, 51);
    QCOMPARE(byTool.rbegin()->first, 150);

    // Restarted, the program goes on from the tool's numbers.
    f.program.reset();
    f.answers.clear();
    TListaClienti& again = f.start();
    QVERIFY(!again.readOnly());
    f.answers = {QMessageBox::Yes};
    again.issueFromPreview(&again, pages(1, 50));
    QCOMPARE(again.TabellaDichiarazioni.recordCount(), 200);
    QCOMPARE(f.errors, QStringList());

    std::map<int, QString> files;
    const QStringList problems = archiveProblems(f, 200, files);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
    for (const auto& [number, file] : byTool)
        QCOMPARE(archive::archiveFolder(f.dir()) + files[number], file);
}

// Two tools started together, round after round: in each, one issues its pages while the other
// is refused, or both issue one after the other; never a number twice.
void TestIssuingCopies::twoToolsAtOnce()
{
    ProgramFixture f;
    writeData(f);
    const QString tables = f.path(QStringLiteral("Tabelle"));
    std::map<int, QString> printed;
    int total = 0, refusals = 0;
    for (int round = 0; round < 4; ++round) {
        std::unique_ptr<QProcess> a = startIssue(f, 1, 50), b = startIssue(f, 51, 100);
        QVERIFY(a->waitForStarted() && b->waitForStarted());
        const store::LockHolder me = store::FolderLock::self();
        const long pidA = long(a->processId()), pidB = long(b->processId());
        for (auto [run, other] : {std::pair{a.get(), pidB}, std::pair{b.get(), pidA}}) {
            QString problem;
            const std::map<int, QString> issued = outcome(*run, 50, tables, {me.host, me.user, other, {}}, problem);
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
            refusals += issued.empty();
            for (const auto& [number, file] : issued)
                QVERIFY2(printed.emplace(number, file).second, qPrintable(QStringLiteral("number %1 twice").arg(number)));
            total += int(issued.size());
        }
        std::map<int, QString> files;
        const QStringList problems = archiveProblems(f, total, files);
        QVERIFY2(problems.isEmpty(), qPrintable(QStringLiteral("round %1:\n").arg(round) + problems.join(u'\n')));
        for (const auto& [number, file] : printed)
            QCOMPARE(archive::archiveFolder(f.dir()) + files[number], file);
    }
    qInfo("%d declarations issued, %d runs refused", total, refusals);
    QVERIFY(total >= 200);
}

QTEST_MAIN(TestIssuingCopies)
#include "tst_issuing_copies.moc"

// dikelon-pdf --sign end to end: the default declaration of two customers, one of them signed
// alone with --pages, by a PKCS#12 file and by a SoftHSM token; the PIN or password comes on
// standard input. pdfsig reports the files valid; the page is the unsigned page plus the signer's
// line; every refusal leaves the old file and no other. --issue --sign archives signed declarations.

#include "PdfAChecks.h"
#include "PdfWords.h"
#include "ReportFixture.h"
#include "SigningLab.h"

#include "archive/Archive.h"
#include "report/Files.h"
#include "sign/SigningKey.h"
#include "store/TableSchemas.h"
#include "store/TvdqBinaryStreamFormat.h"

#include <QDir>
#include <QProcess>
#include <QTcpServer>
#include <QTest>

#include <memory>

#include <sys/stat.h>

using fixture::addRow;

namespace {

// Runs the dikelon-pdf program as a child process and judges it from outside, by exit code,
// messages, output and the files it leaves. Tests that make PDFs build a ProgramDir of their own,
// hand the secret to runTool, then read the result back through the signing lab, the PDF/A checks
// and the extracted words. The lab is the state they share: initTestCase has to create it before
// the data functions ask it for certificate files. The token's record of failed logins outlasts a
// single test, so the PIN test first logs in to start from a known state.
std::unique_ptr<SigningLab> lab;

// Exit code -1 with empty texts is what runTool gives when the process did not start or did not
// end in time, so an empty error alone does not prove success.
struct Run {
    int exitCode = -1;
    QString error;
    QString output;
};

Run runTool(const QStringList& args, const QByteArray& input = {})
{
    QProcess p;
    p.start(QStringLiteral(DIKELON_PDF), args);
    // The secret is queued at once and the channel closes when it has been written. The tool then
    // meets the end of its input instead of waiting for a line that never comes.
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(120000))
        return {};
    QStringList own;
    // Libraries may write to standard error too, so only lines with the tool's own 13-character
    // prefix count: "dikelon-pdf: PIN errato" becomes "PIN errato". A continuation line without
    // the prefix is dropped.
    for (const QString& line : QString::fromUtf8(p.readAllStandardError()).split('\n'))
        if (line.startsWith(QLatin1StringView("dikelon-pdf: ")))
            own << line.mid(13);
    return {p.exitCode(), own.join('\n'), QString::fromUtf8(p.readAllStandardOutput())};
}

// A missing file and an empty one both read as an empty array, so callers compare against content
// that is not empty.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Two customers of a firm, in a program directory with the default template.
struct ProgramDir {
    // Removes the whole folder when the ProgramDir goes out of scope, so produced files must be
    // read before the test returns.
    QTemporaryDir tmp;
    QString path(const QString& name = {}) const { return tmp.path() + '/' + name; }

    ProgramDir()
    {
        // The folders come first: neither QFile::copy nor opening a file for writing creates a
        // missing parent folder.
        QDir(tmp.path()).mkpath("Tabelle");
        QDir(tmp.path()).mkpath("Moduli");
        QDir(tmp.path()).mkpath("out");
        QFile::copy(QStringLiteral(DEFAULT_TEMPLATE), path("Moduli/Modula1.frf"));
        store::TvdqBinaryStreamFormat format;
        store::TvdqMemTable impresa("TabellaImpresa", store::impresaFields());
        addRow(impresa, {{"Titolare", "Mario Rossi"}, {"Impresa", "Rossi Impianti"}, {"Comune", "Modena"}});
        impresa.SaveToFileViaFormat(report::localPath(path("Tabelle/Titolare.dat")), format);
        store::TvdqMemTable clienti("TabellaClienti", store::clientiFields());
        // Dates are day numbers: 45366 is 15 March 2024 and 45367 the day after, which fits the
        // 1/2024 and 2/2024 of the issue test. The two places differ so that a signature can be
        // matched to its customer.
        addRow(clienti, {{"Id", 41}, {"Denominazione", "Alfa Caffè"}, {"Data", 45366.0}, {"Loco", "Modena"}});
        addRow(clienti, {{"Id", 42}, {"Denominazione", "Beta Forni"}, {"Data", 45367.0}, {"Loco", "Forlì"}});
        clienti.SaveToFileViaFormat(report::localPath(path("Tabelle/Clienti.dat")), format);
    }
};

// Writes each word with its rounded position, for example "Modena@100,51" for a box at 100.4 and
// 50.6. Comparing these strings catches a word that moved as well as one that changed.
QStringList wordsOf(const PdfPage& page)
{
    QStringList words;
    for (const PdfWord& w : page)
        words << QStringLiteral("%1@%2,%3").arg(w.text).arg(qRound(w.box.left())).arg(qRound(w.box.top()));
    return words;
}

} // namespace

class TestDikelonPdfSign : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // A lab that cannot be set up throws. Caught here, its reason becomes the failure text,
        // and Qt Test then runs none of the tests that would dereference the null pointer.
        try {
            lab = std::make_unique<SigningLab>();
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
    }
    // Done here because a global would otherwise be destroyed only after main has already
    // destroyed the application object.
    void cleanupTestCase() { lab.reset(); }

    void listsTheTokensCertificates()
    {
        // No input is given, so the listing has to work without a PIN.
        const Run run = runTool({"--list-certificates", "--pkcs11-module", SigningLab::softHsmModule});
        QCOMPARE(run.error, QString());
        QCOMPARE(run.exitCode, 0);
        const QStringList lines = run.output.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 3);
        // Counted from today rather than written as a fixed date, because the expected certificate
        // runs out ten days from now.
        const QString until = sign::italianDate(QDateTime::currentDateTimeUtc().addDays(10));
        QCOMPARE(lines[1], QStringLiteral("01\tMARIO ROSSI\tRSSMRA80A01H501U\tDikelon Test Firma CA\t%1\tfirma").arg(until));
        QVERIFY2(lines[2].startsWith("03\tMARIO ROSSI (autenticazione)") && lines[2].endsWith("\tnon per la firma"),
                 qPrintable(lines[2]));
    }

    void signsOneDeclaration_data()
    {
        QTest::addColumn<QStringList>("keyArgs");
        QTest::addColumn<QByteArray>("secret");
        // The newline ends the secret's line. Both rows go through the same test body, so a file
        // key and a token key must give the same visible result.
        QTest::newRow("PKCS#12 file") << QStringList{"--p12", lab->p12()} << QByteArray("segreto\n");
        QTest::newRow("SoftHSM token") << QStringList{"--pkcs11-module", SigningLab::softHsmModule, "--certificate", "01"}
                                       << QByteArray("1234\n");
    }
    void signsOneDeclaration()
    {
        QFETCH(QStringList, keyArgs);
        QFETCH(QByteArray, secret);
        ProgramDir dir;
        const QString plain = dir.path("out/plain.pdf"), signedPdf = dir.path("out/signed.pdf");
        // The unsigned run uses the same folder and the same page, so signing is the only
        // difference between the two PDFs.
        Run run = runTool({dir.path(), plain, "--pages", "2"});
        QCOMPARE(run.error, QString());
        run = runTool(QStringList{dir.path(), signedPdf, "--pages", "2", "--sign"} + keyArgs, secret);
        QCOMPARE(run.error, QString());
        QCOMPARE(run.exitCode, 0);

        QCOMPARE(lab->signatureProblems(signedPdf), QString());
        const QByteArray bytes = readFile(signedPdf);
        QCOMPARE(pdfa::problems(bytes), QStringList());
        QCOMPARE(pdfa::signatureEntries(bytes).value("/Location"), QStringLiteral("Forlì"));   // the declaration's own place

        // The same page as the unsigned one, plus the signer's line.
        const std::vector<PdfPage> before = pdfWords(plain), after = pdfWords(signedPdf);
        QCOMPARE(int(before.size()), 1);
        QCOMPARE(int(after.size()), 1);
        // Each unsigned word is struck once from a copy of the signed page's words. removeOne
        // keeps repeated words counted, and what remains must be exactly the signer's line.
        QStringList extra = wordsOf(after[0]);
        for (const QString& w : wordsOf(before[0]))
            QVERIFY2(extra.removeOne(w), qPrintable(w));
        QStringList line;
        for (const QString& w : extra)
            line << w.section('@', 0, 0);
        QCOMPARE(line.join(' '), QStringLiteral("Firmato digitalmente da MARIO ROSSI il %1")
                                     .arg(QDate::currentDate().toString("dd/MM/yyyy")));
        // Without this, two nearly empty pages would pass the comparison above while proving
        // nothing.
        QVERIFY(before[0].size() > 50);
    }

    // Each refusal: one message, the old file as it was, nothing else in the folder.
    void refusals_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("secret");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("status");   // 2: a command line the tool cannot take
        const QString hsm = SigningLab::softHsmModule;
        QTest::newRow("wrong PIN") << QStringList{"--sign", "--pkcs11-module", hsm, "--certificate", "01"}
                                   << QByteArray("0000\n") << "PIN errato" << 1;
        QTest::newRow("wrong password") << QStringList{"--sign", "--p12", lab->p12()} << QByteArray("no\n")
                                        << "Password errata per il file del certificato signer.p12" << 1;
        QTest::newRow("expired certificate") << QStringList{"--sign", "--p12", lab->p12("expired")}
                                             << QByteArray("segreto\n") << "è scaduto il" << 1;
        // No PIN is supplied, yet the expected message is about the certificate and not the PIN:
        // the kind of certificate is judged before the secret matters.
        QTest::newRow("authentication certificate")
            << QStringList{"--sign", "--pkcs11-module", hsm, "--certificate", "03"} << QByteArray()
            << "non è un certificato di firma" << 1;
        QTest::newRow("missing module") << QStringList{"--sign", "--pkcs11-module", "/usr/lib/none/opensc.so",
                                                       "--certificate", "01"}
                                        << QByteArray() << "Modulo PKCS#11 non trovato: /usr/lib/none/opensc.so" << 1;
        QTest::newRow("empty PIN") << QStringList{"--sign", "--pkcs11-module", hsm, "--certificate", "01"}
                                   << QByteArray("\n") << "Scrivi il PIN della smart card" << 1;
        QTest::newRow("a library as the module") << QStringList{"--sign", "--pkcs11-module", "libc.so.6", "--certificate", "01"}
                                                 << QByteArray() << "libc.so.6 non è un modulo PKCS#11" << 1;
        // Said before the password is asked: a FIFO is never opened.
        const QString fifo = lab->path("pipe.p12"), zero = lab->path("zero.p12");
        if (!QFileInfo::exists(fifo))
            ::mkfifo(QFile::encodeName(fifo).constData(), 0600);
        // Reading /dev/zero never reaches an end, so the tool has to look at what the link leads
        // to before it reads; otherwise the expected message would never come.
        if (!QFileInfo(zero).isSymLink())
            QFile::link("/dev/zero", zero);
        QTest::newRow("a FIFO as the certificate") << QStringList{"--sign", "--p12", fifo} << QByteArray()
                                                   << "Il file del certificato " + fifo + " non è un file normale (è una pipe)" << 1;
        QTest::newRow("a link to /dev/zero as the certificate") << QStringList{"--sign", "--p12", zero} << QByteArray()
                                                                << "non è un file normale (è un dispositivo)" << 1;
        QTest::newRow("no such certificate file") << QStringList{"--sign", "--p12", lab->path("none.p12")} << QByteArray()
                                                  << "Il file del certificato " + lab->path("none.p12") + " non esiste" << 1;
        QTest::newRow("no key chosen") << QStringList{"--sign"} << QByteArray() << "--sign needs either --p12 FILE or --certificate ID" << 2;
        QTest::newRow("key without --sign") << QStringList{"--p12", lab->p12()} << QByteArray() << "--p12 needs --sign" << 2;
        // The table holds two customers, so there is no page 3. The command line itself is well
        // formed, hence status 1 and not 2.
        QTest::newRow("page out of range") << QStringList{"--pages", "3"} << QByteArray() << "--pages 3:" << 1;
    }
    void refusals()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, secret);
        QFETCH(QString, message);
        QFETCH(int, status);
        ProgramDir dir;
        const QString out = dir.path("out/Dichiarazione.pdf");
        {
            // The inner block closes the file, and so flushes it, before the tool starts.
            QFile old(out);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("the old file");
        }
        const Run run = runTool(QStringList{dir.path(), out} + args, secret);
        // Only a part of the message is compared, since some texts go on with details that vary,
        // such as the expiry date.
        QVERIFY2(run.error.contains(message), qPrintable(run.error));
        QCOMPARE(run.exitCode, status);
        QCOMPARE(readFile(out), QByteArray("the old file"));
        // Hidden entries are listed as well, so a temporary file left under a dot name would fail
        // the test.
        QCOMPARE(QDir(dir.path("out")).entryList(QDir::Files | QDir::Hidden), QStringList{"Dichiarazione.pdf"});
    }

    // An empty PIN line never reaches the token: it counts no wrong try.
    void emptyPinLineCostsNoTry()
    {
        ProgramDir dir;
        // An earlier wrong PIN, such as the one in the refusals, may still be on the token's
        // record; a good login clears it, so a low count seen later can only come from the run
        // below.
        lab->logInOnce();
        const Run run = runTool({dir.path(), dir.path("out/x.pdf"), "--sign", "--pkcs11-module", SigningLab::softHsmModule,
                                 "--certificate", "01"},
                                "\n");
        // The flag is read before the second login, which would clear it. Both come before the
        // checks, because a failing check returns at once and would leave the token uncleared for
        // whatever runs next.
        const bool low = lab->pinCountLow();
        lab->logInOnce();
        QVERIFY2(run.error.startsWith("Scrivi il PIN della smart card"), qPrintable(run.error));
        QCOMPARE(run.exitCode, 1);
        QVERIFY(!low);
    }

    // --issue --sign: one password for the batch, asked before any number; each file signed.
    void issuesSignedDeclarations()
    {
        ProgramDir dir;
        const QStringList args{"--issue", "--sign", "--p12", lab->p12(), dir.path()};
        Run run = runTool(args, "no\n");
        QVERIFY2(run.error.contains("Password errata"), qPrintable(run.error));
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.output, QString());
        // With a wrong password not even the archive folder is made, so no number can have been
        // taken.
        QVERIFY(!QFileInfo::exists(dir.path("Archivio")));

        // A signature that fails once a number is being given (no timestamp service) issues
        // nothing and leaves no empty year folder behind.
        QTcpServer closed;
        // Listening without a port lets the system pick a free one. Once closed, nothing answers
        // there, so the timestamp request fails without leaving the machine.
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const QString tsa = QStringLiteral("http://127.0.0.1:%1/tsa").arg(closed.serverPort());
        closed.close();
        run = runTool({"--issue", "--sign", "--p12", lab->p12(), "--tsa", tsa, dir.path()}, "segreto\n");
        QVERIFY2(run.error.contains("non è stata firmata"), qPrintable(run.error));
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.output, QString());
        QVERIFY(!QFileInfo::exists(dir.path("Archivio")));

        // Same folder as the two failed runs: the numbers still start at 1, which shows that the
        // failures used none up.
        run = runTool(args, "segreto\n");
        QCOMPARE(run.error, QString());
        QCOMPARE(run.exitCode, 0);
        const QString archive = archive::archiveFolder(dir.path());
        QCOMPARE(run.output, "1/2024\tAlfa Caffè\t" + archive + "2024/0001 Alfa Caffè.pdf\n2/2024\tBeta Forni\t" +
                                 archive + "2024/0002 Beta Forni.pdf\n");
        const QStringList places{"Modena", "Forlì"};
        for (int i = 0; i < 2; ++i) {
            // Each output line is number, customer and path parted by tabs, so section 2 is the
            // path of the archived file.
            const QString file = run.output.split('\n')[i].section('\t', 2);
            QCOMPARE(lab->signatureProblems(file), QString());
            QCOMPARE(pdfa::signatureEntries(readFile(file)).value("/Location"), places[i]);
            QCOMPARE(archive::archivedFacts(file).at("Firmatario"), QStringLiteral("MARIO ROSSI"));
        }
    }
};

QTEST_MAIN(TestDikelonPdfSign)
#include "tst_dikelon_pdf_sign.moc"

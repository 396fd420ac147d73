// The default declaration end to end: tables written through the store, dikelon-pdf run on them,
// and the PDF's words read back with pdftotext to see each customer's page and its marked boxes.

#include "FullSizeData.h"
#include "PdfWords.h"
#include "ReportFixture.h"
#include "Terminal.h"

#include "archive/Archive.h"
#include "report/CheckBoxAnswers.h"
#include "report/Cp1252.h"
#include "report/Files.h"
#include "report/PdfExport.h"
#include "report/Template.h"
#include "report/TemplateReader.h"
#include "report/TextLayout.h"
#include "store/FolderLock.h"
#include "store/SafeSave.h"
#include "store/TableSchemas.h"
#include "store/TvdqBinaryStreamFormat.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <limits>
#include <map>
#include <set>

#include <sys/resource.h>
#include <unistd.h>

using fixture::addRow;

namespace {

using Word = PdfWord;
using Page = PdfPage;

// Joins the words with single blanks in the order pdfWords() gives them, so a phrase can be looked
// for even where the page has a wide gap or a line break inside it.
QString textOf(const Page& page)
{
    QStringList words;
    for (const Word& w : page)
        words << w.text;
    return words.join(QLatin1Char(' '));
}

// The words that follow a word on its line, up to the first wide gap: the label of a box.
QString phraseAfter(const Page& page, const Word& from)
{
    QString phrase;
    // The box of the last word taken. It starts as the marked "x" and moves right with each word
    // found.
    QRectF at = from.box;
    while (true) {
        const Word* next = nullptr;
        for (const Word& w : page) {
            // Coordinates are in points. A candidate's centre lies within 3 of the last word's,
            // and it starts at that word's right edge, give or take 0.5. The first word may stand
            // up to 20 away, as a label stands off from its box; later ones less than 6. With a
            // right edge at 100, the first word must start from 99.5 to below 120, and the nearest
            // one wins.
            if (std::abs(w.box.center().y() - at.center().y()) < 3 && w.box.left() >= at.right() - 0.5
                && w.box.left() - at.right() < (phrase.isEmpty() ? 20 : 6)
                && (!next || w.box.left() < next->box.left()))
                next = &w;
        }
        if (!next)
            return phrase;
        phrase += (phrase.isEmpty() ? QString() : QStringLiteral(" ")) + next->text;
        at = next->box;
    }
}

// Which boxes carry an "x", by the label that stands beside each box.
std::set<QString> markedBoxes(const Page& page)
{
    // Each label needs to be just the start of the phrase found, so text that runs on after it
    // does no harm. No label is the start of another, so the order does not matter. A change to
    // these words in the template must be made here too.
    static const std::vector<std::pair<QString, QString>> labels = {
        {"Industriale", "CbUso1"}, {"Civile", "CbUso2"}, {"Commercio", "CbUso3"}, {"Altri usi", "CbUso4"},
        {"Nuovo impianto", "CbOpera1"}, {"Trasformazione", "CbOpera2"}, {"Ampliamento", "CbOpera3"},
        {"Manutenzione straordinaria", "CbOpera4"}, {"Sostituzione di apparecchio", "CbOpera5"},
        {"iscritta nel registro", "CbIscrittaRegistro"}, {"iscritta all'albo", "CbIscrittaAlbo"},
        {"1. eseguito con esito positivo la prova di tenuta", "CbEffettuatoTenuta"},
        {"2. eseguito le opere", "CbEffettuatoOpere"}};
    std::set<QString> marked;
    for (const Word& w : page) {
        // The word must be exactly "x"; an x inside a longer word is not a mark.
        if (w.text != QLatin1StringView("x"))
            continue;
        const QString phrase = phraseAfter(page, w);
        // A mark beside no known label stays in the result under this text, so the comparison with
        // the expected set fails and its message shows where the mark stands.
        QString box = QStringLiteral("unknown box: ") + phrase;
        for (const auto& [label, name] : labels)
            if (phrase.startsWith(label))
                box = name;
        marked.insert(box);
    }
    return marked;
}

// An exitCode of -1 means the tool did not finish in time. It matches neither the 0 nor the 1 that
// the tests expect, so a hang fails them.
struct Run {
    int exitCode = -1;
    QString error;
};

// fileSizeLimit > 0 runs the tool as on a disk with that much room left for its file.
Run runTool(const QString& dir, const QString& out, rlim_t fileSizeLimit = 0, const QStringList& options = {})
{
    // Runs the real program as a separate process and waits up to a minute. The modifier, when
    // set, runs in the child before the tool starts, so the size limit binds the tool and not the
    // test itself.
    QProcess p;
    if (fileSizeLimit > 0)
        p.setChildProcessModifier([fileSizeLimit] {
            // By default this signal would end the process. An ignored signal stays ignored when
            // the tool replaces the child, so the tool gets an error it can report.
            std::signal(SIGXFSZ, SIG_IGN);   // a write past the limit then fails with EFBIG
            const rlimit limit{fileSizeLimit, fileSizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
    // Options come before the two positional arguments, the data folder and the PDF to write.
    p.start(QStringLiteral(DIKELON_PDF), options + QStringList{dir, out});
    if (!p.waitForFinished(60000))
        return {};
    // Only the tool's own lines: Qt may add warnings of its own about the environment.
    QStringList own;
    // What remains is empty when the tool reported nothing, so tests compare error with QString()
    // to ask for a silent run.
    for (const QString& line : QString::fromUtf8(p.readAllStandardError()).split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1StringView("dikelon-pdf: ")))
            own << line;
    return {p.exitCode(), own.join(QLatin1Char('\n'))};
}

// A program directory with the default template and, when given, table files.
struct ProgramDir {
    // Owns the folder and deletes it with everything in it when the ProgramDir goes, so PDFs must
    // be read back before that.
    QTemporaryDir tmp;
    // Ends with a slash, because file names are simply appended to it. The tool is given the same
    // text, so its messages show paths that begin with exactly this.
    QString path() const { return tmp.path() + QLatin1Char('/'); }

    // Makes the two subfolders that the tool reads from: Tabelle for the table files and Moduli
    // for the template, under the name Modula1.frf.
    ProgramDir(bool withTemplate = true)
    {
        QDir(tmp.path()).mkpath(QStringLiteral("Tabelle"));
        QDir(tmp.path()).mkpath(QStringLiteral("Moduli"));
        if (withTemplate)
            QFile::copy(QStringLiteral(DEFAULT_TEMPLATE), path() + QStringLiteral("Moduli/Modula1.frf"));
    }

    // Writes the table through the store's own binary format, so the tool loads files made by the
    // same code that a real save uses.
    void save(store::TvdqMemTable& table, const char* file)
    {
        store::TvdqBinaryStreamFormat format;
        table.SaveToFileViaFormat(report::localPath(path() + QStringLiteral("Tabelle/") + QLatin1StringView(file)), format);
    }

    // Replaces the template that the constructor copied. The file is closed when the function
    // returns, so its bytes are on disk before a tool run that follows. A failed QVERIFY leaves
    // this helper, not the calling test, which goes on to its next statement.
    void writeTemplate(const QByteArray& xml)
    {
        QFile f(path() + QStringLiteral("Moduli/Modula1.frf"));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(xml);
    }
};

} // namespace

// Qt Test runs initTestCase() first and feeds each _data() slot's rows to the slot of the same
// name. The class holds no data: each test builds its own folder or report, so the tests do not
// depend on their order.
class TestDikelonPdf : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void eachCustomerOnItsOwnPage();
    void fullSizeFieldsPrintWhole();
    void roomForStampAndSignatures();
    void noLineCrossesItsRule_data();
    void noLineCrossesItsRule();
    void errors_data();
    void errors();
    void pageList_data();
    void pageList();
    void tooManyPagesAdvisesInItsOwnWords();
    void tooManyPagesRefusedBeforeAnyIsBuilt();
    void pagesKeepTheirTrueSize();
    void failedExportKeepsThePreviousFile();
    void rebuildRegisterAndSayWhatTheCheckChanged();
    void aPdfThatCannotBeCreatedSaysWhy_data();
    void aPdfThatCannotBeCreatedSaysWhy();
    void progressOnATerminal();
};

void TestDikelonPdf::initTestCase()
{
    // A failure here keeps Qt Test from running the other slots, so a missing program is reported
    // once and not by each test that reads a PDF.
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
        QFAIL("pdftotext (poppler-utils) is needed: run scripts/setup");
}

void TestDikelonPdf::eachCustomerOnItsOwnPage()
{
    ProgramDir dir;
    store::TvdqMemTable impresa("TabellaImpresa", store::impresaFields());
    // The firm has a NumeroRegistro and no NumeroAlbo, so CbIscrittaRegistro is expected on every
    // page and CbIscrittaAlbo on none.
    addRow(impresa, {{"Titolare", "Mario Rossi"}, {"Impresa", "Rossi Impianti"}, {"Comune", "Modena"},
                     {"PartitaIVA", "01234567890"}, {"Registro", "Modena"}, {"NumeroRegistro", "MO-4471"},
                     {"Estremi", "Abilitazione n. 88"}});
    dir.save(impresa, "Titolare.dat");

    // marks is what the other fields lead to. For Alfa, uso 0 gives CbUso1, opera 4 gives
    // CbOpera5, and the filled tenuta and workTown give the two "Effettuato" boxes. Change a field
    // and its marks must change with it.
    struct Customer {
        const char* name;
        const char* town;
        const char* tenuta;
        const char* workTown;
        int uso;
        int opera;
        std::set<QString> marks;
    };
    const std::vector<Customer> customers = {
        {"Alfa Caffè", "Carpi", "UNI 7129", "Sassuolo", 0, 4,
         {"CbUso1", "CbOpera5", "CbEffettuatoTenuta", "CbEffettuatoOpere", "CbIscrittaRegistro"}},
        {"Beta Forni", "Vignola", "", "", 3, 0, {"CbUso4", "CbOpera1", "CbIscrittaRegistro"}},
        {"Gamma Bar", "Mirandola", "UNI 11137", "", 2, 3,
         {"CbUso3", "CbOpera4", "CbEffettuatoTenuta", "CbIscrittaRegistro"}},
    };
    store::TvdqMemTable clienti("TabellaClienti", store::clientiFields());
    int id = 40;
    // Data is a day count from 30 December 1899. 1 January 2024 is day 45292, and 74 days later is
    // day 45366, 15 March 2024, which the pages must show as 15/03/2024.
    for (const Customer& c : customers)
        addRow(clienti, {{"Id", ++id}, {"Denominazione", c.name}, {"Comune", c.town}, {"Tenuta", c.tenuta},
                         {"ComuneOpera", c.workTown}, {"Uso", c.uso}, {"Opera", c.opera}, {"Data", 45366.0},
                         {"Loco", "Modena"}});
    dir.save(clienti, "Clienti.dat");

    const QString pdf = dir.path() + QStringLiteral("out.pdf");
    const Run run = runTool(dir.path(), pdf);
    // The error text is compared before the exit code, so that a failing run shows the tool's
    // reason and not just a number.
    QCOMPARE(run.error, QString());
    QCOMPARE(run.exitCode, 0);

    const std::vector<Page> pages = pdfWords(pdf);
    // Must hold before the loop, which indexes pages by customer. Pages come in the order of the
    // rows.
    QCOMPARE(pages.size(), customers.size());
    for (std::size_t i = 0; i < customers.size(); ++i) {
        const QString text = textOf(pages[i]);
        const Customer& c = customers[i];
        QVERIFY2(text.contains(QString::fromUtf8(c.name)), qPrintable(text));
        // Not issued: the number's place is a blank, the customer's own number is not printed.
        QVERIFY2(text.contains(QStringLiteral("Dichiarazione n. Il sottoscritto")), qPrintable(text));
        QVERIFY(text.contains(QString::fromUtf8(c.town)));
        // For Beta this text is empty and any page contains it; the check of the marks below
        // covers that case.
        QVERIFY(text.contains(QString::fromUtf8(c.tenuta)));
        QVERIFY(text.contains(QStringLiteral("Rossi Impianti")));
        QVERIFY(text.contains(QStringLiteral("MO-4471")));
        QVERIFY(text.contains(QStringLiteral("15/03/2024")));
        // No page may carry another customer's name or town. This works because the names and
        // towns differ from each other and from the firm's own data, which stands on each page.
        for (std::size_t j = 0; j < customers.size(); ++j) {
            if (j != i) {
                QVERIFY2(!text.contains(QString::fromUtf8(customers[j].name)), customers[j].name);
                QVERIFY2(!text.contains(QString::fromUtf8(customers[j].town)), customers[j].town);
            }
        }
        const std::set<QString> marked = markedBoxes(pages[i]);
        // The whole sets are compared, so a mark too many fails just as a missing one does.
        QVERIFY2(marked == c.marks, qPrintable(QStringList(marked.begin(), marked.end()).join(QLatin1Char(','))));
    }
}

// Every field of both tables filled to its full size: each value's words print, in order, inside
// the page's margins, legible, and no word's box touches another's.
void TestDikelonPdf::fullSizeFieldsPrintWhole()
{
    ProgramDir dir;
    store::TvdqMemTable impresa("TabellaImpresa", store::impresaFields());
    fullsize::addFirm(impresa);
    dir.save(impresa, "Titolare.dat");
    store::TvdqMemTable clienti("TabellaClienti", store::clientiFields());
    // Two customers with the two ends of the 32-bit range and different choices, so that the
    // checks below run over two differently filled pages.
    fullsize::addCustomer(clienti, std::numeric_limits<qint32>::min(), 0, 4);
    fullsize::addCustomer(clienti, std::numeric_limits<qint32>::max(), 3, 3);
    dir.save(clienti, "Clienti.dat");

    const QString pdf = dir.path() + QStringLiteral("full.pdf");
    const Run run = runTool(dir.path(), pdf);
    QCOMPARE(run.error, QString());
    QCOMPARE(run.exitCode, 0);
    // To look at the page: DIKELON_KEEP_PDF=/tmp/full.pdf, then pdftoppm -png -r 100.
    if (qEnvironmentVariableIsSet("DIKELON_KEEP_PDF")) {
        // QFile::copy() does not overwrite, so the copy kept from an earlier run has to go first.
        QFile::remove(qEnvironmentVariable("DIKELON_KEEP_PDF"));
        QFile::copy(pdf, qEnvironmentVariable("DIKELON_KEEP_PDF"));
    }

    // One list serves both pages, since the long texts are the same for the two customers.
    std::vector<std::pair<QString, QString>> values;   // field, text as stored
    for (const auto& [name, text] : fullsize::firm())
        values.emplace_back(QLatin1StringView(name), fullsize::stored(impresa, name, text));
    for (const auto& [name, text] : fullsize::customer())
        values.emplace_back(QLatin1StringView(name), fullsize::stored(clienti, name, text));
    // Added by hand because a date prints formatted and not as a stored text. It must agree with
    // the date that fullsize::addCustomer() puts in the row.
    values.emplace_back(QStringLiteral("Data"), QStringLiteral("15/03/2024"));

    const std::vector<Page> pages = pdfWords(pdf);
    QCOMPARE(pages.size(), std::size_t(2));
    // Points per millimetre, about 2.835: page measures are in millimetres, word boxes in points.
    const double mm = 72 / 25.4;
    // An A4 page less 15 mm at the left, top and right and 16 mm at the foot, with half a point of
    // tolerance. Across, that is from about 42.0 to 553.3 points.
    const QRectF inside(QPointF(15 * mm - 0.5, 15 * mm - 0.5), QPointF((210 - 15) * mm + 0.5, (297 - 16) * mm + 0.5));
    for (std::size_t p = 0; p < pages.size(); ++p) {
        const Page& page = pages[p];
        for (const auto& [field, text] : values) {
            // The value's words, in order, among the page's words.
            std::size_t at = 0;
            // Other words may stand between two words of a value, since it can wrap or share its
            // line with other text. The search starts from the top of the page for each value, so
            // the fields need not print in the order of the list.
            for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
                while (at < page.size() && page[at].text != word)
                    ++at;
                QVERIFY2(at < page.size(), qPrintable(QStringLiteral("page %1: \"%2\" of %3 (%4) is missing")
                                                          .arg(p + 1).arg(word, field, text)));
                // Steps past the word just matched, so a value that holds the same word twice must
                // find it twice.
                ++at;
            }
        }
        for (std::size_t i = 0; i < page.size(); ++i) {
            const Word& w = page[i];
            QVERIFY2(inside.contains(w.box), qPrintable(QStringLiteral("\"%1\" outside the margins").arg(w.text)));
            // 7 points at least: Liberation Sans's box is about 1.12 times its size.
            QVERIFY2(w.box.height() > 7 * 1.1, qPrintable(QStringLiteral("\"%1\" shrunk to %2 pt").arg(w.text)
                                                             .arg(w.box.height() / 1.12)));
            // Starts at i + 1, so each pair is compared once. An overlap thinner than 0.1 point in
            // either direction counts as touching, not as overlapping.
            for (std::size_t j = i + 1; j < page.size(); ++j) {
                const QRectF overlap = w.box.intersected(page[j].box);
                QVERIFY2(overlap.width() < 0.1 || overlap.height() < 0.1,
                         qPrintable(QStringLiteral("\"%1\" and \"%2\" overlap").arg(w.text, page[j].text)));
            }
        }
    }
}

// The default declaration on its one A4 page: above each signature line, 30 mm at least that
// nothing is printed on, for a firm's stamp; the boxes of the kinds of work in line; a blank for
// the kind of gas.
void TestDikelonPdf::roomForStampAndSignatures()
{
    // The report is prepared inside the test and not by the tool, because the checks need the
    // exact boxes and lines of the page items, which the words of a PDF do not give.
    fixture::Bound b;
    fullsize::addFirm(b.TabellaImpresa);
    fullsize::addCustomer(b.TabellaClienti, 7, 3, 4);
    const report::RowReader customer = report::currentRowOf(b.TabellaClienti);
    const report::RowReader firm = report::currentRowOf(b.TabellaImpresa);
    // The handler holds the two readers by reference, so they must live until PrepareReport() is
    // done. A name that answerCheckBox() does not know leaves value untouched, and the engine goes
    // on with it.
    b.Report.OnGetValue = [&](const QString& name, QVariant& value) { report::answerCheckBox(name, customer, firm, value); };
    QFile file(QStringLiteral(DEFAULT_TEMPLATE));
    QVERIFY(file.open(QIODevice::ReadOnly));
    b.load(file.readAll());
    QVERIFY2(b.Report.PrepareReport(), qPrintable(b.errors.join('\n')));
    QCOMPARE(b.Report.preparedReport().pages.size(), std::size_t(1));
    const report::PreparedPage& page = b.Report.preparedReport().pages[0];

    // The signature lines: the two lowest lines on the page, side by side.
    std::vector<QLineF> lines;
    for (const report::PageItem& item : page.items)
        if (const auto* l = std::get_if<report::LineItem>(&item))
            lines.push_back(l->line);
    // y grows downwards, so a descending sort puts the lowest lines first.
    std::sort(lines.begin(), lines.end(), [](const QLineF& a, const QLineF& c) { return a.y1() > c.y1(); });
    // Must come before lines[0] and lines[1] are used below.
    QVERIFY(lines.size() >= 2);
    QCOMPARE(lines[0].y1(), lines[1].y1());
    // A4 is 297 mm high, so the signature lines may stand no lower than 282 mm from the top.
    QVERIFY2(lines[0].y1() <= 297 - 15, "the signatures run into the foot of the page");
    for (const QLineF& signature : {lines[0], lines[1]}) {
        // As wide as the signature line, from 30 mm above it to just short of it, so that the line
        // does not count as something in its own room. min and max are needed because a line may
        // run from right to left.
        const QRectF stamp(QPointF(std::min(signature.x1(), signature.x2()), signature.y1() - 30),
                           QPointF(std::max(signature.x1(), signature.x2()), signature.y1() - 0.01));
        for (const report::PageItem& item : page.items) {
            QRectF box;
            if (const auto* t = std::get_if<report::TextItem>(&item)) {
                // An empty text prints nothing: on paper, the line a digital signature fills.
                if (report::visibleText(t->text).trimmed().isEmpty())
                    continue;
                box = t->box;
            } else if (const auto* r = std::get_if<report::RectItem>(&item)) {
                box = r->box;
            } else if (const auto* l = std::get_if<report::LineItem>(&item)) {
                // A horizontal line has a box of no height, and intersects() is false for such a
                // box, so it is made 0.01 thicker on both sides. A signature line grown this way
                // reaches the lower edge of its own stamp area without entering it.
                box = QRectF(l->line.p1(), l->line.p2()).normalized().adjusted(0, -0.01, 0, 0.01);
            }
            QVERIFY2(!box.intersects(stamp), qPrintable(QStringLiteral("something at %1,%2 in the stamp's room")
                                                            .arg(box.x()).arg(box.y())));
        }
    }

    // The template itself: the fifth kind of work's box straight under the first's, and a blank
    // for the kind of gas beside its words.
    QVERIFY(file.seek(0));
    // Read again from the start, this time as a template: in the prepared page the names have been
    // replaced by their values, while here a box can still be found by its text, such as
    // [CbOpera5].
    const report::Template t = report::readTemplate(file.readAll(), QStringLiteral("Modula1.frf"), QString());
    std::map<QString, QRectF> checks;
    QRectF gasWords;
    std::vector<QLineF> ruled;
    // Looks at the first band of the first page. at() throws if either is missing, so an empty
    // template fails the test.
    for (const report::TemplateObject& o : t.pages.at(0).bands.at(0).objects) {
        if (const auto* text = std::get_if<report::TextObject>(&o)) {
            // Keyed by the full text of the object, so a box is found when its text is the
            // bracketed name and nothing else. The size check that follows leaves out the [Cb
            // names, whose answers are a single character.
            checks[text->look.text] = text->look.box;
            // No filled-in value prints below 7 points, however long.
            if (text->look.text.contains(QLatin1Char('[')) && !text->look.text.startsWith(QStringLiteral("[Cb")))
                QVERIFY2(text->minSize >= 7, qPrintable(text->look.text));
            if (text->look.text.endsWith(QStringLiteral("tipo di gas")))
                gasWords = text->look.box;
        } else if (const auto* line = std::get_if<report::LineObject>(&o)) {
            ruled.push_back(line->look.line);
        }
    }
    // at() throws when either box is gone from the template, which also fails the test. Equal x
    // and a greater y together mean "straight under".
    QCOMPARE(checks.at(QStringLiteral("[CbOpera5]")).x(), checks.at(QStringLiteral("[CbOpera1]")).x());
    QVERIFY(checks.at(QStringLiteral("[CbOpera5]")).y() > checks.at(QStringLiteral("[CbOpera1]")).y());
    QVERIFY2(!gasWords.isNull(), "no words for the kind of gas");
    // A line counts as the blank when it lies within 0.5 of the bottom of the words, starts no
    // more than 0.5 before their right edge and is at least 20 long.
    QVERIFY2(std::any_of(ruled.begin(), ruled.end(), [&](const QLineF& l) {
                 return std::abs(l.y1() - gasWords.bottom()) < 0.5 && l.x1() >= gasWords.right() - 0.5 && l.length() >= 20;
             }),
             "no blank beside the kind of gas");
}

void TestDikelonPdf::noLineCrossesItsRule_data()
{
    QTest::addColumn<QString>("filler");   // empty: the full-size texts of FullSizeData.h
    QTest::newRow("full-size texts") << QString();
    // The blank at the end keeps the copies apart when the filler is repeated, so the long value
    // still has places where a line can break.
    QTest::newRow("every field full of words with descenders") << QStringLiteral("Pompei Gruppo Pagliarulo ");
    QTest::newRow("every field full of capitals") << QStringLiteral("MASSIMO WAGNER MW ");
}

// Each value on a ruled line, of any length its field holds, keeps its letters above the rule,
// descenders included: a value wrapped onto two lines in a box of one line's height would run
// through it.
void TestDikelonPdf::noLineCrossesItsRule()
{
    QFETCH(QString, filler);
    fixture::Bound b;
    if (filler.isEmpty()) {
        fullsize::addFirm(b.TabellaImpresa);
        fullsize::addCustomer(b.TabellaClienti, 7, 3, 4);
    } else {
        // One row in each table, with each string field filled and fields of other types left as
        // append() made them.
        for (store::TvdqMemTable* table : {&b.TabellaImpresa, &b.TabellaClienti}) {
            table->append();
            for (int f = 0; f < table->fieldCount(); ++f) {
                const store::FieldDef def = table->fieldDef(f);
                // One copy more than the whole division gives, so there is always enough to cut
                // from. The 18 characters of "MASSIMO WAGNER MW " in a field of 50 give 50 / 18 +
                // 1 = 3 copies, 54 characters, cut to 50. Windows-1252 takes one byte for each
                // character, so the cut still fits after the conversion.
                if (def.DataType == store::FieldType::String)
                    table->fieldByName(def.FieldName).setAsString(
                        report::toCp1252(filler.repeated(def.Size / int(filler.size()) + 1).left(def.Size).trimmed()));
            }
            table->post();
        }
    }
    QFile file(QStringLiteral(DEFAULT_TEMPLATE));
    QVERIFY(file.open(QIODevice::ReadOnly));
    b.load(file.readAll());
    QVERIFY2(b.Report.PrepareReport(), qPrintable(b.errors.join('\n')));
    QStringList crossing;
    int ruled = 0;
    for (const report::PageItem& item : b.Report.preparedReport().pages.at(0).items) {
        const auto* t = std::get_if<report::TextItem>(&item);
        // A ruled value is a text item whose frame has a bottom side. Empty ones are passed over,
        // as they have no letters to cross the rule.
        if (!t || !(t->frame & report::FrameBottom) || report::visibleText(t->text).isEmpty())
            continue;
        ++ruled;
        // Lays the text out again at the point size that the prepared item carries, which may
        // already have been reduced to fit.
        const report::TextLines laid = report::layOutText(*t, t->pointSize, false);
        // How far the text reaches past the upper edge of the rule, which is centred on the bottom
        // of the box. With the bottom at 50 and a rule 0.2 thick, that edge is at 49.9; a text
        // that ends at 50 is 0.1 too low and is reported.
        const double below = laid.origin.y() + laid.height - (t->box.bottom() - t->frameWidth / 2);
        if (below > 0.01)
            crossing << QStringLiteral("\"%1\" (%2 lines at %3 pt) by %4 mm")
                            .arg(t->text.left(30)).arg(laid.lineCount).arg(t->pointSize).arg(below, 0, 'f', 2);
    }
    // Without this the test would pass on a page where no ruled value was found at all.
    QVERIFY(ruled > 20);
    // The crossings are gathered first, so one failure lists them all with their line count and
    // size.
    QVERIFY2(crossing.isEmpty(), qPrintable(crossing.join(QStringLiteral("; "))));
}

void TestDikelonPdf::errors_data()
{
    // setUp is a key that errors() turns into a faulty folder. In message, %1 stands for the
    // folder's path, which ends with a slash.
    QTest::addColumn<QString>("setUp");
    QTest::addColumn<QString>("message");
    QTest::newRow("no template") << QStringLiteral("no template") << QStringLiteral("Cannot open file %1Moduli/Modula1.frf");
    QTest::newRow("not a template") << QStringLiteral("bad template") << QStringLiteral("%1Moduli/Modula1.frf: line 1, column");
    QTest::newRow("unknown name") << QStringLiteral("unknown name") << QStringLiteral("unknown name \"Nonesuch\"");
    // The empty message asks for no special wording: errors() then checks the exit code, the
    // tool's prefix and that there is no PDF.
    QTest::newRow("damaged table file") << QStringLiteral("damaged table") << QString();
    // What is really missing, not always the customers.
    QTest::newRow("no customer file") << QStringLiteral("no customers")
                                      << QStringLiteral("there are no customers: %1Tabelle/Clienti.dat does not exist");
    QTest::newRow("empty customer file") << QStringLiteral("empty customers")
                                         << QStringLiteral("there are no customers in %1Tabelle/Clienti.dat");
    QTest::newRow("template without pages") << QStringLiteral("no pages")
                                            << QStringLiteral("the template %1Moduli/Modula1.frf has no pages");
    QTest::newRow("bands over no row") << QStringLiteral("firm only") << QStringLiteral("the template prints nothing");
}

void TestDikelonPdf::errors()
{
    QFETCH(QString, setUp);
    QFETCH(QString, message);
    ProgramDir dir(setUp != QLatin1StringView("no template"));
    // Every other case gets a Clienti.dat, even those about the template, so that the fault being
    // tested is the one the tool meets. "empty customers" saves the table without a row.
    if (setUp != QLatin1StringView("no customers")) {
        store::TvdqMemTable clienti("TabellaClienti", store::clientiFields());
        if (setUp != QLatin1StringView("empty customers"))
            addRow(clienti, {{"Denominazione", "Alfa"}});
        dir.save(clienti, "Clienti.dat");
    }
    if (setUp == QLatin1StringView("no pages"))
        dir.writeTemplate("<report/>");
    // The band runs over the firm's table, and no Titolare.dat was saved, so it has no row to
    // print although there is a customer.
    if (setUp == QLatin1StringView("firm only"))
        dir.writeTemplate("<report><page><band kind=\"MasterData\" dataset=\"ReportImpresa\" height=\"9\"/></page></report>");
    if (setUp == QLatin1StringView("bad template"))
        dir.writeTemplate("Modula1");
    if (setUp == QLatin1StringView("unknown name"))
        dir.writeTemplate("<report><page><band kind=\"MasterData\" height=\"9\"><text x=\"0\" y=\"0\" width=\"9\" "
                          "height=\"9\">[Nonesuch]</text></band></page></report>");
    if (setUp == QLatin1StringView("damaged table")) {
        QFile f(dir.path() + QStringLiteral("Tabelle/Clienti.dat"));
        QVERIFY(f.open(QIODevice::ReadWrite));
        // Cuts the saved file in half, so it begins as a proper table and then breaks off.
        f.resize(f.size() / 2);
    }

    const QString pdf = dir.path() + QStringLiteral("out.pdf");
    const Run run = runTool(dir.path(), pdf);
    // Exactly 1, so a run that was cut off by the time limit, with -1, does not pass as a reported
    // error.
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.error.startsWith(QStringLiteral("dikelon-pdf: ")), qPrintable(run.error));
    // arg() warns when the text has no %1, so the path is filled in just for the messages that
    // have a place for it.
    if (!message.isEmpty())
        QVERIFY2(run.error.contains(message.contains(QLatin1StringView("%1")) ? message.arg(dir.path()) : message),
                 qPrintable(run.error));
    QVERIFY(!QFile::exists(pdf));
}

void TestDikelonPdf::pageList_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("customers");   // on the pages written, in order
    QTest::addColumn<QString>("error");
    // "4,1-2" is written as Alfa, Beta, Delta: the chosen pages come out in the order of the
    // report, not in the order of the list.
    QTest::newRow("list and range") << QStringList{"--pages", "4,1-2"} << QStringList{"Alfa", "Beta", "Delta"} << "";
    QTest::newRow("with =") << QStringList{"--pages=3"} << QStringList{"Gamma"} << "";
    // Page 2 exists, but one page that does not is enough to refuse the whole list; nothing is
    // written.
    QTest::newRow("no page") << QStringList{"--pages", "2,9"} << QStringList()
                             << "dikelon-pdf: --pages 2,9: La pagina 9 non esiste: il rapporto ha le pagine da 1 a 4";
    QTest::newRow("backwards") << QStringList{"--pages", "3-1"} << QStringList()
                               << "dikelon-pdf: --pages 3-1: Nell'intervallo 3-1 la prima pagina viene dopo l'ultima";
    QTest::newRow("empty") << QStringList{"--pages="} << QStringList() << "dikelon-pdf: --pages : Nessuna pagina indicata";
}

void TestDikelonPdf::pageList()
{
    QFETCH(QStringList, options);
    QFETCH(QStringList, customers);
    QFETCH(QString, error);
    ProgramDir dir;
    store::TvdqMemTable clienti("TabellaClienti", store::clientiFields());
    // One customer to a page, so page 1 is Alfa and page 4 is Delta, and the names tell which
    // pages were written.
    for (const char* name : {"Alfa", "Beta", "Gamma", "Delta"})
        addRow(clienti, {{"Denominazione", name}});
    dir.save(clienti, "Clienti.dat");
    const QString pdf = dir.path() + QStringLiteral("chosen.pdf");
    const Run run = runTool(dir.path(), pdf, 0, options);
    QCOMPARE(run.error, error);
    QCOMPARE(run.exitCode, error.isEmpty() ? 0 : 1);
    if (!error.isEmpty()) {
        // A refused list leaves no file behind, and there is then nothing more to read.
        QVERIFY(!QFile::exists(pdf));
        return;
    }
    const std::vector<Page> pages = pdfWords(pdf);
    QCOMPARE(int(pages.size()), customers.size());
    for (int i = 0; i < customers.size(); ++i) {
        const QString text = textOf(pages[std::size_t(i)]);
        QVERIFY2(text.contains(customers[i]), qPrintable(text));
    }
}

// More pages than one PDF/A holds: the advice names what the tool takes.
void TestDikelonPdf::tooManyPagesAdvisesInItsOwnWords()
{
    ProgramDir dir;
    // newpage puts each customer on a page of its own, so 20000 rows make 20000 pages. The band
    // draws a single line, which keeps them cheap.
    dir.writeTemplate("<report><page size=\"A5\"><band kind=\"MasterData\" height=\"5\" newpage=\"true\">"
                      "<line x1=\"0\" y1=\"0\" x2=\"9\" y2=\"0\"/></band></page></report>");
    store::TvdqMemTable clienti("TabellaClienti", store::clientiFields());
    for (int i = 0; i < 20000; ++i)
        addRow(clienti, {{"Id", i}});
    dir.save(clienti, "Clienti.dat");
    const QString pdf = dir.path() + QStringLiteral("all.pdf");
    Run run = runTool(dir.path(), pdf);
    // Each suggested range holds 8191 pages until the rest fits: 1-8191, 8192-16382, and the last
    // 3618 as 16383-20000.
    QCOMPARE(run.error, QStringLiteral("dikelon-pdf: Un documento PDF/A contiene al massimo 8191 pagine, e ne sono state "
                                       "scelte 20000: scrivile in più file, uno per ogni --pages: --pages 1-8191, poi "
                                       "--pages 8192-16382, poi --pages 16383-20000"));
    run = runTool(dir.path(), pdf, 0, {QStringLiteral("--pages"), QStringLiteral("5-9000")});
    // From 5 to 9000 there are 8996 pages. The first range must start at the first chosen page and
    // not at 1, so it ends at 5 + 8191 - 1 = 8195, and 805 pages remain.
    QCOMPARE(run.error, QStringLiteral("dikelon-pdf: Un documento PDF/A contiene al massimo 8191 pagine, e ne sono state "
                                       "scelte 8996: scrivile in più file, uno per ogni --pages: --pages 5-8195, poi "
                                       "--pages 8196-9000"));
    run = runTool(dir.path(), pdf, 0, {QStringLiteral("--pages"), QStringLiteral("1,3-8194")});
    // Page 1 and the 8192 pages from 3 to 8194 make 8193. The choice is not one unbroken range, so
    // the message gives the limit and proposes no ranges.
    QCOMPARE(run.error, QStringLiteral("dikelon-pdf: Un documento PDF/A contiene al massimo 8191 pagine, e ne sono state "
                                       "scelte 8193: dai a --pages al più 8191 pagine per ogni file"));
    QVERIFY(!QFile::exists(pdf));
}

// The pages are counted from the customers before any is built: a page that could not be built
// is never reached when there are too many pages anyway.
void TestDikelonPdf::tooManyPagesRefusedBeforeAnyIsBuilt()
{
    ProgramDir dir;
    // The name stands 1100 times in one text. "Rossi" makes 5500 characters of it, while the 96
    // letters of one customer make 105600, past the limit of 100000 that the last check names.
    dir.writeTemplate("<report><page size=\"A5\"><band kind=\"MasterData\" height=\"5\" newpage=\"true\">"
                      "<text x=\"0\" y=\"0\" width=\"9\" height=\"5\">" + QByteArray("[Denominazione]").repeated(1100) +
                      "</text></band></page></report>");
    store::TvdqMemTable clienti("TabellaClienti", store::clientiFields());
    for (int i = 0; i < 10000; ++i)
        addRow(clienti, {{"Id", i}, {"Denominazione", i == 9000 ? std::string(96, 'W').c_str() : "Rossi"}});
    // Row 9000 counted from 0 is page 9001, so the page that cannot be built lies beyond the first
    // 8191 and inside the range 8990-9010 used below.
    dir.save(clienti, "Clienti.dat");
    const QString pdf = dir.path() + QStringLiteral("all.pdf");
    Run run = runTool(dir.path(), pdf);
    QCOMPARE(run.error, QStringLiteral("dikelon-pdf: Un documento PDF/A contiene al massimo 8191 pagine, e ne sono state "
                                       "scelte 10000: scrivile in più file, uno per ogni --pages: --pages 1-8191, poi "
                                       "--pages 8192-10000"));
    QVERIFY(!QFile::exists(pdf));
    // The page that cannot be built, when it is written, is said as the build says it.
    run = runTool(dir.path(), pdf, 0, {QStringLiteral("--pages"), QStringLiteral("8990-9010")});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.error.contains(QStringLiteral("a text longer than 100000 characters")), qPrintable(run.error));
    QVERIFY(!QFile::exists(pdf));
}

void TestDikelonPdf::pagesKeepTheirTrueSize()
{
    QTemporaryDir dir;
    // The report is put together by hand, so the test concerns writePdf() alone, without template
    // or tables.
    report::PreparedReport pages;
    pages.title = QStringLiteral("Dichiarazione");
    report::TextItem text;
    text.box = QRectF(20, 20, 100, 10);
    text.text = QStringLiteral("Conformità €");
    pages.pages.push_back({QSizeF(210, 297), {text}});
    pages.pages.push_back({QSizeF(210, 148), {text}});   // A5 lying on its side
    const QString pdf = dir.filePath(QStringLiteral("sizes.pdf"));
    report::writePdf(pages, pdf);

    // With a first and a last page given, pdfinfo prints the size of each page in that range and
    // not just one size for the document.
    QProcess info;
    info.start(QStringLiteral("pdfinfo"), {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                                           QStringLiteral("2"), pdf});
    QVERIFY(info.waitForFinished(60000));
    const QString out = QString::fromUtf8(info.readAllStandardOutput());
    // 210 mm is 595.28 points and 297 mm is 841.89; the expected sizes are whole points, 595 x
    // 842, and 148 mm comes to 420. The blank that closes the pattern keeps a size with decimals
    // from matching.
    QVERIFY2(out.contains(QRegularExpression(QStringLiteral("Page +1 size: +595 x 842 "))),
             qPrintable(out));
    QVERIFY2(out.contains(QRegularExpression(QStringLiteral("Page +2 size: +595 x 420 "))), qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("Title:           Dichiarazione")), qPrintable(out));

    const std::vector<Page> words = pdfWords(pdf);
    QCOMPARE(words.size(), std::size_t(2));
    // The accented letter and the euro sign must come back from the PDF as the same characters,
    // and not merely look right on the page.
    QCOMPARE(textOf(words[1]), QStringLiteral("Conformità €"));
    // 20 mm from the top-left corner, in points.
    QVERIFY(std::abs(words[1][0].box.left() - 20 * 72 / 25.4) < 1);
}

// A disk that fills up part-way: exit status 1 with the reason, the PDF that stood at the path
// byte for byte, no temporary file. A PDF reached through a link is written where the link points.
void TestDikelonPdf::failedExportKeepsThePreviousFile()
{
    ProgramDir dir;
    store::TvdqMemTable clienti("TabellaClienti", store::clientiFields());
    for (int i = 0; i < 3; ++i)
        addRow(clienti, {{"Denominazione", "Alfa"}, {"Comune", "Carpi"}});
    dir.save(clienti, "Clienti.dat");
    QDir(dir.path()).mkpath(QStringLiteral("out"));
    // The PDF gets a folder of its own, so that a listing of that folder shows whether anything
    // else was left in it.
    const QString pdf = dir.path() + QStringLiteral("out/dichiarazioni.pdf");
    const QByteArray previous("%PDF-1.4 the declarations of yesterday");
    {
        QFile f(pdf);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(previous);
    }
    // The tool may write no file past 20000 bytes, which this export needs, so the write fails
    // after it has begun.
    const Run full = runTool(dir.path(), pdf, 20000);
    QCOMPARE(full.exitCode, 1);
    QCOMPARE(full.error, QStringLiteral("dikelon-pdf: Cannot write file %1: File too large").arg(pdf));
    QFile f(pdf);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The earlier content is no working PDF, but it has to come back unchanged, so the new file
    // may not be written straight over it.
    QCOMPARE(f.readAll(), previous);
    f.close();
    // Hidden entries are listed too, since a temporary file may have a name that starts with a
    // dot.
    const QDir::Filters all = QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot;
    QCOMPARE(QDir(dir.path() + QStringLiteral("out")).entryList(all, QDir::Name),
             QStringList{QStringLiteral("dichiarazioni.pdf")});

    const QString link = dir.path() + QStringLiteral("link.pdf");
    // A relative link, read from the folder that holds it, so it points to the PDF in out.
    QVERIFY(QFile::link(QStringLiteral("out/dichiarazioni.pdf"), link));
    const Run run = runTool(dir.path(), link);
    QCOMPARE(run.error, QString());
    QCOMPARE(run.exitCode, 0);
    // The link must still be a link: a save that put a new file in its place would leave the old
    // PDF untouched behind it.
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(pdfWords(pdf).size(), std::size_t(3));
    QCOMPARE(QDir(dir.path() + QStringLiteral("out")).entryList(all, QDir::Name),
             QStringList{QStringLiteral("dichiarazioni.pdf")});
}

// On a terminal a long export shows its pages being written, with rate and time
// left; --quiet, or standard error not a terminal, shows nothing.
void TestDikelonPdf::progressOnATerminal()
{
    ProgramDir dir;
    store::TvdqMemTable clienti("TabellaClienti", store::clientiFields());
    for (const char* name : {"Alfa", "Beta", "Gamma", "Delta"})
        addRow(clienti, {{"Denominazione", name}});
    dir.save(clienti, "Clienti.dat");
    const QString pdf = dir.path() + QStringLiteral("all.pdf");
    // Runs the tool with a terminal as its output and keeps what it wrote there, control
    // characters included; with the pipes of runTool() it would see no terminal.
    const terminal::Run shown = terminal::run(QStringLiteral(DIKELON_PDF), {dir.path(), pdf});
    QCOMPARE(shown.exitCode, 0);
    const QString progress = QString::fromUtf8(shown.terminal);
    QVERIFY2(progress.contains(QStringLiteral("4 di 4 pagine scritte (100%)")), qPrintable(progress));
    // A carriage return and then the code that erases to the end of the line: the progress line is
    // wiped at the end, so the next output starts on a clean line.
    QVERIFY2(progress.endsWith(QStringLiteral("\r\033[K")), qPrintable(progress));
    QCOMPARE(int(pdfWords(pdf).size()), 4);

    const terminal::Run quiet = terminal::run(QStringLiteral(DIKELON_PDF), {QStringLiteral("--quiet"), dir.path(), pdf});
    QCOMPARE(quiet.exitCode, 0);
    // Looks for a word of the progress text and does not ask for an empty terminal, because other
    // output may appear there.
    QVERIFY2(!quiet.terminal.contains("pagine"), quiet.terminal.constData());
    QCOMPARE(runTool(dir.path(), pdf).error, QString());
}

namespace {

// A data folder with three customers and the default template, for the tool's archive commands.
struct IssuingDir : ProgramDir {
    // Customers 1 to 3 are dated 1 to 3 March 2026. The date is stored as the days since 30
    // December 1899, which daysTo() counts.
    IssuingDir()
    {
        store::TvdqMemTable clienti("TabellaClienti", store::clientiFields());
        for (int i = 1; i <= 3; ++i)
            addRow(clienti, {{"Id", i}, {"Denominazione", qPrintable(QStringLiteral("CLIENTE %1").arg(i))},
                             {"Data", double(QDate(1899, 12, 30).daysTo(QDate(2026, 3, i)))}});
        save(clienti, "Clienti.dat");
    }
    // Both paths are asked of the archive code, so the tests follow it if the layout of the folder
    // changes.
    QString archived(const QString& relative) const { return archive::archiveFolder(path()) + relative; }
    QString registerPath() const { return archive::registerTablePath(path()); }
};

// Unlike Run, this keeps standard output too, where --issue and --rebuild-register print their
// results.
struct Output {
    int exitCode = -1;
    QString out, err;
};

// The tool with these arguments; standard error from the tool's first line on, without what Qt
// says of its environment before.
Output tool(const QStringList& arguments)
{
    QProcess p;
    p.start(QStringLiteral(DIKELON_PDF), arguments);
    if (!p.waitForFinished(60000))
        return {};
    const QString err = QString::fromUtf8(p.readAllStandardError());
    // Everything from the first "dikelon-pdf: " on is kept, later lines included. Without that
    // prefix err is empty, whatever else was printed.
    const qsizetype own = err.indexOf(QLatin1StringView("dikelon-pdf: "));
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), own < 0 ? QString() : err.mid(own).trimmed()};
}

// A file that cannot be opened gives the same empty array as an empty file.
QByteArray bytesOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// --rebuild-register: refused while another copy holds the folder; otherwise the register rebuilt
// from the files (a file gone kept as "mancante"), the old one kept aside, and what was done said;
// on a terminal a progress line, written over itself. --issue says what its check changed.
void TestDikelonPdf::rebuildRegisterAndSayWhatTheCheckChanged()
{
    IssuingDir dir;
    // Issues all three customers, which puts 0001 to 0003 in the archive's 2026 folder and makes
    // the register.
    QCOMPARE(tool({QStringLiteral("--issue"), dir.path()}).exitCode, 0);
    const QByteArray issued = bytesOf(dir.registerPath());

    // A file deleted by hand: the next issue's check marks it, and says so.
    const QString gone = dir.archived(QStringLiteral("2026/0002 CLIENTE 2.pdf"));
    // Some systems refuse to delete a file that is not writable, so write permission is given
    // first.
    QFile::setPermissions(gone, QFile::ReadOwner | QFile::WriteOwner);
    QVERIFY(QFile::remove(gone));
    // Issues customer 1 a second time. The declaration gets number 4: a new one does not take the
    // number of the deleted file or that of the customer's earlier declaration.
    const Output issue = tool({QStringLiteral("--issue"), QStringLiteral("--pages"), QStringLiteral("1"), dir.path()});
    QCOMPARE(issue.exitCode, 0);
    QVERIFY2(issue.err.contains(QStringLiteral("dikelon-pdf: 1 dichiarazione emessa non è più nell'archivio: è segnata "
                                               "come \"mancante\".")),
             qPrintable(issue.err));
    QCOMPARE(issue.out, QStringLiteral("4/2026\tCLIENTE 1\t%1\n").arg(dir.archived(QStringLiteral("2026/0004 CLIENTE 1.pdf"))));

    // Another copy holds the folder: nothing is rebuilt.
    const QByteArray before = bytesOf(dir.registerPath());
    {
        // The lock lasts until the end of this block. The rebuild further down needs the folder
        // free, so the block must close before it.
        const store::FolderLock held = store::FolderLock::acquire(report::localPath(dir.path() + QStringLiteral("Tabelle")));
        const Output refused = tool({QStringLiteral("--rebuild-register"), dir.path()});
        QCOMPARE(refused.exitCode, 1);
        QVERIFY2(refused.err.contains(QStringLiteral("il registro non è stato ricostruito")), qPrintable(refused.err));
        QCOMPARE(bytesOf(dir.registerPath()), before);
    }
    // The second issue did change the register, so the comparisons with before are not made
    // against the state after the first one.
    QVERIFY(issued != before);

    // The file gets a name without its number. The rebuilt register must still list it as number
    // 3, under the new name.
    QVERIFY(QFile::rename(dir.archived(QStringLiteral("2026/0003 CLIENTE 3.pdf")), dir.archived(QStringLiteral("2026/tre.pdf"))));
    const Output rebuilt = tool({QStringLiteral("--rebuild-register"), dir.path()});
    QCOMPARE(rebuilt.exitCode, 0);
    QCOMPARE(rebuilt.err, QString());
    // The kept copy has a varying part in its name, hence the pattern. The count of 1 is checked
    // before aside[0] is used.
    const QStringList aside =
        QDir(dir.path() + QStringLiteral("Tabelle")).entryList({QStringLiteral("Dichiarazioni-before-rebuild-*.dat")});
    QCOMPARE(aside.size(), 1);
    QCOMPARE(bytesOf(dir.path() + QStringLiteral("Tabelle/") + aside[0]), before);
    // Four declarations were issued. The files of 1, 3 and 4 are found, which gives the three
    // taken from the archive; number 2 has no file and stays in the register as the one missing.
    QCOMPARE(rebuilt.out, QStringLiteral("Registro delle dichiarazioni %1 ricostruito dai file di %2:\n"
                                         "3 dichiarazioni riprese dall'archivio.\n"
                                         "1 dichiarazione del registro non ha più il suo file: resta nel registro, "
                                         "segnata come \"mancante\".\n"
                                         "Il registro precedente è conservato come %3.\n")
                              .arg(dir.registerPath(), archive::archiveFolder(dir.path()),
                                   dir.path() + QStringLiteral("Tabelle/") + aside[0]));
    // Reads the register back through the store and not from the tool's words, to see what was
    // really written.
    store::TvdqMemTable reg("TabellaDichiarazioni", store::dichiarazioniFields());
    store::TvdqBinaryStreamFormat format;
    reg.LoadFromFileViaFormat(report::localPath(dir.registerPath()), format);
    QStringList rows;
    for (int r = 0; r < reg.recordCount(); ++r)
        rows << QStringLiteral("%1 %2 %3")
                    .arg(reg.asIntegerAt(r, reg.findField("Numero")))
                    .arg(report::fromCp1252(reg.asStringAt(r, reg.findField("File"))),
                         report::fromCp1252(reg.asStringAt(r, reg.findField("Stato"))));
    // The rows end in a blank where Stato is empty, as it is for each declaration whose file was
    // found; number 2 keeps its old file name beside "mancante".
    QCOMPARE(rows, (QStringList{"1 2026/0001 CLIENTE 1.pdf ", "2 2026/0002 CLIENTE 2.pdf mancante",
                                "3 2026/tre.pdf ", "4 2026/0004 CLIENTE 1.pdf "}));

    // On a terminal (script gives the tool one), the reading shows how far it is.
    if (QStandardPaths::findExecutable(QStringLiteral("script")).isEmpty())
        QSKIP("script (util-linux) is needed for a terminal");
    QProcess terminal;
    // script runs the command on a terminal of its own and passes on what appears there, while its
    // log goes to /dev/null. The single quotes keep the shell from splitting the paths.
    terminal.start(QStringLiteral("script"),
                   {QStringLiteral("-qec"), QStringLiteral("'%1' --rebuild-register '%2' 2>&1").arg(DIKELON_PDF, dir.path()),
                    QStringLiteral("/dev/null")});
    QVERIFY(terminal.waitForFinished(60000));
    const QString shown = QString::fromUtf8(terminal.readAllStandardOutput());
    // Three files, because number 2 was deleted. Any stage of the count will do, since the line is
    // written over as the reading goes on.
    QVERIFY2(shown.contains(QRegularExpression(QStringLiteral("\\d di 3 file dell'archivio letti \\(\\d+%\\)"))),
             qPrintable(shown));
}

// A PDF that cannot be created says why, as the issue of a declaration does.
void TestDikelonPdf::aPdfThatCannotBeCreatedSaysWhy_data()
{
    // The code is the system error that the create step is made to fail with, and the reason is
    // the wording expected for it.
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("reason");
    QTest::newRow("read-only folder") << int(EROFS) << QStringLiteral("cartella di sola lettura");
    QTest::newRow("full disk") << int(ENOSPC) << QStringLiteral("spazio esaurito sul disco");
}

void TestDikelonPdf::aPdfThatCannotBeCreatedSaysWhy()
{
    QFETCH(int, code);
    QFETCH(QString, reason);
    fixture::Bound bound;
    addRow(bound.TabellaClienti, {{"Denominazione", "Alfa"}});
    bound.Report.LoadFromFile(QStringLiteral(DEFAULT_TEMPLATE));
    QVERIFY(bound.Report.PrepareReport());
    const QString pdf = bound.dir.filePath(QStringLiteral("x.pdf"));
    // From here on the save code in this process asks this function at each step. It returns the
    // error code for Create and 0, meaning no failure, for the other steps.
    store::testing::setSaveFault([code](store::testing::SaveStep step) { return step == store::testing::SaveStep::Create ? code : 0; });
    QString message;
    // If writePdf() does not throw, message stays empty and the comparison below fails.
    try {
        report::writePdf(bound.Report.preparedReport(), pdf);
    } catch (const std::exception& e) {
        message = QString::fromUtf8(e.what());
    }
    // Taken away before the comparison, because a failed QCOMPARE leaves the function at once and
    // the fault would stay set for whatever saves next in this process.
    store::testing::setSaveFault({});
    QCOMPARE(message, QStringLiteral("Cannot create file %1: %2").arg(pdf, reason));

    // A folder really read-only, for a user the system holds to it (not root).
    if (::geteuid() == 0)
        return;
    ProgramDir dir;
    store::TvdqMemTable clienti("TabellaClienti", store::clientiFields());
    addRow(clienti, {{"Denominazione", "Alfa"}});
    dir.save(clienti, "Clienti.dat");
    QDir(dir.path()).mkpath(QStringLiteral("chiusa"));
    // The owner may enter and list the folder but not create anything in it. The tool must give
    // the same reason for this refusal as for a read-only file system.
    QFile::setPermissions(dir.path() + QStringLiteral("chiusa"), QFile::ReadOwner | QFile::ExeOwner);
    const Run run = runTool(dir.path(), dir.path() + QStringLiteral("chiusa/x.pdf"));
    QCOMPARE(run.error, QStringLiteral("dikelon-pdf: Cannot create file %1chiusa/x.pdf: cartella di sola lettura").arg(dir.path()));
}

QTEST_MAIN(TestDikelonPdf)
#include "tst_dikelon_pdf.moc"

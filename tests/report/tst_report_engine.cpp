// The build: how bracketed names resolve, how bands fill pages, and what a failed build leaves.

#include "PdfWords.h"
#include "ReportFixture.h"

#include "report/CheckBoxAnswers.h"
#include "report/PdfExport.h"
#include "report/PreparedReportFile.h"

#include <QTest>

using fixture::addRow;
using report::PreparedPage;
using report::TextItem;

namespace {

QStringList texts(const PreparedPage& page)
{
    QStringList out;
    for (const report::PageItem& item : page.items)
        if (const auto* t = std::get_if<TextItem>(&item))
            out << t->text;
    return out;
}

const TextItem* textAt(const PreparedPage& page, const QString& text)
{
    for (const report::PageItem& item : page.items)
        if (const auto* t = std::get_if<TextItem>(&item); t && t->text == text)
            return t;
    return nullptr;
}

// A report with one master band over the customers holding one text object.
QByteArray oneText(const QByteArray& text, const QByteArray& variables = {})
{
    return "<report>" + variables + "<page><band kind=\"MasterData\" height=\"10\">"
           "<text x=\"0\" y=\"0\" width=\"50\" height=\"5\">" + text + "</text></band></page></report>";
}

// Everything a page holds, its name included, as bytes to compare.
QByteArray pageBytes(const PreparedPage& page)
{
    return report::encodePreparedReport(report::PreparedReport{QString(), {page}}) + page.name.toUtf8();
}

// A page band over the first and the last row of each page, around rows that fill two to a page
// or one; the page numbers and the page count on every page.
QByteArray rowsBetweenHeaderAndFooter(bool newPage)
{
    return QByteArray(R"(<report><page width="100" height="120" margins="5">
      <band kind="PageHeader" height="10"><text x="0" y="0" width="90" height="5">from [Id] [Row]</text></band>
      <band kind="MasterData" height="40" newpage=")") + (newPage ? "true" : "false") + R"(">
        <text x="0" y="0" width="90" height="5">[Denominazione] [Page]/[TotalPages]</text></band>
      <band kind="PageFooter" height="10"><text x="0" y="0" width="90" height="5">to [Id] [TabellaClienti.Denominazione] [Row] [Page]</text></band>
    </page></report>)";
}

// Stops the build at the given call of stillWanted(), counting the calls and the pages.
struct CancelCounts {
    int asked = 0;
    int pages = 0;
};

class CancelInsidePage : public report::BuildProgress {
public:
    CancelInsidePage(int calls, CancelCounts* counts) : calls_(calls), counts_(counts) {}
    bool pageDone(int) override
    {
        ++counts_->pages;
        return true;
    }
    bool stillWanted() override { return ++counts_->asked < calls_; }

private:
    int calls_;
    CancelCounts* counts_;
};

class StopAfter : public report::BuildProgress {
public:
    StopAfter(int pages, QList<int>* seen) : pages_(pages), seen_(seen) {}
    bool pageDone(int pagesSoFar) override
    {
        *seen_ << pagesSoFar;
        return pagesSoFar < pages_;
    }

private:
    int pages_;
    QList<int>* seen_;
};

} // namespace

class TestReportEngine : public QObject {
    Q_OBJECT
private slots:
    void resolutionOrder();
    void values_data();
    void values();
    void bandsFillPages();
    void pageBandsShowTheirOwnRows();
    void bandOverTheFirm();
    void newPageForEachRow();
    void noCustomersNoPages();
    void closedTableIsOpened();
    void failures_data();
    void failures();
    void missingTemplate();
    void malformedTemplateGivesOneBlankPage();
    void cursorPutBack();
    void cancelKeepsFinishedPages();
    void pagesOnDemandAreTheWholeBuildsPages_data();
    void pagesOnDemandAreTheWholeBuildsPages();
    void templatesNotToldFromTheRowsAreBuiltWhole_data();
    void templatesNotToldFromTheRowsAreBuiltWhole();
    void pageOnDemandThatFailsIsSaidOnce();
    void cancelInsideOneLongPage();
    void pageOnDemandAfterACancelAnywhere_data();
    void pageOnDemandAfterACancelAnywhere();
    void pdfLetsGoOfThePagesItBuilt();
    void variablesWorkedOutOncePerRow();
    void doublingTextStops();
    void longExpressionQuotedShort();
    void onePageIsBounded_data();
    void onePageIsBounded();
    void dateHasFourDigitYear();
    void outOfMemorySaidPlainly();
};

void TestReportEngine::resolutionOrder()
{
    fixture::Bound b;
    addRow(b.TabellaClienti, {{"Denominazione", "from field"}, {"Comune", "Roma"}});
    b.load(oneText("[Denominazione]|[Comune]|[Comune + '!']",
                   "<variable name=\"Denominazione\" value=\"from variable\"/>"));

    // A template variable wins over a field of the same name.
    QStringList asked;
    b.Report.OnGetValue = [&](const QString& name, QVariant& value) {
        asked << name;
        Q_UNUSED(value);
    };
    QVERIFY(b.Report.PrepareReport());
    QCOMPARE(texts(b.Report.preparedReport().pages.at(0)), QStringList{QStringLiteral("from variable|Roma|Roma!")});
    // The handler is asked first, every time, with the name as written; inside an expression in capitals.
    QCOMPARE(asked, (QStringList{QStringLiteral("Denominazione"), QStringLiteral("Comune"),
                                 QStringLiteral("Comune + '!'"), QStringLiteral("COMUNE")}));

    // An answer from the handler wins over both, and reaches into expressions by the capital name.
    b.Report.OnGetValue = [](const QString& name, QVariant& value) {
        if (name == QLatin1StringView("Denominazione"))
            value = QStringLiteral("from handler");
        if (name == QLatin1StringView("COMUNE"))
            value = QStringLiteral("Milano");
    };
    QVERIFY(b.Report.PrepareReport());
    QCOMPARE(texts(b.Report.preparedReport().pages.at(0)),
             QStringList{QStringLiteral("from handler|Roma|Milano!")});
}

void TestReportEngine::values_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("expected");

    // Field references, letter case ignored for the field name.
    QTest::newRow("quoted field") << QByteArray("[TabellaClienti.\"Denominazione\"]") << QStringLiteral("Caffè Università");
    QTest::newRow("plain field") << QByteArray("[TabellaClienti.Denominazione]") << QStringLiteral("Caffè Università");
    QTest::newRow("other case") << QByteArray("[TabellaClienti.DENOMINAZIONE]") << QStringLiteral("Caffè Università");
    QTest::newRow("bare field") << QByteArray("[denominazione]") << QStringLiteral("Caffè Università");
    QTest::newRow("firm field") << QByteArray("[TabellaImpresa.\"Impresa\"]") << QStringLiteral("Rossi & C.");
    QTest::newRow("integer") << QByteArray("[Id]") << QStringLiteral("1234567");
    QTest::newRow("date as text") << QByteArray("[Data]") << QStringLiteral("15/03/2003 12:00:00");
    QTest::newRow("null field") << QByteArray("<[Tenuta]>") << QStringLiteral("<>");
    QTest::newRow("several names") << QByteArray("[Comune] ([ProvinciaOpera])") << QStringLiteral("Roma (RM)");
    QTest::newRow("unclosed bracket") << QByteArray("a [b") << QStringLiteral("a [b");

    // Variables.
    QTest::newRow("empty variable") << QByteArray("<[Blank]>") << QStringLiteral("<>");
    QTest::newRow("bound to a field") << QByteArray("[Who]") << QStringLiteral("Caffè Università");
    QTest::newRow("bound to an expression") << QByteArray("[Where]") << QStringLiteral("Roma (RM)");

    // Format suffix (the patterns themselves: tst_format_suffix).
    QTest::newRow("null date formatted") << QByteArray("<[TabellaImpresa.Estremi #dd/MM/yyyy]>") << QStringLiteral("<>");

    // Expressions.
    QTest::newRow("sum of numbers") << QByteArray("[Uso + Opera + 1]") << QStringLiteral("6");
    QTest::newRow("text joins") << QByteArray("['n. ' + Id]") << QStringLiteral("n. 1234567");
    QTest::newRow("difference") << QByteArray("[Id - 7]") << QStringLiteral("1234560");
    QTest::newRow("comparison") << QByteArray("[Uso = 2]") << QStringLiteral("1");
    QTest::newRow("if true") << QByteArray("[IF(Uso = 2, 'Commercio', 'altro')]") << QStringLiteral("Commercio");
    QTest::newRow("if false") << QByteArray("[IF(Comune <> 'Roma', 'fuori', 'in città')]") << QStringLiteral("in città");
    QTest::newRow("and or not") << QByteArray("[IF(NOT (Uso > 5) AND (Opera >= 3 OR 0), 'y', 'n')]") << QStringLiteral("y");
    QTest::newRow("quote in text") << QByteArray("['l''impianto']") << QStringLiteral("l'impianto");
    QTest::newRow("format mark in text") << QByteArray("['n. #' + Id #0]") << QStringLiteral("n. #1234567");
    QTest::newRow("bracket in text") << QByteArray("[']' + Comune]") << QStringLiteral("]Roma");
    QTest::newRow("row number") << QByteArray("[Row]/[Page]") << QStringLiteral("1/1");

    // Control characters in a value (a table written by another program) print as blanks; the
    // template's own line breaks stay.
    QTest::newRow("control characters") << QByteArray("[Indirizzo]<br/>[IF(1, Indirizzo + '', '')]")
                                        << QStringLiteral("Via Roma 12  scala B int.  3 \nVia Roma 12  scala B int.  3 ");
}

void TestReportEngine::values()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, expected);

    fixture::Bound b;
    addRow(b.TabellaImpresa, {{"Impresa", "Rossi & C."}});
    addRow(b.TabellaClienti, {{"Id", 1234567}, {"Denominazione", "Caffè Università"}, {"Comune", "Roma"},
                              {"ProvinciaOpera", "RM"}, {"Uso", 2}, {"Opera", 3}, {"Data", 37695.5},
                              {"Indirizzo", "Via Roma\t12\r\nscala B\x01int.\x1b\x7f" "3\x0b"}});
    b.load(oneText(text.replace("&", "&amp;").replace("<", "&lt;").replace("&lt;br/>", "<br/>"),
                   "<variable name=\"Blank\"/><variable name=\"Who\" field=\"TabellaClienti.Denominazione\"/>"
                   "<variable name=\"Where\" expression=\"Comune + ' (' + ProvinciaOpera + ')'\"/>"));
    QVERIFY2(b.Report.PrepareReport(), qPrintable(b.errors.join('\n')));
    QCOMPARE(texts(b.Report.preparedReport().pages.at(0)), QStringList{expected});
}

void TestReportEngine::bandsFillPages()
{
    fixture::Bound b;
    for (const char* name : {"Anna", "Bruno", "Carla"})
        addRow(b.TabellaClienti, {{"Denominazione", name}});
    // A 100 x 150 mm page with 10 mm margins: 110 mm between header and footer, room for the
    // title and two customers on the first page.
    b.load(R"(<report><page width="100" height="150" margins="10">
      <band kind="ReportSummary" height="10"><text x="0" y="0" width="80" height="5">end</text></band>
      <band kind="PageFooter" height="10"><text x="0" y="2" width="80" height="5">[Page] of [TotalPages]</text></band>
      <band kind="MasterData" height="40"><text x="5" y="1" width="80" height="5">[Row]. [Denominazione]</text></band>
      <band kind="PageHeader" height="10"><text x="0" y="0" width="80" height="5">header</text></band>
      <band kind="ReportTitle" height="10"><text x="0" y="0" width="80" height="5">title</text></band>
    </page></report>)");
    QVERIFY2(b.Report.PrepareReport(), qPrintable(b.errors.join('\n')));
    const auto& pages = b.Report.preparedReport().pages;
    QCOMPARE(pages.size(), std::size_t(2));
    QCOMPARE(b.Report.preparedReport().title, QStringLiteral("Dichiarazione"));
    QCOMPARE(pages[0].sizeMm, QSizeF(100, 150));

    // Whatever their order in the file: the header on top of each page, then the title once, the
    // rows, the summary after the last row, and the footer at the bottom of each page.
    QCOMPARE(texts(pages[0]), (QStringList{"header", "title", "1. Anna", "2. Bruno", "1 of 2"}));
    QCOMPARE(texts(pages[1]), (QStringList{"header", "3. Carla", "end", "2 of 2"}));
    QCOMPARE(textAt(pages[0], "header")->box, QRectF(10, 10, 80, 5));
    QCOMPARE(textAt(pages[0], "title")->box.top(), 20.0);
    QCOMPARE(textAt(pages[0], "1. Anna")->box, QRectF(15, 31, 80, 5));
    QCOMPARE(textAt(pages[0], "2. Bruno")->box.top(), 71.0);
    QCOMPARE(textAt(pages[0], "1 of 2")->box.top(), 132.0);
    QCOMPARE(textAt(pages[1], "3. Carla")->box.top(), 21.0);
    QCOMPARE(textAt(pages[1], "end")->box.top(), 60.0);
}

// A footer shows the last row printed on its page and a header the first, bare names and
// table references alike, though the walk has already moved on when the page is finished.
void TestReportEngine::pageBandsShowTheirOwnRows()
{
    for (bool newPage : {true, false}) {
        fixture::Bound b;
        int id = 40;
        for (const char* name : {"Anna", "Bruno", "Carla", "Dario", "Elena"})
            addRow(b.TabellaClienti, {{"Id", ++id}, {"Denominazione", name}});
        b.TabellaClienti.goTo(2);
        // Without newpage, two rows fill a page: 10 + 2 x 40 + 10 of 110 mm.
        b.load(QByteArray(R"(<report><page width="100" height="120" margins="5">
          <band kind="PageHeader" height="10"><text x="0" y="0" width="90" height="5">from [Id] [Row]</text></band>
          <band kind="MasterData" height="40" newpage=")") + (newPage ? "true" : "false") + R"(">
            <text x="0" y="0" width="90" height="5">[Denominazione]</text></band>
          <band kind="PageFooter" height="10"><text x="0" y="0" width="90" height="5">to [Id] [TabellaClienti.Denominazione] [Row] [Page]</text></band>
        </page></report>)");
        QVERIFY2(b.Report.PrepareReport(), qPrintable(b.errors.join('\n')));
        const auto& pages = b.Report.preparedReport().pages;
        const QList<QStringList> expected = newPage
            ? QList<QStringList>{{"from 41 1", "Anna", "to 41 Anna 1 1"}, {"from 42 2", "Bruno", "to 42 Bruno 2 2"},
                                 {"from 43 3", "Carla", "to 43 Carla 3 3"}, {"from 44 4", "Dario", "to 44 Dario 4 4"},
                                 {"from 45 5", "Elena", "to 45 Elena 5 5"}}
            : QList<QStringList>{{"from 41 1", "Anna", "Bruno", "to 42 Bruno 2 1"},
                                 {"from 43 3", "Carla", "Dario", "to 44 Dario 4 2"},
                                 {"from 45 5", "Elena", "to 45 Elena 5 3"}};
        QCOMPARE(pages.size(), std::size_t(expected.size()));
        for (qsizetype i = 0; i < expected.size(); ++i)
            QCOMPARE(texts(pages[std::size_t(i)]), expected[i]);
        QCOMPARE(b.TabellaClienti.recNo(), 2);
    }
}

void TestReportEngine::bandOverTheFirm()
{
    fixture::Bound b;
    addRow(b.TabellaImpresa, {{"Impresa", "Rossi"}});
    addRow(b.TabellaClienti, {{"Denominazione", "Anna"}});
    addRow(b.TabellaClienti, {{"Denominazione", "Bruno"}});
    b.load(R"(<report><page>
      <band kind="MasterData" dataset="ReportImpresa" height="10"><text x="0" y="0" width="80" height="5">[Impresa]</text></band>
      <band kind="MasterData" dataset="reportclienti" height="10"><text x="0" y="0" width="80" height="5">[Denominazione] for [TabellaImpresa.Impresa]</text></band>
    </page></report>)");
    QVERIFY2(b.Report.PrepareReport(), qPrintable(b.errors.join('\n')));
    QCOMPARE(texts(b.Report.preparedReport().pages.at(0)), (QStringList{"Rossi", "Anna for Rossi", "Bruno for Rossi"}));
}

void TestReportEngine::newPageForEachRow()
{
    fixture::Bound b;
    addRow(b.TabellaClienti, {{"Denominazione", "Anna"}, {"Uso", 1}});
    addRow(b.TabellaClienti, {{"Denominazione", "Bruno"}, {"Uso", 3}});
    addRow(b.TabellaClienti, {{"Denominazione", "Carla"}, {"Uso", 0}});
    const report::RowReader customer = report::currentRowOf(b.TabellaClienti);
    const report::RowReader firm = report::currentRowOf(b.TabellaImpresa);
    b.Report.OnGetValue = [&](const QString& name, QVariant& value) {
        report::answerCheckBox(name, customer, firm, value);
    };
    b.load(oneText("[Denominazione] [CbUso1][CbUso2][CbUso3][CbUso4]").replace("height=\"10\"", "height=\"10\" newpage=\"true\""));
    QVERIFY2(b.Report.PrepareReport(), qPrintable(b.errors.join('\n')));
    const auto& pages = b.Report.preparedReport().pages;
    QCOMPARE(pages.size(), std::size_t(3));
    // Each page carries its own customer and that customer's marks.
    QCOMPARE(texts(pages[0]), QStringList{"Anna  x  "});
    QCOMPARE(texts(pages[1]), QStringList{"Bruno    x"});
    QCOMPARE(texts(pages[2]), QStringList{"Carla x   "});
}

void TestReportEngine::noCustomersNoPages()
{
    fixture::Bound b;
    b.load(oneText("[Denominazione]"));
    int previews = 0;
    b.Report.previewer = [&](TReport&) { ++previews; };
    b.Report.ShowReport();
    QVERIFY(b.Report.preparedReport().pages.empty());
    QCOMPARE(previews, 0);
    QCOMPARE(b.errors, QStringList());
}

void TestReportEngine::closedTableIsOpened()
{
    fixture::Bound b;
    addRow(b.TabellaClienti, {{"Denominazione", "Anna"}});
    b.TabellaClienti.close();
    b.load(oneText("[Denominazione]"));
    QVERIFY2(b.Report.PrepareReport(), qPrintable(b.errors.join('\n')));
    QVERIFY(b.TabellaClienti.active());
    QCOMPARE(texts(b.Report.preparedReport().pages.at(0)), QStringList{"Anna"});
}

void TestReportEngine::failures_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("what");
    QTest::newRow("unknown name") << QByteArray("Cliente: [Nonesuch]") << QStringLiteral("unknown name \"Nonesuch\"");
    QTest::newRow("unknown name in an expression") << QByteArray("[Comune + Nonesuch]") << QStringLiteral("Nonesuch");
    QTest::newRow("check box in other case") << QByteArray("[cbuso1]") << QStringLiteral("cbuso1");
    QTest::newRow("unfinished expression") << QByteArray("[Comune +]") << QStringLiteral("expression");
    QTest::newRow("minus on text") << QByteArray("[Comune - 1]") << QStringLiteral("\"-\" needs two numbers");
    QTest::newRow("short IF") << QByteArray("[IF(1, 2)]") << QStringLiteral("\",\" expected");
    QTest::newRow("empty brackets") << QByteArray("x[]") << QStringLiteral("empty name");
    QTest::newRow("variable on itself") << QByteArray("[Loop]") << QStringLiteral("refers to itself");
    QTest::newRow("field of a missing table") << QByteArray("[TabellaOrdini.Numero]") << QStringLiteral("TabellaOrdini.Numero");
    QTest::newRow("run a command") << QByteArray("[system('rm -rf /')]") << QStringLiteral("unknown name \"system\"");
    QTest::newRow("two variables in a ring") << QByteArray("[RingA]") << QStringLiteral("refers to itself");
    // A data set is not a table: the error names the forms that work.
    QTest::newRow("field of a data set") << QByteArray("[ReportClienti.Comune]")
                                         << QStringLiteral("write TabellaClienti.Comune, TabellaClienti.\"Comune\", or Comune alone");
    QTest::newRow("data set in an expression") << QByteArray("['a' + reportimpresa.Impresa]")
                                               << QStringLiteral("TabellaImpresa.Impresa");
}

void TestReportEngine::failures()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, what);
    fixture::Bound b;
    addRow(b.TabellaClienti, {{"Comune", "Roma"}});
    addRow(b.TabellaClienti, {{"Comune", "Bari"}});
    b.load(oneText(text, "<variable name=\"Loop\" expression=\"Loop + 1\"/>"
                         "<variable name=\"RingA\" expression=\"RingB + 1\"/><variable name=\"RingB\" expression=\"RingA\"/>"));
    int previews = 0;
    b.Report.previewer = [&](TReport&) { ++previews; };
    b.Report.ShowReport();

    // One error naming the object's text, the report and the band kind; no pages, no preview.
    QCOMPARE(b.errors.size(), 1);
    const QString message = b.errors.first();
    QVERIFY2(message.contains(what), qPrintable(message));
    QVERIFY2(message.contains(QString::fromUtf8(text)), qPrintable(message));
    QVERIFY2(message.startsWith(QStringLiteral("Report")), qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("MasterData")), qPrintable(message));
    QVERIFY(b.Report.preparedReport().pages.empty());
    QCOMPARE(previews, 0);
}

void TestReportEngine::missingTemplate()
{
    fixture::Bound b;
    const QString path = b.dir.filePath(QStringLiteral("Moduli/Modula1.frf"));
    try {
        b.Report.LoadFromFile(path);
        QFAIL("loaded a missing file");
    } catch (const std::exception& e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Cannot open file ") + path);
    }
    QCOMPARE(b.errors, QStringList());
}

void TestReportEngine::malformedTemplateGivesOneBlankPage()
{
    fixture::Bound b;
    addRow(b.TabellaClienti, {{"Comune", "Roma"}});
    b.load(oneText("[Comune]"));   // a good template first: the bad one must replace it
    b.load("<report>\n  <page>\n    <band kind=\"Detail\" height=\"5\"/>", "bad.frf");
    QCOMPARE(b.errors.size(), 1);
    QVERIFY2(b.errors.first().startsWith(b.dir.filePath(QStringLiteral("bad.frf")) + QStringLiteral(": line 3, column ")),
             qPrintable(b.errors.first()));

    std::vector<PreparedPage> shown;
    b.Report.previewer = [&](TReport& r) { shown = r.preparedReport().pages; };
    b.Report.ShowReport();
    QCOMPARE(b.errors.size(), 1);
    QCOMPARE(shown.size(), std::size_t(1));
    QVERIFY(shown[0].items.empty());
    QCOMPARE(shown[0].sizeMm, QSizeF(210, 297));
}

void TestReportEngine::cursorPutBack()
{
    fixture::Bound b;
    for (const char* name : {"Anna", "Bruno", "Carla"})
        addRow(b.TabellaClienti, {{"Denominazione", name}});
    addRow(b.TabellaImpresa, {{"Impresa", "Rossi"}});
    addRow(b.TabellaImpresa, {{"Impresa", "Verdi"}});
    b.TabellaImpresa.first();

    // After a good build and after a failed one, each table's current row is the one it had.
    for (const char* text : {"[Denominazione]", "[Denominazione][Nonesuch]"}) {
        b.TabellaClienti.goTo(1);
        b.load(QByteArray(R"(<report><page>
          <band kind="MasterData" dataset="ReportImpresa" height="5"><text x="0" y="0" width="9" height="5">[Impresa]</text></band>
          <band kind="MasterData" height="5"><text x="0" y="0" width="9" height="5">)") + text + "</text></band></page></report>");
        b.Report.PrepareReport();
        QCOMPARE(b.TabellaClienti.recNo(), 1);
        QCOMPARE(b.TabellaImpresa.recNo(), 0);
        QCOMPARE(b.TabellaClienti.fieldByName("Denominazione").asString(), std::string("Bruno"));
    }
    QCOMPARE(b.errors.size(), 1);
}

void TestReportEngine::cancelKeepsFinishedPages()
{
    fixture::Bound b;
    for (int i = 1; i <= 5; ++i)
        addRow(b.TabellaClienti, {{"Id", i}});
    QList<int> seen;
    b.Report.progressFactory = [&] { return std::make_unique<StopAfter>(2, &seen); };
    // A summary (empty, on the last page) makes the report one that is built whole, with the
    // progress window.
    b.load(oneText("[Id]")
               .replace("height=\"10\"", "height=\"10\" newpage=\"true\"")
               .replace("</page>", "<band kind=\"ReportSummary\" height=\"0\"/></page>"));
    int shown = 0;
    b.Report.previewer = [&](TReport& r) { shown = r.pages().pageCount(); };
    b.Report.ShowReport();
    QCOMPARE(seen, (QList<int>{1, 2}));
    QCOMPARE(shown, 2);
    QCOMPARE(texts(b.Report.preparedReport().pages.at(1)), QStringList{"2"});
    QCOMPARE(b.errors, QStringList());
}

void TestReportEngine::pagesOnDemandAreTheWholeBuildsPages_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<int>("pageCount");
    QTest::addColumn<int>("startPage");   // of the third row, current before the build
    QTest::addColumn<int>("wholePasses"); // a whole build counts the pages first for [TotalPages]
    QTest::newRow("a page per row") << rowsBetweenHeaderAndFooter(true) << 5 << 2 << 2;
    QTest::newRow("two rows a page") << rowsBetweenHeaderAndFooter(false) << 3 << 1 << 2;
    QTest::newRow("the first row whatever its height")
        << oneText("[Row] [Id]").replace("height=\"10\"", "height=\"400\"") << 5 << 2 << 1;
    QTest::newRow("all rows on one page") << oneText("[Row] [Id]") << 1 << 0 << 1;
}

// Each page is built alone, when it is asked for, in any order, and comes out as the whole build
// makes it: its rows, its header and footer rows, its number and the page count.
void TestReportEngine::pagesOnDemandAreTheWholeBuildsPages()
{
    QFETCH(QByteArray, xml);
    QFETCH(int, pageCount);
    QFETCH(int, startPage);
    QFETCH(int, wholePasses);
    fixture::Bound b;
    int id = 40;
    for (const char* name : {"Anna", "Bruno", "Carla", "Dario", "Elena"})
        addRow(b.TabellaClienti, {{"Id", ++id}, {"Denominazione", name}});
    b.TabellaClienti.goTo(2);
    int asked = 0;
    b.Report.OnGetValue = [&](const QString&, QVariant&) { ++asked; };
    b.load(xml);

    QVERIFY2(b.Report.PreparePages(), qPrintable(b.errors.join('\n')));
    QVERIFY(b.Report.pagesOnDemand());
    report::PageSource& pages = b.Report.pages();
    QCOMPARE(pages.pageCount(), pageCount);
    QCOMPARE(b.Report.startPage(), startPage);
    QCOMPARE(pages.builtCount(), 1);
    QVERIFY(pages.isBuilt(startPage));
    QCOMPARE(b.TabellaClienti.recNo(), 2);

    std::vector<QByteArray> onDemand(static_cast<std::size_t>(pageCount));
    // The last page first, then the first, then the others from the end backwards.
    std::vector<int> order{pageCount - 1};
    for (int i = 0; i < pageCount - 1; ++i)
        order.push_back(i == 0 ? 0 : pageCount - 1 - i);
    for (int p : order)
        onDemand[std::size_t(p)] = pageBytes(pages.page(p));
    const int askedOnDemand = std::exchange(asked, 0);
    for (int p = 0; p < pageCount; ++p)
        onDemand[std::size_t(p)] = pageBytes(pages.page(p));
    // Each page was built once: asked again, no page asks the handler again, and all of them
    // asked it as often as one pass of a whole build.
    QCOMPARE(asked, 0);
    QCOMPARE(b.TabellaClienti.recNo(), 2);

    QVERIFY(b.Report.PrepareReport());
    QCOMPARE(askedOnDemand * wholePasses, asked);
    const auto& whole = b.Report.preparedReport().pages;
    QCOMPARE(whole.size(), std::size_t(pageCount));
    for (int p = 0; p < pageCount; ++p)
        QCOMPARE(onDemand[std::size_t(p)], pageBytes(whole[std::size_t(p)]));
    QCOMPARE(b.Report.startPage(), startPage);
    QCOMPARE(b.errors, QStringList());
}

void TestReportEngine::templatesNotToldFromTheRowsAreBuiltWhole_data()
{
    QTest::addColumn<QByteArray>("xml");
    const QByteArray band = R"(<band kind="MasterData" height="30" newpage="true"><text x="0" y="0" width="50" height="5">[Id]</text></band>)";
    const QByteArray title = R"(<band kind="ReportTitle" height="10"><text x="0" y="0" width="50" height="5">title</text></band>)";
    const QByteArray summary = R"(<band kind="ReportSummary" height="10"><text x="0" y="0" width="50" height="5">end</text></band>)";
    const QByteArray firm = R"(<band kind="MasterData" dataset="ReportImpresa" height="10"><text x="0" y="0" width="50" height="5">[Impresa]</text></band>)";
    QTest::newRow("a title") << "<report><page>" + title + band + "</page></report>";
    QTest::newRow("a summary") << "<report><page>" + band + summary + "</page></report>";
    QTest::newRow("two master bands") << "<report><page>" + firm + band + "</page></report>";
    QTest::newRow("two pages") << "<report><page>" + band + "</page><page>" + firm + "</page></report>";
    QTest::newRow("no band") << QByteArray("<report><page/></report>");
    QTest::newRow("bands of no height") << oneText("[Id]").replace("height=\"10\"", "height=\"0\"");
}

void TestReportEngine::templatesNotToldFromTheRowsAreBuiltWhole()
{
    QFETCH(QByteArray, xml);
    fixture::Bound b;
    addRow(b.TabellaImpresa, {{"Impresa", "Rossi"}});
    for (int id = 1; id <= 4; ++id)
        addRow(b.TabellaClienti, {{"Id", id}});
    b.TabellaClienti.goTo(3);
    b.load(xml);
    QVERIFY2(b.Report.PreparePages(), qPrintable(b.errors.join('\n')));
    QVERIFY(!b.Report.pagesOnDemand());
    std::vector<QByteArray> built;
    for (const PreparedPage& page : b.Report.preparedReport().pages)
        built.push_back(pageBytes(page));
    QCOMPARE(b.Report.pages().builtCount(), int(built.size()));
    // The preview opens on the first page that prints the current row.
    const int start = b.Report.startPage();
    QVERIFY(b.Report.PrepareReport());
    QCOMPARE(b.Report.preparedReport().pages.size(), built.size());
    for (std::size_t p = 0; p < built.size(); ++p)
        QCOMPARE(built[p], pageBytes(b.Report.preparedReport().pages[p]));
    if (QByteArray(QTest::currentDataTag()) == "a title")
        QCOMPARE(start, 4);   // the title stands alone on the first page
    QCOMPARE(b.TabellaClienti.recNo(), 3);
}

// A page that fails when it is built at last: the engine says why once, the pages are gone, and
// every later request fails without another box.
void TestReportEngine::pageOnDemandThatFailsIsSaidOnce()
{
    fixture::Bound b;
    for (const char* name : {"Anna", "Bruno", "Carla"})
        addRow(b.TabellaClienti, {{"Denominazione", name}});
    // A name of 96 characters makes the text longer than a text may be; the others do not.
    b.TabellaClienti.goTo(2);
    b.TabellaClienti.edit();
    b.TabellaClienti.fieldByName("Denominazione").setAsString(std::string(96, 'W'));
    b.TabellaClienti.post();
    b.TabellaClienti.goTo(0);
    b.load(oneText(QByteArray("[Denominazione]").repeated(1100)).replace("height=\"10\"", "height=\"10\" newpage=\"true\""));
    QVERIFY2(b.Report.PreparePages(), qPrintable(b.errors.join('\n')));
    report::PageSource& pages = b.Report.pages();
    QCOMPARE(pages.pageCount(), 3);
    QVERIFY(!pages.page(1).items.empty());
    QVERIFY_THROWS_EXCEPTION(report::BuildFailed, pages.page(2));
    QCOMPARE(b.errors.size(), 1);
    QVERIFY2(b.errors[0].contains(QStringLiteral("a text longer than 100000 characters")), qPrintable(b.errors[0]));
    QCOMPARE(pages.builtCount(), 0);
    QVERIFY_THROWS_EXCEPTION(report::BuildFailed, pages.page(0));
    QCOMPARE(b.errors.size(), 1);
    QCOMPARE(b.TabellaClienti.recNo(), 0);

    // Rows removed after the pages were readied: the pages no longer match the rows.
    b.errors.clear();
    QVERIFY(b.Report.PreparePages());
    b.TabellaClienti.goTo(2);
    b.TabellaClienti.deleteRecord();
    QVERIFY_THROWS_EXCEPTION(report::BuildFailed, b.Report.pages().page(1));
    QCOMPARE(b.errors, QStringList{QStringLiteral("Report: the rows of ReportClienti changed after the report was prepared")});
}

void TestReportEngine::cancelInsideOneLongPage()
{
    // Bands of no height never fill the page: every row lands on one page.
    fixture::Bound b;
    for (int i = 1; i <= 500; ++i)
        addRow(b.TabellaClienti, {{"Id", i}});
    const QByteArray band = oneText("[Id]").replace("height=\"10\"", "height=\"0\"");
    for (const QByteArray& xml : {band, QByteArray(band).replace("[Id]", "[Id]/[TotalPages]")}) {
        CancelCounts counts;
        b.Report.progressFactory = [&] { return std::make_unique<CancelInsidePage>(50, &counts); };
        b.load(xml);
        QVERIFY(b.Report.PrepareReport());
        // Asked while the page was being filled and stopped there, also in the pass that
        // counts the pages; the page cut short is not shown.
        QCOMPARE(counts.asked, 50);
        QCOMPARE(counts.pages, 0);
        QVERIFY(b.Report.preparedReport().pages.empty());
        QCOMPARE(b.errors, QStringList());
    }
}

void TestReportEngine::pageOnDemandAfterACancelAnywhere_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<int>("pageCount");
    QTest::newRow("a page per row") << rowsBetweenHeaderAndFooter(true) << 5;
    QTest::newRow("two rows a page") << rowsBetweenHeaderAndFooter(false) << 3;
}

// A cancel seen at any moment of a page's build, in its header, a row or its footer: the pages
// built afterwards, that one included, are those of a build that was never cancelled.
void TestReportEngine::pageOnDemandAfterACancelAnywhere()
{
    QFETCH(QByteArray, xml);
    QFETCH(int, pageCount);
    fixture::Bound b;
    int id = 40;
    for (const char* name : {"Anna", "Bruno", "Carla", "Dario", "Elena"})
        addRow(b.TabellaClienti, {{"Id", ++id}, {"Denominazione", name}});
    b.TabellaClienti.goTo(0);   // the preview opens on the first page; pages 2 and 3 are built later
    b.load(xml);
    QVERIFY(b.Report.PrepareReport());
    std::vector<QByteArray> whole;
    for (const PreparedPage& page : b.Report.preparedReport().pages)
        whole.push_back(pageBytes(page));
    QCOMPARE(int(whole.size()), pageCount);

    int moments = 0;
    for (int at = 1;; ++at) {
        QVERIFY2(b.Report.PreparePages(), qPrintable(b.errors.join('\n')));
        report::PageSource& pages = b.Report.pages();
        CancelCounts counts;
        CancelInsidePage progress(at, &counts);
        const bool finished = pages.build({1, 2}, &progress);
        QCOMPARE(pages.isBuilt(1), finished || counts.pages > 0);
        for (int p = pageCount - 1; p >= 0; --p)
            QVERIFY2(pageBytes(pages.page(p)) == whole[std::size_t(p)],
                     qPrintable(QStringLiteral("page %1 after a cancel at %2").arg(p + 1).arg(at)));
        QCOMPARE(b.TabellaClienti.recNo(), 0);
        if (finished)
            break;
        ++moments;
    }
    QVERIFY2(moments >= 6, qPrintable(QString::number(moments)));
    QCOMPARE(b.errors, QStringList());
}

// A PDF of pages built on demand holds one page at a time that nobody had asked for before: those
// go once written, those built before (the preview's) stay; the file has every page.
void TestReportEngine::pdfLetsGoOfThePagesItBuilt()
{
    fixture::Bound b;
    for (int id = 1; id <= 6; ++id)
        addRow(b.TabellaClienti, {{"Id", id}});
    b.TabellaClienti.goTo(1);
    b.load(oneText("[Id]").replace("height=\"10\"", "height=\"10\" newpage=\"true\""));
    QVERIFY(b.Report.PreparePages());
    report::PageSource& pages = b.Report.pages();
    QVERIFY(pages.build({4}));
    const QString path = b.dir.filePath(QStringLiteral("all.pdf"));
    report::writePdf(pages, path);
    QCOMPARE(pages.builtCount(), 2);
    QVERIFY(pages.isBuilt(1) && pages.isBuilt(4));
    QStringList words;
    for (const PdfPage& page : pdfWords(path))
        for (const PdfWord& w : page)
            words << w.text;
    QCOMPARE(words, (QStringList{"1", "2", "3", "4", "5", "6"}));
    // Asked for again, a page let go is built again, as before.
    QCOMPARE(texts(pages.page(5)), QStringList{"6"});
    QCOMPARE(b.errors, QStringList());
}

void TestReportEngine::variablesWorkedOutOncePerRow()
{
    // Each variable names the one before twice: worked out anew at each mention, the last
    // would cost 2^60 steps. The handler sees each mention, so it counts the work.
    QByteArray variables = "<variable name=\"V0\" expression=\"Id\"/>";
    for (int i = 1; i <= 60; ++i)
        variables += QStringLiteral("<variable name=\"V%1\" expression=\"IF(V%2 = V%2, V%2 + 1, 0)\"/>")
                         .arg(i)
                         .arg(i - 1)
                         .toUtf8();
    fixture::Bound b;
    addRow(b.TabellaClienti, {{"Id", 1}});
    addRow(b.TabellaClienti, {{"Id", 100}});
    int asked = 0;
    b.Report.OnGetValue = [&](const QString&, QVariant&) { ++asked; };
    b.load(oneText("[V60] [v60]", variables));
    QVERIFY2(b.Report.PrepareReport(), qPrintable(b.errors.join('\n')));
    // Worked out again for the second row, not taken over from the first.
    QCOMPARE(texts(b.Report.preparedReport().pages.at(0)), (QStringList{"61 61", "160 160"}));
    QVERIFY2(asked < 1000, qPrintable(QString::number(asked)));
}

void TestReportEngine::doublingTextStops()
{
    QByteArray variables = "<variable name=\"T0\" value=\"ab\"/>";
    for (int i = 1; i <= 64; ++i)
        variables += QStringLiteral("<variable name=\"T%1\" expression=\"T%2 + T%2\"/>").arg(i).arg(i - 1).toUtf8();
    fixture::Bound b;
    addRow(b.TabellaClienti, {{"Id", 1}});
    b.load(oneText("[T40]", variables));
    QVERIFY(!b.Report.PrepareReport());
    // T16 is the first to pass 100 000 characters (2 * 2^16).
    QCOMPARE(b.errors.size(), 1);
    QVERIFY2(b.errors.first().contains(QStringLiteral("the variable \"T16\" makes a text longer than 100000 characters")),
             qPrintable(b.errors.first()));

    // Many mentions of a long text in one object stop there too.
    b.errors.clear();
    b.load(oneText(QByteArray("[T15]").repeated(4), variables));
    QVERIFY(!b.Report.PrepareReport());
    QVERIFY2(b.errors.value(0).contains(QStringLiteral("a text longer than 100000 characters in the object")),
             qPrintable(b.errors.value(0)));

    // Many long texts, each below the cap: in the objects of one page, or in the variables.
    QByteArray objects, many = variables;
    for (int i = 0; i < 20; ++i) {
        objects += "<text x=\"0\" y=\"0\" width=\"9\" height=\"9\">[T15]</text>";
        many += QStringLiteral("<variable name=\"W%1\" expression=\"T15 + '%1'\"/>").arg(i).toUtf8();
    }
    b.errors.clear();
    b.load("<report>" + variables + "<page><band kind=\"MasterData\" height=\"9\">" + objects + "</band></page></report>");
    QVERIFY(!b.Report.PrepareReport());
    QVERIFY2(b.errors.value(0).contains(QStringLiteral("page 1 holds more than 100000 characters of text")),
             qPrintable(b.errors.value(0)));
    QByteArray all = "[W0]";
    for (int i = 1; i < 20; ++i)
        all += "[IF(W" + QByteArray::number(i) + " = '', 'a', 'b')]";
    b.errors.clear();
    b.load(oneText(all, many));
    QVERIFY(!b.Report.PrepareReport());
    QVERIFY2(b.errors.value(0).contains(QStringLiteral("the variables make more than 1000000 characters of text")),
             qPrintable(b.errors.value(0)));
}

void TestReportEngine::longExpressionQuotedShort()
{
    fixture::Bound b;
    addRow(b.TabellaClienti, {{"Id", 1}});
    for (const QByteArray& text : {"[" + QByteArray(100000, '(') + "]", "[Id + " + QByteArray(5000, 'x') + "]"}) {
        b.errors.clear();
        b.load(oneText(text));
        QVERIFY(!b.Report.PrepareReport());
        QCOMPARE(b.errors.size(), 1);
        // The expression and the object each quoted up to 80 characters.
        QVERIFY2(b.errors.first().size() < 400, qPrintable(b.errors.first().left(400)));
        QVERIFY2(b.errors.first().contains(QStringLiteral("...")), qPrintable(b.errors.first()));
    }
}

void TestReportEngine::onePageIsBounded_data()
{
    QTest::addColumn<QByteArray>("variables");
    QTest::addColumn<QByteArray>("objects");   // of a band 0 mm high: every row lands on page 1
    QTest::addColumn<QString>("what");

    const QByteArray text = "<text x=\"0\" y=\"0\" width=\"50\" height=\"5\">";
    QByteArray lines;
    for (int i = 0; i < 3000; ++i)
        lines += "<line x1=\"0\" y1=\"0\" x2=\"9\" y2=\"0\"/>";
    QTest::newRow("objects") << QByteArray() << lines
                             << QStringLiteral("Report: page 1 holds more than 10000 objects, at a line of the MasterData band");
    QTest::newRow("text") << QByteArray() << QByteArray(text + "[Denominazione][Denominazione]</text>")
                          << QStringLiteral("Report: page 1 holds more than 100000 characters of text, at the object "
                                            "\"[Denominazione][Denominazione]\" of the MasterData band");
    QByteArray sum = "1";
    while (sum.size() < 1990)
        sum += " + 1";
    QTest::newRow("expressions") << QByteArray() << QByteArray(text + "[" + sum + "]</text>").repeated(20)
                                 << QStringLiteral("Report: page 1 works out more than 100000 characters of names and "
                                                   "expressions, at the object \"[1 + 1 + 1");
    QTest::newRow("expressions of variables")
        << QByteArray("<variable name=\"Sum\" expression=\"" + sum + "\"/>") << QByteArray(text + "[Sum]</text>")
        << QStringLiteral("Report: page 1 works out more than 100000 characters of names and expressions, at the "
                          "object \"[Sum]\" of the MasterData band");
    QTest::newRow("one long expression")
        << QByteArray() << QByteArray(text + "[" + sum + " + 1 + 1 + 1]</text>")
        << QStringLiteral("Report: an expression longer than 2000 characters in the object \"[1 + 1");
    // Boxes that no size fits: each costs a search down to the floor.
    QTest::newRow("fitting") << QByteArray()
                             << QByteArray("<text x=\"0\" y=\"0\" width=\"1\" height=\"1\" size=\"500\" minsize=\"1\" "
                                           "fit=\"wrap\">[Denominazione] [Row]</text>")
                             << QStringLiteral("Report: page 1 takes too long to fit its texts in their boxes (more than "
                                               "1000000 characters laid out), at the object \"[Denominazione] [Row]\" of "
                                               "the MasterData band");
    // Each fill over the whole sheet costs drawing it.
    QTest::newRow("fills") << QByteArray()
                           << QByteArray("<rect x=\"-10\" y=\"-10\" width=\"300\" height=\"400\" fill=\"#eeeeee\"/>")
                           << QStringLiteral("Report: page 1 covers more than 20 times its area with fills and pictures, "
                                             "at a rectangle of the MasterData band");
}

// However many rows, objects, texts and expressions a template asks for, one page stops with a
// message naming what is too large before it takes more than a moment or much memory.
void TestReportEngine::onePageIsBounded()
{
    QFETCH(QByteArray, variables);
    QFETCH(QByteArray, objects);
    QFETCH(QString, what);
    fixture::Bound b;
    for (int i = 0; i < 4000; ++i)
        addRow(b.TabellaClienti, {{"Denominazione", "CONDOMINIO PARCO DEI CILIEGI"}});
    b.load("<report>" + variables + "<page><band kind=\"MasterData\" height=\"0\">" + objects + "</band></page></report>");
    QVERIFY(!b.Report.PrepareReport());
    QCOMPARE(b.errors.size(), 1);
    QVERIFY2(b.errors.first().startsWith(what), qPrintable(b.errors.first()));
}

void TestReportEngine::dateHasFourDigitYear()
{
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::Italian, QLocale::Italy));
    fixture::Bound b;
    addRow(b.TabellaClienti, {{"Id", 1}});
    b.load(oneText("[Date]"));
    const bool built = b.Report.PrepareReport();
    const QDate today = QDate::currentDate();
    QLocale::setDefault(before);
    QVERIFY(built);
    // Italian short dates have a two-digit year; the program always shows four.
    QCOMPARE(texts(b.Report.preparedReport().pages.at(0)), QStringList{today.toString(QStringLiteral("dd/MM/yyyy"))});
}

void TestReportEngine::outOfMemorySaidPlainly()
{
    fixture::Bound b;
    addRow(b.TabellaClienti, {{"Id", 1}});
    b.Report.OnGetValue = [](const QString&, QVariant&) { throw std::bad_alloc(); };
    b.load(oneText("[Id]"));
    QVERIFY(!b.Report.PrepareReport());
    QCOMPARE(b.errors, QStringList{QStringLiteral("There is not enough memory to build the report")});
    QVERIFY(b.Report.preparedReport().pages.empty());
}

QTEST_MAIN(TestReportEngine)
#include "tst_report_engine.moc"

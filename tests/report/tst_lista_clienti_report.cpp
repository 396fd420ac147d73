// The main window's report: the check-box answers come from the row being printed, and a print
// leaves the customer the user had selected as the current one, so that "Modifica" afterwards
// changes that customer and no other.

#include "app/ProgramFixture.h"
#include "app/UserInput.h"

#include <QLineEdit>
#include <QPushButton>

// Prepares the report from inside the main window and checks both directions of its tie to the
// customer table: the printed rows drive the check-box fields, and printing leaves the table's
// current row where it was. Both tests write their tables and template through ProgramFixture
// before starting the window, then load the template and prepare it.
class TestListaClientiReport : public QObject {
    Q_OBJECT
private slots:
    void answersFollowThePrintedRow();
    void modificaAfterPrintChangesTheSelectedCustomer();
};

namespace {

// The band starts a new page for each row, so page index and customer index agree in the checks.
void writeTemplate(ProgramFixture& f, const QByteArray& text)
{
    f.writeFile(QStringLiteral("Moduli/Modula1.frf"),
                "<report><page><band kind=\"MasterData\" height=\"10\" newpage=\"true\"><text x=\"0\" y=\"0\" "
                "width=\"90\" height=\"5\">" + text + "</text></band></page></report>");
}

QString firstText(const report::PreparedPage& page)
{
    for (const report::PageItem& item : page.items)
        if (const auto* t = std::get_if<report::TextItem>(&item))
            return t->text;
    return {};
}

} // namespace

void TestListaClientiReport::answersFollowThePrintedRow()
{
    ProgramFixture f;
    f.writeClienti({{1, "Alfa", "", "", ""}, {2, "Beta", "", "", ""}});
    f.writeImpresa({{"NumeroAlbo", "AL-7"}});
    writeTemplate(f, "[Denominazione] [CbUso1][CbUso2] [CbIscrittaAlbo][CbIscrittaRegistro]");
    TListaClienti& w = f.start(false);
    w.TabellaClienti.first();
    w.TabellaClienti.edit();
    // Only Alfa gets Uso 1, so the two rows must give different answers.
    w.TabellaClienti.fieldByName("Uso").setAsInteger(1);
    w.TabellaClienti.post();

    w.Report.LoadFromFile(w.modulePath());
    QVERIFY(w.Report.PrepareReport());
    const auto& pages = w.Report.preparedReport().pages;
    QCOMPARE(pages.size(), std::size_t(2));
    // An unticked box prints a space. Alfa, with Uso 1, gives " x" for the two uses and Beta gives
    // "x "; both end in "x " because only NumeroAlbo is filled in.
    QCOMPARE(firstText(pages[0]), QStringLiteral("Alfa  x x "));
    QCOMPARE(firstText(pages[1]), QStringLiteral("Beta x  x "));
    QCOMPARE(w.Report.Title, QStringLiteral("Dichiarazione"));
}

void TestListaClientiReport::modificaAfterPrintChangesTheSelectedCustomer()
{
    ProgramFixture f;
    f.writeClienti({{1, "Alfa", "Via A", "Roma", "01"}, {2, "Beta", "Via B", "Bari", "02"},
                    {3, "Gamma", "Via C", "Como", "03"}});
    writeTemplate(f, "[Denominazione]");
    TListaClienti& w = f.start();
    // Row 1 is Beta, counted from 0. A middle row is neither where a print starts nor where it
    // ends.
    clickRow(w.GrigliaClienti, 1, 0);
    QCOMPARE(w.TabellaClienti.recNo(), 1);

    w.Report.LoadFromFile(w.modulePath());
    QVERIFY(w.Report.PrepareReport());
    QCOMPARE(w.Report.preparedReport().pages.size(), std::size_t(3));
    QCOMPARE(w.TabellaClienti.recNo(), 1);
    QCOMPARE(w.GrigliaClienti->currentIndex().row(), 1);

    w.EditDenominazione->setText(QStringLiteral("Beta nuova"));
    QTest::mouseClick(w.BtnModifica, Qt::LeftButton);
    QCOMPARE(f.errors, QStringList());
    // Read back from the saved file, so the change must have reached the disk and not only the
    // table in memory.
    auto saved = f.readClienti();
    QVERIFY(saved);
    const std::vector<ClienteRow> rows = ProgramFixture::rowsOf(*saved);
    QCOMPARE(rows.size(), std::size_t(3));
    QCOMPARE(rows[0].denominazione, QStringLiteral("Alfa"));
    QCOMPARE(rows[1].denominazione, QStringLiteral("Beta nuova"));
    QCOMPARE(rows[2].denominazione, QStringLiteral("Gamma"));
}

QTEST_MAIN(TestListaClientiReport)
#include "tst_lista_clienti_report.moc"

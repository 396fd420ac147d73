// The main window driven as a user drives it: start-up, the edit boxes, the grid and the
// customer commands, with the files checked through the store.

#include "app/Application.h"
#include "app/DialogDriver.h"
#include "app/ProgramFixture.h"
#include "forms/TDatiTitolare.h"
#include "app/UserInput.h"
#include "report/Cp1252.h"

#include "store/Backup.h"
#include "store/SafeSave.h"
#include "store/TableSchemas.h"

#include "ui/TextBox.h"

#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QTimer>
#include <QLabel>
#include <QLineEdit>
#include <QClipboard>
#include <QDate>
#include <QDir>
#include <QLocale>
#include <QDialog>
#include <QDialogButtonBox>
#include <QMenu>
#include <QTranslator>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>

#include <cerrno>

Q_DECLARE_METATYPE(std::vector<ClienteRow>)

namespace {

const ClienteRow c1{1, "Rossi Mario", "Via Roma 1", "Torino", "011 111"};
const ClienteRow c2{2, "Bianchi Srl", "Corso Francia 2", "Rivoli", "011 222"};
const ClienteRow c3{3, "Verdi Luca", "Piazza Castello 3", "Chieri", "011 333"};
const QByteArray brokenFile("not a table file at all");

QStringList editBoxes(TListaClienti& w)
{
    return {w.EditDenominazione->text(), w.EditIndirizzo->text(), w.EditComune->text(), w.EditTelefono->text()};
}

QStringList textsOf(const ClienteRow& r)
{
    return {r.denominazione, r.indirizzo, r.comune, r.telefono};
}

ClienteRow withId(ClienteRow r, std::optional<int> id)
{
    r.id = id;
    return r;
}

void typeCustomer(TListaClienti& w, const ClienteRow& r)
{
    const QList<QLineEdit*> edits{w.EditDenominazione, w.EditIndirizzo, w.EditComune, w.EditTelefono};
    const QStringList texts = textsOf(r);
    for (int i = 0; i < edits.size(); ++i) {
        edits[i]->clear();
        for (QChar ch : texts[i]) {
            if (ch.unicode() < 128) {
                QTest::keyClick(edits[i], ch.toLatin1());
            } else {   // QTest types ASCII only; a key event carrying the text types the rest
                QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
                QApplication::sendEvent(edits[i], &press);
            }
        }
    }
}

void clickCell(TListaClienti& w, int row, int column)
{
    QTableView* grid = w.GrigliaClienti;
    const QRect cell = grid->visualRect(grid->model()->index(row, column));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
}

void clickIndicator(TListaClienti& w, int row)
{
    QHeaderView* indicator = w.GrigliaClienti->verticalHeader();
    const int y = indicator->sectionViewportPosition(row) + indicator->sectionSize(row) / 2;
    QTest::mouseClick(indicator->viewport(), Qt::LeftButton, {}, QPoint(indicator->width() / 2, y));
}

std::vector<ClienteRow> memoryRows(TListaClienti& w)
{
    return ProgramFixture::rowsOf(w.TabellaClienti);
}

std::vector<ClienteRow> fileRows(ProgramFixture& f)
{
    QString error;
    auto table = f.readClienti(&error);
    if (!table) {
        qWarning("Clienti.dat unreadable: %s", qPrintable(error));
        return {};
    }
    return ProgramFixture::rowsOf(*table);
}

// The grid shows the table's current row as its selected row and marks it in the indicator column.
bool gridShowsCursor(TListaClienti& w)
{
    const int row = w.TabellaClienti.recNo();
    QTableView* grid = w.GrigliaClienti;
    const QModelIndexList selected = grid->selectionModel()->selectedRows();
    const QString marker = grid->model()->headerData(row, Qt::Vertical).toString();
    return grid->currentIndex().row() == row && selected.size() == 1 && selected.first().row() == row
        && marker == TSourceClienti::currentRowMarker();
}

} // namespace

class TstListaClienti : public QObject {
    Q_OBJECT
private slots:
    void noMatchStaysReadableInEveryColourScheme();
    void creationStep_data();
    void creationStep();
    void keyboardEntry();
    void addingCustomers();
    void numberingAcrossDeletesAndRestart();
    void modificaOnEmptyTableAddsTheFirstCustomer();
    void modificaWritesBoxesIntoCurrentRow();
    void boxesOfAnotherCustomerChangeNothing_data();
    void boxesOfAnotherCustomerChangeNothing();
    void eliminaEmptiesTheBoxes();
    void statusLineMovesNothing_data();
    void statusLineMovesNothing();
    void eliminaOnEmptyTable();
    void ctrlDelete_data();
    void ctrlDelete();
    void gridClicksAndCursor();
    void otherMouseButtonsPickNoRow();
    void pastedBreaksAndUnstorableCharacters();
    void noteLetsTheNextClickThrough();
    void searchBox();
    void textsFromOtherHands();
    void gridKeyboardMoves_data();
    void gridKeyboardMoves();
    void saveFailsWhenTabelleCannotBeCreated();
    void unreadableCustomerFileIsKeptBeforeTheFirstSave();
    void unreadableFileRemovedBeforeTheFirstSaveIsNotKept();
    void damagedCustomerFileTellsWhatWasRead();
    void damagedDefinitionsAreKeptAsideAtTheFirstSave_data();
    void damagedDefinitionsAreKeptAsideAtTheFirstSave();
    void partialLoadNumbersAfterTheHighestId();
    void clockBehindTheNewestBackupIsToldOnce();
    void dailyBackupBeforeTheFirstSave();
    void windowControlsAndFocus();
    void qtTextsInTheSystemLanguage_data();
    void qtTextsInTheSystemLanguage();
    void gridHeadersKeepTheirSizes_data();
    void gridHeadersKeepTheirSizes();
    void dateTimeTextFollowsTheUsersSettings_data();
    void dateTimeTextFollowsTheUsersSettings();
};

// ------------------------------------------------------------------------------------------
// Creation step

enum class FirmFile { None, Good, Broken };
Q_DECLARE_METATYPE(FirmFile)

void TstListaClienti::creationStep_data()
{
    QTest::addColumn<FirmFile>("firm");
    QTest::addColumn<bool>("writeCustomers");
    QTest::addColumn<std::vector<ClienteRow>>("customers");
    QTest::addColumn<bool>("customersBroken");
    QTest::addColumn<int>("counter");
    QTest::addColumn<QStringList>("boxes");

    const std::vector<ClienteRow> none;
    const QStringList empty{"", "", "", ""};
    QTest::newRow("first start, no Tabelle") << FirmFile::None << false << none << false << 0 << empty;
    QTest::newRow("ids 1 2 5: counter 5, first row shown")
        << FirmFile::None << true << std::vector{c1, c2, withId(c3, 5)} << false << 5 << textsOf(c1);
    QTest::newRow("ids 7 then 3: the highest") << FirmFile::None << true
                                               << std::vector{withId(c1, 7), c3} << false << 7 << textsOf(c1);
    QTest::newRow("ids 2 3 1: the highest") << FirmFile::None << true
                                            << std::vector{withId(c1, 2), withId(c2, 3), withId(c3, 1)} << false << 3
                                            << textsOf(c1);
    QTest::newRow("last row without id") << FirmFile::None << true << std::vector{c1, withId(c2, std::nullopt)}
                                         << false << 1 << textsOf(c1);
    QTest::newRow("field definitions, no rows") << FirmFile::None << true << none << false << 0 << empty;
    QTest::newRow("firm file only") << FirmFile::Good << false << none << false << 0 << empty;
    QTest::newRow("customer file unreadable") << FirmFile::Good << false << none << true << 0 << empty;
    QTest::newRow("firm file unreadable, customers still load")
        << FirmFile::Broken << true << std::vector{c1, c2} << false << 2 << textsOf(c1);
}

void TstListaClienti::creationStep()
{
    QFETCH(FirmFile, firm);
    QFETCH(bool, writeCustomers);
    QFETCH(std::vector<ClienteRow>, customers);
    QFETCH(bool, customersBroken);
    QFETCH(int, counter);
    QFETCH(QStringList, boxes);

    ProgramFixture f;
    QStringList expectedErrors;
    if (firm == FirmFile::Good)
        f.writeImpresa({{"Impresa", "Impianti Gas Snc"}});
    if (firm == FirmFile::Broken) {
        f.writeFile("Tabelle/Titolare.dat", brokenFile);
        QString error;
        QVERIFY(!f.readImpresa(&error));
        expectedErrors << error + "\nIl file dei dati dell'impresa " + f.path("Tabelle/Titolare.dat") +
                              " non si è potuto leggere per intero. I dati dell'impresa potrebbero essere incompleti. "
                              "Il file non sarà sovrascritto: al primo salvataggio il suo contenuto sarà conservato a "
                              "parte.";
    }
    if (writeCustomers)
        f.writeClienti(customers);
    if (customersBroken) {
        f.writeFile("Tabelle/Clienti.dat", brokenFile);
        QString error;
        QVERIFY(!f.readClienti(&error));
        expectedErrors << error + "\nIl file dei clienti " + f.path("Tabelle/Clienti.dat") +
                              " non si è potuto leggere per intero. L'elenco mostra i clienti letti (0) e potrebbe "
                              "essere incompleto. Il file non sarà sovrascritto: al primo salvataggio il suo contenuto "
                              "sarà conservato a parte.";
    }

    TListaClienti& w = f.start();
    QCOMPARE(f.errors, expectedErrors);
    QCOMPARE(w.customerCounter(), counter);
    QCOMPARE(editBoxes(w), boxes);
    QVERIFY(sameRows(memoryRows(w), customersBroken ? std::vector<ClienteRow>{} : customers));
    QCOMPARE(w.GrigliaClienti->model()->rowCount(), customersBroken ? 0 : int(customers.size()));
    if (!customers.empty()) {
        QCOMPARE(w.TabellaClienti.recNo(), 0);
        QVERIFY(gridShowsCursor(w));
    }
    QCOMPARE(w.TabellaImpresa.recordCount(), firm == FirmFile::Good ? 1 : 0);
    if (firm == FirmFile::Good)
        QCOMPARE(report::fromCp1252(w.TabellaImpresa.fieldByName("Impresa").asString()), QString("Impianti Gas Snc"));
    QVERIFY(!QFileInfo::exists(f.path("Moduli")));
}

// ------------------------------------------------------------------------------------------
// Commands

// Enter in an edit box or in the grid clicks "Aggiungi"; on a focused push button it clicks that button.
void TstListaClienti::keyboardEntry()
{
    ProgramFixture f;
    f.writeClienti({c1, c2, withId(c3, 5)});
    TListaClienti& w = f.start();
    QCOMPARE(QApplication::focusWidget(), w.EditDenominazione);

    const ClienteRow typed{std::nullopt, QString::fromUtf8("Caffè Torinese"), "Via Po 4", "Torino", "011 444"};
    typeCustomer(w, typed);
    QTest::keyClick(w.EditTelefono, Qt::Key_Return);
    QVERIFY(sameRows(fileRows(f), {c1, c2, withId(c3, 5), withId(typed, 6)}));
    QCOMPARE(w.TabellaClienti.recNo(), 3);
    QVERIFY(gridShowsCursor(w));

    w.GrigliaClienti->setFocus();
    QTest::keyClick(w.GrigliaClienti, Qt::Key_Enter);
    QVERIFY(sameRows(fileRows(f), {c1, c2, withId(c3, 5), withId(typed, 6), withId(typed, 7)}));

    typeCustomer(w, c1);
    w.BtnModifica->setFocus();
    QTest::keyClick(w.BtnModifica, Qt::Key_Return);
    QVERIFY(sameRows(fileRows(f), {c1, c2, withId(c3, 5), withId(typed, 6), withId(c1, 7)}));
    QVERIFY(f.errors.isEmpty());
}

void TstListaClienti::addingCustomers()
{
    ProgramFixture f;
    TListaClienti& w = f.start();

    // Empty boxes on a first start: the directory and the file appear, no error.
    click(w.BtnAggiungi);
    QVERIFY(f.errors.isEmpty());
    QVERIFY(QFileInfo(f.path("Tabelle")).isDir());
    QVERIFY(sameRows(fileRows(f), {{1, "", "", "", ""}}));
    QCOMPARE(w.GrigliaClienti->model()->index(0, 0).data().toString(), QString("1"));

    // Long texts stop at the field sizes as they are typed; the same texts twice give two
    // customers.
    const ClienteRow longOne{std::nullopt, QString(100, u'D'), QString(40, u'I'), QString(33, u'C'),
                             "0123456789012345678"};
    typeCustomer(w, longOne);
    const ClienteRow stored{std::nullopt, QString(96, u'D'), QString(32, u'I'), QString(32, u'C'),
                            "0123456789012345"};
    QCOMPARE(editBoxes(w), textsOf(stored));
    click(w.BtnAggiungi);
    click(w.BtnAggiungi);
    QVERIFY(sameRows(fileRows(f), {{1, "", "", "", ""}, withId(stored, 2), withId(stored, 3)}));
    QCOMPARE(editBoxes(w), textsOf(stored));   // the boxes keep what was typed
    QCOMPARE(w.GrigliaClienti->model()->rowCount(), 3);
    QCOMPARE(w.TabellaClienti.recNo(), 2);
    QVERIFY(gridShowsCursor(w));
}

void TstListaClienti::numberingAcrossDeletesAndRestart()
{
    ProgramFixture f;
    {
        TListaClienti& w = f.start();
        for (const ClienteRow& c : {c1, c2, c3}) {
            typeCustomer(w, c);
            click(w.BtnAggiungi);
        }
        click(w.BtnElimina);   // customer 3, the current row
        typeCustomer(w, c3);
        click(w.BtnAggiungi);  // a number freed by a deletion is not given again
        QVERIFY(sameRows(fileRows(f), {c1, c2, withId(c3, 4)}));
        click(w.BtnElimina);   // customer 4
        QVERIFY(sameRows(fileRows(f), {c1, c2}));
        QCOMPARE(w.customerCounter(), 4);
    }
    // After a restart the number comes from the highest number in the file.
    TListaClienti& w = f.start();
    QCOMPARE(w.customerCounter(), 2);
    click(w.BtnAggiungi);
    QVERIFY(sameRows(fileRows(f), {c1, c2, withId(c1, 3)}));
    QVERIFY(f.errors.isEmpty());

    // The largest number is followed by the smallest, without undefined arithmetic.
    ProgramFixture top;
    top.writeClienti({withId(c1, 2147483647)});
    TListaClienti& t = top.start();
    click(t.BtnAggiungi);
    QVERIFY(sameRows(fileRows(top), {withId(c1, 2147483647), withId(c1, -2147483647 - 1)}));
}

void TstListaClienti::modificaOnEmptyTableAddsTheFirstCustomer()
{
    ProgramFixture f;
    TListaClienti& w = f.start();
    typeCustomer(w, c2);
    click(w.BtnModifica);
    QVERIFY(f.errors.isEmpty());
    // Numbered as "Aggiungi" would: a declaration is archived by its customer's number.
    QVERIFY(sameRows(fileRows(f), {withId(c2, 1)}));
    QCOMPARE(w.customerCounter(), 1);
    const QAbstractItemModel* model = w.GrigliaClienti->model();
    QCOMPARE(model->index(0, 0).data().toString(), QStringLiteral("1"));
    QCOMPARE(model->index(0, 1).data().toString(), c2.denominazione);
    QCOMPARE(model->index(0, 0).data(Qt::TextAlignmentRole).toInt() & Qt::AlignRight, int(Qt::AlignRight));
}

// "Modifica" writes the boxes into the customer they were filled from, keeping its other fields.
void TstListaClienti::modificaWritesBoxesIntoCurrentRow()
{
    ProgramFixture f;
    f.writeClienti({c1, c2, c3});
    TListaClienti& w = f.start();
    // A declaration field of customer 2 must survive the change.
    w.TabellaClienti.goTo(1);
    w.TabellaClienti.edit();
    w.TabellaClienti.fieldByName("Uso").setAsInteger(2);
    w.TabellaClienti.post();

    clickCell(w, 1, 1);
    QCOMPARE(editBoxes(w), textsOf(c2));
    typeInto(w.EditTelefono, "011 999");
    click(w.BtnModifica);
    ClienteRow changed = c2;
    changed.telefono = "011 999";
    QVERIFY(sameRows(fileRows(f), {c1, changed, c3}));
    auto saved = f.readClienti();
    QVERIFY(saved);
    QCOMPARE(saved->asIntegerAt(1, saved->findField("Uso")), 2);
    QVERIFY(f.errors.isEmpty());
}

// However the boxes came to show another customer than the current one (the grid moved by the
// keyboard or by a search while the boxes held typing, the customer deleted), "Modifica" and
// "Elimina" change nothing and a note says why; a click on the customer makes them act again.
void TstListaClienti::boxesOfAnotherCustomerChangeNothing_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("note");
    const QString other = "I campi mostrano il cliente n. 2 Bianchi Srl, non quello scelto nell'elenco (n. 3 Verdi "
                          "Luca)";
    QTest::newRow("down arrow") << "arrow" << other;
    QTest::newRow("search with typing kept") << "search" << other;
    QTest::newRow("Ctrl+Delete") << "ctrl-delete"
                                 << "I campi non mostrano il cliente scelto nell'elenco (n. 3 Verdi Luca)";
    QTest::newRow("Elimina") << "elimina"
                             << "I campi non mostrano il cliente scelto nell'elenco (n. 3 Verdi Luca)";
}

void TstListaClienti::boxesOfAnotherCustomerChangeNothing()
{
    QFETCH(QString, how);
    QFETCH(QString, note);
    ProgramFixture f;
    f.writeClienti({c1, c2, c3});
    TListaClienti& w = f.start();
    clickCell(w, 1, 1);
    if (how == "arrow") {
        QTest::keyClick(w.GrigliaClienti, Qt::Key_Down);
    } else if (how == "search") {
        typeInto(w.EditTelefono, "011 999");
        typeInto(w.EditCerca, "Verdi");
    } else if (how == "ctrl-delete") {
        f.answers.push_back(QMessageBox::Ok);
        QTest::keyClick(w.GrigliaClienti, Qt::Key_Delete, Qt::ControlModifier);
    } else {
        click(w.BtnElimina);
    }
    QCOMPARE(w.TabellaClienti.fieldByName("Id").asInteger(), 3);
    const QByteArray before = f.readFile("Tabelle/Clienti.dat");
    const QStringList boxes = editBoxes(w);
    for (QPushButton* button : {w.BtnModifica, w.BtnElimina}) {
        click(button);
        auto* shown = w.findChild<QLabel*>("NotaComandi");
        QVERIFY(shown && shown->isVisible());
        QVERIFY2(shown->text().startsWith(note), qPrintable(shown->text()));
        QVERIFY2(shown->text().endsWith(button == w.BtnModifica ? "nessun cliente è stato modificato. Fai clic sul "
                                                                  "cliente da modificare e cambia i campi."
                                                                : "nessun cliente è stato eliminato. Fai clic sul "
                                                                  "cliente da eliminare."),
                 qPrintable(shown->text()));
        QCOMPARE(f.readFile("Tabelle/Clienti.dat"), before);
        QCOMPARE(editBoxes(w), boxes);
        QTest::keyClick(w.EditDenominazione, Qt::Key_End);   // the next key takes the note away
        QVERIFY(!shown->isVisible());
    }
    QVERIFY(f.errors.isEmpty());

    // A click on the current customer shows it, and the commands act on it.
    clickCell(w, w.TabellaClienti.recNo(), 1);
    QCOMPARE(editBoxes(w), textsOf(c3));
    click(w.BtnElimina);
    for (const ClienteRow& r : fileRows(f))
        QVERIFY(r.id != 3);
}

// After "Elimina" the boxes no longer show the deleted customer: a second "Elimina" meant for it
// deletes nothing else; what the user types into them is a new customer.
void TstListaClienti::eliminaEmptiesTheBoxes()
{
    ProgramFixture f;
    f.writeClienti({c1, c2, c3});
    TListaClienti& w = f.start();
    clickCell(w, 1, 0);
    click(w.BtnElimina);
    QCOMPARE(w.TabellaClienti.recNo(), 1);
    QCOMPARE(w.TabellaClienti.fieldByName("Id").asInteger(), 3);
    QVERIFY(gridShowsCursor(w));
    QCOMPARE(editBoxes(w), (QStringList{"", "", "", ""}));
    QVERIFY(sameRows(fileRows(f), {c1, c3}));
    click(w.BtnElimina);
    QVERIFY(sameRows(fileRows(f), {c1, c3}));
    typeCustomer(w, c2);
    click(w.BtnAggiungi);
    QVERIFY(sameRows(fileRows(f), {c1, c3, withId(c2, 4)}));
    QVERIFY(f.errors.isEmpty());
}

void TstListaClienti::statusLineMovesNothing_data()
{
    QTest::addColumn<int>("width");
    QTest::newRow("as designed") << 420;
    QTest::newRow("narrow") << 300;
    QTest::newRow("wide") << 900;
}

// The status line appears below the buttons without moving the boxes, the buttons or the grid's
// rows: a click aimed at "Denominazione" still lands there. It shows its whole text.
void TstListaClienti::statusLineMovesNothing()
{
    QFETCH(int, width);
    ProgramFixture f;
    f.writeClienti({c1, c2, c3});
    TListaClienti& w = f.start();
    w.resize(width, w.height());
    QApplication::processEvents();
    const auto where = [&w] {
        QList<QRect> places;
        for (QWidget* x : std::initializer_list<QWidget*>{w.EditDenominazione, w.EditIndirizzo, w.EditComune,
                                                          w.EditTelefono, w.BtnModifica, w.GrigliaClienti})
            places << QRect(x->mapTo(&w, QPoint(0, 0)), x->size());
        return places;
    };
    const QList<QRect> before = where();
    QVERIFY(!w.LabelStato->isVisible());

    clickCell(w, 1, 1);
    f.answers.push_back(QMessageBox::Ok);
    QTest::keyClick(w.GrigliaClienti, Qt::Key_Delete, Qt::ControlModifier);
    QVERIFY(w.LabelStato->isVisible());
    QCOMPARE(w.LabelStato->text(), QString("Modifiche non ancora salvate nel file."));
    QApplication::processEvents();
    QCOMPARE(where(), before);
    // The longest of its texts has room at this width.
    w.setReadOnly(true);
    QApplication::processEvents();
    QCOMPARE(where(), before);
    QVERIFY(w.LabelStato->height() >= w.LabelStato->heightForWidth(w.LabelStato->width()));
}

void TstListaClienti::eliminaOnEmptyTable()
{
    ProgramFixture f;
    TListaClienti& w = f.start();
    click(w.BtnElimina);
    QCOMPARE(f.errors, QStringList{"Cannot perform this operation on an empty dataset."});
    QVERIFY(!QFileInfo::exists(f.path("Tabelle/Clienti.dat")));
    // The program goes on.
    click(w.BtnAggiungi);
    QVERIFY(sameRows(fileRows(f), {{1, "", "", "", ""}}));
}

void TstListaClienti::ctrlDelete_data()
{
    QTest::addColumn<QMessageBox::StandardButton>("answer");
    QTest::addColumn<std::vector<ClienteRow>>("inMemory");
    QTest::newRow("OK deletes, without saving") << QMessageBox::Ok << std::vector{c1, c3};
    QTest::newRow("Cancel keeps the row") << QMessageBox::Cancel << std::vector{c1, c2, c3};
}

void TstListaClienti::ctrlDelete()
{
    QFETCH(QMessageBox::StandardButton, answer);
    QFETCH(std::vector<ClienteRow>, inMemory);
    ProgramFixture f;
    f.writeClienti({c1, c2, c3});
    const QByteArray before = f.readFile("Tabelle/Clienti.dat");
    TListaClienti& w = f.start();
    clickCell(w, 1, 1);
    f.answers.push_back(answer);
    QTest::keyClick(w.GrigliaClienti, Qt::Key_Delete, Qt::ControlModifier);

    QCOMPARE(int(f.boxes.size()), 1);
    QCOMPARE(f.boxes[0].caption, QString("Confirm"));
    QCOMPARE(f.boxes[0].text, QString("Delete record?"));
    QCOMPARE(f.boxes[0].icon, QMessageBox::Question);
    QCOMPARE(f.boxes[0].buttons, QMessageBox::Ok | QMessageBox::Cancel);
    QVERIFY(sameRows(memoryRows(w), inMemory));
    QCOMPARE(f.readFile("Tabelle/Clienti.dat"), before);
    QCOMPARE(w.GrigliaClienti->model()->rowCount(), int(inMemory.size()));
    QVERIFY(gridShowsCursor(w));
    QCOMPARE(editBoxes(w), textsOf(c2));

    // The next save writes the table as it is in memory.
    click(w.BtnAggiungi);
    std::vector<ClienteRow> expected = inMemory;
    expected.push_back(withId(c2, 4));
    QVERIFY(sameRows(fileRows(f), expected));

    // On an empty table nothing is asked and nothing happens.
    ProgramFixture empty;
    TListaClienti& e = empty.start();
    e.GrigliaClienti->setFocus();
    QTest::keyClick(e.GrigliaClienti, Qt::Key_Delete, Qt::ControlModifier);
    QVERIFY(empty.boxes.empty());
    QVERIFY(empty.errors.isEmpty());
}

// A data cell fills the boxes; the indicator column and code moving the cursor move the grid only.
void TstListaClienti::gridClicksAndCursor()
{
    ProgramFixture f;
    f.writeClienti({c1, c2, c3});
    TListaClienti& w = f.start();

    clickCell(w, 2, 0);
    QCOMPARE(w.TabellaClienti.recNo(), 2);
    QCOMPARE(editBoxes(w), textsOf(c3));
    QVERIFY(gridShowsCursor(w));

    clickIndicator(w, 1);
    QCOMPARE(w.TabellaClienti.recNo(), 1);
    QCOMPARE(editBoxes(w), textsOf(c3));
    QVERIFY(gridShowsCursor(w));
    QCOMPARE(w.GrigliaClienti->model()->headerData(2, Qt::Vertical).toString(), QString());

    // The title row neither fills the boxes nor moves the cursor.
    QHeaderView* titles = w.GrigliaClienti->horizontalHeader();
    QTest::mouseClick(titles->viewport(), Qt::LeftButton, {}, QPoint(titles->sectionViewportPosition(1) + 20, 5));
    QCOMPARE(w.TabellaClienti.recNo(), 1);
    QCOMPARE(editBoxes(w), textsOf(c3));

    // A cursor moved by code (as the print command does) shows in the grid.
    w.TabellaClienti.last();
    QVERIFY(gridShowsCursor(w));
    w.TabellaClienti.first();
    QVERIFY(gridShowsCursor(w));

    // Cells cannot be typed into.
    QTest::keyClick(w.GrigliaClienti, Qt::Key_F2);
    QTest::keyClicks(w.GrigliaClienti, "zz");
    QVERIFY(sameRows(memoryRows(w), {c1, c2, c3}));
    QCOMPARE(w.TabellaClienti.recNo(), 0);
}

// A right or middle click moves nothing and opens nothing: a following "Modifica" writes into
// the row the user last picked with the left button, the one whose texts the boxes hold.
void TstListaClienti::otherMouseButtonsPickNoRow()
{
    ProgramFixture f;
    f.writeClienti({c1, c2, c3});
    TListaClienti& w = f.start();
    int dialogsOpened = 0;
    QTimer closer;   // any dialog that opens is counted and closed
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            ++dialogsOpened;
            dialog->reject();
        }
    });
    closer.start(10);

    QTableView* grid = w.GrigliaClienti;
    const QPoint row2 = grid->visualRect(grid->model()->index(2, 1)).center();
    for (Qt::MouseButton button : {Qt::RightButton, Qt::MiddleButton}) {
        QTest::mouseClick(grid->viewport(), button, {}, row2);
        QTest::mouseDClick(w.windowHandle(), button, {}, grid->viewport()->mapTo(&w, row2));
        // A dialog would have opened inside the click; what the click queued runs now.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(w.TabellaClienti.recNo(), 0);
        QVERIFY(gridShowsCursor(w));
    }
    QCOMPARE(dialogsOpened, 0);

    typeCustomer(w, withId(c2, 1));
    click(w.BtnModifica);
    QVERIFY(sameRows(fileRows(f), {withId(c2, 1), c2, c3}));
}

// Pasted line breaks and tabs become spaces; characters the files cannot hold are refused as
// they are typed or pasted, with a note: what a box shows is what is stored.
void TstListaClienti::pastedBreaksAndUnstorableCharacters()
{
    ProgramFixture f;
    TListaClienti& w = f.start();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    const auto paste = [](QLineEdit* edit, const QString& text) {
        QGuiApplication::clipboard()->setText(text);
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    };
    paste(w.EditDenominazione, "Riga1\nRiga2\r\nRiga3\tTab");
    QCOMPARE(w.EditDenominazione->text(), QString("Riga1 Riga2 Riga3 Tab"));
    QVERIFY(w.EditDenominazione->accessibleDescription().isEmpty());

    paste(w.EditComune, QString::fromUtf8("\u0141\u00f3d\u017a \U0001F600 \u4e2d\u6587"));
    QCOMPARE(w.EditComune->text(), QString::fromUtf8("\u00f3d  "));
    QVERIFY2(w.EditComune->accessibleDescription().contains(QString::fromUtf8("\u0141")), qPrintable(w.EditComune->accessibleDescription()));
    QVERIFY(w.EditComune->accessibleDescription().contains(QString::fromUtf8("\U0001F600")));

    // A letter with its accent apart, as copied from a PDF: composed, kept, no note.
    paste(w.EditIndirizzo, QString::fromUtf8("Via Citta\u0300 di Castello"));
    QCOMPARE(w.EditIndirizzo->text(), QString::fromUtf8("Via Citt\u00e0 di Castello"));
    QVERIFY(w.EditIndirizzo->accessibleDescription().isEmpty());

    // Typed: the refused letter leaves the box as it was; the next good key takes the note away.
    w.EditTelefono->setFocus();
    QTest::keyClicks(w.EditTelefono, "011");
    QTest::sendKeyEvent(QTest::Click, w.EditTelefono, Qt::Key_unknown, QString::fromUtf8("\u20ac"), {});
    QTest::sendKeyEvent(QTest::Click, w.EditTelefono, Qt::Key_unknown, QString::fromUtf8("\u0142"), {});
    QCOMPARE(w.EditTelefono->text(), QString::fromUtf8("011\u20ac"));
    QVERIFY(w.EditTelefono->accessibleDescription().startsWith("Carattere non ammesso"));
    QTest::keyClick(w.EditTelefono, Qt::Key_1);
    QVERIFY(w.EditTelefono->accessibleDescription().isEmpty());

    // A longer text is cut to the field's size as it is pasted, with a note saying so.
    const QString hundred = QStringLiteral("Condominio ").repeated(10).left(100);
    w.EditDenominazione->selectAll();
    paste(w.EditDenominazione, hundred);
    QCOMPARE(w.EditDenominazione->text(), hundred.left(96));
    QCOMPARE(w.EditDenominazione->accessibleDescription(), ui::cutNote(96));

    click(w.BtnAggiungi);
    const std::vector<ClienteRow> rows = fileRows(f);
    QCOMPARE(int(rows.size()), 1);
    QCOMPARE(rows[0].denominazione, hundred.left(96));
    QCOMPARE(rows[0].denominazione, w.EditDenominazione->text());
    QCOMPARE(rows[0].indirizzo, QString::fromUtf8("Via Citt\u00e0 di Castello"));
    QCOMPARE(rows[0].comune, w.EditComune->text());
    QCOMPARE(rows[0].telefono, QString::fromUtf8("011\u20ac1"));
}

// The note of a refused paste stands over the box below, yet the click on that box reaches it,
// and the note goes away: the next letter goes where the user looks.
void TstListaClienti::noteLetsTheNextClickThrough()
{
    ProgramFixture f;
    TListaClienti& w = f.start();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QGuiApplication::clipboard()->setText(QString::fromUtf8("Via \u0141"));
    w.EditIndirizzo->setFocus();
    QTest::keyClick(w.EditIndirizzo, Qt::Key_V, Qt::ControlModifier);
    QLabel* note = ui::textBoxValidator(w.EditIndirizzo)->note();
    QVERIFY(note && note->isVisible());
    const QRect comune(w.EditComune->mapTo(&w, QPoint(0, 0)), w.EditComune->size());
    QVERIFY(note->geometry().intersects(comune));

    QTest::mouseClick(w.windowHandle(), Qt::LeftButton, {}, note->geometry().intersected(comune).center());
    QCOMPARE(QApplication::focusWidget(), w.EditComune);
    QVERIFY(!note->isVisible());
    QTest::keyClicks(QApplication::focusWidget(), "Asti");
    QCOMPARE(w.EditComune->text(), QStringLiteral("Asti"));
    QCOMPARE(w.EditIndirizzo->text(), QStringLiteral("Via "));
}

// Finding a customer: from the current row on, wrapping round, in name, address, town or
// telephone, ignoring case and accents; the found row is picked as by a left click.
void TstListaClienti::searchBox()
{
    ProgramFixture f;
    const ClienteRow a{1, "Rossi Mario", "Via Roma 1", "Torino", "011 111"};
    const ClienteRow b{2, "Bianchi Srl", "Corso Francia 2", QString::fromUtf8("Citt\u00e0 di Castello"), "075 222"};
    const ClienteRow c{3, QString::fromUtf8("\u00c9lite Impianti"), "Via Roma 9", "Chieri", "011 333"};
    const ClienteRow d{4, "Verdi Luca", "Piazza Castello 3", "Asti", "0141 444"};
    f.writeClienti({a, b, c, d});
    TListaClienti& w = f.start();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    const QColor normalBase = w.EditCerca->palette().color(QPalette::Base);
    const auto current = [&] { return w.TabellaClienti.recNo(); };

    QTest::keyClick(w.GrigliaClienti, Qt::Key_F, Qt::ControlModifier);
    QCOMPARE(QApplication::focusWidget(), w.EditCerca);

    // Typing searches from the current row on; accents and case do not matter.
    QTest::keyClicks(w.EditCerca, "CITTA");
    QCOMPARE(current(), 1);
    QCOMPARE(editBoxes(w), textsOf(b));   // refilled as by a click
    QVERIFY(gridShowsCursor(w));
    QCOMPARE(QApplication::focusWidget(), w.EditCerca);

    // Enter and F3: the next match, wrapping round past the end.
    w.EditCerca->clear();
    QTest::keyClicks(w.EditCerca, "castello");
    QCOMPARE(current(), 1);                 // the current row itself matches first
    QTest::keyClick(w.EditCerca, Qt::Key_Return);
    QCOMPARE(current(), 3);                 // "Piazza Castello"
    QCOMPARE(editBoxes(w), textsOf(d));
    QTest::keyClick(w.EditCerca, Qt::Key_F3);
    QCOMPARE(current(), 1);

    // Accented text typed in the box finds plain and accented letters alike; telephones too.
    w.EditCerca->clear();
    QTest::sendKeyEvent(QTest::Click, w.EditCerca, Qt::Key_unknown, QString::fromUtf8("\u00e9"), {});
    QTest::keyClicks(w.EditCerca, "lite");
    QCOMPARE(current(), 2);
    w.EditCerca->clear();
    QTest::keyClicks(w.EditCerca, "0141");
    QCOMPARE(current(), 3);

    // No match: the box turns red and nothing moves; a match again takes the tint away.
    QTest::keyClicks(w.EditCerca, "9");
    QCOMPARE(current(), 3);
    QVERIFY(w.EditCerca->palette().color(QPalette::Base) != normalBase);
    QTest::keyClick(w.EditCerca, Qt::Key_F3);
    QCOMPARE(current(), 3);
    QTest::keyClick(w.EditCerca, Qt::Key_Backspace);
    QCOMPARE(current(), 3);
    QCOMPARE(w.EditCerca->palette().color(QPalette::Base), normalBase);

    // A match that only runs across two fields is none.
    w.EditCerca->clear();
    QTest::keyClicks(w.EditCerca, "torino011");
    QVERIFY(w.EditCerca->palette().color(QPalette::Base) != normalBase);

    // Changes of the list are followed; the search never changes stored data.
    const QByteArray before = f.readFile("Tabelle/Clienti.dat");
    w.TabellaClienti.goTo(0);
    w.TabellaClienti.edit();
    w.TabellaClienti.fieldByName("Comune").setAsString("Ivrea");
    w.TabellaClienti.post();
    w.EditCerca->clear();
    QTest::keyClicks(w.EditCerca, "ivrea");
    QCOMPARE(current(), 0);
    w.TabellaClienti.goTo(3);
    w.TabellaClienti.deleteRecord();
    w.EditCerca->clear();
    QTest::keyClicks(w.EditCerca, "asti");
    QVERIFY(w.EditCerca->palette().color(QPalette::Base) != normalBase);
    QCOMPARE(f.readFile("Tabelle/Clienti.dat"), before);

    // A customer just added is found, and the rows before it still are.
    typeCustomer(w, {std::nullopt, "Neri Anna", "Via Asti 5", "Alba", "0173 555"});
    click(w.BtnAggiungi);
    w.EditCerca->clear();
    QTest::keyClicks(w.EditCerca, "asti");
    QCOMPARE(current(), 3);
    w.EditCerca->clear();
    QTest::keyClicks(w.EditCerca, "chieri");
    QCOMPARE(current(), 2);

    // Typing a new customer and then looking whether it is there already: the found customer
    // becomes current, the typing stays; a click on a row shows that row again.
    const ClienteRow typed{std::nullopt, "Rossi Maria", "Via Po 2", "Alba", "0173 1"};
    typeCustomer(w, typed);
    w.EditCerca->clear();
    QTest::keyClicks(w.EditCerca, "rossi");
    QCOMPARE(current(), 0);
    QCOMPARE(editBoxes(w), textsOf(typed));
    QTest::keyClick(w.EditCerca, Qt::Key_F3);
    QCOMPARE(editBoxes(w), textsOf(typed));
    clickCell(w, 2, 1);
    QCOMPARE(editBoxes(w), textsOf(c));
    QTest::keyClick(w.EditCerca, Qt::Key_Return);   // untouched boxes follow the search again
    QCOMPARE(current(), 0);
    QCOMPARE(editBoxes(w)[0], QStringLiteral("Rossi Mario"));
    // What "Aggiungi" stored is no typing to keep.
    typeCustomer(w, typed);
    click(w.BtnAggiungi);
    w.EditCerca->clear();
    QTest::keyClicks(w.EditCerca, "chieri");
    QCOMPARE(editBoxes(w), textsOf(c));
}

// Rows written by another program with tabs and line breaks in their texts: shown, found and
// compared as a box would store them; an untouched "Modifica" writes them back unchanged.
// The "Cerca" box's no-match colour keeps its text readable in a light colour scheme and a dark
// one (a Fusion dark palette): the text and the tinted box stay far apart in lightness.
void TstListaClienti::noMatchStaysReadableInEveryColourScheme()
{
    for (const bool dark : {false, true}) {
        ProgramFixture f;
        f.writeClienti({{1, "Rossi Mario", "Via Roma 1", "Torino", "011 111"}});
        TListaClienti& w = f.start();
        if (dark) {
            QPalette p = w.palette();
            p.setColor(QPalette::Window, QColor(53, 53, 53));
            p.setColor(QPalette::Base, QColor(42, 42, 42));
            p.setColor(QPalette::Text, Qt::white);
            p.setColor(QPalette::WindowText, Qt::white);
            w.setPalette(p);
        }
        QTest::keyClicks(w.EditCerca, "zzz");
        QVERIFY(w.EditCerca->property("notFound").toBool());
        const QPalette shown = w.EditCerca->palette();
        const qreal base = shown.color(QPalette::Base).lightnessF();
        const qreal text = shown.color(QPalette::Text).lightnessF();
        QVERIFY2(std::abs(base - text) > 0.45, qPrintable(QStringLiteral("%1 scheme: base %2, text %3")
                                                                .arg(dark ? "dark" : "light")
                                                                .arg(base)
                                                                .arg(text)));
    }
}

void TstListaClienti::textsFromOtherHands()
{
    ProgramFixture f;
    {
        store::TvdqMemTable table("TabellaClienti", store::clientiFields());
        table.append();
        table.fieldByName("Id").setAsInteger(1);
        table.fieldByName("Denominazione").setAsString("tab\there");
        table.fieldByName("Indirizzo").setAsString("Via Roma\r\n1");
        table.fieldByName("Comune").setAsString("Asti");
        table.post();
        QDir().mkpath(f.path("Tabelle"));
        store::TvdqBinaryStreamFormat format;
        table.SaveToFileViaFormat(ProgramFixture::fsPath(f.path("Tabelle/Clienti.dat")), format);
    }
    TListaClienti& w = f.start();
    const QColor normalBase = w.EditCerca->palette().color(QPalette::Base);
    QCOMPARE(w.GrigliaClienti->model()->index(0, TSourceClienti::ColumnDenominazione).data().toString(),
             QStringLiteral("tab here"));
    QCOMPARE(editBoxes(w), (QStringList{"tab here", "Via Roma 1", "Asti", ""}));
    for (const char* text : {"tab here", "roma 1"}) {
        w.EditCerca->clear();
        QTest::keyClicks(w.EditCerca, text);
        QCOMPARE(w.EditCerca->palette().color(QPalette::Base), normalBase);
    }
    QCOMPARE(editBoxes(w)[0], QStringLiteral("tab here"));   // the boxes are untouched, so refilled

    const auto stored = [&](const char* field) {
        auto table = f.readClienti();
        return table ? table->asStringAt(0, table->findField(field)) : std::string("unreadable");
    };
    click(w.BtnModifica);
    QCOMPARE(stored("Denominazione"), std::string("tab\there"));
    QCOMPARE(stored("Indirizzo"), std::string("Via Roma\r\n1"));
    // A box the user changed is written as it shows; the others stay as they were.
    w.EditIndirizzo->setText(QStringLiteral("Via Po 3"));
    click(w.BtnModifica);
    QCOMPARE(stored("Denominazione"), std::string("tab\there"));
    QCOMPARE(stored("Indirizzo"), std::string("Via Po 3"));
}

void TstListaClienti::gridKeyboardMoves_data()
{
    // expected: a row, or -1 for the last visible row, -2 for one page on from the start.
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("expected");
    const int none = Qt::NoModifier, ctrl = Qt::ControlModifier;
    QTest::newRow("down") << 0 << int(Qt::Key_Down) << none << 1;
    QTest::newRow("right") << 0 << int(Qt::Key_Right) << none << 1;
    QTest::newRow("up") << 5 << int(Qt::Key_Up) << none << 4;
    QTest::newRow("left") << 5 << int(Qt::Key_Left) << none << 4;
    QTest::newRow("up at the first row") << 0 << int(Qt::Key_Up) << none << 0;
    QTest::newRow("down at the last row adds nothing") << 39 << int(Qt::Key_Down) << none << 39;
    QTest::newRow("home") << 5 << int(Qt::Key_Home) << none << 0;
    QTest::newRow("ctrl+home") << 5 << int(Qt::Key_Home) << ctrl << 0;
    QTest::newRow("end") << 5 << int(Qt::Key_End) << none << 39;
    QTest::newRow("ctrl+end") << 5 << int(Qt::Key_End) << ctrl << 39;
    QTest::newRow("page down") << 0 << int(Qt::Key_PageDown) << none << -2;
    QTest::newRow("page up from the end") << 39 << int(Qt::Key_PageUp) << none << -3;
    QTest::newRow("ctrl+down: last visible") << 0 << int(Qt::Key_Down) << ctrl << -1;
    QTest::newRow("ctrl+page down: last visible") << 0 << int(Qt::Key_PageDown) << ctrl << -1;
    QTest::newRow("ctrl+up: first visible") << 3 << int(Qt::Key_Up) << ctrl << 0;
    QTest::newRow("ctrl+page up: first visible") << 3 << int(Qt::Key_PageUp) << ctrl << 0;
    QTest::newRow("insert adds nothing") << 3 << int(Qt::Key_Insert) << none << 3;
}

void TstListaClienti::gridKeyboardMoves()
{
    const int ctrlModifier = Qt::ControlModifier;
    QFETCH(int, start);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, expected);
    ProgramFixture f;
    std::vector<ClienteRow> rows;
    for (int i = 1; i <= 40; ++i)
        rows.push_back({i, QString("Cliente %1").arg(i), "", "", ""});
    f.writeClienti(rows);
    TListaClienti& w = f.start();
    clickCell(w, 0, 1);
    w.TabellaClienti.goTo(start);
    QTableView* grid = w.GrigliaClienti;
    // The grid shows a part of a row at its foot.
    if (grid->viewport()->height() % grid->rowHeight(0) == 0) {
        w.resize(w.width(), w.height() + grid->rowHeight(0) / 2);
        QCoreApplication::processEvents();
    }
    const int page = grid->viewport()->height() / grid->verticalHeader()->defaultSectionSize();
    QVERIFY(page > 1 && page < 40);
    // Ctrl picks the last row shown whole.
    const int viewHeight = grid->viewport()->height();
    QVERIFY(viewHeight % grid->rowHeight(0) != 0);
    const int firstShown = grid->rowAt(0);
    if (expected == -1) {
        expected = firstShown;
        while (grid->rowViewportPosition(expected + 1) + grid->rowHeight(expected + 1) <= viewHeight)
            ++expected;
    }
    if (expected == -2)
        expected = start + page;
    if (expected == -3)
        expected = start - page;

    QTest::keyClick(grid, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(w.TabellaClienti.recNo(), expected);
    if (modifiers == ctrlModifier && key != Qt::Key_Home && key != Qt::Key_End)
        QCOMPARE(grid->rowAt(0), firstShown);   // the rows shown whole need no scrolling
    QVERIFY(gridShowsCursor(w));
    QCOMPARE(editBoxes(w), textsOf(rows[0]));   // keyboard moves never refill the boxes
    QCOMPARE(w.TabellaClienti.recordCount(), 40);
}

void TstListaClienti::saveFailsWhenTabelleCannotBeCreated()
{
    ProgramFixture f;
    f.writeFile("Tabelle", "a file where the directory should be");
    TListaClienti& w = f.start();
    QVERIFY(f.errors.isEmpty());
    typeCustomer(w, c1);
    click(w.BtnAggiungi);
    QCOMPARE(f.errors, QStringList{"Cannot create file " + f.dir() + "Tabelle/Clienti.dat.\nIl file dei clienti " +
                                   f.dir() + "Tabelle/Clienti.dat non è stato salvato: " + f.dir() +
                                   "Tabelle non è una cartella."});
    // The new row and the raised counter stay in memory and reach the file with the next good save.
    QVERIFY(sameRows(memoryRows(w), {c1}));
    QCOMPARE(w.customerCounter(), 1);
    QVERIFY(QFile::remove(f.path("Tabelle")));
    f.errors.clear();
    typeCustomer(w, c2);
    click(w.BtnAggiungi);
    QVERIFY(f.errors.isEmpty());
    QVERIFY(sameRows(fileRows(f), {c1, c2}));
}

// A customer file that cannot be read at start is never written over: its content is kept under
// another name beside it, and the user is told where once the new file is saved. A save that
// fails leaves the unreadable file at its name and keeps nothing aside.
void TstListaClienti::unreadableCustomerFileIsKeptBeforeTheFirstSave()
{
    using store::testing::SaveStep;
    ProgramFixture f;
    f.writeFile("Tabelle/Clienti.dat", brokenFile);
    TListaClienti& w = f.start();
    QCOMPARE(f.errors.size(), 1);
    typeCustomer(w, c1);
    const auto keptFiles = [&f] { return QDir(f.path("Tabelle")).entryList({"Clienti-unreadable-*.dat"}, QDir::Files); };

    store::testing::setSaveFault([](SaveStep step) { return step == SaveStep::Write ? ENOSPC : 0; });
    click(w.BtnAggiungi);
    store::testing::setSaveFault({});
    QCOMPARE(f.errors.size(), 2);
    QCOMPARE(f.errors[1], "Stream write error.\nIl file dei clienti " + f.path("Tabelle/Clienti.dat") +
                              " non è stato salvato: spazio esaurito sul disco.");
    QCOMPARE(f.readFile("Tabelle/Clienti.dat"), brokenFile);
    QCOMPARE(keptFiles(), QStringList());
    QCOMPARE(QDir(f.path("Tabelle")).entryList(QDir::Files | QDir::Hidden), (QStringList{".dikelon.lock", "Clienti.dat"}));
    QVERIFY(f.boxes.empty());

    click(w.BtnAggiungi);
    QCOMPARE(f.errors.size(), 2);
    const QStringList kept = keptFiles();
    QCOMPARE(kept.size(), 1);
    QCOMPARE(f.readFile("Tabelle/" + kept[0]), brokenFile);
    QVERIFY(sameRows(fileRows(f), memoryRows(w)));
    QCOMPARE(int(f.boxes.size()), 1);
    QCOMPARE(f.boxes[0].icon, QMessageBox::Information);
    QCOMPARE(f.boxes[0].text, QString("Il file dei clienti %1 non si poteva leggere: il suo contenuto è stato "
                                      "conservato come %2 e l'elenco dei clienti è stato salvato in un nuovo %1.")
                                  .arg(f.path("Tabelle/Clienti.dat"), f.path("Tabelle/" + kept[0])));

    // Once kept, later saves write as usual and keep nothing more.
    click(w.BtnAggiungi);
    QCOMPARE(keptFiles().size(), 1);
    QCOMPARE(int(f.boxes.size()), 1);
    QVERIFY(sameRows(fileRows(f), memoryRows(w)));
}

// The unreadable file removed by hand before the first save: there is nothing to keep, and the
// good file that save writes is never taken later for the unreadable one.
void TstListaClienti::unreadableFileRemovedBeforeTheFirstSaveIsNotKept()
{
    ProgramFixture f;
    f.writeFile("Tabelle/Clienti.dat", brokenFile);
    TListaClienti& w = f.start();
    QCOMPARE(f.errors.size(), 1);
    QVERIFY(QFile::remove(f.path("Tabelle/Clienti.dat")));
    typeCustomer(w, c1);
    click(w.BtnAggiungi);
    typeCustomer(w, c2);
    click(w.BtnAggiungi);
    QCOMPARE(QDir(f.path("Tabelle")).entryList({"Clienti-unreadable-*.dat"}, QDir::Files), QStringList());
    QVERIFY(f.boxes.empty());
    QCOMPARE(f.errors.size(), 1);
    QVERIFY(sameRows(fileRows(f), memoryRows(w)));
}

// A list start damaged to a list end: the customers before it show, the user learns how many
// bytes could not be read and how many customers were, and the file is kept aside before the
// first save writes the list.
void TstListaClienti::damagedCustomerFileTellsWhatWasRead()
{
    ProgramFixture f;
    std::vector<ClienteRow> rows;
    for (int i = 1; i <= 1000; ++i)
        rows.push_back({i, QString("Cliente %1").arg(i), "Via Roma", "Torino", "011"});
    f.writeClienti(std::vector<ClienteRow>(rows.begin(), rows.begin() + 499));
    const qsizetype row500 = f.readFile("Tabelle/Clienti.dat").size() - 1;   // where the end of the rows stood
    f.writeClienti(rows);
    QByteArray damaged = f.readFile("Tabelle/Clienti.dat");
    QCOMPARE(damaged[row500], char(0x01));
    damaged[row500] = 0x00;
    f.writeFile("Tabelle/Clienti.dat", damaged);

    TListaClienti& w = f.start();
    const QString file = f.path("Tabelle/Clienti.dat");
    const qsizetype unread = damaged.size() - row500 - 1;
    QCOMPARE(f.errors, QStringList{QString("Cannot read file %1 to its end: %2 bytes follow the end of its rows\n"
                                           "Il file dei clienti %1 è danneggiato: contiene %3 byte oltre quelli che il "
                                           "programma ha potuto leggere. L'elenco mostra i clienti letti (499) e "
                                           "potrebbe essere incompleto. Il file non sarà sovrascritto: al primo "
                                           "salvataggio il suo contenuto sarà conservato a parte.")
                                       .arg(file)
                                       .arg(unread)
                                       .arg(QLocale(QLocale::Italian).toString(unread))});
    QCOMPARE(w.GrigliaClienti->model()->rowCount(), 499);
    QCOMPARE(w.customerCounter(), 499);

    typeCustomer(w, c1);
    click(w.BtnAggiungi);
    const QStringList kept = QDir(f.path("Tabelle")).entryList({"Clienti-unreadable-*.dat"}, QDir::Files);
    QCOMPARE(kept.size(), 1);
    QCOMPARE(f.readFile("Tabelle/" + kept[0]), damaged);
    std::vector<ClienteRow> expected(rows.begin(), rows.begin() + 499);
    expected.push_back(withId(c1, 500));
    QVERIFY(sameRows(fileRows(f), expected));
}

// A cut or a damaged byte in a table's field definitions, or a table read whole without a field the
// program needs: the program keeps its own fields with no row, says that the file is kept aside,
// and the first save keeps it aside and succeeds. The register, whose first save comes with the
// archive check after the start, is rebuilt from the archive.
void TstListaClienti::damagedDefinitionsAreKeptAsideAtTheFirstSave_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QByteArray>("find");   // the damage is at the first byte of this text...
    QTest::addColumn<int>("offset");        // ... plus this
    QTest::addColumn<bool>("cut");          // cut there, or flip the byte
    QTest::newRow("Clienti.dat, its first 100 bytes") << "Clienti" << QByteArray("TPF0") << 100 << true;
    QTest::newRow("Clienti.dat, cut before Id") << "Clienti" << QByteArray("Id") << -1 << true;
    QTest::newRow("Clienti.dat, cut in the last definition") << "Clienti" << QByteArray("Loco") << 5 << true;
    QTest::newRow("Clienti.dat, Id renamed") << "Clienti" << QByteArray("Id") << 1 << false;
    QTest::newRow("Clienti.dat, Id's type damaged") << "Clienti" << QByteArray("Integer") << 2 << false;
    QTest::newRow("Titolare.dat, its first 100 bytes") << "Titolare" << QByteArray("TPF0") << 100 << true;
    QTest::newRow("Titolare.dat, Impresa renamed") << "Titolare" << QByteArray("Impresa") << 3 << false;
    QTest::newRow("Dichiarazioni.dat, cut in Anno") << "Dichiarazioni" << QByteArray("Anno") << 2 << true;
    QTest::newRow("Dichiarazioni.dat, Numero renamed") << "Dichiarazioni" << QByteArray("Numero") << 0 << false;
}

void TstListaClienti::damagedDefinitionsAreKeptAsideAtTheFirstSave()
{
    QFETCH(QString, table);
    QFETCH(QByteArray, find);
    QFETCH(int, offset);
    QFETCH(bool, cut);
    ProgramFixture f;
    f.writeClienti({c1, c2});
    f.writeImpresa({{"Impresa", "GAS SRL"}});
    const QString file = "Tabelle/" + table + ".dat";
    if (table == "Dichiarazioni") {
        // One declaration issued, so that the archive has something to give back.
        QFile source(QStringLiteral(DIKELON_TEMPLATE));
        QVERIFY(source.open(QIODevice::ReadOnly));
        f.writeFile("Moduli/Modula1.frf", source.readAll());
        TListaClienti& w = f.start();
        w.issueFromPreview(&w, {1});
        QCOMPARE(f.readDichiarazioni()->recordCount(), 1);
        f.boxes.clear();
    }
    QByteArray damaged = f.readFile(file);
    const qsizetype at = damaged.indexOf(find) + offset;
    QVERIFY(at > 0 && at < damaged.size());
    if (cut)
        damaged.truncate(at);
    else
        damaged[at] = char(damaged[at] ^ 0x01);
    f.writeFile(file, damaged);

    TListaClienti& w = f.start();
    // The register's trouble is told with the check that follows the first paint, in one box.
    const int errors = table == "Dichiarazioni" ? 0 : 1;
    QCOMPARE(f.errors.size(), errors);
    if (errors)
        QVERIFY2(f.errors[0].contains(f.path(file)) &&
                     f.errors[0].endsWith("Il file non sarà sovrascritto: al primo salvataggio il suo contenuto sarà "
                                          "conservato a parte."),
                 qPrintable(f.errors[0]));
    if (table == "Clienti") {
        QCOMPARE(w.GrigliaClienti->model()->rowCount(), 0);
        typeCustomer(w, c3);
        click(w.BtnAggiungi);
        QVERIFY(sameRows(fileRows(f), {withId(c3, 1)}));
    } else if (table == "Titolare") {
        auto ran = onNextDialog<TDatiTitolare>([](TDatiTitolare& d) {
            typeInto(d.Impresa, "GAS SPA");
            click(d.Conferma);
        });
        QTest::mouseClick(w.BtnImpresa, Qt::LeftButton);
        QVERIFY(*ran);
        QCOMPARE(f.errors.size(), 2);   // the dialog reads the file again, and says so again
        QCOMPARE(f.errors[1], f.errors[0]);
        auto saved = f.readImpresa();
        QVERIFY(saved);
        QCOMPARE(saved->asStringAt(0, saved->findField("Impresa")), std::string("GAS SPA"));
    } else {
        // Saved after the check that follows the first paint.
        QTRY_COMPARE(QDir(f.path("Tabelle")).entryList({"Dichiarazioni-unreadable-*.dat"}, QDir::Files).size(), 1);
        QCOMPARE(f.readDichiarazioni()->recordCount(), 1);
        QVERIFY(f.readDichiarazioni()->findField("Numero") >= 0);
        QCOMPARE(w.TabellaDichiarazioni.recordCount(), 1);
    }
    // The new file has every field the program reads and writes.
    std::unique_ptr<store::TvdqMemTable> saved = table == "Clienti"    ? f.readClienti()
                                                 : table == "Titolare" ? f.readImpresa()
                                                                       : f.readDichiarazioni();
    const std::vector<store::FieldDef> fields = table == "Clienti"    ? store::clientiFields()
                                                : table == "Titolare" ? store::impresaFields()
                                                                      : store::dichiarazioniFields();
    QVERIFY(saved);
    QCOMPARE(saved->fieldCount(), int(fields.size()));
    for (const store::FieldDef& def : fields)
        QVERIFY2(saved->findField(def.FieldName) >= 0, def.FieldName.c_str());
    const QStringList kept = QDir(f.path("Tabelle")).entryList({table + "-unreadable-*.dat"}, QDir::Files);
    QCOMPARE(kept.size(), 1);
    QCOMPARE(f.readFile("Tabelle/" + kept[0]), damaged);
    bool told = false;
    for (const ui::MessageBoxRequest& box : f.boxes)
        told = told || (box.icon == (errors ? QMessageBox::Information : QMessageBox::Warning) &&
                        box.text.contains("è stato conservato come " + f.path("Tabelle/" + kept[0])));
    QVERIFY(told);
    QCOMPARE(f.errors.size(), table == "Titolare" ? 2 : errors);
}

// A load that failed part-way leaves the counter at the highest number among the customers it
// read, whichever row carries it: no number is given twice.
void TstListaClienti::partialLoadNumbersAfterTheHighestId()
{
    ProgramFixture f;
    std::vector<ClienteRow> rows;
    for (int i = 0; i < 100; ++i)
        rows.push_back({(i * 37) % 100 + 1, QString("Cliente %1").arg(i), "Via Roma", "Torino", "011"});
    f.writeClienti(std::vector<ClienteRow>(rows.begin(), rows.begin() + 47));
    const qsizetype cut = f.readFile("Tabelle/Clienti.dat").size() + 20;   // inside the 48th customer
    f.writeClienti(rows);
    f.writeFile("Tabelle/Clienti.dat", f.readFile("Tabelle/Clienti.dat").left(cut));

    TListaClienti& w = f.start();
    QCOMPARE(f.errors, QStringList{"Stream read error\nIl file dei clienti " + f.path("Tabelle/Clienti.dat") +
                                   " non si è potuto leggere per intero. L'elenco mostra i clienti letti (47) e "
                                   "potrebbe essere incompleto. Il file non sarà sovrascritto: al primo salvataggio "
                                   "il suo contenuto sarà conservato a parte."});
    QCOMPARE(w.GrigliaClienti->model()->rowCount(), 47);
    int highest = 0;
    for (int i = 0; i < 47; ++i)
        highest = std::max(highest, *rows[std::size_t(i)].id);
    QVERIFY(highest != *rows[46].id);   // the last row read is not the highest
    QCOMPARE(w.customerCounter(), highest);
    typeCustomer(w, c1);
    click(w.BtnAggiungi);
    QCOMPARE(fileRows(f).back().id, std::optional<int>(highest + 1));
}

// A clock set back before the newest backup: the day's backup is made all the same, and the user
// is told once.
void TstListaClienti::clockBehindTheNewestBackupIsToldOnce()
{
    ProgramFixture f;
    f.writeClienti({c1});
    const QByteArray future = f.readFile("Tabelle/Clienti.dat");
    f.writeFile("Tabelle/Backup/Clienti-2999-01-31.dat", future);
    TListaClienti& w = f.start();
    typeCustomer(w, c2);
    click(w.BtnAggiungi);
    typeCustomer(w, c3);
    click(w.BtnAggiungi);
    QVERIFY(f.errors.isEmpty());
    const QString today = QString::fromStdString(store::localDate());
    QCOMPARE(f.readFile("Tabelle/Backup/Clienti-" + today + ".dat"), future);
    QCOMPARE(f.readFile("Tabelle/Backup/Clienti-2999-01-31.dat"), future);
    QCOMPARE(int(f.boxes.size()), 1);
    QCOMPARE(f.boxes[0].icon, QMessageBox::Warning);
    QCOMPARE(f.boxes[0].text,
             QString("La data del computer (%1) è precedente a quella della copia di sicurezza più recente di %2 in "
                     "%3 (31/01/2999): controlla la data del sistema. La copia di sicurezza di oggi è stata fatta e "
                     "nessuna copia più recente è stata eliminata.")
                 .arg(QDate::currentDate().toString("dd/MM/yyyy"), f.path("Tabelle/Clienti.dat"),
                      f.path("Tabelle/Backup")));
}

// The first save of a day keeps the file as it was in Tabelle/Backup; later saves that day keep
// nothing more. A backup that fails is told once and never stops the save.
void TstListaClienti::dailyBackupBeforeTheFirstSave()
{
    ProgramFixture f;
    f.writeClienti({c1});
    const QByteArray before = f.readFile("Tabelle/Clienti.dat");
    TListaClienti& w = f.start();
    const QString backup = "Tabelle/Backup/Clienti-" + QString::fromStdString(store::localDate()) + ".dat";
    typeCustomer(w, c2);
    click(w.BtnAggiungi);
    QCOMPARE(f.readFile(backup), before);
    typeCustomer(w, c3);
    click(w.BtnAggiungi);
    QCOMPARE(f.readFile(backup), before);
    QVERIFY(sameRows(fileRows(f), {c1, c2, c3}));

    // A file where the backup folder should be: the saves go on, the failure is told once.
    QVERIFY(QDir(f.path("Tabelle/Backup")).removeRecursively());
    f.writeFile("Tabelle/Backup", "in the way");
    click(w.BtnAggiungi);
    click(w.BtnAggiungi);
    QVERIFY(f.errors.isEmpty());
    QCOMPARE(int(f.boxes.size()), 1);
    QCOMPARE(f.boxes[0].icon, QMessageBox::Warning);
    QVERIFY2(f.boxes[0].text.startsWith("Non è stato possibile fare la copia di sicurezza di " +
                                        f.path("Tabelle/Clienti.dat") + " in " + f.path("Tabelle/Backup")),
             qPrintable(f.boxes[0].text));
    QVERIFY2(f.boxes[0].text.endsWith("Il salvataggio è stato fatto comunque; questo avviso non sarà ripetuto."),
             qPrintable(f.boxes[0].text));
    QCOMPARE(fileRows(f).size(), std::size_t(5));
}

// Qt's own texts (message box buttons, the boxes' context menus) follow the system's language;
// an English system keeps Qt's English.
void TstListaClienti::qtTextsInTheSystemLanguage_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("cancel");
    QTest::addColumn<QString>("paste");
    QTest::newRow("it_IT") << QLocale(QLocale::Italian, QLocale::Italy) << "Annulla" << "Incolla";
    QTest::newRow("en_US") << QLocale(QLocale::English, QLocale::UnitedStates) << "Cancel" << "Paste";
}

void TstListaClienti::qtTextsInTheSystemLanguage()
{
    QFETCH(QLocale, locale);
    QTranslator* translator = installQtTranslations(*QCoreApplication::instance(), locale);
    QDialogButtonBox buttons(QDialogButtonBox::Cancel);
    QLineEdit box;
    std::unique_ptr<QMenu> menu(box.createStandardContextMenu());
    QStringList actions;
    for (const QAction* a : menu->actions())
        actions << a->text().remove(u'&').section(u'\t', 0, 0);
    if (translator) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
    QTEST(buttons.button(QDialogButtonBox::Cancel)->text().remove(u'&'), "cancel");
    QFETCH(QString, paste);
    QVERIFY2(actions.contains(paste), qPrintable(actions.join(u',')));
}

void TstListaClienti::windowControlsAndFocus()
{
    ProgramFixture f;
    TListaClienti& w = f.start();
    QCOMPARE(w.windowTitle(), QString("ListaClienti"));
    QCOMPARE(w.objectName(), QString("ListaClienti"));
    const QStringList names{"BarraPulsanti", "BtnImpresa", "BtnRapporto", "BtnStampa", "GrigliaClienti",
                            "GroupBox1", "Label1", "Label2", "Label3", "Label4", "EditDenominazione",
                            "EditIndirizzo", "EditComune", "EditTelefono", "Panel1", "BtnElimina",
                            "BtnModifica", "BtnAggiungi", "PanelCerca", "LabelCerca", "EditCerca"};
    for (const QString& name : names) {
        auto* widget = w.findChild<QWidget*>(name);
        QVERIFY2(widget, qPrintable(name));
        QVERIFY2(!widget->accessibleName().isEmpty(), qPrintable(name));
    }
    const QAbstractItemModel* model = w.GrigliaClienti->model();
    QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), QString("Id"));
    QCOMPARE(model->headerData(1, Qt::Horizontal).toString(), QString("Denominazione"));
    QCOMPARE(w.GroupBox1->title(), QString("Cliente"));
    QCOMPARE(w.BtnAggiungi->text(), QString("Aggiungi"));
    QVERIFY(w.BtnAggiungi->isDefault());

    // Tab order; the tool buttons take no focus.
    QCOMPARE(QApplication::focusWidget(), w.EditDenominazione);
    const QList<QWidget*> order{w.EditIndirizzo, w.EditComune, w.EditTelefono, w.BtnAggiungi,
                                w.BtnModifica, w.BtnElimina, w.GrigliaClienti, w.EditCerca,
                                w.EditDenominazione};
    for (QWidget* next : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }
    for (QToolButton* tool : {w.BtnImpresa, w.BtnRapporto, w.BtnStampa})
        QCOMPARE(tool->focusPolicy(), Qt::NoFocus);

    // No caption is clipped at the window font.
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{w.BtnImpresa, w.BtnRapporto, w.BtnStampa,
                                                                      w.BtnElimina, w.BtnModifica, w.BtnAggiungi})
        QVERIFY2(b->sizeHint().width() <= b->width(), qPrintable(b->objectName()));
    QCOMPARE(w.LabelCerca->text(), QString("Cerca"));
    QVERIFY(w.PanelCerca->geometry().bottom() < w.GrigliaClienti->geometry().top());
    for (QLabel* l : {w.Label1, w.Label2, w.Label3, w.Label4})
        QVERIFY2(l->geometry().right() < w.EditDenominazione->x(), qPrintable(l->objectName()));
}

// The indicator column and the title row keep their sizes, whatever the rows and their texts,
// and the cells start right after them.
void TstListaClienti::gridHeadersKeepTheirSizes_data()
{
    QTest::addColumn<int>("rows");
    QTest::newRow("empty") << 0;
    QTest::newRow("a few") << 3;
    QTest::newRow("more than a screen, long texts") << 300;
}

void TstListaClienti::gridHeadersKeepTheirSizes()
{
    QFETCH(int, rows);
    ProgramFixture f;
    std::vector<ClienteRow> customers;
    for (int i = 1; i <= rows; ++i)
        customers.push_back({i == 1 ? 2147483647 : 100000 + i, QString("Cliente %1 con un nome molto lungo").arg(i),
                             "", "", ""});
    if (rows > 0)
        f.writeClienti(customers);
    TListaClienti& w = f.start();
    QTableView* grid = w.GrigliaClienti;
    QHeaderView* indicator = grid->verticalHeader();
    QHeaderView* titles = grid->horizontalHeader();
    const int rowHeight = indicator->defaultSectionSize();
    QCOMPARE(indicator->width(), 14);
    QCOMPARE(titles->height(), rowHeight + 1);
    QCOMPARE(grid->viewport()->geometry().topLeft(), QPoint(indicator->geometry().right() + 1,
                                                             titles->geometry().bottom() + 1));
    // The widest Id a customer can have shows whole, whatever the rows: a 10-digit one, and the
    // negative ones the counter reaches past the largest.
    const int textMargin = grid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, grid) + 1;
    const int idRoom = grid->columnWidth(TSourceClienti::ColumnId) - 2 * textMargin;
    for (const QString id : {"2147483647", "-2147483648"})
        QVERIFY2(grid->fontMetrics().horizontalAdvance(id) <= idRoom, qPrintable(id));
    QCOMPARE(grid->columnWidth(TSourceClienti::ColumnId) + grid->columnWidth(TSourceClienti::ColumnDenominazione), 280);
    for (int row : {0, rows / 2, rows - 1})
        if (row >= 0 && row < rows)
            QCOMPARE(grid->rowHeight(row), rowHeight);
    QVERIFY(rowHeight >= QFontMetrics(grid->font()).height());
}

// A date field read as text: the short date of the user's settings with a four-digit year, the
// time without a time zone; the C locale keeps the store's own text.
void TstListaClienti::dateTimeTextFollowsTheUsersSettings_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<double>("day");
    QTest::addColumn<QString>("text");
    const double day = 46371;   // 15 December 2026
    QTest::newRow("italian, date only") << QLocale(QLocale::Italian, QLocale::Italy) << day << "15/12/2026";
    QTest::newRow("italian, with time") << QLocale(QLocale::Italian, QLocale::Italy) << day + 0.4375
                                        << "15/12/2026 10:30:00";
    QTest::newRow("american") << QLocale(QLocale::English, QLocale::UnitedStates) << day << "12/15/2026";
    QTest::newRow("no settings") << QLocale::c() << day + 0.5 << "15/12/2026 12:00:00";
}

void TstListaClienti::dateTimeTextFollowsTheUsersSettings()
{
    QFETCH(QLocale, locale);
    QFETCH(double, day);
    QFETCH(QString, text);
    const QLocale before;
    QLocale::setDefault(locale);
    ProgramFixture f;
    TListaClienti& w = f.start(false);
    w.TabellaClienti.append();
    w.TabellaClienti.fieldByName("Data").setAsDateTime(day);
    w.TabellaClienti.post();
    const QString shown = report::fromCp1252(w.TabellaClienti.fieldByName("Data").asString());
    QLocale::setDefault(before);
    QCOMPARE(shown, text);
}

QTEST_MAIN(TstListaClienti)
#include "tst_lista_clienti.moc"

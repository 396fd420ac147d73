// The three dialogs, driven from the main window the way a user reaches them. Modal dialogs
// are driven by a timer inside their own event loop; files are checked through the store.

#include "app/DialogDriver.h"
#include "app/ProgramFixture.h"
#include "app/UserInput.h"
#include "report/Cp1252.h"

#include "forms/TArchivio.h"
#include "forms/TDatiDichiarazione.h"
#include "forms/TDatiTitolare.h"
#include "forms/TInserimentoData.h"

#include "ui/DateEdit.h"
#include "ui/TextBox.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QClipboard>
#include <QStyleOptionButton>
#include <QDeadlineTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTextCharFormat>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <memory>

namespace {

// Pinned in place of the real date, so that results which fall back to today can be compared with
// a constant. Tests hand it to the date box through setTodayProvider. Being at namespace scope, it
// can be read by those lambdas without a capture.
const QDate kToday(2024, 6, 15);

// The digits a user types into the date box for a date, in the box's own order.
QString digitsFor(const ui::TDateEdit& box, const QDate& date)
{
    // The text comes from the box's own layout, so the order of day, month and year follows it. In
    // a day-month-year layout with a slash, 5 March 2023 is formatted as 05/03/2023 and returned
    // as 05032023.
    QString text = box.layout().format(date);
    text.remove(box.layout().separator);
    return text;
}

// True when the box shows its whole text, from the first letter to the last, without scrolling.
bool showsWhole(QLineEdit* box)
{
    // Reads the horizontal centre of the text cursor in box coordinates. Comparing this at both
    // ends of the text shows whether the line edit had to scroll, which its text and size alone do
    // not tell.
    const auto cursorX = [box] { return box->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x(); };
    box->setCursorPosition(0);
    const int start = cursorX();
    box->end(false);
    const int end = cursorX();
    // A box too narrow for its text scrolls to keep the cursor visible, so the distance between
    // the two readings falls short of the text's full advance. One pixel is allowed for rounding.
    // The last two conditions also require the end cursor to lie inside the box and the box to lie
    // wholly inside its parent. The call leaves the cursor at the end of the text.
    return end - start >= box->fontMetrics().horizontalAdvance(box->text()) - 1 && end < box->width()
        && box->parentWidget()->rect().contains(box->geometry());
}

// One customer row, reduced to the fields that the declaration tests vary. The two codes are
// zero-based item positions in the radio groups, and some tests set them outside the existing
// items on purpose.
struct Declaration {
    QString denominazione;
    QString tenuta;
    int uso = 0;
    int opera = 0;
};

// Writes Tabelle/Clienti.dat with the declaration fields set.
void writeDeclarations(ProgramFixture& f, const std::vector<Declaration>& rows)
{
    // Builds the table in memory with the program's own field list and saves it in the program's
    // own format. Callers do this before f->start(), so that the rows are there when the main
    // window comes up.
    store::TvdqMemTable table("TabellaClienti", store::clientiFields());
    int id = 0;
    for (const Declaration& row : rows) {
        table.append();
        // The pre-increment numbers the rows from 1, while row positions are counted from 0: the
        // second declaration has Id 2 and is row 1.
        table.fieldByName("Id").setAsInteger(++id);
        // Text fields hold Windows-1252 bytes, not Unicode, so each string is converted on the way
        // in; textAt converts back on the way out.
        table.fieldByName("Denominazione").setAsString(report::toCp1252(row.denominazione));
        table.fieldByName("Tenuta").setAsString(report::toCp1252(row.tenuta));
        table.fieldByName("Uso").setAsInteger(row.uso);
        table.fieldByName("Opera").setAsInteger(row.opera);
        table.post();
    }
    // The folder has to exist before the save, which creates just the file. mkpath also succeeds
    // when the folder is already there.
    QDir().mkpath(f.path(QStringLiteral("Tabelle")));
    store::TvdqBinaryStreamFormat format;
    table.SaveToFileViaFormat(ProgramFixture::fsPath(f.path(QStringLiteral("Tabelle/Clienti.dat"))), format);
}

// Reads by row position and field name, and decodes the stored Windows-1252 bytes. It serves both
// tables read back from disk and the main window's live tables, so a test can tell what was saved
// from what is merely in memory.
QString textAt(store::TvdqMemTable& table, int row, const char* field)
{
    return report::fromCp1252(table.asStringAt(row, table.findField(field)));
}

int intAt(store::TvdqMemTable& table, int row, const char* field)
{
    return table.asIntegerAt(row, table.findField(field));
}

} // namespace

// Qt Test runs each private slot as a test, and feeds a slot from the function of the same name
// ending in _data, once per row. The tests share one pattern: put files in place, start the
// program, arm a callback for the next dialog, trigger the command, then check the table in
// memory, the file or the collected errors.
class TestDialogs : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function and again before each data row, so rows of one
    // table never see files, dialog positions or remembered focus left by an earlier row.
    void init() { f = std::make_unique<ProgramFixture>(); }
    void cleanup() { f.reset(); }

    // The bar's commands from the keyboard, wherever the focus is, each key named in its tip.
    void barCommandsFromTheKeyboard()
    {
        // One customer with default codes is enough here, as each dialog is rejected at once.
        writeDeclarations(*f, {{"Rossi", "", 0, 0}});
        TListaClienti& lista = f->start();
        // The buttons exist only after start(), so the table is built here. Each expected text
        // joins the command's name and its key, which ties the tip to the shortcut exercised
        // below.
        const std::pair<QToolButton*, QString> tips[] = {{lista.BtnImpresa, "Impresa (Alt+I)"},
                                                          {lista.BtnRapporto, "Rapporto (Alt+R)"},
                                                          {lista.BtnStampa, "Stampa (Alt+S)"},
                                                          {lista.BtnArchivio, "Archivio (Alt+A)"}};
        for (const auto& [button, tip] : tips)
            QCOMPARE(button->toolTip(), tip);
        // Each key from the window as the user has it, the focus in a box.
        auto press = [&](Qt::Key key) {
            // Activation is repeated for each key because the dialog closed before it had taken
            // the window's place. The QVERIFY that follows leaves just this lambda when it fails;
            // the test goes on and then fails at its own check of the flag.
            lista.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&lista));
            lista.EditTelefono->setFocus();
            // The key goes to the native window rather than to a chosen widget, so it takes the
            // route of a real key press while a text box has the focus.
            QTest::keyClick(lista.windowHandle(), key, Qt::AltModifier);
        };
        // The callback must be armed before the key is pressed, since a modal dialog runs its own
        // event loop and nothing after the trigger executes until it closes. The shared flag tells
        // afterwards whether the callback ran.
        auto ran = onNextDialog<TDatiTitolare>([](TDatiTitolare& d) { d.reject(); });
        press(Qt::Key_I);
        QTRY_VERIFY(*ran);
        ran = onNextDialog<TDatiDichiarazione>([](TDatiDichiarazione& d) { d.reject(); });
        press(Qt::Key_R);
        QTRY_VERIFY(*ran);
        ran = onNextDialog<TArchivio>([](TArchivio& d) { d.reject(); });
        press(Qt::Key_A);
        QTRY_VERIFY(*ran);
        QCOMPARE(f->errors, QStringList());
    }

    // Declaration, then date and place, then both closed; the file holds it all.
    void declarationThenDateWritesTheFile()
    {
        // Two rows, of which the second is chosen below: a declaration written to the first row by
        // mistake would show up in the checks on row 0.
        writeDeclarations(*f, {{"Rossi", "", 0, 0}, {"Bianchi", "", 0, 0}});
        TListaClienti& lista = f->start();
        // Has to be set before the date dialog opens, because a customer without a date is shown
        // with today's, and the callback below compares it with kToday.
        lista.forms()->InserimentoData->EditData->setTodayProvider([] { return kToday; });
        clickRow(lista.GrigliaClienti, 1);
        QCOMPARE(lista.TabellaClienti.recNo(), 1);

        const QDate signedOn(2023, 3, 5);
        // Assigned inside the first callback but examined after both dialogs have closed, so it
        // lives out here. It stays null if that callback stops early, which is why the pointer is
        // tested before it is dereferenced.
        std::shared_ptr<bool> dateRan;
        auto declRan = onNextDialog<TDatiDichiarazione>([&](TDatiDichiarazione& d) {
            QCOMPARE(d.RadioUso->ItemIndex(), 0);
            QCOMPARE(d.RadioOpera->ItemIndex(), 0);
            QCOMPARE(d.EditTenuta->text(), QString());
            // Sixty letters go into a field that keeps 48; the saved file is later expected to
            // hold exactly 48.
            QTest::keyClicks(d.EditTenuta, QString(60, QLatin1Char('t')));
            QTest::mouseClick(d.RadioUso->item(1), Qt::LeftButton, {}, QPoint(8, 8));
            // A click on the empty end of an item's row chooses it too.
            QTest::mouseClick(d.RadioOpera->item(2), Qt::LeftButton, {}, QPoint(d.RadioOpera->item(2)->width() - 5, 8));
            QTest::keyClicks(d.EditComune, QStringLiteral("Citt"));
            // The accented letter is sent as the event's text with no key code of its own, so the
            // step does not depend on a keyboard that has such a key. It also makes the saved text
            // pass through Windows-1252 with a character beyond ASCII.
            QTest::sendKeyEvent(QTest::Click, d.EditComune, Qt::Key_unknown, QStringLiteral("à"), {});
            // The box holds two letters and turns them into capitals: m and i become MI and the l
            // is refused. The house number below behaves alike with four characters, so 12345 ends
            // as 1234.
            QTest::keyClicks(d.EditProvincia, QStringLiteral("mil"));
            QCOMPARE(d.EditProvincia->text(), QStringLiteral("MI"));
            QTest::keyClicks(d.EditVia, QStringLiteral("Via Po"));
            QTest::keyClicks(d.EditCivico, QStringLiteral("12345"));
            QCOMPARE(d.EditCivico->text(), QStringLiteral("1234"));

            // Armed from inside the first dialog's callback, before the click on BtnConferma,
            // because that click opens the second dialog and does not return until it is closed.
            // The open declaration dialog is handed over as the last argument.
            dateRan = onNextDialog<TInserimentoData>(
                [&](TInserimentoData& data) {
                    QCOMPARE(data.EditData->date(), kToday);   // Data never set
                    QCOMPARE(data.focusWidget(), data.EditLoco);
                    // Replaces the today shown in the box by 5 March 2023, a date whose day and
                    // month could be swapped and still be valid, so a wrong order would be noticed
                    // in the saved day number.
                    typeInto(data.EditData, digitsFor(*data.EditData, signedOn));
                    QTest::keyClicks(data.EditLoco, QString(40, QLatin1Char('L')));
                    // Return in the place box confirms the dialog, with no click on its button.
                    QTest::keyClick(data.EditLoco, Qt::Key_Return);
                },
                &d);
            QTest::mouseClick(d.BtnConferma, Qt::LeftButton);
        });
        QTest::mouseClick(lista.BtnRapporto, Qt::LeftButton);

        // No waiting is needed: the click on BtnRapporto returns after the dialogs' own event
        // loops have ended, so both flags already have their final value.
        QVERIFY(*declRan);
        QVERIFY(dateRan && *dateRan);
        // The dialogs are hidden rather than destroyed when they close, so they can still be asked
        // after use, and they carry state such as focus and size to the next opening.
        QVERIFY(!lista.forms()->DatiDichiarazione->isVisible());
        QVERIFY(!lista.forms()->InserimentoData->isVisible());
        QCOMPARE(f->errors, QStringList());

        // Reads the file anew, so the checks below concern what reached the disk and not the table
        // the main window holds.
        auto saved = f->readClienti();
        QVERIFY(saved);
        QCOMPARE(saved->recordCount(), 2);
        QCOMPARE(textAt(*saved, 0, "Tenuta"), QString());
        QCOMPARE(textAt(*saved, 1, "Denominazione"), QStringLiteral("Bianchi"));
        QCOMPARE(textAt(*saved, 1, "Tenuta"), QString(48, QLatin1Char('t')));
        QCOMPARE(intAt(*saved, 1, "Uso"), 1);
        QCOMPARE(intAt(*saved, 1, "Opera"), 2);
        QCOMPARE(textAt(*saved, 1, "ComuneOpera"), QStringLiteral("Città"));
        QCOMPARE(textAt(*saved, 1, "ProvinciaOpera"), QStringLiteral("MI"));
        QCOMPARE(textAt(*saved, 1, "ViaOpera"), QStringLiteral("Via Po"));
        QCOMPARE(textAt(*saved, 1, "CivicoOpera"), QStringLiteral("1234"));
        // Dates are stored as day numbers, so the expected date is converted in the same way
        // before comparing.
        QCOMPARE(saved->asDateTimeAt(1, saved->findField("Data")), ui::dayNumberOf(signedOn));
        // Forty letters were typed and the field keeps 32.
        QCOMPARE(textAt(*saved, 1, "Loco"), QString(32, QLatin1Char('L')));
    }

    // "Annulla" in the date dialog: the facts are posted in memory but the file is untouched.
    void cancelledDateLeavesFactsInMemoryOnly()
    {
        writeDeclarations(*f, {{"Rossi", "vecchia", 0, 0}});
        TListaClienti& lista = f->start();
        // Taken after the start, so that the comparison at the end covers just what the two
        // dialogs do.
        const QByteArray before = f->readFile(QStringLiteral("Tabelle/Clienti.dat"));
        std::shared_ptr<bool> dateRan;
        auto declRan = onNextDialog<TDatiDichiarazione>([&](TDatiDichiarazione& d) {
            typeInto(d.EditTenuta, QStringLiteral("nuova"));
            // Escape in the date box cancels the second dialog. By then the declaration has been
            // confirmed and its facts posted, which is the state this test is about.
            dateRan = onNextDialog<TInserimentoData>(
                [](TInserimentoData& data) { QTest::keyClick(data.EditData, Qt::Key_Escape); }, &d);
            QTest::keyClick(d.EditTenuta, Qt::Key_Return);
        });
        QTest::mouseClick(lista.BtnRapporto, Qt::LeftButton);
        QVERIFY(*declRan && dateRan && *dateRan);
        QVERIFY(!lista.forms()->DatiDichiarazione->isVisible());

        QCOMPARE(textAt(lista.TabellaClienti, 0, "Tenuta"), QStringLiteral("nuova"));
        // Browse means that the row was posted and no edit is left pending after the cancel.
        QCOMPARE(lista.TabellaClienti.state(), store::TvdqMemTable::State::Browse);
        QCOMPARE(f->readFile(QStringLiteral("Tabelle/Clienti.dat")), before);
    }

    // Stored codes outside the items: what the groups select and what goes back.
    void codesOutsideTheItems_data()
    {
        QTest::addColumn<int>("uso");
        QTest::addColumn<int>("opera");
        QTest::addColumn<int>("shownUso");
        QTest::addColumn<int>("shownOpera");
        QTest::addColumn<QString>("firstFocus");
        // Codes above the last item are brought down to it. The groups end at items 3 and 4, so 7
        // is shown as 3 and 9 as 4.
        QTest::newRow("beyond the last") << 7 << 9 << 3 << 4 << "RadioUso_3";
        // A negative code selects nothing and is reported as -1, whatever its value. With Uso
        // unselected the first focus passes to the checked item of the other group.
        QTest::newRow("below 0") << -5 << 1 << -1 << 1 << "RadioOpera_1";
        // With neither group selected, both are skipped and the first focus lands on the first
        // text box after them.
        QTest::newRow("both none") << -1 << -1 << -1 << -1 << "EditComune";
    }
    void codesOutsideTheItems()
    {
        QFETCH(int, uso);
        QFETCH(int, opera);
        QFETCH(int, shownUso);
        QFETCH(int, shownOpera);
        QFETCH(QString, firstFocus);
        writeDeclarations(*f, {{"Rossi", "", uso, opera}});
        TListaClienti& lista = f->start();
        auto ran = onNextDialog<TDatiDichiarazione>([&](TDatiDichiarazione& d) {
            QCOMPARE(d.RadioUso->ItemIndex(), shownUso);
            QCOMPARE(d.RadioOpera->ItemIndex(), shownOpera);
            // A group with nothing selected is no tab stop.
            QTRY_VERIFY(d.focusWidget());
            QCOMPARE(d.focusWidget()->objectName(), firstFocus);
            // The date dialog is cancelled, so nothing is saved to disk; the checks after the
            // dialogs therefore read the table in memory.
            onNextDialog<TInserimentoData>([](TInserimentoData& data) { data.BtnCancella->click(); }, &d);
            QTest::mouseClick(d.BtnConferma, Qt::LeftButton);
        });
        QTest::mouseClick(lista.BtnRapporto, Qt::LeftButton);
        QVERIFY(*ran);
        // What goes back is the selection and not the original code: a stored 7 becomes 3, and -5
        // becomes -1, once the declaration is confirmed.
        QCOMPARE(intAt(lista.TabellaClienti, 0, "Uso"), shownUso);
        QCOMPARE(intAt(lista.TabellaClienti, 0, "Opera"), shownOpera);
    }

    // With no customers, the declaration adds a row that holds only its facts and the first
    // customer number, as "Aggiungi" would give it.
    void emptyTableGetsANewRow()
    {
        // No customers file is written first, so the table is empty when the command is given.
        TListaClienti& lista = f->start();
        lista.forms()->InserimentoData->EditData->setTodayProvider([] { return kToday; });
        auto ran = onNextDialog<TDatiDichiarazione>([&](TDatiDichiarazione& d) {
            // An empty table opens the dialog with the first item of each group selected, the same
            // as a row whose codes are 0.
            QCOMPARE(d.RadioUso->ItemIndex(), 0);
            QCOMPARE(d.RadioOpera->ItemIndex(), 0);
            QTest::keyClicks(d.EditTenuta, QStringLiteral("ok"));
            onNextDialog<TInserimentoData>([](TInserimentoData& data) { QTest::keyClick(data.EditLoco, Qt::Key_Return); },
                                           &d);
            QTest::mouseClick(d.BtnConferma, Qt::LeftButton);
        });
        QTest::mouseClick(lista.BtnRapporto, Qt::LeftButton);
        QVERIFY(*ran);
        auto saved = f->readClienti();
        QVERIFY(saved);
        QCOMPARE(saved->recordCount(), 1);
        QCOMPARE(intAt(*saved, 0, "Id"), 1);
        // The name is expected to be null rather than an empty string: the new row receives the
        // declaration's fields and its number, and the customer's own fields are left unset.
        QVERIFY(saved->isNullAt(0, saved->findField("Denominazione")));
        QCOMPARE(textAt(*saved, 0, "Tenuta"), QStringLiteral("ok"));
        // The date box was left as it opened, so the today it showed is what gets stored.
        QCOMPARE(saved->asDateTimeAt(0, saved->findField("Data")), ui::dayNumberOf(kToday));
    }

    // What the date box stores for what is typed into it, in the system's layout.
    void dateBoxTyping_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QDate>("stored");
        QTest::addColumn<bool>("noted");   // no date: the first Enter shows today and says so
        // The expected results do not depend on the machine's regional settings, but the order of
        // the keys does, so each row's digits are put together according to the system's layout.
        const ui::DateLayout& l = ui::systemLayout();
        const auto digits = [&](const QString& day, const QString& month, const QString& year) {
            switch (l.order) {
            case ui::Order::DayMonthYear:
                return day + month + year;
            case ui::Order::MonthDayYear:
                return month + day + year;
            // Leaves the switch for the common return below, which puts the year first; this also
            // gives the lambda a return value on every path.
            case ui::Order::YearMonthDay:
                break;
            }
            return year + month + day;
        };
        // Typed as 01122023 in a day-first layout. Day and month are both valid the other way
        // round, so reading them in the wrong order would give 12 January and fail.
        QTest::newRow("a whole date") << digits("01", "12", "2023") << QDate(2023, 12, 1) << false;
        QTest::newRow("31 February") << digits("31", "02", "2024") << kToday << true;
        // An empty box simply means today and needs no notice, unlike the partly filled one below,
        // where something typed would otherwise be dropped silently.
        QTest::newRow("blank box") << QString() << kToday << false;
        QTest::newRow("partly filled") << QStringLiteral("1") << kToday << true;
        // Refused letters leave the box blank, so this row ends like the blank one: today, without
        // a note.
        QTest::newRow("letters are refused") << QStringLiteral("ab") << kToday << false;
        // Day number 0 is the empty date, which the box never yields.
        QTest::newRow("30/12/1899") << digits("30", "12", "1899") << kToday << true;
        // A year typed with all four digits is taken as it stands, with no century rule applied.
        QTest::newRow("1950 typed whole") << digits("15", "03", "1950") << QDate(1950, 3, 15) << false;
        // The digits are typed without separators, so a short year can be recognised only when it
        // comes last: 150364 ends early after day and month, whereas 640315 does not show where
        // the year stops.
        if (l.order != ui::Order::YearMonthDay)   // two year digits typed follow the century rule
            QTest::newRow("64 typed: 1964") << digits("15", "03", "64") << QDate(1964, 3, 15) << false;
    }
    void dateBoxTyping()
    {
        QFETCH(QString, keys);
        QFETCH(QDate, stored);
        QFETCH(bool, noted);
        TListaClienti& lista = f->start();
        TInserimentoData* data = lista.forms()->InserimentoData;
        data->EditData->setTodayProvider([] { return kToday; });
        // Stays false when the first Enter closes the dialog, which is the expected course for a
        // valid date or a blank box.
        bool wasNoted = false;
        auto ran = onNextDialog<TDatiDichiarazione>([&](TDatiDichiarazione& d) {
            onNextDialog<TInserimentoData>(
                [&](TInserimentoData& dd) {
                    typeInto(dd.EditData, keys);
                    QTest::keyClick(dd.EditData, Qt::Key_Return);   // Enter in the box confirms
                    // Still being visible means that the first Enter did not confirm. The note is
                    // then recorded, the box must show today, and a second Enter stores it;
                    // without that second key the dialog would stay open.
                    if (dd.isVisible()) {
                        // Only the beginning is compared, since the note goes on with the date in
                        // the system's layout.
                        wasNoted = dd.EditData->accessibleDescription().startsWith(
                            QStringLiteral("data non valida: registrata come oggi"));
                        QCOMPARE(dd.EditData->date(), kToday);
                        QTest::keyClick(dd.EditData, Qt::Key_Return);
                    }
                },
                &d);
            QTest::mouseClick(d.BtnConferma, Qt::LeftButton);
        });
        QTest::mouseClick(lista.BtnRapporto, Qt::LeftButton);
        QVERIFY(*ran);
        QVERIFY(!data->isVisible());
        QCOMPARE(wasNoted, noted);
        auto saved = f->readClienti();
        QVERIFY(saved);
        // The file started without customers, so row 0 is the one the declaration added. Its day
        // number is turned back into a date before comparing.
        QCOMPARE(ui::dateOfDayNumber(saved->asDateTimeAt(0, saved->findField("Data"))), stored);
        QCOMPARE(f->errors, QStringList());
    }

    // A stored date opened and confirmed untouched is stored back exactly, under systems whose
    // short date has a two-digit year; a box that shows today in place of an empty date stores
    // today.
    void untouchedDateStaysAsStored_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<double>("stored");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<double>("written");
        const double march1950 = ui::dayNumberOf(QDate(1950, 3, 15));
        const QLocale it(QLocale::Italian, QLocale::Italy);
        // The system's short form would show just 50 here. Four digits are expected on screen, so
        // that the century can be seen and is not guessed again on confirming.
        QTest::newRow("it_IT 1950") << it << march1950 << "15/03/1950" << march1950;
        QTest::newRow("en_US 1950") << QLocale(QLocale::English, QLocale::UnitedStates) << march1950 << "03/15/1950"
                                    << march1950;
        QTest::newRow("de_DE 1950") << QLocale(QLocale::German, QLocale::Germany) << march1950 << "15.03.1950"
                                    << march1950;
        // The extra 0.75 is a time of day, 18:00, that the box cannot show. It has to survive an
        // untouched confirmation, so the stored number itself must be kept and not rebuilt from
        // the date on screen.
        QTest::newRow("it_IT, with a time of day") << it << march1950 + 0.75 << "15/03/1950" << march1950 + 0.75;
        // A year that a two-digit reading would move: 75 taken by the century rule, which reads 64
        // as 1964, would come back as 1975.
        QTest::newRow("it_IT, 2075") << it << ui::dayNumberOf(QDate(2075, 1, 2)) << "02/01/2075"
                                     << ui::dayNumberOf(QDate(2075, 1, 2));
        // Day number 0 stands for no date. This is the one row where the written value differs
        // from the stored one.
        QTest::newRow("never set: today") << it << 0.0 << "15/06/2024" << ui::dayNumberOf(kToday);
    }
    void untouchedDateStaysAsStored()
    {
        QFETCH(QLocale, locale);
        QFETCH(double, stored);
        {
            // Writes the file by hand because writeDeclarations does not set Data. The row has to
            // be on disk before the program starts.
            store::TvdqMemTable table("TabellaClienti", store::clientiFields());
            table.append();
            table.fieldByName("Id").setAsInteger(1);
            table.fieldByName("Data").setAsDateTime(stored);
            table.post();
            QDir().mkpath(f->path(QStringLiteral("Tabelle")));
            store::TvdqBinaryStreamFormat format;
            table.SaveToFileViaFormat(ProgramFixture::fsPath(f->path(QStringLiteral("Tabelle/Clienti.dat"))), format);
        }
        TListaClienti& lista = f->start();
        ui::TDateEdit* box = lista.forms()->InserimentoData->EditData;
        // The dialog already exists once the program has started, so the locale under test can be
        // put into its date box before the first opening.
        box->setLayout(ui::layoutOf(locale));
        box->setTodayProvider([] { return kToday; });
        QString shown;
        auto ran = onNextDialog<TDatiDichiarazione>([&](TDatiDichiarazione& d) {
            onNextDialog<TInserimentoData>(
                [&](TInserimentoData& dd) {
                    // Copied while the dialog is open and compared after everything has closed,
                    // because the same box may show something else later. The confirmation that
                    // follows touches nothing in the box.
                    shown = dd.EditData->displayText();
                    QTest::mouseClick(dd.BtnConferma, Qt::LeftButton);
                },
                &d);
            QTest::mouseClick(d.BtnConferma, Qt::LeftButton);
        });
        QTest::mouseClick(lista.BtnRapporto, Qt::LeftButton);
        QVERIFY(*ran);
        // QTEST compares with the data column of the given name, so shown and written need no
        // QFETCH.
        QTEST(shown, "shown");
        auto saved = f->readClienti();
        QVERIFY(saved);
        QTEST(saved->asDateTimeAt(0, saved->findField("Data")), "written");
    }

    // A save that cannot create its file: the error box, both dialogs closed, the row in memory.
    void failedSaveKeepsTheRowInMemory()
    {
        // An ordinary file takes the folder's name, so the folder cannot be made and no file can
        // be created inside it.
        f->writeFile(QStringLiteral("Tabelle"), "not a folder");
        TListaClienti& lista = f->start();
        auto ran = onNextDialog<TDatiDichiarazione>([&](TDatiDichiarazione& d) {
            QTest::keyClicks(d.EditTenuta, QStringLiteral("ok"));
            onNextDialog<TInserimentoData>(
                [](TInserimentoData& data) {
                    QTest::keyClicks(data.EditLoco, QStringLiteral("Roma"));
                    QTest::mouseClick(data.BtnConferma, Qt::LeftButton);
                },
                &d);
            QTest::mouseClick(d.BtnConferma, Qt::LeftButton);
        });
        QTest::mouseClick(lista.BtnRapporto, Qt::LeftButton);
        QVERIFY(*ran);
        // The error is waited for, as it may be reported a little after the dialogs have closed.
        // Exactly one is expected.
        QTRY_COMPARE(f->errors.size(), 1);
        QVERIFY2(f->errors.first().startsWith(QStringLiteral("Cannot create file")), qPrintable(f->errors.first()));
        QVERIFY(!lista.forms()->InserimentoData->isVisible());
        QVERIFY(!lista.forms()->DatiDichiarazione->isVisible());
        // The row that the declaration added stays in the table despite the failed save, with the
        // facts of both dialogs.
        QCOMPARE(lista.TabellaClienti.recordCount(), 1);
        QCOMPARE(textAt(lista.TabellaClienti, 0, "Loco"), QStringLiteral("Roma"));
        QCOMPARE(textAt(lista.TabellaClienti, 0, "Tenuta"), QStringLiteral("ok"));
    }

    // A double click on a data row opens for that row; on the title row, for the row current before.
    // The whole press-release-press sequence goes through the window, as a user's would.
    void doubleClickInTheGrid()
    {
        writeDeclarations(*f, {{"Rossi", "prima", 0, 0}, {"Bianchi", "seconda", 0, 0}});
        TListaClienti& lista = f->start();
        QTableView* grid = lista.GrigliaClienti;
        QString seen;
        // Double-clicks at a point of the given area and notes the text of the Tenuta box in the
        // dialog that opens, which identifies the row it was opened for. The dialog is then
        // cancelled, so the rows stay as written for the next call.
        const auto doubleClick = [&](QWidget* area, QPoint at) {
            seen.clear();
            auto ran = onNextDialog<TDatiDichiarazione>([&](TDatiDichiarazione& d) {
                seen = d.EditTenuta->text();
                QTest::mouseClick(d.BtnCancella, Qt::LeftButton);
            });
            // The event goes to the native window, so the point is first translated from the
            // area's coordinates to the window's. Item positions and header positions are relative
            // to their viewports, which is why the callers pass a viewport and not the grid.
            QTest::mouseDClick(lista.windowHandle(), Qt::LeftButton, {}, area->mapTo(&lista, at));
            QTRY_VERIFY(*ran);
        };
        const auto cell = [&](int row) { return grid->visualRect(grid->model()->index(row, 1)).center(); };

        doubleClick(grid->viewport(), cell(1));
        QCOMPARE(seen, QStringLiteral("seconda"));
        QCOMPARE(lista.TabellaClienti.recNo(), 1);

        // The title row belongs to no record, so the current one stays: the dialog opens for row 1
        // again, as left by the double click before.
        doubleClick(grid->horizontalHeader()->viewport(), QPoint(20, 5));
        QCOMPARE(seen, QStringLiteral("seconda"));
        QCOMPARE(lista.TabellaClienti.recNo(), 1);

        // Going back to the first row shows that the current record follows the click, and is not
        // merely the last one opened.
        doubleClick(grid->viewport(), cell(0));
        QCOMPARE(seen, QStringLiteral("prima"));
    }

    // The focus on a choice group always stands on the checked item, and the arrows move the
    // check with it: what is stored is what the dot shows, also when the last opening left the
    // focus on an item that the next customer does not have checked.
    void radioGroupStoresWhatTheDotShows()
    {
        writeDeclarations(*f, {{"Rossi", "", 0, 0}, {"Bianchi", "", 0, 0}});
        TListaClienti& lista = f->start();
        auto ran = onNextDialog<TDatiDichiarazione>([&](TDatiDichiarazione& d) {
            d.RadioUso->item(0)->setFocus(Qt::TabFocusReason);
            QTest::keyClick(d.RadioUso->item(0), Qt::Key_Down);
            // The first Down moved the focus together with the check, so the second is sent to
            // whichever item now has the focus. The selection goes from 0 to 1 to 2.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
            QCOMPARE(d.RadioUso->ItemIndex(), 2);
            QCOMPARE(QApplication::focusWidget(), d.RadioUso->item(2));
            // Escape abandons the change, yet the dialog has last had its focus on item 2, which
            // is the starting point for the second half.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        });
        QTest::mouseClick(lista.BtnRapporto, Qt::LeftButton);
        QVERIFY(*ran);

        clickRow(lista.GrigliaClienti, 1);
        ran = onNextDialog<TDatiDichiarazione>([&](TDatiDichiarazione& d) {
            QCOMPARE(d.RadioUso->ItemIndex(), 0);
            // Bianchi has code 0, so the focus must have left item 2, where the previous opening
            // ended, and stand on item 0. If it stayed, the next Down would start from the wrong
            // item.
            QTRY_COMPARE(QApplication::focusWidget(), d.RadioUso->item(0));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
            QCOMPARE(d.RadioUso->ItemIndex(), 1);
            QCOMPARE(QApplication::focusWidget(), d.RadioUso->item(1));
            // Up at the first item and Down at the last stay there, checked.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
            // From item 1 the first Up leads to item 0 and this one has nowhere to go, so the
            // selection stays 0 and does not wrap round to the last item.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
            QCOMPARE(d.RadioUso->ItemIndex(), 0);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
            onNextDialog<TInserimentoData>([](TInserimentoData& data) { data.BtnCancella->click(); }, &d);
            // Return on a radio button confirms the declaration. The date dialog armed above is
            // cancelled, so the new code is in memory only.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        });
        QTest::mouseClick(lista.BtnRapporto, Qt::LeftButton);
        QVERIFY(*ran);
        // Rossi keeps 0 because that opening was left with Escape; Bianchi has the 1 chosen with
        // the last Down.
        QCOMPARE(intAt(lista.TabellaClienti, 0, "Uso"), 0);
        QCOMPARE(intAt(lista.TabellaClienti, 1, "Uso"), 1);
    }

    // A stored code outside the items: the focus left on that group's item last time goes to the
    // group's first item, nothing checked until the user chooses (here with Down).
    void radioFocusWithNothingChecked_data()
    {
        QTest::addColumn<QString>("lastFocus");
        QTest::addColumn<int>("uso");
        QTest::addColumn<int>("opera");
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("usoAfterDown");
        QTest::addColumn<int>("operaAfterDown");
        // The focus was left on item 2 of Uso. For code -5 it must move to item 0 with nothing
        // checked; Down then checks item 1. Opera keeps its 1.
        QTest::newRow("Uso -5") << "RadioUso_2" << -5 << 1 << "RadioUso_0" << 1 << 1;
        // The same for the other group: Uso stays at 0, while Opera goes from nothing to item 1.
        QTest::newRow("Opera -1") << "RadioOpera_3" << 0 << -1 << "RadioOpera_0" << 0 << 1;
    }
    void radioFocusWithNothingChecked()
    {
        QFETCH(QString, lastFocus);
        QFETCH(int, uso);
        QFETCH(int, opera);
        QFETCH(QString, focus);
        // Rossi's codes 2 and 3 match the two lastFocus items, so the radio that gets the focus in
        // the first opening is the checked one of its group.
        writeDeclarations(*f, {{"Rossi", "", 2, 3}, {"Bianchi", "", uso, opera}});
        TListaClienti& lista = f->start();
        auto ran = onNextDialog<TDatiDichiarazione>([&](TDatiDichiarazione& d) {
            // Sent to the radio itself: on a loaded machine the dialog may not be active yet,
            // and a key sent to no focus widget would leave it open.
            QTest::qWaitForWindowActive(&d);
            QRadioButton* radio = d.findChild<QRadioButton*>(lastFocus);
            radio->setFocus(Qt::TabFocusReason);
            QTest::keyClick(radio, Qt::Key_Escape);
        });
        QTest::mouseClick(lista.BtnRapporto, Qt::LeftButton);
        QVERIFY(*ran);

        clickRow(lista.GrigliaClienti, 1);
        ran = onNextDialog<TDatiDichiarazione>([&](TDatiDichiarazione& d) {
            QTRY_VERIFY(QApplication::focusWidget());
            QCOMPARE(QApplication::focusWidget()->objectName(), focus);
            // The groups report -1 for every negative code, so -5 is expected as -1, while valid
            // codes pass through qMax unchanged.
            QCOMPARE(d.RadioUso->ItemIndex(), qMax(uso, -1));
            QCOMPARE(d.RadioOpera->ItemIndex(), qMax(opera, -1));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
            onNextDialog<TInserimentoData>([](TInserimentoData& data) { data.BtnCancella->click(); }, &d);
            QTest::mouseClick(d.BtnConferma, Qt::LeftButton);
        });
        QTest::mouseClick(lista.BtnRapporto, Qt::LeftButton);
        QVERIFY(*ran);
        // The date dialog was cancelled, but the declaration had been posted before it, so the
        // code chosen with Down is found in memory.
        QTEST(intAt(lista.TabellaClienti, 1, "Uso"), "usoAfterDown");
        QTEST(intAt(lista.TabellaClienti, 1, "Opera"), "operaAfterDown");
    }

    // A date that cannot be one is never stored as today unseen: the box shows today with a note,
    // and the first "Conferma" only shows it; the next stores it. A short date shows as stored.
    void impossibleDateShownBeforeItIsStored()
    {
        writeDeclarations(*f, {{"Rossi", "", 0, 0}});
        TListaClienti& lista = f->start();
        lista.forms()->InserimentoData->EditData->setTodayProvider([] { return kToday; });
        auto ran = onNextDialog<TDatiDichiarazione>([&](TDatiDichiarazione& d) {
            onNextDialog<TInserimentoData>(
                [&](TInserimentoData& data) {
                    // Focus changes and the Tab key below need the dialog to be the active window,
                    // which may take a moment after it opens.
                    QTRY_COMPARE(QApplication::activeWindow(), &data);
                    ui::TDateEdit* box = data.EditData;
                    const QString expected =
                        QStringLiteral("data non valida: registrata come oggi, ") + box->layout().format(kToday);
                    // "1/1/30": read as 01/01/2030, and shown so when the box is left.
                    box->setFocus();
                    // Typed with separators and without leading zeros, in the order of the box's
                    // layout. The year is short in either form, so its century has to be supplied
                    // by the box.
                    typeInto(box, box->layout().order == ui::Order::YearMonthDay ? "30/1/1" : "1/1/30");
                    QTest::keyClick(box, Qt::Key_Tab);
                    QCOMPARE(box->displayText(), box->layout().format(QDate(2030, 1, 1)));
                    // 31/02: today, said, and not stored on the first "Conferma".
                    typeInto(box, digitsFor(*box, QDate(2026, 3, 31)).replace(QStringLiteral("03"), QStringLiteral("02")));
                    // The text just typed is 31 March 2026 with its 03 turned into 02; 03 occurs
                    // nowhere else in that date, so just the month changes. This first Return must
                    // leave the dialog open with the note showing.
                    QTest::keyClick(box, Qt::Key_Return);
                    QVERIFY(data.isVisible());
                    QCOMPARE(box->displayText(), box->layout().format(kToday));
                    QCOMPARE(box->accessibleDescription(), expected);
                    QVERIFY(data.findChild<QLabel*>(QStringLiteral("NotaCasella"))->isVisible());
                    // The box now holds a valid date that the user has been shown, so this Return
                    // stores it and closes the dialog.
                    QTest::keyClick(box, Qt::Key_Return);
                    QVERIFY(!data.isVisible());
                },
                &d);
            QTest::mouseClick(d.BtnConferma, Qt::LeftButton);
        });
        QTest::mouseClick(lista.BtnRapporto, Qt::LeftButton);
        QVERIFY(*ran);
        QCOMPARE(ui::dateOfDayNumber(lista.TabellaClienti.asDateTimeAt(0, lista.TabellaClienti.findField("Data"))), kToday);
    }

    // Closing the date dialog with its calendar open closes the calendar too; the next opening
    // has the keyboard.
    void calendarClosesWithItsDialog()
    {
        writeDeclarations(*f, {{"Rossi", "", 0, 0}});
        TListaClienti& lista = f->start();
        TInserimentoData* data = lista.forms()->InserimentoData;
        // Opens the declaration, confirms it to reach the date dialog, and runs the given steps
        // there. The steps must close that dialog themselves. They are captured by reference,
        // which holds because the click on BtnRapporto returns only when the dialogs are done.
        const auto openDate = [&](std::function<void(TInserimentoData&)> steps) {
            auto ran = onNextDialog<TDatiDichiarazione>([&](TDatiDichiarazione& d) {
                onNextDialog<TInserimentoData>(steps, &d);
                QTest::mouseClick(d.BtnConferma, Qt::LeftButton);
            });
            QTest::mouseClick(lista.BtnRapporto, Qt::LeftButton);
            QVERIFY(*ran);
        };
        openDate([](TInserimentoData& dd) {
            dd.EditData->setFocus();
            QTest::keyClick(dd.EditData, Qt::Key_Down, Qt::AltModifier);
            QTRY_COMPARE(QApplication::activePopupWidget(), dd.EditData->calendar());
            // Rejects the dialog while the calendar popup is still active, which is the situation
            // under test.
            dd.reject();
        });
        QVERIFY(!data->isVisible());
        QVERIFY(!data->EditData->calendar()->isVisible());
        QCOMPARE(QApplication::activePopupWidget(), nullptr);

        bool hadKeyboard = false;
        openDate([&](TInserimentoData& dd) {
            QTRY_COMPARE(QApplication::activeWindow(), &dd);
            // The result is kept in a variable, since the dialog must be rejected whatever the
            // outcome. A popup left active from the last time would hold the keyboard, and the
            // date box would not have the focus it was given then.
            hadKeyboard = QApplication::focusWidget() == dd.EditData;
            dd.reject();
        });
        QVERIFY(hadKeyboard);
    }

    // Section 2 before section 1, a group as one stop; place, size and focus kept across openings.
    void tabOrderPlaceAndFocus()
    {
        // Codes 2 and 1 decide which radio of each group is the tab stop, and so the two radio
        // names in the expected order below.
        writeDeclarations(*f, {{"Rossi", "", 2, 1}});
        TListaClienti& lista = f->start();
        TDatiDichiarazione* dialog = lista.forms()->DatiDichiarazione;
        QStringList order;
        auto ran = onNextDialog<TDatiDichiarazione>([&](TDatiDichiarazione& d) {
            QCOMPARE(d.pos(), QPoint(192, 108));
            QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(&d));
            QTRY_VERIFY(QApplication::focusWidget());
            // There are nine stops; the tenth entry shows that Tab wraps round to the first one.
            // Each key is sent to the widget that has the focus at that moment, and the name is
            // noted before moving on.
            for (int i = 0; i < 10; ++i) {
                order << QApplication::focusWidget()->objectName();
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            }
            // Leave with the focus on the street box and the window moved and grown.
            d.EditVia->setFocus();
            d.setGeometry(QRect(QPoint(150, 90), QSize(520, 560)));
            QTest::keyClick(d.EditVia, Qt::Key_Escape);
        });
        QTest::mouseClick(lista.BtnRapporto, Qt::LeftButton);
        QVERIFY(*ran);
        QCOMPARE(order, (QStringList{"RadioUso_2", "RadioOpera_1", "EditComune", "EditVia", "EditProvincia",
                                     "EditCivico", "EditTenuta", "BtnConferma", "BtnCancella", "RadioUso_2"}));
        QVERIFY(!dialog->isVisible());

        QRect again;
        QString focus;
        int groupsBottom = 0;
        ran = onNextDialog<TDatiDichiarazione>([&](TDatiDichiarazione& d) {
            // The geometry, focus and group position are copied while the dialog is open and
            // compared after it has closed. They must match the values set just before Escape in
            // the first opening, so leaving by cancelling keeps them too.
            again = d.geometry();
            QTRY_VERIFY(d.focusWidget());
            focus = d.focusWidget()->objectName();
            groupsBottom = d.GroupUbicazione->geometry().bottom();
            d.reject();
        });
        QTest::mouseClick(lista.BtnRapporto, Qt::LeftButton);
        QVERIFY(*ran);
        QCOMPARE(again, QRect(QPoint(150, 90), QSize(520, 560)));
        QCOMPARE(focus, QStringLiteral("EditVia"));
        // The groups stay at the bottom of section 2 when the window grows.
        QCOMPARE(groupsBottom, 445 + 60);
    }

    // Each dialog, at its first opening, has the dialogs' font and no caption cut short: the
    // sizing to the texts waits for the first showing, not made at start-up.
    void captionsFitAtFirstOpening()
    {
        writeDeclarations(*f, {{"Rossi", "", 2, 1}});
        TListaClienti& lista = f->start();
        Forms& forms = *lista.forms();
        // The dialogs are shown without being run modally, so this loop can measure them directly,
        // with no callback.
        for (QDialog* d : std::initializer_list<QDialog*>{forms.DatiTitolare, forms.DatiDichiarazione,
                                                          forms.InserimentoData}) {
            d->show();
            // Waiting for the window to be exposed gives the first showing, and the sizing made
            // with it, time to take effect before anything is measured.
            QVERIFY(QTest::qWaitForWindowExposed(d));
            const QString name = d->objectName();
            QCOMPARE(d->font().family(), ui::dialogFont().family());
            QCOMPARE(d->font().pointSize(), 8);
            for (const QLineEdit* box : d->findChildren<QLineEdit*>())
                QVERIFY2(box->font() == ui::entryFont(), qPrintable(name + ": " + box->objectName()));
            for (const QLabel* l : d->findChildren<QLabel*>()) {
                const QString what = name + ": " + l->text();
                // A wrapped caption is cut when it lacks height for the lines its width needs; a
                // single-line one when it is narrower than its size hint. Hence the two different
                // measures.
                if (l->wordWrap())
                    QVERIFY2(l->height() >= l->heightForWidth(l->width()), qPrintable(what));
                else
                    QVERIFY2(l->width() >= l->sizeHint().width(), qPrintable(what));
            }
            for (const QCheckBox* c : d->findChildren<QCheckBox*>()) {
                QVERIFY2(c->width() >= c->sizeHint().width(), qPrintable(name + ": " + c->text()));
                // A check box widened to fit its caption could run under a neighbouring entry box,
                // so overlaps are looked for as well as the width.
                for (const QLineEdit* e : d->findChildren<QLineEdit*>())
                    QVERIFY2(!c->geometry().intersects(e->geometry()), qPrintable(c->text() + " / " + e->objectName()));
            }
            d->hide();
        }
        QVERIFY(f->errors.isEmpty());
    }

    // The date box on its own: calendar, keys and the setting rule, under each layout order.
    void dateBoxCalendar_data()
    {
        QTest::addColumn<int>("order");
        QTest::newRow("day-month-year") << int(ui::Order::DayMonthYear);
        QTest::newRow("month-day-year") << int(ui::Order::MonthDayYear);
        QTest::newRow("year-month-day") << int(ui::Order::YearMonthDay);
    }
    void dateBoxCalendar()
    {
        QFETCH(int, order);
        // The layout is built here instead of taken from the system, so all three orders run on
        // any machine. The dash as separator shows that the box uses the one it is given.
        ui::DateLayout layout;
        layout.order = ui::Order(order);
        layout.separator = QLatin1Char('-');
        QWidget window;
        // The window owns the box and deletes it. The window is a local object, so the box must
        // not be used after the test returns.
        auto* box = new ui::TDateEdit(&window, layout);
        box->setTodayProvider([] { return kToday; });
        box->setGeometry(10, 10, 160, 21);
        window.resize(200, 60);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));

        // Day number 0 is the empty date, and the box shows today in its place.
        box->setDayNumber(0);
        QCOMPARE(box->text(), layout.format(kToday));
        // A leap day, so that one step to the right in the calendar crosses the end of February.
        box->setDate(QDate(2024, 2, 29));
        QCOMPARE(box->text(), layout.format(QDate(2024, 2, 29)));

        QCalendarWidget* calendar = box->calendar();
        QCOMPARE(calendar->firstDayOfWeek(), Qt::Monday);
        QCOMPARE(calendar->weekdayTextFormat(Qt::Sunday).foreground().color(), QColor(Qt::red));
        QVERIFY(calendar->weekdayTextFormat(Qt::Saturday).foreground().color() != QColor(Qt::red));

        // Alt+Down opens on the box's date; Esc closes without change.
        box->setFocus();
        QTest::keyClick(box, Qt::Key_Down, Qt::AltModifier);
        QTRY_COMPARE(QApplication::activePopupWidget(), calendar);
        QCOMPARE(calendar->selectedDate(), QDate(2024, 2, 29));
        // Right moves the selection inside the popup to 1 March, and Escape must throw that away:
        // the box is expected to keep 29 February.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!calendar->isVisible());
        QCOMPARE(box->date(), QDate(2024, 2, 29));

        // The button opens it; Enter takes the day.
        QTest::mouseClick(box->button(), Qt::LeftButton);
        QTRY_COMPARE(QApplication::activePopupWidget(), calendar);
        // The same step as before, now confirmed with Return: 29 February 2024 plus one day is 1
        // March 2024. Both the date and the displayed text must follow.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_VERIFY(!calendar->isVisible());
        QCOMPARE(box->date(), QDate(2024, 3, 1));
        QCOMPARE(box->text(), layout.format(QDate(2024, 3, 1)));

        // An unreadable text opens the calendar on today.
        box->setText(QString());
        QTest::keyClick(box, Qt::Key_Down, Qt::AltModifier);
        QTRY_COMPARE(QApplication::activePopupWidget(), calendar);
        QCOMPARE(calendar->selectedDate(), kToday);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!calendar->isVisible());
    }

    // The firm dialog: stored values shown, written back unchanged, Provincia in capitals.
    void firmRoundTrip()
    {
        // Registro and the fields after it belong to boxes that are disabled at first. Their
        // values are given to check that a confirmation does not lose what the user cannot edit.
        f->writeImpresa({{"Titolare", "Mario Rossi"}, {"Impresa", "Rossi Gas"}, {"Provincia", "TO"},
                         {"Registro", "Torino"}, {"NumeroRegistro", "12345"}, {"Estremi", "Doc 7"}});
        TListaClienti& lista = f->start();
        auto ran = onNextDialog<TDatiTitolare>([&](TDatiTitolare& d) {
            QCOMPARE(d.Titolare->text(), QStringLiteral("Mario Rossi"));
            QCOMPARE(d.Registro->text(), QStringLiteral("Torino"));
            QVERIFY(!d.Registro->isEnabled());
            QVERIFY(!d.cb1->isChecked());
            QVERIFY(!d.Estremi->isEnabled());
            QTRY_COMPARE(d.focusWidget(), d.Conferma);
            // Centred on the first opening, with the frame's planned 8 x 27 pixels.
            const QRect screen = d.screen()->geometry();
            // pos() includes the window frame, while width() and height() do not, so the frame's
            // planned size is subtracted as well. On a 1920 by 1080 screen a 600 by 400 dialog
            // would stand at 656, 326, the halves being rounded down.
            QCOMPARE(d.pos(), QPoint((screen.width() - d.width() - 8) / 2, (screen.height() - d.height() - 27) / 2));
            QTest::keyClick(d.Conferma, Qt::Key_Escape);   // Esc does nothing here
            QVERIFY(d.isVisible());
            typeInto(d.Provincia, QStringLiteral("mi"));
            QCOMPARE(d.Provincia->text(), QStringLiteral("MI"));
            QTest::keyClicks(d.Via, QStringLiteral("Via Roma"));
            // Return in a text box confirms the whole dialog, like the button.
            QTest::keyClick(d.Via, Qt::Key_Return);
        });
        QTest::mouseClick(lista.BtnImpresa, Qt::LeftButton);
        QVERIFY(*ran);
        QVERIFY(!lista.forms()->DatiTitolare->isVisible());
        auto saved = f->readImpresa();
        QVERIFY(saved);
        QCOMPARE(saved->recordCount(), 1);
        QCOMPARE(textAt(*saved, 0, "Titolare"), QStringLiteral("Mario Rossi"));
        QCOMPARE(textAt(*saved, 0, "Impresa"), QStringLiteral("Rossi Gas"));
        QCOMPARE(textAt(*saved, 0, "Via"), QStringLiteral("Via Roma"));
        QCOMPARE(textAt(*saved, 0, "Provincia"), QStringLiteral("MI"));
        // The disabled boxes are saved along with the others, so their stored values come back
        // unchanged.
        QCOMPARE(textAt(*saved, 0, "Registro"), QStringLiteral("Torino"));
        QCOMPARE(textAt(*saved, 0, "NumeroRegistro"), QStringLiteral("12345"));
        QCOMPARE(textAt(*saved, 0, "Estremi"), QStringLiteral("Doc 7"));
        // The table in memory must also hold a single row: the firm is one record that is
        // replaced, never a growing list.
        QCOMPARE(lista.TabellaImpresa.recordCount(), 1);

        // A second confirmation replaces the single row; the close box stores nothing.
        ran = onNextDialog<TDatiTitolare>([](TDatiTitolare& d) {
            typeInto(d.Titolare, QStringLiteral("Anna"));
            QTest::mouseClick(d.Conferma, Qt::LeftButton);
        });
        QTest::mouseClick(lista.BtnImpresa, Qt::LeftButton);
        QVERIFY(*ran);
        ran = onNextDialog<TDatiTitolare>([](TDatiTitolare& d) {
            typeInto(d.Titolare, QStringLiteral("Abbandonato"));
            // Closing the window after typing must leave both the earlier confirmed name and the
            // row count as they were in the file.
            d.close();
        });
        QTest::mouseClick(lista.BtnImpresa, Qt::LeftButton);
        QVERIFY(*ran);
        saved = f->readImpresa();
        QVERIFY(saved);
        QCOMPARE(saved->recordCount(), 1);
        QCOMPARE(textAt(*saved, 0, "Titolare"), QStringLiteral("Anna"));
    }

    // Every box of the firm dialog shows a value of its field's full size whole; the focus frame
    // shows from the opening; a paste or a letter the field cannot hold as it stands is handled
    // as it happens.
    void firmBoxesHoldTheirFieldsWhole()
    {
        // Each text is meant to fill its field to the last character, and the loop below checks
        // its length against the box's own limit. A field whose size changes therefore needs a new
        // text here.
        const std::vector<std::pair<QString, QString>> full{
            {"Titolare", "Giovanni Battista Maria De Santis Rossi, titolare della ditta in"},
            {"Impresa", QString::fromUtf8("Impianti Termoidraulici e Gas di Rossi Mario, Bianchi Luca e Verdi "
                                          "Giovanni, società in nome collettivo con sede legale a Torino")},
            {"Settore", "Installazione e manutenzione di impianti a gas, idraulici e term"},
            {"Via", "Corso Vittorio Emanuele II 118 b"},
            {"Civico", "118B"},
            {"Comune", "San Giovanni in Persiceto (BO) -"},
            {"Provincia", "MI"},
            {"Telefono", "011 1234567 - 333 123456"},
            {"PartitaIVA", "012345678901"},
            {"Estremi", "Abilitazione n. 12345 del 3/2019"},
            {"Registro", "Reggio Calabria e Vibo Valentia."},
            {"NumeroRegistro", "TO-1234567"},
            {"Albo", "Monte San Pietrangeli di Fermo -"},
            {"NumeroAlbo", "0123456789"}};
        f->writeImpresa(full);
        TListaClienti& lista = f->start();
        auto ran = onNextDialog<TDatiTitolare>([&](TDatiTitolare& d) {
            for (const auto& [name, value] : full) {
                // The boxes carry the names of their table fields, so one list serves to write the
                // file and to find the boxes.
                auto* box = d.findChild<QLineEdit*>(name);
                QCOMPARE(box->text(), value);
                QCOMPARE(int(value.size()), ui::textBoxValidator(box)->maxSize());
                QVERIFY2(showsWhole(box), qPrintable(name));
            }
            // The focus frame is drawn on "Conferma" from the start.
            QTRY_VERIFY(d.Conferma->hasFocus());
            QStyleOptionButton option;
            // initFrom copies the widget's present state, as a style would receive it for
            // painting. Having the focus is not enough: many styles draw the frame only when the
            // keyboard focus flag is set too.
            option.initFrom(d.Conferma);
            QVERIFY(option.state & QStyle::State_HasFocus);
            QVERIFY(option.state & QStyle::State_KeyboardFocusChange);

            // The line break becomes one space, giving 12 345, and the field's four characters
            // keep 12 3. The note must tell the user that the paste was cut. This replaces the
            // contents of the system clipboard.
            QGuiApplication::clipboard()->setText(QStringLiteral("12\r\n345"));
            d.Civico->selectAll();
            QTest::keyClick(d.Civico, Qt::Key_V, Qt::ControlModifier);
            QCOMPARE(d.Civico->text(), QStringLiteral("12 3"));
            QCOMPARE(d.Civico->accessibleDescription(), ui::cutNote(4));
            typeInto(d.Provincia, QString());
            // The micro sign has a capital, the Greek letter Mu, which Windows-1252 cannot hold.
            // The box must therefore keep the sign as typed instead of raising it like other
            // letters, and show no note.
            QTest::sendKeyEvent(QTest::Click, d.Provincia, Qt::Key_unknown, QString::fromUtf8("\u00b5"), {});
            QCOMPARE(d.Provincia->text(), QString::fromUtf8("\u00b5"));
            QVERIFY(d.Provincia->accessibleDescription().isEmpty());
            QTest::mouseClick(d.Conferma, Qt::LeftButton);
        });
        QTest::mouseClick(lista.BtnImpresa, Qt::LeftButton);
        QVERIFY(*ran);
        auto saved = f->readImpresa();
        QVERIFY(saved);
        QCOMPARE(textAt(*saved, 0, "Civico"), QStringLiteral("12 3"));
        // Compares the raw stored byte, without decoding, to show that the sign itself was written
        // and not a substitute character.
        QCOMPARE(saved->asStringAt(0, saved->findField("Provincia")), std::string("\xB5"));
        QCOMPARE(textAt(*saved, 0, "Impresa"), full[1].second);
    }

    // The declaration's and the date dialog's boxes show values of their fields' full size whole.
    void declarationBoxesHoldTheirFieldsWhole()
    {
        const std::vector<std::pair<const char*, QString>> full{
            {"Tenuta", "Prova eseguita a 100 mbar per 15 minuti, esito ok"},
            {"ComuneOpera", "San Giovanni in Persiceto, frazione Decima (BO) "},
            {"ViaOpera", "Corso Vittorio Emanuele II angolo Via Garibaldi 1"},
            {"ProvinciaOpera", "MI"},
            {"CivicoOpera", "118B"},
            {"Loco", "San Giovanni in Persiceto (BO) -"}};
        {
            store::TvdqMemTable table("TabellaClienti", store::clientiFields());
            table.append();
            // Each value is cut to the size of its field before it is stored, so a text may be
            // longer than needed; one that is too short would be caught by the length check below.
            for (const auto& [field, value] : full)
                table.fieldByName(field).setAsString(report::toCp1252(value.left(table.fieldByName(field).Size())));
            table.post();
            QDir().mkpath(f->path(QStringLiteral("Tabelle")));
            store::TvdqBinaryStreamFormat format;
            table.SaveToFileViaFormat(ProgramFixture::fsPath(f->path(QStringLiteral("Tabelle/Clienti.dat"))), format);
        }
        TListaClienti& lista = f->start();
        QStringList notWhole;
        const auto check = [&](QDialog& d) {
            for (QLineEdit* box : d.findChildren<QLineEdit*>()) {
                // Boxes without this validator, for which the lookup gives null, have no field
                // size to compare with and are passed over.
                const ui::TextBoxValidator* v = ui::textBoxValidator(box);
                // Names are collected and not checked one by one, so a single run reports every
                // box that fails, in both dialogs.
                if (v && (box->text().size() != v->maxSize() || !showsWhole(box)))
                    notWhole << box->objectName();
            }
        };
        auto ran = onNextDialog<TDatiDichiarazione>([&](TDatiDichiarazione& d) {
            check(d);
            onNextDialog<TInserimentoData>(
                [&](TInserimentoData& data) {
                    check(data);
                    data.reject();
                },
                &d);
            QTest::mouseClick(d.BtnConferma, Qt::LeftButton);
        });
        QTest::mouseClick(lista.BtnRapporto, Qt::LeftButton);
        QVERIFY(*ran);
        QCOMPARE(notWhole, QStringList());
    }

    // Ticking enables the register boxes; unticking empties and disables them.
    void registerCheckBoxes()
    {
        f->writeImpresa({{"Registro", "Torino"}, {"NumeroRegistro", "1"}, {"Albo", "TO"}, {"NumeroAlbo", "2"}});
        TListaClienti& lista = f->start();
        auto ran = onNextDialog<TDatiTitolare>([&](TDatiTitolare& d) {
            // cb1 governs Registro and NumeroRegistro, cb2 governs Albo and NumeroAlbo. Both start
            // unticked even though the file has values for them.
            QTest::mouseClick(d.cb1, Qt::LeftButton);
            QVERIFY(d.Registro->isEnabled() && d.NumeroRegistro->isEnabled());
            QCOMPARE(d.Registro->text(), QStringLiteral("Torino"));   // contents stay when ticked
            QTest::mouseClick(d.cb1, Qt::LeftButton);
            QVERIFY(!d.Registro->isEnabled() && !d.NumeroRegistro->isEnabled());
            // The second click unticks the box and empties the pair. The later confirmation stores
            // those empty texts, so the old values disappear from the file.
            QCOMPARE(d.Registro->text(), QString());
            QCOMPARE(d.NumeroRegistro->text(), QString());
            d.cb2->setFocus();
            QTest::keyClick(d.cb2, Qt::Key_Space);   // the space bar toggles as well
            QVERIFY(d.cb2->isChecked() && d.Albo->isEnabled());
            // Twenty digits are typed and the field keeps ten.
            typeInto(d.NumeroAlbo, QString(20, QLatin1Char('9')));
            QTest::mouseClick(d.Conferma, Qt::LeftButton);
        });
        QTest::mouseClick(lista.BtnImpresa, Qt::LeftButton);
        QVERIFY(*ran);
        auto saved = f->readImpresa();
        QVERIFY(saved);
        QCOMPARE(textAt(*saved, 0, "Registro"), QString());
        QCOMPARE(textAt(*saved, 0, "NumeroRegistro"), QString());
        QCOMPARE(textAt(*saved, 0, "Albo"), QStringLiteral("TO"));
        QCOMPARE(textAt(*saved, 0, "NumeroAlbo"), QString(10, QLatin1Char('9')));

        // The check boxes keep their state to the next opening; the boxes are refilled.
        ran = onNextDialog<TDatiTitolare>([](TDatiTitolare& d) {
            // The ticks are not stored in the file; they last because the dialog object is reused.
            // The texts, in contrast, are loaded again at each opening.
            QVERIFY(!d.cb1->isChecked() && d.cb2->isChecked());
            QVERIFY(d.Albo->isEnabled());
            QCOMPARE(d.Albo->text(), QStringLiteral("TO"));
            d.reject();
        });
        QTest::mouseClick(lista.BtnImpresa, Qt::LeftButton);
        QVERIFY(*ran);
    }

    // No firm file: Conferma creates Tabelle and a one-row file; a save that fails reports it.
    void firmSaveWithoutAndWithAFolder()
    {
        TListaClienti& lista = f->start();
        auto ran = onNextDialog<TDatiTitolare>([](TDatiTitolare& d) {
            QCOMPARE(d.Titolare->text(), QString());
            QTest::keyClicks(d.Titolare, QStringLiteral("Primo"));
            // The space bar presses the focused button, so this confirms the dialog without the
            // mouse.
            QTest::keyClick(d.Conferma, Qt::Key_Space);
        });
        QTest::mouseClick(lista.BtnImpresa, Qt::LeftButton);
        QVERIFY(*ran);
        auto saved = f->readImpresa();
        QVERIFY(saved);
        QCOMPARE(saved->recordCount(), 1);
        QCOMPARE(textAt(*saved, 0, "Titolare"), QStringLiteral("Primo"));

        // Titolare.dat replaced by a folder: the save cannot create the file.
        QVERIFY(QFile::remove(f->path(QStringLiteral("Tabelle/Titolare.dat"))));
        // A folder under the file's own name makes both directions fail: the next opening cannot
        // read it, and the next confirmation cannot create the file.
        QVERIFY(QDir().mkpath(f->path(QStringLiteral("Tabelle/Titolare.dat"))));
        ran = onNextDialog<TDatiTitolare>([](TDatiTitolare& d) {
            typeInto(d.Titolare, QStringLiteral("Secondo"));
            QTest::mouseClick(d.Conferma, Qt::LeftButton);
        });
        QTest::mouseClick(lista.BtnImpresa, Qt::LeftButton);
        QVERIFY(*ran);
        const QString file = f->path(QStringLiteral("Tabelle/Titolare.dat"));
        // Two errors are expected, in this order: the load when the dialog opens, then the save on
        // confirming. Both name the same path, so one argument fills each occurrence of the
        // marker.
        QTRY_COMPARE(f->errors.size(), 2);
        QCOMPARE(f->errors, (QStringList{QStringLiteral("Cannot open file %1\nIl file dei dati dell'impresa %1 non si è "
                                                        "potuto leggere per intero. I dati dell'impresa potrebbero "
                                                        "essere incompleti. Il file non sarà sovrascritto: al primo "
                                                        "salvataggio il suo contenuto sarà conservato a parte.")
                                             .arg(file),
                                         QStringLiteral("Cannot create file %1.\nIl file dei dati dell'impresa %1 non è "
                                                        "stato salvato: al suo posto c'è una cartella.")
                                             .arg(file)}));
        QVERIFY(!lista.forms()->DatiTitolare->isVisible());
        // The failed save still leaves the confirmed name in the table in memory.
        QCOMPARE(textAt(lista.TabellaImpresa, 0, "Titolare"), QStringLiteral("Secondo"));
    }

    // An unreadable firm file is kept aside before a confirmation replaces it.
    void unreadableFirmFileIsKept()
    {
        TListaClienti& lista = f->start();
        // Written after the start, so the program first meets the unreadable file when the dialog
        // opens. That is why a single error is expected here and two in the test with the damaged
        // file.
        f->writeFile(QStringLiteral("Tabelle/Titolare.dat"), "not a table file");
        auto ran = onNextDialog<TDatiTitolare>([](TDatiTitolare& d) {
            QTest::keyClicks(d.Titolare, QStringLiteral("Nuovo"));
            QTest::mouseClick(d.Conferma, Qt::LeftButton);
        });
        QTest::mouseClick(lista.BtnImpresa, Qt::LeftButton);
        QVERIFY(*ran);
        QTRY_COMPARE(f->errors.size(), 1);   // the failed load on opening
        // The middle of the name is not known in advance, so the copy is found by pattern. Its
        // exact name is then used to read it and to build the expected message.
        const QStringList kept = QDir(f->path(QStringLiteral("Tabelle")))
                                     .entryList({QStringLiteral("Titolare-unreadable-*.dat")}, QDir::Files);
        QCOMPARE(kept.size(), 1);
        // The copy must hold the original bytes, not a table rewritten from whatever could be
        // read.
        QCOMPARE(f->readFile(QStringLiteral("Tabelle/") + kept.first()), QByteArray("not a table file"));
        // The message about the copy arrives as a box of its own, apart from the errors list,
        // which holds the failed load.
        QCOMPARE(f->boxes.size(), std::size_t(1));
        QCOMPARE(f->boxes[0].text, QStringLiteral("Il file dei dati dell'impresa %1 non si poteva leggere: il suo "
                                                  "contenuto è stato conservato come %2 e i dati dell'impresa sono "
                                                  "stati salvati in un nuovo %1.")
                                       .arg(f->path(QStringLiteral("Tabelle/Titolare.dat")),
                                            f->path(QStringLiteral("Tabelle/") + kept.first())));
        auto saved = f->readImpresa();
        QVERIFY(saved);
        QCOMPARE(textAt(*saved, 0, "Titolare"), QStringLiteral("Nuovo"));
    }

    // A firm file with bytes after its row: the dialog shows the row that was read, the user is
    // told how many bytes could not be read, and the file is kept aside before the save.
    void damagedFirmFileShowsItsRowAndIsKept()
    {
        f->writeImpresa({{QStringLiteral("Titolare"), QStringLiteral("Rossi Mario")},
                         {QStringLiteral("Impresa"), QStringLiteral("Impianti Rossi")}});
        // Starts from a valid one-row file, so the row stays readable and just the 1500 bytes
        // after it are surplus.
        QByteArray damaged = f->readFile(QStringLiteral("Tabelle/Titolare.dat"));
        damaged.append(QByteArray(1500, '\0'));
        f->writeFile(QStringLiteral("Tabelle/Titolare.dat"), damaged);
        TListaClienti& lista = f->start();
        const QString file = f->path(QStringLiteral("Tabelle/Titolare.dat"));
        // The number appears in two forms, plain in the English line and grouped as 1.500 in the
        // Italian text. Both sentences take the same path.
        const QString told = QStringLiteral("Cannot read file %1 to its end: 1500 bytes follow the end of its rows\n"
                                            "Il file dei dati dell'impresa %1 è danneggiato: contiene 1.500 byte oltre "
                                            "quelli che il programma ha potuto leggere. I dati dell'impresa potrebbero "
                                            "essere incompleti. Il file non sarà sovrascritto: al primo salvataggio il "
                                            "suo contenuto sarà conservato a parte.")
                                 .arg(file);
        // The damage is present before the start here, so it is reported once already, and a
        // second time when the dialog reads the file again on opening.
        QCOMPARE(f->errors, QStringList{told});   // at start
        auto ran = onNextDialog<TDatiTitolare>([](TDatiTitolare& d) {
            QCOMPARE(d.Titolare->text(), QStringLiteral("Rossi Mario"));
            QCOMPARE(d.Impresa->text(), QStringLiteral("Impianti Rossi"));
            QTest::mouseClick(d.Conferma, Qt::LeftButton);
        });
        QTest::mouseClick(lista.BtnImpresa, Qt::LeftButton);
        QVERIFY(*ran);
        QTRY_COMPARE(f->errors, (QStringList{told, told}));   // and on opening
        const QStringList kept = QDir(f->path(QStringLiteral("Tabelle")))
                                     .entryList({QStringLiteral("Titolare-unreadable-*.dat")}, QDir::Files);
        QCOMPARE(kept.size(), 1);
        // The kept copy includes the surplus bytes, so nothing of the damaged file is lost when
        // the new one is written.
        QCOMPARE(f->readFile(QStringLiteral("Tabelle/") + kept.first()), damaged);
        auto saved = f->readImpresa();
        QVERIFY(saved);
        // The new file holds the row that could still be read, including the field the user did
        // not touch.
        QCOMPARE(textAt(*saved, 0, "Impresa"), QStringLiteral("Impianti Rossi"));
    }

private:
    // Set by init and released by cleanup, so it is null outside a running test. References
    // obtained through it belong to the test that is running and must not be kept from one test to
    // the next.
    std::unique_ptr<ProgramFixture> f;
};

int main(int argc, char** argv)
{
    // Widgets need the application object to exist first. It is declared before the test object
    // and is therefore destroyed after it.
    QApplication app(argc, argv);
    TestDialogs test;
    // The result is 0 when all tests pass and nonzero otherwise, so it serves directly as the exit
    // code.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_dialogs.moc"

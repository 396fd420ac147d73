// Two copies of the program on one data folder: the second one opens read-only while the first
// runs; where locks are not honoured (a network folder), each save checks that it replaces the
// file it read, reads it again when someone else saved it, and applies its own changes again.

#include "app/DialogDriver.h"
#include "app/ProgramFixture.h"
#include "app/UserInput.h"

#include "forms/TDatiDichiarazione.h"
#include "forms/TDatiTitolare.h"
#include "forms/TInserimentoData.h"

#include "store/FolderLock.h"

#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSet>
#include <QToolButton>

#include <unistd.h>

namespace {

// The customer's name (and telephone) typed into the boxes, as a user does before "Aggiungi".
void typeCustomer(TListaClienti& w, const QString& name, const QString& telefono = {})
{
    typeInto(w.EditDenominazione, name);
    typeInto(w.EditIndirizzo, {});
    typeInto(w.EditComune, {});
    typeInto(w.EditTelefono, telefono);
}

// The rows of Clienti.dat as "Id NAME".
QStringList fileRows(ProgramFixture& f)
{
    QString error;
    auto table = f.readClienti(&error);
    if (!table)
        return {QStringLiteral("unreadable: ") + error};
    QStringList rows;
    for (const ClienteRow& r : ProgramFixture::rowsOf(*table))
        rows << (r.id ? QString::number(*r.id) : QStringLiteral("-")) + u' ' + r.denominazione;
    return rows;
}

QStringList memoryRows(TListaClienti& w)
{
    QStringList rows;
    for (const ClienteRow& r : ProgramFixture::rowsOf(w.TabellaClienti))
        rows << (r.id ? QString::number(*r.id) : QStringLiteral("-")) + u' ' + r.denominazione;
    return rows;
}

bool uniqueIds(const QStringList& rows)
{
    QSet<QString> ids;
    for (const QString& r : rows)
        ids.insert(r.section(u' ', 0, 0));
    return ids.size() == rows.size();
}

// The boxes that told of a file changed by someone else, and the questions asked about it.
QStringList toldOfChanges(const ProgramFixture& f)
{
    QStringList texts;
    for (const ui::MessageBoxRequest& box : f.boxes)
        if (box.icon == QMessageBox::Information && box.text.contains(QStringLiteral("cambiato da un altro programma")))
            texts << box.text;
    return texts;
}

QStringList questions(const ProgramFixture& f)
{
    QStringList texts;
    for (const ui::MessageBoxRequest& box : f.boxes)
        if (box.objectName == QStringLiteral("FileChangedQuestion"))
            texts << box.text;
    return texts;
}

struct IgnoredLocks {
    IgnoredLocks() { store::testing::setFolderLocksIgnored(true); }
    ~IgnoredLocks() { store::testing::setFolderLocksIgnored(false); }
};

} // namespace

class TestTwoCopies : public QObject {
    Q_OBJECT
private slots:
    void secondCopyOpensReadOnly();
    void lockHeldByTheProgramInAnotherProcess();
    void twoCopiesTakingTurnsLoseNothing();
    void customerFileChangedBehindTheProgramsBack();
    void firmFileChangedBehindTheProgramsBack();
    void anotherCopysNewCustomerUnderAnOldNumber();
    void numbersAfterAMergeAndARestart();
    void boxesShowTheMergedCustomer();
};

// A second copy on the same folder names the one that holds it and offers to open read-only or to
// quit; read-only, nothing it offers saves, and nothing it does reaches the files.
void TestTwoCopies::secondCopyOpensReadOnly()
{
    ProgramFixture f;
    f.writeClienti({{1, "ROSSI", "Via Roma 1", "Torino", "011"}});
    f.writeImpresa({{"Impresa", "GAS SRL"}});
    TListaClienti& first = f.start();
    const QByteArray clienti = f.readFile("Tabelle/Clienti.dat");
    const QByteArray impresa = f.readFile("Tabelle/Titolare.dat");

    f.answers = {QMessageBox::Close};
    {
        Program quitting(f.dir());
        QVERIFY(!quitting.started());
    }
    QCOMPARE(int(f.boxes.size()), 1);
    const ui::MessageBoxRequest box = f.boxes[0];
    QCOMPARE(box.objectName, QString("FolderInUseBox"));
    QCOMPARE(box.icon, QMessageBox::Warning);
    const store::LockHolder me = store::FolderLock::self();
    QVERIFY2(box.text.startsWith("I dati in " + f.path("Tabelle") + " sono già aperti da un'altra copia di Dikelon "
                                 "(computer " + QString::fromStdString(me.host) + ", utente " +
                                 QString::fromStdString(me.user) + ", processo " + QString::number(::getpid()) +
                                 ", avviata il "),
             qPrintable(box.text));
    QVERIFY2(box.text.contains("sola lettura"), qPrintable(box.text));
    const QList<QPair<QMessageBox::StandardButton, QString>> captions{{QMessageBox::Open, "Apri in sola lettura"},
                                                                      {QMessageBox::Close, "Esci"}};
    QCOMPARE(box.captions, captions);

    f.answers = {QMessageBox::Open};
    Program second(f.dir());
    QVERIFY(second.started());
    second.show();
    TListaClienti& w = *second.forms().ListaClienti;
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(w.readOnly());
    QCOMPARE(w.windowTitle(), QString("ListaClienti (sola lettura)"));
    QVERIFY(w.LabelStato->isVisible());
    QVERIFY(w.LabelStato->text().startsWith("Sola lettura"));
    QCOMPARE(memoryRows(w), QStringList{"1 ROSSI"});
    for (QPushButton* b : {w.BtnAggiungi, w.BtnModifica, w.BtnElimina})
        QVERIFY2(!b->isEnabled(), qPrintable(b->text()));
    QVERIFY(!second.forms().DatiTitolare->Conferma->isEnabled());
    QVERIFY(!second.forms().DatiDichiarazione->BtnConferma->isEnabled());
    QVERIFY(!second.forms().InserimentoData->BtnConferma->isEnabled());
    QVERIFY(second.forms().DatiTitolare->windowTitle().endsWith("(sola lettura)"));

    typeCustomer(w, "BIANCHI");
    QTest::keyClick(w.EditDenominazione, Qt::Key_Return);
    click(w.BtnAggiungi);
    click(w.BtnModifica);
    click(w.BtnElimina);
    w.GrigliaClienti->setFocus();
    QTest::keyClick(w.GrigliaClienti, Qt::Key_Delete, Qt::ControlModifier);
    // The firm dialog opens to be read; Enter does not confirm it.
    auto ran = onNextDialog<TDatiTitolare>([](TDatiTitolare& d) {
        QCOMPARE(d.Impresa->text(), QString("GAS SRL"));
        typeInto(d.Titolare, "MARIO");
        QTest::keyClick(d.Titolare, Qt::Key_Return);
        QVERIFY(d.isVisible());
        d.reject();
    });
    QTest::mouseClick(w.BtnImpresa, Qt::LeftButton);
    QVERIFY(*ran);

    QCOMPARE(memoryRows(w), QStringList{"1 ROSSI"});
    QCOMPARE(f.readFile("Tabelle/Clienti.dat"), clienti);
    QCOMPARE(f.readFile("Tabelle/Titolare.dat"), impresa);
    QCOMPARE(int(f.boxes.size()), 2);   // no question before a deletion that cannot happen
    QCOMPARE(f.errors, QStringList());
    w.close();   // nothing to ask: a read-only copy holds nothing unsaved
    QCOMPARE(int(f.boxes.size()), 2);
    QVERIFY(!w.isVisible());

    // The first copy goes on saving as before.
    typeCustomer(first, "VERDI");
    click(first.BtnAggiungi);
    QCOMPARE(fileRows(f), (QStringList{"1 ROSSI", "2 VERDI"}));
    QCOMPARE(int(f.boxes.size()), 2);
}

// The real program, started from the same folder in a process of its own, holds the folder; when
// it is killed the system drops its lock and the next copy opens normally.
void TestTwoCopies::lockHeldByTheProgramInAnotherProcess()
{
    ProgramFixture f;
    const QString program = f.path("dikelon");
    QVERIFY(QFile::copy(QStringLiteral(DIKELON_EXECUTABLE), program));
    f.writeFile("dikelon-portable", {});   // a portable copy: its data beside it
    QProcess other;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    other.setProcessEnvironment(env);
    other.start(program, {});
    QVERIFY(other.waitForStarted());
    const QByteArray pid = QByteArray::number(other.processId());
    QTRY_VERIFY_WITH_TIMEOUT(f.readFile("Tabelle/.dikelon.lock").contains("\npid=" + pid + "\n"), 20000);

    f.answers = {QMessageBox::Open};
    TListaClienti& w = f.start();
    QVERIFY(w.readOnly());
    QCOMPARE(int(f.boxes.size()), 1);
    QVERIFY2(f.boxes[0].text.contains(", processo " + pid), qPrintable(f.boxes[0].text));

    other.kill();
    QVERIFY(other.waitForFinished());
    f.boxes.clear();
    TListaClienti& again = f.start();
    QVERIFY(!again.readOnly());
    QVERIFY(f.boxes.empty());
    QVERIFY(f.readFile("Tabelle/.dikelon.lock").contains("\npid=" + QByteArray::number(::getpid()) + "\n"));
}

// Two copies on a folder whose locks are not honoured add, change and delete customers in turn:
// every change of both reaches the file, no number is given twice, and each copy is told what
// the other changed; where both changed the same customer, the user chooses.
void TestTwoCopies::twoCopiesTakingTurnsLoseNothing()
{
    IgnoredLocks ignored;
    ProgramFixture f;
    TListaClienti& a = f.start();
    Program programB(f.dir());
    QVERIFY(programB.started());
    programB.show();
    TListaClienti& b = *programB.forms().ListaClienti;
    QVERIFY(!b.readOnly());

    typeCustomer(a, "ALFA");
    click(a.BtnAggiungi);
    QCOMPARE(fileRows(f), QStringList{"1 ALFA"});

    // B read no file: its BETA, numbered 1 there, goes after ALFA as 2.
    typeCustomer(b, "BETA");
    click(b.BtnAggiungi);
    QCOMPARE(fileRows(f), (QStringList{"1 ALFA", "2 BETA"}));
    QCOMPARE(memoryRows(b), fileRows(f));
    QCOMPARE(b.customerCounter(), 2);
    QCOMPARE(toldOfChanges(f).size(), 1);
    QVERIFY2(toldOfChanges(f)[0].contains("Cambiato nel file: clienti aggiunti: 1 (n. 1 ALFA)."), qPrintable(toldOfChanges(f)[0]));
    QVERIFY2(toldOfChanges(f)[0].contains("Numeri cambiati perché già usati nel file: BETA ha ora il n. 2 (era 1)."),
             qPrintable(toldOfChanges(f)[0]));
    QCOMPARE(b.windowTitle(), QString("ListaClienti"));   // saved: nothing left unsaved
    QCOMPARE(b.TabellaClienti.recNo(), 1);                // still on the customer just added

    typeCustomer(a, "GAMMA");
    click(a.BtnAggiungi);
    QCOMPARE(fileRows(f), (QStringList{"1 ALFA", "2 BETA", "3 GAMMA"}));
    QCOMPARE(memoryRows(a), fileRows(f));

    // B changes BETA, which A left alone.
    clickRow(b.GrigliaClienti, 1);
    typeInto(b.EditDenominazione, "BETA DUE");
    click(b.BtnModifica);
    QCOMPARE(fileRows(f), (QStringList{"1 ALFA", "2 BETA DUE", "3 GAMMA"}));

    // A deletes ALFA, which B left alone.
    clickRow(a.GrigliaClienti, 0);
    click(a.BtnElimina);
    QCOMPARE(fileRows(f), (QStringList{"2 BETA DUE", "3 GAMMA"}));
    QVERIFY2(toldOfChanges(f).last().contains("clienti modificati: 1 (n. 2 BETA DUE)"), qPrintable(toldOfChanges(f).last()));

    // B changes ALFA, which A deleted: asked, B keeps it, under its own number.
    QVERIFY(questions(f).isEmpty());
    clickRow(b.GrigliaClienti, 0);
    typeInto(b.EditDenominazione, "ALFA BIS");
    f.answers = {QMessageBox::Ok, QMessageBox::Yes};   // the box that tells, then the question
    click(b.BtnModifica);
    QCOMPARE(questions(f).size(), 1);
    QVERIFY2(questions(f)[0].startsWith("Il cliente n. 1 ALFA, modificato in questa copia (Denominazione «ALFA BIS»), "
                                        "è stato eliminato dall'altro programma."),
             qPrintable(questions(f)[0]));
    QCOMPARE(f.boxes.back().captions,
             (QList<QPair<QMessageBox::StandardButton, QString>>{{QMessageBox::Yes, "Tieni"},
                                                                 {QMessageBox::No, "Lascia eliminato"}}));
    QCOMPARE(fileRows(f), (QStringList{"2 BETA DUE", "3 GAMMA", "1 ALFA BIS"}));

    // Both change GAMMA: the second to save is asked, and keeps the file's.
    clickRow(a.GrigliaClienti, 1);
    typeInto(a.EditDenominazione, "GAMMA A");
    click(a.BtnModifica);
    QCOMPARE(fileRows(f), (QStringList{"2 BETA DUE", "3 GAMMA A", "1 ALFA BIS"}));
    clickRow(b.GrigliaClienti, 1);
    typeInto(b.EditDenominazione, "GAMMA B");
    f.answers = {QMessageBox::Ok, QMessageBox::No};
    click(b.BtnModifica);
    QCOMPARE(questions(f).size(), 2);
    QVERIFY2(questions(f)[1].contains("Qui: Denominazione «GAMMA B».\nNel file: Denominazione «GAMMA A»."),
             qPrintable(questions(f)[1]));
    QCOMPARE(fileRows(f), (QStringList{"2 BETA DUE", "3 GAMMA A", "1 ALFA BIS"}));
    QCOMPARE(memoryRows(b), fileRows(f));

    // New customers of both get numbers above every number in the file.
    typeCustomer(b, "DELTA");
    click(b.BtnAggiungi);
    typeCustomer(a, "EPSILON");
    click(a.BtnAggiungi);
    const QStringList end{"2 BETA DUE", "3 GAMMA A", "1 ALFA BIS", "4 DELTA", "5 EPSILON"};
    QCOMPARE(fileRows(f), end);
    QVERIFY(uniqueIds(end));
    QCOMPARE(memoryRows(a), end);
    QCOMPARE(f.errors, QStringList());
    QCOMPARE(toldOfChanges(f).size(), 8);
}

// A file replaced, or changed in place, by another program between the load and a save.
void TestTwoCopies::customerFileChangedBehindTheProgramsBack()
{
    ProgramFixture f;
    const ClienteRow c1{1, "Rossi Mario", "Via Roma 1", "Torino", "011 111"};
    const ClienteRow c2{2, "Bianchi Srl", "Corso Francia 2", "Rivoli", "011 222"};
    const ClienteRow c3{3, "Verdi Luca", "Piazza Castello 3", "Chieri", "011 333"};
    f.writeClienti({c1, c2, c3});
    TListaClienti& w = f.start();
    ClienteRow c1b = c1;
    c1b.telefono = "099 999";
    f.writeClienti({c1b, c2, {4, "Neri Anna", "Via Po 4", "Asti", "0141"}});

    typeCustomer(w, "GIALLI");
    click(w.BtnAggiungi);
    QCOMPARE(fileRows(f), (QStringList{"1 Rossi Mario", "2 Bianchi Srl", "4 Neri Anna", "5 GIALLI"}));
    QCOMPARE(memoryRows(w), fileRows(f));
    QCOMPARE(w.customerCounter(), 5);
    QCOMPARE(w.TabellaClienti.recNo(), 3);
    QCOMPARE(toldOfChanges(f).size(), 1);
    QCOMPARE(toldOfChanges(f)[0],
             "Il file dei clienti " + f.path("Tabelle/Clienti.dat") + " è stato cambiato da un altro programma (un'altra "
             "copia di Dikelon?) dopo che questa copia lo aveva letto o salvato: non è stato sovrascritto, l'elenco è "
             "stato letto di nuovo.\nCambiato nel file: clienti aggiunti: 1 (n. 4 Neri Anna); clienti modificati: 1 "
             "(n. 1 Rossi Mario); clienti eliminati: 1 (n. 3 Verdi Luca).\nLe modifiche fatte in questa copia vengono "
             "applicate di nuovo all'elenco letto e salvate; dove il file ha cambiato gli stessi clienti viene chiesto "
             "che cosa tenere.\nNumeri cambiati perché già usati nel file: GIALLI ha ora il n. 5 (era 4).");
    QCOMPARE(f.readClienti()->asStringAt(0, f.readClienti()->findField("Telefono")), std::string("099 999"));

    // Changed in place (same file, same size): a telephone. This copy changes the same customer's.
    {
        QByteArray bytes = f.readFile("Tabelle/Clienti.dat");
        const int at = bytes.indexOf("011 222");
        QVERIFY(at > 0);
        QFile file(f.path("Tabelle/Clienti.dat"));
        const QDateTime written = QFileInfo(file).lastModified();
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.seek(at));
        QCOMPARE(file.write("011 777"), qint64(7));
        QVERIFY(file.flush());
        // Within one tick of the file system's clock the time would not move: the size and the
        // time are all that tell this version from the last.
        QVERIFY(file.setFileTime(written.addSecs(1), QFileDevice::FileModificationTime));
    }
    clickRow(w.GrigliaClienti, 1);
    typeInto(w.EditTelefono, "011 888");
    f.answers = {QMessageBox::Ok, QMessageBox::Yes};
    click(w.BtnModifica);
    QCOMPARE(questions(f).size(), 1);
    QCOMPARE(questions(f)[0], QString("Il cliente n. 2 Bianchi Srl è stato modificato sia in questa copia sia dall'altro "
                                      "programma.\nQui: Telefono «011 888».\nNel file: Telefono «011 777».\n\"Applica le "
                                      "mie\" scrive sul cliente del file i campi modificati qui; \"Tieni il file\" lo "
                                      "lascia come è nel file; \"Tieni entrambi\" lo lascia e aggiunge quello di questa "
                                      "copia con un nuovo numero."));
    QCOMPARE(f.boxes.back().captions,
             (QList<QPair<QMessageBox::StandardButton, QString>>{{QMessageBox::Yes, "Applica le mie"},
                                                                 {QMessageBox::No, "Tieni il file"},
                                                                 {QMessageBox::YesToAll, "Tieni entrambi"}}));
    QCOMPARE(f.boxes.back().defaultButton, QMessageBox::YesToAll);   // the answer that loses no customer
    auto saved = f.readClienti();
    QCOMPARE(saved->asStringAt(1, saved->findField("Telefono")), std::string("011 888"));

    // Replaced again, changing a customer this copy then deletes: asked, and kept.
    ClienteRow c2b = c2;
    c2b.telefono = "011 888";
    c2b.comune = "Collegno";
    f.writeClienti({c1b, c2b, {4, "Neri Anna", "Via Po 4", "Asti", "0141"}, {5, "GIALLI", "", "", ""}});
    clickRow(w.GrigliaClienti, 1);
    f.answers = {QMessageBox::Ok, QMessageBox::No};
    click(w.BtnElimina);
    QCOMPARE(questions(f).size(), 2);
    QVERIFY2(questions(f)[1].startsWith("Il cliente n. 2 Bianchi Srl, eliminato in questa copia, è stato modificato "
                                        "dall'altro programma (Comune «Collegno»"),
             qPrintable(questions(f)[1]));
    QCOMPARE(fileRows(f), (QStringList{"1 Rossi Mario", "2 Bianchi Srl", "4 Neri Anna", "5 GIALLI"}));
    QCOMPARE(memoryRows(w), fileRows(f));
    QCOMPARE(w.windowTitle(), QString("ListaClienti"));
    QCOMPARE(f.errors, QStringList());

    // Only its time changed: read again, nothing to tell.
    {
        QFile file(f.path("Tabelle/Clienti.dat"));
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
    }
    const std::size_t told = f.boxes.size();
    typeCustomer(w, "VIOLA");
    click(w.BtnAggiungi);
    QCOMPARE(f.boxes.size(), told);
    QCOMPARE(fileRows(f), (QStringList{"1 Rossi Mario", "2 Bianchi Srl", "4 Neri Anna", "5 GIALLI", "6 VIOLA"}));
    click(w.BtnElimina);
    QCOMPARE(fileRows(f).size(), 4);

    // Removed: written again whole.
    QVERIFY(QFile::remove(f.path("Tabelle/Clienti.dat")));
    typeCustomer(w, "BLU");
    click(w.BtnAggiungi);
    QCOMPARE(fileRows(f), (QStringList{"1 Rossi Mario", "2 Bianchi Srl", "4 Neri Anna", "5 GIALLI", "7 BLU"}));
    QVERIFY(f.boxes.back().text.contains("è stato tolto da un altro programma"));
}

// The firm's file saved by someone else while the firm dialog was open: asked which to keep.
void TestTwoCopies::firmFileChangedBehindTheProgramsBack()
{
    ProgramFixture f;
    f.writeImpresa({{"Impresa", "GAS SRL"}, {"Titolare", "MARIO"}});
    TListaClienti& w = f.start();
    const auto confirmAfterAChange = [&](const QString& theirs, QMessageBox::StandardButton answer) {
        auto ran = onNextDialog<TDatiTitolare>([&](TDatiTitolare& d) {
            f.writeImpresa({{"Impresa", theirs}, {"Titolare", "MARIO"}});
            typeInto(d.Titolare, "LUIGI");
            f.answers = {answer};
            click(d.Conferma);
        });
        QTest::mouseClick(w.BtnImpresa, Qt::LeftButton);
        QVERIFY(*ran);
    };
    const auto firm = [&f](const char* field) {
        auto t = f.readImpresa();
        return t ? QString::fromStdString(t->asStringAt(0, t->findField(field))) : QString("unreadable");
    };

    confirmAfterAChange("GAS SPA", QMessageBox::No);
    QCOMPARE(questions(f).size(), 1);
    QCOMPARE(questions(f)[0], "I dati dell'impresa nel file " + f.path("Tabelle/Titolare.dat") + " sono stati cambiati "
                              "da un altro programma (un'altra copia di Dikelon?) dopo che questa copia li aveva "
                              "letti.\nNel file: Titolare «MARIO», Impresa «GAS SPA».\nQui: Titolare «LUIGI», Impresa "
                              "«GAS SRL».\nSalvare i dati inseriti qui al posto di quelli del file?");
    QCOMPARE(firm("Impresa"), QString("GAS SPA"));
    QCOMPARE(firm("Titolare"), QString("MARIO"));
    QCOMPARE(QString::fromStdString(w.TabellaImpresa.fieldByName("Titolare").asString()), QString("MARIO"));
    QVERIFY(!w.hasUnsavedChanges());

    confirmAfterAChange("GAS SNC", QMessageBox::Yes);
    QCOMPARE(questions(f).size(), 2);
    QCOMPARE(firm("Impresa"), QString("GAS SPA"));   // as the dialog showed it when it opened
    QCOMPARE(firm("Titolare"), QString("LUIGI"));
    QCOMPARE(f.errors, QStringList());
    QVERIFY(!w.hasUnsavedChanges());
}

// The other copy deleted customer 3 and, started again, gave the number 3 to a new customer; this
// copy then changes its own customer 3. The merge sees that the row under 3 is not the one this
// copy read and asks; keeping both, no customer is lost.
void TestTwoCopies::anotherCopysNewCustomerUnderAnOldNumber()
{
    IgnoredLocks ignored;
    ProgramFixture f;
    f.writeClienti({{1, "ROSSI", "", "", ""}, {2, "BIANCHI", "", "", ""}, {3, "VERDI", "", "", "011"}});
    TListaClienti& a = f.start();
    {
        Program b(f.dir());
        TListaClienti& w = *b.forms().ListaClienti;
        w.show();
        clickRow(w.GrigliaClienti, 2);
        click(w.BtnElimina);
    }
    {
        Program b(f.dir());
        TListaClienti& w = *b.forms().ListaClienti;
        w.show();
        QCOMPARE(w.customerCounter(), 2);
        typeCustomer(w, "NERI", "0141");
        click(w.BtnAggiungi);
    }
    QCOMPARE(fileRows(f), (QStringList{"1 ROSSI", "2 BIANCHI", "3 NERI"}));

    clickRow(a.GrigliaClienti, 2);
    typeInto(a.EditTelefono, "099");
    f.answers = {QMessageBox::Ok, QMessageBox::YesToAll};
    click(a.BtnModifica);
    QCOMPARE(questions(f).size(), 1);
    QVERIFY2(questions(f)[0].startsWith("Il cliente n. 3 VERDI è stato modificato in questa copia, ma nel file il n. 3 "
                                        "è ora «NERI»: può essere un altro cliente, che ha avuto lo stesso numero.\n"
                                        "Qui: Telefono «099».\nNel file: Denominazione «NERI», Telefono «0141»."),
             qPrintable(questions(f)[0]));
    QCOMPARE(fileRows(f), (QStringList{"1 ROSSI", "2 BIANCHI", "3 NERI", "4 VERDI"}));
    QCOMPARE(memoryRows(a), fileRows(f));
    QCOMPARE(a.TabellaClienti.recNo(), 3);   // still on VERDI
    QCOMPARE(a.EditTelefono->text(), QString("099"));
    QCOMPARE(f.errors, QStringList());
}

// A merge that keeps a customer the other copy deleted leaves the rows out of number order; the
// next start gives the next customer a number above all of them.
void TestTwoCopies::numbersAfterAMergeAndARestart()
{
    ProgramFixture f;
    f.writeClienti({{1, "ROSSI", "", "", ""}, {2, "BIANCHI", "", "", ""}});
    TListaClienti& w = f.start();
    clickRow(w.GrigliaClienti, 0);
    typeInto(w.EditTelefono, "011");
    f.writeClienti({{2, "BIANCHI", "", "", ""}, {3, "VERDI", "", "", ""}});
    f.answers = {QMessageBox::Ok, QMessageBox::Yes};   // kept, with this copy's change
    click(w.BtnModifica);
    QCOMPARE(fileRows(f), (QStringList{"2 BIANCHI", "3 VERDI", "1 ROSSI"}));
    QCOMPARE(w.customerCounter(), 3);

    TListaClienti& again = f.start();
    QCOMPARE(again.customerCounter(), 3);
    typeCustomer(again, "NERI");
    click(again.BtnAggiungi);
    QCOMPARE(fileRows(f), (QStringList{"2 BIANCHI", "3 VERDI", "1 ROSSI", "4 NERI"}));
    QCOMPARE(f.errors, QStringList());
}

// After a merge the boxes show their customer as the file now has it, wherever its row went,
// but for what the user typed since they were filled: the next "Modifica" writes no stale value
// back over the other copy's change.
void TestTwoCopies::boxesShowTheMergedCustomer()
{
    ProgramFixture f;
    const ClienteRow c1{1, "Rossi Mario", "Via Roma 1", "Torino", "011 111"};
    const ClienteRow c2{2, "Bianchi Srl", "Corso Francia 2", "Rivoli", "011 222"};
    const ClienteRow c3{3, "Verdi Luca", "Piazza Castello 3", "Chieri", "011 333"};
    f.writeClienti({c1, c2, c3});
    TListaClienti& w = f.start();
    clickRow(w.GrigliaClienti, 1);
    ClienteRow theirs = c2;
    theirs.telefono = "011 999";
    f.writeClienti({theirs, c3});   // the other copy deleted Rossi and changed Bianchi's telephone

    // Both changed Bianchi: asked, this copy's address goes on the file's Bianchi.
    typeInto(w.EditIndirizzo, "Via Nuova 5");
    f.answers = {QMessageBox::Ok, QMessageBox::Yes};
    click(w.BtnModifica);
    QCOMPARE(questions(f).size(), 1);
    QCOMPARE(w.EditTelefono->text(), QString("011 999"));
    QCOMPARE(w.EditIndirizzo->text(), QString("Via Nuova 5"));
    typeInto(w.EditComune, "Collegno");
    click(w.BtnModifica);
    auto saved = f.readClienti();
    QVERIFY(saved);
    QCOMPARE(ProgramFixture::rowsOf(*saved)[0].telefono, QString("011 999"));
    QCOMPARE(ProgramFixture::rowsOf(*saved)[0].comune, QString("Collegno"));
    QCOMPARE(ProgramFixture::rowsOf(*saved)[0].indirizzo, QString("Via Nuova 5"));
    QCOMPARE(questions(f).size(), 1);

    // Typing not stored yet stays through a merge that another save brings (the date dialog's).
    typeInto(w.EditTelefono, "333");
    theirs = ProgramFixture::rowsOf(*saved)[0];
    theirs.indirizzo = "Via Po 9";
    f.writeClienti({{7, "Gialli", "", "", ""}, theirs, c3});
    w.saveCustomerTable();
    QCOMPARE(memoryRows(w), fileRows(f));
    QCOMPARE(w.EditIndirizzo->text(), QString("Via Po 9"));
    QCOMPARE(w.EditTelefono->text(), QString("333"));
    QCOMPARE(w.TabellaClienti.recNo(), 1);   // Bianchi, now the second row
    click(w.BtnModifica);
    saved = f.readClienti();
    QCOMPARE(ProgramFixture::rowsOf(*saved)[1].denominazione, QString("Bianchi Srl"));
    QCOMPARE(ProgramFixture::rowsOf(*saved)[1].telefono, QString("333"));
    QCOMPARE(ProgramFixture::rowsOf(*saved)[1].indirizzo, QString("Via Po 9"));
    QCOMPARE(f.errors, QStringList());
}

QTEST_MAIN(TestTwoCopies)
#include "tst_two_copies.moc"

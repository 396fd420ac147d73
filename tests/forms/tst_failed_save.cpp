// A save that fails is never taken for one that worked: the error box says which file was not
// saved and why, the main window shows the unsaved changes until a save succeeds, and closing
// it asks before they are lost.

#include "app/DialogDriver.h"
#include "app/ProgramFixture.h"
#include "app/UserInput.h"

#include "forms/TDatiDichiarazione.h"
#include "forms/TDatiTitolare.h"
#include "forms/TInserimentoData.h"

#include "store/SafeSave.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include <cerrno>
#include <cstring>

using store::testing::SaveStep;

namespace {

const ClienteRow c1{1, "Rossi Mario", "Via Roma 1", "Torino", "011 111"};
const ClienteRow c2{2, "Bianchi Srl", "Corso Francia 2", "Rivoli", "011 222"};

void typeCustomer(TListaClienti& w, const ClienteRow& r)
{
    typeInto(w.EditDenominazione, r.denominazione);
    typeInto(w.EditIndirizzo, r.indirizzo);
    typeInto(w.EditComune, r.comune);
    typeInto(w.EditTelefono, r.telefono);
}

struct FaultGuard {
    explicit FaultGuard(std::function<int(SaveStep)> f) { store::testing::setSaveFault(std::move(f)); }
    ~FaultGuard() { store::testing::setSaveFault({}); }
};

std::function<int(SaveStep)> failing(SaveStep step, int code)
{
    return [step, code](SaveStep s) { return s == step ? code : 0; };
}

bool marked(TListaClienti& w)
{
    return w.windowTitle() == QStringLiteral("ListaClienti *") && w.LabelStato->isVisible();
}

bool clean(TListaClienti& w)
{
    return w.windowTitle() == QStringLiteral("ListaClienti") && !w.LabelStato->isVisible() && !w.hasUnsavedChanges();
}

const QList<QPair<QMessageBox::StandardButton, QString>> kSaveAgain{
    {QMessageBox::Save, "Salva di nuovo"}, {QMessageBox::Discard, "Scarta"}, {QMessageBox::Cancel, "Annulla"}};

} // namespace

class TestFailedSave : public QObject {
    Q_OBJECT
private slots:
    void errorBoxSaysWhichFileAndWhy_data();
    void errorBoxSaysWhichFileAndWhy();
    void unsavedMarkAndCloseQuestion();
    void changesKeptOnlyInMemoryCount();
    void firmChangesWhoseSaveFailedStay();
};

void TestFailedSave::errorBoxSaysWhichFileAndWhy_data()
{
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("first");    // the store's message, as the box always showed it
    QTest::addColumn<QString>("second");   // then, on a line of its own
    // FILE and FOLDER stand for the paths of the run.
    const QString cannotCreate = "Cannot create file FILE.";
    const QString notSaved = "Il file dei clienti FILE non è stato salvato: ";
    QTest::newRow("full disk") << int(SaveStep::Write) << ENOSPC << "Stream write error."
                               << notSaved + "spazio esaurito sul disco.";
    QTest::newRow("quota") << int(SaveStep::Sync) << EDQUOT << "Stream write error."
                           << notSaved + "spazio concesso all'utente sul disco esaurito.";
    QTest::newRow("read-only file system") << int(SaveStep::Create) << EROFS << cannotCreate
                                           << notSaved + "cartella di sola lettura.";
    QTest::newRow("disk error") << int(SaveStep::Close) << EIO << "Stream write error."
                                << notSaved + "errore di lettura o scrittura del disco.";
    QTest::newRow("renamed over") << int(SaveStep::Rename) << EBUSY << cannotCreate << notSaved + "file in uso.";
    QTest::newRow("other reason") << int(SaveStep::Write) << ENOLINK << "Stream write error."
                                  << notSaved + QString::fromLocal8Bit(std::strerror(ENOLINK)) + ".";
    QTest::newRow("folder not synced")
        << int(SaveStep::SyncFolder) << EIO << "Cannot sync folder FOLDER: " + QString::fromLocal8Bit(std::strerror(EIO)) + "."
        << "Il file dei clienti FILE è stato scritto, ma il sistema non ha confermato che sia al sicuro sul disco "
           "(errore di lettura o scrittura del disco).";
}

void TestFailedSave::errorBoxSaysWhichFileAndWhy()
{
    QFETCH(int, step);
    QFETCH(int, code);
    QFETCH(QString, first);
    QFETCH(QString, second);
    ProgramFixture f;
    f.writeClienti({c1});
    TListaClienti& w = f.start();
    const QString file = f.path("Tabelle/Clienti.dat");
    typeCustomer(w, c2);
    {
        FaultGuard fault(failing(SaveStep(step), code));
        click(w.BtnAggiungi);
    }
    const auto paths = [&](QString text) { return text.replace("FILE", file).replace("FOLDER", f.path("Tabelle")); };
    QCOMPARE(f.errors, QStringList{paths(first) + u'\n' + paths(second)});
    QVERIFY(marked(w));
    QVERIFY2(w.LabelStato->text().contains("l'ultimo salvataggio non è riuscito"), qPrintable(w.LabelStato->text()));
    // The next save that works clears the mark and brings every change to the file.
    click(w.BtnAggiungi);
    QCOMPARE(f.errors.size(), 1);
    QVERIFY(clean(w));
    QCOMPARE(f.readClienti()->recordCount(), 3);
    // This copy's own file, put in place before the failure, is never taken for another program's.
    for (const ui::MessageBoxRequest& box : f.boxes)
        QVERIFY2(!box.text.contains("cambiato da un altro programma"), qPrintable(box.text));
}

// Until a save succeeds the window shows the changes; closing asks "Salva di nuovo", "Scarta" or
// "Annulla", and only a save that works or "Scarta" closes it.
void TestFailedSave::unsavedMarkAndCloseQuestion()
{
    ProgramFixture f;
    f.writeClienti({c1});
    TListaClienti& w = f.start();
    QVERIFY(clean(w));
    const QByteArray before = f.readFile("Tabelle/Clienti.dat");
    {
        FaultGuard fault(failing(SaveStep::Write, ENOSPC));
        typeCustomer(w, c2);
        click(w.BtnAggiungi);
        QCOMPARE(f.errors.size(), 1);
        QVERIFY(marked(w));

        f.answers = {QMessageBox::Cancel};
        w.close();
        QVERIFY(w.isVisible());
        QCOMPARE(int(f.boxes.size()), 1);
        const ui::MessageBoxRequest box = f.boxes[0];
        QCOMPARE(box.objectName, QString("UnsavedChangesBox"));
        QCOMPARE(box.icon, QMessageBox::Warning);
        QCOMPARE(box.text, "Le modifiche all'elenco dei clienti non sono salvate nel file " +
                               f.path("Tabelle/Clienti.dat") + ".\nChiudendo senza salvarle andranno perse.");
        QCOMPARE(box.captions, kSaveAgain);
        QCOMPARE(box.defaultButton, QMessageBox::Save);

        // Saving again while the disk is still full: the error, and the window stays.
        f.answers = {QMessageBox::Save};
        w.close();
        QVERIFY(w.isVisible());
        QTRY_COMPARE(f.errors.size(), 2);
        QCOMPARE(f.errors[1], f.errors[0]);
        QVERIFY(marked(w));
        QCOMPARE(f.readFile("Tabelle/Clienti.dat"), before);
    }
    // Room again: "Salva di nuovo" saves and closes.
    f.answers = {QMessageBox::Save};
    w.close();
    QVERIFY(!w.isVisible());
    QCOMPARE(int(f.boxes.size()), 3);
    QVERIFY(clean(w));
    QVERIFY(sameRows(ProgramFixture::rowsOf(*f.readClienti()), {c1, c2}));

    // "Scarta" closes without saving.
    TListaClienti& again = f.start();
    {
        FaultGuard fault(failing(SaveStep::Create, EROFS));
        click(again.BtnElimina);
    }
    QVERIFY(marked(again));
    f.answers = {QMessageBox::Discard};
    again.close();
    QVERIFY(!again.isVisible());
    QVERIFY(sameRows(ProgramFixture::rowsOf(*f.readClienti()), {c1, c2}));

    // Nothing unsaved: no question.
    TListaClienti& last = f.start();
    const std::size_t boxes = f.boxes.size();
    last.close();
    QVERIFY(!last.isVisible());
    QCOMPARE(f.boxes.size(), boxes);
}

// A row deleted with Ctrl+Delete, and declaration facts left behind by a cancelled date dialog,
// are changes in memory only: marked, and asked about on closing ("Salva", nothing having failed).
void TestFailedSave::changesKeptOnlyInMemoryCount()
{
    ProgramFixture f;
    f.writeClienti({c1, c2});
    TListaClienti& w = f.start();
    w.GrigliaClienti->setFocus();
    QTest::keyClick(w.GrigliaClienti, Qt::Key_Delete, Qt::ControlModifier);   // "OK" to "Delete record?"
    QCOMPARE(w.TabellaClienti.recordCount(), 1);
    QVERIFY(marked(w));
    QCOMPARE(w.LabelStato->text(), QString("Modifiche non ancora salvate nel file."));
    f.answers = {QMessageBox::Cancel};
    w.close();
    QVERIFY(w.isVisible());
    QCOMPARE(f.boxes.back().captions.first(), (QPair<QMessageBox::StandardButton, QString>{QMessageBox::Save, "Salva"}));
    f.answers = {QMessageBox::Save};
    w.close();
    QVERIFY(!w.isVisible());
    QVERIFY(sameRows(ProgramFixture::rowsOf(*f.readClienti()), {c2}));

    TListaClienti& again = f.start();
    QVERIFY(clean(again));
    auto ran = onNextDialog<TDatiDichiarazione>([](TDatiDichiarazione& d) {
        typeInto(d.EditTenuta, "Prova superata");
        onNextDialog<TInserimentoData>([](TInserimentoData& data) { click(data.BtnCancella); }, &d);
        click(d.BtnConferma);
    });
    QTest::mouseClick(again.BtnRapporto, Qt::LeftButton);
    QVERIFY(*ran);
    QTRY_VERIFY(!again.forms()->DatiDichiarazione->isVisible());
    QVERIFY(marked(again));
    f.answers = {QMessageBox::Discard};
    again.close();
    QVERIFY(!again.isVisible());
    auto saved = f.readClienti();
    QCOMPARE(saved->asStringAt(0, saved->findField("Tenuta")), std::string());
}

// The firm's data whose save failed are shown again by the firm dialog, not replaced by the
// file's, and are saved on closing.
void TestFailedSave::firmChangesWhoseSaveFailedStay()
{
    ProgramFixture f;
    f.writeImpresa({{"Titolare", "MARIO"}});
    TListaClienti& w = f.start();
    {
        FaultGuard fault(failing(SaveStep::Write, ENOSPC));
        auto ran = onNextDialog<TDatiTitolare>([](TDatiTitolare& d) {
            typeInto(d.Titolare, "LUIGI");
            click(d.Conferma);
        });
        QTest::mouseClick(w.BtnImpresa, Qt::LeftButton);
        QVERIFY(*ran);
    }
    const QString file = f.path("Tabelle/Titolare.dat");
    QTRY_COMPARE(f.errors, QStringList{"Stream write error.\nIl file dei dati dell'impresa " + file +
                                       " non è stato salvato: spazio esaurito sul disco."});
    QVERIFY(marked(w));
    auto ran = onNextDialog<TDatiTitolare>([](TDatiTitolare& d) {
        QCOMPARE(d.Titolare->text(), QString("LUIGI"));
        d.reject();
    });
    QTest::mouseClick(w.BtnImpresa, Qt::LeftButton);
    QVERIFY(*ran);
    QVERIFY(marked(w));

    f.answers = {QMessageBox::Save};
    w.close();
    QVERIFY(!w.isVisible());
    QCOMPARE(f.boxes.back().text, "Le modifiche ai dati dell'impresa non sono salvate nel file " + file +
                                      ".\nChiudendo senza salvarle andranno perse.");
    QCOMPARE(f.boxes.back().captions, kSaveAgain);
    auto saved = f.readImpresa();
    QCOMPARE(saved->asStringAt(0, saved->findField("Titolare")), std::string("LUIGI"));
    QVERIFY(clean(w));
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    TestFailedSave test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_failed_save.moc"

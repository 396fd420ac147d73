// Issuing from the preview and the archive window, through the program as main() builds it: the
// result of an issue, the list newest first with its filters, opening a file, "Verifica" and
// "Sostituisci…", and what a restart reads back; a signed batch and replacement with one password.

#include "SigningLab.h"
#include "TimestampServer.h"

#include "app/DialogDriver.h"
#include "app/ProgramFixture.h"

#include "app/Program.h"
#include "forms/ArchiveReading.h"
#include "forms/TArchivio.h"
#include "preview/PreviewWindow.h"
#include "archive/Archive.h"
#include "store/TableSchemas.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QThread>
#include <QDesktopServices>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTableView>
#include <QToolBar>
#include <QToolButton>

using namespace preview;

namespace {

QString yearNow()
{
    return QString::number(QDate::currentDate().year());
}

QStringList column(TArchivio& w, int c)
{
    QStringList out;
    for (int r = 0; r < w.Model.rowCount(); ++r)
        out << w.Model.data(w.Model.index(r, c), Qt::DisplayRole).toString();
    return out;
}

// Three customers and the default template, the program started on them.
TListaClienti& startWithThreeCustomers(ProgramFixture& f)
{
    f.writeClienti({{1, "Rossi Mario", "Via Roma 1", "Torino", "011 1"},
                    {2, "Bianchi Anna", "Via Po 2", "Torino", "011 2"},
                    {3, "Verdi Luca", "Via Garibaldi 3", "Chieri", "011 3"}});
    QFile source(QStringLiteral(DIKELON_TEMPLATE));
    if (!source.open(QIODevice::ReadOnly))
        qFatal("the default template cannot be read");
    f.writeFile(QStringLiteral("Moduli/Modula1.frf"), source.readAll());
    return f.start();
}

} // namespace

class TestArchiveWindow : public QObject {
    Q_OBJECT
private slots:
    void cleanup()
    {
        readingStartsHook() = {};
        PreviewWindow::restoreDefaultSeams();
        TArchivio::urlOpener() = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    }
    void issueFromThePreviewThenFindVerifyAndReplace();
    void exactNumberComesFirst();
    void issuesTheCurrentPageByDefaultAndAsksBeforeMore();
    void strayFileIsNamedAndTakesNoNumber();
    void readOnlyCopyOffersIssueDisabled();
    void signsTheBatchWithOnePassword();
    void unreadableRegisterIsToldInOneBoxInOrder();
    void startUpRebuildReadsOffTheWindowThread();
    void rebuildFromTheWindow();
};

void TestArchiveWindow::issueFromThePreviewThenFindVerifyAndReplace()
{
    ProgramFixture f;
    TListaClienti& lista = startWithThreeCustomers(f);
    const QString y = yearNow();
    const QString archive = archive::archiveFolder(f.dir());

    QList<QUrl> opened;
    TArchivio::urlOpener() = [&opened](const QUrl& url) {
        opened << url;
        return true;
    };

    // "Emetti…" in the preview, every page; the result offers the folder.
    PreviewWindow::seams().issuePages = [](QWidget*, int count, int, bool) {
        std::vector<int> all;
        for (int p = 1; p <= count; ++p)
            all.push_back(p);
        return std::optional<IssueChoice>(IssueChoice{all, false});
    };
    f.answers = {QMessageBox::Yes, QMessageBox::Open};
    auto previewRan = onNextDialog<PreviewWindow>([](PreviewWindow& preview) {
        auto* bar = preview.findChild<QToolBar*>();
        QWidget* emetti = preview.findChild<QWidget*>(QStringLiteral("pbEmetti"));
        QVERIFY(bar && emetti && emetti->isVisible());
        QTest::mouseClick(emetti, Qt::LeftButton);
        preview.reject();
    });
    QTest::mouseClick(lista.BtnStampa, Qt::LeftButton);
    QVERIFY(*previewRan);
    QCOMPARE(f.errors, QStringList());
    QCOMPARE(f.boxes.size(), std::size_t(2));
    // Asked first, "Annulla" the default: how many, and which numbers.
    QCOMPARE(f.boxes[0].objectName, QStringLiteral("ConfermaEmissione"));
    QCOMPARE(f.boxes[0].defaultButton, QMessageBox::Cancel);
    QVERIFY2(f.boxes[0].text.startsWith(QStringLiteral("Emettere 3 dichiarazioni, dalla n. 1/%1 alla n. 3/%1?").arg(y)),
             qPrintable(f.boxes[0].text));
    f.boxes.erase(f.boxes.begin());
    QCOMPARE(f.boxes[0].objectName, QStringLiteral("EmissioneBox"));
    QVERIFY2(f.boxes[0].text.contains(QStringLiteral("Sono state emesse 3 dichiarazioni, dalla n. 1/%1 alla n. 3/%1").arg(y)),
             qPrintable(f.boxes[0].text));
    QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(archive + y)});
    QCOMPARE(lista.TabellaDichiarazioni.recordCount(), 3);
    for (const char* name : {"0001 Rossi Mario.pdf", "0002 Bianchi Anna.pdf", "0003 Verdi Luca.pdf"})
        QVERIFY(QFileInfo(archive + y + u'/' + QLatin1String(name)).isFile());

    // The archive window: newest first, a search, a year, opening a file.
    QFile::remove(archive + y + QStringLiteral("/0001 Rossi Mario.pdf"));
    {
        const QString changed = archive + y + QStringLiteral("/0002 Bianchi Anna.pdf");
        QFile::setPermissions(changed, QFile::ReadOwner | QFile::WriteOwner);
        QFile file(changed);
        QVERIFY(file.open(QIODevice::ReadWrite));
        file.seek(30);
        file.write("Z");   // the same size, another content: only "Verifica" sees it
    }
    opened.clear();
    f.answers = {QMessageBox::Ok, QMessageBox::Yes, QMessageBox::Ok};
    auto archiveRan = onNextDialog<TArchivio>([&](TArchivio& w) {
        QCOMPARE(column(w, TArchivioModel::ColumnNumero), (QStringList{"3/" + y, "2/" + y, "1/" + y}));
        QCOMPARE(column(w, TArchivioModel::ColumnStato), (QStringList{"emessa", "emessa", "emessa"}));
        QTest::keyClicks(w.EditCerca, QStringLiteral("bianchi"));
        QCOMPARE(column(w, TArchivioModel::ColumnCliente), QStringList{"Bianchi Anna"});
        w.EditCerca->clear();
        QTest::keyClicks(w.EditCerca, QStringLiteral("3/") + y);
        QCOMPARE(column(w, TArchivioModel::ColumnCliente), QStringList{"Verdi Luca"});
        QTest::mouseClick(w.BtnApri, Qt::LeftButton);
        QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(archive + y + QStringLiteral("/0003 Verdi Luca.pdf"))});
        // From the keyboard: the arrows move by whole rows, Enter opens the declaration.
        w.EditCerca->clear();
        w.GrigliaArchivio->setFocus();
        w.GrigliaArchivio->setCurrentIndex(w.Model.index(0, 0));
        QTest::keyClick(w.GrigliaArchivio, Qt::Key_Right);
        QCOMPARE(w.GrigliaArchivio->currentIndex(), w.Model.index(0, 0));
        QTest::keyClick(w.GrigliaArchivio, Qt::Key_Down);
        QCOMPARE(w.GrigliaArchivio->currentIndex(), w.Model.index(1, 0));
        opened.clear();
        QTest::keyClick(w.GrigliaArchivio, Qt::Key_Return);
        QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(archive + y + QStringLiteral("/0002 Bianchi Anna.pdf"))});
        opened.clear();
        w.EditCerca->clear();
        QCOMPARE(w.ComboAnno->count(), 2);   // "Tutti" and the one year
        w.ComboAnno->setCurrentIndex(w.ComboAnno->findText(y));
        QCOMPARE(w.Model.rowCount(), 3);

        QTest::mouseClick(w.BtnVerifica, Qt::LeftButton);
        QCOMPARE(column(w, TArchivioModel::ColumnStato), (QStringList{"emessa", "modificato", "mancante"}));

        // Replacing 3/Y: a new number whose row comes first, the old row shown replaced.
        w.GrigliaArchivio->setCurrentIndex(w.Model.index(0, 0));
        QTest::mouseClick(w.BtnSostituisci, Qt::LeftButton);
        QCOMPARE(column(w, TArchivioModel::ColumnNumero), (QStringList{"4/" + y, "3/" + y, "2/" + y, "1/" + y}));
        QCOMPARE(column(w, TArchivioModel::ColumnStato), (QStringList{"sostituisce 3/" + y, "sostituita", "modificato", "mancante"}));
        w.accept();
    });
    QTest::mouseClick(lista.BtnArchivio, Qt::LeftButton);
    QVERIFY(*archiveRan);
    QCOMPARE(f.errors, QStringList());
    QCOMPARE(f.boxes.size(), std::size_t(4));
    QVERIFY2(f.boxes[1].text.contains(QStringLiteral("1 file mancante, trovato da questa verifica.\n"
                                                     "1 file modificato dopo l'emissione, trovato da questa verifica.")),
             qPrintable(f.boxes[1].text));
    QCOMPARE(f.boxes[2].objectName, QStringLiteral("SostituisciBox"));
    QVERIFY(f.boxes[3].text.contains(QStringLiteral("dichiarazione n. 4/%1, che sostituisce la n. 3/%1").arg(y)));
    QVERIFY(QFileInfo(archive + y + QStringLiteral("/0003 Verdi Luca.pdf")).isFile());

    // A restart reads the register back with its marks, and the start-up check says nothing new.
    f.boxes.clear();
    TListaClienti& again = f.start();
    // The check posted after the first paint, run now if it has not run yet: either way, done.
    again.finishArchiveCheck();
    QCoreApplication::processEvents();
    QCOMPARE(again.TabellaDichiarazioni.recordCount(), 4);
    QCOMPARE(f.boxes.size(), std::size_t(0));
    QCOMPARE(f.errors, QStringList());

    // A file deleted by hand while the program was closed: the check after the first paint says
    // so, and the register on disk carries the mark.
    const QString replacement = archive + y + QStringLiteral("/0004 Verdi Luca.pdf");
    QFile::setPermissions(replacement, QFile::ReadOwner | QFile::WriteOwner);
    QVERIFY(QFile::remove(replacement));
    f.start();
    QTRY_COMPARE(f.boxes.size(), std::size_t(1));
    QVERIFY2(f.boxes[0].text.contains(QStringLiteral("1 dichiarazione emessa non è più nell'archivio")),
             qPrintable(f.boxes[0].text));
    QCOMPARE(f.errors, QStringList());
    auto saved = f.readDichiarazioni();
    QVERIFY(saved && saved->recordCount() == 4);
    QStringList marks;
    for (int r = 0; r < 4; ++r)
        marks << QString::fromStdString(saved->asStringAt(r, saved->findField("Stato")));
    QCOMPARE(marks.count(QStringLiteral("mancante")), 2);
}

// "1/2026" typed whole lists the declaration 1/2026 first, then those that merely contain it.
void TestArchiveWindow::exactNumberComesFirst()
{
    store::TvdqMemTable reg("TabellaDichiarazioni", store::dichiarazioniFields());
    for (int n = 1; n <= 21; ++n) {
        reg.append();
        reg.fieldByName("Numero").setAsInteger(n);
        reg.fieldByName("Anno").setAsInteger(2026);
        reg.fieldByName("Cliente").setAsString("ROSSI");
        reg.post();
    }
    TArchivioModel model(reg);
    model.reload();
    model.filter(0, QStringLiteral("1/2026"));
    QStringList numbers;
    for (int r = 0; r < model.rowCount(); ++r)
        numbers << model.numberText(model.registerRow(r));
    QCOMPARE(numbers, (QStringList{"1/2026", "21/2026", "11/2026"}));
}

// The page choice of "Emetti…" starts on the page in sight: Enter issues that one declaration,
// with no question. Every page is a batch that says how many it would issue, and "Annulla"
// issues none and uses no number.
void TestArchiveWindow::issuesTheCurrentPageByDefaultAndAsksBeforeMore()
{
    ProgramFixture f;
    TListaClienti& lista = startWithThreeCustomers(f);
    const QString y = yearNow();
    lista.TabellaClienti.goTo(1);   // the preview opens on Bianchi Anna's page

    auto emetti = [&](std::function<void(QDialog&)> choose) {
        auto previewRan = onNextDialog<PreviewWindow>([&](PreviewWindow& preview) {
            auto chosen = onNextDialog<QDialog>(choose, &preview);
            QTest::mouseClick(preview.findChild<QWidget*>(QStringLiteral("pbEmetti")), Qt::LeftButton);
            QVERIFY(*chosen);
            preview.reject();
        });
        QTest::mouseClick(lista.BtnStampa, Qt::LeftButton);
        QVERIFY(*previewRan);
    };
    emetti([](QDialog& d) {
        QCOMPARE(d.objectName(), QStringLiteral("PdfPages"));
        auto* current = d.findChild<QRadioButton*>(QStringLiteral("PdfCurrentPage"));
        QVERIFY(current && current->isChecked());
        QCOMPARE(current->text(), QStringLiteral("Pagina &corrente (2)"));
        QTest::keyClick(&d, Qt::Key_Return);
    });
    QCOMPARE(f.errors, QStringList());
    QCOMPARE(f.boxes.size(), std::size_t(1));
    QCOMPARE(f.boxes[0].objectName, QStringLiteral("EmissioneBox"));
    QVERIFY2(f.boxes[0].text.startsWith(QStringLiteral("È stata emessa la dichiarazione n. 1/%1").arg(y)),
             qPrintable(f.boxes[0].text));
    QCOMPARE(lista.TabellaDichiarazioni.recordCount(), 1);
    QVERIFY(QFileInfo(archive::archiveFolder(f.dir()) + y + QStringLiteral("/0001 Bianchi Anna.pdf")).isFile());

    // Every page, then "Annulla" at the question.
    f.boxes.clear();
    f.answers = {QMessageBox::Cancel};
    emetti([](QDialog& d) {
        d.findChild<QRadioButton*>(QStringLiteral("PdfAllPages"))->click();
        QTest::keyClick(&d, Qt::Key_Return);
    });
    QCOMPARE(f.errors, QStringList());
    QCOMPARE(f.boxes.size(), std::size_t(1));
    QCOMPARE(f.boxes[0].objectName, QStringLiteral("ConfermaEmissione"));
    QVERIFY2(f.boxes[0].text.startsWith(QStringLiteral("Emettere 3 dichiarazioni, dalla n. 2/%1 alla n. 4/%1?").arg(y)),
             qPrintable(f.boxes[0].text));
    QCOMPARE(lista.TabellaDichiarazioni.recordCount(), 1);
    QCOMPARE(QDir(archive::archiveFolder(f.dir()) + y).entryList(QDir::Files).size(), 1);
}

// A note left in the archive by hand is named at start and moves no number.
void TestArchiveWindow::strayFileIsNamedAndTakesNoNumber()
{
    ProgramFixture f;
    const QString y = yearNow();
    f.writeFile(QStringLiteral("Archivio/%1/0500 nota.pdf").arg(y), "appunti del tecnico");
    TListaClienti& lista = startWithThreeCustomers(f);
    QTRY_COMPARE(f.boxes.size(), std::size_t(1));
    QVERIFY2(f.boxes[0].text.contains(QStringLiteral("non contano per la numerazione: %1/0500 nota.pdf.").arg(y)),
             qPrintable(f.boxes[0].text));
    f.boxes.clear();
    lista.issueFromPreview(&lista, {3});
    QCOMPARE(f.errors, QStringList());
    QCOMPARE(f.boxes.size(), std::size_t(1));
    QVERIFY2(f.boxes[0].text.startsWith(QStringLiteral("È stata emessa la dichiarazione n. 1/%1").arg(y)),
             qPrintable(f.boxes[0].text));
}

// A copy opened read-only shows "Emetti…" in the preview, disabled, and says why.
void TestArchiveWindow::readOnlyCopyOffersIssueDisabled()
{
    ProgramFixture f;
    startWithThreeCustomers(f);
    f.answers = {QMessageBox::Open};
    Program second(f.dir());
    QVERIFY(second.started());
    second.show();
    TListaClienti& w = *second.forms().ListaClienti;
    QVERIFY(w.readOnly());
    auto ran = onNextDialog<PreviewWindow>([](PreviewWindow& preview) {
        QWidget* emetti = preview.findChild<QWidget*>(QStringLiteral("pbEmetti"));
        QVERIFY(emetti && emetti->isVisible());
        QVERIFY(!emetti->isEnabled());
        QVERIFY2(emetti->toolTip().contains(QStringLiteral("sola lettura")), qPrintable(emetti->toolTip()));
        preview.reject();
    });
    QTest::mouseClick(w.BtnStampa, Qt::LeftButton);
    QVERIFY(*ran);
    QCOMPARE(f.errors, QStringList());
}

void TestArchiveWindow::signsTheBatchWithOnePassword()
{
    std::unique_ptr<SigningLab> lab;
    try {
        lab = std::make_unique<SigningLab>();
    } catch (const std::exception& e) {
        QFAIL(e.what());
    }
    for (const char* v : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
        qunsetenv(v);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, lab->path("settings"));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, lab->path("settings"));
    QCoreApplication::setApplicationName(QStringLiteral("Dikelon"));
    signingSettings()->clear();
    QVERIFY(!signingKeySetUp());
    // The certificate file signed with before.
    signingSettings()->setValue("Firma/Origine", "file");
    signingSettings()->setValue("Firma/FileCertificato", lab->p12());
    QVERIFY(signingKeySetUp());

    ProgramFixture f;
    TListaClienti& lista = startWithThreeCustomers(f);
    const QString folder = archive::archiveFolder(f.dir()) + yearNow();
    auto filesIssued = [&] { return QDir(folder).entryList(QDir::Files | QDir::Hidden).size(); };

    bool offered = false;
    PreviewWindow::seams().issuePages = [&offered](QWidget*, int count, int, bool canSign) {
        offered = canSign;
        std::vector<int> all;
        for (int p = 1; p <= count; ++p)
            all.push_back(p);
        return std::optional<IssueChoice>(IssueChoice{all, true});
    };
    // "Emetti…" with signing: the batch confirmed first, then `steps` run on the signing dialog.
    auto emetti = [&](std::function<void(SigningDialog&)> steps) {
        f.answers.push_front(QMessageBox::Yes);
        const std::size_t before = f.boxes.size();
        auto previewRan = onNextDialog<PreviewWindow>([&](PreviewWindow& preview) {
            auto signingRan = onNextDialog<SigningDialog>(steps, &preview);
            QTest::mouseClick(preview.findChild<QWidget*>(QStringLiteral("pbEmetti")), Qt::LeftButton);
            QVERIFY(*signingRan);
            preview.reject();
        });
        QTest::mouseClick(lista.BtnStampa, Qt::LeftButton);
        QVERIFY(*previewRan);
        QVERIFY(f.boxes.size() > before);
        QCOMPARE(f.boxes[before].objectName, QStringLiteral("ConfermaEmissione"));
        f.boxes.erase(f.boxes.begin() + std::ptrdiff_t(before));
    };
    auto sign = [](SigningDialog& d, const QString& password) {
        QCOMPARE(d.source(), SigningDialog::Source::File);
        QTest::keyClicks(d.findChild<QLineEdit*>(QStringLiteral("Secret")), password);
        QTest::mouseClick(d.findChild<QPushButton*>(QStringLiteral("SignButton")), Qt::LeftButton);
    };

    // A wrong password, then "Annulla": told, and nothing issued.
    emetti([&](SigningDialog& d) {
        sign(d, QStringLiteral("sbagliata"));
        QVERIFY(d.isVisible());
        QCOMPARE(f.errors.size(), 1);
        QVERIFY2(f.errors[0].contains(QStringLiteral("Password errata")), qPrintable(f.errors[0]));
        d.reject();
    });
    QVERIFY(offered);
    QCOMPARE(f.boxes.size(), std::size_t(0));
    QCOMPARE(lista.TabellaDichiarazioni.recordCount(), 0);
    QCOMPARE(filesIssued(), 0);

    // The timestamp service stops after two: two are issued, signed; the third is not, and the
    // box says so and why.
    TimestampServer tsa(*lab);
    tsa.answers = 2;
    f.errors.clear();
    emetti([&](SigningDialog& d) {
        QCOMPARE(d.windowTitle(), QStringLiteral("Firma le dichiarazioni"));
        d.findChild<QLineEdit*>(QStringLiteral("TimestampUrl"))->setText(tsa.url());
        sign(d, QString::fromLatin1(SigningLab::password));
    });
    QCOMPARE(f.errors, QStringList());
    QCOMPARE(f.boxes.size(), std::size_t(1));
    const ui::MessageBoxRequest& box = f.boxes[0];
    QCOMPARE(box.icon, QMessageBox::Warning);
    for (const QString& said : {QStringLiteral("Sono state emesse 2 dichiarazioni, dalla n. 1/%1 alla n. 2/%1").arg(yearNow()),
                                QStringLiteral("Firmate digitalmente da MARIO ROSSI"),
                                QStringLiteral("L'emissione si è fermata"), QStringLiteral("Verdi Luca non è stata firmata"),
                                QStringLiteral("marca temporale"), QStringLiteral("1 pagina non è stata emessa")})
        QVERIFY2(box.text.contains(said), qPrintable(box.text));
    QCOMPARE(tsa.requests, 3);
    QCOMPARE(filesIssued(), 2);
    const store::TvdqMemTable& reg = lista.TabellaDichiarazioni;
    QCOMPARE(reg.recordCount(), 2);
    for (int r = 0; r < 2; ++r) {
        QCOMPARE(reg.asIntegerAt(r, reg.findField("Numero")), r + 1);
        QCOMPARE(report::fromCp1252(reg.asStringAt(r, reg.findField("Firmatario"))), QStringLiteral("MARIO ROSSI"));
        const QString file = archive::archiveFolder(f.dir()) + report::fromCp1252(reg.asStringAt(r, reg.findField("File")));
        QCOMPARE(lab->signatureProblems(file), QString());
    }

    // The next batch goes on from the number after them.
    tsa.answers = -1;
    f.boxes.clear();
    emetti([&](SigningDialog& d) { sign(d, QString::fromLatin1(SigningLab::password)); });
    QCOMPARE(f.errors, QStringList());
    QCOMPARE(reg.recordCount(), 5);
    QCOMPARE(reg.asIntegerAt(2, reg.findField("Numero")), 3);
    QCOMPARE(filesIssued(), 5);

    // "Sostituisci…" offers the same signing: cancelled, nothing is issued; signed, the new number.
    const QString y = yearNow();
    f.boxes.clear();
    f.answers = {QMessageBox::Yes, QMessageBox::Yes, QMessageBox::Ok};
    auto archiveRan = onNextDialog<TArchivio>([&](TArchivio& w) {
        auto replaceNewest = [&](std::function<void(SigningDialog&)> steps) {
            w.GrigliaArchivio->setCurrentIndex(w.Model.index(0, 0));
            auto signingRan = onNextDialog<SigningDialog>(steps, &w);
            QTest::mouseClick(w.BtnSostituisci, Qt::LeftButton);
            QVERIFY(*signingRan);
        };
        replaceNewest([](SigningDialog& d) { d.reject(); });
        QCOMPARE(w.Model.rowCount(), 5);
        replaceNewest([&](SigningDialog& d) { sign(d, QString::fromLatin1(SigningLab::password)); });
        QCOMPARE(column(w, TArchivioModel::ColumnNumero).mid(0, 2), (QStringList{"6/" + y, "5/" + y}));
        QCOMPARE(column(w, TArchivioModel::ColumnStato).mid(0, 2), (QStringList{"sostituisce 5/" + y, "sostituita"}));
        w.accept();
    });
    QTest::mouseClick(lista.BtnArchivio, Qt::LeftButton);
    QVERIFY(*archiveRan);
    QCOMPARE(f.errors, QStringList());
    QCOMPARE(f.boxes.size(), std::size_t(3));
    QCOMPARE(f.boxes[0].checkBoxText, issueSigningText());
    QVERIFY2(f.boxes[2].text.contains(QStringLiteral("Firmata digitalmente da MARIO ROSSI")), qPrintable(f.boxes[2].text));
    QCOMPARE(reg.recordCount(), 6);
    QCOMPARE(report::fromCp1252(reg.asStringAt(5, reg.findField("Firmatario"))), QStringLiteral("MARIO ROSSI"));
    QCOMPARE(lab->signatureProblems(archive::archiveFolder(f.dir()) +
                                    report::fromCp1252(reg.asStringAt(5, reg.findField("File")))),
             QString());
    QCOMPARE(filesIssued(), 6);
}

namespace {

// Issues a declaration for every customer, as "Emetti…" on every page does.
void issueAll(TListaClienti& lista)
{
    lista.finishArchiveCheck();
    std::vector<archive::IssuedDeclaration> issued;
    archive::issueDeclarations(lista.issueSetup(), {}, issued);
}

} // namespace

// A register that cannot be read at start is told in one box, in the order things happened: the
// file unreadable, the declarations taken back from the archive, the old content kept aside.
void TestArchiveWindow::unreadableRegisterIsToldInOneBoxInOrder()
{
    ProgramFixture f;
    TListaClienti& lista = startWithThreeCustomers(f);
    issueAll(lista);
    const QByteArray whole = f.readFile(QStringLiteral("Tabelle/Dichiarazioni.dat"));
    const QByteArray damaged = whole.left(whole.size() - 40);
    f.program.reset();
    f.writeFile(QStringLiteral("Tabelle/Dichiarazioni.dat"), damaged);

    TListaClienti& again = f.start();
    QTRY_COMPARE(f.boxes.size(), std::size_t(1));
    // The start-up check has told its box; running it again, and what it posted, tells nothing.
    again.finishArchiveCheck();
    QCoreApplication::processEvents();
    QCOMPARE(f.boxes.size(), std::size_t(1));
    QCOMPARE(f.errors, QStringList());
    const QString text = f.boxes[0].text;
    const qsizetype unreadable = text.indexOf(QStringLiteral("non si è potuto leggere per intero"));
    const qsizetype added = text.indexOf(QStringLiteral("mancava"));
    const qsizetype kept = text.indexOf(QStringLiteral("è stato conservato come"));
    QVERIFY2(unreadable >= 0 && added > unreadable && kept > added, qPrintable(text));
    QVERIFY2(!text.contains(QStringLiteral("sarà conservato")), qPrintable(text));
    QCOMPARE(again.TabellaDichiarazioni.recordCount(), 3);
    const QStringList aside =
        QDir(f.path(QStringLiteral("Tabelle"))).entryList({QStringLiteral("Dichiarazioni-unreadable-*.dat")});
    QCOMPARE(aside.size(), 1);
    QCOMPARE(f.readFile(QStringLiteral("Tabelle/") + aside[0]), damaged);
    auto saved = f.readDichiarazioni();
    QVERIFY(saved && saved->recordCount() == 3);
}

// With the register gone, the start-up check reads the archive's files on a worker thread: the
// window's thread goes on handling its events meanwhile.
void TestArchiveWindow::startUpRebuildReadsOffTheWindowThread()
{
    ProgramFixture f;
    TListaClienti& lista = startWithThreeCustomers(f);
    issueAll(lista);
    f.program.reset();
    const QString folder = archive::archiveFolder(f.dir()) + yearNow() + u'/';
    for (int i = 1; i <= 8; ++i)
        QVERIFY(QFile::copy(folder + QStringLiteral("0001 Rossi Mario.pdf"), folder + QStringLiteral("copia %1.pdf").arg(i)));
    QVERIFY(QFile::remove(f.path(QStringLiteral("Tabelle/Dichiarazioni.dat"))));

    // The reading waits for the window's thread to run a timer: it can only when it is elsewhere.
    std::atomic<bool> ticked{false};
    bool sawTick = false;
    Qt::HANDLE readingThread = nullptr;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&ticked] { ticked = true; });
    ticker.start(1);
    readingStartsHook() = [&] {
        readingThread = QThread::currentThreadId();
        ticked = false;
        QElapsedTimer waited;
        waited.start();
        while (!ticked && waited.elapsed() < 3000)
            QThread::msleep(2);
        sawTick = ticked;
    };
    TListaClienti& again = f.start();
    QTRY_COMPARE(f.boxes.size(), std::size_t(1));
    readingStartsHook() = {};
    QVERIFY(readingThread);
    QVERIFY(readingThread != QThread::currentThreadId());
    QVERIFY(sawTick);
    QCOMPARE(again.TabellaDichiarazioni.recordCount(), 3);
    QVERIFY2(f.boxes[0].text.contains(QStringLiteral("3 dichiarazioni dell'archivio mancavano dal registro")),
             qPrintable(f.boxes[0].text));
    QVERIFY2(f.boxes[0].text.contains(yearNow() + QStringLiteral("/copia 1.pdf")), qPrintable(f.boxes[0].text.replace(u'\n', u'|')));
    QCOMPARE(f.errors, QStringList());
}

// "Ricostruisci registro": after a question, the register rebuilt from the files (a renamed one
// followed), the old one kept aside, and what was done told; a read-only copy cannot.
void TestArchiveWindow::rebuildFromTheWindow()
{
    ProgramFixture f;
    TListaClienti& lista = startWithThreeCustomers(f);
    issueAll(lista);
    const QString y = yearNow();
    const QString folder = archive::archiveFolder(f.dir()) + y + u'/';
    QVERIFY(QFile::rename(folder + QStringLiteral("0002 Bianchi Anna.pdf"), folder + QStringLiteral("due.pdf")));
    const QByteArray before = f.readFile(QStringLiteral("Tabelle/Dichiarazioni.dat"));

    f.answers = {QMessageBox::No, QMessageBox::Yes, QMessageBox::Ok};
    auto ran = onNextDialog<TArchivio>([&](TArchivio& w) {
        QVERIFY(w.BtnRicostruisci->isEnabled());
        QTest::mouseClick(w.BtnRicostruisci, Qt::LeftButton);   // "Annulla": nothing happens
        QCOMPARE(f.readFile(QStringLiteral("Tabelle/Dichiarazioni.dat")), before);
        QTest::mouseClick(w.BtnRicostruisci, Qt::LeftButton);
        QCOMPARE(column(w, TArchivioModel::ColumnNumero), (QStringList{"3/" + y, "2/" + y, "1/" + y}));
        QCOMPARE(column(w, TArchivioModel::ColumnStato), (QStringList{"emessa", "emessa", "emessa"}));
        w.accept();
    });
    QTest::mouseClick(lista.BtnArchivio, Qt::LeftButton);
    QVERIFY(*ran);
    QCOMPARE(f.errors, QStringList());
    QCOMPARE(f.boxes.size(), std::size_t(3));
    QCOMPARE(f.boxes[0].objectName, QStringLiteral("RicostruisciBox"));
    const QString told = f.boxes[2].text;
    QVERIFY2(told.contains(QStringLiteral("3 dichiarazioni riprese dall'archivio.")), qPrintable(told));
    const QStringList aside =
        QDir(f.path(QStringLiteral("Tabelle"))).entryList({QStringLiteral("Dichiarazioni-before-rebuild-*.dat")});
    QCOMPARE(aside.size(), 1);
    QVERIFY2(told.contains(QStringLiteral("Il registro precedente è conservato come ")) && told.contains(aside[0]),
             qPrintable(told));
    QCOMPARE(f.readFile(QStringLiteral("Tabelle/") + aside[0]), before);
    auto saved = f.readDichiarazioni();
    QVERIFY(saved && saved->recordCount() == 3);
    QCOMPARE(report::fromCp1252(saved->asStringAt(1, saved->findField("File"))), y + QStringLiteral("/due.pdf"));

    // A second copy, read-only, offers the command disabled.
    f.answers = {QMessageBox::Open};
    Program second(f.dir());
    QVERIFY(second.started());
    TListaClienti& readOnly = *second.forms().ListaClienti;
    QVERIFY(readOnly.readOnly());
    TArchivio window(readOnly);
    QVERIFY(!window.BtnRicostruisci->isEnabled());
}

QTEST_MAIN(TestArchiveWindow)
#include "tst_archive_window.moc"

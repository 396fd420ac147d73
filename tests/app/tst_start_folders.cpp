// Where the program keeps its data and finds its template: beside itself when it may write
// there, else in the user's data folder; the template the firm put in its data folder first, the
// installed one next, the one beside the program last. And the "Informazioni" box that says so.

#include "app/Application.h"
#include "app/ProgramFixture.h"
#include "app/StartFolders.h"

#include "report/TemplateFolder.h"

#include "DikelonVersion.h"

#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include <unistd.h>

namespace {

void touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

} // namespace

class TstStartFolders : public QObject {
    Q_OBJECT
private slots:
    void portableKeepsEverythingBeside_data();
    void portableKeepsEverythingBeside();
    void installedUsesTheUserFolder();
    void readOnlyProgramFolderUsesTheUserFolder();
    void dataAndTemplatesApart();
    void informazioniShowsVersionAndFolders();
    void theProgramHasItsOwnIcon();
};

// A writable program folder that is not an installed layout keeps the data beside the program
// only when it is a portable copy's: one holding Moduli/ or Tabelle/, or the mark. A program
// merely copied into ~/.local/bin uses the user's folder, as the installed one does.
void TstStartFolders::portableKeepsEverythingBeside_data()
{
    QTest::addColumn<QString>("holds");   // what the program's folder holds
    QTest::addColumn<bool>("beside");
    QTest::newRow("nothing (~/.local/bin)") << QString() << false;
    QTest::newRow("Moduli/") << QStringLiteral("Moduli/Modula1.frf") << true;
    QTest::newRow("Tabelle/") << QStringLiteral("Tabelle/Clienti.dat") << true;
    QTest::newRow("the mark") << QString::fromLatin1(kPortableMark) << true;
    QTest::newRow("another file") << QStringLiteral("LEGGIMI.txt") << false;
}

void TstStartFolders::portableKeepsEverythingBeside()
{
    QFETCH(QString, holds);
    QFETCH(bool, beside);
    QTemporaryDir program, user;
    const QString programDir = program.path() + u'/', userDir = user.path() + QStringLiteral("/Dikelon/");
    if (!holds.isEmpty())
        touch(programDir + holds);

    const Folders folders = startFolders(programDir, userDir);
    QCOMPARE(folders.data, beside ? programDir : userDir);
    QCOMPARE(QFileInfo::exists(userDir), !beside);
    // The template beside the program is found either way, after the data folder's own.
    if (holds.startsWith(QLatin1String("Moduli/")))
        QCOMPARE(folders.templates(), programDir + QStringLiteral("Moduli/"));

    // Without a user folder (no home) the program's own is used all the same.
    QCOMPARE(startFolders(programDir, QString()).data, programDir);
}

// <prefix>/bin beside <prefix>/share/dikelon: the data never go into bin, even for a user who
// may write there (here the test's own, as root would in /usr/bin).
void TstStartFolders::installedUsesTheUserFolder()
{
    QTemporaryDir prefix, home;
    const QString bin = prefix.path() + QStringLiteral("/usr/bin/");
    const QString shared = prefix.path() + QStringLiteral("/usr/share/dikelon/Moduli/");
    QVERIFY(QDir().mkpath(bin));
    touch(shared + QStringLiteral("Modula1.frf"));
    const QString userDir = home.path() + QStringLiteral("/.local/share/Dikelon/");
    QCOMPARE(report::installedShareDir(bin), prefix.path() + QStringLiteral("/usr/share/dikelon/"));

    Folders folders = startFolders(bin, userDir);
    QCOMPARE(folders.data, userDir);
    QVERIFY(QFileInfo(userDir).isDir());   // created when missing
    QCOMPARE(folders.templates(), shared);

    // A firm's own template in its data folder comes first; a Moduli/ without it does not count.
    QVERIFY(QDir().mkpath(userDir + QStringLiteral("Moduli")));
    QCOMPARE(folders.templates(), shared);
    // Looked up again each time: a template put in place while the program runs is used.
    touch(userDir + QStringLiteral("Moduli/Modula1.frf"));
    QCOMPARE(folders.templates(), userDir + QStringLiteral("Moduli/"));
    QVERIFY(!QFileInfo::exists(bin + QStringLiteral("Tabelle")));
}

void TstStartFolders::readOnlyProgramFolderUsesTheUserFolder()
{
    if (geteuid() == 0)
        QSKIP("root may write into a read-only folder");
    QTemporaryDir program, user;
    const QString programDir = program.path() + u'/', userDir = user.path() + QStringLiteral("/Dikelon/");
    touch(programDir + QStringLiteral("Moduli/Modula1.frf"));
    QVERIFY(QFile::setPermissions(program.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));

    const Folders folders = startFolders(programDir, userDir);
    QFile::setPermissions(program.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QCOMPARE(folders.data, userDir);
    QVERIFY(QFileInfo(userDir).isDir());
    QCOMPARE(folders.templates(), programDir + QStringLiteral("Moduli/"));   // beside the program, last
}

// The windows read and write the data folder only, and print from the template folder.
void TstStartFolders::dataAndTemplatesApart()
{
    ProgramFixture f;
    QTemporaryDir templates;
    const Folders folders{f.path(QStringLiteral("dati/")), {templates.path() + u'/'}};
    QVERIFY(QDir().mkpath(folders.data));
    TListaClienti& w = f.startOn(folders);

    QTest::keyClicks(w.EditDenominazione, QStringLiteral("Rossi"));
    QTest::keyClick(w.EditDenominazione, Qt::Key_Return);
    QVERIFY(f.errors.isEmpty());
    QVERIFY(QFileInfo(folders.data + QStringLiteral("Tabelle/Clienti.dat")).isFile());
    QVERIFY(!QFileInfo::exists(f.path(QStringLiteral("Tabelle"))));
    QVERIFY(!QFileInfo::exists(templates.path() + QStringLiteral("/Tabelle")));

    // The print command asks the template folder for its file (here missing).
    QTest::mouseClick(w.BtnStampa, Qt::LeftButton);
    QTRY_COMPARE(f.errors, QStringList{QStringLiteral("Cannot open file %1/Modula1.frf.").arg(templates.path())});
}

void TstStartFolders::informazioniShowsVersionAndFolders()
{
    ProgramFixture f;
    const Folders folders{QStringLiteral("/home/mario/.local/share/Dikelon/"), {QStringLiteral("/usr/share/dikelon/Moduli/")}};
    TListaClienti& w = f.startOn(folders);
    const QString expected = QStringLiteral("Dikelon " DIKELON_VERSION "\n\nCartella dei dati:\n"
                                            "/home/mario/.local/share/Dikelon\n\nCartella dei moduli:\n"
                                            "/usr/share/dikelon/Moduli\n\nUna copia portatile tiene i dati accanto al programma: "
                                            "la sua cartella contiene Moduli, Tabelle o un file dikelon-portable.\n\n"
                                            "Tasti: Alt+I Impresa, Alt+R Rapporto, "
                                            "Alt+S Stampa, Alt+A Archivio, Ctrl+F Cerca, F3 il cliente seguente, F1 "
                                            "queste informazioni.");

    QTest::mouseClick(w.BtnInformazioni, Qt::LeftButton);
    QCOMPARE(f.boxes.size(), std::size_t(1));
    QCOMPARE(f.boxes[0].caption, QStringLiteral("Informazioni"));
    QCOMPARE(f.boxes[0].icon, QMessageBox::Information);
    QCOMPARE(f.boxes[0].text, expected);

    // F1 opens it too, wherever the focus is in the window.
    QTest::keyClick(w.EditDenominazione, Qt::Key_F1);
    QCOMPARE(f.boxes.size(), std::size_t(2));
    QCOMPARE(f.boxes[1].text, expected);

    // The button sits at the tool bar's right end, and never over the four commands, even in a
    // window too narrow for the bar.
    for (int width : {420, 600, 200}) {
        w.resize(width, w.height());
        QVERIFY(w.BtnInformazioni->geometry().left() > w.BtnArchivio->geometry().right());
        if (width >= 420)
            QCOMPARE(w.BtnInformazioni->geometry().right(), w.BarraPulsanti->width() - 5);
    }
}

QTEST_MAIN(TstStartFolders)
// Without an installed icon theme (a copy run from its folder, these tests) the windows still
// show Dikelon's icon, not the window system's generic one.
void TstStartFolders::theProgramHasItsOwnIcon()
{
    QVERIFY(QIcon::fromTheme(QStringLiteral("dikelon")).isNull());
    const QIcon icon = programIcon();
    for (int size : {32, 64})
        QCOMPARE(icon.pixmap(size).width(), size);
}

#include "tst_start_folders.moc"

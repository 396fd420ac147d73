// The data folder's lock under the running program: a lock file taken away while it runs neither
// lets a second copy in nor lets a save go ahead over another copy's.

#include "app/ProgramFixture.h"
#include "app/UserInput.h"

#include "archive/FolderInUse.h"
#include "store/FolderLock.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

void typeCustomer(TListaClienti& w, const QString& name)
{
    typeInto(w.EditDenominazione, name);
    typeInto(w.EditIndirizzo, {});
    typeInto(w.EditComune, {});
    typeInto(w.EditTelefono, {});
}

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

} // namespace

class TestFolderLock : public QObject {
    Q_OBJECT
private slots:
    void lockFileTakenAwayWhileTheProgramRuns();
};

// The lock file deleted under the running program: a second copy is still refused, and the
// program's next save makes the file again. Replaced by one that another copy holds (where
// folders cannot be locked), the save does not happen, the change stays, and it is saved once
// the folder is free again.
void TestFolderLock::lockFileTakenAwayWhileTheProgramRuns()
{
    ProgramFixture f;
    f.writeClienti({{1, "ROSSI", {}, {}, {}}});
    TListaClienti& w = f.start();
    const QString tables = f.path(QStringLiteral("Tabelle"));
    const QString lockFile = f.path(QStringLiteral("Tabelle/.dikelon.lock"));
    const QByteArray mine = "\npid=" + QByteArray::number(::getpid()) + "\n";

    QVERIFY(QFile::remove(lockFile));
    f.answers = {QMessageBox::Close};
    {
        Program second(f.dir());
        QVERIFY(!second.started());
    }
    QCOMPARE(int(f.boxes.size()), 1);
    QCOMPARE(f.boxes[0].objectName, QStringLiteral("FolderInUseBox"));
    QCOMPARE(f.boxes[0].text, archive::folderInUseMessage(tables, {}, archive::LockedFor::Opening));
    QVERIFY(!QFileInfo::exists(lockFile));

    typeCustomer(w, QStringLiteral("VERDI"));
    click(w.BtnAggiungi);
    QCOMPARE(f.errors, QStringList());
    QCOMPARE(fileRows(f), (QStringList{"1 ROSSI", "2 VERDI"}));
    QVERIFY(f.readFile(QStringLiteral("Tabelle/.dikelon.lock")).contains(mine));

    // Replaced by a lock file that another copy holds.
    QVERIFY(QFile::remove(lockFile));
    const int other = ::open(QFile::encodeName(lockFile).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    QVERIFY(other >= 0);
    QCOMPARE(::flock(other, LOCK_EX | LOCK_NB), 0);
    const QByteArray holder = "Dikelon\nhost=altro-pc\nuser=anna\npid=4242\nstarted=2026-02-01T08:15:00\n";
    QCOMPARE(::write(other, holder.constData(), std::size_t(holder.size())), ssize_t(holder.size()));
    typeCustomer(w, QStringLiteral("BIANCHI"));
    click(w.BtnAggiungi);
    const QString told =
        archive::folderInUseMessage(tables, {"altro-pc", "anna", 4242, "2026-02-01T08:15:00"}, archive::LockedFor::Saving, true);
    QCOMPARE(f.errors, QStringList{told});
    QVERIFY2(told.contains(QStringLiteral("il salvataggio non è stato fatto e le modifiche restano in memoria")),
             qPrintable(told));
    QCOMPARE(fileRows(f), (QStringList{"1 ROSSI", "2 VERDI"}));
    QCOMPARE(w.windowTitle(), QStringLiteral("ListaClienti *"));
    QVERIFY(w.LabelStato->isVisible());
    QCOMPARE(f.readFile(QStringLiteral("Tabelle/.dikelon.lock")), holder);

    // The other copy gone, the next save takes the folder again and saves both customers.
    ::close(other);
    f.errors.clear();
    typeCustomer(w, QStringLiteral("NERI"));
    click(w.BtnAggiungi);
    QCOMPARE(f.errors, QStringList());
    QCOMPARE(fileRows(f), (QStringList{"1 ROSSI", "2 VERDI", "3 BIANCHI", "4 NERI"}));
    QCOMPARE(w.windowTitle(), QStringLiteral("ListaClienti"));
    QVERIFY(f.readFile(QStringLiteral("Tabelle/.dikelon.lock")).contains(mine));
    f.answers = {QMessageBox::Close};
    Program third(f.dir());
    QVERIFY(!third.started());
}

QTEST_MAIN(TestFolderLock)
#include "tst_folder_lock.moc"

// The merge of another copy's save as a plan, without a window: what it finds, what it asks where
// the row under a number is not the one this copy read, and what each answer leaves in the file;
// the customer counter; the loads that leave a table the program can use.

#include "FolderFixture.h"

#include "folder/CustomerMerge.h"
#include "folder/TableFile.h"

#include <QFile>
#include <QTest>

#include <map>

Q_DECLARE_METATYPE(std::vector<Customer>)
Q_DECLARE_METATYPE(folder::MergeAnswer)

namespace {

const Customer rossi{1, "ROSSI", "011 1"};
const Customer bianchi{2, "BIANCHI", "011 2"};
const Customer verdi{3, "VERDI", "011 3"};

enum class MyChange { Phone, Delete };

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

} // namespace

Q_DECLARE_METATYPE(MyChange)

class TestCustomerMerge : public QObject {
    Q_OBJECT
private slots:
    void answers_data();
    void answers();
    void newCustomersNumberedAfterTheHighest();
    void rowsFollowedThroughTheMerge();
    void changesKeptFromBeforeTheMerge_data();
    void changesKeptFromBeforeTheMerge();
    void counterIsTheHighestNumber_data();
    void counterIsTheHighestNumber();
    void damagedDefinitionsLeaveTheProgramsFields_data();
    void damagedDefinitionsLeaveTheProgramsFields();

private:
    QTemporaryDir dir_;
};

// This copy read ROSSI, BIANCHI and VERDI, changed or deleted VERDI (3); the other copy saved
// meanwhile. Where the file still holds the VERDI this copy read, the change is applied unasked;
// where it holds another row under 3 (VERDI changed there, or deleted and the number given to
// NERI), the user is asked, and no answer loses a customer that was not asked about.
void TestCustomerMerge::answers_data()
{
    QTest::addColumn<MyChange>("mine");
    QTest::addColumn<std::vector<Customer>>("theirs");
    QTest::addColumn<int>("kind");   // -1: nothing asked
    QTest::addColumn<bool>("otherCustomer");
    QTest::addColumn<folder::MergeAnswer>("answer");
    QTest::addColumn<QStringList>("file");

    using A = folder::MergeAnswer;
    using K = folder::MergeQuestion::Kind;
    const Customer neri{3, "NERI", "0141"};
    const Customer verdiMoved{3, "VERDI", "011 7"};
    const std::vector<Customer> replaced{rossi, bianchi, neri}, changed{rossi, bianchi, verdiMoved},
        deleted{rossi, bianchi}, untouched{rossi, bianchi, verdi};
    const QStringList both{"1 ROSSI 011 1", "2 BIANCHI 011 2"};
    auto plus = [&both](QStringList more) { return both + more; };

    QTest::newRow("edit, untouched there") << MyChange::Phone << untouched << -1 << false << A::Mine
                                           << plus({"3 VERDI 099"});
    QTest::newRow("edit, replaced there: both") << MyChange::Phone << replaced << int(K::ChangedBoth) << true
                                                << A::Both << plus({"3 NERI 0141", "4 VERDI 099"});
    QTest::newRow("edit, replaced there: theirs") << MyChange::Phone << replaced << int(K::ChangedBoth) << true
                                                  << A::Theirs << plus({"3 NERI 0141"});
    QTest::newRow("edit, replaced there: mine") << MyChange::Phone << replaced << int(K::ChangedBoth) << true
                                                << A::Mine << plus({"3 NERI 099"});
    QTest::newRow("edit, changed there: mine") << MyChange::Phone << changed << int(K::ChangedBoth) << false
                                               << A::Mine << plus({"3 VERDI 099"});
    QTest::newRow("edit, changed there: both") << MyChange::Phone << changed << int(K::ChangedBoth) << false
                                               << A::Both << plus({"3 VERDI 011 7", "4 VERDI 099"});
    QTest::newRow("edit, deleted there: kept") << MyChange::Phone << deleted << int(K::ChangedHereDeletedThere)
                                               << false << A::Mine << plus({"3 VERDI 099"});
    QTest::newRow("edit, deleted there: left") << MyChange::Phone << deleted << int(K::ChangedHereDeletedThere)
                                               << false << A::Theirs << both;
    QTest::newRow("delete, untouched there") << MyChange::Delete << untouched << -1 << false << A::Mine << both;
    QTest::newRow("delete, deleted there") << MyChange::Delete << deleted << -1 << false << A::Mine << both;
    QTest::newRow("delete, replaced there: kept") << MyChange::Delete << replaced << int(K::DeletedHereChangedThere)
                                                  << true << A::Theirs << plus({"3 NERI 0141"});
    QTest::newRow("delete, replaced there: deleted") << MyChange::Delete << replaced
                                                     << int(K::DeletedHereChangedThere) << true << A::Mine << both;
}

void TestCustomerMerge::answers()
{
    QFETCH(MyChange, mine);
    QFETCH(std::vector<Customer>, theirs);
    QFETCH(int, kind);
    QFETCH(bool, otherCustomer);
    QFETCH(folder::MergeAnswer, answer);
    QFETCH(QStringList, file);

    const QString path = dir_.filePath(QString::fromLatin1(QTest::currentDataTag()) + ".dat");
    writeCustomers(path, {rossi, bianchi, verdi});
    ListCopy copy(path);
    copy.table.goTo(2);
    if (mine == MyChange::Phone) {
        copy.table.edit();
        copy.table.fieldByName("Telefono").setAsString("099");
        copy.table.post();
    } else {
        copy.table.deleteRecord();
    }
    writeCustomers(path, theirs);

    std::vector<folder::MergeQuestion> asked;
    copy.save([&](folder::CustomerMerge& plan) {
        for (folder::MergeQuestion& q : plan.questions()) {
            // The answer that loses nothing is offered first.
            QCOMPARE(q.answer, q.preferred);
            q.answer = answer;
            asked.push_back(q);
        }
    });
    QCOMPARE(int(asked.size()), kind < 0 ? 0 : 1);
    if (kind >= 0) {
        QCOMPARE(int(asked[0].kind), kind);
        QVERIFY2(asked[0].text.contains("può essere un altro cliente") == otherCustomer, qPrintable(asked[0].text));
        QVERIFY(asked[0].preferred != (kind == int(folder::MergeQuestion::Kind::DeletedHereChangedThere)
                                           ? folder::MergeAnswer::Mine
                                           : folder::MergeAnswer::Theirs));
    }
    QCOMPARE(fileRowsAt(path), file);
    QCOMPARE(rowsOf(copy.table), file);
    QVERIFY(!copy.list.changes().any());
}

// New customers go after every number in the file, however its rows are ordered, and the user is
// told which numbers changed.
void TestCustomerMerge::newCustomersNumberedAfterTheHighest()
{
    const QString path = dir_.filePath("numbers.dat");
    writeCustomers(path, {rossi, bianchi});
    ListCopy copy(path);
    QCOMPARE(copy.list.counter(), 2);
    copy.table.append();
    setCustomer(copy.table, {copy.list.takeNumber(), "NUOVO", ""});
    copy.table.post();
    writeCustomers(path, {{5, "CINQUE", ""}, rossi, bianchi});

    QString told;
    copy.save([&](folder::CustomerMerge& plan) {
        told = plan.told();
        QCOMPARE(plan.added(), QStringList{"n. 5 CINQUE"});
        QCOMPARE(plan.renumbered(), QStringList{"NUOVO ha ora il n. 6 (era 3)"});
    });
    QVERIFY2(told.contains("Numeri cambiati perché già usati nel file: NUOVO ha ora il n. 6 (era 3)."), qPrintable(told));
    QCOMPARE(fileRowsAt(path), (QStringList{"5 CINQUE", "1 ROSSI 011 1", "2 BIANCHI 011 2", "6 NUOVO"}));
    QCOMPARE(copy.list.counter(), 6);
}

// Where each row of this copy's list is after a merge: the window's boxes and cursor follow it.
void TestCustomerMerge::rowsFollowedThroughTheMerge()
{
    const QString path = dir_.filePath("rows.dat");
    writeCustomers(path, {rossi, bianchi, verdi});
    ListCopy copy(path);
    copy.table.goTo(2);
    copy.table.edit();
    copy.table.fieldByName("Telefono").setAsString("099");
    copy.table.post();
    copy.table.append();
    setCustomer(copy.table, {copy.list.takeNumber(), "NUOVO", ""});
    copy.table.post();
    copy.table.goTo(1);
    // The other copy deleted ROSSI and added GIALLI.
    writeCustomers(path, {bianchi, verdi, {4, "GIALLI", ""}});

    const std::optional<std::vector<int>> moved = copy.save([](folder::CustomerMerge&) {});
    QVERIFY(moved);
    QCOMPARE(fileRowsAt(path), (QStringList{"2 BIANCHI 011 2", "3 VERDI 099", "4 GIALLI", "5 NUOVO"}));
    QCOMPARE(*moved, (std::vector<int>{-1, 0, 1, 3}));
    QCOMPARE(copy.table.recNo(), 0);   // still on BIANCHI
}

// What this copy did before the other copy saved, applied on the file as it is now (the other copy
// added GIALLI): each deletion takes its own row however the rows shift, and a customer edited
// twice is compared with the file as this copy read it, not with its first edit.
void TestCustomerMerge::changesKeptFromBeforeTheMerge_data()
{
    QTest::addColumn<QStringList>("steps");   // "delete NAME" or "phone NAME NUMBER", in order
    QTest::addColumn<QStringList>("file");
    QTest::addColumn<std::vector<int>>("moved");

    QTest::newRow("two deletions") << QStringList{"delete ROSSI", "delete VERDI"}
                                   << QStringList{"2 BIANCHI 011 2", "4 GIALLI"} << std::vector<int>{0};
    QTest::newRow("two deletions, the later row first")
        << QStringList{"delete VERDI", "delete ROSSI"} << QStringList{"2 BIANCHI 011 2", "4 GIALLI"}
        << std::vector<int>{0};
    QTest::newRow("one customer edited twice")
        << QStringList{"phone VERDI 098", "phone VERDI 099"}
        << QStringList{"1 ROSSI 011 1", "2 BIANCHI 011 2", "3 VERDI 099", "4 GIALLI"} << std::vector<int>{0, 1, 2};
    QTest::newRow("edited twice, then deleted")
        << QStringList{"phone ROSSI 098", "phone ROSSI 099", "delete ROSSI"}
        << QStringList{"2 BIANCHI 011 2", "3 VERDI 011 3", "4 GIALLI"} << std::vector<int>{0, 1};
}

void TestCustomerMerge::changesKeptFromBeforeTheMerge()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, file);
    QFETCH(std::vector<int>, moved);

    const QString path = dir_.filePath(QString::fromLatin1(QTest::currentDataTag()) + ".dat");
    writeCustomers(path, {rossi, bianchi, verdi});
    ListCopy copy(path);
    for (const QString& step : steps) {
        const QStringList words = step.split(u' ');
        const int row = rowNamed(copy.table, words[1].toStdString());
        QVERIFY(row >= 0);
        copy.table.goTo(row);
        if (words[0] == "delete") {
            copy.table.deleteRecord();
        } else {
            copy.table.edit();
            copy.table.fieldByName("Telefono").setAsString(words[2].toStdString());
            copy.table.post();
        }
    }
    writeCustomers(path, {rossi, bianchi, verdi, {4, "GIALLI", ""}});

    QStringList asked;
    const std::optional<std::vector<int>> after = copy.save([&](folder::CustomerMerge& plan) {
        for (const folder::MergeQuestion& q : plan.questions())
            asked << q.text;
        QCOMPARE(plan.added(), QStringList{"n. 4 GIALLI"});
    });
    QVERIFY2(asked.isEmpty(), qPrintable(asked.join(u'\n')));
    QCOMPARE(fileRowsAt(path), file);
    QCOMPARE(rowsOf(copy.table), file);
    QVERIFY(after);
    QCOMPARE(*after, moved);
}

void TestCustomerMerge::counterIsTheHighestNumber_data()
{
    QTest::addColumn<std::vector<Customer>>("rows");
    QTest::addColumn<int>("counter");
    QTest::newRow("in order") << std::vector<Customer>{rossi, bianchi, verdi} << 3;
    QTest::newRow("2 3 1") << std::vector<Customer>{bianchi, verdi, rossi} << 3;
    QTest::newRow("7 then 3") << std::vector<Customer>{{7, "A", ""}, verdi} << 7;
    QTest::newRow("last row without a number") << std::vector<Customer>{verdi, {std::nullopt, "A", ""}} << 3;
    QTest::newRow("no rows") << std::vector<Customer>{} << 0;
}

void TestCustomerMerge::counterIsTheHighestNumber()
{
    QFETCH(std::vector<Customer>, rows);
    QFETCH(int, counter);
    const QString path = dir_.filePath("counter.dat");
    writeCustomers(path, rows);
    ListCopy copy(path);
    QCOMPARE(copy.list.counter(), counter);
}

// A cut or a damaged byte in the field definitions, or a field the program needs under another
// name or of another kind: the table is left with the program's own fields and no row, so that
// every save can write, and the load fails so that the file counts as unreadable.
void TestCustomerMerge::damagedDefinitionsLeaveTheProgramsFields_data()
{
    QTest::addColumn<QByteArray>("find");   // where the damage is: the first byte of this text
    QTest::addColumn<int>("offset");        // ... plus this
    QTest::addColumn<int>("cut");           // cut there (1) or flip the byte (0)
    QTest::addColumn<QString>("message");   // the start of the error
    QTest::newRow("cut in the first name") << QByteArray("Denominazione") << 4 << 1 << "Stream read error";
    QTest::newRow("cut before Id") << QByteArray("Id") << -1 << 1 << "Stream read error";
    QTest::newRow("cut in the last definition") << QByteArray("Loco") << 6 << 1 << "Stream read error";
    QTest::newRow("Id renamed") << QByteArray("Id") << 1 << 0 << "Nel file manca il campo Id, che il programma usa.";
    QTest::newRow("Telefono renamed") << QByteArray("Telefono") << 0 << 0
                                      << "Nel file manca il campo Telefono, che il programma usa.";
}

void TestCustomerMerge::damagedDefinitionsLeaveTheProgramsFields()
{
    QFETCH(QByteArray, find);
    QFETCH(int, offset);
    QFETCH(int, cut);
    QFETCH(QString, message);
    const QString path = dir_.filePath("damaged.dat");
    writeCustomers(path, {rossi, bianchi});
    QByteArray bytes = readAll(path);
    const qsizetype at = bytes.indexOf(find) + offset;
    QVERIFY(at > 0);
    if (cut)
        bytes.truncate(at);
    else
        bytes[at] = char(bytes[at] ^ 0x01);
    writeAll(path, bytes);

    store::TvdqMemTable table("TabellaClienti", store::clientiFields());
    store::TvdqBinaryStreamFormat format;
    QString error;
    try {
        folder::loadProgramTable(table, store::clientiFields(), report::localPath(path), format);
    } catch (const store::Error& e) {
        error = QString::fromUtf8(e.what());
    }
    QVERIFY2(error.startsWith(message), qPrintable(error));
    QVERIFY(folder::missingFields(table, store::clientiFields()).empty());
    QCOMPARE(table.fieldCount(), int(store::clientiFields().size()));
    QCOMPARE(table.recordCount(), 0);
    // A row can be written, as the window's "Aggiungi" writes one.
    table.append();
    setCustomer(table, {1, "NUOVO", "011"});
    table.post();
    QCOMPARE(rowsOf(table), QStringList{"1 NUOVO 011"});
}

QTEST_GUILESS_MAIN(TestCustomerMerge)
#include "tst_customer_merge.moc"

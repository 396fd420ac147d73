// Three copies of the customer list over one folder whose locks are not honoured, taking turns at
// random: add, edit, delete, a deletion left unsaved (Ctrl+Delete), restart. Seeded and
// replayable: DIKELON_MERGE_SEED=<n> runs that seed alone and prints every step.
//
// "Every change present exactly once": each customer's name is a token given once (K00001, ...);
// an edit gives the customer a new token. The driver keeps the names the file must hold, and each
// save that succeeds applies the changes it carried, in the order of the saves:
//   - an added customer is there;
//   - an edit replaces the name it changed when that name is still in the file; otherwise (the
//     other copy changed or deleted that customer, or gave its number to another) it is added:
//     the driver answers every question about it by keeping its own customer beside the file's
//     ("Tieni entrambi", "Tieni");
//   - a deletion removes the name when it is still in the file; otherwise nothing: the driver
//     answers "Non eliminare" for a row under the number that is not the one its copy read.
// After every step the file holds exactly those names, each once, no number twice, and the copy
// that saved holds what the file holds; a copy never gives a number it has seen.

#include "FolderFixture.h"

#include <QFileInfo>
#include <QTest>

#include <algorithm>
#include <map>
#include <random>
#include <set>

namespace {

std::string token(int n)
{
    char text[16];
    std::snprintf(text, sizeof text, "K%05d", n);
    return text;
}

// The answer the driver gives to each kind of question.
folder::MergeAnswer driverAnswer(folder::MergeQuestion::Kind kind)
{
    switch (kind) {
    case folder::MergeQuestion::Kind::ChangedBoth:
        return folder::MergeAnswer::Both;
    case folder::MergeQuestion::Kind::ChangedHereDeletedThere:
        return folder::MergeAnswer::Mine;
    case folder::MergeQuestion::Kind::DeletedHereChangedThere:
        return folder::MergeAnswer::Theirs;
    }
    return folder::MergeAnswer::Theirs;
}

class Driver {
public:
    explicit Driver(const QString& folder, bool verbose) : path_(folder + "/Clienti.dat"), verbose_(verbose)
    {
        writeCustomers(path_, {});
        for (auto& copy : copies_)
            copy = std::make_unique<Copy>(path_);
    }

    // The steps so far, for a failure's message.
    const QStringList& log() const { return log_; }
    int merges() const { return merges_; }
    int questions() const { return questions_; }

    // Each step returns false (with `failure` set) when the folder is not as it must be.
    bool add(int c)
    {
        Copy& copy = *copies_[c];
        const std::string name = token(++tokens_);
        note(c, "add " + name);
        const std::int32_t seen = copy.seen;
        copy.list.table().append();
        copy.list.table().fieldByName("Id").setAsInteger(copy.list.takeNumber());
        copy.list.table().fieldByName("Denominazione").setAsString(name);
        copy.list.table().post();
        std::vector<Change> changes = std::move(copy.pending);
        changes.push_back({Change::Add, {}, name});
        if (!save(c, std::move(changes)))
            return false;
        const int row = rowNamed(copy.table, name);
        const std::int32_t id = copy.table.asIntegerAt(row, copy.table.findField("Id"));
        if (id <= seen)
            return fail(QStringLiteral("%1 got the number %2, which copy %3 had seen").arg(name.c_str()).arg(id).arg(c));
        return true;
    }

    bool edit(int c, const std::string& from)
    {
        Copy& copy = *copies_[c];
        const std::string name = token(++tokens_);
        note(c, "edit " + from + "->" + name);
        copy.table.goTo(rowNamed(copy.table, from));
        copy.table.edit();
        copy.table.fieldByName("Denominazione").setAsString(name);
        copy.table.post();
        std::vector<Change> changes = std::move(copy.pending);
        changes.push_back({Change::Edit, from, name});
        return save(c, std::move(changes));
    }

    bool remove(int c, const std::string& name, bool saved)
    {
        Copy& copy = *copies_[c];
        note(c, (saved ? "delete " : "Ctrl+Delete (unsaved) ") + name);
        copy.table.goTo(rowNamed(copy.table, name));
        copy.table.deleteRecord();
        copy.pending.push_back({Change::Delete, name, {}});
        if (!saved)
            return true;
        return save(c, std::move(copy.pending));
    }

    // Closed ("Salva" for what is unsaved, or "Scarta") and started again.
    bool restart(int c, bool saveFirst)
    {
        Copy& copy = *copies_[c];
        note(c, saveFirst && !copy.pending.empty() ? "restart, saving first" : "restart");
        if (saveFirst && !copy.pending.empty() && !save(c, std::move(copy.pending)))
            return false;
        copy.pending.clear();
        copies_[c] = std::make_unique<Copy>(path_);
        return true;
    }

    // A random step of a random copy.
    bool step(std::mt19937& random)
    {
        const int c = int(random() % std::size(copies_));
        Copy& copy = *copies_[c];
        const int rows = copy.table.recordCount();
        auto anyName = [&] {
            const int row = int(random() % unsigned(rows));
            return copy.table.asStringAt(row, copy.table.findField("Denominazione"));
        };
        const unsigned what = random() % 100;
        if (what < 30 || rows == 0)
            return add(c);
        if (what < 60)
            return edit(c, anyName());
        if (what < 75)
            return remove(c, anyName(), true);
        if (what < 88)
            return remove(c, anyName(), false);
        return restart(c, random() % 2 == 0);
    }

    QString failure;

private:
    struct Change {
        enum Kind { Add, Edit, Delete } kind;
        std::string from, to;
    };
    struct Copy {
        explicit Copy(const QString& path) : copy(path), table(copy.table), list(copy.list)
        {
            seen = folder::highestId(table);
        }
        ListCopy copy;
        store::TvdqMemTable& table;
        folder::CustomerList& list;
        std::vector<Change> pending;   // deletions not saved yet
        std::int32_t seen = 0;         // the highest number this copy has seen since it started
    };

    void note(int c, const std::string& what)
    {
        log_ << QStringLiteral("%1 %2").arg(QChar(u'A' + c)).arg(QString::fromStdString(what));
        if (verbose_)
            qInfo("%s", qPrintable(log_.back()));
    }

    bool fail(const QString& why)
    {
        failure = why;
        return false;
    }

    bool save(int c, std::vector<Change> changes)
    {
        Copy& copy = *copies_[c];
        copy.copy.save([&](folder::CustomerMerge& plan) {
            ++merges_;
            for (folder::MergeQuestion& q : plan.questions()) {
                ++questions_;
                q.answer = driverAnswer(q.kind);
            }
        });
        for (const Change& change : changes) {
            switch (change.kind) {
            case Change::Add:
                expected_.insert(change.to);
                break;
            case Change::Edit:
                expected_.erase(change.from);
                expected_.insert(change.to);
                break;
            case Change::Delete:
                expected_.erase(change.from);
                break;
            }
        }
        copy.seen = std::max(copy.seen, folder::highestId(copy.table));
        return check(copy);
    }

    bool check(Copy& saver)
    {
        const QStringList file = fileRowsAt(path_);
        std::multiset<std::string> names;
        std::set<QString> ids;
        for (const QString& row : file) {
            names.insert(row.section(u' ', 1, 1).toStdString());
            if (!ids.insert(row.section(u' ', 0, 0)).second)
                return fail("number given twice: " + file.join(", "));
        }
        if (names != std::multiset<std::string>(expected_.begin(), expected_.end())) {
            QStringList want;
            for (const std::string& n : expected_)
                want << QString::fromStdString(n);
            return fail("file " + file.join(", ") + "; expected the names " + want.join(", "));
        }
        if (rowsOf(saver.table) != file)
            return fail("the copy that saved holds " + rowsOf(saver.table).join(", ") + "; the file " + file.join(", "));
        return true;
    }

    QString path_;
    bool verbose_;
    std::unique_ptr<Copy> copies_[3];
    std::set<std::string> expected_;
    int tokens_ = 0;
    int merges_ = 0;
    int questions_ = 0;
    QStringList log_;
};

} // namespace

// A folder in memory where there is one: thousands of saves, each synced to the disk, would
// take most of a minute on a disk.
std::unique_ptr<QTemporaryDir> scratchFolder()
{
    if (QFileInfo(QStringLiteral("/dev/shm")).isWritable())
        if (auto dir = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/dikelon-merge-XXXXXX")); dir->isValid())
            return dir;
    return std::make_unique<QTemporaryDir>();
}

class TestMergeDriver : public QObject {
    Q_OBJECT
private slots:
    void randomTurns();
    void sequenceFromTheAudit();
};

void TestMergeDriver::randomTurns()
{
    bool one = false;
    const int only = qEnvironmentVariableIntValue("DIKELON_MERGE_SEED", &one);
    const int runs = one ? 1 : 50, steps = 60;
    int merges = 0, questions = 0;
    for (int run = 0; run < runs; ++run) {
        const int seed = one ? only : run;
        const auto dir = scratchFolder();
        Driver driver(dir->path(), one);
        std::mt19937 random{unsigned(seed)};
        for (int s = 0; s < steps; ++s)
            if (!driver.step(random))
                QFAIL(qPrintable(QStringLiteral("seed %1 (replay with DIKELON_MERGE_SEED=%1): %2\n%3")
                                     .arg(seed)
                                     .arg(driver.failure, driver.log().join(u'\n'))));
        merges += driver.merges();
        questions += driver.questions();
    }
    // The turns must really cross: most saves find the file saved by another copy.
    qInfo("%d runs, %d merges, %d questions", runs, merges, questions);
    if (!one) {
        QVERIFY(merges > runs * steps / 4);
        QVERIFY(questions > runs);
    }
}

// The steps of a run that lost a change before the merge knew a row under a number from the one
// its copy read: three customers, then (C starts again before it edits K00005, which it had not
// read), then each copy saves what it left unsaved.
void TestMergeDriver::sequenceFromTheAudit()
{
    const auto dir = scratchFolder();
    Driver d(dir->path(), false);
    auto ok = [&d](bool step) {
        if (!step)
            qWarning("%s\n%s", qPrintable(d.failure), qPrintable(d.log().join(u'\n')));
        return step;
    };
    QVERIFY(ok(d.add(0)) && ok(d.add(0)) && ok(d.add(0)));   // K00001, K00002, K00003
    QVERIFY(ok(d.restart(1, false)) && ok(d.restart(2, false)));
    QVERIFY(ok(d.add(1)));                                   // B add K00004
    QVERIFY(ok(d.remove(1, "K00001", true)));
    QVERIFY(ok(d.edit(1, "K00003")));                        // K00003 -> K00005
    QVERIFY(ok(d.edit(0, "K00002")));                        // A: K00002 -> K00006
    QVERIFY(ok(d.remove(1, "K00005", false)));
    QVERIFY(ok(d.edit(0, "K00004")));                        // K00004 -> K00007
    QVERIFY(ok(d.restart(2, false)));
    QVERIFY(ok(d.edit(2, "K00005")));                        // K00005 -> K00008
    QVERIFY(ok(d.edit(0, "K00006")));                        // K00006 -> K00009
    QVERIFY(ok(d.remove(0, "K00007", true)));
    QVERIFY(ok(d.edit(0, "K00008")));                        // K00008 -> K00010
    QVERIFY(ok(d.add(2)));                                   // C add K00011
    QVERIFY(ok(d.remove(1, "K00004", false)));
    // B saves its two deletions: K00005 is now K00010 under its number, K00004 is gone.
    QVERIFY(ok(d.add(1)));                                   // K00012
    QVERIFY(ok(d.edit(2, "K00011")));                        // K00011 -> K00013
    QVERIFY(ok(d.restart(0, true)) && ok(d.add(0)));         // K00014
    QCOMPARE(d.merges(), 5);
    QCOMPARE(d.questions(), 1);   // B's deletion of K00005, now K00010 under its number
}

QTEST_GUILESS_MAIN(TestMergeDriver)
#include "tst_merge_driver.moc"

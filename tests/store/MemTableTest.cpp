/*
 * Exercises an in-memory table through its public calls: rows are begun with append or edit,
 * filled through named fields, then stored by post or thrown away by cancel. Two schemas,
 * clientiFields and impresaFields, supply the columns, and each test builds its own table, so no
 * state passes from one test to the next. Small helpers add a row, list the first column and take
 * a snapshot, so that whole-table results can be compared in one line. The tests cover value
 * conversion, cursor movement, error messages, observer calls and, at the end, heavy rewriting
 * against a plain vector as model.
 */
#include "store/DateText.h"
#include "store/TableSchemas.h"
#include "store/TvdqMemTable.h"
#include "MessageOf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace store;

namespace {

// Records what the observers hear, as short words.
struct Recorder : TableObserver {
    // The sign tells the event and the number is the row; a "?" marks the call that comes before
    // the change. One flat list keeps the order between different kinds of event, which separate
    // counters would lose.
    std::vector<std::string> log;
    void rowAboutToBeInserted(int r) override { log.push_back("+?" + std::to_string(r)); }
    void rowInserted(int r) override { log.push_back("+" + std::to_string(r)); }
    void rowAboutToBeRemoved(int r) override { log.push_back("-?" + std::to_string(r)); }
    void rowRemoved(int r) override { log.push_back("-" + std::to_string(r)); }
    void rowChanged(int r) override { log.push_back("~" + std::to_string(r)); }
    void aboutToReset() override { log.push_back("reset?"); }
    void reset() override { log.push_back("reset"); }
    void cursorMoved(int r) override { log.push_back("@" + std::to_string(r)); }
};

// Writes two fields and leaves the others null. The post puts the table back in Browse with the
// new row current, so a test that needs another row must move there itself.
void addCustomer(TvdqMemTable& t, const std::string& name, int id)
{
    t.append();
    t.fieldByName("Denominazione").setAsString(name);
    t.fieldByName("Id").setAsInteger(id);
    t.post();
}

// Column 0 is Denominazione. The rows are read by number from the stored data, so the cursor stays
// where it is and an edit not yet posted does not show.
std::vector<std::string> names(TvdqMemTable& t)
{
    std::vector<std::string> out;
    for (int r = 0; r < t.recordCount(); ++r) out.push_back(t.asStringAt(r, 0));
    return out;
}

// A snapshot of everything a failure must leave alone.
struct Snapshot {
    TvdqMemTable::State state;
    int recNo;
    bool eof;
    std::vector<std::string> rows;
    // The defaulted comparison takes in each member, so a field added to Snapshot is compared
    // without further work, but snapshot() must fill it in the same order.
    bool operator==(const Snapshot&) const = default;
};
Snapshot snapshot(TvdqMemTable& t) { return {t.state(), t.recNo(), t.eof(), names(t)}; }

} // namespace

TEST(MemTable, AppendWriteSomeFieldsPostLeavesTheRestNull)
{
    TvdqMemTable t("TabellaClienti", clientiFields());
    t.append();
    EXPECT_EQ(t.state(), TvdqMemTable::State::Insert);
    EXPECT_EQ(t.recordCount(), 0);   // not in the table until posted
    t.fieldByName("Id").setAsInteger(1);
    for (const char* f : {"Denominazione", "Indirizzo", "Comune", "Telefono"}) t.fieldByName(f).setAsString("x");
    t.post();
    ASSERT_EQ(t.recordCount(), 1);
    EXPECT_EQ(t.recNo(), 0);
    EXPECT_EQ(t.state(), TvdqMemTable::State::Browse);
    EXPECT_EQ(t.fieldByName("Tenuta").asString(), "");
    EXPECT_EQ(t.fieldByName("Uso").asInteger(), 0);
    EXPECT_EQ(t.fieldByName("Uso").asString(), "");
    EXPECT_EQ(t.fieldByName("Data").asDateTime(), 0.0);
    // Each isNull() adds 0 or 1. Five fields were written, Id and the four texts, so 9 nulls means
    // a table of 14 fields; a column added to the schema changes this number.
    int nulls = 0;
    for (int f = 0; f < t.fieldCount(); ++f) nulls += t.field(f).isNull();
    EXPECT_EQ(nulls, 9);
    EXPECT_EQ(t.fieldByName("Id").asInteger(), 1);
}

TEST(MemTable, TextIsCutToSizeAndAtCodeZeroAndEmptyIsNotNull)
{
    TvdqMemTable c("TabellaClienti", clientiFields());
    TvdqMemTable i("TabellaImpresa", impresaFields());
    c.append();
    // One hundred characters go in and 96 come back: the text is cut to the field's size without
    // an error.
    c.fieldByName("Denominazione").setAsString(std::string(100, 'a'));
    c.fieldByName("Telefono").setAsString("");
    // The explicit length of 7 is needed: built from the bare literal, the string would already
    // end at the zero byte and the table's own cut would go untested.
    c.fieldByName("Loco").setAsString(std::string("Tor\0ino", 7));
    c.fieldByName("Tenuta").setAsString("\xC8 caf\xE9");   // Windows-1252 bytes kept as they are
    c.post();
    EXPECT_EQ(c.fieldByName("Denominazione").asString(), std::string(96, 'a'));
    EXPECT_FALSE(c.fieldByName("Telefono").isNull());
    EXPECT_EQ(c.fieldByName("Telefono").asString(), "");
    EXPECT_EQ(c.fieldByName("Loco").asString(), "Tor");
    EXPECT_EQ(c.fieldByName("Tenuta").asString(), "\xC8 caf\xE9");
    i.append();
    i.fieldByName("Provincia").setAsString("abcdef");
    i.post();
    EXPECT_EQ(i.fieldByName("Provincia").asString(), "ab");
}

TEST(MemTable, IntegersAndDateTimes)
{
    TvdqMemTable t("TabellaClienti", clientiFields());
    t.append();
    t.fieldByName("Uso").setAsInteger(-1);
    // The two ends of the 32-bit range must come back as ordinary values, not be taken for a null
    // mark.
    t.fieldByName("Id").setAsInteger(INT32_MIN);
    t.fieldByName("Opera").setAsInteger(INT32_MAX);
    // Day 37695 is 15 March 2003 and the half day is noon, hence 12:00:00 in the text below.
    t.fieldByName("Data").setAsDateTime(37695.5);
    t.post();
    EXPECT_EQ(t.fieldByName("Uso").asString(), "-1");
    EXPECT_EQ(t.fieldByName("Id").asInteger(), INT32_MIN);
    EXPECT_EQ(t.fieldByName("Opera").asInteger(), INT32_MAX);
    EXPECT_EQ(t.fieldByName("Data").asDateTime(), 37695.5);
    EXPECT_EQ(t.fieldByName("Data").asString(), "15/03/2003 12:00:00");

    t.edit();
    // A day has 86400000 milliseconds, so this is 0.4 ms past midnight. It is rounded to 0 ms, and
    // a value at exact midnight is shown as a date without a time.
    t.fieldByName("Data").setAsDateTime(37695.0 + 0.4 / 86400000.0);   // under half a millisecond
    EXPECT_EQ(t.fieldByName("Data").asDateTime(), 37695.0);
    EXPECT_EQ(t.fieldByName("Data").asString(), "15/03/2003");
    // 1.6 ms rounds up to 2 ms; cutting off the fraction would give 1. The comparison allows for
    // the last bits of the floating-point division.
    t.fieldByName("Data").setAsDateTime(37695.0 + 1.6 / 86400000.0);
    EXPECT_DOUBLE_EQ(t.fieldByName("Data").asDateTime(), 37695.0 + 2.0 / 86400000.0);
    t.post();
}

TEST(MemTable, DefaultDateTimeText)
{
    struct Case {
        double day;
        const char* text;
    };
    // Day 0 is 30/12/1899. For -1.25 the whole part -1 gives 29/12 and the 0.25 is added as 06:00;
    // rounding down to -2 first would give the wrong day.
    const Case cases[] = {
        {0.0, "30/12/1899"},
        {1.0, "31/12/1899"},
        {dayNumber(2024, 2, 29), "29/02/2024"},
        {dayNumber(2000, 1, 1) + 0.75, "01/01/2000 18:00:00"},
        {dayNumber(2003, 3, 15) + (23 * 3600 + 59 * 60 + 59) / 86400.0, "15/03/2003 23:59:59"},
        {-1.25, "29/12/1899 06:00:00"},   // before the epoch: the fraction counts forward
    };
    for (const Case& c : cases) EXPECT_EQ(defaultDateTimeText(c.day), c.text) << c.day;
    EXPECT_EQ(dayNumber(2003, 3, 15), 37695.0);
}

TEST(MemTable, FieldLookupIgnoresCaseAndNamesTableWhenMissing)
{
    TvdqMemTable t("TabellaClienti", clientiFields());
    EXPECT_EQ(t.fieldByName("DENOMINAZIONE").FieldName(), "Denominazione");
    EXPECT_EQ(t.fieldByName("id").index(), 3);
    // findField reports a missing name as -1, while fieldByName throws, with the table's name in
    // the message.
    EXPECT_EQ(t.findField("Titolare"), -1);
    EXPECT_EQ(messageOf([&] { t.fieldByName("Titolare"); }), "TabellaClienti: Field 'Titolare' not found");
}

TEST(MemTable, EditOnEmptyTableStartsANewRow)
{
    TvdqMemTable t("TabellaClienti", clientiFields());
    t.edit();
    EXPECT_EQ(t.state(), TvdqMemTable::State::Insert);
    t.fieldByName("Tenuta").setAsString("ok");
    t.post();
    ASSERT_EQ(t.recordCount(), 1);
    // A null integer still reads as 0, so isNull() is what tells an unset Id from a stored zero.
    EXPECT_TRUE(t.fieldByName("Id").isNull());
    EXPECT_EQ(t.fieldByName("Id").asInteger(), 0);
}

TEST(MemTable, EditPostKeepsPlaceAndCancelRestores)
{
    TvdqMemTable t("TabellaClienti", clientiFields());
    addCustomer(t, "A", 1);
    addCustomer(t, "B", 2);
    addCustomer(t, "C", 3);
    // Rows count from 0, so this is "B", with a neighbour on each side to show that the edit
    // touches no other row.
    t.goTo(1);
    t.edit();
    t.fieldByName("Denominazione").setAsString("B2");
    EXPECT_EQ(t.fieldByName("Denominazione").asString(), "B2");   // reads see the pending row
    EXPECT_EQ(t.asStringAt(1, 0), "B");                           // the stored row is untouched
    t.post();
    EXPECT_EQ(names(t), (std::vector<std::string>{"A", "B2", "C"}));
    EXPECT_EQ(t.recNo(), 1);
    t.edit();
    t.fieldByName("Denominazione").setAsString("gone");
    t.cancel();
    EXPECT_EQ(t.fieldByName("Denominazione").asString(), "B2");
    EXPECT_EQ(t.state(), TvdqMemTable::State::Browse);
}

TEST(MemTable, MovesFinishThePendingRow)
{
    TvdqMemTable t("TabellaClienti", clientiFields());
    addCustomer(t, "A", 1);
    t.append();   // nothing written: dropped
    t.first();
    EXPECT_EQ(t.recordCount(), 1);
    t.append();
    t.fieldByName("Id").setAsInteger(2);   // written: posted
    t.last();
    EXPECT_EQ(t.recordCount(), 2);
    EXPECT_EQ(t.fieldByName("Id").asInteger(), 2);
    t.first();
    t.edit();
    t.fieldByName("Denominazione").setAsString("A2");
    t.next();   // posts the edit, then moves
    // The second name is empty because that row was posted with only its Id written.
    EXPECT_EQ(names(t), (std::vector<std::string>{"A2", ""}));
    EXPECT_EQ(t.recNo(), 1);
    t.append();
    t.fieldByName("Id").setAsInteger(3);
    t.EmptyTable();   // finishes (posts) then empties
    EXPECT_EQ(t.recordCount(), 0);
    EXPECT_EQ(t.state(), TvdqMemTable::State::Browse);
    EXPECT_EQ(t.recNo(), -1);
}

TEST(MemTable, FirstNextVisitRowsInOrderAndSetTheEndMark)
{
    TvdqMemTable t("TabellaClienti", clientiFields());
    t.first();
    EXPECT_TRUE(t.eof());
    t.last();
    // With no current row a field reads as its empty value instead of throwing.
    EXPECT_EQ(t.fieldByName("Id").asInteger(), 0);
    for (int i = 1; i <= 3; ++i) addCustomer(t, "R" + std::to_string(i), i);
    std::vector<int> seen;
    // On the last row next() sets the end mark and does not move. The loop therefore stops after
    // Id 3 with row 2 still current, as checked below.
    for (t.first(); !t.eof(); t.next()) seen.push_back(t.fieldByName("Id").asInteger());
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(t.recNo(), 2);   // the third row stays current
}

TEST(MemTable, DeleteMovesToFollowingRowOrNewLast)
{
    struct Case {
        int current;
        std::vector<std::string> left;
        int nowCurrent;
    };
    // Deleting row 1 of A, B, C brings C into place 1, so the number stays. Deleting row 2 leaves
    // nothing after it, and the cursor falls back to 1.
    const Case cases[] = {{1, {"A", "C"}, 1}, {2, {"A", "B"}, 1}, {0, {"B", "C"}, 0}};
    for (const Case& c : cases) {
        TvdqMemTable t("TabellaClienti", clientiFields());
        for (const char* n : {"A", "B", "C"}) addCustomer(t, n, 0);
        t.goTo(c.current);
        t.deleteRecord();
        EXPECT_EQ(names(t), c.left);
        EXPECT_EQ(t.recNo(), c.nowCurrent);
    }
    TvdqMemTable one("TabellaClienti", clientiFields());
    addCustomer(one, "A", 1);
    one.deleteRecord();
    EXPECT_EQ(one.recNo(), -1);
    EXPECT_EQ(one.fieldByName("Denominazione").asString(), "");
}

TEST(MemTable, DeleteInInsertStateDropsTheNewRow)
{
    TvdqMemTable t("TabellaClienti", clientiFields());
    addCustomer(t, "A", 1);
    t.append();
    t.fieldByName("Denominazione").setAsString("new");
    // The row being inserted is dropped, not the stored "A" that was current before the append.
    t.deleteRecord();
    EXPECT_EQ(names(t), std::vector<std::string>{"A"});
    EXPECT_EQ(t.state(), TvdqMemTable::State::Browse);
}

TEST(MemTable, FailuresHaveTheirMessageAndChangeNothing)
{
    struct Case {
        const char* what;
        bool closed;
        std::function<void(TvdqMemTable&)> op;
        const char* message;
    };
    const char* closedMsg = "Cannot perform this operation on a closed dataset";
    const std::vector<Case> cases = {
        {"write in browse", false, [](TvdqMemTable& t) { t.fieldByName("Loco").setAsString("x"); },
         "Dataset is not in edit mode."},
        {"post in browse", false, [](TvdqMemTable& t) { t.post(); }, "Dataset not in edit or insert mode"},
        {"append closed", true, [](TvdqMemTable& t) { t.append(); }, closedMsg},
        {"edit closed", true, [](TvdqMemTable& t) { t.edit(); }, closedMsg},
        {"post closed", true, [](TvdqMemTable& t) { t.post(); }, closedMsg},
        {"delete closed", true, [](TvdqMemTable& t) { t.deleteRecord(); }, closedMsg},
        {"first closed", true, [](TvdqMemTable& t) { t.first(); }, closedMsg},
        {"next closed", true, [](TvdqMemTable& t) { t.next(); }, closedMsg},
        {"last closed", true, [](TvdqMemTable& t) { t.last(); }, closedMsg},
    };
    for (const Case& c : cases) {
        TvdqMemTable t("TabellaClienti", clientiFields());
        addCustomer(t, "A", 1);
        addCustomer(t, "B", 2);
        t.first();
        if (c.closed) t.close();
        // Taken after the close, so that the closed state itself is part of what the failing call
        // must leave alone.
        const Snapshot before = snapshot(t);
        // A call that fails to throw is caught here too, since messageOf then returns "(no
        // error)".
        EXPECT_EQ(messageOf([&] { c.op(t); }), c.message) << c.what;
        EXPECT_EQ(snapshot(t), before) << c.what;
    }
    TvdqMemTable empty("TabellaImpresa", impresaFields());
    EXPECT_EQ(messageOf([&] { empty.deleteRecord(); }), "Cannot perform this operation on an empty dataset");
    EXPECT_EQ(empty.state(), TvdqMemTable::State::Browse);
}

TEST(MemTable, EmptyThenOneRowInFirmTable)
{
    TvdqMemTable t("TabellaImpresa", impresaFields());
    // Two rounds are needed: if EmptyTable kept the row of the first, the count would be 2 and the
    // first row would still hold "v0".
    for (int k = 0; k < 2; ++k) {
        t.EmptyTable();
        t.append();
        for (int f = 0; f < t.fieldCount(); ++f) t.field(f).setAsString("v" + std::to_string(k));
        t.post();
    }
    EXPECT_EQ(t.recordCount(), 1);
    EXPECT_EQ(t.fieldByName("Estremi").asString(), "v1");
}

TEST(MemTable, ObserversHearEveryChange)
{
    TvdqMemTable t("TabellaClienti", clientiFields());
    Recorder r;
    t.addObserver(&r);
    addCustomer(t, "A", 1);
    addCustomer(t, "B", 2);
    t.first();
    t.edit();
    t.fieldByName("Id").setAsInteger(5);
    t.post();
    t.next();
    t.deleteRecord();
    t.EmptyTable();
    // Each added row gives three entries, for example "+?0", "+0", "@0". Then first() gives "@0",
    // the edit with its post "~0", "@0", next() "@1", the deletion "-?1", "-1", "@0", and the
    // emptying the last three: 16 in all.
    EXPECT_EQ(r.log, (std::vector<std::string>{"+?0", "+0", "@0", "+?1", "+1", "@1", "@0", "~0", "@0", "@1", "-?1",
                                               "-1", "@0", "reset?", "reset", "@-1"}));
    t.removeObserver(&r);
    addCustomer(t, "C", 3);
    // Still 16 after another row was added, so a removed observer hears nothing more.
    EXPECT_EQ(r.log.size(), 16u);
}

TEST(MemTable, CustomFormatterIsUsedForDateText)
{
    TvdqMemTable t("TabellaClienti", clientiFields());
    t.setDateTimeToText([](double d) { return "day " + std::to_string(int(d)); });
    t.append();
    t.fieldByName("Data").setAsDateTime(37695.0);
    t.post();
    EXPECT_EQ(t.fieldByName("Data").asString(), "day 37695");
    // Column 12 is Data; reading by row and column must use the same formatter as reading through
    // the field.
    EXPECT_EQ(t.asStringAt(0, 12), "day 37695");
}

// Edits and deletions leave old row bytes behind until the table tidies them away; the rows
// must come through that unchanged.
TEST(MemTable, ManyEditsAndDeletesKeepEveryRow)
{
    TvdqMemTable t("TabellaClienti", clientiFields());
    std::vector<std::string> model;   // the names the rows must hold, in row order
    for (int i = 0; i < 300; ++i) {
        addCustomer(t, "R" + std::to_string(i), i);
        model.push_back("R" + std::to_string(i));
    }
    for (int round = 0; round < 400; ++round) {   // megabytes of replaced rows
        // Every seventh row is rewritten: 43 edits a round while there are 300 rows, fewer as rows
        // are deleted.
        for (int r = 0; r < t.recordCount(); r += 7) {
            // Ninety letters and at most three digits make 93 characters, under the field's limit
            // of 96. A longer name would be cut by the table and no longer match the model.
            const std::string name = std::string(90, char('a' + round % 26)) + std::to_string(r);
            t.goTo(r);
            t.edit();
            t.fieldByName("Denominazione").setAsString(name);
            t.post();
            model[std::size_t(r)] = name;
        }
        // Forty of the 400 rounds delete a row, which leaves 260, so the remainder below never
        // divides by zero. It keeps the row in range: in round 280 there are 272 rows, and row 8
        // goes.
        if (round % 10 == 0) {
            const int at = round % t.recordCount();
            t.goTo(at);
            t.deleteRecord();
            // Later rows move up by one in the vector as they do in the table, so row numbers keep
            // meaning the same row in both.
            model.erase(model.begin() + at);
        }
    }
    EXPECT_EQ(names(t), model);
}

/*
 * Merges three states of the customer list: the rows as this copy last read or wrote them, the
 * rows as they stand in its table, and the file as it is now. plan() reads the file into a table
 * of its own, pairs the old rows with the new ones and turns this copy's changes into edits,
 * deletes and appends, leaving `mine` untouched. A step may hang on a question, whose answer the
 * caller sets before apply() replaces the rows of `mine` and carries the steps out. The numbers in
 * use pass from plan() to apply(), so that customers numbered after an answer go on from those
 * already given.
 */
#include "folder/CustomerMerge.h"

#include "folder/TableFile.h"

#include "report/Cp1252.h"
#include "report/Files.h"

#include "store/TableFile.h"
#include "store/TableSchemas.h"

#include <QDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace folder {

namespace {

// How many customers a message names before it counts the rest.
constexpr int kNamed = 6;

using report::shown;

// A missing field, a null and a cell of another kind all count as no number, so callers need only
// test the optional.
std::optional<std::int32_t> idOf(const RowValues& v)
{
    const Cell* id = v.find("Id");
    if (!id || id->null || id->kind != Cell::Integer)
        return std::nullopt;
    return id->integer;
}

// Reads the number straight from the table, without building the whole row; a negative `idField`,
// meaning the table has no such field, gives no number.
std::optional<std::int32_t> idAt(const store::TvdqMemTable& t, int idField, int row)
{
    if (idField < 0 || t.isNullAt(row, idField))
        return std::nullopt;
    return t.asIntegerAt(row, idField);
}

QString nameOf(const RowValues& v)
{
    const Cell* name = v.find("Denominazione");
    return name && !name->null && !name->text.empty() ? report::fromCp1252(name->text) : QStringLiteral("(senza nome)");
}

// "n. 12 ROSSI MARIO", as the user finds the customer in the list.
QString labelOf(const RowValues& v)
{
    // The number is put in before the name: once the name stands in the text no further arg() runs
    // over it, so a percent sign in a name is not taken for a place marker.
    if (const auto id = idOf(v))
        return QStringLiteral("n. %1 %2").arg(*id).arg(nameOf(v));
    return QStringLiteral("senza numero, %1").arg(nameOf(v));
}

QString namesOf(const QStringList& labels)
{
    // With 8 labels the first 6 are joined and " e altri 2" follows; with 6 or fewer nothing is
    // counted.
    QString text = labels.mid(0, kNamed).join(QStringLiteral("; "));
    if (labels.size() > kNamed)
        text += QStringLiteral(" e altri %1").arg(labels.size() - kNamed);
    return text;
}

// The row under the number has another name than the one this copy read: it may be another
// customer, who got the number after this copy's was deleted there.
bool otherName(const RowValues& read, const RowValues& now)
{
    // A default cell stands in for a missing field, so two rows that both lack the name count as
    // having the same one.
    static const Cell none;
    const Cell* a = read.find("Denominazione");
    const Cell* b = now.find("Denominazione");
    return !((a ? *a : none) == (b ? *b : none));
}

// "nel file il n. 3 è ora «BIANCHI SRL»: può essere un altro cliente, …"
QString otherCustomerText(const RowValues& now)
{
    const auto id = idOf(now);
    return QStringLiteral("nel file il n. %1 è ora «%2»: può essere un altro cliente, che ha avuto lo stesso numero")
        .arg(id ? QString::number(*id) : QStringLiteral("?"), nameOf(now));
}

// Compares two rows of two tables without copying them, when the tables have the same fields.
class RowComparer {
public:
    // Holds references to both tables, which must outlive the comparer. The fields are checked
    // once here, since same() pairs values by position.
    RowComparer(const store::TvdqMemTable& a, const store::TvdqMemTable& b) : a_(a), b_(b)
    {
        sameFields_ = a.fieldCount() == b.fieldCount();
        for (int f = 0; sameFields_ && f < a.fieldCount(); ++f) {
            // The first field that differs in name or type ends the loop. `text_` is then
            // incomplete, which does no harm because same() reads it only when all the fields
            // agree.
            sameFields_ = a.fieldDef(f).FieldName == b.fieldDef(f).FieldName &&
                          a.fieldDef(f).DataType == b.fieldDef(f).DataType;
            text_.push_back(a.fieldDef(f).DataType == store::FieldType::String);
        }
    }

    bool same(int rowA, int rowB)
    {
        // Positions mean nothing when the fields differ, so the rows are compared as RowValues,
        // which carry their field names.
        if (!sameFields_)
            return rowValues(a_, rowA) == rowValues(b_, rowB);
        // The two buffers are members so that their storage can serve again for the next pair of
        // rows.
        a_.storedValuesAt(rowA, va_);
        b_.storedValuesAt(rowB, vb_);
        for (std::size_t f = 0; f < va_.size(); ++f) {
            const auto &x = va_[f], &y = vb_[f];
            if (text_[f] && x.null != y.null && x.text.empty() && y.text.empty())
                continue;   // no text and an empty one, as Cell compares them
            if (x.null != y.null)
                return false;
            // NaN is unequal to itself in C++; without the isnan test a row holding one would be
            // reported as changed although nobody touched it. Two nulls are equal whatever value
            // is stored beside them.
            if (!x.null && (x.text != y.text || x.integer != y.integer ||
                            !(x.real == y.real || (std::isnan(x.real) && std::isnan(y.real)))))
                return false;
        }
        return true;
    }

private:
    const store::TvdqMemTable& a_;
    const store::TvdqMemTable& b_;
    bool sameFields_ = false;
    std::vector<bool> text_;
    std::vector<store::TvdqMemTable::StoredValue> va_, vb_;
};

// A row's values as one text, to find the same row where numbers do not tell it.
std::string keyOf(const RowValues& v)
{
    // Builds name, type letter and value for each field: the integer 12 gives "i12", the text "AB"
    // gives "t2:AB". The type letter keeps the number 12 apart from the text "12".
    std::string key;
    for (std::size_t i = 0; i < v.fields.size(); ++i) {
        const Cell& c = v.cells[i];
        key += v.fields[i];
        key += '\0';
        if (c.null) {
            key += 'n';
        } else if (c.kind == Cell::Text) {
            // The length goes before the text so that its characters, even a zero byte, cannot be
            // mistaken for the end of the cell or the start of the next field.
            key += 't' + std::to_string(c.text.size()) + ':' + c.text;
        } else if (c.kind == Cell::Integer) {
            key += 'i' + std::to_string(c.integer);
        } else {
            char buf[40];
            // %a writes the real in hexadecimal, without the rounding of a decimal form, so two
            // close but different values do not get the same key.
            std::snprintf(buf, sizeof buf, "r%a", c.real);
            key += buf;
        }
        key += '\0';
    }
    return key;
}

} // namespace

bool CustomerMerge::holds(const Condition& c) const
{
    // The answer is looked up when the step is about to run, so it may be changed up to apply(). A
    // negative question stands for no condition.
    return c.question < 0 || questions_[std::size_t(c.question)].answer == c.when;
}

// With 7 the highest in use, a new customer numbered 9 keeps 9, while one numbered 5 gets 8 even
// if 5 is free. A customer kept from before with number 5 keeps it if 5 is free, otherwise it gets
// 8 too. Each number given is entered as taken, so the order of the calls decides who gets which.
std::optional<std::int32_t> CustomerMerge::numberFor(std::optional<std::int32_t> id, bool isNew)
{
    // A customer without a number stays without one and uses none up.
    if (!id)
        return id;
    // A new customer keeps its number only above every number now in use; one kept from before
    // keeps it when nobody else took it.
    if ((isNew && *id > highest_) || (!isNew && !taken_.count(*id))) {
        highest_ = std::max(highest_, *id);
        taken_[*id] = true;
        return id;
    }
    // Adding as unsigned avoids signed overflow at the largest number; it wraps round there, as
    // CustomerList::takeNumber does.
    highest_ = std::int32_t(std::uint32_t(highest_) + 1u);
    taken_[highest_] = true;
    return highest_;
}

CustomerMerge CustomerMerge::plan(const QString& path, store::TvdqBinaryStreamFormat& format,
                                  const store::TvdqMemTable& mine, const CustomerChanges& changes, bool wasUnreadable)
{
    CustomerMerge m;
    m.path_ = path;
    // Taken before the file is read. If the file is replaced in between, the older identity is
    // kept, and the write, which must replace only that version, fails with FileChangedError and
    // leads to another merge; taken afterwards, it would vouch for rows this plan never saw.
    m.identity_ = store::identityOf(report::localPath(path));
    if (!m.identity_.exists) {
        m.found_ = Found::Gone;
        // An unreadable file taken away (by hand, as one would) leaves nothing to tell.
        if (!wasUnreadable)
            m.told_ = QStringLiteral("Il file dei clienti %1 è stato tolto da un altro programma dopo che questa copia "
                                     "lo aveva letto: viene scritto di nuovo con l'elenco di questa copia.")
                          .arg(shown(path));
        return m;
    }
    m.theirs_ = std::make_unique<store::TvdqMemTable>("TabellaClienti", store::clientiFields());
    try {
        loadProgramTable(*m.theirs_, store::clientiFields(), report::localPath(path), format);
    } catch (const store::Error& e) {
        // Drops whatever part of the table was filled, so nothing can be merged from half a file.
        // An exception of a type other than store::Error leaves plan().
        m.theirs_.reset();
        m.found_ = Found::Unreadable;
        // Its content is kept aside under another name before the save replaces it.
        m.told_ = QStringLiteral("Il file dei clienti %1 è stato cambiato da un altro programma dopo che questa copia "
                                 "lo aveva letto, e ora non si può leggere (%2). Sarà conservato con un altro nome "
                                 "prima di salvare l'elenco di questa copia.")
                      .arg(shown(path), QString::fromUtf8(e.what()));
        return m;
    }
    const store::TvdqMemTable& theirs = *m.theirs_;

    // The file as this copy last read or wrote it: rows not changed here are in the table, the
    // others were kept when they changed.
    const int fileRows = changes.fileRows();
    // The inverse of fileRowOf(), with -1 left for rows deleted here. If the file had rows 0, 1,
    // 2, row 1 was deleted and a customer added, `mine` maps to 0, 2, -1 and this holds 0, -1, 1.
    std::vector<int> rowOfFileRow(std::size_t(fileRows), -1);
    for (int r = 0; r < mine.recordCount(); ++r)
        if (const int o = changes.fileRowOf(r); o >= 0)
            rowOfFileRow[std::size_t(o)] = r;
    const auto& before = changes.before();
    // Rebuilds a row as the file had it. A row absent from `before` is read from `mine`, so this
    // relies on a row deleted here having its entry in `before`: there is no place in `mine` to
    // read it from.
    auto fileValues = [&](int k) {
        const auto it = before.find(k);
        return it != before.end() ? it->second : rowValues(mine, rowOfFileRow[std::size_t(k)]);
    };
    const int myId = mine.findField("Id");
    // The same rule for the number alone, which spares building all the values of an unchanged
    // row.
    auto fileId = [&](int k) -> std::optional<std::int32_t> {
        const auto it = before.find(k);
        return it != before.end() ? idOf(it->second) : idAt(mine, myId, rowOfFileRow[std::size_t(k)]);
    };

    // Each row of the old file found in the new one: by its number where the number is unique in
    // both, otherwise by all its values.
    const int theirRows = theirs.recordCount();
    const int theirId = theirs.findField("Id");
    std::unordered_map<std::int32_t, int> idCount, theirRowOfId;
    for (int k = 0; k < fileRows; ++k)
        if (const auto id = fileId(k))
            ++idCount[*id];
    for (int t = 0; t < theirRows; ++t)
        if (const auto id = idAt(theirs, theirId, t)) {
            // emplace leaves an existing entry alone, so a repeated number is marked -1: present
            // in the file, but pointing to no single row. The key stays, and so still counts as
            // taken further down.
            const auto [it, inserted] = theirRowOfId.emplace(*id, t);
            if (!inserted)
                it->second = -1;
        }
    std::vector<int> match(std::size_t(fileRows), -1);
    std::vector<bool> matched(std::size_t(theirRows), false);
    std::vector<int> byValues;
    for (int k = 0; k < fileRows; ++k) {
        const auto id = fileId(k);
        // A number that is missing, or that several old rows share, cannot tell which row is
        // meant.
        if (!id || idCount[*id] != 1) {
            byValues.push_back(k);
            continue;
        }
        // A number found once pairs the rows whatever else changed in them; one found several
        // times falls back on the values; one not found leaves -1, and the row counts as deleted
        // there.
        const auto it = theirRowOfId.find(*id);
        if (it != theirRowOfId.end() && it->second >= 0) {
            match[std::size_t(k)] = it->second;
            matched[std::size_t(it->second)] = true;
        } else if (it != theirRowOfId.end()) {
            byValues.push_back(k);
        }
    }
    if (!byValues.empty()) {
        // Holds only rows not yet paired by number, so a row of the file cannot be claimed twice.
        std::unordered_multimap<std::string, int> theirsByKey;
        for (int t = 0; t < theirRows; ++t)
            if (!matched[std::size_t(t)])
                theirsByKey.emplace(keyOf(rowValues(theirs, t)), t);
        for (int k : byValues) {
            const auto it = theirsByKey.find(keyOf(fileValues(k)));
            if (it == theirsByKey.end())
                continue;
            match[std::size_t(k)] = it->second;
            matched[std::size_t(it->second)] = true;
            // Each row found is used up: if the old file had two identical rows and the new one
            // has one, the first is paired and the second counts as deleted.
            theirsByKey.erase(it);
        }
    }
    // Rows added here keep -1 until apply() appends them. These are positions in `mine` as it is
    // now, so its rows must not be added, removed or moved before apply().
    m.theirRowOfMine_.assign(std::size_t(mine.recordCount()), -1);
    for (int k = 0; k < fileRows; ++k)
        if (const int r = rowOfFileRow[std::size_t(k)]; r >= 0)
            m.theirRowOfMine_[std::size_t(r)] = match[std::size_t(k)];
    // Noted now because apply() loads other rows into `mine` and moves its cursor.
    m.currentRow_ = mine.recNo();

    // What the other side did.
    {
        RowComparer compare(mine, theirs);
        for (int k = 0; k < fileRows; ++k) {
            const int t = match[std::size_t(k)];
            if (t < 0) {
                m.deleted_ << labelOf(fileValues(k));
                continue;
            }
            // The comparison is with the row as it was read, not as it is now in `mine`; otherwise
            // this copy's own edits would be reported as changes made in the file.
            const bool same = before.count(k) ? before.at(k) == rowValues(theirs, t)
                                              : compare.same(rowOfFileRow[std::size_t(k)], t);
            if (!same)
                m.changed_ << labelOf(rowValues(theirs, t));
        }
        for (int t = 0; t < theirRows; ++t)
            if (!matched[std::size_t(t)])
                m.added_ << labelOf(rowValues(theirs, t));
    }

    // Numbers go on from the highest in the file as it is now.
    bool anyId = false;
    for (int t = 0; t < theirRows; ++t)
        if (const auto id = idAt(theirs, theirId, t)) {
            // The first number found is taken as it is, so that negative numbers are not hidden by
            // the initial 0: with -5 and -3 the highest is -3. Without any number it stays 0 and
            // the next one given is 1.
            m.highest_ = anyId ? std::max(m.highest_, *id) : *id;
            anyId = true;
        }
    for (const auto& [id, row] : theirRowOfId)
        m.taken_[id] = true;

    // Customers added here go on after the file's, with the next free numbers.
    for (int r = 0; r < mine.recordCount(); ++r) {
        if (changes.fileRowOf(r) >= 0)
            continue;
        RowValues v = rowValues(mine, r);
        const auto oldId = idOf(v);
        // If the file has reached number 4 and this copy added customers 4 and 5, the first
        // becomes 5 and the second, now finding 5 in use, becomes 6. These appends depend on no
        // answer, so they are numbered here and the user can be told at once.
        const auto newId = m.numberFor(oldId, true);
        if (newId != oldId) {
            if (Cell* c = v.find("Id"))
                c->integer = *newId;
            m.renumbered_ << QStringLiteral("%1 ha ora il n. %2 (era %3)").arg(nameOf(v)).arg(*newId).arg(*oldId);
        }
        // The row in `mine` goes with the step, so that apply() can report where the new customer
        // ended up.
        m.appends_.push_back({std::move(v), true, r, {}});
    }

    QStringList theirChanges;
    if (!m.added_.isEmpty())
        theirChanges << QStringLiteral("clienti aggiunti: %1 (%2)").arg(m.added_.size()).arg(namesOf(m.added_));
    if (!m.changed_.isEmpty())
        theirChanges << QStringLiteral("clienti modificati: %1 (%2)").arg(m.changed_.size()).arg(namesOf(m.changed_));
    if (!m.deleted_.isEmpty())
        theirChanges << QStringLiteral("clienti eliminati: %1 (%2)").arg(m.deleted_.size()).arg(namesOf(m.deleted_));
    // A file written again with the same customers (only its time changed) has nothing to tell.
    if (!theirChanges.isEmpty() || !m.renumbered_.isEmpty()) {
        m.told_ = QStringLiteral("Il file dei clienti %1 è stato cambiato da un altro programma (un'altra copia di "
                                 "Dikelon?) dopo che questa copia lo aveva letto o salvato: non è stato "
                                 "sovrascritto, l'elenco è stato letto di nuovo.")
                      .arg(shown(path));
        if (!theirChanges.isEmpty())
            m.told_ += u'\n' + QStringLiteral("Cambiato nel file: ") + theirChanges.join(QStringLiteral("; ")) + u'.';
        m.told_ += u'\n' + QStringLiteral("Le modifiche fatte in questa copia vengono applicate di nuovo all'elenco "
                                          "letto e salvate; dove il file ha cambiato gli stessi clienti viene chiesto "
                                          "che cosa tenere.");
        if (!m.renumbered_.isEmpty())
            m.told_ += u'\n' + QStringLiteral("Numeri cambiati perché già usati nel file: ") + namesOf(m.renumbered_) + u'.';
    }

    // This copy's changes to the file's rows: where the file still holds the row this copy read,
    // they are applied; where it holds another, the user is asked.
    auto ask = [&m](MergeQuestion::Kind kind, QString text, std::vector<std::pair<MergeAnswer, QString>> choices,
                    MergeAnswer preferred) {
        // `preferred` is passed twice, the second time as the answer, so a question left alone
        // acts on it. Steps refer to a question by its index: the caller may set answers but must
        // not remove or reorder questions.
        m.questions_.push_back({kind, std::move(text), std::move(choices), preferred, preferred});
        return int(m.questions_.size()) - 1;
    };
    for (int k = 0; k < fileRows; ++k) {
        const auto it = before.find(k);
        if (it == before.end())
            continue;   // not changed here: the file's version stands
        // A negative `r` means deleted here, a negative `t` gone from the file. When both are
        // negative the two sides agree and there is nothing to do.
        const int r = rowOfFileRow[std::size_t(k)];
        const int t = match[std::size_t(k)];
        const RowValues& old = it->second;
        if (r < 0) {
            // Deleted here.
            if (t < 0)
                continue;
            const RowValues now = rowValues(theirs, t);
            // Nobody touched the row there, so the deletion goes ahead without a question.
            if (now == old) {
                m.deletes_.push_back({t, {}});
                continue;
            }
            const QString what = fieldsText(now, now.differences(old));
            const QString text =
                otherName(old, now)
                    ? QStringLiteral("Il cliente %1 è stato eliminato in questa copia, ma %2 (%3).\nEliminarlo comunque?")
                          .arg(labelOf(old), otherCustomerText(now), what)
                    : QStringLiteral("Il cliente %1, eliminato in questa copia, è stato modificato dall'altro "
                                     "programma (%2).\nEliminarlo comunque?")
                          .arg(labelOf(old), what);
            const int q = ask(MergeQuestion::Kind::DeletedHereChangedThere, text,
                              {{MergeAnswer::Mine, QStringLiteral("Elimina")},
                               {MergeAnswer::Theirs, QStringLiteral("Non eliminare")}},
                              MergeAnswer::Theirs);
            // Only Mine needs a step: apply() starts from the file's rows, so with Theirs the
            // customer is simply still there.
            m.deletes_.push_back({t, {q, MergeAnswer::Mine}});
            continue;
        }
        const RowValues mineNow = rowValues(mine, r);
        const std::vector<std::string> mineChanged = mineNow.differences(old);
        // A row can be among the changed ones and yet hold its old values again; then the file's
        // version stands.
        if (mineChanged.empty())
            continue;
        if (t < 0) {
            const int q = ask(MergeQuestion::Kind::ChangedHereDeletedThere,
                              QStringLiteral("Il cliente %1, modificato in questa copia (%2), è stato eliminato "
                                             "dall'altro programma.\nTenerlo, con le modifiche fatte qui?")
                                  .arg(labelOf(old), fieldsText(mineNow, mineChanged)),
                              {{MergeAnswer::Mine, QStringLiteral("Tieni")},
                               {MergeAnswer::Theirs, QStringLiteral("Lascia eliminato")}},
                              MergeAnswer::Mine);
            // Not a new customer, so it keeps its number if that is still free. With Theirs no
            // step runs and it stays deleted.
            m.appends_.push_back({mineNow, false, r, {q, MergeAnswer::Mine}});
            continue;
        }
        const RowValues now = rowValues(theirs, t);
        // Both sides arrived at the same values, so there is nothing to write or ask.
        if (now == mineNow)
            continue;
        if (now == old) {
            m.edits_.push_back({t, mineNow, mineChanged, {}});
            continue;
        }
        // Both lists are taken against the row first read, so the user sees what each side did to
        // it rather than how the two results differ.
        const QString here = fieldsText(mineNow, mineChanged);
        const QString there = fieldsText(now, now.differences(old));
        const QString head = otherName(old, now)
                                 ? QStringLiteral("Il cliente %1 è stato modificato in questa copia, ma %2.")
                                       .arg(labelOf(old), otherCustomerText(now))
                                 : QStringLiteral("Il cliente %1 è stato modificato sia in questa copia sia dall'altro "
                                                  "programma.")
                                       .arg(labelOf(old));
        const int q = ask(MergeQuestion::Kind::ChangedBoth,
                          head + QStringLiteral("\nQui: %1.\nNel file: %2.\n\"Applica le mie\" scrive sul cliente del "
                                                "file i campi modificati qui; \"Tieni il file\" lo lascia come è nel "
                                                "file; \"Tieni entrambi\" lo lascia e aggiunge quello di questa copia "
                                                "con un nuovo numero.")
                                     .arg(here, there),
                          {{MergeAnswer::Mine, QStringLiteral("Applica le mie")},
                           {MergeAnswer::Theirs, QStringLiteral("Tieni il file")},
                           {MergeAnswer::Both, QStringLiteral("Tieni entrambi")}},
                          MergeAnswer::Both);
        // One question governs two steps: Mine runs this edit, Both runs the append below it, and
        // Theirs runs neither, leaving the file's row alone. The append counts as new, so it does
        // not share the number of the row left in the file.
        m.edits_.push_back({t, mineNow, mineChanged, {q, MergeAnswer::Mine}});
        m.appends_.push_back({mineNow, true, r, {q, MergeAnswer::Both}});
    }
    return m;
}

std::vector<int> CustomerMerge::apply(store::TvdqMemTable& mine, store::TvdqBinaryStreamFormat& format)
{
    // The count comes from plan(), because loading the file below replaces the rows that the
    // result speaks of.
    const int mineRows = int(theirRowOfMine_.size());
    std::vector<int> after(std::size_t(mineRows), -1);
    if (found_ != Found::Rows || !theirs_)
        return after;

    // The file's rows, then this copy's changes on them, each seen by the table's observers.
    const std::vector<std::uint8_t> bytes = store::saveToBytes(*theirs_);
    // The file's table is given up once its bytes are taken, so a plan is carried out once; a
    // second call returns -1 for all rows and leaves `mine` alone.
    theirs_.reset();
    store::loadFromBytes(mine, bytes, format, report::localPath(path_).string());
    for (const Edit& e : edits_) {
        if (!holds(e.condition))
            continue;
        // Steps name rows by their position in the file, which holds only until the first
        // deletion. Hence the edits come first, then the deletions, then the appends.
        mine.goTo(e.theirRow);
        mine.edit();
        // Only the fields changed here are written: if this copy changed one field and the other
        // program another, both changes survive.
        setRowValues(mine, e.values, e.fields);
        mine.post();
    }
    std::vector<int> deleted;
    for (const Delete& d : deletes_)
        if (holds(d.condition))
            deleted.push_back(d.theirRow);
    // Sorted for the binary searches below, and without repeats, since deleting the same position
    // twice would remove the row after it.
    std::sort(deleted.begin(), deleted.end());
    deleted.erase(std::unique(deleted.begin(), deleted.end()), deleted.end());
    // From the last row back to the first, so that a deletion does not shift the rows still to be
    // deleted.
    for (auto it = deleted.rbegin(); it != deleted.rend(); ++it) {
        mine.goTo(*it);
        mine.deleteRecord();
    }
    auto placeOf = [&](int theirRow) {
        if (theirRow < 0 || std::binary_search(deleted.begin(), deleted.end(), theirRow))
            return -1;
        // A row moves up by the number of deleted rows before it: with 1 and 4 deleted, row 5 ends
        // at 3 and row 0 stays at 0.
        return theirRow - int(std::lower_bound(deleted.begin(), deleted.end(), theirRow) - deleted.begin());
    };
    for (int r = 0; r < mineRows; ++r)
        after[std::size_t(r)] = placeOf(theirRowOfMine_[std::size_t(r)]);
    for (Append& a : appends_) {
        if (!holds(a.condition))
            continue;
        // Numbers of customers kept or added by an answer are given in the order of the rows.
        if (a.condition.question >= 0) {
            // Steps without a question were numbered in plan(). Passing them through again would
            // find their numbers in use and give them others, unlike those the user was told.
            const auto oldId = idOf(a.values);
            if (const auto newId = numberFor(oldId, a.isNew); newId != oldId)
                if (Cell* c = a.values.find("Id"))
                    c->integer = *newId;
        }
        // Read before the append, the count is the position the new row will have. It replaces the
        // place worked out above, so with Both the result follows this copy's customer and not the
        // file's row.
        if (a.mineRow >= 0)
            after[std::size_t(a.mineRow)] = mine.recordCount();
        mine.append();
        setRowValues(mine, a.values);
        mine.post();
    }

    // Returns the cursor to the customer it stood on, wherever that now is. If the customer is
    // gone the first row is taken, and in an empty table the cursor is left alone.
    const int place = currentRow_ >= 0 && currentRow_ < mineRows ? after[std::size_t(currentRow_)] : -1;
    if (place >= 0 && place < mine.recordCount())
        mine.goTo(place);
    else if (mine.recordCount() > 0)
        mine.first();
    return after;
}

} // namespace folder

// A table file saved by someone else (another copy of the program, on this computer or on another
// one sharing the folder) since this copy read or wrote it: it is read again, the user is told
// what changed there, and this copy's own changes are applied to it again before it is saved.

#include "forms/TListaClienti.h"

#include "ui/ErrorBox.h"
#include "report/Cp1252.h"

#include "report/Files.h"

#include "store/SafeSave.h"
#include "store/TableFile.h"
#include "store/TableSchemas.h"

#include <QDate>
#include <QDir>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// How many customers a message names before it counts the rest.
constexpr int kNamed = 6;

QString shown(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

std::optional<std::int32_t> idOf(const TRowValues& v)
{
    const TCell* id = v.find("Id");
    if (!id || id->null || id->kind != TCell::Integer)
        return std::nullopt;
    return id->integer;
}

std::optional<std::int32_t> idAt(const store::TvdqMemTable& t, int idField, int row)
{
    if (idField < 0 || t.isNullAt(row, idField))
        return std::nullopt;
    return t.asIntegerAt(row, idField);
}

QString nameOf(const TRowValues& v)
{
    const TCell* name = v.find("Denominazione");
    return name && !name->null && !name->text.empty() ? report::fromCp1252(name->text) : QStringLiteral("(senza nome)");
}

// "n. 12 ROSSI MARIO", as the user finds the customer in the list.
QString labelOf(const TRowValues& v)
{
    if (const auto id = idOf(v))
        return QStringLiteral("n. %1 %2").arg(*id).arg(nameOf(v));
    return QStringLiteral("senza numero, %1").arg(nameOf(v));
}

QString cellText(const std::string& field, const TCell& c)
{
    if (c.null)
        return QStringLiteral("(vuoto)");
    switch (c.kind) {
    case TCell::Text:
        return QStringLiteral("«%1»").arg(report::fromCp1252(c.text));
    case TCell::Integer:
        return QString::number(c.integer);
    case TCell::Real:
        if (QString::fromStdString(field).compare(QStringLiteral("Data"), Qt::CaseInsensitive) == 0 &&
            std::isfinite(c.real) && std::fabs(c.real) < 2.9e6)
            return QDate(1899, 12, 30).addDays(qint64(std::trunc(c.real))).toString(QStringLiteral("dd/MM/yyyy"));
        return QString::number(c.real, 'g', 15);
    }
    return {};
}

// "Denominazione «ROSSI SRL», Telefono «011»": the named fields as they are in `v`.
QString fieldsText(const TRowValues& v, const std::vector<std::string>& fields)
{
    static const TCell none;
    QStringList parts;
    for (const std::string& f : fields) {
        const TCell* c = v.find(f);
        parts << QString::fromStdString(f) + u' ' + cellText(f, c ? *c : none);
    }
    return parts.join(QStringLiteral(", "));
}

QString namesOf(const QStringList& labels)
{
    QString text = labels.mid(0, kNamed).join(QStringLiteral("; "));
    if (labels.size() > kNamed)
        text += QStringLiteral(" e altri %1").arg(labels.size() - kNamed);
    return text;
}

bool ask(const QString& text, const QString& yes, const QString& no)
{
    ui::MessageBoxRequest request;
    request.icon = QMessageBox::Question;
    request.caption = ui::applicationTitle();
    request.text = text;
    request.buttons = QMessageBox::Yes | QMessageBox::No;
    request.defaultButton = QMessageBox::Yes;
    request.captions = {{QMessageBox::Yes, yes}, {QMessageBox::No, no}};
    request.objectName = QStringLiteral("FileChangedQuestion");
    return ui::messageBox(request) == QMessageBox::Yes;
}

// Compares two rows of two tables without copying them, when the tables have the same fields.
class RowComparer {
public:
    RowComparer(const store::TvdqMemTable& a, const store::TvdqMemTable& b) : a_(a), b_(b)
    {
        sameFields_ = a.fieldCount() == b.fieldCount();
        for (int f = 0; sameFields_ && f < a.fieldCount(); ++f) {
            sameFields_ = a.fieldDef(f).FieldName == b.fieldDef(f).FieldName &&
                          a.fieldDef(f).DataType == b.fieldDef(f).DataType;
            text_.push_back(a.fieldDef(f).DataType == store::FieldType::String);
        }
    }

    bool same(int rowA, int rowB)
    {
        if (!sameFields_)
            return rowValues(a_, rowA) == rowValues(b_, rowB);
        a_.storedValuesAt(rowA, va_);
        b_.storedValuesAt(rowB, vb_);
        for (std::size_t f = 0; f < va_.size(); ++f) {
            const auto &x = va_[f], &y = vb_[f];
            if (text_[f] && x.null != y.null && x.text.empty() && y.text.empty())
                continue;   // no text and an empty one, as TCell compares them
            if (x.null != y.null)
                return false;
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
std::string keyOf(const TRowValues& v)
{
    std::string key;
    for (std::size_t i = 0; i < v.fields.size(); ++i) {
        const TCell& c = v.cells[i];
        key += v.fields[i];
        key += '\0';
        if (c.null) {
            key += 'n';
        } else if (c.kind == TCell::Text) {
            key += 't' + std::to_string(c.text.size()) + ':' + c.text;
        } else if (c.kind == TCell::Integer) {
            key += 'i' + std::to_string(c.integer);
        } else {
            char buf[40];
            std::snprintf(buf, sizeof buf, "r%a", c.real);
            key += buf;
        }
        key += '\0';
    }
    return key;
}

} // namespace

bool TListaClienti::mergeClientiFile()
{
    const QString path = clientiPath();
    store::TvdqMemTable& mine = TabellaClienti;
    const store::FileIdentity found = store::identityOf(report::localPath(path));

    if (!found.exists) {
        // An unreadable file taken away (by hand, as one would) leaves nothing to tell.
        if (!clientiFile_.unreadable)
            ui::informationBox(QStringLiteral("Il file dei clienti %1 è stato tolto da un altro programma dopo che "
                                          "questa copia lo aveva letto: viene scritto di nuovo con l'elenco di "
                                          "questa copia.")
                               .arg(shown(path)));
        clientiFile_.identity = found;
        clientiFile_.unreadable = false;
        return true;
    }

    auto theirs = std::make_unique<store::TvdqMemTable>("TabellaClienti", store::clientiFields());
    try {
        theirs->LoadFromFileViaFormat(report::localPath(path), SaveFormat);
    } catch (const store::Error& e) {
        // Its content is kept aside under another name before the save replaces it.
        ui::informationBox(QStringLiteral("Il file dei clienti %1 è stato cambiato da un altro programma dopo che questa "
                                      "copia lo aveva letto, e ora non si può leggere (%2). Sarà conservato con un "
                                      "altro nome prima di salvare l'elenco di questa copia.")
                           .arg(shown(path), QString::fromUtf8(e.what())));
        clientiFile_.identity = found;
        clientiFile_.unreadable = true;
        return true;
    }

    // The file as this copy last read or wrote it: rows not changed here are in the table, the
    // others were kept when they changed.
    const int fileRows = changes_.fileRows();
    std::vector<int> rowOfFileRow(std::size_t(fileRows), -1);
    for (int r = 0; r < mine.recordCount(); ++r)
        if (const int o = changes_.fileRowOf(r); o >= 0)
            rowOfFileRow[std::size_t(o)] = r;
    const auto& before = changes_.before();
    auto fileValues = [&](int k) {
        const auto it = before.find(k);
        return it != before.end() ? it->second : rowValues(mine, rowOfFileRow[std::size_t(k)]);
    };
    const int myId = mine.findField("Id");
    auto fileId = [&](int k) -> std::optional<std::int32_t> {
        const auto it = before.find(k);
        return it != before.end() ? idOf(it->second) : idAt(mine, myId, rowOfFileRow[std::size_t(k)]);
    };

    // Each row of the old file found in the new one: by its number where the number is unique in
    // both, otherwise by all its values.
    const int theirRows = theirs->recordCount();
    const int theirId = theirs->findField("Id");
    std::unordered_map<std::int32_t, int> idCount, theirRowOfId;
    for (int k = 0; k < fileRows; ++k)
        if (const auto id = fileId(k))
            ++idCount[*id];
    for (int t = 0; t < theirRows; ++t)
        if (const auto id = idAt(*theirs, theirId, t)) {
            const auto [it, inserted] = theirRowOfId.emplace(*id, t);
            if (!inserted)
                it->second = -1;
        }
    std::vector<int> match(std::size_t(fileRows), -1);
    std::vector<bool> matched(std::size_t(theirRows), false);
    std::vector<int> byValues;
    for (int k = 0; k < fileRows; ++k) {
        const auto id = fileId(k);
        if (!id || idCount[*id] != 1) {
            byValues.push_back(k);
            continue;
        }
        const auto it = theirRowOfId.find(*id);
        if (it != theirRowOfId.end() && it->second >= 0) {
            match[std::size_t(k)] = it->second;
            matched[std::size_t(it->second)] = true;
        } else if (it != theirRowOfId.end()) {
            byValues.push_back(k);
        }
    }
    if (!byValues.empty()) {
        std::unordered_multimap<std::string, int> theirsByKey;
        for (int t = 0; t < theirRows; ++t)
            if (!matched[std::size_t(t)])
                theirsByKey.emplace(keyOf(rowValues(*theirs, t)), t);
        for (int k : byValues) {
            const auto it = theirsByKey.find(keyOf(fileValues(k)));
            if (it == theirsByKey.end())
                continue;
            match[std::size_t(k)] = it->second;
            matched[std::size_t(it->second)] = true;
            theirsByKey.erase(it);
        }
    }

    // What the other side did.
    QStringList added, changed, deleted;
    {
        RowComparer compare(mine, *theirs);
        for (int k = 0; k < fileRows; ++k) {
            const int t = match[std::size_t(k)];
            if (t < 0) {
                deleted << labelOf(fileValues(k));
                continue;
            }
            const bool same = before.count(k) ? before.at(k) == rowValues(*theirs, t)
                                              : compare.same(rowOfFileRow[std::size_t(k)], t);
            if (!same)
                changed << labelOf(rowValues(*theirs, t));
        }
        for (int t = 0; t < theirRows; ++t)
            if (!matched[std::size_t(t)])
                added << labelOf(rowValues(*theirs, t));
    }

    // What this copy did, and where its current row is.
    struct Edit {
        int theirRow;
        TRowValues values;
        std::vector<std::string> fields;
    };
    std::vector<Edit> edits;
    std::vector<int> deletes;
    std::vector<TRowValues> appends;
    const int current = mine.recNo();
    int currentTheirRow = -1, currentAppend = -1;
    QStringList renumbered;

    // Numbers go on from the highest in the file as it is now.
    std::int32_t highest = 0;
    bool anyId = false;
    for (int t = 0; t < theirRows; ++t)
        if (const auto id = idAt(*theirs, theirId, t)) {
            highest = anyId ? std::max(highest, *id) : *id;
            anyId = true;
        }
    std::unordered_map<std::int32_t, bool> taken;
    for (const auto& [id, row] : theirRowOfId)
        taken[id] = true;
    auto numberFor = [&](std::optional<std::int32_t> id, bool isNew) -> std::optional<std::int32_t> {
        if (!id)
            return id;
        // A new customer keeps its number only above every number now in use; one kept from
        // before keeps it when nobody else took it.
        if ((isNew && *id > highest) || (!isNew && !taken.count(*id))) {
            highest = std::max(highest, *id);
            taken[*id] = true;
            return id;
        }
        highest = std::int32_t(std::uint32_t(highest) + 1u);
        taken[highest] = true;
        return highest;
    };
    auto appendRow = [&](TRowValues v, bool isNew, bool isCurrent) {
        const auto oldId = idOf(v);
        const auto newId = numberFor(oldId, isNew);
        if (newId != oldId) {
            if (TCell* c = v.find("Id"))
                c->integer = *newId;
            renumbered << QStringLiteral("%1 ha ora il n. %2 (era %3)").arg(nameOf(v)).arg(*newId).arg(*oldId);
        }
        if (isCurrent)
            currentAppend = int(appends.size());
        appends.push_back(std::move(v));
    };

    // Customers added here go on after the file's, with the next free numbers.
    for (int r = 0; r < mine.recordCount(); ++r)
        if (changes_.fileRowOf(r) < 0)
            appendRow(rowValues(mine, r), true, r == current);

    QStringList theirChanges;
    if (!added.isEmpty())
        theirChanges << QStringLiteral("clienti aggiunti: %1 (%2)").arg(added.size()).arg(namesOf(added));
    if (!changed.isEmpty())
        theirChanges << QStringLiteral("clienti modificati: %1 (%2)").arg(changed.size()).arg(namesOf(changed));
    if (!deleted.isEmpty())
        theirChanges << QStringLiteral("clienti eliminati: %1 (%2)").arg(deleted.size()).arg(namesOf(deleted));
    QString text = QStringLiteral("Il file dei clienti %1 è stato cambiato da un altro programma (un'altra copia di "
                                  "Dikelon?) dopo che questa copia lo aveva letto o salvato: non è stato "
                                  "sovrascritto, l'elenco è stato letto di nuovo.")
                       .arg(shown(path));
    if (!theirChanges.isEmpty())
        text += u'\n' + QStringLiteral("Cambiato nel file: ") + theirChanges.join(QStringLiteral("; ")) + u'.';
    text += u'\n' + QStringLiteral("Le modifiche fatte in questa copia vengono applicate di nuovo all'elenco letto "
                                   "e salvate; dove il file ha cambiato gli stessi clienti viene chiesto che cosa "
                                   "tenere.");
    if (!renumbered.isEmpty())
        text += u'\n' + QStringLiteral("Numeri cambiati perché già usati nel file: ") + namesOf(renumbered) + u'.';
    // A file written again with the same customers (only its time changed) has nothing to tell.
    if (!theirChanges.isEmpty() || !renumbered.isEmpty())
        ui::informationBox(text);

    for (int k = 0; k < fileRows; ++k) {
        const int r = rowOfFileRow[std::size_t(k)];
        const int t = match[std::size_t(k)];
        if (r == current && r >= 0)
            currentTheirRow = t;
        const auto it = before.find(k);
        if (it == before.end())
            continue;   // not changed here: the file's version stands
        const TRowValues& old = it->second;
        if (r < 0) {
            // Deleted here.
            if (t < 0)
                continue;
            const TRowValues now = rowValues(*theirs, t);
            if (now == old ||
                ask(QStringLiteral("Il cliente %1, eliminato in questa copia, è stato modificato dall'altro programma "
                                   "(%2).\nEliminarlo comunque?")
                        .arg(labelOf(old), fieldsText(now, now.differences(old))),
                    QStringLiteral("Elimina"), QStringLiteral("Non eliminare")))
                deletes.push_back(t);
            continue;
        }
        const TRowValues mineNow = rowValues(mine, r);
        const std::vector<std::string> mineChanged = mineNow.differences(old);
        if (mineChanged.empty())
            continue;
        if (t < 0) {
            if (ask(QStringLiteral("Il cliente %1, modificato in questa copia (%2), è stato eliminato dall'altro "
                                   "programma.\nTenerlo, con le modifiche fatte qui?")
                        .arg(labelOf(old), fieldsText(mineNow, mineChanged)),
                    QStringLiteral("Tieni"), QStringLiteral("Lascia eliminato")))
                appendRow(mineNow, false, r == current);
            continue;
        }
        const TRowValues now = rowValues(*theirs, t);
        if (now == mineNow)
            continue;
        if (now == old ||
            ask(QStringLiteral("Il cliente %1 è stato modificato sia in questa copia sia dall'altro programma.\n"
                               "Qui: %2.\nNel file: %3.\n\"Applica le mie\" scrive sul cliente del file i campi "
                               "modificati qui; \"Tieni il file\" lo lascia come è nel file.")
                    .arg(labelOf(old), fieldsText(mineNow, mineChanged), fieldsText(now, now.differences(old))),
                QStringLiteral("Applica le mie"), QStringLiteral("Tieni il file")))
            edits.push_back({t, mineNow, mineChanged});
    }

    // The file's rows, then this copy's changes on them, each seen by the table's observers.
    const std::vector<std::uint8_t> bytes = store::saveToBytes(*theirs);
    theirs.reset();
    store::loadFromBytes(mine, bytes, SaveFormat, report::localPath(path).string());
    clientiFile_.identity = found;
    clientiFile_.unreadable = false;
    for (const Edit& e : edits) {
        mine.goTo(e.theirRow);
        mine.edit();
        setRowValues(mine, e.values, e.fields);
        mine.post();
    }
    std::sort(deletes.begin(), deletes.end(), std::greater<int>());
    deletes.erase(std::unique(deletes.begin(), deletes.end()), deletes.end());
    for (int t : deletes) {
        mine.goTo(t);
        mine.deleteRecord();
    }
    const int kept = mine.recordCount();
    for (const TRowValues& v : appends) {
        mine.append();
        setRowValues(mine, v);
        mine.post();
    }
    counter_ = std::max(counter_, highest);

    int place = -1;
    if (currentAppend >= 0) {
        place = kept + currentAppend;
    } else if (currentTheirRow >= 0 && !std::binary_search(deletes.begin(), deletes.end(), currentTheirRow,
                                                            std::greater<int>())) {
        place = currentTheirRow - int(std::count_if(deletes.begin(), deletes.end(),
                                                    [&](int d) { return d < currentTheirRow; }));
    }
    if (place >= 0 && place < mine.recordCount())
        mine.goTo(place);
    else if (mine.recordCount() > 0)
        mine.first();

    updateUnsavedMark();
    return changes_.any();
}

bool TListaClienti::mergeImpresaFile()
{
    const QString path = impresaPath();
    const store::FileIdentity found = store::identityOf(report::localPath(path));
    if (!found.exists) {
        impresaFile_.identity = found;
        impresaFile_.unreadable = false;
        return true;
    }
    store::TvdqMemTable theirs("TabellaImpresa", store::impresaFields());
    try {
        theirs.LoadFromFileViaFormat(report::localPath(path), SaveFormat);
    } catch (const store::Error& e) {
        ui::informationBox(QStringLiteral("Il file dei dati dell'impresa %1 è stato cambiato da un altro programma dopo "
                                      "che questa copia lo aveva letto, e ora non si può leggere (%2). Sarà "
                                      "conservato con un altro nome prima di salvare i dati di questa copia.")
                           .arg(shown(path), QString::fromUtf8(e.what())));
        impresaFile_.identity = found;
        impresaFile_.unreadable = true;
        return true;
    }
    impresaFile_.identity = found;
    impresaFile_.unreadable = false;
    const TRowValues mineNow = TabellaImpresa.recordCount() > 0 ? rowValues(TabellaImpresa, 0) : TRowValues{};
    const TRowValues now = theirs.recordCount() > 0 ? rowValues(theirs, 0) : TRowValues{};
    if (mineNow == now && TabellaImpresa.recordCount() == theirs.recordCount())
        return false;   // the file already holds what this copy would write
    const std::vector<std::string> differ = mineNow.differences(now);
    if (ask(QStringLiteral("I dati dell'impresa nel file %1 sono stati cambiati da un altro programma (un'altra copia "
                           "di Dikelon?) dopo che questa copia li aveva letti.\nNel file: %2.\nQui: %3.\nSalvare i "
                           "dati inseriti qui al posto di quelli del file?")
                .arg(shown(path), fieldsText(now, differ), fieldsText(mineNow, differ)),
            QStringLiteral("Salva i miei"), QStringLiteral("Tieni il file")))
        return true;
    const std::vector<std::uint8_t> bytes = store::saveToBytes(theirs);
    store::loadFromBytes(TabellaImpresa, bytes, SaveFormat, report::localPath(path).string());
    return false;
}

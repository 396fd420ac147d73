#include "folder/CustomerList.h"

#include "report/Files.h"

#include "store/TableSchemas.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace folder {

std::int32_t highestId(const store::TvdqMemTable& t)
{
    const int id = t.findField("Id");
    std::int32_t highest = 0;
    bool any = false;
    for (int r = 0; id >= 0 && r < t.recordCount(); ++r) {
        if (t.isNullAt(r, id))
            continue;
        try {
            const std::int32_t v = t.asIntegerAt(r, id);
            highest = any ? std::max(highest, v) : v;
            any = true;
        } catch (const store::Error&) {
            // an Id that is no number (a hand-made file) gives no number
        }
    }
    return highest;
}

CustomerList::CustomerList(store::TvdqMemTable& table, QString path)
    : table_(table), path_(std::move(path)), changes_(table)
{
}

std::int32_t CustomerList::takeNumber()
{
    counter_ = std::int32_t(std::uint32_t(counter_) + 1u);
    return counter_;
}

void CustomerList::load(store::TvdqBinaryStreamFormat& format)
{
    file_.identity = store::identityOf(report::localPath(path_));
    if (!QFileInfo(path_).isFile()) {
        counter_ = 0;
        return;
    }
    // Cleared only when the load succeeds: until then the file's content exists nowhere else.
    file_.unreadable = true;
    try {
        loadProgramTable(table_, store::clientiFields(), report::localPath(path_), format);
    } catch (const store::Error&) {
        // Whatever stopped the load, the next customer gets a number no customer read has.
        counter_ = highestId(table_);
        throw;
    }
    file_.unreadable = false;
    counter_ = highestId(table_);
    table_.first();
}

std::optional<std::vector<int>> CustomerList::save(store::TvdqBinaryStreamFormat& format, const Write& write,
                                                   const Resolve& resolve)
{
    std::optional<std::vector<int>> moved;
    saveReadingAgain(
        [&] {
            const store::FileIdentity before = file_.identity;
            try {
                write(file_);
            } catch (const store::FileChangedError&) {
                throw;
            } catch (...) {
                // A file put in place before the failure holds this copy's rows: they are no
                // longer changes to apply again, though the save did not end well.
                if (!(file_.identity == before))
                    changes_.clear();
                throw;
            }
        },
        [&] {
            CustomerMerge plan = CustomerMerge::plan(path_, format, table_, changes_, file_.unreadable);
            resolve(plan);
            file_.identity = plan.identity();
            file_.unreadable = plan.found() == CustomerMerge::Found::Unreadable;
            if (plan.found() != CustomerMerge::Found::Rows)
                return true;
            const std::vector<int> rows = plan.apply(table_, format);
            if (!moved) {
                moved = rows;
            } else {
                for (int& r : *moved)
                    if (r >= 0)
                        r = rows[std::size_t(r)];
            }
            counter_ = std::max(counter_, highestId(table_));
            return changes_.any();
        },
        QStringLiteral("Il file dei clienti %1 continua a essere cambiato da un altro programma: l'elenco dei "
                       "clienti non è stato salvato")
            .arg(QDir::toNativeSeparators(path_))
            .toStdString());
    changes_.clear();
    return moved;
}

} // namespace folder

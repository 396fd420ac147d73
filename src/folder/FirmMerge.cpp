/*
 * Compares the firm's data held in memory with what the file now holds, and turns the outcome into
 * a state plus the Italian text to show. plan() reads the file into a table of its own and leaves
 * `mine` untouched; only when the two differ is that table kept, so that keepTheirs() can later
 * copy it into `mine`.
 */
#include "folder/FirmMerge.h"

#include "folder/RowValues.h"
#include "folder/TableFile.h"

#include "report/Files.h"

#include "store/TableFile.h"
#include "store/TableSchemas.h"

#include <QDir>

namespace folder {

FirmMerge FirmMerge::plan(const QString& path, store::TvdqBinaryStreamFormat& format, const store::TvdqMemTable& mine)
{
    FirmMerge m;
    m.path_ = path;
    // Taken before the content is read: if the file is replaced during the load, this identity no
    // longer matches it, while the other order could pair a newer identity with older content.
    m.identity_ = store::identityOf(report::localPath(path));
    if (!m.identity_.exists)
        return m;
    const QString shown = report::shown(path);
    auto theirs = std::make_unique<store::TvdqMemTable>("TabellaImpresa", store::impresaFields());
    try {
        loadProgramTable(*theirs, store::impresaFields(), report::localPath(path), format);
    } catch (const store::Error& e) {
        m.found_ = Found::Unreadable;
        m.text_ = QStringLiteral("Il file dei dati dell'impresa %1 è stato cambiato da un altro programma dopo che "
                                 "questa copia lo aveva letto, e ora non si può leggere (%2). Sarà conservato con un "
                                 "altro nome prima di salvare i dati di questa copia.")
                      .arg(shown, QString::fromUtf8(e.what()));
        return m;
    }
    // Only row 0 is compared. A row of nulls equals the empty RowValues of a table without rows,
    // so the record counts are compared as well.
    const RowValues mineNow = mine.recordCount() > 0 ? rowValues(mine, 0) : RowValues{};
    const RowValues now = theirs->recordCount() > 0 ? rowValues(*theirs, 0) : RowValues{};
    if (mineNow == now && mine.recordCount() == theirs->recordCount()) {
        m.found_ = Found::Same;
        return m;
    }
    const std::vector<std::string> differ = mineNow.differences(now);
    m.found_ = Found::Other;
    m.text_ = QStringLiteral("I dati dell'impresa nel file %1 sono stati cambiati da un altro programma (un'altra copia "
                             "di Dikelon?) dopo che questa copia li aveva letti.\nNel file: %2.\nQui: %3.\nSalvare i "
                             "dati inseriti qui al posto di quelli del file?")
                  .arg(shown, fieldsText(now, differ), fieldsText(mineNow, differ));
    m.theirs_ = std::move(theirs);
    return m;
}

void FirmMerge::keepTheirs(store::TvdqMemTable& mine, store::TvdqBinaryStreamFormat& format)
{
    // Set only for Other; in the remaining states `mine` stays as it is.
    if (!theirs_)
        return;
    const std::vector<std::uint8_t> bytes = store::saveToBytes(*theirs_);
    store::loadFromBytes(mine, bytes, format, report::localPath(path_).string());
}

} // namespace folder

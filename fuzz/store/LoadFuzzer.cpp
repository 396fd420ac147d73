// Feeds arbitrary bytes to the table file reader. Whatever happens, the table must stay usable,
// and a table that loaded must save, load back and save again to the same bytes.

#include "store/TableFile.h"
#include "store/TvdqBinaryStreamFormat.h"
#include "store/TableSchemas.h"
#include "store/TvdqMemTable.h"

#include <cstdlib>

namespace {

void readEverything(store::TvdqMemTable& t)
{
    for (t.first(); !t.eof(); t.next())
        for (int f = 0; f < t.fieldCount(); ++f) (void)t.field(f).asString();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    store::TvdqMemTable table("TabellaClienti", store::clientiFields());
    store::TvdqBinaryStreamFormat format;
    bool loaded = true;
    try {
        store::loadFromBytes(table, {data, size}, format);
    } catch (const store::Error&) {
        loaded = false;
    }
    readEverything(table);
    const auto saved = store::saveToBytes(table);   // a failed load still leaves an open table

    if (loaded) {
        store::TvdqMemTable again("TabellaClienti", store::clientiFields());
        store::loadFromBytes(again, saved, format);   // throws, and so fails, if our own file is unreadable
        if (store::saveToBytes(again) != saved) std::abort();
    }
    table.append();
    table.post();
    return 0;
}

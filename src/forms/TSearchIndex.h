#pragma once

// Finding a customer: the text of the searched fields (name, address, town, telephone) of every
// row, folded to lower case without accents, held in one buffer and kept in step with the table
// through its observer calls, so that a search step reads no table cell.

#include "store/TvdqMemTable.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TSearchIndex : private store::TableObserver {
public:
    explicit TSearchIndex(store::TvdqMemTable& table);
    ~TSearchIndex() override;
    TSearchIndex(const TSearchIndex&) = delete;
    TSearchIndex& operator=(const TSearchIndex&) = delete;

    // Reads up to `rows` more rows of the table; true when every row is read.
    bool buildSome(int rows);

    // The typed text as the index holds it: Windows-1252 bytes, folded.
    static std::string foldedNeedle(const std::string& storeBytes);

    // The first row from `start` on, wrapping round, whose searched text contains `needle`
    // (folded); -1 when none does or the needle is empty.
    int find(std::string_view needle, int start);

private:
    struct Entry {
        std::uint64_t at;
        std::uint32_t size;
    };

    Entry append(int row);
    void rowInserted(int row) override;
    void rowRemoved(int row) override;
    void rowChanged(int row) override;
    void reset() override;
    void compactIfWasteful();
    void compact();   // rows back in table order, nothing left unused

    store::TvdqMemTable& table_;
    std::string text_;            // the rows' folded texts, each field ended by a 0 byte
    std::vector<Entry> rows_;     // rows read so far, in table order
    std::size_t unused_ = 0;      // bytes of text_ left behind by changed or removed rows
    bool ordered_ = true;         // rows lie in table order in text_
    std::vector<int> fields_;     // field numbers of the searched fields, taken at each reset
};

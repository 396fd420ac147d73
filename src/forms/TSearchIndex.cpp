#include "forms/TSearchIndex.h"

#include "ui/Text.h"
#include "report/Cp1252.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {
constexpr const char* searchedFields[] = {"Denominazione", "Indirizzo", "Comune", "Telefono"};
} // namespace

TSearchIndex::TSearchIndex(store::TvdqMemTable& table) : table_(table)
{
    table_.addObserver(this);
    reset();
}

TSearchIndex::~TSearchIndex()
{
    table_.removeObserver(this);
}

std::string TSearchIndex::foldedNeedle(const std::string& storeBytes)
{
    std::string folded(storeBytes);
    for (char& c : folded)
        c = char(ui::searchFold(static_cast<unsigned char>(c)));
    return folded;
}

TSearchIndex::Entry TSearchIndex::append(int row)
{
    const std::size_t at = text_.size();
    for (const int field : fields_) {
        if (field >= 0 && !table_.isNullAt(row, field)) {
            // As the boxes show it: a tab or a line break another program wrote is one space.
            std::string value = table_.asStringAt(row, field);
            if (value.find_first_of("\t\r\n") != std::string::npos)
                value = ui::oneLine(value);
            const std::size_t from = text_.size();
            text_ += value;
            for (std::size_t i = from; i < text_.size(); ++i)
                text_[i] = char(ui::searchFold(static_cast<unsigned char>(text_[i])));
        }
        text_ += '\0';   // a match never runs from one field into the next
    }
    return {at, std::uint32_t(text_.size() - at)};
}

bool TSearchIndex::buildSome(int rows)
{
    const int count = table_.recordCount();
    const int end = int(std::min<std::int64_t>(count, std::int64_t(rows_.size()) + rows));
    for (int row = int(rows_.size()); row < end; ++row)
        rows_.push_back(append(row));
    return int(rows_.size()) == count;
}

int TSearchIndex::find(std::string_view needle, int start)
{
    if (needle.empty() || needle.find('\0') != std::string_view::npos)
        return -1;
    buildSome(std::numeric_limits<int>::max());
    const int count = int(rows_.size());
    if (count == 0)
        return -1;
    if (!ordered_ || unused_ > 0)
        compact();   // rows in table order, one after the other, for the one pass below
    start = std::clamp(start, 0, count - 1);
    const std::size_t from = std::size_t(rows_[std::size_t(start)].at);
    // A match never spans two rows (each field ends with a 0 byte), so the buffer is searched
    // as a whole, from the start row to the end, then from the beginning up to it.
    const auto search = [&](std::size_t begin, std::size_t end) -> int {
        if (end - begin < needle.size())
            return -1;
        const void* hit = memmem(text_.data() + begin, end - begin, needle.data(), needle.size());
        if (!hit)
            return -1;
        const std::uint64_t at = std::uint64_t(static_cast<const char*>(hit) - text_.data());
        const auto row = std::upper_bound(rows_.begin(), rows_.end(), at,
                                          [](std::uint64_t offset, const Entry& e) { return offset < e.at; });
        return int(row - rows_.begin()) - 1;
    };
    if (const int row = search(from, text_.size()); row >= 0)
        return row;
    return search(0, from);
}

void TSearchIndex::rowInserted(int row)
{
    // Rows past those read so far are read in their turn.
    if (row <= int(rows_.size())) {
        ordered_ = ordered_ && row == int(rows_.size());   // its text goes at the end of the buffer
        rows_.insert(rows_.begin() + row, append(row));
    }
}

void TSearchIndex::rowRemoved(int row)
{
    if (row < int(rows_.size())) {
        unused_ += rows_[std::size_t(row)].size;
        rows_.erase(rows_.begin() + row);
        compactIfWasteful();
    }
}

void TSearchIndex::rowChanged(int row)
{
    if (row < int(rows_.size())) {
        unused_ += rows_[std::size_t(row)].size;
        rows_[std::size_t(row)] = append(row);
        ordered_ = ordered_ && row + 1 == int(rows_.size());
        compactIfWasteful();
    }
}

void TSearchIndex::reset()
{
    text_.clear();
    text_.shrink_to_fit();
    rows_.clear();
    rows_.shrink_to_fit();
    unused_ = 0;
    ordered_ = true;
    fields_.clear();
    for (const char* name : searchedFields)
        fields_.push_back(table_.findField(name));
}

void TSearchIndex::compactIfWasteful()
{
    if (unused_ >= 4096 && unused_ >= text_.size() / 2)
        compact();
}

void TSearchIndex::compact()
{
    std::string packed;
    packed.reserve(text_.size() - unused_);
    for (Entry& e : rows_) {
        const std::uint64_t at = packed.size();
        packed.append(text_, std::size_t(e.at), e.size);
        e.at = at;
    }
    text_ = std::move(packed);
    unused_ = 0;
    ordered_ = true;
}

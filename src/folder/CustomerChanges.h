#pragma once

// What this copy changed in the customer table since its file was last read or written: the rows
// added, the rows changed or deleted with the values they had in the file. A save writes them;
// when someone else saved the file meanwhile, they are applied again to the file as it now is.

#include "folder/RowValues.h"

#include "store/TvdqMemTable.h"

#include <functional>
#include <map>
#include <vector>

namespace folder {

class CustomerChanges : private store::TableObserver {
public:
    explicit CustomerChanges(store::TvdqMemTable& table);
    ~CustomerChanges() override;
    CustomerChanges(const CustomerChanges&) = delete;
    CustomerChanges& operator=(const CustomerChanges&) = delete;

    // The table now holds what its file holds: nothing is changed any more.
    void clear();
    bool any() const { return any_; }
    // Called whenever any() may have changed.
    void setOnChange(std::function<void()> f) { onChange_ = std::move(f); }

    // The rows of the file as last read or written, by their place in it.
    int fileRows() const { return fileRows_; }
    // Where a row of the table was in the file; -1 for a row added since.
    int fileRowOf(int row) const { return origin_[std::size_t(row)]; }
    // The file's values of its rows changed or deleted since (by place in the file).
    const std::map<int, RowValues>& before() const { return before_; }

private:
    void rowInserted(int row) override;
    void rowAboutToBeRemoved(int row) override;
    void rowRemoved(int row) override;
    void rowAboutToChange(int row) override;
    void rowChanged(int row) override;
    void reset() override;

    void keepBefore(int row);
    void changed();

    store::TvdqMemTable& table_;
    std::vector<int> origin_;
    std::map<int, RowValues> before_;
    int fileRows_ = 0;
    bool any_ = false;
    std::function<void()> onChange_;
};

} // namespace folder

#pragma once

// The pages of a report as the preview, the printer, the PDF writer and prepared-report files read
// them: built all at once, opened from a file, or built one by one as they are first needed.

#include "report/PreparedReport.h"

#include <QSizeF>
#include <QString>

#include <stdexcept>
#include <vector>

namespace report {

// The progress window shown while pages are built.
class BuildProgress {
public:
    virtual ~BuildProgress() = default;
    virtual bool pageDone(int pagesSoFar) = 0;   // false: the user cancelled; the build stops after this step
    // Asked often while a page is being filled (for every object and variable), so that a
    // cancel is seen inside one long page too; false: the user cancelled. Must be cheap.
    virtual bool stillWanted() { return true; }
};

// A build that failed: the engine has shown its error box already, and the source gives no
// more pages.
class BuildFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class PageSource {
public:
    virtual ~PageSource() = default;

    virtual QString title() const = 0;
    virtual int pageCount() const = 0;
    // A page's size, without building it.
    virtual QSizeF pageSize(int index) const = 0;
    // Every page as large as the first: a view lays them out without asking each.
    virtual bool sameSize() const = 0;
    virtual bool isBuilt(int index) const = 0;
    virtual int builtCount() const = 0;
    // True while a build runs (a window may repaint meanwhile, and must not start another).
    virtual bool building() const { return false; }

    // Builds the pages of `indexes` (0-based) that are not built yet, telling `progress` of each.
    // False when the progress window's Cancel stopped it; the pages finished so far stay.
    // Throws BuildFailed when the build fails (the pages are then gone).
    virtual bool build(const std::vector<int>& indexes, BuildProgress* progress = nullptr) = 0;

    // The page, built first when it is not yet. Throws std::out_of_range for a page that does not
    // exist, BuildFailed as build().
    const PreparedPage& page(int index);

    // Lets a page go that was built for one use only (a PDF of pages nobody looked at): it is
    // built again when asked for. Pages held whole stay.
    virtual void release(int /*index*/) {}

    // What firstPageMayHold() returns when `progress` was cancelled.
    static constexpr int stopped = -2;
    // The first page from `from` on whose texts may hold `needle` (-1: none), told more cheaply
    // than by building every page where the source can; the page named is then built and searched
    // as any other. A source that cannot tell names `from`. Throws as page().
    virtual int firstPageMayHold(int from, const QString& needle, Qt::CaseSensitivity /*cs*/,
                                 BuildProgress* /*progress*/)
    {
        return needle.isEmpty() || from < 0 || from >= pageCount() ? -1 : from;
    }

    // The row of the main data set that starts the page (its PreparedPage::row), without building
    // it where the source can tell it from the rows alone. Throws as page().
    virtual int rowOf(int index) { return page(index).row; }

protected:
    virtual const PreparedPage& builtPage(int index) const = 0;
};

// The pages of a prepared report that holds them all.
class ReadyPages final : public PageSource {
public:
    explicit ReadyPages(const PreparedReport& report) : report_(&report) {}

    const PreparedReport& report() const { return *report_; }

    QString title() const override { return report_->title; }
    int pageCount() const override { return int(report_->pages.size()); }
    QSizeF pageSize(int index) const override { return report_->pages.at(std::size_t(index)).sizeMm; }
    bool sameSize() const override;
    bool isBuilt(int) const override { return true; }
    int builtCount() const override { return pageCount(); }
    bool build(const std::vector<int>&, BuildProgress*) override { return true; }

protected:
    const PreparedPage& builtPage(int index) const override { return report_->pages.at(std::size_t(index)); }

private:
    const PreparedReport* report_;
};

// 0 to count - 1: every page of a report.
std::vector<int> pageIndexes(int count);

} // namespace report

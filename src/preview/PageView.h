#pragma once

#include "report/FindText.h"
#include "report/PageSource.h"

#include <QAbstractScrollArea>

#include <optional>
#include <vector>

namespace preview {

// How the preview scales its pages.
struct Zoom {
    enum Mode { Percent, PageWidth, WholePage, TwoPages };
    Mode mode = Percent;
    int percent = 100;   // for Percent
    friend bool operator==(const Zoom&, const Zoom&) = default;
};

// The pages of a report one under the other (or two side by side), painted straight from the
// display list at the screen's resolution. Only the pages in sight are painted, and built when
// they are not yet; pages of one size are laid out by arithmetic, so a report of a million pages
// opens and scrolls as fast as one of ten.
class PageView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit PageView(QWidget* parent = nullptr);

    // Not owned; nullptr for none. Shows `page` (0-based) first.
    void setPages(report::PageSource* pages, int page = 0);
    report::PageSource* pages() const { return pages_; }
    int pageCount() const;

    void setZoom(Zoom zoom);
    Zoom zoom() const { return zoom_; }
    double pixelsPerMm() const { return scale_; }   // the effective scale, in logical pixels
    int effectivePercent() const;

    int currentPage() const { return current_; }    // 0-based; -1 without pages
    int columns() const { return zoom_.mode == Zoom::TwoPages ? 2 : 1; }   // pages side by side
    void goToPage(int page);

    void setHighlight(std::optional<report::TextHit> hit);   // scrolls it into view
    std::optional<report::TextHit> highlight() const { return highlight_; }

    // Where a page lies in the scrolled content, in logical pixels (for tests and the bench).
    QRectF pageRect(int page) const;
    // How far the content is scrolled down, in logical pixels.
    double scrollY() const;

signals:
    void currentPageChanged(int page);
    void zoomChanged();
    void zoomStep(int direction);   // Ctrl+wheel: +1 in, -1 out
    void buildFailed();             // a page in sight could not be built (the engine said why)
    void painted();                 // the pages in sight are drawn

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void wheelEvent(QWheelEvent*) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void relayout();
    void updateScrollBars();
    void scrollToY(double y);
    int rowAt(double y) const;
    int rowCount() const;
    double rowTop(int row) const;     // row == rowCount(): the content height
    double rowWidth(int row) const;
    void setCurrent(int page);

    report::PageSource* pages_ = nullptr;
    Zoom zoom_;
    double scale_ = 1;                // logical pixels per mm
    bool sameSize_ = true;            // every page as large as the first: rows by arithmetic
    QSizeF pageMm_;                   // the size of each page when they are all one size
    std::vector<double> rowTop_;      // otherwise: rows + 1 entries; the last is the content height
    std::vector<double> rowWidth_;
    double contentWidth_ = 0;
    double yStep_ = 1;                // content pixels per step of the vertical scroll bar
    int current_ = -1;
    bool scrolling_ = false;          // a scroll made by goToPage keeps its page current
    std::optional<report::TextHit> highlight_;
};

} // namespace preview

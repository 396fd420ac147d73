/*
 * Lays out a report's pages in a scrolling view, paints those in sight and keeps track of the
 * current one. relayout() derives the scale from the zoom mode and the viewport, then the row
 * positions and scroll bar ranges; pageRect() and rowAt() translate between pages and content
 * pixels for scrolling and painting. Layout works in content pixels, page items in millimetres,
 * and scale_ joins the two. Anything that changes the pages, the zoom or the viewport has to go
 * through relayout() before positions are used. Scrolling by the user picks the current page,
 * while scrolling done by the view itself holds scrolling_ set so that it does not.
 */
#include "preview/PageView.h"

#include "report/Overloaded.h"
#include "report/PageRenderer.h"

#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace preview {

using namespace report;

namespace {

constexpr double gap = 16;   // logical pixels around and between pages

// The item's box in millimetres from the page's corner. A line may run leftwards or upwards, which
// would give a negative width or height, hence normalized().
QRectF itemBox(const PageItem& item)
{
    return std::visit(report::Overloaded{[](const TextItem& t) { return t.box; },
                                         [](const RectItem& r) { return r.box; },
                                         [](const ImageItem& i) { return i.box; },
                                         [](const LineItem& l) { return QRectF(l.line.p1(), l.line.p2()).normalized(); }},
                      item);
}

} // namespace

PageView::PageView(QWidget* parent) : QAbstractScrollArea(parent)
{
    setObjectName(QStringLiteral("PreviewPages"));
    setAccessibleName(QStringLiteral("Pagine"));
    setFocusPolicy(Qt::StrongFocus);
    // Always there, so that fitting the page width cannot make it come and go.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Qt clears nothing before a paint, so paintEvent() must cover the whole viewport itself, as
    // its first fill does.
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
}

// The highlight goes because it names a page and item of the previous source. The signal is
// emitted here because current_ is already set when goToPage() runs, so setCurrent() sees no
// change and stays silent, even though the pages are new.
void PageView::setPages(PageSource* pages, int page)
{
    pages_ = pages;
    highlight_.reset();
    current_ = pageCount() > 0 ? std::clamp(page, 0, pageCount() - 1) : -1;
    relayout();
    goToPage(current_);
    emit currentPageChanged(current_);
}

int PageView::pageCount() const
{
    return pages_ ? pages_->pageCount() : 0;
}

void PageView::setZoom(Zoom zoom)
{
    zoom.percent = std::clamp(zoom.percent, 10, 800);
    zoom_ = zoom;
    // relayout() changes the scroll bar ranges, which can scroll the view and make another page
    // current; the page to return to is therefore noted first.
    const int keep = current_;
    relayout();
    goToPage(keep);
    emit zoomChanged();
}

int PageView::effectivePercent() const
{
    // The reverse of the Percent case in relayout(): at 96 dpi, 100% is 96 / 25.4 = 3.78 pixels
    // per mm, so a scale of 1.89 reads as 50.
    return int(std::lround(scale_ / (logicalDpiX() / 25.4) * 100));
}

void PageView::relayout()
{
    const int n = pageCount();
    QSizeF largest(210, 297);
    sameSize_ = n == 0 || pages_->sameSize();
    pageMm_ = n > 0 ? pages_->pageSize(0) : largest;
    if (sameSize_) {
        largest = pageMm_;
    } else {
        largest = {0, 0};
        // Width and height are taken separately: a 210 x 297 and a 297 x 210 page give 297 x 297,
        // so that both fit.
        for (int p = 0; p < n; ++p)
            largest = largest.expandedTo(pages_->pageSize(p));
    }
    const double width = std::max(1.0, viewport()->width() - 2 * gap);
    const double height = std::max(1.0, viewport()->height() - 2 * gap);
    switch (zoom_.mode) {
    case Zoom::Percent:
        scale_ = zoom_.percent / 100.0 * logicalDpiX() / 25.4;
        break;
    case Zoom::PageWidth:
        scale_ = width / largest.width();
        break;
    case Zoom::WholePage:
        scale_ = std::min(width / largest.width(), height / largest.height());
        break;
    case Zoom::TwoPages:
        // Two pages need a third gap, between them. A viewport of 1000 x 700 leaves 968 x 668; for
        // 210 x 297 pages the width allows 952 / 420 = 2.27 and the height 668 / 297 = 2.25, so
        // the height decides.
        scale_ = std::min((width - gap) / (2 * largest.width()), height / largest.height());
        break;
    }
    // In a very small window the two-page width turns negative; the floor keeps the scale
    // positive.
    scale_ = std::max(scale_, 0.1);

    const int cols = columns();
    const int rows = rowCount();
    rowTop_.clear();
    rowWidth_.clear();
    contentWidth_ = 0;
    if (sameSize_) {
        // No row is wider than the first, since only the last one can hold fewer pages.
        contentWidth_ = rows > 0 ? rowWidth(0) : 0;
    } else {
        // Rows 100 and 200 pixels high give the tops 16, 132 and 348, the last being the content
        // height with its closing gap.
        rowTop_.assign(std::size_t(rows) + 1, gap);
        rowWidth_.assign(std::size_t(rows), 0);
        for (int r = 0; r < rows; ++r) {
            double h = 0, w = 0;
            for (int c = 0; c < cols && r * cols + c < n; ++c) {
                const QSizeF size = pages_->pageSize(r * cols + c) * scale_;
                h = std::max(h, size.height());
                w += (c ? gap : 0) + size.width();
            }
            rowWidth_[std::size_t(r)] = w;
            contentWidth_ = std::max(contentWidth_, w);
            rowTop_[std::size_t(r) + 1] = rowTop_[std::size_t(r)] + h + gap;
        }
    }
    updateScrollBars();
    viewport()->update();
}

// A scroll bar counts in int: content taller than a billion pixels scrolls in steps of several
// pixels, so that its end can still be reached. Wider content than that is cut.
void PageView::updateScrollBars()
{
    constexpr double kLongest = 1 << 30;
    const double contentHeight = rowCount() == 0 ? 0 : rowTop(rowCount());
    const QSize vp = viewport()->size();
    const double below = std::max(0.0, std::ceil(contentHeight) - vp.height());
    // With 3 billion pixels below the view, 3e9 / 2^30 is 2.8, so each step moves 3 pixels and the
    // range is 1 billion.
    yStep_ = below > kLongest ? std::ceil(below / kLongest) : 1;
    verticalScrollBar()->setRange(0, int(std::ceil(below / yStep_)));
    verticalScrollBar()->setPageStep(std::max(1, int(vp.height() / yStep_)));
    verticalScrollBar()->setSingleStep(std::max(1, int(40 / yStep_)));
    const double beside = std::max(0.0, std::ceil(contentWidth_ + 2 * gap) - vp.width());
    horizontalScrollBar()->setRange(0, int(std::min(beside, kLongest)));
    horizontalScrollBar()->setPageStep(vp.width());
    horizontalScrollBar()->setSingleStep(40);
}

double PageView::scrollY() const
{
    return verticalScrollBar()->value() * yStep_;
}

// Rounded down the view would show a sliver of the page above, and build it to paint it.
void PageView::scrollToY(double y)
{
    const double value = std::clamp(std::ceil(y / yStep_), 0.0, double(verticalScrollBar()->maximum()));
    verticalScrollBar()->setValue(int(value));
}

QRectF PageView::pageRect(int page) const
{
    if (page < 0 || page >= pageCount())
        return {};
    const int cols = columns();
    const int row = page / cols;
    // Rows are centred in the wider of viewport and content: narrow content sits in the middle of
    // the window, and the widest row of wide content starts one gap from the left.
    const double area = std::max(double(viewport()->width()), contentWidth_ + 2 * gap);
    double x = (area - rowWidth(row)) / 2;
    for (int p = row * cols; p < page; ++p)
        x += pages_->pageSize(p).width() * scale_ + gap;
    return QRectF(QPointF(x, rowTop(row)), pages_->pageSize(page) * scale_);
}

int PageView::rowCount() const
{
    // Rounded up: 5 pages in two columns make 3 rows, and no pages make none.
    return (pageCount() + columns() - 1) / columns();
}

double PageView::rowTop(int row) const
{
    if (!sameSize_)
        return rowTop_[std::size_t(row)];
    return gap + row * (pageMm_.height() * scale_ + gap);
}

double PageView::rowWidth(int row) const
{
    if (!sameSize_)
        return rowWidth_[std::size_t(row)];
    const int inRow = std::min(columns(), pageCount() - row * columns());
    return inRow * pageMm_.width() * scale_ + (inRow - 1) * gap;
}

// The row whose top is the last one at or above y, so the gap under a row counts as that row.
// Positions above the first row or below the last give the nearest row; without pages the result
// is -1.
int PageView::rowAt(double y) const
{
    const int rows = rowCount();
    if (rows < 1)
        return -1;
    if (sameSize_)
        return int(std::clamp(std::floor((y - gap) / (pageMm_.height() * scale_ + gap)), 0.0, double(rows - 1)));
    // The closing entry is no row and stays out of the search. With tops 16, 132 and 348, y = 140
    // gives row 1, and y = 10 gives -1, which is raised to 0.
    const auto last = rowTop_.end() - 1;
    const auto it = std::upper_bound(rowTop_.begin(), last, y);
    return std::clamp(int(it - rowTop_.begin()) - 1, 0, rows - 1);
}

void PageView::setCurrent(int page)
{
    page = pageCount() ? std::clamp(page, 0, pageCount() - 1) : -1;
    if (page == current_)
        return;
    // Stored before the signal, so that a receiver asking currentPage() gets the new page.
    current_ = page;
    emit currentPageChanged(page);
}

void PageView::goToPage(int page)
{
    if (pageCount() == 0)
        return;
    page = std::clamp(page, 0, pageCount() - 1);
    setCurrent(page);
    // Near the end of the report the bar may stop before the page reaches the top of the view;
    // without the flag scrollContentsBy() would then make a different page current.
    scrolling_ = true;
    scrollToY(pageRect(page).top() - gap);
    scrolling_ = false;
    viewport()->update();
}

void PageView::setHighlight(std::optional<TextHit> hit)
{
    highlight_ = hit;
    // Nothing is built here: a hit on a page not built yet is kept for painting but not scrolled
    // to.
    if (hit && hit->page >= 0 && hit->page < pageCount() && pages_->isBuilt(hit->page)) {
        const auto& items = pages_->page(hit->page).items;
        const QRectF page = pageRect(hit->page);
        QRectF box = page;
        // An item index outside the page's list makes the whole page the target.
        if (hit->item >= 0 && std::size_t(hit->item) < items.size()) {
            const QRectF mm = itemBox(items[std::size_t(hit->item)]);
            box = QRectF(page.topLeft() + mm.topLeft() * scale_, mm.size() * scale_);
        }
        setCurrent(hit->page);
        scrolling_ = true;
        const QSize vp = viewport()->size();
        const QRectF seen(horizontalScrollBar()->value(), scrollY(), vp.width(), vp.height());
        if (!seen.contains(box)) {
            // Centred; a box wider or taller than the view shows its start, where text begins.
            auto place = [](double start, double length, double view) {
                // In a view of 600, a box at 1000 that is 20 long scrolls to 710; one that is 900
                // long scrolls to 984, a gap before its start.
                return length < view ? start + length / 2 - view / 2 : start - gap;
            };
            scrollToY(place(box.top(), box.height(), vp.height()));
            horizontalScrollBar()->setValue(int(std::clamp(place(box.left(), box.width(), vp.width()), 0.0,
                                                           double(horizontalScrollBar()->maximum()))));
        }
        scrolling_ = false;
    }
    viewport()->update();
}

// Painting can build: a page in sight that is not ready is built by page() on the way. painted()
// is emitted only when the loop reaches its end, not after a failed build or with no pages.
void PageView::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), QColor(0x70, 0x74, 0x78));
    const int n = pageCount();
    if (n == 0)
        return;
    const double dx = horizontalScrollBar()->value();
    const double dy = scrollY();
    const int cols = columns();
    const int firstRow = rowAt(dy);
    const int lastRow = rowAt(dy + viewport()->height());
    for (int p = firstRow * cols; p < std::min(n, (lastRow + 1) * cols); ++p) {
        const QRectF rect = pageRect(p).translated(-dx, -dy);
        if (!rect.intersects(viewport()->rect()))
            continue;   // the row above reaches into sight by its gap alone
        // The shadow only where it shows, beside and below the page: blending a whole page's
        // area that the page then covers costs as much as a third of drawing the page.
        const QColor shadow(0, 0, 0, 90);
        painter.fillRect(QRectF(rect.right(), rect.top() + 3, 3, rect.height()), shadow);
        painter.fillRect(QRectF(rect.left() + 3, rect.bottom(), rect.width() - 3, 3), shadow);
        painter.fillRect(rect, Qt::white);
        // A page comes into sight while another build lets events through: it waits for the
        // next paint.
        if (!pages_->isBuilt(p) && pages_->building())
            continue;
        const PreparedPage* page = nullptr;
        try {
            page = &pages_->page(p);
        } catch (const std::exception&) {
            emit buildFailed();
            return;
        }
        paintPage(painter, *page, rect);
        if (highlight_ && highlight_->page == p) {
            const auto& items = page->items;
            if (highlight_->item >= 0 && std::size_t(highlight_->item) < items.size()) {
                const QRectF mm = itemBox(items[std::size_t(highlight_->item)]);
                const QRectF box(rect.topLeft() + mm.topLeft() * scale_, mm.size() * scale_);
                painter.setPen(QPen(QColor(0xd0, 0x70, 0x00), 2));
                painter.setBrush(QColor(0xff, 0xc8, 0x00, 80));
                painter.drawRect(box.adjusted(-2, -2, 2, 2));
            }
        }
    }
    emit painted();
}

void PageView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    const int keep = current_;
    // At a fixed percentage the scale does not depend on the window, so the scroll position is
    // left alone; a fitted scale moves every page, and the current one has to be found again.
    relayout();
    if (zoom_.mode != Zoom::Percent) {
        goToPage(keep);
        // A fitted scale follows the window's size; whoever shows the scale must hear of it.
        emit zoomChanged();
    }
}

void PageView::wheelEvent(QWheelEvent* event)
{
    if (event->modifiers() & Qt::ControlModifier) {
        const int delta = event->angleDelta().y();
        if (delta != 0)
            emit zoomStep(delta > 0 ? 1 : -1);
        // Accepted without calling the base class, so that Ctrl+wheel zooms and does not scroll as
        // well.
        event->accept();
        return;
    }
    QAbstractScrollArea::wheelEvent(event);
}

// Called by the scroll area whenever a bar's value changes. The viewport is repainted whole, not
// shifted.
void PageView::scrollContentsBy(int, int)
{
    viewport()->update();
    if (scrolling_ || pageCount() == 0)
        return;
    QScrollBar* bar = verticalScrollBar();
    // At the very bottom the last page is current even if its top never reaches the top of the
    // view. The test for a maximum above 0 keeps content that fits entirely from naming the last
    // page. Otherwise the row one gap below the upper edge counts, which is where goToPage() puts
    // a page's top.
    if (bar->maximum() > 0 && bar->value() == bar->maximum())
        setCurrent(pageCount() - 1);
    else
        setCurrent(rowAt(scrollY() + gap) * columns());
}

} // namespace preview

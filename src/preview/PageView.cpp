#include "preview/PageView.h"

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

QRectF itemBox(const PageItem& item)
{
    if (const auto* t = std::get_if<TextItem>(&item))
        return t->box;
    if (const auto* r = std::get_if<RectItem>(&item))
        return r->box;
    if (const auto* i = std::get_if<ImageItem>(&item))
        return i->box;
    if (const auto* l = std::get_if<LineItem>(&item))
        return QRectF(l->line.p1(), l->line.p2()).normalized();
    return {};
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
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
}

void PageView::setReport(const PreparedReport* report)
{
    report_ = report;
    highlight_.reset();
    current_ = pageCount() > 0 ? 0 : -1;
    relayout();
    goToPage(0);
    emit currentPageChanged(current_);
}

int PageView::pageCount() const
{
    return report_ ? int(report_->pages.size()) : 0;
}

void PageView::setZoom(Zoom zoom)
{
    zoom.percent = std::clamp(zoom.percent, 10, 800);
    zoom_ = zoom;
    const int keep = current_;
    relayout();
    goToPage(keep);
    emit zoomChanged();
}

int PageView::effectivePercent() const
{
    return int(std::lround(scale_ / (logicalDpiX() / 25.4) * 100));
}

void PageView::relayout()
{
    const int n = pageCount();
    QSizeF largest(210, 297);
    if (n > 0) {
        largest = {0, 0};
        for (const PreparedPage& page : report_->pages)
            largest = largest.expandedTo(page.sizeMm);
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
        scale_ = std::min((width - gap) / (2 * largest.width()), height / largest.height());
        break;
    }
    scale_ = std::max(scale_, 0.1);

    const int cols = columns();
    const int rows = (n + cols - 1) / cols;
    rowTop_.assign(std::size_t(rows) + 1, gap);
    rowWidth_.assign(std::size_t(rows), 0);
    contentWidth_ = 0;
    for (int r = 0; r < rows; ++r) {
        double h = 0, w = 0;
        for (int c = 0; c < cols && r * cols + c < n; ++c) {
            const QSizeF size = report_->pages[std::size_t(r * cols + c)].sizeMm * scale_;
            h = std::max(h, size.height());
            w += (c ? gap : 0) + size.width();
        }
        rowWidth_[std::size_t(r)] = w;
        contentWidth_ = std::max(contentWidth_, w);
        rowTop_[std::size_t(r) + 1] = rowTop_[std::size_t(r)] + h + gap;
    }
    updateScrollBars();
    viewport()->update();
}

// A scroll bar counts in int: content taller than a billion pixels scrolls in steps of several
// pixels, so that its end can still be reached. Wider content than that is cut.
void PageView::updateScrollBars()
{
    constexpr double kLongest = 1 << 30;
    const double contentHeight = rowTop_.empty() ? 0 : rowTop_.back();
    const QSize vp = viewport()->size();
    const double below = std::max(0.0, std::ceil(contentHeight) - vp.height());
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

void PageView::scrollToY(double y)
{
    const double value = std::clamp(std::trunc(y / yStep_), 0.0, double(verticalScrollBar()->maximum()));
    verticalScrollBar()->setValue(int(value));
}

QRectF PageView::pageRect(int page) const
{
    if (page < 0 || page >= pageCount())
        return {};
    const int cols = columns();
    const std::size_t row = std::size_t(page / cols);
    const double area = std::max(double(viewport()->width()), contentWidth_ + 2 * gap);
    double x = (area - rowWidth_[row]) / 2;
    for (int p = int(row) * cols; p < page; ++p)
        x += report_->pages[std::size_t(p)].sizeMm.width() * scale_ + gap;
    return QRectF(QPointF(x, rowTop_[row]), report_->pages[std::size_t(page)].sizeMm * scale_);
}

int PageView::rowAt(double y) const
{
    if (rowTop_.size() < 2)
        return -1;
    const auto last = rowTop_.end() - 1;
    const auto it = std::upper_bound(rowTop_.begin(), last, y);
    return std::clamp(int(it - rowTop_.begin()) - 1, 0, int(rowTop_.size()) - 2);
}

void PageView::setCurrent(int page)
{
    page = pageCount() ? std::clamp(page, 0, pageCount() - 1) : -1;
    if (page == current_)
        return;
    current_ = page;
    emit currentPageChanged(page);
}

void PageView::goToPage(int page)
{
    if (pageCount() == 0)
        return;
    page = std::clamp(page, 0, pageCount() - 1);
    setCurrent(page);
    scrolling_ = true;
    scrollToY(pageRect(page).top() - gap);
    scrolling_ = false;
    viewport()->update();
}

void PageView::setHighlight(std::optional<TextHit> hit)
{
    highlight_ = hit;
    if (hit && hit->page >= 0 && hit->page < pageCount()) {
        const auto& items = report_->pages[std::size_t(hit->page)].items;
        const QRectF page = pageRect(hit->page);
        QRectF box = page;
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
        painter.fillRect(rect.translated(3, 3), QColor(0, 0, 0, 90));
        painter.fillRect(rect, Qt::white);
        paintPage(painter, report_->pages[std::size_t(p)], rect);
        if (highlight_ && highlight_->page == p) {
            const auto& items = report_->pages[std::size_t(p)].items;
            if (highlight_->item >= 0 && std::size_t(highlight_->item) < items.size()) {
                const QRectF mm = itemBox(items[std::size_t(highlight_->item)]);
                const QRectF box(rect.topLeft() + mm.topLeft() * scale_, mm.size() * scale_);
                painter.setPen(QPen(QColor(0xd0, 0x70, 0x00), 2));
                painter.setBrush(QColor(0xff, 0xc8, 0x00, 80));
                painter.drawRect(box.adjusted(-2, -2, 2, 2));
            }
        }
    }
}

void PageView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    const int keep = current_;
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
        event->accept();
        return;
    }
    QAbstractScrollArea::wheelEvent(event);
}

void PageView::scrollContentsBy(int, int)
{
    viewport()->update();
    if (scrolling_ || pageCount() == 0)
        return;
    QScrollBar* bar = verticalScrollBar();
    if (bar->maximum() > 0 && bar->value() == bar->maximum())
        setCurrent(pageCount() - 1);
    else
        setCurrent(rowAt(scrollY() + gap) * columns());
}

} // namespace preview

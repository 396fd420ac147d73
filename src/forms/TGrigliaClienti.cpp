#include "forms/TGrigliaClienti.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

namespace {

// The grid's headers have a fixed thickness, set by the window, so they need no size from their
// contents. A plain header works that out at every layout of the grid: the row header from the
// marker texts of the first and last hundred rows, the column titles in a bold face that
// nothing else in the window uses; most of the cost of opening a long list.
class FixedHeader : public QHeaderView {
public:
    FixedHeader(Qt::Orientation orientation, QWidget* parent) : QHeaderView(orientation, parent)
    {
        // As a table view sets up its own headers.
        setSectionsClickable(true);
        setHighlightSections(true);
    }
    QSize sizeHint() const override
    {
        return orientation() == Qt::Vertical ? QSize(minimumWidth(), defaultSectionSize())
                                             : QSize(defaultSectionSize(), minimumHeight());
    }
};

// The indicator column shows the current row by its marker, not by the grid's selection: a
// header that follows the selection clears a flag for every row of the table at each paint, so
// that scrolling a long list would cost more than scrolling a short one. It keeps the selection
// model of its own, which stays empty.
class IndicatorHeader : public FixedHeader {
public:
    explicit IndicatorHeader(QWidget* parent) : FixedHeader(Qt::Vertical, parent) {}
    void setSelectionModel(QItemSelectionModel* selection) override
    {
        const QItemSelectionModel* own = selectionModel();
        if (selection && selection->parent() != this && own && own->parent() == this
            && own->model() == selection->model())
            return;
        QHeaderView::setSelectionModel(selection);
    }
};

} // namespace

TGrigliaClienti::TGrigliaClienti(QWidget* parent) : QTableView(parent)
{
    setHorizontalHeader(new FixedHeader(Qt::Horizontal, this));
    setVerticalHeader(new IndicatorHeader(this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setTabKeyNavigation(false);
    setShowGrid(true);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setFocusPolicy(Qt::StrongFocus);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    // The highlight stays visible while another control has the focus.
    QPalette pal = palette();
    for (auto role : {QPalette::Highlight, QPalette::HighlightedText})
        pal.setColor(QPalette::Inactive, role, pal.color(QPalette::Active, role));
    setPalette(pal);
}

int TGrigliaClienti::visibleRows() const
{
    const int rowHeight = verticalHeader()->defaultSectionSize();
    return qMax(1, viewport()->height() / qMax(1, rowHeight));
}

// The first and last rows shown whole; a row cut by the edge only when no row is whole.
int TGrigliaClienti::firstVisibleRow() const
{
    int row = rowAt(0);
    if (row < 0)
        return 0;
    const int rows = model() ? model()->rowCount() : 0;
    if (rowViewportPosition(row) < 0 && row + 1 < rows
        && rowViewportPosition(row + 1) + rowHeight(row + 1) <= viewport()->height())
        ++row;
    return row;
}

int TGrigliaClienti::lastVisibleRow() const
{
    const int rows = model() ? model()->rowCount() : 0;
    int row = rowAt(viewport()->height() - 1);
    if (row < 0)
        return rows - 1;
    if (rowViewportPosition(row) + rowHeight(row) > viewport()->height() && row > firstVisibleRow())
        --row;
    return row;
}

void TGrigliaClienti::moveToRow(int row)
{
    const int rows = model() ? model()->rowCount() : 0;
    if (rows == 0)
        return;
    row = qBound(0, row, rows - 1);
    const int column = currentIndex().isValid() ? currentIndex().column() : 0;
    const QModelIndex target = model()->index(row, column);
    selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(target);
}

void TGrigliaClienti::keyPressEvent(QKeyEvent* event)
{
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    const int row = currentIndex().isValid() ? currentIndex().row() : 0;
    const int last = model() ? model()->rowCount() - 1 : -1;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        emit enterPressed();
        return;
    case Qt::Key_Delete:
        if (ctrl)
            emit deleteRequested();
        return;
    case Qt::Key_Up:
        moveToRow(ctrl ? firstVisibleRow() : row - 1);
        return;
    case Qt::Key_Left:
        moveToRow(row - 1);
        return;
    case Qt::Key_Down:
        moveToRow(ctrl ? lastVisibleRow() : row + 1);
        return;
    case Qt::Key_Right:
        moveToRow(row + 1);
        return;
    case Qt::Key_PageUp:
        moveToRow(ctrl ? firstVisibleRow() : row - visibleRows());
        return;
    case Qt::Key_PageDown:
        moveToRow(ctrl ? lastVisibleRow() : row + visibleRows());
        return;
    case Qt::Key_Home:
        moveToRow(0);
        return;
    case Qt::Key_End:
        moveToRow(last);
        return;
    default:
        // No typing into cells, no search by letter: Tab and the rest belong to the window.
        event->ignore();
        return;
    }
}

void TGrigliaClienti::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        QTableView::mousePressEvent(event);
    else
        event->accept();
}

void TGrigliaClienti::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        QTableView::mouseReleaseEvent(event);
    else
        event->accept();
}

void TGrigliaClienti::mouseMoveEvent(QMouseEvent* event)
{
    if (event->buttons() == Qt::NoButton || (event->buttons() & Qt::LeftButton))
        QTableView::mouseMoveEvent(event);
    else
        event->accept();
}

void TGrigliaClienti::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        QTableView::mouseDoubleClickEvent(event);
    else
        event->accept();
}

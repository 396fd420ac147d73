#include "report/PageLayout.h"

namespace report {

QPageLayout pageLayoutFor(QSizeF pageMm, QPageSize::SizeMatchPolicy match)
{
    QSizeF size = pageMm;
    QPageLayout::Orientation orientation = QPageLayout::Portrait;
    if (size.width() > size.height()) {
        // A landscape page is portrait paper turned, as printers expect it.
        size.transpose();
        orientation = QPageLayout::Landscape;
    }
    return QPageLayout(QPageSize(size, QPageSize::Millimeter, QString(), match), orientation,
                       QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
}

} // namespace report

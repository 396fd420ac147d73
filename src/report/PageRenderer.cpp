#include "report/PageRenderer.h"

#include "report/TextLayout.h"

#include <QFont>
#include <QPaintDevice>
#include <QPainter>
#include <QPen>
#include <QTextLayout>

#include <cmath>

namespace report {

namespace {

// Pages are drawn in a fixed logical resolution, whatever the device and the zoom: the grid on
// which text is laid out (TextLayout), where rounding glyph advances to whole pixels costs
// nothing visible; the painter scales the result onto the device.
constexpr double layoutDpi = 1200;

struct Units {
    double perMm;
    QRectF rect(const QRectF& mm) const
    {
        return {mm.x() * perMm, mm.y() * perMm, mm.width() * perMm, mm.height() * perMm};
    }
    QPointF point(const QPointF& mm) const { return mm * perMm; }
    double length(double mm) const { return mm * perMm; }
};

// A PDF/A file cannot hold transparency, and the PDF writer then paints a translucent colour
// at full strength. Every output paints instead the solid colour that the translucent one
// shows on white paper, so the preview, the printer and the PDF agree.
QColor onPaper(const QColor& c)
{
    if (!c.isValid() || c.alpha() == 255)
        return c;
    const double a = c.alphaF();
    auto mix = [a](int v) { return int(std::lround(v * a + 255 * (1 - a))); };
    return QColor(mix(c.red()), mix(c.green()), mix(c.blue()));
}

QPen penOf(const QColor& color, double width)
{
    QPen pen(color);
    pen.setWidthF(width);
    pen.setCapStyle(Qt::SquareCap);
    pen.setJoinStyle(Qt::MiterJoin);
    return pen;
}

void paintText(QPainter& p, const Units& u, const TextItem& t)
{
    const QRectF box = u.rect(t.box);
    if (t.fill.isValid())
        p.fillRect(box, t.fill);

    if (!t.text.isEmpty()) {
        // The lines were broken and placed on the grid, the same for every device; the layout
        // draws its glyphs where the grid put them. A text of signature marks alone has none.
        const TextLines laid = layOutText(t, t.pointSize, false);
        p.setPen(t.color);
        if (laid.layout)
            laid.layout->draw(&p, u.point(laid.origin));
    }

    if (t.frame != FrameNone) {
        p.setPen(penOf(Qt::black, u.length(t.frameWidth)));
        if (t.frame & FrameLeft)
            p.drawLine(box.topLeft(), box.bottomLeft());
        if (t.frame & FrameTop)
            p.drawLine(box.topLeft(), box.topRight());
        if (t.frame & FrameRight)
            p.drawLine(box.topRight(), box.bottomRight());
        if (t.frame & FrameBottom)
            p.drawLine(box.bottomLeft(), box.bottomRight());
    }
}

} // namespace

void paintPage(QPainter& painter, const PreparedPage& page, const QRectF& target)
{
    if (page.sizeMm.isEmpty() || target.isEmpty())
        return;
    const double devicePerMm = target.width() / page.sizeMm.width();
    const double devicePerMmY = target.height() / page.sizeMm.height();
    const Units u{layoutDpi / 25.4};
    const double sx = devicePerMm / u.perMm;
    const double sy = devicePerMmY / u.perMm;

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.translate(target.topLeft());
    painter.scale(sx, sy);
    painter.setBrush(Qt::NoBrush);

    for (const PageItem& item : page.items) {
        if (const auto* t = std::get_if<TextItem>(&item)) {
            if ((t->color.isValid() && t->color.alpha() != 255) || (t->fill.isValid() && t->fill.alpha() != 255)) {
                TextItem solid = *t;
                solid.color = onPaper(t->color);
                solid.fill = onPaper(t->fill);
                paintText(painter, u, solid);
            } else {
                paintText(painter, u, *t);
            }
        } else if (const auto* l = std::get_if<LineItem>(&item)) {
            painter.setPen(penOf(onPaper(l->color), u.length(l->width)));
            painter.drawLine(QLineF(u.point(l->line.p1()), u.point(l->line.p2())));
        } else if (const auto* r = std::get_if<RectItem>(&item)) {
            const QRectF box = u.rect(r->box);
            if (r->fill.isValid())
                painter.fillRect(box, onPaper(r->fill));
            if (r->lineWidth > 0) {
                painter.setPen(penOf(onPaper(r->lineColor), u.length(r->lineWidth)));
                painter.setBrush(Qt::NoBrush);
                painter.drawRect(box);
            }
        } else if (const auto* i = std::get_if<ImageItem>(&item)) {
            if (!i->image.isNull())
                painter.drawImage(u.rect(i->box), i->image);
        }
    }
    painter.restore();
}

} // namespace report

#include "report/PageRenderer.h"

#include "report/Expression.h"
#include "report/Overloaded.h"
#include "report/TextLayout.h"

#include <QFont>
#include <QGlyphRun>
#include <QPaintDevice>
#include <QPainter>
#include <QPen>
#include <QTextLayout>

#include <algorithm>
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

// What of the page is drawn, in mm: the sheet and a little around it for the width of lines.
// Nothing beyond it shows, and a PDF/A may hold no number beyond 32 767 (693 mm in the PDF's
// 1 200ths of an inch): parts of items farther out are cut off, items wholly outside left out.
struct Sheet {
    QRectF keep;

    // Whether a rectangle (of any size, a line's even of none) reaches into the sheet.
    bool reaches(const QRectF& r) const
    {
        const QRectF n = r.normalized();
        return n.left() <= keep.right() && n.right() >= keep.left() && n.top() <= keep.bottom() && n.bottom() >= keep.top();
    }
    bool holds(const QRectF& r) const
    {
        const QRectF n = r.normalized();
        return n.left() >= keep.left() && n.right() <= keep.right() && n.top() >= keep.top() && n.bottom() <= keep.bottom();
    }
    QRectF cut(const QRectF& r) const
    {
        const QRectF n = r.normalized();
        return QRectF(QPointF(std::max(n.left(), keep.left()), std::max(n.top(), keep.top())),
                      QPointF(std::min(n.right(), keep.right()), std::min(n.bottom(), keep.bottom())));
    }
    // The part of a line inside the sheet (Liang-Barsky); false when none is.
    bool cut(QLineF& line) const
    {
        double t0 = 0, t1 = 1;
        const double dx = line.dx(), dy = line.dy();
        const double p[4] = {-dx, dx, -dy, dy};
        const double q[4] = {line.x1() - keep.left(), keep.right() - line.x1(), line.y1() - keep.top(),
                             keep.bottom() - line.y1()};
        for (int i = 0; i < 4; ++i) {
            if (p[i] == 0) {
                if (q[i] < 0)
                    return false;
                continue;
            }
            const double t = q[i] / p[i];
            if (p[i] < 0)
                t0 = std::max(t0, t);
            else
                t1 = std::min(t1, t);
            if (t0 > t1)
                return false;
        }
        line = QLineF(line.pointAt(t0), line.pointAt(t1));
        return true;
    }
};

void drawLine(QPainter& p, const Units& u, const Sheet& sheet, QLineF mm)
{
    if (sheet.cut(mm))
        p.drawLine(QLineF(u.point(mm.p1()), u.point(mm.p2())));
}

// One laid-out line whose layout stands at `originMm`: whole when it lies on the sheet, else only
// its glyphs on the sheet.
void drawTextLine(QPainter& p, const Units& u, const Sheet& sheet, const QTextLine& line, const QPointF& originMm)
{
    const QPointF origin = u.point(originMm);
    const QRectF extent(originMm + line.naturalTextRect().topLeft() / u.perMm, line.naturalTextRect().size() / u.perMm);
    if (sheet.holds(extent)) {
        line.draw(&p, origin);
        return;
    }
    if (!sheet.reaches(extent))
        return;
    for (QGlyphRun run : line.glyphRuns()) {
        const QList<quint32> glyphs = run.glyphIndexes();
        const QList<QPointF> positions = run.positions();
        QList<quint32> keptGlyphs;
        QList<QPointF> keptPositions;
        for (qsizetype g = 0; g < glyphs.size() && g < positions.size(); ++g) {
            if (sheet.keep.contains(originMm + positions[g] / u.perMm)) {
                keptGlyphs << glyphs[g];
                keptPositions << positions[g];
            }
        }
        if (keptGlyphs.isEmpty())
            continue;
        run.setGlyphIndexes(keptGlyphs);
        run.setPositions(keptPositions);
        p.drawGlyphRun(origin, run);
    }
}

// A text longer than any a build makes (a prepared report from elsewhere): laying out costs some
// 40 bytes a character, so it is laid out a piece at a time, and only down to the sheet's foot.
// Placed in its box as layOutText places a block of its lines.
void paintLongText(QPainter& p, const Units& u, const Sheet& sheet, const TextItem& t)
{
    constexpr qsizetype pieceChars = 32'768;
    const QRectF room = textRoom(t);
    const double boxHeight = room.height() * u.perMm;
    double top = room.top();
    if (t.alignment & (Qt::AlignBottom | Qt::AlignVCenter)) {
        // A block no taller than the box stands at its foot or in its middle: its height first.
        double height = 0;
        eachLineInPieces(t, pieceChars, [&](const QTextLayout&, const QTextLine& line, double pieceTop) {
            height = pieceTop + line.y() + line.height();
            return height <= boxHeight;
        });
        if (height <= boxHeight)
            top += (t.alignment & Qt::AlignBottom ? boxHeight - height : (boxHeight - height) / 2) / u.perMm;
    }
    eachLineInPieces(t, pieceChars, [&](const QTextLayout&, const QTextLine& line, double pieceTop) {
        const QPointF origin(t.box.left(), top + pieceTop / u.perMm);
        if (origin.y() + line.y() / u.perMm > sheet.keep.bottom())
            return false;   // this line and every one after it lie below the sheet
        drawTextLine(p, u, sheet, line, origin);
        return true;
    });
}

void paintText(QPainter& p, const Units& u, const Sheet& sheet, const TextItem& t)
{
    if (t.fill.isValid() && sheet.reaches(t.box))
        p.fillRect(u.rect(sheet.cut(t.box)), t.fill);

    if (t.text.size() > maxTextLength) {
        p.setPen(t.color);
        paintLongText(p, u, sheet, t);
    } else if (!t.text.isEmpty()) {
        // The lines were broken and placed on the grid, the same for every device; the layout
        // draws its glyphs where the grid put them. A text of signature marks alone has none.
        const TextLines laid = layOutText(t, t.pointSize, false);
        p.setPen(t.color);
        if (!laid.layout) {
            // Nothing visible: signature marks alone.
        } else if (sheet.holds(QRectF(laid.origin, QSizeF(t.box.width(), laid.height)))) {
            laid.layout->draw(&p, u.point(laid.origin));
        } else {
            // Reaching beyond the sheet: only the glyphs on it are drawn.
            for (int i = 0; i < laid.layout->lineCount(); ++i)
                drawTextLine(p, u, sheet, laid.layout->lineAt(i), laid.origin);
        }
    }

    if (t.frame != FrameNone) {
        p.setPen(penOf(Qt::black, u.length(t.frameWidth)));
        const QRectF& box = t.box;
        if (t.frame & FrameLeft)
            drawLine(p, u, sheet, QLineF(box.topLeft(), box.bottomLeft()));
        if (t.frame & FrameTop)
            drawLine(p, u, sheet, QLineF(box.topLeft(), box.topRight()));
        if (t.frame & FrameRight)
            drawLine(p, u, sheet, QLineF(box.topRight(), box.bottomRight()));
        if (t.frame & FrameBottom)
            drawLine(p, u, sheet, QLineF(box.bottomLeft(), box.bottomRight()));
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

    const Sheet sheet{QRectF(QPointF(0, 0), page.sizeMm).adjusted(-10, -10, 10, 10)};
    for (const PageItem& item : page.items) {
        std::visit(Overloaded{[&](const TextItem& t) {
            if ((t.color.isValid() && t.color.alpha() != 255) || (t.fill.isValid() && t.fill.alpha() != 255)) {
                TextItem solid = t;
                solid.color = onPaper(t.color);
                solid.fill = onPaper(t.fill);
                paintText(painter, u, sheet, solid);
            } else {
                paintText(painter, u, sheet, t);
            }
        }, [&](const LineItem& l) {
            painter.setPen(penOf(onPaper(l.color), u.length(l.width)));
            drawLine(painter, u, sheet, l.line);
        }, [&](const RectItem& r) {
            if (!sheet.reaches(r.box))
                return;
            if (r.fill.isValid())
                painter.fillRect(u.rect(sheet.cut(r.box)), onPaper(r.fill));
            if (r.lineWidth > 0) {
                painter.setPen(penOf(onPaper(r.lineColor), u.length(r.lineWidth)));
                painter.setBrush(Qt::NoBrush);
                if (sheet.holds(r.box)) {
                    painter.drawRect(u.rect(r.box));
                } else {
                    const QRectF b = r.box.normalized();
                    drawLine(painter, u, sheet, QLineF(b.topLeft(), b.topRight()));
                    drawLine(painter, u, sheet, QLineF(b.topRight(), b.bottomRight()));
                    drawLine(painter, u, sheet, QLineF(b.bottomRight(), b.bottomLeft()));
                    drawLine(painter, u, sheet, QLineF(b.bottomLeft(), b.topLeft()));
                }
            }
        }, [&](const ImageItem& i) {
            if (i.image.isNull() || !sheet.reaches(i.box) || i.box.width() <= 0 || i.box.height() <= 0)
                return;
            // A PDF keeps a picture that came lossless (a PNG: a logo, a scanned stamp) lossless,
            // and stores a photograph that came as a JPEG as one.
            painter.setRenderHint(QPainter::LosslessImageRendering, !i.photo);
            if (sheet.holds(i.box)) {
                painter.drawImage(u.rect(i.box), i.image);
            } else {
                const QRectF shown = sheet.cut(i.box);
                const double sx = i.image.width() / i.box.width(), sy = i.image.height() / i.box.height();
                const QRectF source((shown.left() - i.box.left()) * sx, (shown.top() - i.box.top()) * sy,
                                    shown.width() * sx, shown.height() * sy);
                painter.drawImage(u.rect(shown), i.image, source);
            }
        }}, item);
    }
    painter.restore();
}

} // namespace report

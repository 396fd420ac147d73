/*
 * Paints the small button icons with QPainter and keeps them for the whole run. drawnIcon finds
 * the glyph's place in a static table, has drawGlyph paint it on the first request and returns the
 * kept icon from then on. Each shape is described once, in a square of 20 by 20 units, and the
 * painter's scale turns it into two pixel sizes. The table has no lock and pixmaps need the GUI
 * application, so icons are asked for from the GUI thread once the application exists.
 */
#include "preview/DrawnIcons.h"

#include <QPainter>
#include <QPixmap>

#include <array>

namespace preview {

namespace {

QIcon drawGlyph(Glyph glyph)
{
    QIcon icon;
    for (int size : {20, 40}) {
        QPixmap pixmap(size, size);
        // A new pixmap's contents are undefined until it is filled.
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        // At 40 pixels the factor is 2: the 1.6 pen comes out 3.2 pixels wide and the magnifier's
        // lens, 2.5 to 12.5, covers 5 to 25.
        p.scale(size / 20.0, size / 20.0);
        const QColor ink(0x30, 0x40, 0x58);
        p.setPen(QPen(ink, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        switch (glyph) {
        case Glyph::Magnifier:
            p.setBrush(QColor(0xd8, 0xe8, 0xf8));
            p.drawEllipse(QRectF(2.5, 2.5, 10, 10));
            p.setPen(QPen(ink, 2.6, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(11.5, 11.5), QPointF(17, 17));
            break;
        case Glyph::Printer:
            p.setBrush(Qt::white);
            p.drawRect(QRectF(5.5, 2.5, 9, 6));
            p.setBrush(QColor(0xa0, 0xa8, 0xb4));
            p.drawRoundedRect(QRectF(2.5, 7.5, 15, 7), 1.5, 1.5);
            p.setBrush(Qt::white);
            p.drawRect(QRectF(5.5, 11.5, 9, 6));
            break;
        case Glyph::Help: {
            p.setBrush(QColor(0x2a, 0x6f, 0xc9));
            p.setPen(Qt::NoPen);
            p.drawEllipse(QRectF(1.5, 1.5, 17, 17));
            QFont font = p.font();
            font.setPixelSize(13);
            font.setBold(true);
            p.setFont(font);
            p.setPen(Qt::white);
            p.drawText(QRectF(1.5, 1.5, 17, 17), Qt::AlignCenter, QStringLiteral("?"));
            break;
        }
        case Glyph::Close:
            // Its own colours, not the style's grey cross, which a dark colour scheme hides.
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0xc0, 0x30, 0x30));
            p.drawEllipse(QRectF(1.5, 1.5, 17, 17));
            p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(6.5, 6.5), QPointF(13.5, 13.5));
            p.drawLine(QPointF(13.5, 6.5), QPointF(6.5, 13.5));
            break;
        case Glyph::Pdf:
        case Glyph::SignedPdf: {
            p.setBrush(Qt::white);
            p.drawPolygon(QPolygonF({QPointF(4.5, 1.5), QPointF(12.5, 1.5), QPointF(16.5, 5.5), QPointF(16.5, 18.5),
                                     QPointF(4.5, 18.5)}));
            // The signed one: the label higher, a seal under it on the page's corner.
            const QRectF label = glyph == Glyph::Pdf ? QRectF(2, 9, 14, 7) : QRectF(2, 4.5, 14, 7);
            p.fillRect(label, QColor(0xc0, 0x20, 0x20));
            QFont font = p.font();
            font.setPixelSize(6);
            font.setBold(true);
            p.setFont(font);
            p.setPen(Qt::white);
            p.drawText(label, Qt::AlignCenter, QStringLiteral("PDF"));
            if (glyph == Glyph::SignedPdf) {
                p.setPen(QPen(ink, 0.8));
                p.setBrush(QColor(0x1f, 0x7a, 0x3a));
                // The ribbon goes first because the disc, reaching down to 18.2, must cover its
                // upper edge at 15.5.
                p.drawPolygon(QPolygonF({QPointF(11.5, 15.5), QPointF(10.8, 19.6), QPointF(12.9, 18.6), QPointF(15, 19.6),
                                         QPointF(14.3, 15.5)}));
                p.setBrush(QColor(0xe8, 0xb8, 0x20));
                p.drawEllipse(QRectF(9.6, 11.6, 6.6, 6.6));
            }
            break;
        }
        }
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

QIcon drawnIcon(Glyph glyph)
{
    // Sized by the last enumerator: a glyph added after Close would index past the end, so new
    // ones go before it.
    static std::array<QIcon, std::size_t(Glyph::Close) + 1> icons;
    QIcon& icon = icons[std::size_t(glyph)];
    if (icon.isNull())
        icon = drawGlyph(glyph);
    return icon;
}

} // namespace preview

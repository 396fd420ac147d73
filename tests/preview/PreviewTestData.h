/*
 * Gives tests fixed input and a way to compare reports as plain text. The builders assemble a
 * report in memory page by page; a test then sends it through encoding, a file or a search, and
 * passes the result and the original to the dump, where equal string lists mean equal contents.
 * Item order within a page matters, since searches report a hit by page and item index. Functions
 * are inline because the header may be included by several test programs' sources.
 */
#pragma once

// Small prepared reports built in the tests, and a full dump of one for comparisons.

#include "report/PreparedReport.h"

#include <QImage>
#include <QStringList>

namespace previewtest {

inline report::TextItem text(QRectF box, QString s)
{
    report::TextItem t;
    t.box = box;
    t.text = std::move(s);
    return t;
}

// Pages whose first text names the page ("Pagina 1", ...), then a customer line.
inline report::PreparedReport pagesNamed(const QStringList& customers)
{
    // Item 0 of each page is its name and item 1 the customer, and search tests rely on these
    // indexes. The printed number starts at 1 while page indexes start at 0, so "Pagina 2" is on
    // pages[1].
    report::PreparedReport r;
    r.title = QStringLiteral("Dichiarazione");
    for (int i = 0; i < customers.size(); ++i) {
        report::PreparedPage page;
        page.items.push_back(text({20, 20, 170, 10}, QStringLiteral("Pagina %1").arg(i + 1)));
        page.items.push_back(text({20, 250, 170, 10}, customers[i]));
        r.pages.push_back(std::move(page));
    }
    return r;
}

// Every kind of item with every setting away from its default.
inline report::PreparedReport everyKindOfItem()
{
    // The dump of this report has nine lines: one title, two pages and six items.
    // roundTripKeepsEveryField checks that figure, so adding an item here means changing it there.
    report::PreparedReport r;
    r.title = QStringLiteral("Dichiarazione è €");

    report::PreparedPage portrait;
    report::TextItem t = text({10.25, 20.5, 80, 12}, QStringLiteral("Perché l'impianto è a norma — 100 €\nriga 2"));
    t.family = QStringLiteral("Liberation Serif");
    t.pointSize = 11.5;
    t.bold = true;
    t.italic = true;
    t.underline = true;
    t.wordWrap = true;
    t.alignment = 0x0004 | 0x0080;   // centred both ways
    t.frame = report::FrameLeft | report::FrameBottom;
    t.frameWidth = 0.35;
    t.color = QColor(10, 20, 30, 200);
    t.fill = QColor(250, 240, 230);
    portrait.items.push_back(t);
    // An empty string exercises a text of length zero next to the long one above.
    portrait.items.push_back(text({0, 0, 1, 1}, QString()));
    portrait.items.push_back(report::LineItem{QLineF(1.5, 2.5, 200.75, 2.5), 0.5, QColor(Qt::red)});
    portrait.items.push_back(report::RectItem{QRectF(5, 6, 7, 8), 0.3, QColor(Qt::blue), QColor(1, 2, 3, 4)});
    QImage image(3, 2, QImage::Format_ARGB32);
    // A new QImage has undefined pixels, so it is filled before two are set; otherwise the dump
    // could differ from run to run.
    image.fill(Qt::transparent);
    image.setPixel(0, 0, qRgba(255, 0, 0, 255));
    image.setPixel(2, 1, qRgba(0, 0, 255, 128));
    portrait.items.push_back(report::ImageItem{QRectF(30, 40, 15, 10), image});
    // A null image with the photo flag set: it has no pixels, so the dump shows 0x0 and the flag.
    portrait.items.push_back(report::ImageItem{QRectF(1, 1, 1, 1), QImage(), true});
    r.pages.push_back(portrait);

    report::PreparedPage landscape;
    landscape.sizeMm = QSizeF(297, 210);
    r.pages.push_back(landscape);
    return r;
}

// An invalid colour also reads as black, so it gets its own word; "none" and opaque black,
// "ff000000", stay distinct.
inline QString colorText(const QColor& c)
{
    return c.isValid() ? QString::number(c.rgba(), 16) : QStringLiteral("none");
}

// One line per page and per item, naming every field, so that a lost or altered field shows.
inline QStringList dump(const report::PreparedReport& r)
{
    QStringList out{QStringLiteral("title %1").arg(r.title)};
    auto box = [](const QRectF& b) {
        return QStringLiteral("%1,%2 %3x%4").arg(b.x()).arg(b.y()).arg(b.width()).arg(b.height());
    };
    for (const report::PreparedPage& page : r.pages) {
        out << QStringLiteral("page %1x%2").arg(page.sizeMm.width()).arg(page.sizeMm.height());
        for (const report::PageItem& item : page.items) {
            // get_if gives null unless the item holds that type, so at most one branch runs. A new
            // kind of item needs its own branch, or it adds no line to the dump.
            if (const auto* t = std::get_if<report::TextItem>(&item))
                out << QStringLiteral("text %1 [%2] %3 %4 b%5 i%6 u%7 w%8 a%9 f%10 fw%11 c%12 fill%13")
                           .arg(box(t->box), t->text, t->family)
                           .arg(t->pointSize)
                           .arg(t->bold)
                           .arg(t->italic)
                           .arg(t->underline)
                           .arg(t->wordWrap)
                           .arg(t->alignment)
                           .arg(t->frame)
                           .arg(t->frameWidth)
                           .arg(colorText(t->color), colorText(t->fill));
            else if (const auto* l = std::get_if<report::LineItem>(&item))
                out << QStringLiteral("line %1,%2-%3,%4 w%5 c%6")
                           .arg(l->line.x1())
                           .arg(l->line.y1())
                           .arg(l->line.x2())
                           .arg(l->line.y2())
                           .arg(l->width)
                           .arg(colorText(l->color));
            else if (const auto* b = std::get_if<report::RectItem>(&item))
                out << QStringLiteral("rect %1 w%2 c%3 fill%4")
                           .arg(box(b->box))
                           .arg(b->lineWidth)
                           .arg(colorText(b->lineColor), colorText(b->fill));
            else if (const auto* i = std::get_if<report::ImageItem>(&item)) {
                QStringList pixels;
                // Converting first makes the dump compare colours, not the storage format a
                // decoder happened to choose. The 3x2 test image lists its pixels row by row as
                // ffff0000 0 0 0 0 800000ff.
                const QImage img = i->image.convertToFormat(QImage::Format_ARGB32);
                for (int y = 0; y < img.height(); ++y)
                    for (int x = 0; x < img.width(); ++x)
                        pixels << QString::number(img.pixel(x, y), 16);
                out << QStringLiteral("image %1 %2x%3 %4%5")
                           .arg(box(i->box))
                           .arg(i->image.width())
                           .arg(i->image.height())
                           .arg(pixels.join(u' '), i->photo ? QStringLiteral(" (photo)") : QString());
            }
        }
    }
    return out;
}

} // namespace previewtest

#pragma once

// Prepared pages: what a report build produces and what the preview, the printer, the PDF
// writer and the prepared-report files consume. Device independent: every measure is in
// millimetres from the page's top-left corner, font sizes in points.

#include <QColor>
#include <QImage>
#include <QLineF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <variant>
#include <vector>

namespace report {

enum FrameLine : unsigned { FrameNone = 0, FrameLeft = 1, FrameTop = 2, FrameRight = 4, FrameBottom = 8,
                            FrameAll = 15 };

struct TextItem {
    QRectF box;                       // mm
    QString text;
    QString family = QStringLiteral("DejaVu Sans");
    double pointSize = 10;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    int alignment = 0x0001 | 0x0020;  // Qt::AlignLeft | Qt::AlignTop
    bool wordWrap = false;
    unsigned frame = FrameNone;       // FrameLine bits
    double frameWidth = 0.2;          // mm
    QColor color = Qt::black;
    QColor fill;                      // invalid: no fill
};

struct LineItem {
    QLineF line;      // mm
    double width = 0.2;
    QColor color = Qt::black;
};

struct RectItem {
    QRectF box;       // mm
    double lineWidth = 0.2;
    QColor lineColor = Qt::black;
    QColor fill;      // invalid: no fill
};

struct ImageItem {
    QRectF box;       // mm
    QImage image;
    bool photo = false;   // came as a JPEG: a PDF keeps it as one; other pictures stay lossless
};

// What [FirmaDigitale] leaves in a text: a character that prints as nothing, until a signed PDF
// puts the signer's line in its place (SignedPdf.h).
inline constexpr char16_t signatureMark = u'\uE000';

// The text as it prints: without signature marks.
inline QString visibleText(const QString& text)
{
    return text.contains(QChar(signatureMark)) ? QString(text).remove(QChar(signatureMark)) : text;
}

using PageItem = std::variant<TextItem, LineItem, RectItem, ImageItem>;

// The longest side a page may have: PDF/A-1 allows no number beyond 32 767, and the PDF is
// drawn in 1 200ths of an inch (32 767 of them are 693.6 mm).
constexpr double maxPageMm = 693;

struct PreparedPage {
    QSizeF sizeMm{210, 297};
    std::vector<PageItem> items;
    QString name = {};   // the row that starts the page, for a file name; not kept in .frp files
    QString place = {};  // the place of that row's declaration, for a signature; not kept either
    int row = -1;        // that row of the main data set (0-based); not kept either
};

struct PreparedReport {
    QString title;
    std::vector<PreparedPage> pages;
};

} // namespace report

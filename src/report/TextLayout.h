#pragma once

// How a text item is broken into lines and where each line stands. One function serves the
// build, which chooses a text's size once, and the renderer, which draws the lines on screen,
// paper and PDF alike: the measures come from one fixed 1200 dpi grid, never from the device.

#include "report/PreparedReport.h"

#include <QFont>
#include <QPointF>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QTextLayout;
class QTextLine;

namespace report {

// One line, as laid out.
struct TextLine {
    QString text;          // without the blanks at its end
    double x = 0;          // mm from the page's left edge: where the line starts
    double baseline = 0;   // mm from the page's top edge
    double width = 0;      // mm, as measured
};

struct TextLines {
    std::shared_ptr<QTextLayout> layout;   // laid out in 1200 dpi pixels; draw it at origin
    QPointF origin;                        // mm from the page's top-left corner
    std::vector<TextLine> lines;   // with withLines only
    int lineCount = 0;
    double height = 0;        // mm, from the first line's top to the last line's bottom
    int paragraphs = 0;       // lines the text itself asks for (line ends in it)
    bool brokeWord = false;   // a word wider than the box was broken inside itself
    bool withinWidth = false;  // every line inside the box's width (a word broken where it must be)
    bool withinHeight = false; // the lines inside the box's height
    bool fits = false;        // inside the box's width and height, no word broken
};

// The font an item is drawn in at a point size, for the 1200 dpi grid.
QFont fontOf(const TextItem& item, double pointSize);

// Between a text and a line of its frame above or below it: no letter, descenders included,
// touches the rule a value is written on.
constexpr double frameClearanceMm = 0.1;

// Where an item's lines go: its box, less the frame's lines above and below it and the
// clearance from them.
QRectF textRoom(const TextItem& item);

// Lays the item's text out at the given point size: each line of the text is broken between
// words so that no line is wider than the box (a word wider than the box is broken inside
// itself), and the lines are placed in the box's textRoom by the item's alignment; justified
// lines are spread when drawn. A block taller than that room starts at its top. Without
// withLines, only the layout and the measures: what drawing and fitting need.
TextLines layOutText(const TextItem& item, double pointSize, bool withLines = true);

// One line of a text laid out a piece at a time: the piece's layout, the line, and how far below
// the top of the whole block of lines the piece's layout stands (1200 dpi pixels). False stops.
using PieceLineVisitor = std::function<bool(const QTextLayout& piece, const QTextLine& line, double pieceTop)>;

// The lines of the item's text at its own size, as layOutText breaks them, laid out some
// `pieceChars` characters at a time so that a text of any length takes the memory of one piece:
// each piece starts where a line of the one before starts, and the last line of a piece that is
// not the text's end is laid out again with the next. Only a line of more than `pieceChars`
// characters is broken differently, at the piece's end. Each line goes to `visit`, from the
// first, until it returns false.
void eachLineInPieces(const TextItem& item, qsizetype pieceChars, const PieceLineVisitor& visit);

enum class FitMode {
    Shrink,   // keep the text's own lines; a smaller size until they fit
    Wrap,     // break lines between words to the box's width, and inside a word wider than
              // the box; a smaller size until the lines fit the box's height
};

constexpr double defaultMinPointSize = 6;
constexpr double fitStep = 0.5;   // points between the sizes tried

// What fitting one text costs, in characters laid out: each layout counts its text and this much
// more for the layout itself. The build bounds the sum for one page.
constexpr qint64 layoutCost = 64;

// The largest size, from the item's own down to minPointSize in steps of fitStep, at which the
// text fits its box in the given mode; minPointSize (or the item's size, when smaller) when
// none does: at that size layOutText still keeps every line inside the box's width. The sizes
// are searched, not tried one by one: a few layouts whatever the range. When work is given,
// the cost of the layouts made is added to it.
double fittedPointSize(const TextItem& item, FitMode mode, double minPointSize, qint64* work = nullptr);

} // namespace report

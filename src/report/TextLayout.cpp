#include "report/TextLayout.h"

#include <QFontMetricsF>
#include <QImage>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace report {

namespace {

constexpr double gridDpi = 1200;
constexpr double gridPerMm = gridDpi / 25.4;

// Fonts are measured for this device, whatever device the text is drawn on later.
QPaintDevice* grid()
{
    static QImage image = [] {
        QImage i(1, 1, QImage::Format_Mono);
        i.setDotsPerMeterX(qRound(gridDpi / 0.0254));
        i.setDotsPerMeterY(qRound(gridDpi / 0.0254));
        return i;
    }();
    return &image;
}

struct Lines {
    int count = 0;
    double height = 0;   // grid pixels
    bool tooWide = false;
};

// Breaks the layout's lines to the width and stacks them from y = 0, the font's leading
// between them.
Lines breakLines(QTextLayout& layout, double width)
{
    Lines out;
    double y = 0;
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        if (out.count > 0)
            y += std::max(0.0, line.leading());
        line.setPosition(QPointF(0, y));
        y += line.height();
        out.tooWide = out.tooWide || line.naturalTextWidth() > width + 0.01;
        ++out.count;
    }
    layout.endLayout();
    out.height = y;
    return out;
}

// Qt's line breaking looks ahead to the end of the word for every line it makes, so a word of
// many thousand characters would cost time in the square of its length. Once a text has a run
// longer than any line can hold, every run from there on gets a zero-width break opportunity
// every so often: a line still breaks inside them only where they do not fit. The places are
// found as the text goes, so that a text laid out a piece at a time gets them where the whole
// text has them.
class LongRuns {
public:
    explicit LongRuns(const QString& text) : text_(text)
    {
        qsizetype run = 0;
        for (qsizetype i = 0; i < text.size() && from_ < 0; ++i) {
            run = breaks(text.at(i)) ? 0 : run + 1;
            if (run > longest)
                from_ = i - longest;
        }
    }

    bool any() const { return from_ >= 0; }

    // The characters [begin, end), with the opportunities the whole text has there; `inserted`
    // gets their places in the piece. `begin` never goes back from one call to the next.
    QString piece(qsizetype begin, qsizetype end, std::vector<qsizetype>* inserted = nullptr)
    {
        for (; at_ < begin; ++at_)
            if (any() && at_ >= from_)
                step(run_, text_.at(at_));
        if (!any() || end <= from_)
            return text_.mid(begin, end - begin);
        QString out = text_.mid(begin, std::max(begin, from_) - begin);
        out.reserve(end - begin + (end - begin) / every + 1);
        qsizetype run = run_;
        for (qsizetype j = std::max(begin, from_); j < end; ++j) {
            const QChar c = text_.at(j);
            if (step(run, c)) {
                if (inserted)
                    inserted->push_back(out.size());
                out += QChar(0x200B);
            }
            out += c;
        }
        return out;
    }

private:
    static constexpr qsizetype longest = 512;
    static constexpr qsizetype every = 128;

    static bool breaks(QChar c) { return c.isSpace() || c == QChar::LineSeparator; }

    // The count of the run after `c`; true when an opportunity goes before it.
    bool step(qsizetype& run, QChar c) const
    {
        if (breaks(c)) {
            run = 0;
        } else if (++run > every && !c.isLowSurrogate()) {
            run = 1;
            return true;
        }
        return false;
    }

    const QString& text_;
    qsizetype from_ = -1;   // where the first run too long starts; -1: none
    qsizetype at_ = 0;      // the counted part of the text, from `from_` on
    qsizetype run_ = 0;     // the run's count at `at_`
};

// How a text wraps in a box of its width; the same for a whole text and for a piece of one.
QTextOption wrapOption(const TextItem& item, QTextOption::WrapMode mode = QTextOption::WordWrap)
{
    QTextOption option;
    option.setAlignment(Qt::Alignment(item.alignment) & Qt::AlignHorizontal_Mask);
    option.setWrapMode(mode);
    return option;
}

} // namespace

QFont fontOf(const TextItem& item, double pointSize)
{
    QFont font(item.family);
    font.setPointSizeF(pointSize);
    font.setBold(item.bold);
    font.setItalic(item.italic);
    font.setUnderline(item.underline);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

QRectF textRoom(const TextItem& item)
{
    QRectF room = item.box;
    const double inset = item.frameWidth / 2 + frameClearanceMm;
    if (item.frame & FrameTop)
        room.setTop(room.top() + inset);
    if (item.frame & FrameBottom)
        room.setBottom(room.bottom() - inset);
    if (room.height() < 0)
        room.setHeight(0);
    return room;
}

TextLines layOutText(const TextItem& item, double pointSize, bool withLines)
{
    TextLines out;
    QString text = visibleText(item.text);
    if (text.isEmpty())
        return out;
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    out.paragraphs = int(text.count(QChar::LineSeparator)) + 1;
    bool split = false;
    {
        LongRuns runs(text);
        split = runs.any();
        if (split)
            text = runs.piece(0, text.size());
    }

    const QFont font = fontOf(item, pointSize);
    out.layout = std::make_shared<QTextLayout>(text, font, grid());
    QTextOption option = wrapOption(item);
    out.layout->setTextOption(option);
    out.layout->setCacheEnabled(true);

    const QRectF room = textRoom(item);
    const QRectF box(room.x() * gridPerMm, room.y() * gridPerMm, room.width() * gridPerMm, room.height() * gridPerMm);
    Lines lines = breakLines(*out.layout, box.width());
    if (lines.tooWide) {
        // Only a word wider than the box itself is broken inside.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        out.layout->setTextOption(option);
        lines = breakLines(*out.layout, box.width());
        out.brokeWord = true;
    }
    if (split) {
        // A line that ends at an inserted opportunity breaks a word.
        for (int i = 1; i < out.layout->lineCount(); ++i) {
            const int at = out.layout->lineAt(i).textStart();
            out.brokeWord = out.brokeWord || (at > 0 && text.at(at - 1) == QChar(0x200B));
        }
    }
    out.lineCount = lines.count;
    out.height = lines.height / gridPerMm;
    out.withinWidth = !lines.tooWide;
    out.withinHeight = lines.height <= box.height() + 0.01;
    out.fits = !out.brokeWord && out.withinHeight;

    double top = box.top();
    if (lines.height <= box.height()) {
        if (item.alignment & Qt::AlignBottom)
            top = box.bottom() - lines.height;
        else if (item.alignment & Qt::AlignVCenter)
            top = box.top() + (box.height() - lines.height) / 2;
    }
    out.origin = QPointF(box.left(), top) / gridPerMm;

    if (!withLines)
        return out;
    out.lines.reserve(std::size_t(lines.count));
    for (int i = 0; i < out.layout->lineCount(); ++i) {
        const QTextLine line = out.layout->lineAt(i);
        QString piece = text.mid(line.textStart(), line.textLength());
        if (split)
            piece.remove(QChar(0x200B));
        while (!piece.isEmpty() && (piece.back().isSpace() || piece.back() == QChar::LineSeparator))
            piece.chop(1);
        out.lines.push_back({piece, (box.left() + line.cursorToX(line.textStart())) / gridPerMm,
                             (top + line.y() + line.ascent()) / gridPerMm, line.naturalTextWidth() / gridPerMm});
    }
    return out;
}

void eachLineInPieces(const TextItem& item, qsizetype pieceChars, const PieceLineVisitor& visit)
{
    const QString text = visibleText(item.text);
    LongRuns runs(text);
    const QFont font = fontOf(item, item.pointSize);
    const double width = item.box.width() * gridPerMm;
    pieceChars = std::max<qsizetype>(pieceChars, 2);
    double below = 0;   // the bottom of the lines shown so far
    qsizetype from = 0;
    while (from < text.size()) {
        qsizetype end = std::min(text.size(), from + pieceChars);
        if (end < text.size() && text.at(end).isLowSurrogate())
            --end;
        std::vector<qsizetype> inserted;
        QString piece = runs.piece(from, end, &inserted);
        piece.replace(QLatin1Char('\n'), QChar::LineSeparator);
        QTextLayout layout(piece, font, grid());
        layout.setTextOption(wrapOption(item));
        if (breakLines(layout, width).tooWide) {
            layout.setTextOption(wrapOption(item, QTextOption::WrapAtWordBoundaryOrAnywhere));
            breakLines(layout, width);
        }
        // The last line of a piece may go on in the text after it: it is laid out again there.
        int lines = layout.lineCount();
        if (end < text.size() && lines > 1)
            --lines;
        if (lines == 0)
            return;
        // Each piece's layout puts its first line at 0: it goes below the lines before, the
        // leading between them as within one layout.
        const double pieceTop = from == 0 ? 0 : below + std::max(0.0, layout.lineAt(0).leading());
        for (int i = 0; i < lines; ++i)
            if (!visit(layout, layout.lineAt(i), pieceTop))
                return;
        const QTextLine last = layout.lineAt(lines - 1);
        below = pieceTop + last.y() + last.height();
        if (lines == layout.lineCount()) {
            from = end;
        } else {
            // Where the next line starts, in the text's own characters: without the break
            // opportunities put into long runs before it.
            const qsizetype at = layout.lineAt(lines).textStart();
            from += at - (std::lower_bound(inserted.begin(), inserted.end(), at) - inserted.begin());
        }
    }
}

double fittedPointSize(const TextItem& item, FitMode mode, double minPointSize, qint64* work)
{
    if (item.text.contains(QChar(signatureMark))) {
        TextItem visible = item;
        visible.text = visibleText(item.text);
        return fittedPointSize(visible, mode, minPointSize);
    }
    const double size = item.pointSize;
    const double floor = std::min(minPointSize, size);
    if (item.text.isEmpty() || size <= floor)
        return size;
    auto charge = [&](qint64 n) {
        if (work)
            *work += n;
    };
    // Most texts fit one line at their size: a measure of the whole says so without laying it
    // out. It counts blanks at the end, which a layout leaves out, so it never says more.
    if (!item.text.contains(QLatin1Char('\n'))) {
        charge(item.text.size());
        const QFontMetricsF fm(fontOf(item, size), grid());
        if (fm.horizontalAdvance(item.text) <= item.box.width() * gridPerMm + 0.01
            && fm.height() <= textRoom(item).height() * gridPerMm + 0.01)
            return size;
    }
    // Sizes are size - k * fitStep; from `last` on they are at or below the floor.
    const int last = int(std::ceil((size - floor) / fitStep - 1e-9));
    auto sizeAt = [&](int k) { return size - k * fitStep; };
    auto fits = [&](int k) {
        charge(item.text.size() + layoutCost);
        const TextLines l = layOutText(item, sizeAt(k), false);
        // Wrapping breaks a word wider than the box where it must rather than shrinking it:
        // a text fits when its lines do, broken words or not.
        if (mode == FitMode::Wrap)
            return l.withinWidth && l.withinHeight;
        return l.fits && l.lineCount == l.paragraphs;
    };
    if (fits(0))
        return size;
    int start = 1;
    if (mode == FitMode::Shrink) {
        // Widths grow with the size: no size above the one at which the widest line would just
        // fit can fit, so the search starts there.
        const QFontMetricsF fm(fontOf(item, size), grid());
        double widest = 0;
        for (const QString& line : item.text.split(QLatin1Char('\n')))
            widest = std::max(widest, fm.horizontalAdvance(line));
        if (widest > 0) {
            const double ratio = item.box.width() * gridPerMm / widest;
            start = std::clamp(int(std::floor(size * (1 - ratio) / fitStep)), 1, last);
        }
    }
    // Smaller sizes fit where larger ones do: from the start, steps that double until a size
    // fits, then halves between it and the last size that did not. The floor counts as fitting.
    int lo = start - 1;   // does not fit
    int hi = last;        // fits
    for (int k = start, jump = 1; k < last; k += jump, jump *= 2) {
        if (fits(k)) {
            hi = k;
            break;
        }
        lo = k;
    }
    while (hi - lo > 1) {
        const int mid = lo + (hi - lo) / 2;
        if (fits(mid))
            hi = mid;
        else
            lo = mid;
    }
    return hi >= last ? floor : sizeAt(hi);
}

} // namespace report

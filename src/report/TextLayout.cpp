#include "report/TextLayout.h"

#include <QFontMetricsF>
#include <QImage>

#include <algorithm>
#include <cmath>

namespace report {

namespace {

constexpr double gridDpi = 1200;
constexpr double gridPerMm = gridDpi / 25.4;

// Fonts are measured for this device, whatever device the text is drawn on later.
const QPaintDevice* grid()
{
    static const QImage image = [] {
        QImage i(1, 1, QImage::Format_Mono);
        i.setDotsPerMeterX(qRound(gridDpi / 0.0254));
        i.setDotsPerMeterY(qRound(gridDpi / 0.0254));
        return i;
    }();
    return &image;
}

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

struct Span {
    qsizetype from;
    qsizetype to;
    bool brokenAtBlank;   // the paragraph goes on after it, past a blank
};

class Breaker {
public:
    Breaker(const QFontMetricsF& fm, double maxWidth) : fm_(fm), max_(maxWidth) {}

    double width(QStringView s) const { return fm_.horizontalAdvance(s.toString()); }

    // Greedy breaking: as many words on a line as fit; a word wider than the line is cut at
    // the last character that fits (one character at least, never inside a surrogate pair).
    // Only what a line can hold is ever measured, so a long text costs in proportion to its length.
    void breakParagraph(QStringView p, std::vector<Span>& out, bool& brokeWord) const
    {
        qsizetype n = p.size();
        while (n > 0 && isBlank(p.at(n - 1)))
            --n;
        if (n == 0 || width(p.first(n)) <= max_) {
            out.push_back({0, n, false});
            return;
        }
        qsizetype start = 0;
        while (start < n) {
            // The ends of words after start, the paragraph's end last: the furthest that fits.
            // Inside a long word the scan looks, at doubling distances, whether the piece is
            // already too wide, so that it never runs far past what a line holds.
            qsizetype best = -1;
            qsizetype tooWide = n + 1;   // [start, tooWide) does not fit
            qsizetype probe = start + 64;
            for (qsizetype i = start + 1; i <= n; ++i) {
                const bool wordEnds = i == n || (isBlank(p.at(i)) && !isBlank(p.at(i - 1)));
                if (!wordEnds && i != probe)
                    continue;
                if (width(p.mid(start, i - start)) > max_) {
                    tooWide = i;
                    break;
                }
                if (wordEnds)
                    best = i;
                else
                    probe = start + 2 * (i - start);
            }
            if (best == n) {
                out.push_back({start, n, false});
                return;
            }
            if (best < 0) {
                const qsizetype cut = cutInside(p, start, std::min(tooWide, n));
                brokeWord = true;
                out.push_back({start, cut, false});
                start = cut;
                continue;
            }
            out.push_back({start, best, true});
            start = best;
            while (start < n && isBlank(p.at(start)))
                ++start;
        }
    }

private:
    // The longest piece of the word [start, end) from start that fits, one character at least:
    // lengths doubled until one is too wide, then halved between the last two.
    qsizetype cutInside(QStringView p, qsizetype start, qsizetype end) const
    {
        qsizetype lo = 1;          // fits, or is the least allowed
        qsizetype hi = end - start; // may not fit
        for (qsizetype step = 2; step < hi; step *= 2) {
            if (width(p.mid(start, step)) > max_) {
                hi = step - 1;
                break;
            }
            lo = step;
        }
        while (lo < hi) {
            const qsizetype mid = (lo + hi + 1) / 2;
            if (width(p.mid(start, mid)) <= max_)
                lo = mid;
            else
                hi = mid - 1;
        }
        qsizetype cut = start + lo;
        if (cut < p.size() && p.at(cut).isLowSurrogate())
            cut += lo > 1 ? -1 : 1;
        return cut;
    }

    const QFontMetricsF& fm_;
    double max_;
};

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

TextLines layOutText(const TextItem& item, double pointSize)
{
    TextLines out;
    if (item.text.isEmpty())
        return out;
    const QFont font = fontOf(item, pointSize);
    const QFontMetricsF fm(font, grid());
    const QRectF box(item.box.x() * gridPerMm, item.box.y() * gridPerMm, item.box.width() * gridPerMm,
                     item.box.height() * gridPerMm);
    // A hair of slack, so that a line measured exactly as wide as its box counts as fitting.
    const Breaker breaker(fm, box.width() + 0.01);

    struct Line {
        QStringView text;
        bool justify;
    };
    std::vector<Line> lines;
    std::vector<Span> spans;
    const QString& text = item.text;
    qsizetype from = 0;
    while (true) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), from);
        if (end < 0)
            end = text.size();
        const QStringView paragraph = QStringView(text).mid(from, end - from);
        spans.clear();
        breaker.breakParagraph(paragraph, spans, out.brokeWord);
        for (const Span& s : spans)
            lines.push_back({paragraph.mid(s.from, s.to - s.from), s.brokenAtBlank});
        ++out.paragraphs;
        if (end >= text.size())
            break;
        from = end + 1;
    }

    const double leading = std::max(0.0, fm.leading());
    const double lineHeight = fm.height();
    const double blockHeight = double(lines.size()) * lineHeight + double(lines.size() - 1) * leading;
    out.lineCount = int(lines.size());
    out.height = blockHeight / gridPerMm;
    out.fits = !out.brokeWord && blockHeight <= box.height() + 0.01;

    double top = box.top();
    if (blockHeight <= box.height()) {
        if (item.alignment & Qt::AlignBottom)
            top = box.bottom() - blockHeight;
        else if (item.alignment & Qt::AlignVCenter)
            top = box.top() + (box.height() - blockHeight) / 2;
    }

    const bool justifying = item.alignment & Qt::AlignJustify;
    out.lines.reserve(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        const double baseline = top + double(i) * (lineHeight + leading) + fm.ascent();
        if (justifying && line.justify) {
            // Each word on its own, the room left over shared out between the gaps.
            std::vector<std::pair<QStringView, double>> words;
            double used = 0;
            qsizetype k = 0;
            while (k < line.text.size()) {
                while (k < line.text.size() && isBlank(line.text.at(k)))
                    ++k;
                qsizetype e = k;
                while (e < line.text.size() && !isBlank(line.text.at(e)))
                    ++e;
                if (e > k) {
                    const double w = breaker.width(line.text.mid(k, e - k));
                    words.emplace_back(line.text.mid(k, e - k), w);
                    used += w;
                }
                k = e;
            }
            if (words.size() > 1) {
                const double gap = (box.width() - used) / double(words.size() - 1);
                double x = box.left();
                for (const auto& [word, w] : words) {
                    out.lines.push_back({word.toString(), x / gridPerMm, baseline / gridPerMm, w / gridPerMm});
                    x += w + gap;
                }
                continue;
            }
        }
        const double w = breaker.width(line.text);
        double x = box.left();
        if (item.alignment & Qt::AlignRight)
            x = box.right() - w;
        else if (item.alignment & Qt::AlignHCenter)
            x = box.left() + (box.width() - w) / 2;
        out.lines.push_back({line.text.toString(), x / gridPerMm, baseline / gridPerMm, w / gridPerMm});
    }
    return out;
}

double fittedPointSize(const TextItem& item, FitMode mode, double minPointSize)
{
    const double size = item.pointSize;
    const double floor = std::min(minPointSize, size);
    if (item.text.isEmpty() || size <= floor)
        return size;
    auto fits = [&](double s) {
        const TextLines l = layOutText(item, s);
        return l.fits && (mode == FitMode::Wrap || l.lineCount == l.paragraphs);
    };
    if (fits(size))
        return size;
    int k = 1;
    if (mode == FitMode::Shrink) {
        // Widths grow with the size: start near the size at which the widest line would just fit.
        const QFontMetricsF fm(fontOf(item, size), grid());
        double widest = 0;
        for (const QString& line : item.text.split(QLatin1Char('\n')))
            widest = std::max(widest, fm.horizontalAdvance(line));
        if (widest > 0) {
            const double ratio = item.box.width() * gridPerMm / widest;
            k = std::max(1, int(std::floor(size * (1 - ratio) / fitStep)));
        }
    }
    for (;; ++k) {
        const double s = size - k * fitStep;
        if (s <= floor + 1e-9)
            return floor;
        if (fits(s))
            return s;
    }
}

} // namespace report

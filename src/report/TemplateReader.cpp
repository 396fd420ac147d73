/*
 * Turns the XML of a template into a Template in one forward pass, refusing whatever it does not
 * know. The read functions nest as the elements do: report, then variables and pages, then bands,
 * then objects. Each is entered with the XML reader on its start tag, takes the attributes first,
 * because they are gone once the reader moves, and returns with its end tag consumed, so that the
 * caller's loop goes on at the next sibling. A problem in the template ends the whole read with a
 * TemplateError giving the position, so a half-read template is not returned.
 */
#include "report/TemplateReader.h"

#include "report/Expression.h"
#include "report/Files.h"
#include "report/ImageBudget.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QPageSize>
#include <QXmlStreamReader>

#include <cmath>
#include <initializer_list>

namespace report {

// These spellings are also the file format: readBand() compares the kind attribute with them, so
// changing one makes templates that use it unreadable.
QString bandKindName(BandKind kind)
{
    switch (kind) {
    case BandKind::ReportTitle: return QStringLiteral("ReportTitle");
    case BandKind::PageHeader: return QStringLiteral("PageHeader");
    case BandKind::MasterData: return QStringLiteral("MasterData");
    case BandKind::PageFooter: return QStringLiteral("PageFooter");
    case BandKind::ReportSummary: return QStringLiteral("ReportSummary");
    }
    // Reached only by a value outside the enumeration. The switch has no default, so that a
    // compiler can warn when a new kind lacks its case.
    return {};
}

namespace {

// Generous bounds that keep a broken or hostile file from asking for absurd pages.
constexpr double maxMm = 2000;
// Upper bound of both size and minsize of a text.
constexpr double maxPoints = 500;
// Counted over the whole template, not for one band or page.
constexpr int maxObjects = 10000;

// Serves one template: read() moves the result out, and the counters, the image budget and the
// image cache run from the first element to the last.
class Reader {
public:
    Reader(const QByteArray& bytes, const QString& fileName, const QString& imageDir)
        : xml_(bytes), fileName_(fileName), imageDir_(imageDir)
    {
    }

    Template read()
    {
        // readReport() consumes the root down to its end tag, so this loop itself sees only what
        // stands around it: the declaration, a DTD, comments.
        while (!xml_.atEnd()) {
            xml_.readNext();
            // The DTD comes before the root element, so an entity that points outside is refused
            // before a text could use it.
            if (xml_.isDTD())
                refuseOutsideEntities();
            if (xml_.isStartElement()) {
                if (xml_.name() != QLatin1StringView("report"))
                    fail(QStringLiteral("the root element must be <report>, not <%1>").arg(excerpt(xml_.name().toString())));
                readReport();
            }
        }
        // atEnd() is also true after an XML error, so malformed or cut-off input leaves the loop
        // silently. Checking here first reports the real cause instead of a missing <report>.
        checkXml();
        if (!sawRoot_)
            fail(QStringLiteral("no <report> element"));
        // Returning a member would copy it; the move avoids that and leaves t_ unusable for a
        // second read().
        return std::move(t_);
    }

private:
    // The position is where the reader stands now: for a bad attribute, just after the tag that
    // holds it. Being noreturn, it can end functions and switch cases that would otherwise owe a
    // value or a break.
    [[noreturn]] void fail(const QString& what) const
    {
        throw TemplateError(QStringLiteral("%1: line %2, column %3: %4")
                                .arg(fileName_)
                                .arg(xml_.lineNumber())
                                .arg(xml_.columnNumber())
                                .arg(what)
                                .toStdString());
    }

    // The XML reader leaves an entity that stands for another file out of the text without a
    // word; a template holds all of its text itself.
    void refuseOutsideEntities() const
    {
        for (const QXmlStreamEntityDeclaration& e : xml_.entityDeclarations()) {
            if (!e.systemId().isEmpty() || !e.publicId().isEmpty())
                fail(QStringLiteral("the entity \"%1\" refers to \"%2\" outside the template; a template "
                                    "must hold all of its text itself")
                         .arg(excerpt(e.name().toString()),
                              excerpt((e.systemId().isEmpty() ? e.publicId() : e.systemId()).toString())));
        }
    }

    // readNextStartElement() returns false both at the parent's end tag and on an XML error. A
    // loop over it must therefore be followed by this check, or a broken file would pass for a
    // complete element.
    void checkXml() const
    {
        if (xml_.hasError())
            fail(xml_.errorString());
    }

    // A misspelt attribute stops the read instead of silently leaving a default in force. Names
    // are compared with their case, and an empty list refuses every attribute, as for <br/>.
    void allowOnly(std::initializer_list<const char*> names) const
    {
        for (const QXmlStreamAttribute& a : xml_.attributes()) {
            bool known = false;
            for (const char* n : names)
                known = known || a.name() == QLatin1StringView(n);
            if (!known)
                fail(QStringLiteral("unknown attribute \"%1\" in <%2>").arg(excerpt(a.name().toString()), xml_.name()));
        }
    }

    // True for an attribute that is present but empty; text() gives an empty string for both
    // cases, so callers that must tell them apart ask here first.
    bool has(const char* name) const { return xml_.attributes().hasAttribute(QLatin1StringView(name)); }
    QString text(const char* name) const { return xml_.attributes().value(QLatin1StringView(name)).toString(); }

    // Only presence is checked: an empty value passes, and callers that need content test for it
    // themselves.
    QString required(const char* name) const
    {
        if (!has(name))
            fail(QStringLiteral("<%1> needs the attribute \"%2\"").arg(xml_.name(), QLatin1StringView(name)));
        return text(name);
    }

    // Reads a number in the C locale, so the decimal sign is a point whatever the user's settings:
    // "12.5" is accepted, "12,5" is refused. Both bounds are allowed values. The fallback is
    // returned without a range check, and is not used when `needed` is set.
    double number(const char* name, double fallback, double low, double high, bool needed = false) const
    {
        if (!has(name)) {
            // The attribute is known to be absent here, so this call throws and the fallback below
            // is not reached.
            if (needed)
                required(name);
            return fallback;
        }
        bool ok = false;
        const double v = text(name).trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(v))
            fail(QStringLiteral("\"%1\" is not a number in the attribute \"%2\"").arg(excerpt(text(name)), QLatin1StringView(name)));
        if (v < low || v > high)
            fail(QStringLiteral("the attribute \"%1\" must lie between %2 and %3").arg(QLatin1StringView(name)).arg(low).arg(high));
        return v;
    }

    // An attribute written but left empty is an error, not the fallback.
    bool flag(const char* name, bool fallback) const
    {
        if (!has(name))
            return fallback;
        const QString v = text(name).trimmed().toLower();
        if (v == QLatin1StringView("true") || v == QLatin1StringView("yes") || v == QLatin1StringView("1"))
            return true;
        if (v == QLatin1StringView("false") || v == QLatin1StringView("no") || v == QLatin1StringView("0"))
            return false;
        fail(QStringLiteral("the attribute \"%1\" must be true or false").arg(QLatin1StringView(name)));
    }

    // The fallback is handed back as it is, even when invalid: callers pass QColor() for a fill,
    // so an omitted fill stays distinguishable from a given colour.
    QColor color(const char* name, const QColor& fallback) const
    {
        if (!has(name))
            return fallback;
        const QColor c = QColor::fromString(text(name).trimmed());
        if (!c.isValid())
            fail(QStringLiteral("\"%1\" is not a colour").arg(excerpt(text(name))));
        return c;
    }

    // x and y may be negative, placing the box partly or wholly outside its band; width and height
    // may be zero but not negative.
    QRectF box() const
    {
        return QRectF(number("x", 0, -maxMm, maxMm, true), number("y", 0, -maxMm, maxMm, true),
                      number("width", 0, 0, maxMm, true), number("height", 0, 0, maxMm, true));
    }

    // Moves past the end tag of an element that must be empty; stray text in it is skipped without
    // an error. The body throws at the first child, so it runs at most once. By then xml_.name()
    // is the child's name, hence callers put their own element's name in lastName_ beforehand. An
    // XML error met here stays in the reader and is raised by the caller's own check.
    void noChildren()
    {
        while (xml_.readNextStartElement())
            fail(QStringLiteral("<%1> cannot hold <%2>").arg(lastName_, excerpt(xml_.name().toString())));
    }

    void readReport()
    {
        sawRoot_ = true;
        allowOnly({"version"});
        // The version may be omitted; when given it must be 1.
        if (has("version") && text("version").trimmed() != QLatin1StringView("1"))
            fail(QStringLiteral("unknown version \"%1\"").arg(excerpt(text("version"))));
        // Variables and pages may come in any order and number, and keep the order of the file.
        while (xml_.readNextStartElement()) {
            if (xml_.name() == QLatin1StringView("variable"))
                readVariable();
            else if (xml_.name() == QLatin1StringView("page"))
                readPage();
            else
                fail(QStringLiteral("unknown element <%1> in <report>").arg(excerpt(xml_.name().toString())));
        }
        checkXml();
    }

    void readVariable()
    {
        allowOnly({"name", "value", "field", "expression"});
        TemplateVariable v;
        v.name = required("name").trimmed();
        if (v.name.isEmpty())
            fail(QStringLiteral("a variable needs a name"));
        // Counts the sources given. With none the variable stays Kind::Empty; value="" is
        // different, a Kind::Value with empty text.
        int given = 0;
        if (has("value")) {
            v.kind = TemplateVariable::Kind::Value;
            // Kept exactly as written, blanks included, while a field reference is trimmed.
            v.text = text("value");
            ++given;
        }
        if (has("field")) {
            v.kind = TemplateVariable::Kind::Field;
            v.text = text("field").trimmed();
            ++given;
        }
        if (has("expression")) {
            v.kind = TemplateVariable::Kind::Expression;
            v.text = text("expression");
            ++given;
        }
        if (given > 1)
            fail(QStringLiteral("a variable takes only one of value, field and expression"));
        // Names differ only if they do so beyond case: "Nome" after "NOME" is refused as a
        // duplicate.
        for (const TemplateVariable& other : t_.variables)
            if (other.name.compare(v.name, Qt::CaseInsensitive) == 0)
                fail(QStringLiteral("the variable \"%1\" is defined twice").arg(excerpt(v.name)));
        t_.variables.push_back(v);
        lastName_ = QStringLiteral("variable");
        noChildren();
    }

    void readPage()
    {
        allowOnly({"size", "width", "height", "orientation", "margins"});
        TemplatePage page;
        if (has("size")) {
            const QString name = text("size").trimmed().toUpper();
            QPageSize::PageSizeId id = QPageSize::A4;
            if (name == QLatin1StringView("A3")) id = QPageSize::A3;
            else if (name == QLatin1StringView("A4")) id = QPageSize::A4;
            else if (name == QLatin1StringView("A5")) id = QPageSize::A5;
            else if (name == QLatin1StringView("LETTER")) id = QPageSize::Letter;
            else if (name == QLatin1StringView("LEGAL")) id = QPageSize::Legal;
            else fail(QStringLiteral("unknown page size \"%1\" (A3, A4, A5, Letter, Legal)").arg(excerpt(text("size"))));
            // QPageSize gives these sizes upright, A4 as 210 x 297; orientation below may turn
            // them.
            page.sizeMm = QPageSize(id).size(QPageSize::Millimeter);
        }
        if (has("width") || has("height")) {
            if (has("size"))
                fail(QStringLiteral("give either size or width and height"));
            // Both sides are required as soon as one is given. number() lets up to maxMm through,
            // so that a side between the two limits gets the message explaining the smaller one:
            // by its figures, 32 767 / 1 200 x 25.4 is about 693 mm.
            for (const char* side : {"width", "height"})
                if (number(side, 0, 10, maxMm, true) > maxPageMm)
                    fail(QStringLiteral("the page's %1 is larger than %2 mm, the most a page may be: a PDF/A file "
                                        "holds no number above 32 767, and pages are drawn in 1 200ths of an inch")
                             .arg(QLatin1StringView(side))
                             .arg(maxPageMm));
            page.sizeMm = QSizeF(number("width", 0, 10, maxMm, true), number("height", 0, 10, maxMm, true));
        }
        if (has("orientation")) {
            const QString o = text("orientation").trimmed().toLower();
            const bool landscape = o == QLatin1StringView("landscape");
            if (!landscape && o != QLatin1StringView("portrait"))
                fail(QStringLiteral("orientation must be portrait or landscape"));
            // Sorting the sides makes the word decide, not the order they were given in: 297 x 210
            // with portrait becomes 210 x 297. Without the attribute the sides stay as given. This
            // must precede the margins, which are checked against the final width and height.
            const double shortSide = std::min(page.sizeMm.width(), page.sizeMm.height());
            const double longSide = std::max(page.sizeMm.width(), page.sizeMm.height());
            page.sizeMm = landscape ? QSizeF(longSide, shortSide) : QSizeF(shortSide, longSide);
        }
        if (has("margins")) {
            // simplified() leaves single blanks between the numbers, so split() yields no empty
            // parts among them. An empty attribute yields one empty part, which fails as a number.
            const QStringList parts = text("margins").simplified().split(QLatin1Char(' '));
            std::vector<double> m;
            for (const QString& p : parts) {
                bool ok = false;
                const double v = p.toDouble(&ok);
                if (!ok || !std::isfinite(v) || v < 0 || v > maxMm)
                    fail(QStringLiteral("margins must be one number or four (left top right bottom), in millimetres"));
                m.push_back(v);
            }
            if (m.size() == 1)
                page.marginsMm = QMarginsF(m[0], m[0], m[0], m[0]);
            else if (m.size() == 4)
                page.marginsMm = QMarginsF(m[0], m[1], m[2], m[3]);
            else
                fail(QStringLiteral("margins must be one number or four (left top right bottom), in millimetres"));
            // Equality is refused too, as it would leave an area of no width or height. Left and
            // right margins of 110 each fail on upright A4 (220 against 210) but pass on landscape
            // A4 (220 against 297).
            if (page.marginsMm.left() + page.marginsMm.right() >= page.sizeMm.width()
                || page.marginsMm.top() + page.marginsMm.bottom() >= page.sizeMm.height())
                fail(QStringLiteral("the margins leave no room on the page"));
        }
        while (xml_.readNextStartElement()) {
            if (xml_.name() != QLatin1StringView("band"))
                fail(QStringLiteral("unknown element <%1> in <page>").arg(excerpt(xml_.name().toString())));
            page.bands.push_back(readBand());
        }
        checkXml();
        t_.pages.push_back(std::move(page));
    }

    Band readBand()
    {
        allowOnly({"kind", "height", "dataset", "newpage"});
        Band band;
        const QString kind = required("kind").trimmed();
        bool known = false;
        // A new BandKind must be added to this list as well as to bandKindName(), or templates
        // naming it are refused as unknown.
        for (BandKind k : {BandKind::ReportTitle, BandKind::PageHeader, BandKind::MasterData,
                           BandKind::PageFooter, BandKind::ReportSummary}) {
            if (kind.compare(bandKindName(k), Qt::CaseInsensitive) == 0) {
                band.kind = k;
                known = true;
            }
        }
        if (!known)
            fail(QStringLiteral("unknown band kind \"%1\" (ReportTitle, PageHeader, MasterData, PageFooter, ReportSummary)").arg(excerpt(kind)));
        band.height = number("height", 0, 0, maxMm, true);
        // Refused rather than ignored, so a template cannot seem to repeat a header or footer over
        // rows. For these kinds the two reads below then give just the defaults.
        if (band.kind != BandKind::MasterData && (has("dataset") || has("newpage")))
            fail(QStringLiteral("only a MasterData band takes dataset and newpage"));
        band.dataSet = text("dataset").trimmed();
        band.newPage = flag("newpage", false);

        // Elements come by name, which no compiler checks: a new kind of object needs its name here.
        static_assert(std::variant_size_v<TemplateObject> == 4, "a new kind of object needs its element here");
        while (xml_.readNextStartElement()) {
            // Counted before the element is read: the 10 000th object is accepted, the next one
            // stops the read wherever it stands.
            if (++objects_ > maxObjects)
                fail(QStringLiteral("too many objects: a template holds at most %1").arg(maxObjects));
            // A view into the reader's own data, good only until the reader moves on; it is
            // compared before one of the calls below does that.
            const auto name = xml_.name();
            if (name == QLatin1StringView("text"))
                band.objects.push_back(readText());
            else if (name == QLatin1StringView("line"))
                band.objects.push_back(readLine());
            else if (name == QLatin1StringView("rect"))
                band.objects.push_back(readRect());
            else if (name == QLatin1StringView("image"))
                band.objects.push_back(readImage());
            else
                fail(QStringLiteral("unknown element <%1> in <band>").arg(excerpt(name.toString())));
        }
        checkXml();
        return band;
    }

    TextObject readText()
    {
        allowOnly({"x", "y", "width", "height", "font", "size", "bold", "italic", "underline", "align",
                   "valign", "wrap", "fit", "minsize", "frame", "framewidth", "color", "fill"});
        TextObject o;
        // Refers into o, so what is set through t is already part of the object returned.
        TextItem& t = o.look;
        t.box = box();
        if (has("font")) {
            t.family = text("font").trimmed();
            if (t.family.isEmpty())
                fail(QStringLiteral("the attribute \"font\" is empty"));
        }
        t.pointSize = number("size", t.pointSize, 1, maxPoints);
        t.bold = flag("bold", false);
        t.italic = flag("italic", false);
        t.underline = flag("underline", false);
        t.wordWrap = flag("wrap", false);
        // wrap alone decides the fit. When fit is given, it sets wordWrap in turn, so the two
        // agree in the finished object; wrap="false" with fit="wrap" is refused, not resolved.
        o.fit = t.wordWrap ? FitMode::Wrap : FitMode::Shrink;
        if (has("fit")) {
            const QString f = text("fit").trimmed().toLower();
            if (f == QLatin1StringView("wrap")) o.fit = FitMode::Wrap;
            else if (f == QLatin1StringView("shrink")) o.fit = FitMode::Shrink;
            else fail(QStringLiteral("fit must be wrap or shrink"));
            if (has("wrap") && t.wordWrap != (o.fit == FitMode::Wrap))
                fail(QStringLiteral("wrap=\"%1\" and fit=\"%2\" contradict each other").arg(text("wrap"), text("fit")));
            t.wordWrap = o.fit == FitMode::Wrap;
        }
        // A text set smaller than the default minimum takes its own size as the minimum, so the
        // minimum does not exceed the size even when minsize is omitted. An explicit minsize above
        // size is an error.
        o.minSize = std::min(defaultMinPointSize, t.pointSize);
        if (has("minsize")) {
            o.minSize = number("minsize", defaultMinPointSize, 1, maxPoints);
            if (o.minSize > t.pointSize)
                fail(QStringLiteral("minsize (%1) is larger than size (%2)").arg(o.minSize).arg(t.pointSize));
        }
        // One horizontal and one vertical choice are kept apart, then joined into a single set of
        // Qt flags; left and top stand when nothing is given.
        int h = Qt::AlignLeft;
        int v = Qt::AlignTop;
        if (has("align")) {
            const QString a = text("align").trimmed().toLower();
            if (a == QLatin1StringView("left")) h = Qt::AlignLeft;
            else if (a == QLatin1StringView("center")) h = Qt::AlignHCenter;
            else if (a == QLatin1StringView("right")) h = Qt::AlignRight;
            else if (a == QLatin1StringView("justify")) h = Qt::AlignJustify;
            else fail(QStringLiteral("align must be left, center, right or justify"));
        }
        if (has("valign")) {
            const QString a = text("valign").trimmed().toLower();
            if (a == QLatin1StringView("top")) v = Qt::AlignTop;
            else if (a == QLatin1StringView("middle")) v = Qt::AlignVCenter;
            else if (a == QLatin1StringView("bottom")) v = Qt::AlignBottom;
            else fail(QStringLiteral("valign must be top, middle or bottom"));
        }
        t.alignment = h | v;
        if (has("frame")) {
            unsigned frame = FrameNone;
            // Sides add up, so "left top" sets both. Repeated names do no harm, and an empty
            // attribute leaves FrameNone.
            for (const QString& side : text("frame").simplified().toLower().split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
                if (side == QLatin1StringView("all")) frame |= FrameAll;
                else if (side == QLatin1StringView("none")) frame |= FrameNone;
                else if (side == QLatin1StringView("left")) frame |= FrameLeft;
                else if (side == QLatin1StringView("top")) frame |= FrameTop;
                else if (side == QLatin1StringView("right")) frame |= FrameRight;
                else if (side == QLatin1StringView("bottom")) frame |= FrameBottom;
                else fail(QStringLiteral("frame takes all, none, left, top, right, bottom"));
            }
            t.frame = frame;
        }
        t.frameWidth = number("framewidth", t.frameWidth, 0, 10);
        t.color = color("color", Qt::black);
        t.fill = color("fill", QColor());

        // Runs of blanks and line ends in the file read as one blank; <br/> starts a new line.
        QString content;
        // Walks the tokens by hand because text and <br/> are mixed, and one run of text may
        // arrive in several pieces. Tokens matching no branch, such as comments, are passed over.
        while (true) {
            xml_.readNext();
            if (xml_.isCharacters()) {
                content += xml_.text();
            } else if (xml_.isStartElement()) {
                if (xml_.name() != QLatin1StringView("br"))
                    fail(QStringLiteral("<text> can hold only text and <br/>"));
                allowOnly({});
                // U+2028 marks the wanted breaks, since a plain line end could not be told from
                // those that merely wrap the text in the file.
                content += QChar(0x2028);
                lastName_ = QStringLiteral("br");
                noChildren();
            } else if (xml_.isEndElement()) {
                // noChildren() has consumed the end tag of each <br/>, so an end tag seen here is
                // that of <text> itself.
                break;
            } else if (xml_.hasError() || xml_.atEnd()) {
                // Raises the reader's own error if it has one; the call after it makes sure the
                // loop cannot go on for ever at the end of the input.
                checkXml();
                fail(QStringLiteral("unexpected end of file"));
            }
        }
        // Split before simplified(), which counts U+2028 as a blank and would swallow the breaks.
        // Each line is tidied by itself: "A   B<br/> C" becomes "A B", a line end and "C".
        QString simplified;
        for (const QString& line : content.split(QChar(0x2028)))
            simplified += (simplified.isNull() ? QString(QLatin1StringView("")) : QStringLiteral("\n")) + line.simplified();
        t.text = simplified;
        return o;
    }

    LineObject readLine()
    {
        allowOnly({"x1", "y1", "x2", "y2", "width", "color"});
        LineObject o;
        // End points may be negative or coincide; only the bounds of each coordinate are checked.
        o.look.line = QLineF(number("x1", 0, -maxMm, maxMm, true), number("y1", 0, -maxMm, maxMm, true),
                             number("x2", 0, -maxMm, maxMm, true), number("y2", 0, -maxMm, maxMm, true));
        o.look.width = number("width", o.look.width, 0, 10);
        o.look.color = color("color", Qt::black);
        lastName_ = QStringLiteral("line");
        noChildren();
        return o;
    }

    RectObject readRect()
    {
        allowOnly({"x", "y", "width", "height", "linewidth", "color", "fill"});
        RectObject o;
        o.look.box = box();
        o.look.lineWidth = number("linewidth", o.look.lineWidth, 0, 10);
        o.look.lineColor = color("color", Qt::black);
        o.look.fill = color("fill", QColor());
        lastName_ = QStringLiteral("rect");
        noChildren();
        return o;
    }

    ImageObject readImage()
    {
        allowOnly({"x", "y", "width", "height", "file"});
        ImageObject o;
        o.look.box = box();
        const QString file = required("file").trimmed();
        // Only a file beside the template: no folders, so a template cannot reach elsewhere.
        if (file.isEmpty() || file.contains(QLatin1Char('/')) || file.contains(QLatin1Char('\\'))
            || file == QLatin1StringView(".") || file == QLatin1StringView(".."))
            fail(QStringLiteral("an image must be a file beside the template, without folders: \"%1\"").arg(excerpt(file)));
        // QDir takes an empty path as the current folder, so without this an image would be looked
        // for wherever the program was started.
        if (imageDir_.isEmpty())
            fail(QStringLiteral("cannot read the image \"%1\"").arg(excerpt(file)));
        // A picture used by several objects is read once and counted once.
        if (const auto it = images_.constFind(file); it != images_.constEnd()) {
            o.look = *it;
            // The cached item carries the box of the object that first used the picture. The
            // attributes can still be read, as the reader has not moved.
            o.look.box = box();
        } else {
            // Read whole and bounded first: the reader would wait on a named pipe for ever.
            QByteArray bytes;
            try {
                // A file that cannot be read in full within the limit throws; the catch turns that
                // into a template error with the position of the <image>.
                bytes = readWholeFile(QDir(imageDir_).filePath(file), maxImageBytes, QStringLiteral("an image"));
            } catch (const std::runtime_error& e) {
                fail(QStringLiteral("cannot read the image \"%1\": %2").arg(excerpt(file), QString::fromUtf8(e.what())));
            }
            // QBuffer works on `bytes` itself without copying, so the array must outlive both the
            // buffer and the image reader.
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::ReadOnly);
            QImageReader reader(&buffer);
            // Told from the content, not the file name: a PNG named .jpg does not count as a
            // photo. Asked before the image is read, while the data still lies ahead in the
            // buffer.
            o.look.photo = reader.format() == "jpeg";
            // One budget serves all images of the template. The failing cases need no break
            // because fail() does not return.
            switch (budget_.read(reader, o.look.image)) {
            case ImageBudget::Outcome::Read:
                break;
            case ImageBudget::Outcome::TooLarge:
                fail(budget_.tooLargeMessage() + QStringLiteral(" (at \"%1\")").arg(excerpt(file)));
            case ImageBudget::Outcome::NoMemory:
                fail(ImageBudget::noMemoryMessage() + QStringLiteral(" (at \"%1\")").arg(excerpt(file)));
            case ImageBudget::Outcome::Unreadable:
                fail(QStringLiteral("cannot read the image \"%1\"").arg(excerpt(file)));
            }
            // Stored only after a successful read, under the name exactly as written, so a
            // spelling with other case is read as another file.
            images_.insert(file, o.look);
        }
        lastName_ = QStringLiteral("image");
        noChildren();
        return o;
    }

    QXmlStreamReader xml_;
    QString fileName_;
    QString imageDir_;
    // Name of the element being closed, for noChildren(); valid only if set just before that call.
    QString lastName_;
    Template t_;
    bool sawRoot_ = false;
    int objects_ = 0;
    ImageBudget budget_;
    QHash<QString, ImageItem> images_;
};

} // namespace

// Uses a fresh Reader, so nothing carries over between templates. fileName serves only for
// messages; an empty imageDir means that a template with images is refused, while one without them
// reads normally.
Template readTemplate(const QByteArray& bytes, const QString& fileName, const QString& imageDir)
{
    Reader reader(bytes, fileName, imageDir);
    return reader.read();
}

} // namespace report

#include "report/TReport.h"

#include "report/Cp1252.h"
#include "report/DateFormat.h"
#include "report/DayNumber.h"
#include "report/Expression.h"
#include "report/Files.h"
#include "report/FindText.h"
#include "report/Overloaded.h"
#include "report/Template.h"
#include "report/TemplateReader.h"
#include "store/TvdqMemTable.h"

#include <QDate>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QTime>

#include <algorithm>
#include <new>
#include <optional>
#include <unordered_map>
#include <stdexcept>

using report::Value;

void TReportDataSet::First()
{
    if (!DataSet)
        return;
    if (!DataSet->active())
        DataSet->open();
    DataSet->first();
}

void TReportDataSet::Next()
{
    if (DataSet)
        DataSet->next();
}

bool TReportDataSet::Eof() const
{
    return !DataSet || DataSet->eof();
}

namespace {

// The build was stopped from the progress window; the pages made so far stay.
struct Cancelled {};

class BuildError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A name that nothing resolves.
class Unresolved : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Variables naming variables: deep enough for any real template, shallow enough for the stack.
constexpr int maxVariableDepth = 64;

// What one page may take, so that no template makes a page cost more than about a second or
// some tens of MiB, however many objects, texts and expressions it holds. Each is far beyond
// what a sheet of paper shows (an A4 page at 6 points holds some 20 000 characters).
// Text: what one page may make at most, and the variables worked out for one band.
constexpr qsizetype maxTextPerPage = 100'000;
constexpr qsizetype maxVariableTextPerBand = 1'000'000;
constexpr std::size_t maxItemsPerPage = 10'000;
// The names and expressions worked out for one page, in characters, and one of them alone.
constexpr qsizetype maxExpressionPerPage = 100'000;
constexpr qsizetype maxExpressionLength = 2'000;
// Fitting the page's texts to their boxes, in characters laid out (report::layoutCost).
constexpr qint64 maxFitWorkPerPage = 1'000'000;
// Fills and pictures, in sheets covered: drawing a page on screen costs in proportion.
constexpr int maxPaintedSheets = 20;

// Text from other programs may hold tabs, line ends and other control bytes: on the page each
// is a blank, so that a value keeps to its line and its box.
void blankControls(QString& text)
{
    for (QChar& c : text)
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
}

// An object as a message names it: its text, or its kind.
QString objectWords(const report::TemplateObject& object)
{
    return std::visit(
        report::Overloaded{
            [](const report::TextObject& t) {
                return QStringLiteral("the object \"%1\"").arg(report::excerpt(t.look.text));
            },
            [](const report::LineObject&) { return QStringLiteral("a line"); },
            [](const report::RectObject&) { return QStringLiteral("a rectangle"); },
            [](const report::ImageObject&) { return QStringLiteral("an image"); }},
        object);
}

QString noMemory()
{
    return QString::fromStdString(store::notEnoughMemory("build the report"));
}

// A date as the program shows it: the user's short date with the year in four digits.
QString dateText(const QDate& date)
{
    const QLocale locale;
    if (locale.language() == QLocale::C)
        return date.toString(QStringLiteral("dd/MM/yyyy"));
    return locale.toString(date, report::shortDateFormat(locale));
}

Value valueOf(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return Value::ofNumber(v.toDouble());
    case QMetaType::QDate:
    case QMetaType::QDateTime: {
        const QDateTime at = v.toDateTime();
        const double days = double(report::dayZero().daysTo(at.date())) + at.time().msecsSinceStartOfDay() / 86400000.0;
        return Value::ofDateTime(days, dateText(at.date()));
    }
    default:
        return Value::ofText(v.toString());
    }
}

class Builder {
public:
    Builder(TReport& report, const report::Template& tmpl, const std::vector<TReportDataSet*>& dataSets,
            int totalPages, report::BuildProgress* progress)
        : r_(report), t_(tmpl), dataSets_(dataSets), totalPages_(totalPages), progress_(progress)
    {
        for (std::size_t i = 0; i < t_.variables.size(); ++i)
            variableIndex_.insert(t_.variables[i].name.toCaseFolded(), int(i));
        memo_.resize(t_.variables.size());
    }

    report::PreparedReport out;

    // Only the progress window's cancel, not its page count: the pass that counts the pages, and
    // pages built one at a time, whose count their caller gives.
    bool cancelOnly = false;

    // Pages of text alone: the texts filled in, neither laid out nor drawn, nor anything else
    // placed. A search reads them at a fraction of a page's cost; the texts are those of the page.
    bool textOnly = false;

    // The page on which the main data set's row `wantedRow` prints first (0-based; -1 when none).
    int wantedRow = -1;
    int wantedPage = -1;

    void setProgress(report::BuildProgress* progress) { progress_ = progress; }

    // A page cut short by a cancel is not one of the pages finished so far.
    void dropUnfinishedPage()
    {
        if (open_ && !out.pages.empty())
            out.pages.pop_back();
        open_ = false;
    }

    // No page, none open: what a builder that makes pages one at a time starts each from.
    void clearPages()
    {
        out.pages.clear();
        open_ = false;
    }

    void run()
    {
        out.title = r_.Title;
        for (const report::TemplatePage& page : t_.pages) {
            enterPage(page);
            if (page.bands.empty()) {
                startPage();
                finishPage();
                continue;
            }
            // The title first, the data bands in the file's order, the summary last, wherever
            // each stands in the file; headers and footers come with every page.
            for (report::BandKind kind : {report::BandKind::ReportTitle, report::BandKind::MasterData,
                                          report::BandKind::ReportSummary}) {
                for (const report::Band& b : page.bands) {
                    if (b.kind != kind)
                        continue;
                    if (kind == report::BandKind::MasterData)
                        runMaster(b);
                    else
                        placeBand(b, nullptr, 0);
                }
            }
            if (open_)
                finishPage();
        }
    }

    // One page of a template whose pages each hold `rows` rows of its one master band: the rows
    // from `firstRow` (0-based) on, as page `pageIndex` (0-based), left alone in `out`.
    void buildPage(const report::TemplatePage& page, const report::Band& band, TReportDataSet* ds, int firstRow,
                   int rows, int pageIndex)
    {
        // A page starts from nothing: the build before may have stopped inside a page (a cancel
        // inside a band), which would otherwise stay open here with its items gone.
        clearPages();
        pageBase_ = pageIndex;
        enterPage(page);
        if (ds->DataSet->recNo() != firstRow)
            ds->DataSet->goTo(firstRow);
        for (int i = 0; i < rows; ++i) {
            if (i > 0)
                ds->Next();
            placeBand(band, ds, firstRow + i + 1);
        }
        if (open_)
            finishPage();
        if (out.pages.size() != 1)
            throw BuildError(QStringLiteral("%1: page %2 did not come out as one page").arg(r_.Name).arg(pageIndex + 1).toStdString());
    }

private:
    int pageNumber() const { return pageBase_ + int(out.pages.size()); }

    void enterPage(const report::TemplatePage& page)
    {
        tpage_ = &page;
        footerHeight_ = 0;
        hasHeader_ = hasFooter_ = false;
        for (const report::Band& b : page.bands) {
            if (b.kind == report::BandKind::PageFooter) {
                footerHeight_ += b.height;
                hasFooter_ = true;
            }
            hasHeader_ = hasHeader_ || b.kind == report::BandKind::PageHeader;
        }
    }

    TReportDataSet* dataSetFor(const report::Band& band)
    {
        if (band.dataSet.isEmpty()) {
            if (!r_.Dataset)
                throw BuildError(QStringLiteral("%1: the report has no main data set for the %2 band")
                                     .arg(r_.Name, bandKindName(band.kind)).toStdString());
            return r_.Dataset;
        }
        for (TReportDataSet* ds : dataSets_)
            if (ds->Name.compare(band.dataSet, Qt::CaseInsensitive) == 0)
                return ds;
        throw BuildError(QStringLiteral("%1: unknown data set \"%2\" in the %3 band")
                             .arg(r_.Name, report::excerpt(band.dataSet), bandKindName(band.kind)).toStdString());
    }

    void runMaster(const report::Band& band)
    {
        TReportDataSet* ds = dataSetFor(band);
        int row = 0;
        for (ds->First(); !ds->Eof(); ds->Next()) {
            ++row;
            if (band.newPage && open_ && bodyOnPage_)
                breakPage();
            placeBand(band, ds, row);
        }
    }

    void breakPage()
    {
        finishPage();
        startPage();
    }

    void startPage()
    {
        report::PreparedPage page;
        page.sizeMm = tpage_->sizeMm;
        out.pages.push_back(std::move(page));
        pageChars_ = 0;
        expressionChars_ = 0;
        fitWork_ = 0;
        paintedArea_ = 0;
        open_ = true;
        bodyOnPage_ = false;
        pageRows_.clear();
        // The header is filled when the page is finished, with the page's first rows; its room
        // is kept now.
        y_ = tpage_->marginsMm.top();
        for (const report::Band& b : tpage_->bands)
            if (b.kind == report::BandKind::PageHeader)
                y_ += b.height;
    }

    // Header and footer show the rows printed on their own page: the first rows for the header,
    // the last for the footer, whichever row the walk has reached meanwhile.
    void finishPage()
    {
        std::vector<std::pair<store::TvdqMemTable*, std::pair<int, bool>>> walk;
        for (const PageRows& r : pageRows_)
            if (r.ds->DataSet)
                walk.push_back({r.ds->DataSet, {r.ds->DataSet->recNo(), r.ds->DataSet->eof()}});
        auto showRows = [&](bool first) {
            for (const PageRows& r : pageRows_)
                if (r.ds->DataSet && r.ds->DataSet->recNo() != (first ? r.firstRecNo : r.lastRecNo))
                    r.ds->DataSet->goTo(first ? r.firstRecNo : r.lastRecNo);
        };
        auto bandsOf = [&](report::BandKind kind, double top, bool first) {
            TReportDataSet* ds = nullptr;
            int row = 0;
            if (!pageRows_.empty()) {
                const PageRows& r = first ? pageRows_.front() : pageRows_[lastPrinted_];
                ds = r.ds;
                row = first ? r.firstRow : r.lastRow;
                showRows(first);
            }
            for (const report::Band& b : tpage_->bands) {
                if (b.kind == kind) {
                    emitBand(b, ds, row, top);
                    top += b.height;
                }
            }
        };
        if (hasHeader_) {
            std::vector<report::PageItem>& items = out.pages.back().items;
            const std::size_t body = items.size();
            bandsOf(report::BandKind::PageHeader, tpage_->marginsMm.top(), true);
            std::rotate(items.begin(), items.begin() + qsizetype(body), items.end());
        }
        if (hasFooter_)
            bandsOf(report::BandKind::PageFooter,
                    tpage_->sizeMm.height() - tpage_->marginsMm.bottom() - footerHeight_, false);
        for (auto [table, at] : walk) {
            if (at.first >= 0 && table->recNo() != at.first)
                table->goTo(at.first);
            if (at.second && !table->eof())
                table->next();
        }
        open_ = false;
        if (progress_ && !cancelOnly && !progress_->pageDone(int(out.pages.size())))
            throw Cancelled{};
    }

    void checkCancel()
    {
        if (progress_ && !progress_->stillWanted())
            throw Cancelled{};
    }

    void placeBand(const report::Band& band, TReportDataSet* ds, int row)
    {
        if (!open_)
            startPage();
        const double limit = tpage_->sizeMm.height() - tpage_->marginsMm.bottom() - footerHeight_;
        // A band taller than an empty page is placed anyway rather than breaking pages forever.
        if (y_ + band.height > limit + 1e-6 && bodyOnPage_)
            breakPage();
        if (ds && ds == r_.Dataset && out.pages.back().name.isEmpty() && r_.pageName)
            out.pages.back().name = r_.pageName();
        if (ds && ds == r_.Dataset && out.pages.back().place.isEmpty() && r_.pagePlace)
            out.pages.back().place = r_.pagePlace();
        if (ds && ds == r_.Dataset && out.pages.back().row < 0 && ds->DataSet)
            out.pages.back().row = ds->DataSet->recNo();
        if (wantedRow >= 0 && wantedPage < 0 && ds && ds == r_.Dataset && ds->DataSet && ds->DataSet->recNo() == wantedRow)
            wantedPage = pageNumber() - 1;
        emitBand(band, ds, row, y_);
        y_ += band.height;
        bodyOnPage_ = true;
        if (ds && ds->DataSet)
            notePageRow(ds, row);
    }

    void notePageRow(TReportDataSet* ds, int row)
    {
        const int recNo = ds->DataSet->recNo();
        for (std::size_t i = 0; i < pageRows_.size(); ++i) {
            if (pageRows_[i].ds == ds) {
                pageRows_[i].lastRecNo = recNo;
                pageRows_[i].lastRow = row;
                lastPrinted_ = i;
                return;
            }
        }
        pageRows_.push_back({ds, recNo, recNo, row, row});
        lastPrinted_ = pageRows_.size() - 1;
    }

    void emitBand(const report::Band& band, TReportDataSet* ds, int row, double top)
    {
        band_ = &band;
        ds_ = ds;
        row_ = row;
        // Variables are worked out once for each band on each row: a row, a band's data set
        // and a page are what their values may depend on.
        ++generation_;
        memoChars_ = 0;
        const QPointF origin(tpage_->marginsMm.left(), top);
        report::PreparedPage& page = out.pages.back();
        page.items.reserve(page.items.size() + band.objects.size());
        for (const report::TemplateObject& object : band.objects) {
            checkCancel();
            if (textOnly && !std::holds_alternative<report::TextObject>(object))
                continue;
            object_ = &object;
            if (page.items.size() >= maxItemsPerPage)
                tooMuch(QStringLiteral("holds more than %1 objects").arg(maxItemsPerPage));
            std::visit(report::Overloaded{[&](const report::TextObject& t) {
                report::TextItem item = t.look;
                item.box.translate(origin);
                item.text = fill(t.look.text);
                pageChars_ += item.text.size();
                if (pageChars_ > maxTextPerPage)
                    tooMuch(QStringLiteral("holds more than %1 characters of text").arg(maxTextPerPage));
                if (!textOnly) {
                    fit(t, item);
                    if (item.fill.isValid())
                        paint(item.box);
                }
                page.items.emplace_back(std::move(item));
            }, [&](const report::LineObject& l) {
                report::LineItem item = l.look;
                item.line.translate(origin);
                page.items.emplace_back(item);
            }, [&](const report::RectObject& rc) {
                report::RectItem item = rc.look;
                item.box.translate(origin);
                if (item.fill.isValid())
                    paint(item.box);
                page.items.emplace_back(item);
            }, [&](const report::ImageObject& i) {
                report::ImageItem item = i.look;
                item.box.translate(origin);
                paint(item.box);
                page.items.emplace_back(std::move(item));
            }}, object);
        }
    }

    // Fills and pictures cost drawing time in proportion to the part of the sheet they cover.
    void paint(const QRectF& box)
    {
        const QRectF sheet(QPointF(0, 0), tpage_->sizeMm);
        const QRectF shown = box.normalized().intersected(sheet);
        paintedArea_ += shown.width() * shown.height();
        if (paintedArea_ > maxPaintedSheets * sheet.width() * sheet.height())
            tooMuch(QStringLiteral("covers more than %1 times its area with fills and pictures").arg(maxPaintedSheets));
    }

    // The size is chosen here, once, and every output breaks the lines at that size alike.
    // A text without names fits the same way on every page, so it is measured only once.
    void fit(const report::TextObject& object, report::TextItem& item)
    {
        item.wordWrap = true;
        const bool fixed = !object.look.text.contains(QLatin1Char('['));
        if (fixed) {
            const auto known = fixedSizes_.find(&object);
            if (known != fixedSizes_.end()) {
                item.pointSize = known->second;
                return;
            }
        }
        item.pointSize = report::fittedPointSize(item, object.fit, object.minSize, &fitWork_);
        if (fitWork_ > maxFitWorkPerPage)
            tooMuch(QStringLiteral("takes too long to fit its texts in their boxes (more than %1 characters laid "
                                   "out)").arg(maxFitWorkPerPage));
        if (fixed)
            fixedSizes_.emplace(&object, item.pointSize);
    }

    // A page that would take too long or too much memory: what is too large, and where.
    [[noreturn]] void tooMuch(const QString& what) const
    {
        throw BuildError(QStringLiteral("%1: page %2 %3, at %4 of the %5 band")
                             .arg(r_.Name)
                             .arg(pageNumber())
                             .arg(what, objectWords(*object_), bandKindName(band_->kind))
                             .toStdString());
    }

    // Replaces every bracketed part of an object's text by its value.
    QString fill(const QString& text)
    {
        const qsizetype open = text.indexOf(QLatin1Char('['));
        if (open < 0)
            return text;
        QString out = text.left(open);
        qsizetype pos = open;
        while (pos < text.size()) {
            const qsizetype start = text.indexOf(QLatin1Char('['), pos);
            if (start < 0) {
                out += QStringView(text).mid(pos);
                break;
            }
            out += QStringView(text).mid(pos, start - pos);
            const qsizetype end = closingBracket(text, start + 1);
            if (end < 0) {
                out += QStringView(text).mid(start);   // an unclosed "[" stays as written
                break;
            }
            const QString inside = text.mid(start + 1, end - start - 1);
            checkCancel();
            countExpression(inside.size());
            try {
                QString value = bracketValue(inside);
                blankControls(value);
                out += value;
                if (out.size() > report::maxTextLength)
                    throw report::TextTooLong(
                        QStringLiteral("a text longer than %1 characters").arg(report::maxTextLength).toStdString());
            } catch (const std::bad_alloc&) {
                throw;
            } catch (const BuildError&) {
                throw;   // already says where
            } catch (const std::exception& e) {
                throw BuildError(QStringLiteral("%1: %2 in the object \"%3\" of the %4 band")
                                     .arg(r_.Name, QString::fromUtf8(e.what()), report::excerpt(text),
                                          bandKindName(band_->kind))
                                     .toStdString());
            }
            pos = end + 1;
        }
        return out;
    }

    // The "]" that closes a bracket, skipping quoted texts inside an expression.
    static qsizetype closingBracket(const QString& text, qsizetype from)
    {
        QChar quote;
        for (qsizetype i = from; i < text.size(); ++i) {
            const QChar c = text.at(i);
            if (!quote.isNull()) {
                if (c == quote)
                    quote = QChar();
            } else if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
                quote = c;
            } else if (c == QLatin1Char(']')) {
                return i;
            }
        }
        return -1;
    }

    // Where " #" starts the format suffix; a " #" inside a quoted text is part of the name.
    static qsizetype formatSuffixAt(const QString& inside)
    {
        QChar quote;
        for (qsizetype i = 0; i + 1 < inside.size(); ++i) {
            const QChar c = inside.at(i);
            if (!quote.isNull()) {
                if (c == quote)
                    quote = QChar();
            } else if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
                quote = c;
            } else if (c == QLatin1Char(' ') && inside.at(i + 1) == QLatin1Char('#')) {
                return i;
            }
        }
        return -1;
    }

    QString bracketValue(const QString& inside)
    {
        QString name = inside;
        QString pattern;
        const qsizetype suffix = formatSuffixAt(inside);
        if (suffix >= 0) {
            name = inside.left(suffix);
            pattern = inside.mid(suffix + 2);
        }
        return report::formatValue(resolve(name, false), pattern);
    }

    Value resolve(const QString& name, bool inExpression)
    {
        if (r_.OnGetValue) {
            QVariant answer;
            r_.OnGetValue(inExpression ? name.toUpper() : name, answer);
            if (answer.isValid())
                return valueOf(answer);
        }
        const QString n = name.trimmed();
        if (const report::TemplateVariable* v = variable(n))
            return variableValue(*v);
        if (std::optional<Value> f = field(n))
            return *f;
        if (std::optional<Value> b = builtIn(n))
            return *b;
        if (inExpression)
            throw Unresolved(QStringLiteral("unknown name \"%1\"").arg(report::excerpt(n)).toStdString());
        return expression(n);
    }

    // The names and expressions worked out for one page, bounded like its text.
    void countExpression(qsizetype chars)
    {
        expressionChars_ += chars;
        if (expressionChars_ > maxExpressionPerPage)
            tooMuch(QStringLiteral("works out more than %1 characters of names and expressions").arg(maxExpressionPerPage));
    }

    Value expression(const QString& source)
    {
        if (source.isEmpty())
            throw Unresolved(QStringLiteral("empty name").toStdString());
        if (source.size() > maxExpressionLength)
            throw Unresolved(QStringLiteral("an expression longer than %1 characters").arg(maxExpressionLength).toStdString());
        return report::evaluateExpression(source, [this](const QString& id) { return resolve(id, true); });
    }

    const report::TemplateVariable* variable(const QString& name) const
    {
        const auto it = variableIndex_.constFind(name.toCaseFolded());
        return it == variableIndex_.constEnd() ? nullptr : &t_.variables[std::size_t(*it)];
    }

    // Each variable is worked out at most once per band and row, however many others name it:
    // variables that name each other twice over would otherwise cost twice as much per level.
    Value variableValue(const report::TemplateVariable& v)
    {
        Memo& memo = memo_[std::size_t(&v - t_.variables.data())];
        if (memo.generation != generation_) {
            memo.generation = generation_;
            memo.state = Memo::NotYet;
        }
        if (memo.state == Memo::Done)
            return memo.value;
        if (memo.state == Memo::Working)
            throw Unresolved(QStringLiteral("the variable \"%1\" refers to itself").arg(report::excerpt(v.name)).toStdString());
        if (variableDepth_ >= maxVariableDepth)
            throw Unresolved(QStringLiteral("the variable \"%1\" lies more than %2 variables deep")
                                 .arg(report::excerpt(v.name))
                                 .arg(maxVariableDepth)
                                 .toStdString());
        checkCancel();
        ++variableDepth_;
        memo.state = Memo::Working;
        struct Leave {
            int& d;
            Memo& m;
            ~Leave()
            {
                --d;
                if (m.state == Memo::Working)
                    m.state = Memo::NotYet;
            }
        } leave{variableDepth_, memo};
        try {
            memo.value = computeVariable(v);
        } catch (const report::TextTooLong&) {
            throw Unresolved(QStringLiteral("the variable \"%1\" makes a text longer than %2 characters")
                                 .arg(report::excerpt(v.name))
                                 .arg(report::maxTextLength)
                                 .toStdString());
        }
        memoChars_ += memo.value.text.size();
        if (memoChars_ > maxVariableTextPerBand)
            throw Unresolved(QStringLiteral("the variables make more than %1 characters of text, at the variable \"%2\"")
                                 .arg(maxVariableTextPerBand)
                                 .arg(report::excerpt(v.name))
                                 .toStdString());
        memo.state = Memo::Done;
        return memo.value;
    }

    Value computeVariable(const report::TemplateVariable& v)
    {
        switch (v.kind) {
        case report::TemplateVariable::Kind::Empty:
            return Value::ofText({});
        case report::TemplateVariable::Kind::Value:
            return Value::ofText(v.text);
        case report::TemplateVariable::Kind::Field:
            if (std::optional<Value> f = field(v.text))
                return *f;
            throw Unresolved(QStringLiteral("unknown field \"%1\" for the variable \"%2\"").arg(report::excerpt(v.text), report::excerpt(v.name)).toStdString());
        case report::TemplateVariable::Kind::Expression:
            countExpression(v.text.size());
            return expression(v.text);
        }
        return {};
    }

    static Value fieldValue(store::TvdqMemTable& table, int index)
    {
        store::TField f = table.field(index);
        switch (f.DataType()) {
        case store::FieldType::SmallInt:
        case store::FieldType::Integer:
        case store::FieldType::Word:
        case store::FieldType::AutoInc:
        case store::FieldType::Float:
        case store::FieldType::Currency:
        case store::FieldType::BCD: {
            const QString shown = report::fromCp1252(f.asString());
            if (f.isNull())
                return Value::ofText(shown);
            return {Value::Kind::Number, shown, QLocale::c().toDouble(shown)};
        }
        case store::FieldType::Date:
        case store::FieldType::Time:
        case store::FieldType::DateTime:
            if (f.isNull())
                return Value::ofText({});
            return Value::ofDateTime(f.asDateTime(), report::fromCp1252(f.asString()));
        default:
            return Value::ofText(report::fromCp1252(f.asString()));
        }
    }

    // A field reference names a table, never a report data set.
    store::TvdqMemTable* table(const QString& name) const
    {
        for (TReportDataSet* ds : dataSets_) {
            if (ds->DataSet && QString::fromStdString(ds->DataSet->name()).compare(name, Qt::CaseInsensitive) == 0)
                return ds->DataSet;
        }
        return nullptr;
    }

    void refuseDataSetReference(const QString& dataSetName, const QString& fieldName) const
    {
        for (TReportDataSet* ds : dataSets_) {
            if (!ds->DataSet || ds->Name.compare(dataSetName, Qt::CaseInsensitive) != 0)
                continue;
            const QString tableName = QString::fromStdString(ds->DataSet->name());
            throw Unresolved(QStringLiteral("\"%1.%2\" names the data set %1, not a table: write %3.%2, "
                                            "%3.\"%2\", or %2 alone in a band over %1")
                                 .arg(ds->Name, report::excerpt(fieldName), tableName)
                                 .toStdString());
        }
    }

    // "Table.Field", "Table."Field"" on the program's tables; a bare name on the band's data set.
    std::optional<Value> field(const QString& reference) const
    {
        const qsizetype dot = reference.indexOf(QLatin1Char('.'));
        store::TvdqMemTable* tbl = nullptr;
        QString fieldName;
        if (dot > 0) {
            const QString tableName = reference.left(dot).trimmed();
            tbl = table(tableName);
            if (!tbl)
                refuseDataSetReference(tableName, reference.mid(dot + 1).trimmed());
            fieldName = reference.mid(dot + 1).trimmed();
            if (fieldName.size() >= 2 && fieldName.startsWith(QLatin1Char('"')) && fieldName.endsWith(QLatin1Char('"')))
                fieldName = fieldName.mid(1, fieldName.size() - 2);
        } else if (ds_) {
            tbl = ds_->DataSet;
            fieldName = reference;
        }
        if (!tbl || fieldName.isEmpty())
            return std::nullopt;
        const int index = tbl->findField(report::toCp1252(fieldName));
        if (index < 0)
            return std::nullopt;
        return fieldValue(*tbl, index);
    }

    std::optional<Value> builtIn(const QString& name) const
    {
        auto is = [&](const char* n) { return name.compare(QLatin1StringView(n), Qt::CaseInsensitive) == 0; };
        if (is("Page"))
            return Value::ofNumber(double(pageNumber()));
        if (is("TotalPages"))
            return Value::ofNumber(totalPages_ > 0 ? totalPages_ : double(pageNumber()));
        if (is("Row"))
            return Value::ofNumber(row_);
        if (is("Date")) {
            const QDate today = QDate::currentDate();
            return Value::ofDateTime(double(report::dayZero().daysTo(today)), dateText(today));
        }
        if (is("Time"))
            return Value::ofText(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")));
        if (is("FirmaDigitale"))
            return Value::ofText(QString(QChar(report::signatureMark)));
        return std::nullopt;
    }

    TReport& r_;
    const report::Template& t_;
    const std::vector<TReportDataSet*>& dataSets_;
    int totalPages_;
    report::BuildProgress* progress_;

    // Rows of one data set printed on the open page: the first and the last, as table rows
    // and as row numbers.
    struct PageRows {
        TReportDataSet* ds;
        int firstRecNo;
        int lastRecNo;
        int firstRow;
        int lastRow;
    };

    const report::TemplatePage* tpage_ = nullptr;
    int pageBase_ = 0;                 // pages before those in `out`
    std::vector<PageRows> pageRows_;   // in the order their data sets first print on the page
    std::size_t lastPrinted_ = 0;      // the data set of the page's last row
    bool hasHeader_ = false;
    bool hasFooter_ = false;
    double footerHeight_ = 0;
    double y_ = 0;
    bool open_ = false;
    bool bodyOnPage_ = false;
    const report::Band* band_ = nullptr;
    TReportDataSet* ds_ = nullptr;
    int row_ = 0;
    int variableDepth_ = 0;

    // A memo is good for the band emission of its generation only.
    struct Memo {
        quint64 generation = 0;
        enum State { NotYet, Working, Done } state = NotYet;
        Value value;
    };
    quint64 generation_ = 0;
    qsizetype memoChars_ = 0;
    qsizetype pageChars_ = 0;
    qsizetype expressionChars_ = 0;
    qint64 fitWork_ = 0;
    double paintedArea_ = 0;   // mm²
    const report::TemplateObject* object_ = nullptr;   // the object being placed
    QHash<QString, int> variableIndex_;
    std::vector<Memo> memo_;
    std::unordered_map<const report::TextObject*, double> fixedSizes_;
};

bool mentionsTotalPages(const report::Template& t)
{
    const QLatin1StringView word("TotalPages");
    for (const report::TemplateVariable& v : t.variables)
        if (v.text.contains(word, Qt::CaseInsensitive))
            return true;
    for (const report::TemplatePage& p : t.pages)
        for (const report::Band& b : p.bands)
            for (const report::TemplateObject& o : b.objects)
                if (const auto* text = std::get_if<report::TextObject>(&o))
                    if (text->look.text.contains(word, Qt::CaseInsensitive))
                        return true;
    return false;
}

// One blank page: what a template that could not be read gives.
report::Template blankTemplate()
{
    report::Template t;
    t.pages.emplace_back();
    return t;
}

// A build walks the tables; every cursor goes back where it was, so that the row the user was
// working on is still the current one afterwards. Meanwhile a view of a table does not follow
// the build row by row (it would repaint and scroll with every page).
class CursorKeeper {
public:
    explicit CursorKeeper(const std::vector<TReportDataSet*>& dataSets)
    {
        for (TReportDataSet* ds : dataSets)
            if (ds->DataSet) {
                cursors_.emplace_back(ds->DataSet, ds->DataSet->recNo());
                quiet_.push_back(std::make_unique<store::TvdqMemTable::QuietMoves>(*ds->DataSet));
            }
    }
    void restore()
    {
        for (auto [table, row] : cursors_)
            if (row >= 0 && row < table->recordCount() && table->recNo() != row)
                table->goTo(row);
    }

private:
    std::vector<std::pair<store::TvdqMemTable*, int>> cursors_;
    std::vector<std::unique_ptr<store::TvdqMemTable::QuietMoves>> quiet_;
};

// A template whose pages can be told from the rows before any is built: one page with one master
// band (and page headers and footers), each page holding the same number of its rows. Page i then
// holds the rows from i * rowsPerPage on. A title or a summary shares its page with rows, and
// more pages or master bands interleave theirs: such templates are built whole.
struct RowPages {
    const report::TemplatePage* page = nullptr;
    const report::Band* band = nullptr;
    TReportDataSet* ds = nullptr;
    int rowsPerPage = 1;
};

// Beyond this many rows on a page (bands of almost no height), the whole report is built at once.
constexpr int maxRowsPerPage = 10000;

std::optional<RowPages> rowPages(const report::Template& t, TReportDataSet* mainDataSet,
                                 const std::vector<TReportDataSet*>& dataSets)
{
    if (t.pages.size() != 1)
        return std::nullopt;
    const report::TemplatePage& page = t.pages.front();
    RowPages plan;
    plan.page = &page;
    // Summed in the order the build sums them, so that the same rows fit.
    double top = page.marginsMm.top();
    double footer = 0;
    for (const report::Band& b : page.bands) {
        switch (b.kind) {
        case report::BandKind::MasterData:
            if (plan.band)
                return std::nullopt;
            plan.band = &b;
            break;
        case report::BandKind::PageHeader:
            top += b.height;
            break;
        case report::BandKind::PageFooter:
            footer += b.height;
            break;
        default:
            return std::nullopt;
        }
    }
    if (!plan.band)
        return std::nullopt;
    if (plan.band->dataSet.isEmpty()) {
        plan.ds = mainDataSet;
    } else {
        for (TReportDataSet* ds : dataSets)
            if (ds->Name.compare(plan.band->dataSet, Qt::CaseInsensitive) == 0)
                plan.ds = ds;
    }
    if (!plan.ds || !plan.ds->DataSet)
        return std::nullopt;
    if (!plan.band->newPage) {
        // As the build places them: the first row whatever its height, then each that fits.
        const double height = plan.band->height;
        const double limit = page.sizeMm.height() - page.marginsMm.bottom() - footer;
        double y = top + height;
        while (!(y + height > limit + 1e-6)) {
            y += height;
            if (++plan.rowsPerPage > maxRowsPerPage)
                return std::nullopt;
        }
    }
    return plan;
}

// The pages of such a template, each built the first time it is asked for, by one builder that
// keeps what it measured once for the whole report.
class OnDemandPages final : public report::PageSource {
public:
    OnDemandPages(TReport& report, const report::Template& tmpl, std::vector<TReportDataSet*> dataSets,
                  const RowPages& plan, int rows, std::function<void(const QString&)> fail)
        : dataSets_(std::move(dataSets)),
          plan_(plan),
          rows_(rows),
          count_(rows == 0 ? 0 : (rows - 1) / plan.rowsPerPage + 1),
          title_(report.Title),
          reportName_(report.Name),
          builder_(report, tmpl, dataSets_, count_, nullptr),
          fail_(std::move(fail)),
          mainRows_(plan.ds == report.Dataset)
    {
        builder_.cancelOnly = true;
    }

    QString title() const override { return title_; }
    int pageCount() const override { return count_; }
    QSizeF pageSize(int) const override { return plan_.page->sizeMm; }
    bool sameSize() const override { return true; }
    bool isBuilt(int index) const override { return pages_.count(index) != 0; }
    int builtCount() const override { return int(pages_.size()); }
    bool building() const override { return building_; }
    void release(int index) override
    {
        if (!building_)
            pages_.erase(index);
    }

    // Page i starts at row i * rowsPerPage; a band over another data set names no row.
    int rowOf(int index) override
    {
        if (index < 0 || index >= count_)
            return page(index).row;   // throws
        return mainRows_ ? int(qint64(index) * plan_.rowsPerPage) : -1;
    }

    bool build(const std::vector<int>& indexes, report::BuildProgress* progress) override
    {
        if (failed_)
            throw report::BuildFailed(failure_.toStdString());
        std::vector<int> missing;
        for (int index : indexes)
            if (index >= 0 && index < count_ && pages_.count(index) == 0)
                missing.push_back(index);
        if (missing.empty())
            return true;
        if (building_)
            return false;   // asked again from inside a build (a repaint): the page waits
        std::sort(missing.begin(), missing.end());
        missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
        return run(progress, [&] {
            int done = 0;
            for (int index : missing) {
                pages_.emplace(index, buildOne(index));
                if (progress && !progress->pageDone(++done))
                    return false;
            }
            return true;
        });
    }

    // Each page's texts filled in without their layout: about a tenth of the cost of building it,
    // and none of its memory, so that a search over a million rows is a matter of seconds.
    int firstPageMayHold(int from, const QString& needle, Qt::CaseSensitivity cs,
                         report::BuildProgress* progress) override
    {
        if (failed_)
            throw report::BuildFailed(failure_.toStdString());
        if (needle.isEmpty() || from < 0 || from >= count_)
            return -1;
        if (building_)
            return from;   // asked from inside a build: it cannot tell
        int found = -1;
        const bool finished = run(progress, [&] {
            for (int index = from; index < count_; ++index) {
                const auto built = pages_.find(index);
                if (built != pages_.end()) {
                    if (report::findTextOnPage(built->second, needle, cs) >= 0) {
                        found = index;
                        return true;
                    }
                } else {
                    builder_.textOnly = true;
                    const report::PreparedPage texts = buildOne(index);
                    builder_.textOnly = false;
                    if (report::findTextOnPage(texts, needle, cs) >= 0) {
                        found = index;
                        return true;
                    }
                }
                if (progress && !progress->pageDone(index - from + 1))
                    return false;
            }
            return true;
        });
        return finished ? found : report::PageSource::stopped;
    }

protected:
    const report::PreparedPage& builtPage(int index) const override { return pages_.at(index); }

private:
    // Page `index` as the builder makes it (the rows it holds, from the first).
    report::PreparedPage buildOne(int index)
    {
        const qint64 first = qint64(index) * plan_.rowsPerPage;
        builder_.buildPage(*plan_.page, *plan_.band, plan_.ds, int(first),
                           int(std::min<qint64>(plan_.rowsPerPage, rows_ - first)), index);
        report::PreparedPage page = std::move(builder_.out.pages.front());
        builder_.clearPages();
        return page;
    }

    // Runs `work` (true when it went to its end) with the rows' cursors kept, and the builder
    // told of `progress`; false when the user cancelled. A failure discards every page, tells the
    // engine's error once, and throws BuildFailed, as a whole build that fails.
    template <typename Work>
    bool run(report::BuildProgress* progress, Work work)
    {
        building_ = true;
        CursorKeeper keep(dataSets_);
        builder_.setProgress(progress);
        bool finished = true;
        QString error;
        try {
            if (plan_.ds->DataSet->recordCount() != rows_)
                throw BuildError(QStringLiteral("%1: the rows of %2 changed after the report was prepared")
                                     .arg(reportName_, plan_.ds->Name)
                                     .toStdString());
            finished = work();
        } catch (const Cancelled&) {
            finished = false;
        } catch (const std::bad_alloc&) {
            error = noMemory();
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        builder_.textOnly = false;
        builder_.clearPages();
        builder_.setProgress(nullptr);
        try {
            keep.restore();
        } catch (const std::exception& e) {
            if (error.isEmpty())
                error = QString::fromUtf8(e.what());
        }
        building_ = false;
        if (!error.isEmpty()) {
            pages_.clear();
            failed_ = true;
            failure_ = error;
            fail_(error);
            throw report::BuildFailed(error.toStdString());
        }
        return finished;
    }

    std::vector<TReportDataSet*> dataSets_;   // before the builder, which refers to it
    RowPages plan_;
    int rows_;
    int count_;
    QString title_;
    QString reportName_;
    Builder builder_;
    std::function<void(const QString&)> fail_;
    bool mainRows_;   // the band runs over the main data set, whose rows the pages name
    std::unordered_map<int, report::PreparedPage> pages_;
    bool building_ = false;
    bool failed_ = false;
    QString failure_;
};

} // namespace

namespace {

bool showsPictures(const report::Template& tmpl)
{
    for (const report::TemplatePage& page : tmpl.pages)
        for (const report::Band& band : page.bands)
            for (const report::TemplateObject& object : band.objects)
                if (std::holds_alternative<report::ImageObject>(object))
                    return true;
    return false;
}

} // namespace

TReport::TReport() = default;
TReport::~TReport() = default;

void TReport::addDataSet(TReportDataSet* dataSet)
{
    dataSets_.push_back(dataSet);
}

void TReport::LoadFromFile(const QString& path)
{
    QByteArray bytes = report::readWholeFile(path, report::maxTemplateBytes, QStringLiteral("a template"));
    pages_.reset();   // pages still to be built would be built from the template replaced here
    // The same file as last time is not read again (printing reads it at each command), unless it
    // shows pictures: those are files of their own, which may have changed.
    if (template_ && path == templatePath_ && bytes == templateBytes_)
        return;
    templatePath_.clear();
    templateBytes_.clear();
    try {
        template_ = std::make_unique<report::Template>(
            report::readTemplate(bytes, path, QFileInfo(path).absolutePath()));
        if (!showsPictures(*template_)) {
            templatePath_ = path;
            templateBytes_ = std::move(bytes);
        }
    } catch (const std::bad_alloc&) {
        template_ = std::make_unique<report::Template>(blankTemplate());
        setPreparedReport({Title, {report::PreparedPage{}}});
        fail(QString::fromStdString(store::notEnoughMemory("read the template " + path.toStdString())));
    } catch (const report::TemplateError& e) {
        template_ = std::make_unique<report::Template>(blankTemplate());
        setPreparedReport({Title, {report::PreparedPage{}}});
        fail(QString::fromUtf8(e.what()));
    }
}

void TReport::setTemplate(report::Template tmpl)
{
    pages_.reset();
    templatePath_.clear();
    templateBytes_.clear();
    template_ = std::make_unique<report::Template>(std::move(tmpl));
}

std::vector<TReportDataSet*> TReport::allDataSets() const
{
    std::vector<TReportDataSet*> dataSets = dataSets_;
    if (Dataset && std::find(dataSets.begin(), dataSets.end(), Dataset) == dataSets.end())
        dataSets.insert(dataSets.begin(), Dataset);
    return dataSets;
}

bool TReport::PrepareReport()
{
    pages_.reset();
    prepared_ = {};
    prepared_.title = Title;
    startPage_ = 0;
    if (!template_)
        return true;

    const std::vector<TReportDataSet*> dataSets = allDataSets();
    CursorKeeper cursors(dataSets);
    const int current = Dataset && Dataset->DataSet ? Dataset->DataSet->recNo() : -1;

    QString error;
    try {
        std::unique_ptr<report::BuildProgress> progress = progressFactory ? progressFactory() : nullptr;
        int totalPages = 0;
        bool cancelled = false;
        if (mentionsTotalPages(*template_)) {
            Builder counting(*this, *template_, dataSets, 0, progress.get());
            counting.cancelOnly = true;
            try {
                counting.run();
                totalPages = int(counting.out.pages.size());
            } catch (const Cancelled&) {
                cancelled = true;   // no page of the report itself is finished yet
            }
        }
        if (!cancelled) {
            Builder builder(*this, *template_, dataSets, totalPages, progress.get());
            builder.wantedRow = current;
            try {
                builder.run();
            } catch (const Cancelled&) {
                builder.dropUnfinishedPage();
            }
            prepared_ = std::move(builder.out);
            if (builder.wantedPage >= 0 && std::size_t(builder.wantedPage) < prepared_.pages.size())
                startPage_ = builder.wantedPage;
        }
    } catch (const std::bad_alloc&) {
        error = noMemory();
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    try {
        cursors.restore();
    } catch (const std::exception& e) {
        if (error.isEmpty())
            error = QString::fromUtf8(e.what());
    }
    if (!error.isEmpty()) {
        prepared_ = {};
        prepared_.title = Title;
        startPage_ = 0;
        fail(error);
        return false;
    }
    return true;
}

bool TReport::PreparePages()
{
    pages_.reset();
    if (!template_)
        return PrepareReport();
    std::vector<TReportDataSet*> dataSets = allDataSets();
    const std::optional<RowPages> plan = rowPages(*template_, Dataset, dataSets);
    if (!plan)
        return PrepareReport();

    prepared_ = {};
    prepared_.title = Title;
    startPage_ = 0;
    // Opened and walked to its first row as a whole build does, to know how many rows it has.
    int current = -1;
    int rows = 0;
    QString error;
    {
        CursorKeeper cursors(dataSets);
        try {
            current = plan->ds->DataSet->recNo();
            plan->ds->First();
            rows = plan->ds->DataSet->recordCount();
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        try {
            cursors.restore();
        } catch (const std::exception& e) {
            if (error.isEmpty())
                error = QString::fromUtf8(e.what());
        }
    }
    if (!error.isEmpty()) {
        fail(error);
        return false;
    }
    auto source = std::make_unique<OnDemandPages>(*this, *template_, std::move(dataSets), *plan, rows,
                                                  [this](const QString& message) { fail(message); });
    if (current >= 0 && current < rows)
        startPage_ = current / plan->rowsPerPage;
    if (source->pageCount() > 0) {
        try {
            source->build({startPage_}, nullptr);
        } catch (const report::BuildFailed&) {
            startPage_ = 0;
            return false;   // said already, through fail()
        }
    }
    pages_ = std::move(source);
    return true;
}

report::PageSource& TReport::pages()
{
    if (!pages_)
        pages_ = std::make_unique<report::ReadyPages>(prepared_);
    return *pages_;
}

bool TReport::pagesOnDemand() const
{
    return dynamic_cast<const OnDemandPages*>(pages_.get()) != nullptr;
}

int TReport::templatePageCount() const
{
    return template_ ? int(template_->pages.size()) : 0;
}

void TReport::ShowReport()
{
    if (PreparePages() && pages().pageCount() > 0)
        ShowPreparedReport();
}

void TReport::ShowPreparedReport()
{
    if (previewer)
        previewer(*this);
}

const report::PreparedReport& TReport::preparedReport() const
{
    return prepared_;
}

void TReport::setPreparedReport(report::PreparedReport pages)
{
    pages_.reset();
    prepared_ = std::move(pages);
}

void TReport::fail(const QString& message)
{
    if (onError)
        onError(message);
}

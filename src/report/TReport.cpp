#include "report/TReport.h"

#include "report/Cp1252.h"
#include "report/Expression.h"
#include "report/DateFormat.h"
#include "report/Files.h"
#include "report/Template.h"
#include "report/TemplateReader.h"
#include "store/TvdqMemTable.h"

#include <QDate>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QTime>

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

// Far more text than a sheet of paper holds: what one page, and the variables worked out for one
// band, may make at most, so that many objects or variables of long texts cannot exhaust memory.
constexpr qsizetype maxTextPerPage = 1'000'000;

constexpr const char* noMemory = "There is not enough memory to build the report";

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
        const double days = double(QDate(1899, 12, 30).daysTo(at.date())) + at.time().msecsSinceStartOfDay() / 86400000.0;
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

    // Only the progress window's cancel, not its page count: the pass that counts the pages.
    bool countingOnly = false;

    // A page cut short by a cancel is not one of the pages finished so far.
    void dropUnfinishedPage()
    {
        if (open_ && !out.pages.empty())
            out.pages.pop_back();
        open_ = false;
    }

    void run()
    {
        out.title = r_.Title;
        for (const report::TemplatePage& page : t_.pages) {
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

private:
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
        if (progress_ && !countingOnly && !progress_->pageDone(int(out.pages.size())))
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
            if (const auto* t = std::get_if<report::TextObject>(&object)) {
                report::TextItem item = t->look;
                item.box.translate(origin);
                item.text = fill(t->look.text);
                pageChars_ += item.text.size();
                if (pageChars_ > maxTextPerPage)
                    throw BuildError(QStringLiteral("%1: page %2 holds more than %3 characters of text, at the object "
                                                    "\"%4\" of the %5 band")
                                         .arg(r_.Name)
                                         .arg(out.pages.size())
                                         .arg(maxTextPerPage)
                                         .arg(report::excerpt(t->look.text), bandKindName(band.kind))
                                         .toStdString());
                fit(*t, item);
                page.items.emplace_back(std::move(item));
            } else if (const auto* l = std::get_if<report::LineObject>(&object)) {
                report::LineItem item = l->look;
                item.line.translate(origin);
                page.items.emplace_back(item);
            } else if (const auto* rc = std::get_if<report::RectObject>(&object)) {
                report::RectItem item = rc->look;
                item.box.translate(origin);
                page.items.emplace_back(item);
            } else if (const auto* i = std::get_if<report::ImageObject>(&object)) {
                report::ImageItem item = i->look;
                item.box.translate(origin);
                page.items.emplace_back(std::move(item));
            }
        }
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
        item.pointSize = report::fittedPointSize(item, object.fit, object.minSize);
        if (fixed)
            fixedSizes_.emplace(&object, item.pointSize);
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
            try {
                out += bracketValue(inside);
                if (out.size() > report::maxTextLength)
                    throw report::TextTooLong(
                        QStringLiteral("a text longer than %1 characters").arg(report::maxTextLength).toStdString());
            } catch (const std::bad_alloc&) {
                throw;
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

    Value expression(const QString& source)
    {
        if (source.isEmpty())
            throw Unresolved(QStringLiteral("empty name").toStdString());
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
        if (memoChars_ > maxTextPerPage)
            throw Unresolved(QStringLiteral("the variables make more than %1 characters of text, at the variable \"%2\"")
                                 .arg(maxTextPerPage)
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
            return Value::ofNumber(double(out.pages.size()));
        if (is("TotalPages"))
            return Value::ofNumber(totalPages_ > 0 ? totalPages_ : double(out.pages.size()));
        if (is("Row"))
            return Value::ofNumber(row_);
        if (is("Date")) {
            const QDate today = QDate::currentDate();
            return Value::ofDateTime(double(QDate(1899, 12, 30).daysTo(today)), dateText(today));
        }
        if (is("Time"))
            return Value::ofText(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")));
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

} // namespace

TReport::TReport() = default;
TReport::~TReport() = default;

void TReport::addDataSet(TReportDataSet* dataSet)
{
    dataSets_.push_back(dataSet);
}

void TReport::LoadFromFile(const QString& path)
{
    const QByteArray bytes = report::readWholeFile(path);
    try {
        template_ = std::make_unique<report::Template>(
            report::readTemplate(bytes, path, QFileInfo(path).absolutePath()));
    } catch (const std::bad_alloc&) {
        template_ = std::make_unique<report::Template>(blankTemplate());
        setPreparedReport({Title, {report::PreparedPage{}}});
        fail(QStringLiteral("There is not enough memory to read the template %1").arg(path));
    } catch (const report::TemplateError& e) {
        template_ = std::make_unique<report::Template>(blankTemplate());
        setPreparedReport({Title, {report::PreparedPage{}}});
        fail(QString::fromUtf8(e.what()));
    }
}

void TReport::setTemplate(report::Template tmpl)
{
    template_ = std::make_unique<report::Template>(std::move(tmpl));
}

bool TReport::PrepareReport()
{
    prepared_ = {};
    prepared_.title = Title;
    if (!template_)
        return true;

    std::vector<TReportDataSet*> dataSets = dataSets_;
    if (Dataset && std::find(dataSets.begin(), dataSets.end(), Dataset) == dataSets.end())
        dataSets.insert(dataSets.begin(), Dataset);

    // The build walks the tables; every cursor goes back where it was, so that the row the
    // user was working on is still the current one afterwards.
    std::vector<std::pair<store::TvdqMemTable*, int>> cursors;
    for (TReportDataSet* ds : dataSets)
        if (ds->DataSet)
            cursors.emplace_back(ds->DataSet, ds->DataSet->recNo());
    auto restore = [&] {
        for (auto [table, row] : cursors)
            if (row >= 0 && row < table->recordCount() && table->recNo() != row)
                table->goTo(row);
    };

    QString error;
    try {
        std::unique_ptr<report::BuildProgress> progress = progressFactory ? progressFactory() : nullptr;
        int totalPages = 0;
        bool cancelled = false;
        if (mentionsTotalPages(*template_)) {
            Builder counting(*this, *template_, dataSets, 0, progress.get());
            counting.countingOnly = true;
            try {
                counting.run();
                totalPages = int(counting.out.pages.size());
            } catch (const Cancelled&) {
                cancelled = true;   // no page of the report itself is finished yet
            }
        }
        if (!cancelled) {
            Builder builder(*this, *template_, dataSets, totalPages, progress.get());
            try {
                builder.run();
            } catch (const Cancelled&) {
                builder.dropUnfinishedPage();
            }
            prepared_ = std::move(builder.out);
        }
    } catch (const std::bad_alloc&) {
        error = QString::fromLatin1(noMemory);
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    try {
        restore();
    } catch (const std::exception& e) {
        if (error.isEmpty())
            error = QString::fromUtf8(e.what());
    }
    if (!error.isEmpty()) {
        prepared_ = {};
        prepared_.title = Title;
        fail(error);
        return false;
    }
    return true;
}

int TReport::templatePageCount() const
{
    return template_ ? int(template_->pages.size()) : 0;
}

void TReport::ShowReport()
{
    if (PrepareReport() && !prepared_.pages.empty())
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
    prepared_ = std::move(pages);
}

void TReport::fail(const QString& message)
{
    if (onError)
        onError(message);
}

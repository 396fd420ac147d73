/*
 * Works out the small expressions of a report and prints their values through a pattern. Parser
 * evaluates while it reads, with no tree in between: each precedence level is a method that calls
 * the next tighter one, from OR through AND, NOT, comparison, plus and minus down to a single
 * operand. Names get their values from the caller's lookup, which may evaluate another expression
 * in turn. Formatting is a separate step on the finished Value.
 */
#include "report/Expression.h"

#include "report/DayNumber.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QTime>

#include <algorithm>
#include <cmath>

namespace report {

Value Value::ofNumber(double n)
{
    // The text is what joins and unformatted output use. Fifteen significant digits hide binary
    // rounding: 0.1 + 0.2 reads "0.3".
    return {Kind::Number, QLocale::c().toString(n, 'g', 15), n};
}

namespace {

// For all the expressions being worked out at once (one names a variable whose expression
// names another...), so that their nesting together cannot overflow the stack.
constexpr int maxDepth = 500;
// One count per thread, as each thread has its own stack.
thread_local int activeDepth = 0;

// Good for one run: the position only serves a single pass over the source.
class Parser {
public:
    Parser(const QString& source, const Lookup& lookup) : s_(source), lookup_(lookup) {}

    Value run()
    {
        Value v = orExpr();
        skipBlanks();
        // Anything left over is an error, so "1 2" fails instead of giving 1.
        if (pos_ < s_.size())
            fail(QStringLiteral("unexpected \"%1\"").arg(s_.mid(pos_, 10)));
        return v;
    }

private:
    [[noreturn]] void fail(const QString& what) const
    {
        throw ExpressionError(QStringLiteral("%1 in the expression \"%2\"").arg(what, excerpt(s_)).toStdString());
    }

    void skipBlanks()
    {
        while (pos_ < s_.size() && s_.at(pos_).isSpace())
            ++pos_;
    }

    bool peekWord(QLatin1StringView word)
    {
        skipBlanks();
        if (s_.size() - pos_ < word.size() || QStringView(s_).mid(pos_, word.size()).compare(word, Qt::CaseInsensitive) != 0)
            return false;
        // The word must end here, or a name such as "ORDER" would be read as OR.
        const qsizetype after = pos_ + word.size();
        return after >= s_.size() || !(s_.at(after).isLetterOrNumber() || s_.at(after) == QLatin1Char('_'));
    }

    bool takeWord(QLatin1StringView word)
    {
        if (!peekWord(word))
            return false;
        pos_ += word.size();
        return true;
    }

    bool take(QLatin1StringView symbol)
    {
        skipBlanks();
        if (QStringView(s_).mid(pos_).startsWith(symbol)) {
            pos_ += symbol.size();
            return true;
        }
        return false;
    }

    void expect(QLatin1StringView symbol)
    {
        if (!take(symbol))
            fail(QStringLiteral("\"%1\" expected").arg(symbol));
    }

    // Counts one level for as long as it lives, also when an exception unwinds the parser. The
    // limit is tested before counting, because a constructor that throws gets no destructor call
    // and would leave the count one too high. A pair of parentheses passes through notExpr and
    // unary and so costs two levels.
    struct Depth {
        Parser& p;
        explicit Depth(Parser& parser) : p(parser)
        {
            if (activeDepth >= maxDepth)
                p.fail(QStringLiteral("nested too deeply"));
            ++activeDepth;
        }
        ~Depth() { --activeDepth; }
    };

    static bool truth(const Value& v)
    {
        // Dates and numbers are true when not zero; a text is true when not empty, so '0' is true.
        if (v.kind != Value::Kind::Text)
            return v.number != 0;
        return !v.text.isEmpty();
    }

    static Value boolean(bool b) { return Value::ofNumber(b ? 1 : 0); }

    Value orExpr()
    {
        Value v = andExpr();
        while (takeWord(QLatin1StringView("OR"))) {
            // The right side is read before the truth test: inside the || it would be skipped when
            // the left is true, and the position would stay in front of it.
            const Value r = andExpr();
            v = boolean(truth(v) || truth(r));
        }
        return v;
    }

    Value andExpr()
    {
        Value v = notExpr();
        while (takeWord(QLatin1StringView("AND"))) {
            const Value r = notExpr();
            v = boolean(truth(v) && truth(r));
        }
        return v;
    }

    Value notExpr()
    {
        Depth d(*this);
        // NOT takes in a whole comparison: NOT a = b means NOT (a = b).
        if (takeWord(QLatin1StringView("NOT")))
            return boolean(!truth(notExpr()));
        return comparison();
    }

    static int compare(const Value& a, const Value& b)
    {
        // One text is enough to compare both sides as texts, character by character and minding
        // case: 10 comes before '9'.
        if (a.kind != Value::Kind::Text && b.kind != Value::Kind::Text)
            return a.number < b.number ? -1 : (a.number > b.number ? 1 : 0);
        return a.text.compare(b.text);
    }

    Value comparison()
    {
        Value v = additive();
        // The two-character signs come first, or "<=" would be taken as "<" with "=" left over.
        // Only one comparison is read, so in 1 < 2 < 3 the second "<" is refused by run.
        static const char* const ops[] = {"<>", "<=", ">=", "=", "<", ">"};
        for (const char* op : ops) {
            if (take(QLatin1StringView(op))) {
                const int c = compare(v, additive());
                const QLatin1StringView o(op);
                if (o == QLatin1StringView("<>")) return boolean(c != 0);
                if (o == QLatin1StringView("<=")) return boolean(c <= 0);
                if (o == QLatin1StringView(">=")) return boolean(c >= 0);
                if (o == QLatin1StringView("=")) return boolean(c == 0);
                if (o == QLatin1StringView("<")) return boolean(c < 0);
                return boolean(c > 0);
            }
        }
        return v;
    }

    Value additive()
    {
        // The loop works from left to right: 10 - 3 - 2 is 5.
        Value v = unary();
        while (true) {
            if (take(QLatin1StringView("+"))) {
                const Value r = unary();
                // Two numbers add; anything else joins as text.
                if (v.kind == Value::Kind::Number && r.kind == Value::Kind::Number) {
                    v = Value::ofNumber(v.number + r.number);
                } else {
                    // Tested before joining, so a text over the limit is never built; one of
                    // exactly the limit passes.
                    if (v.text.size() + r.text.size() > maxTextLength)
                        throw TextTooLong(QStringLiteral("a text longer than %1 characters in the expression \"%2\"")
                                              .arg(maxTextLength)
                                              .arg(excerpt(s_))
                                              .toStdString());
                    v = Value::ofText(v.text + r.text);
                }
            } else if (take(QLatin1StringView("-"))) {
                // Dates take part through their day number, so one date minus another gives the
                // days between them, as a number.
                const Value r = unary();
                if (v.kind == Value::Kind::Text || r.kind == Value::Kind::Text)
                    fail(QStringLiteral("\"-\" needs two numbers"));
                v = Value::ofNumber(v.number - r.number);
            } else {
                return v;
            }
        }
    }

    Value unary()
    {
        Depth d(*this);
        // The minus holds only the operand after it: -2 + 3 is 1. It can be repeated, which is why
        // this method counts depth.
        if (take(QLatin1StringView("-"))) {
            const Value v = unary();
            if (v.kind == Value::Kind::Text)
                fail(QStringLiteral("\"-\" needs a number"));
            return Value::ofNumber(-v.number);
        }
        return primary();
    }

    Value primary()
    {
        skipBlanks();
        // Reached when an operand is missing at the end, as in "1 +"; the test also guards the
        // read below.
        if (pos_ >= s_.size())
            fail(QStringLiteral("unexpected end"));
        const QChar c = s_.at(pos_);
        if (c == QLatin1Char('(')) {
            ++pos_;
            Value v = orExpr();
            expect(QLatin1StringView(")"));
            return v;
        }
        if (c == QLatin1Char('\''))
            return Value::ofText(quoted(QLatin1Char('\'')));
        if (c.isDigit())
            return numberLiteral();
        if (c.isLetter() || c == QLatin1Char('_')) {
            if (peekWord(QLatin1StringView("IF"))) {
                // IF is a call only with "(" after it. Otherwise the position goes back, so that
                // reference can read the same word as a name.
                const qsizetype save = pos_;
                takeWord(QLatin1StringView("IF"));
                if (take(QLatin1StringView("(")))
                    return ifCall();
                pos_ = save;
            }
            return lookup_(reference());
        }
        fail(QStringLiteral("unexpected \"%1\"").arg(c));
    }

    Value ifCall()
    {
        // Both branches are parsed; only the chosen one's value is kept.
        const bool condition = truth(orExpr());
        expect(QLatin1StringView(","));
        // Names in both branches go to the lookup, and an error in the branch not chosen still
        // stops the expression.
        Value a = orExpr();
        expect(QLatin1StringView(","));
        Value b = orExpr();
        expect(QLatin1StringView(")"));
        return condition ? a : b;
    }

    QString quoted(QChar quote)
    {
        // Starts on the opening quote. A doubled quote stands for one: 'l''olio' gives l'olio.
        ++pos_;
        QString out;
        while (true) {
            if (pos_ >= s_.size())
                fail(QStringLiteral("unterminated text"));
            const QChar c = s_.at(pos_++);
            if (c == quote) {
                if (pos_ < s_.size() && s_.at(pos_) == quote) {
                    out += quote;
                    ++pos_;
                    continue;
                }
                return out;
            }
            out += c;
        }
    }

    Value numberLiteral()
    {
        // Digits and points are taken greedily, so "1.2.3" is refused as one bad number. A comma
        // ends the number, as it separates the arguments of IF.
        const qsizetype start = pos_;
        while (pos_ < s_.size() && (s_.at(pos_).isDigit() || s_.at(pos_) == QLatin1Char('.')))
            ++pos_;
        bool ok = false;
        const double n = QLocale::c().toDouble(QStringView(s_).mid(start, pos_ - start), &ok);
        if (!ok)
            fail(QStringLiteral("bad number"));
        return Value::ofNumber(n);
    }

    QString identifier()
    {
        const qsizetype start = pos_;
        while (pos_ < s_.size() && (s_.at(pos_).isLetterOrNumber() || s_.at(pos_) == QLatin1Char('_')))
            ++pos_;
        if (pos_ == start)
            fail(QStringLiteral("a name expected"));
        return s_.mid(start, pos_ - start);
    }

    // Name, Table.Field or Table."Field name".
    QString reference()
    {
        // No blanks are skipped around the point. The quotes around a field name are dropped:
        // Clienti."Data nascita" is looked up as Clienti.Data nascita.
        QString name = identifier();
        if (pos_ < s_.size() && s_.at(pos_) == QLatin1Char('.')) {
            ++pos_;
            if (pos_ < s_.size() && s_.at(pos_) == QLatin1Char('"'))
                name += QLatin1Char('.') + quoted(QLatin1Char('"'));
            else
                name += QLatin1Char('.') + identifier();
        }
        return name;
    }

    // References, not copies: the source and the lookup must outlive the parser.
    const QString& s_;
    const Lookup& lookup_;
    qsizetype pos_ = 0;
};

QString formatNumber(double value, const QString& pattern)
{
    auto isPlaceholder = [](QChar c) {
        return c == QLatin1Char('0') || c == QLatin1Char('#') || c == QLatin1Char('.') || c == QLatin1Char(',');
    };
    qsizetype first = 0;
    while (first < pattern.size() && !isPlaceholder(pattern.at(first)))
        ++first;
    // With no placeholder the pattern itself is the result, and the number is not shown.
    if (first == pattern.size())
        return pattern;
    qsizetype last = first;
    while (last < pattern.size() && isPlaceholder(pattern.at(last)))
        ++last;
    const QString prefix = pattern.left(first);
    const QString suffix = pattern.mid(last);
    const QString body = pattern.mid(first, last - first);

    // The later of "." and "," says where the decimals start, the other that thousands are
    // grouped. A lone separator groups when three places follow it, one at least a "#"
    // ("#,##0", "#.##0": the first "#" of "[Id #,##0]" starts the suffix, so the pattern is
    // ",##0"); otherwise it starts the decimals ("0.00", "#0.000").
    const qsizetype dot = body.lastIndexOf(QLatin1Char('.'));
    const qsizetype comma = body.lastIndexOf(QLatin1Char(','));
    bool grouped = false;
    qsizetype decimalAt = -1;
    if (dot >= 0 && comma >= 0) {
        decimalAt = std::max(dot, comma);
        grouped = true;
    } else if (dot >= 0 || comma >= 0) {
        const qsizetype at = std::max(dot, comma);
        const QString after = body.mid(at + 1);
        if (after.size() == 3 && after.contains(QLatin1Char('#')))
            grouped = true;
        else
            decimalAt = at;
    }
    const QString whole = decimalAt >= 0 ? body.left(decimalAt) : body;
    // Zeros of the whole part set its least width: 7 through "0000" gives "0007".
    const int minDigits = int(whole.count(QLatin1Char('0')));
    int decimals = 0;
    if (decimalAt >= 0)
        decimals = int(body.size() - decimalAt - 1);
    decimals = std::min(decimals, 15);

    // The sign is left out here and put in front at the end, so that padding falls between it and
    // the digits: -5 through "000" gives "-005".
    const QString digits = QLocale::c().toString(std::fabs(value), 'f', decimals);
    QString intPart = digits.section(QLatin1Char('.'), 0, 0);
    const QString fracPart = decimals > 0 ? digits.section(QLatin1Char('.'), 1, 1) : QString();
    // A sign only when some digit printed is not zero, whatever the number's size.
    const bool negative = value < 0 && std::any_of(digits.cbegin(), digits.cend(), [](QChar c) {
        return c >= QLatin1Char('1') && c <= QLatin1Char('9');
    });
    if (intPart.size() < minDigits)
        intPart = QString(minDigits - intPart.size(), QLatin1Char('0')) + intPart;
    // The separators printed are the user's: 1.234,50 under an Italian locale.
    const QLocale locale;
    if (grouped) {
        const QString group = locale.groupSeparator();
        // Going from the right keeps the positions still to come valid, and stopping at 0 avoids a
        // leading separator: "123456" is split once, "1234567" at 4 and then at 1.
        for (qsizetype i = intPart.size() - 3; i > 0; i -= 3)
            intPart.insert(i, group);
    }
    QString out = intPart;
    if (decimals > 0)
        out += locale.decimalPoint() + fracPart;
    return prefix + (negative ? QStringLiteral("-") : QString()) + out + suffix;
}

} // namespace

QString excerpt(const QString& text)
{
    constexpr qsizetype limit = 80;
    if (text.size() <= limit)
        return text;
    // 77 characters and the three points make 80; one fewer is kept when the cut would split a
    // surrogate pair.
    qsizetype keep = limit - 3;
    if (text.at(keep - 1).isHighSurrogate())
        --keep;
    return text.left(keep) + QStringLiteral("...");
}

Value evaluateExpression(const QString& source, const Lookup& lookup)
{
    // Each call has its own parser, so a lookup may call back in here; only the depth count is
    // shared.
    Parser parser(source, lookup);
    return parser.run();
}

QString formatValue(const Value& value, const QString& pattern)
{
    if (pattern.isEmpty())
        return value.text;
    if (value.kind == Value::Kind::DateTime) {
        // An empty date stays empty instead of printing as day zero.
        if (value.text.isEmpty())
            return {};
        const double days = std::floor(value.number);
        // Rounding can reach 86400000, a full day, which QTime would wrap to midnight of the same
        // day; hence the cap one millisecond below.
        const qint64 ms = qint64(std::llround((value.number - days) * 86400000.0));
        const QDateTime at(dayZero().addDays(qint64(days)), QTime(0, 0).addMSecs(int(std::min<qint64>(ms, 86399999))));
        return QLocale().toString(at, pattern);
    }
    if (value.kind == Value::Kind::Number)
        return std::isfinite(value.number) ? formatNumber(value.number, pattern) : value.text;
    // A text that reads as a number is formatted like one: '12.5' through "0.00" gives "12,50"
    // under an Italian locale. Other texts come back unchanged, without the pattern.
    bool ok = false;
    const double n = QLocale::c().toDouble(value.text.trimmed(), &ok);
    if (ok && std::isfinite(n))
        return formatNumber(n, pattern);
    return value.text;
}

} // namespace report

#pragma once

// The small template language of bracketed names: literals, references, "+", "-",
// comparisons, AND, OR, NOT and IF(condition, a, b). It only computes values from what the
// lookup gives it; no construct reaches files, commands or the program.

#include <QString>

#include <functional>
#include <stdexcept>

namespace report {

struct Value {
    enum class Kind { Text, Number, DateTime };
    Kind kind = Kind::Text;
    QString text;        // what is printed without a format
    double number = 0;   // Number: the value; DateTime: days since 30 December 1899

    static Value ofText(QString t) { return {Kind::Text, std::move(t), 0}; }
    static Value ofNumber(double n);
    static Value ofDateTime(double dayNumber, QString shown) { return {Kind::DateTime, std::move(shown), dayNumber}; }
};

class ExpressionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The longest text a join may make: a template that doubles a text from variable to variable
// stops here instead of exhausting memory.
constexpr qsizetype maxTextLength = 100000;

class TextTooLong : public ExpressionError {
public:
    using ExpressionError::ExpressionError;
};

// An expression or a template's text as an error message quotes it: at most 80 characters,
// a longer one cut with "...".
QString excerpt(const QString& text);

// Resolves one identifier (as written, possibly "Table.Field"); throws to report an unknown one.
using Lookup = std::function<Value(const QString& identifier)>;

// Throws ExpressionError for a malformed expression; lets the lookup's errors through.
Value evaluateExpression(const QString& source, const Lookup& lookup);

// Applies a format pattern: a date pattern to a date-time ("dd/MM/yyyy"), a number pattern to a
// number ("0.00", "#,##0.00", "#.##0,00"). Other values come back as their text.
QString formatValue(const Value& value, const QString& pattern);

} // namespace report

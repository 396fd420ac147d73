// Format suffixes, "[Name #pattern]", through a whole build: numbers of every size and sign in
// the user's locale, and dates.

#include "ReportFixture.h"

#include <QTest>

#include <limits>

using fixture::addRow;

// Checks how a number or date prints under a "#pattern" suffix by building a whole one-band report
// for every row of the table. The data function gives locale, Id, template text and expected text;
// the test puts the Id into a single customer row, prepares the report and compares its only item.
// The locale is set as the process-wide default before the build, so cleanup puts the C locale
// back after each row.
class TestFormatSuffix : public QObject {
    Q_OBJECT
private slots:
    void formats_data();
    void formats();
    void cleanup() { QLocale::setDefault(QLocale::c()); }
};

void TestFormatSuffix::formats_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    // The ends of the 32-bit range. The lowest value has no positive counterpart in 32 bits, so
    // formatting that negates it in that type would overflow.
    const int least = std::numeric_limits<qint32>::min();
    const int most = std::numeric_limits<qint32>::max();
    const QString it = QStringLiteral("it_IT");
    const QString c = QStringLiteral("C");
    // The texts hold characters outside ASCII, such as the euro sign, and are therefore read as
    // UTF-8.
    auto row = [](const char* name, const QString& locale, int id, const char* text, const char* expected) {
        QTest::newRow(name) << locale << id << QString::fromUtf8(text) << QString::fromUtf8(expected);
    };
    // Thousands grouped with the locale's separator, whichever separator the pattern uses.
    row("grouped, italian", it, 1234567, "[Id #,##0]", "1.234.567");
    row("grouped, dot in pattern", it, 1234567, "[Id #.##0]", "1.234.567");
    row("grouped, C locale", c, 1234567, "[Id #,##0]", "1,234,567");
    row("grouped, under a thousand", it, 999, "[Id #,##0]", "999");
    row("grouped with decimals", it, 1234567, "[Id #€ #,##0.00]", "€ 1.234.567,00");
    // Here the dot groups and the comma starts the decimals. The single 0 after the comma gives
    // one decimal, where the pattern above gives two.
    row("italian pattern, decimals", it, 1234567, "[Id #€ #.##0,0]", "€ 1.234.567,0");
    row("decimals, C locale", c, 1234567, "[Id #0.00]", "1234567.00");
    row("three decimals", it, 42, "[Id #0.000]", "42,000");
    // Zeros pad to their number of digits.
    row("padded", it, 42, "[Id #0000]", "0042");
    row("padded, zero", it, 0, "[Id #0000]", "0000");
    row("padded, wider number", it, 123456, "[Id #0000]", "123456");
    row("padded negative", it, -42, "[Id #0000]", "-0042");
    row("padded with text", it, 7, "[Id #N 000/A]", "N 007/A");
    // A negative number keeps its sign at every size.
    row("negative", it, -5, "[Id #0]", "-5");
    row("negative grouped", it, -1234567, "[Id #,##0]", "-1.234.567");
    row("most negative, plain", it, least, "[Id]", "-2147483648");
    row("most negative, grouped", it, least, "[Id #,##0]", "-2.147.483.648");
    row("most negative, decimals", c, least, "[Id #0.00]", "-2147483648.00");
    // The sign is not counted in the padding: twelve zeros turn the ten digits 2147483648 into
    // 002147483648, and the minus goes in front.
    row("most negative, padded", it, least, "[Id #000000000000]", "-002147483648");
    row("most positive, grouped", it, most, "[Id #,##0]", "2.147.483.647");
    // Minus 10 to the 21st lies far beyond the 64-bit limit of about 9.2 times 10 to the 18th, so
    // a detour through an integer type would lose it.
    row("negative beyond 64 bits", it, 0, "[Id - 1000000000000000000000 #0]", "-1000000000000000000000");
    row("zero has no sign", it, 0, "[Id - 0 #0]", "0");
    // Dates.
    row("date", it, 1, "[Data #dd/MM/yyyy]", "15/03/2003");
    row("date and time", it, 1, "[Data #yyyy-MM-dd HH:mm]", "2003-03-15 12:00");
    row("month name", it, 1, "[Data #d MMMM yyyy]", "15 marzo 2003");
    // A text that is no number prints as it is.
    row("text", it, 1, "[Comune #0000]", "Roma");
}

void TestFormatSuffix::formats()
{
    QFETCH(QString, locale);
    QFETCH(int, id);
    QFETCH(QString, text);
    QFETCH(QString, expected);

    QLocale::setDefault(QLocale(locale));
    fixture::Bound b;
    // Day number 37695.5 is 15 March 2003 at noon; the half day is the 12:00 that the date and
    // time row expects.
    addRow(b.TabellaClienti, {{"Id", id}, {"Comune", "Roma"}, {"Data", 37695.5}});
    b.load("<report><page><band kind=\"MasterData\" height=\"10\"><text x=\"0\" y=\"0\" width=\"150\" height=\"5\">"
           + text.toUtf8() + "</text></band></page></report>");
    QVERIFY2(b.Report.PrepareReport(), qPrintable(b.errors.join('\n')));
    const auto& items = b.Report.preparedReport().pages.at(0).items;
    // One customer and one text object make one item, and this must hold before items[0] is read.
    QCOMPARE(items.size(), std::size_t(1));
    QCOMPARE(std::get<report::TextItem>(items[0]).text, expected);
}

QTEST_MAIN(TestFormatSuffix)
#include "tst_format_suffix.moc"

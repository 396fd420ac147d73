// The date box's rules: layout from the short date format, the value shown for a stored
// day number, and the reading of the box's text, each with a fixed "today".

#include "ui/DateRules.h"

#include <QTest>

using ui::DateLayout;
using ui::Order;

// Lets an Order travel in a QVariant, which the data columns and QFETCH below rely on. The macro
// has to stand at global scope.
Q_DECLARE_METATYPE(ui::Order)

namespace {
// Plays three parts: the result when a text or day number gives no date, the year for texts of two
// numbers, and the base of the century window. No readable row below expects 15 June 2024, so a
// fallback cannot pass for a successful reading.
const QDate kToday(2024, 6, 15);

ui::DateLayout layout(Order order, QChar sep = QLatin1Char('/'))
{
    ui::DateLayout l;
    l.order = order;
    l.separator = sep;
    return l;
}
} // namespace

// Qt Test runs the private slots in order and pairs each one with the slot of the same name plus
// _data, running it once for each row filled there.
class TestDateRules : public QObject {
    Q_OBJECT
private slots:
    void layoutFromFormat_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<Order>("order");
        QTest::addColumn<QString>("separator");
        QTest::newRow("italian") << "dd/MM/yyyy" << Order::DayMonthYear << "/";
        QTest::newRow("us short year") << "M/d/yy" << Order::MonthDayYear << "/";
        QTest::newRow("iso") << "yyyy-MM-dd" << Order::YearMonthDay << "-";
        // The rows vary the leading letter: d or D expects day first, M month first, and y or e
        // year first.
        QTest::newRow("era letter first") << "ee.MM.dd" << Order::YearMonthDay << ".";
        QTest::newRow("capitals") << "DD.MM.YYYY" << Order::DayMonthYear << ".";
        // With neither a known letter nor a separator in the format, the expected result is day
        // first with a slash.
        QTest::newRow("no letters of a date") << "q" << Order::DayMonthYear << "/";
    }
    void layoutFromFormat()
    {
        QFETCH(QString, format);
        const ui::DateLayout l = ui::layoutFrom(format, ui::separatorOf(format));
        QTEST(l.order, "order");
        QTEST(QString(l.separator), "separator");
    }

    // Systems whose short format has a two-digit year keep their order and separator; the box
    // shows four digits all the same.
    void layoutOfLocale_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<Order>("order");
        QTest::addColumn<QString>("shown");
        QTest::newRow("it_IT") << QLocale(QLocale::Italian, QLocale::Italy) << Order::DayMonthYear << "15/03/1950";
        QTest::newRow("en_US") << QLocale(QLocale::English, QLocale::UnitedStates) << Order::MonthDayYear
                               << "03/15/1950";
        QTest::newRow("de_DE") << QLocale(QLocale::German, QLocale::Germany) << Order::DayMonthYear << "15.03.1950";
        // The C locale stands for a system without regional settings; it is expected to show day,
        // month and year with slashes.
        QTest::newRow("no settings") << QLocale::c() << Order::DayMonthYear << "15/03/1950";
    }
    void layoutOfLocale()
    {
        QFETCH(QLocale, locale);
        const ui::DateLayout l = ui::layoutOf(locale);
        QTEST(l.order, "order");
        QTEST(l.format(QDate(1950, 3, 15)), "shown");
        // What the box shows must read back as the same day. The four digits matter here: "50"
        // alone would fall in the 2024 window as 2050, not 1950.
        QCOMPARE(ui::readDate(l.format(QDate(1950, 3, 15)), l, kToday), QDate(1950, 3, 15));
    }

    void formatAndMask()
    {
        const QDate d(2024, 3, 5);
        QCOMPARE(layout(Order::DayMonthYear).format(d), QStringLiteral("05/03/2024"));
        QCOMPARE(layout(Order::MonthDayYear, QLatin1Char('-')).format(d), QStringLiteral("03-05-2024"));
        QCOMPARE(layout(Order::YearMonthDay, QLatin1Char('.')).format(d), QStringLiteral("2024.03.05"));
        // In a Qt mask, 9 is an optional digit, the backslash makes the separator literal, and the
        // character after the semicolon fills empty places. That fill is why the readDate rows
        // have blanks in unfinished parts.
        QCOMPARE(layout(Order::YearMonthDay, QLatin1Char('.')).inputMask(), QStringLiteral("9999\\.99\\.99; "));
        // The year is padded to four digits, as the mask has four places for it.
        QCOMPARE(layout(Order::DayMonthYear).format(QDate(7, 11, 30)), QStringLiteral("30/11/0007"));
    }

    // Day numbers count from 30 December 1899 as day 0, with the time of day as the fraction.
    // Exactly 0.0 means no date.
    void dateToShow_data()
    {
        QTest::addColumn<double>("dayNumber");
        QTest::addColumn<QDate>("shown");
        QTest::newRow("empty date") << 0.0 << kToday;
        QTest::newRow("a date with time") << 37695.5 << QDate(2003, 3, 15);
        QTest::newRow("noon of day zero is not empty") << 0.5 << QDate(1899, 12, 30);
        // The whole part is cut towards zero: -1.25 gives day -1, 29 December. Rounding down would
        // give -2 and show the 28th.
        QTest::newRow("before 1899") << -1.25 << QDate(1899, 12, 29);
        QTest::newRow("first valid day") << -693593.0 << QDate(1, 1, 1);
        // One day outside either end of the years 1 to 9999 falls back to today, so both limits
        // are inclusive.
        QTest::newRow("before year 1") << -693594.0 << kToday;
        QTest::newRow("last valid day") << 2958465.0 << QDate(9999, 12, 31);
        QTest::newRow("after 9999") << 2958466.0 << kToday;
        // Neither NaN nor 1e300 fits an integer, so converting before a range check would be
        // undefined behaviour.
        QTest::newRow("not a number") << std::nan("") << kToday;
        QTest::newRow("huge") << 1e300 << kToday;
    }
    void dateToShow()
    {
        QFETCH(double, dayNumber);
        QTEST(ui::dateToShow(dayNumber, kToday), "shown");
    }

    void dayNumbers()
    {
        QCOMPARE(ui::dayNumberOf(QDate(2003, 3, 15)), 37695.0);
        // This date has the same number as an empty date. dateToShow therefore shows today for
        // 0.0, and readDate refuses the date when it is typed.
        QCOMPARE(ui::dayNumberOf(QDate(1899, 12, 30)), 0.0);
        // The time is dropped, not rounded: 0.99 of a day still belongs to the 15th.
        QCOMPARE(ui::dateOfDayNumber(37695.99), QDate(2003, 3, 15));
    }

    // The window spans 100 years and starts 60 before today's year. For 2024 it is 1964 to 2063,
    // so 64 gives 1964 and 63 gives 2063; for 2070 it is 2010 to 2109.
    void centuryWindow_data()
    {
        QTest::addColumn<QDate>("today");
        QTest::addColumn<int>("year");
        QTest::addColumn<int>("expected");
        QTest::newRow("2024: 63 is ahead") << QDate(2024, 1, 1) << 63 << 2063;
        QTest::newRow("2024: 64 is behind") << QDate(2024, 1, 1) << 64 << 1964;
        QTest::newRow("2024: 0") << QDate(2024, 1, 1) << 0 << 2000;
        QTest::newRow("2024: 99") << QDate(2024, 1, 1) << 99 << 1999;
        QTest::newRow("2070: 10 starts the window") << QDate(2070, 1, 1) << 10 << 2010;
        QTest::newRow("2070: 9 wraps") << QDate(2070, 1, 1) << 9 << 2109;
    }
    void centuryWindow()
    {
        QFETCH(QDate, today);
        QFETCH(int, year);
        QTEST(ui::windowedYear(year, today), "expected");
    }

    // The box's text as it shows, blanks in unfilled places, under each order.
    void readDate_data()
    {
        QTest::addColumn<Order>("order");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDate>("expected");

        const auto dmy = Order::DayMonthYear;
        const auto mdy = Order::MonthDayYear;
        const auto ymd = Order::YearMonthDay;

        QTest::newRow("dmy full") << dmy << "05/03/2023" << QDate(2023, 3, 5);
        QTest::newRow("dmy blanks inside parts") << dmy << "5 / 3/2023" << QDate(2023, 3, 5);
        QTest::newRow("dmy two-digit year in a four-digit box") << dmy << "05/03/63  " << QDate(2063, 3, 5);
        // An impossible day is refused as a whole; it does not roll over into March.
        QTest::newRow("dmy 31 February") << dmy << "31/02/2024" << kToday;
        QTest::newRow("dmy 29 February of a leap year") << dmy << "29/02/2024" << QDate(2024, 2, 29);
        QTest::newRow("dmy 29 February otherwise") << dmy << "29/02/2023" << kToday;
        QTest::newRow("dmy blank box") << dmy << "  /  /    " << kToday;
        QTest::newRow("dmy empty text") << dmy << "" << kToday;
        // An empty third part is an unfinished date and gives today, whereas "12/5" without a
        // second separator is complete and takes today's year.
        QTest::newRow("dmy year missing") << dmy << "12/05/    " << kToday;
        QTest::newRow("dmy day missing") << dmy << "  /05/2024" << kToday;
        QTest::newRow("dmy month 13") << dmy << "01/13/2024" << kToday;
        // Year 0 does not exist in the calendar; its value goes through the century window like a
        // typed 0.
        QTest::newRow("dmy year 0000 windows to 2000") << dmy << "01/01/0000" << QDate(2000, 1, 1);
        QTest::newRow("dmy two numbers") << dmy << "12/5" << QDate(2024, 5, 12);
        QTest::newRow("dmy two numbers with blanks") << dmy << " 12 / 5 " << QDate(2024, 5, 12);
        // Single digits need no padding, and the year 3 is windowed to 2003.
        QTest::newRow("dmy numbers, three") << dmy << "1/2/3" << QDate(2003, 2, 1);
        QTest::newRow("dmy trailing text") << dmy << "12/5x" << kToday;
        QTest::newRow("dmy five-digit number") << dmy << "12/5/20245" << kToday;
        QTest::newRow("dmy wrong separator") << dmy << "12-5" << kToday;
        // Only this one day is refused; the next row shows that its neighbour reads normally.
        QTest::newRow("dmy the empty date 30/12/1899") << dmy << "30/12/1899" << kToday;
        QTest::newRow("dmy the day after it") << dmy << "31/12/1899" << QDate(1899, 12, 31);
        QTest::newRow("dmy typed 63") << dmy << "01/01/63  " << QDate(2063, 1, 1);
        QTest::newRow("dmy typed 64") << dmy << "01/01/64  " << QDate(1964, 1, 1);
        // One digit is a year of its own, 6 giving 2006, not the start of a longer one.
        QTest::newRow("dmy typed one year digit") << dmy << "01/01/6   " << QDate(2006, 1, 1);

        QTest::newRow("mdy full") << mdy << "03/05/2023" << QDate(2023, 3, 5);
        QTest::newRow("mdy 02/31") << mdy << "02/31/2024" << kToday;
        QTest::newRow("mdy two numbers are month and day") << mdy << "12/5" << QDate(2024, 12, 5);
        QTest::newRow("mdy typed 64") << mdy << "12/25/64  " << QDate(1964, 12, 25);
        QTest::newRow("mdy the empty date") << mdy << "12/30/1899" << kToday;

        QTest::newRow("ymd full") << ymd << "2023/03/05" << QDate(2023, 3, 5);
        QTest::newRow("ymd typed 63") << ymd << "63  /03/05" << QDate(2063, 3, 5);
        // Without a year, year-first order leaves month then day, so "12/5" is 5 December here and
        // 12 May under day-first order.
        QTest::newRow("ymd two numbers are month and day") << ymd << "12/5" << QDate(2024, 12, 5);
        QTest::newRow("ymd numbers, three") << ymd << "99/1/2" << QDate(1999, 1, 2);
        QTest::newRow("ymd blank box") << ymd << "    /  /  " << kToday;
        QTest::newRow("ymd 31 February") << ymd << "2024/02/31" << kToday;
    }
    void readDate()
    {
        QFETCH(Order, order);
        QFETCH(QString, text);
        // The layout uses the default slash, so the row written with a dash tests a foreign
        // separator.
        QTEST(ui::readDate(text, layout(order), kToday), "expected");
    }

    void readDateUsesTheLayoutSeparator()
    {
        const ui::DateLayout dotted = layout(Order::DayMonthYear, QLatin1Char('.'));
        QCOMPARE(ui::readDate(QStringLiteral("7.8"), dotted, kToday), QDate(2024, 8, 7));
        // The slash is no longer accepted once the layout uses a dot, even though it is the
        // helper's default.
        QCOMPARE(ui::readDate(QStringLiteral("7/8"), dotted, kToday), kToday);
        QCOMPARE(ui::readDate(QStringLiteral("07.08.2025"), dotted, kToday), QDate(2025, 8, 7));
    }

    void roundTripThroughTheText()
    {
        for (const auto order : {Order::DayMonthYear, Order::MonthDayYear, Order::YearMonthDay}) {
            const ui::DateLayout l = layout(order, QLatin1Char('-'));
            // 2163 lies outside the century window: if its year were cut to 63 it would come back
            // as 2063. 29 February checks that a leap day survives each order.
            for (const QDate d : {QDate(1950, 3, 15), QDate(1999, 12, 31), QDate(2024, 2, 29), QDate(2163, 1, 9)})
                QCOMPARE(ui::readDate(l.format(d), l, kToday), d);
        }
    }
};

// Runs under a QCoreApplication, so these tests need no display. The moc include below is needed
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestDateRules)
#include "tst_date_rules.moc"

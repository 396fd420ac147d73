// Text fitting its box: the attributes that ask for it, and what each mode prints, read back
// from the PDF's words (pdftotext -bbox) and compared with the layout the preview draws.

#include "PdfWords.h"
#include "ReportFixture.h"

#include "report/PdfExport.h"
#include "report/TemplateReader.h"
#include "report/TextLayout.h"

#include <QStandardPaths>
#include <QTest>
#include <QTextLayout>

using fixture::addRow;
using report::TextItem;

namespace {

constexpr double pt = 72 / 25.4;   // points in a millimetre
// Liberation Sans's words are this many times their size high in pdftotext's boxes.
constexpr double wordHeight = 0.905 + 0.212;

struct Word {
    QRectF box;   // mm
    QString text;
};

// Every page's words, in millimetres.
std::vector<Word> wordsOf(const QString& pdf)
{
    std::vector<Word> words;
    for (const PdfPage& page : pdfWords(pdf))
        for (const PdfWord& w : page)
            words.push_back({QRectF(w.box.topLeft() / pt, w.box.bottomRight() / pt), w.text});
    return words;
}

// The words' lines, top to bottom, each as its words joined by blanks.
QStringList linesOf(const std::vector<Word>& words)
{
    QStringList lines;
    double lastBottom = -1;
    for (const Word& w : words) {
        if (lines.isEmpty() || std::abs(w.box.bottom() - lastBottom) > 0.3)
            lines << w.text;
        else
            lines.last() += QLatin1Char(' ') + w.text;
        lastBottom = w.box.bottom();
    }
    return lines;
}

QStringList linesOf(const report::TextLines& laid)
{
    QStringList lines;
    for (const report::TextLine& l : laid.lines)
        lines << l.text;
    return lines;
}

struct Built {
    TextItem item;                // as the build prepared it
    std::vector<Word> words;      // as the PDF shows it
};

// One text object of the given attributes on an A4 page, built over one customer and written to
// PDF: the customer's name, or the firm's (128 characters where the customer's has 96).
Built build(const QByteArray& attributes, const QByteArray& text, bool firm = false)
{
    fixture::Bound b;
    addRow(b.TabellaClienti, {{"Denominazione", text.constData()}});
    addRow(b.TabellaImpresa, {{"Impresa", text.constData()}});
    b.load("<report><page margins=\"20\"><band kind=\"MasterData\" height=\"50\"><text x=\"10\" y=\"10\" "
           "font=\"Liberation Sans\" " + attributes + ">" + (firm ? "[TabellaImpresa.Impresa]" : "[Denominazione]") +
           "</text></band></page></report>");
    if (!b.Report.PrepareReport())
        qFatal("%s", qPrintable(b.errors.join('\n')));
    const QString pdf = b.dir.filePath(QStringLiteral("fit.pdf"));
    report::writePdf(b.Report.preparedReport(), pdf);
    return {std::get<TextItem>(b.Report.preparedReport().pages.at(0).items.at(0)), wordsOf(pdf)};
}

QString joined(const std::vector<Word>& words)
{
    QStringList all;
    for (const Word& w : words)
        all << w.text;
    return all.join(QLatin1Char(' '));
}

bool inside(const QRectF& outer, const QRectF& inner)
{
    return inner.left() >= outer.left() - 0.05 && inner.right() <= outer.right() + 0.05
        && inner.top() >= outer.top() - 0.05 && inner.bottom() <= outer.bottom() + 0.05;
}

const QByteArray longName = "CONDOMINIO RESIDENZA PARCO DEI CILIEGI SCALA B PRESSO AMMINISTRAZIONI IMMOBILIARI ROSSI";

} // namespace

class TestTextFit : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void attributes_data();
    void attributes();
    void wrapBreaksAtBlanks();
    void wrapBeforeShrinking_data();
    void wrapBeforeShrinking();
    void shrinkKeepsOneLine();
    void floorStillPrintsWhole();
    void wordOfThousandsOfCharacters();
    void piecesBreakAsTheWholeText_data();
    void piecesBreakAsTheWholeText();
};

void TestTextFit::initTestCase()
{
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
        QFAIL("pdftotext (poppler-utils) is needed: run scripts/setup");
}

void TestTextFit::attributes_data()
{
    QTest::addColumn<QByteArray>("attributes");
    QTest::addColumn<int>("fit");          // -1: the template is refused
    QTest::addColumn<double>("minSize");
    QTest::addColumn<QString>("error");
    const int shrink = int(report::FitMode::Shrink);
    const int wrap = int(report::FitMode::Wrap);
    QTest::newRow("default") << QByteArray() << shrink << 6.0 << QString();
    QTest::newRow("fit wrap") << QByteArray("fit=\"wrap\"") << wrap << 6.0 << QString();
    QTest::newRow("wrap attribute") << QByteArray("wrap=\"true\"") << wrap << 6.0 << QString();
    QTest::newRow("fit shrink, minsize") << QByteArray("fit=\"Shrink\" minsize=\"8.5\"") << shrink << 8.5 << QString();
    QTest::newRow("floor above a small size") << QByteArray("size=\"5\"") << shrink << 5.0 << QString();
    QTest::newRow("unknown fit") << QByteArray("fit=\"clip\"") << -1 << 0.0 << QStringLiteral("fit must be wrap or shrink");
    QTest::newRow("minsize over size") << QByteArray("size=\"9\" minsize=\"10\"") << -1 << 0.0
                                       << QStringLiteral("minsize (10) is larger than size (9)");
    QTest::newRow("minsize not a number") << QByteArray("minsize=\"small\"") << -1 << 0.0
                                          << QStringLiteral("\"small\" is not a number in the attribute \"minsize\"");
    QTest::newRow("wrap against fit") << QByteArray("wrap=\"false\" fit=\"wrap\"") << -1 << 0.0
                                      << QStringLiteral("wrap=\"false\" and fit=\"wrap\" contradict each other");
}

void TestTextFit::attributes()
{
    QFETCH(QByteArray, attributes);
    QFETCH(int, fit);
    QFETCH(double, minSize);
    QFETCH(QString, error);
    const QByteArray xml = "<report><page><band kind=\"MasterData\" height=\"9\"><text x=\"0\" y=\"0\" width=\"9\" "
                           "height=\"9\" " + attributes + ">a</text></band></page></report>";
    try {
        const report::Template t = report::readTemplate(xml, QStringLiteral("t.frf"), QString());
        QVERIFY2(fit >= 0, "the template was accepted");
        const auto& text = std::get<report::TextObject>(t.pages.at(0).bands.at(0).objects.at(0));
        QCOMPARE(int(text.fit), fit);
        QCOMPARE(text.minSize, minSize);
    } catch (const report::TemplateError& e) {
        QVERIFY2(fit < 0, e.what());
        QVERIFY2(QString::fromUtf8(e.what()).contains(error), e.what());
    }
}

void TestTextFit::wrapBreaksAtBlanks()
{
    // Room for three lines at 10 points: the name wraps and keeps its size.
    const Built b = build("width=\"70\" height=\"13\" size=\"10\" fit=\"wrap\" bold=\"true\"", longName);
    QCOMPARE(b.item.pointSize, 10.0);
    QCOMPARE(joined(b.words), QString::fromUtf8(longName));
    const QStringList lines = linesOf(b.words);
    QVERIFY2(lines.size() == 3, qPrintable(lines.join('|')));
    for (const Word& w : b.words) {
        QVERIFY2(inside(b.item.box, w.box), qPrintable(w.text));
        QVERIFY(std::abs(w.box.height() * pt / wordHeight - 10) < 0.2);
    }
    // The preview draws the same lines: they come from the same layout.
    QCOMPARE(linesOf(report::layOutText(b.item, b.item.pointSize)), lines);

    // Room for two lines only: smaller, in steps of half a point, as large as fits.
    const Built two = build("width=\"70\" height=\"8.5\" size=\"10\" fit=\"wrap\" bold=\"true\"", longName);
    QVERIFY2(two.item.pointSize < 10 && two.item.pointSize >= 6, qPrintable(QString::number(two.item.pointSize)));
    QCOMPARE(linesOf(two.words).size(), 2);
    QCOMPARE(joined(two.words), QString::fromUtf8(longName));
    for (const Word& w : two.words)
        QVERIFY2(inside(two.item.box, w.box), qPrintable(w.text));
    TextItem larger = two.item;
    larger.pointSize += report::fitStep;
    QVERIFY(!report::layOutText(larger, larger.pointSize).fits);
}

void TestTextFit::wrapBeforeShrinking_data()
{
    QTest::addColumn<QByteArray>("attributes");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<double>("size");   // the largest at which the lines fit the box
    QTest::addColumn<int>("lines");
    QTest::addColumn<bool>("firm");
    const QByteArray impresa = "width=\"180\" height=\"8.3\" size=\"10\" fit=\"wrap\" bold=\"true\" minsize=\"7\"";
    // One word wider than the box: broken where the lines are full, at the largest size whose
    // lines fit, not shrunk to the floor first.
    QTest::newRow("128 M, the firm's name") << impresa << QByteArray(128, 'M') << 9.5 << 2 << true;
    QTest::newRow("96 W, the customer's name") << impresa << QByteArray(96, 'W') << 10.0 << 2 << false;
    QTest::newRow("words and a long one") << QByteArray("width=\"60\" height=\"13\" size=\"10\" fit=\"wrap\"")
                                          << QByteArray("VIA " + QByteArray(40, 'X') + " SCALA B") << 10.0 << 3 << false;
    // Too long for the box at any size down to the floor: at the floor, below the box.
    QTest::newRow("nothing fits") << QByteArray("width=\"20\" height=\"4\" size=\"10\" fit=\"wrap\" minsize=\"8\"")
                                  << QByteArray(60, 'W') << 8.0 << 9 << false;
}

void TestTextFit::wrapBeforeShrinking()
{
    QFETCH(QByteArray, attributes);
    QFETCH(QByteArray, text);
    QFETCH(double, size);
    QFETCH(int, lines);
    QFETCH(bool, firm);
    const Built b = build(attributes, text, firm);
    QCOMPARE(b.item.pointSize, size);
    QCOMPARE(joined(b.words).remove(QLatin1Char(' ')), QString::fromUtf8(text).remove(QLatin1Char(' ')));
    QCOMPARE(linesOf(b.words).size(), lines);
    QCOMPARE(linesOf(report::layOutText(b.item, b.item.pointSize)), linesOf(b.words));
    const bool floor = QTest::currentDataTag() == QLatin1StringView("nothing fits");
    for (const Word& w : b.words) {
        QVERIFY2(w.box.left() >= b.item.box.left() - 0.05 && w.box.right() <= b.item.box.right() + 0.05, qPrintable(w.text));
        QVERIFY2(floor || inside(b.item.box, w.box), qPrintable(w.text));
    }
    // Half a point larger, the lines no longer fit the box.
    if (size < 10) {
        TextItem larger = b.item;
        larger.pointSize += report::fitStep;
        QVERIFY(!report::layOutText(larger, larger.pointSize).withinHeight);
    }
}

void TestTextFit::shrinkKeepsOneLine()
{
    const Built b = build("width=\"130\" height=\"6\" size=\"10.5\" bold=\"true\" align=\"right\"", longName);
    QVERIFY2(b.item.pointSize < 10.5 && b.item.pointSize > 6, qPrintable(QString::number(b.item.pointSize)));
    QCOMPARE(joined(b.words), QString::fromUtf8(longName));
    QCOMPARE(linesOf(b.words).size(), 1);
    for (const Word& w : b.words) {
        QVERIFY2(inside(b.item.box, w.box), qPrintable(w.text));
        QVERIFY(std::abs(w.box.height() * pt / wordHeight - b.item.pointSize) < 0.2);
    }
    // Right-aligned: the last word ends at the box's right edge.
    QVERIFY(std::abs(b.words.back().box.right() - b.item.box.right()) < 0.3);
    TextItem larger = b.item;
    larger.pointSize += report::fitStep;
    QCOMPARE(report::layOutText(larger, larger.pointSize).lineCount, 2);

    // A text that fits is left at its size.
    const Built shortText = build("width=\"90\" height=\"6\" size=\"10.5\"", "ROSSI");
    QCOMPARE(shortText.item.pointSize, 10.5);
}

void TestTextFit::floorStillPrintsWhole()
{
    // Too long for one line even at the floor: printed at the floor, broken at blanks inside the
    // box's width, going on below the box; a word wider than the box is broken inside itself.
    const QByteArray text = "CONDOMINIO RESIDENZA PARCO DEI CILIEGI PRECIPITEVOLISSIMEVOLMENTE";
    const Built b = build("width=\"30\" height=\"5\" size=\"10\" minsize=\"7\"", text);
    QCOMPARE(b.item.pointSize, 7.0);
    const QStringList lines = linesOf(b.words);
    QVERIFY2(lines.size() > 3, qPrintable(lines.join('|')));
    QCOMPARE(linesOf(report::layOutText(b.item, b.item.pointSize)), lines);
    QVERIFY2(lines.join(QLatin1Char(' ')).remove(QLatin1Char(' ')) == QString::fromUtf8(text).remove(QLatin1Char(' ')),
             qPrintable(lines.join('|')));
    QVERIFY(!lines.contains(QStringLiteral("PRECIPITEVOLISSIMEVOLMENTE")));   // broken inside the word
    for (const Word& w : b.words) {
        QVERIFY2(w.box.left() >= b.item.box.left() - 0.05 && w.box.right() <= b.item.box.right() + 0.05, qPrintable(w.text));
        QVERIFY(w.box.top() >= b.item.box.top() - 0.05);
        QVERIFY(std::abs(w.box.height() * pt / wordHeight - 7) < 0.2);
    }
}

// A word far longer than any line is broken where the lines are full, and nothing of it is lost.
void TestTextFit::wordOfThousandsOfCharacters()
{
    TextItem item;
    item.family = QStringLiteral("Liberation Sans");
    item.box = QRectF(10, 10, 30, 5);
    QString word;
    for (int i = 0; i < 20000; ++i)
        word += QChar(u'A' + i % 26);
    item.text = QStringLiteral("prima ") + word + QStringLiteral(" dopo");
    const report::TextLines laid = report::layOutText(item, 10);
    QVERIFY(laid.brokeWord);
    QVERIFY(!laid.fits);
    QStringList lines = linesOf(laid);
    QCOMPARE(lines.first(), QStringLiteral("prima"));
    QCOMPARE(lines.last().right(4), QStringLiteral("dopo"));
    QCOMPARE(lines.join(QString()).remove(QLatin1Char(' ')), item.text.remove(QLatin1Char(' ')));
    for (const report::TextLine& l : laid.lines)
        QVERIFY2(l.width <= 30.01, qPrintable(l.text));
}

void TestTextFit::piecesBreakAsTheWholeText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("alignment");
    QString words;
    for (int i = 0; words.size() < 6000; ++i)
        words += QStringLiteral("parola%1 ").arg(i * 7919 % 1000) + (i % 37 == 36 ? QStringLiteral("\n") : QString());
    QString run;
    for (int i = 0; i < 2000; ++i)
        run += QChar(u'A' + i % 26);
    const int left = Qt::AlignLeft | Qt::AlignTop;
    QTest::newRow("words and paragraphs") << words << left;
    QTest::newRow("justified") << words << int(Qt::AlignJustify | Qt::AlignTop);
    QTest::newRow("centred") << words << int(Qt::AlignHCenter | Qt::AlignTop);
    QTest::newRow("runs too long for a line, and words after them")
        << words.left(1500) + run + QStringLiteral(" corta ") + run.left(700) + QLatin1Char(' ') + words.left(3000)
        << left;
    QTest::newRow("a word wider than the box before any long run")
        << words.left(800) + run.left(200) + QLatin1Char(' ') + words.left(2000) << left;
    QTest::newRow("characters beyond 16 bits") << QString::fromUtf8("\U0001D11E ").repeated(900) + words.left(2000)
                                                << left;
}

// A text laid out a piece at a time has the lines of the whole text laid out at once, however
// small the pieces (as long as a line fits in one), and each stands where it stood.
void TestTextFit::piecesBreakAsTheWholeText()
{
    QFETCH(QString, text);
    QFETCH(int, alignment);
    TextItem item;
    item.family = QStringLiteral("Liberation Sans");
    item.box = QRectF(10, 20, 40, 5);
    item.pointSize = 9;
    item.alignment = alignment;
    item.text = text;
    const report::TextLines whole = report::layOutText(item, item.pointSize);
    QVERIFY(whole.lines.size() > 100);
    constexpr double gridPerMm = 1200 / 25.4;
    for (const qsizetype pieceChars : {97, 500, 4096}) {
        std::vector<report::TextLine> lines;
        report::eachLineInPieces(item, pieceChars, [&](const QTextLayout& piece, const QTextLine& line, double top) {
            QString shown = piece.text().mid(line.textStart(), line.textLength()).remove(QChar(0x200B));
            while (!shown.isEmpty() && (shown.back().isSpace() || shown.back() == QChar::LineSeparator))
                shown.chop(1);
            lines.push_back({shown, item.box.left() + line.cursorToX(line.textStart()) / gridPerMm,
                             item.box.top() + (top + line.y() + line.ascent()) / gridPerMm,
                             line.naturalTextWidth() / gridPerMm});
            return true;
        });
        QCOMPARE(lines.size(), whole.lines.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const QString where = QStringLiteral("line %1 in pieces of %2").arg(i + 1).arg(pieceChars);
            QVERIFY2(lines[i].text == whole.lines[i].text,
                     qPrintable(where + QStringLiteral(": ") + lines[i].text + QStringLiteral(" | ") + whole.lines[i].text));
            QVERIFY2(std::abs(lines[i].x - whole.lines[i].x) < 1e-3, qPrintable(where));
            QVERIFY2(std::abs(lines[i].baseline - whole.lines[i].baseline) < 1e-3, qPrintable(where));
        }
    }
    // Asked to stop, it stops.
    int seen = 0;
    report::eachLineInPieces(item, 500, [&](const QTextLayout&, const QTextLine&, double) { return ++seen < 3; });
    QCOMPARE(seen, 3);
}

QTEST_MAIN(TestTextFit)
#include "tst_text_fit.moc"

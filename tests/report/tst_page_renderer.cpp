// The page renderer: items land where their millimetres say at any scale, and text keeps the
// same layout whatever the device's resolution.

#include "report/Expression.h"
#include "report/PageRenderer.h"
#include "report/PdfExport.h"
#include "report/PreparedReportFile.h"
#include "report/TemplateReader.h"
#include "report/TextLayout.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTextLayout>

using namespace report;

namespace {

PreparedPage samplePage()
{
    PreparedPage page;
    page.sizeMm = QSizeF(100, 50);
    RectItem block;
    block.box = QRectF(10, 10, 20, 10);
    block.fill = Qt::black;
    page.items.emplace_back(block);
    TextItem text;
    text.box = QRectF(40, 10, 55, 30);
    text.text = QStringLiteral("Dichiarazione di conformità dell'impianto alla regola dell'arte");
    text.family = QStringLiteral("Liberation Sans");
    text.pointSize = 11;
    text.wordWrap = true;
    text.frame = FrameLeft;
    text.frameWidth = 0.5;
    page.items.emplace_back(text);
    return page;
}

QImage render(double pixelsPerMm, int dpi)
{
    const PreparedPage page = samplePage();
    QImage image(int(page.sizeMm.width() * pixelsPerMm), int(page.sizeMm.height() * pixelsPerMm), QImage::Format_RGB32);
    image.setDotsPerMeterX(int(dpi / 0.0254));
    image.setDotsPerMeterY(int(dpi / 0.0254));
    image.fill(Qt::white);
    QPainter p(&image);
    paintPage(p, page, QRectF(0, 0, image.width(), image.height()));
    return image;
}

bool dark(const QImage& image, double xMm, double yMm, double pixelsPerMm)
{
    return qGray(image.pixel(int(xMm * pixelsPerMm), int(yMm * pixelsPerMm))) < 128;
}

// The extent of the ink inside a region given in millimetres, in millimetres.
QRectF inkMm(const QImage& image, const QRectF& regionMm, double pixelsPerMm)
{
    QRect ink;
    const QRect region(int(regionMm.left() * pixelsPerMm), int(regionMm.top() * pixelsPerMm),
                       int(regionMm.width() * pixelsPerMm), int(regionMm.height() * pixelsPerMm));
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x)
            if (qGray(image.pixel(x, y)) < 128)
                ink |= QRect(x, y, 1, 1);
    return QRectF(ink.x() / pixelsPerMm, ink.y() / pixelsPerMm, ink.width() / pixelsPerMm, ink.height() / pixelsPerMm);
}

QString run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(20000) || p.exitCode() != 0)
        return QStringLiteral("(%1 failed: %2)").arg(program, QString::fromUtf8(p.readAllStandardError()));
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace

class TestPageRenderer : public QObject {
    Q_OBJECT
private slots:
    void itemsWhereTheirMillimetresSay();
    void textLayoutIndependentOfResolution();
    void translucentColoursAlikeOnScreenAndInPdf();
    void picturesKeepTheirKindInThePdf();
    void noNumberBeyondWhatPdfAHolds();
    void textLongerThanABuildMakes_data();
    void textLongerThanABuildMakes();
};

void TestPageRenderer::itemsWhereTheirMillimetresSay()
{
    for (double scale : {2.0, 6.0}) {
        const QImage image = render(scale, 96);
        QVERIFY(dark(image, 20, 15, scale));      // inside the filled rectangle
        QVERIFY(!dark(image, 8, 15, scale));      // left of it
        QVERIFY(!dark(image, 20, 22, scale));     // below it
        QVERIFY(dark(image, 40, 30, scale));      // the text box's left frame line
        QVERIFY(!dark(image, 40, 45, scale));     // below the text box
        // The text wraps inside its box: ink starts at the box, within its width.
        const QRectF ink = inkMm(image, QRectF(41, 10, 54, 30), scale);
        QVERIFY2(ink.left() < 42.5 && ink.right() <= 95.5 && ink.top() < 12.5, qPrintable(QStringLiteral("%1 %2 %3 %4")
                     .arg(ink.left()).arg(ink.top()).arg(ink.right()).arg(ink.bottom())));
        QVERIFY2(ink.height() > 8, "the text did not wrap onto further lines");
    }
}

void TestPageRenderer::textLayoutIndependentOfResolution()
{
    // A screen at 96 dpi and a PDF at 1200 dpi break the lines in the same places.
    const QRectF region(41, 10, 54, 30);
    const QRectF screen = inkMm(render(4, 96), region, 4);
    const QRectF pdf = inkMm(render(4, 1200), region, 4);
    const QRectF zoomed = inkMm(render(12, 96), region, 12);
    for (const QRectF& other : {pdf, zoomed}) {
        QVERIFY2(std::abs(other.right() - screen.right()) < 1.0 && std::abs(other.bottom() - screen.bottom()) < 1.0,
                 qPrintable(QStringLiteral("%1x%2 against %3x%4").arg(other.right()).arg(other.bottom())
                                .arg(screen.right()).arg(screen.bottom())));
    }
}

void TestPageRenderer::translucentColoursAlikeOnScreenAndInPdf()
{
    PreparedPage page;
    page.sizeMm = QSizeF(100, 50);
    RectItem red;
    red.box = QRectF(10, 10, 30, 30);
    red.fill = QColor(255, 0, 0, 100);
    red.lineWidth = 0;
    RectItem blue = red;
    blue.box = QRectF(25, 20, 30, 20);
    blue.fill = QColor(0, 0, 255, 100);
    TextItem band;
    band.box = QRectF(60, 10, 30, 30);
    band.fill = QColor(0, 128, 0, 60);
    page.items = {red, blue, band};

    const double perMm = 72 / 25.4;
    QImage screen(int(100 * perMm), int(50 * perMm), QImage::Format_RGB32);
    screen.fill(Qt::white);
    QPainter p(&screen);
    paintPage(p, page, QRectF(0, 0, screen.width(), screen.height()));
    p.end();

    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("colours.pdf"));
    writePdf(PreparedReport{QString(), {page}}, pdf);
    QProcess raster;
    raster.start(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("72"), QStringLiteral("-singlefile"),
                                              pdf, dir.filePath(QStringLiteral("colours"))});
    QVERIFY(raster.waitForFinished(20000) && raster.exitCode() == 0);
    const QImage printed(dir.filePath(QStringLiteral("colours.ppm")));
    QVERIFY(!printed.isNull());

    // Red alone, red under blue, the green band: the same colour in both, and a light one.
    for (const QPointF mm : {QPointF(15, 15), QPointF(35, 30), QPointF(75, 25)}) {
        const QColor a = screen.pixelColor((mm * perMm).toPoint());
        const QColor b = printed.pixelColor((mm * perMm).toPoint());
        QVERIFY2(std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 && std::abs(a.blue() - b.blue()) <= 3,
                 qPrintable(QStringLiteral("%1: screen %2, PDF %3").arg(mm.x()).arg(a.name(), b.name())));
        QVERIFY2(a.lightness() > 140, qPrintable(a.name()));
    }
}

// A PNG (a logo, a scanned stamp) goes into the PDF lossless, pixel for pixel; a JPEG stays a
// JPEG. The same after the pages went through a prepared-report file.
void TestPageRenderer::picturesKeepTheirKindInThePdf()
{
    QTemporaryDir dir;
    QImage stamp(64, 32, QImage::Format_RGB32);
    for (int y = 0; y < stamp.height(); ++y)
        for (int x = 0; x < stamp.width(); ++x)
            stamp.setPixel(x, y, (x / 4 + y / 4) % 2 ? qRgb(0, 0, 160) : qRgb(255, 255, 255));
    QVERIFY(stamp.save(dir.filePath(QStringLiteral("stamp.png"))));
    QVERIFY(stamp.save(dir.filePath(QStringLiteral("photo.jpg")), "JPEG", 90));
    const Template t = readTemplate(
        "<report><page><band kind=\"ReportTitle\" height=\"50\">"
        "<image x=\"0\" y=\"0\" width=\"64\" height=\"32\" file=\"stamp.png\"/>"
        "<image x=\"80\" y=\"0\" width=\"64\" height=\"32\" file=\"photo.jpg\"/></band></page></report>",
        QStringLiteral("t.frf"), dir.path());
    PreparedPage page;
    for (const TemplateObject& o : t.pages.at(0).bands.at(0).objects)
        page.items.emplace_back(std::get<ImageObject>(o).look);
    const PreparedReport direct{QStringLiteral("Immagini"), {page}};
    const PreparedReport throughFile = decodePreparedReport(encodePreparedReport(direct));

    for (const PreparedReport& pages : {direct, throughFile}) {
        const QString pdf = dir.filePath(QStringLiteral("pictures.pdf"));
        writePdf(pages, pdf);
        // pdfimages -list: "... enc ..." is "image" for a Flate stream, "jpeg" for a DCT one.
        const QStringList rows = run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf})
                                     .split(u'\n', Qt::SkipEmptyParts).mid(2);
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0].split(u' ', Qt::SkipEmptyParts).value(8), QStringLiteral("image"));
        QCOMPARE(rows[1].split(u' ', Qt::SkipEmptyParts).value(8), QStringLiteral("jpeg"));
        // The PNG comes back out exactly as it went in.
        const QString out = dir.filePath(QStringLiteral("out"));
        run(QStringLiteral("pdfimages"), {QStringLiteral("-png"), QStringLiteral("-f"), QStringLiteral("1"), pdf, out});
        const QImage back(out + QStringLiteral("-000.png"));
        QCOMPARE(back.convertToFormat(QImage::Format_RGB32), stamp);
    }
}

// A PDF/A-1 holds no number beyond 32 767: an item reaching far outside the page is cut off
// there (what shows on the sheet stays), and a page larger than such numbers can draw is refused.
void TestPageRenderer::noNumberBeyondWhatPdfAHolds()
{
    PreparedPage page;
    LineItem diagonal;
    diagonal.line = QLineF(-1000, -1000, 2000, 2000);
    diagonal.width = 1;
    RectItem wide;
    wide.box = QRectF(-1500, 250, 3000, 20);
    wide.fill = Qt::black;
    TextItem text;
    text.box = QRectF(-1200, 150, 2500, 60);
    text.family = QStringLiteral("Liberation Sans");
    text.text = QString(QStringLiteral("Dichiarazione di conformità ")).repeated(300);
    text.wordWrap = true;
    text.frame = FrameAll;
    ImageItem picture;
    picture.box = QRectF(150, -900, 50, 1000);
    picture.image = QImage(10, 200, QImage::Format_RGB32);
    picture.image.fill(Qt::black);
    page.items = {diagonal, wide, text, picture};

    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("far.pdf"));
    writePdf(PreparedReport{QString(), {page}}, pdf);
    const QString qdf = dir.filePath(QStringLiteral("far.qdf"));
    run(QStringLiteral("qpdf"), {QStringLiteral("--qdf"), QStringLiteral("--object-streams=disable"), pdf, qdf});
    QFile f(qdf);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray all = f.readAll();
    const qsizetype at = all.indexOf("%% Contents for page 1");
    QVERIFY(at >= 0);
    const qsizetype from = all.indexOf("stream\n", at) + 7;
    const QString contents = QString::fromLatin1(all.mid(from, all.indexOf("endstream", from) - from));
    QVERIFY(contents.size() > 100);
    const QRegularExpression number(QStringLiteral("(?<![A-Za-z0-9.])-?[0-9]*\\.?[0-9]+"));
    for (auto it = number.globalMatch(contents); it.hasNext();) {
        const QString n = it.next().captured();
        QVERIFY2(std::abs(n.toDouble()) <= 32767, qPrintable(n));
    }
    // What lies on the sheet is drawn: the diagonal crosses (100, 100), the band spans the page.
    run(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("25.4"), QStringLiteral("-singlefile"), pdf,
                                     dir.filePath(QStringLiteral("far"))});
    const QImage sheet(dir.filePath(QStringLiteral("far.ppm")));
    QVERIFY2(sheet.width() == 210 && sheet.height() >= 297 && sheet.height() <= 298, "not an A4 page");
    QVERIFY(qGray(sheet.pixel(100, 100)) < 128);
    QVERIFY(qGray(sheet.pixel(5, 260)) < 128 && qGray(sheet.pixel(205, 260)) < 128);
    QVERIFY(qGray(sheet.pixel(175, 50)) < 128);   // the picture's part on the sheet
    QVERIFY(run(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")}).contains(QStringLiteral("conformità")));

    page.sizeMm = QSizeF(210, 700);
    try {
        writePdf(PreparedReport{QString(), {PreparedPage{}, page}}, pdf);
        QFAIL("a page of 700 mm written");
    } catch (const std::runtime_error& e) {
        QVERIFY2(QString::fromUtf8(e.what()).startsWith(QStringLiteral("La pagina 2 misura 210 × 700 mm, e una pagina "
                                                                       "PDF/A misura al più 693 mm per lato")),
                 e.what());
    }
}

void TestPageRenderer::textLongerThanABuildMakes_data()
{
    QTest::addColumn<double>("boxHeight");
    QTest::addColumn<double>("pointSize");
    QTest::addColumn<int>("alignment");
    QTest::addColumn<int>("paragraphs");
    // Taller than its box (and the sheet): from the box's top, the lines below the sheet left out.
    QTest::newRow("below the sheet") << 200.0 << 9.0 << int(Qt::AlignLeft | Qt::AlignBottom) << 1;
    // Small enough to fit its box: at the box's foot, or in its middle, all of it drawn.
    QTest::newRow("at the foot of its box") << 270.0 << 1.5 << int(Qt::AlignLeft | Qt::AlignBottom) << 200;
    QTest::newRow("in the middle of its box") << 270.0 << 1.5 << int(Qt::AlignJustify | Qt::AlignVCenter) << 200;
}

// A text longer than a build makes comes only from a prepared report made elsewhere: it is drawn
// as it would be laid out whole, though only a piece of it is laid out at a time.
void TestPageRenderer::textLongerThanABuildMakes()
{
    QFETCH(double, boxHeight);
    QFETCH(double, pointSize);
    QFETCH(int, alignment);
    QFETCH(int, paragraphs);
    PreparedPage page;
    TextItem t;
    t.box = QRectF(15, 15, 180, boxHeight);
    t.family = QStringLiteral("Liberation Sans");
    t.pointSize = pointSize;
    t.alignment = alignment;
    t.wordWrap = true;
    const QString sentence = QStringLiteral("L'impianto è conforme alla regola dell'arte, tenuto conto delle condizioni. ");
    while (t.text.size() <= report::maxTextLength)
        t.text += sentence.repeated(int(report::maxTextLength / sentence.size() / paragraphs) + 1) + QLatin1Char('\n');
    page.items.emplace_back(t);

    constexpr double scale = 6;   // pixels a millimetre
    auto blank = [&] {
        QImage image(int(page.sizeMm.width() * scale), int(page.sizeMm.height() * scale), QImage::Format_RGB32);
        image.fill(Qt::white);
        return image;
    };
    QImage drawn = blank();
    {
        QPainter p(&drawn);
        paintPage(p, page, QRectF(0, 0, drawn.width(), drawn.height()));
    }
    // The same lines from the whole text's layout, drawn where it places them.
    QImage whole = blank();
    {
        const TextLines laid = layOutText(t, t.pointSize, false);
        QVERIFY(laid.lineCount > 100);
        QPainter p(&whole);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setRenderHint(QPainter::TextAntialiasing, true);
        const double perMm = 1200 / 25.4;
        p.scale(scale / perMm, scale / perMm);
        p.setPen(Qt::black);
        for (int i = 0; i < laid.layout->lineCount(); ++i)
            if (laid.origin.y() + laid.layout->lineAt(i).y() / perMm < page.sizeMm.height())
                laid.layout->lineAt(i).draw(&p, laid.origin * perMm);
    }
    const QRectF ink = inkMm(drawn, QRectF(QPointF(0, 0), page.sizeMm), scale);
    QVERIFY2(ink.height() > 100, qPrintable(QString::number(ink.height())));
    int differ = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
            differ += std::abs(qGray(drawn.pixel(x, y)) - qGray(whole.pixel(x, y))) > 64;
    QVERIFY2(differ == 0, qPrintable(QStringLiteral("%1 pixels differ").arg(differ)));
}

QTEST_MAIN(TestPageRenderer)
#include "tst_page_renderer.moc"

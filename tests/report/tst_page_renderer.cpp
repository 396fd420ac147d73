// The page renderer: items land where their millimetres say at any scale, and text keeps the
// same layout whatever the device's resolution.

#include "report/PageRenderer.h"
#include "report/PdfExport.h"

#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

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

} // namespace

class TestPageRenderer : public QObject {
    Q_OBJECT
private slots:
    void itemsWhereTheirMillimetresSay();
    void textLayoutIndependentOfResolution();
    void translucentColoursAlikeOnScreenAndInPdf();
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

QTEST_MAIN(TestPageRenderer)
#include "tst_page_renderer.moc"

// Reading templates: the model built from a good file, and the message (with line and column)
// for each kind of broken one.

#include "report/TemplateReader.h"

#include "report/Files.h"
#include "report/PreparedReportFile.h"
#include "report/TReport.h"

#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <tuple>

#include <sys/stat.h>

using namespace report;

// Drives the template reader and the prepared report loader through Qt Test, checking both the
// model a good template gives and the text of the error for a broken one. Qt Test runs the private
// slots in turn; a slot whose name ends in _data fills a table, and the slot of the same name
// without that ending runs once per row. Most templates are strings built in memory and passed to
// readTemplate with a name for messages and a folder for images. The image and file tests make
// their own temporary folder, so no slot depends on what another left behind.
class TestTemplateReader : public QObject {
    Q_OBJECT
private slots:
    void readsEveryPart();
    void pageSizes_data();
    void pageSizes();
    void rejects_data();
    void rejects();
    void imagesOnlyBesideTheTemplate();
    void imagesShareOneBudget();
    void filesThatAreNotFilesOrTooLarge_data();
    void filesThatAreNotFilesOrTooLarge();
};

// Reads one template with four variables and two bands, then checks the model from the outside in:
// variables, page, bands, objects. The attribute values differ from one another where they could
// be swapped, so x taken for y or a margin out of order shows up.
void TestTemplateReader::readsEveryPart()
{
    const QByteArray xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<report version="1">
  <variable name="Empty"/>
  <variable name="Firm" value="Rossi &amp; C."/>
  <variable name="Who" field="TabellaClienti.&quot;Denominazione&quot;"/>
  <variable name="Sum" expression="1 + 2"/>
  <page size="A4" orientation="landscape" margins="10 12 14 16">
    <band kind="PageHeader" height="10">
      <text x="1" y="2" width="30" height="5" font="Liberation Serif" size="12" bold="true" italic="yes"
            underline="1" align="right" valign="middle" wrap="true" frame="left bottom" framewidth="0.5"
            color="#ff0000" fill="#eeeeee">Page
            [Page]<br/>second   line</text>
    </band>
    <band kind="masterdata" dataset="ReportImpresa" height="20" newpage="true">
      <line x1="0" y1="1" x2="100" y2="1" width="0.4"/>
      <rect x="5" y="6" width="7" height="8" linewidth="0.3" fill="#000000"/>
    </band>
  </page>
</report>)";
    // The second argument is only the name that messages begin with; nothing is opened under it,
    // as the XML is passed in directly.
    const Template t = readTemplate(xml, QStringLiteral("t.frf"), QString());

    // The attribute beside the name decides the kind: none gives Empty, value gives Value, field
    // gives Field, expression gives Expression. The text is compared after the XML entities are
    // resolved, so &amp; has become a plain ampersand.
    QCOMPARE(t.variables.size(), std::size_t(4));
    QCOMPARE(int(t.variables[0].kind), int(TemplateVariable::Kind::Empty));
    QCOMPARE(int(t.variables[1].kind), int(TemplateVariable::Kind::Value));
    QCOMPARE(t.variables[1].text, QStringLiteral("Rossi & C."));
    QCOMPARE(int(t.variables[2].kind), int(TemplateVariable::Kind::Field));
    QCOMPARE(t.variables[2].text, QStringLiteral("TabellaClienti.\"Denominazione\""));
    QCOMPARE(int(t.variables[3].kind), int(TemplateVariable::Kind::Expression));

    QCOMPARE(t.pages.size(), std::size_t(1));
    const TemplatePage& page = t.pages[0];
    QCOMPARE(page.sizeMm, QSizeF(297, 210));   // landscape turns the sheet
    // Four margins are read in the order left, top, right, bottom, the order of the QMarginsF
    // constructor. Turning the sheet to landscape does not move them round.
    QCOMPARE(page.marginsMm, QMarginsF(10, 12, 14, 16));
    QCOMPARE(page.bands.size(), std::size_t(2));

    const Band& header = page.bands[0];
    QCOMPARE(int(header.kind), int(BandKind::PageHeader));
    QCOMPARE(header.height, 10.0);
    // Objects keep their order in the file, so the index tells which one is meant. std::get throws
    // if the object is of another type and at() throws if it is absent; either way the test fails
    // instead of reading a wrong object.
    const TextItem& text = std::get<TextObject>(header.objects.at(0)).look;
    QCOMPARE(text.box, QRectF(1, 2, 30, 5));
    QCOMPARE(text.family, QStringLiteral("Liberation Serif"));
    QCOMPARE(text.pointSize, 12.0);
    // The three spellings of a set flag are covered here: bold and wrap use "true", italic uses
    // "yes" and underline uses "1".
    QVERIFY(text.bold && text.italic && text.underline && text.wordWrap);
    QCOMPARE(text.alignment, int(Qt::AlignRight | Qt::AlignVCenter));
    QCOMPARE(text.frame, unsigned(FrameLeft | FrameBottom));
    QCOMPARE(text.frameWidth, 0.5);
    QCOMPARE(text.color, QColor(255, 0, 0));
    QCOMPARE(text.fill, QColor(0xee, 0xee, 0xee));
    // Line ends and runs of blanks in the file are one blank; <br/> is a line break.
    QCOMPARE(text.text, QStringLiteral("Page [Page]\nsecond line"));

    const Band& master = page.bands[1];
    // The file spells this band "masterdata" and the header "PageHeader"; both are recognised, so
    // letter case does not matter in a band kind.
    QCOMPARE(int(master.kind), int(BandKind::MasterData));
    QCOMPARE(master.dataSet, QStringLiteral("ReportImpresa"));
    QVERIFY(master.newPage);
    // The line's two ends come from x1, y1 and x2, y2, while width is its thickness, not an extent
    // as it is for a rectangle.
    QCOMPARE(std::get<LineObject>(master.objects.at(0)).look.line, QLineF(0, 1, 100, 1));
    QCOMPARE(std::get<LineObject>(master.objects.at(0)).look.width, 0.4);
    const RectItem& rect = std::get<RectObject>(master.objects.at(1)).look;
    QCOMPARE(rect.box, QRectF(5, 6, 7, 8));
    QCOMPARE(rect.fill, QColor(Qt::black));
}

void TestTemplateReader::pageSizes_data()
{
    // Each row holds attributes to paste into the page tag and the sheet size in millimetres they
    // must give.
    QTest::addColumn<QByteArray>("attributes");
    QTest::addColumn<QSizeF>("size");
    QTest::newRow("default A4") << QByteArray() << QSizeF(210, 297);
    QTest::newRow("A5") << QByteArray(R"(size="a5")") << QSizeF(148, 210);
    QTest::newRow("width and height") << QByteArray(R"(width="100" height="50")") << QSizeF(100, 50);
    // Orientation acts on an explicit size as well: 100 by 50 is wider than it is high, so
    // portrait swaps the two sides. The row above, with no orientation, keeps them as written.
    QTest::newRow("portrait turns a wide sheet") << QByteArray(R"(width="100" height="50" orientation="portrait")")
                                                  << QSizeF(50, 100);
    // 693 is the last whole millimetre that fits: 693 / 25.4 * 1200 is about 32 740, while 694
    // would give about 32 787, above 32 767. The table of rejected templates tests the other side
    // of this limit with 700.
    QTest::newRow("largest a PDF/A holds") << QByteArray(R"(width="693" height="300")") << QSizeF(693, 300);
}

void TestTemplateReader::pageSizes()
{
    QFETCH(QByteArray, attributes);
    QFETCH(QSizeF, size);
    const Template t = readTemplate("<report><page " + attributes + "/></report>", QStringLiteral("t"), QString());
    // toSize rounds to whole millimetres, so a small fraction left by a conversion does not fail
    // the row.
    QCOMPARE(t.pages.at(0).sizeMm.toSize(), size.toSize());
}

void TestTemplateReader::rejects_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("what");

    QTest::newRow("not xml") << QByteArray("Dichiarazione\n") << 1 << QStringLiteral("");
    QTest::newRow("empty file") << QByteArray() << 1 << QStringLiteral("");
    QTest::newRow("unclosed element") << QByteArray("<report>\n<page>\n</report>") << 3 << QStringLiteral("");
    QTest::newRow("other root") << QByteArray("<template/>") << 1 << QStringLiteral("root element must be <report>");
    QTest::newRow("unknown element") << QByteArray("<report>\n  <pgae/>\n</report>") << 2
                                     << QStringLiteral("unknown element <pgae> in <report>");
    QTest::newRow("misspelt attribute")
        << QByteArray("<report><page>\n<band kind=\"MasterData\" heigth=\"5\"/></page></report>") << 2
        << QStringLiteral("unknown attribute \"heigth\" in <band>");
    QTest::newRow("missing height") << QByteArray("<report><page><band kind=\"PageHeader\"/></page></report>") << 1
                                    << QStringLiteral("needs the attribute \"height\"");
    QTest::newRow("unknown band kind")
        << QByteArray("<report><page><band kind=\"Detail\" height=\"5\"/></page></report>") << 1
        << QStringLiteral("unknown band kind \"Detail\"");
    QTest::newRow("not a number")
        << QByteArray("<report><page><band kind=\"MasterData\" height=\"5\">\n\n<text x=\"1,5\" y=\"0\" width=\"1\" "
                      "height=\"1\"/></band></page></report>")
        << 3 << QStringLiteral("\"1,5\" is not a number");
    QTest::newRow("negative width")
        << QByteArray("<report><page><band kind=\"MasterData\" height=\"5\"><rect x=\"0\" y=\"0\" width=\"-1\" "
                      "height=\"1\"/></band></page></report>")
        << 1 << QStringLiteral("\"width\" must lie between");
    QTest::newRow("bad flag")
        << QByteArray("<report><page><band kind=\"MasterData\" height=\"5\" newpage=\"maybe\"/></page></report>") << 1
        << QStringLiteral("true or false");
    QTest::newRow("dataset on a header")
        << QByteArray("<report><page><band kind=\"PageHeader\" height=\"5\" dataset=\"ReportClienti\"/></page></report>")
        << 1 << QStringLiteral("only a MasterData band");
    // A single margin applies to all four sides: an A5 sheet is 148 mm wide, and 80 on the left
    // plus 80 on the right makes 160, leaving no width to print on.
    QTest::newRow("margins fill the page") << QByteArray("<report><page size=\"A5\" margins=\"80\"/></report>") << 1
                                           << QStringLiteral("no room");
    QTest::newRow("three margins") << QByteArray("<report><page margins=\"1 2 3\"/></report>") << 1
                                   << QStringLiteral("one number or four");
    QTest::newRow("variable twice")
        << QByteArray("<report><variable name=\"A\"/>\n<variable name=\"a\" value=\"1\"/></report>") << 2
        << QStringLiteral("defined twice");
    QTest::newRow("variable with two bindings")
        << QByteArray("<report><variable name=\"A\" value=\"1\" field=\"Id\"/></report>") << 1
        << QStringLiteral("only one of");
    QTest::newRow("element inside text")
        << QByteArray("<report><page><band kind=\"MasterData\" height=\"5\"><text x=\"0\" y=\"0\" width=\"1\" "
                      "height=\"1\">a<b>b</b></text></band></page></report>")
        << 1 << QStringLiteral("only text and <br/>");
    QTest::newRow("bad colour")
        << QByteArray("<report><page><band kind=\"MasterData\" height=\"5\"><rect x=\"0\" y=\"0\" width=\"1\" "
                      "height=\"1\" fill=\"blu\"/></band></page></report>")
        << 1 << QStringLiteral("not a colour");
    // The XML reader would leave the entity out of the text without a word.
    QTest::newRow("outside entity")
        << QByteArray("<!DOCTYPE report [\n<!ENTITY firm SYSTEM \"file:///etc/hostname\">]>\n<report><page><band "
                      "kind=\"MasterData\" height=\"5\"><text x=\"0\" y=\"0\" width=\"1\" height=\"1\">&firm;</text>"
                      "</band></page></report>")
        << 2 << QStringLiteral("the entity \"firm\" refers to \"file:///etc/hostname\" outside the template");
    // A PDF/A-1 holds no number above 32 767: 693 mm in the PDF's 1 200ths of an inch.
    QTest::newRow("page larger than a PDF/A holds")
        << QByteArray("<report>\n<page width=\"210\" height=\"700\"/></report>") << 2
        << QStringLiteral("the page's height is larger than 693 mm, the most a page may be: a PDF/A file holds no "
                          "number above 32 767");
    QByteArray objects = "<report><page><band kind=\"MasterData\" height=\"5\">\n";
    for (int i = 0; i <= 10000; ++i)
        objects += "<rect x=\"0\" y=\"0\" width=\"1\" height=\"1\"/>";
    QTest::newRow("too many objects") << objects + "</band></page></report>" << 2
                                      << QStringLiteral("too many objects: a template holds at most 10000");
    // The value is 5001 characters long, but the message must cut it and close the quotation after
    // three dots, so that a huge attribute cannot make a huge message.
    QTest::newRow("long attribute quoted short")
        << QByteArray("<report><page><band kind=\"MasterData\" height=\"") + QByteArray(5000, '9') + "x\"/></page></report>"
        << 1 << QStringLiteral("99...\" is not a number");
}

void TestTemplateReader::rejects()
{
    QFETCH(QByteArray, xml);
    QFETCH(int, line);
    QFETCH(QString, what);
    try {
        readTemplate(xml, QStringLiteral("Moduli/x.frf"), QString());
        // Reached only if the broken template was accepted, since a refusal leaves the try block
        // by exception.
        QFAIL("read without error");
    } catch (const TemplateError& e) {
        const QString message = QString::fromUtf8(e.what());
        // The pattern demands the template's name, a line, a column and some text after them. Only
        // the line is compared with the row; the column need only be a number.
        const QRegularExpression where(QStringLiteral("^Moduli/x\\.frf: line (\\d+), column (\\d+): .+"));
        const auto m = where.match(message);
        QVERIFY2(m.hasMatch(), qPrintable(message));
        QCOMPARE(m.captured(1).toInt(), line);
        QVERIFY2(message.contains(what), qPrintable(message));
    }
}

// An image is looked for in the folder passed as the third argument. The accepted case comes
// first, which shows that the refusals after it are not due to the folder or to the rest of the
// XML.
void TestTemplateReader::imagesOnlyBesideTheTemplate()
{
    QTemporaryDir dir;
    QImage logo(4, 2, QImage::Format_RGB32);
    logo.fill(Qt::red);
    QVERIFY(logo.save(dir.filePath(QStringLiteral("logo.png"))));
    auto withImage = [](const char* file) {
        return QByteArray("<report><page><band kind=\"ReportTitle\" height=\"5\"><image x=\"0\" y=\"0\" width=\"8\" "
                          "height=\"4\" file=\"") + file + "\"/></band></page></report>";
    };

    const Template t = readTemplate(withImage("logo.png"), QStringLiteral("t"), dir.path());
    // The model keeps the picture in its own 4 by 2 pixels; the 8 by 4 in the template is the box
    // it is drawn in.
    QCOMPARE(std::get<ImageObject>(t.pages[0].bands[0].objects.at(0)).look.image.size(), QSize(4, 2));

    // A step up to the parent folder, an absolute path, a backslash and a file that does not exist
    // must each end in a TemplateError that mentions the image.
    for (const char* file : {"../logo.png", "/etc/passwd", "sub\\logo.png", "missing.png"}) {
        try {
            readTemplate(withImage(file), QStringLiteral("t"), dir.path());
            QFAIL(file);
        } catch (const TemplateError& e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(QStringLiteral("image")), e.what());
        }
    }
}

// The budget counts pixels over the whole template, not bytes on disk or pictures one by one: each
// picture here passes alone, and only the sum can go over.
void TestTemplateReader::imagesShareOneBudget()
{
    // Pictures of 4000 x 4000 pixels, one bit each: small to make, large in pixels.
    QTemporaryDir dir;
    QImage big(4000, 4000, QImage::Format_Mono);
    big.fill(0);
    for (int i = 0; i < 4; ++i) {
        // The dots add up, big0 having one and big3 four, so no two files hold the same picture
        // and none can be taken for a repeat of another.
        big.setPixel(i, 0, 1);
        QVERIFY(big.save(dir.filePath(QStringLiteral("big%1.png").arg(i))));
    }
    auto withImages = [](std::initializer_list<int> files) {
        QByteArray xml = "<report><page><band kind=\"ReportTitle\" height=\"5\">";
        for (int i : files)
            xml += "<image x=\"0\" y=\"0\" width=\"8\" height=\"4\" file=\"big" + QByteArray::number(i) + ".png\"/>";
        return xml + "</band></page></report>";
    };

    // Three of them fit the budget of 50 million pixels; one picture used many times counts once.
    const Template t = readTemplate(withImages({0, 1, 2, 0, 1, 2, 0}), QStringLiteral("t"), dir.path());
    // Seven objects come from three files: counted once each they make 3 * 16 = 48 million pixels,
    // but counted per use they would make 112 million and be refused.
    QCOMPARE(t.pages[0].bands[0].objects.size(), std::size_t(7));
    // The last object is the third use of big0, and it still carries the full picture.
    QCOMPARE(std::get<ImageObject>(t.pages[0].bands[0].objects.at(6)).look.image.size(), QSize(4000, 4000));

    try {
        // The fourth picture brings the sum to 64 million, above 50. The message must name
        // big3.png, the one that went over, not the first or the largest.
        readTemplate(withImages({0, 1, 2, 3}), QStringLiteral("t"), dir.path());
        QFAIL("four large images read");
    } catch (const TemplateError& e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains(QStringLiteral("the images are too large")), e.what());
        QVERIFY2(QString::fromUtf8(e.what()).contains(QStringLiteral("big3.png")), e.what());
    }
}

// Crosses three loaders with three kinds of unsuitable file, nine rows in all. The loaders must
// give the same reasons, differing only in what they call the file and in their size limit.
void TestTemplateReader::filesThatAreNotFilesOrTooLarge_data()
{
    QTest::addColumn<QString>("kind");   // template, image, frp
    QTest::addColumn<QString>("file");   // pipe, device, large
    QTest::addColumn<QString>("why");
    const QString pipe = QStringLiteral("it is a named pipe, not a file; %1 must be a regular file");
    const QString device = QStringLiteral("it is a device, not a file; %1 must be a regular file");
    for (const auto& [kind, words, cap] : {std::tuple{"template", "a template", maxTemplateBytes},
                                           std::tuple{"image", "an image", maxImageBytes},
                                           std::tuple{"frp", "a prepared report", maxPreparedReportBytes}}) {
        const QString w = QString::fromLatin1(words);
        // Qt Test stores a plain C string as a QString, which matches the column types declared
        // above.
        QTest::addRow("%s as a named pipe", kind) << kind << "pipe" << pipe.arg(w);
        QTest::addRow("%s linked to /dev/zero", kind) << kind << "device" << device.arg(w);
        // One byte over the limit is the smallest size that must be refused. The first arg fills
        // %1 with the plain byte count; the second call then fills %2 and %3 together.
        QTest::addRow("%s too large", kind) << kind << "large"
                                           << QStringLiteral("it holds %1 bytes, and %2 holds at most %3")
                                                  .arg(cap + 1)
                                                  .arg(w, sizeText(cap));
    }
}

// Each is refused at once with its reason: a named pipe is never opened for reading (which would
// wait for a writer for ever), a device never read (/dev/zero never ends), a large file never read.
void TestTemplateReader::filesThatAreNotFilesOrTooLarge()
{
    QFETCH(QString, kind);
    QFETCH(QString, file);
    QFETCH(QString, why);
    QTemporaryDir dir;
    // The image must bear the name that the template below refers to. The other two loaders are
    // given the path itself, so any name will do.
    const QString path = dir.filePath(kind == QLatin1StringView("image") ? QStringLiteral("logo.png") : QStringLiteral("x"));
    if (file == QLatin1StringView("pipe")) {
        // mkfifo is a system call and takes the name as bytes in the file system's encoding, not
        // as a QString.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (file == QLatin1StringView("device")) {
        // The first argument is the target and the second the link. The loader gets an
        // ordinary-looking path and must judge what it leads to.
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
    } else {
        // Must pick the same limit per kind as the data table, because the expected text there was
        // built from it.
        const qint64 cap = kind == QLatin1StringView("template") ? maxTemplateBytes
                         : kind == QLatin1StringView("image")    ? maxImageBytes
                                                                 : maxPreparedReportBytes;
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.resize(cap + 1));   // sparse: no disk taken
    }
    // Both values go in with one call, so a percent sign in the temporary path is not taken for a
    // placeholder.
    const QString expected = QStringLiteral("Cannot open file %1: %2").arg(path, why);
    QString message;
    try {
        if (kind == QLatin1StringView("template")) {
            TReport report;
            report.LoadFromFile(path);
        } else if (kind == QLatin1StringView("image")) {
            readTemplate("<report><page><band kind=\"ReportTitle\" height=\"5\"><image x=\"0\" y=\"0\" width=\"8\" "
                         "height=\"4\" file=\"logo.png\"/></band></page></report>",
                         QStringLiteral("t.frf"), dir.path());
        } else {
            LoadPreparedReport(path);
        }
        QFAIL("read");
    } catch (const std::exception& e) {
        message = QString::fromUtf8(e.what());
    }
    // An image fails inside a template, so the same reason arrives behind the template's name and
    // position. Column 107 is the end of the image tag: 50 characters up to the end of the band
    // tag, plus 57 for the image tag itself.
    if (kind == QLatin1StringView("image"))
        QCOMPARE(message, QStringLiteral("t.frf: line 1, column 107: cannot read the image \"logo.png\": ") + expected);
    else
        QCOMPARE(message, expected);
}

// The main without a GUI is enough, since QImage needs no display. The moc file is included after
// the class because Q_OBJECT is used in a source file, not in a header.
QTEST_GUILESS_MAIN(TestTemplateReader)
#include "tst_template_reader.moc"

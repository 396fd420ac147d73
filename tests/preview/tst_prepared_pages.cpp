// Prepared-report files, the page list of the print dialog and the search over prepared pages.

#include "PreviewTestData.h"

#include "report/FindText.h"
#include "report/PageRanges.h"
#include "report/PreparedReportFile.h"
#include "store/SafeSave.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <bit>
#include <cerrno>

using namespace report;
using previewtest::dump;

// Lets the rows of pageRanges_data carry a std::vector<int> through addColumn and QFETCH.
Q_DECLARE_METATYPE(std::vector<int>)

namespace {

// Writes the lowest byte first by shifting, so the result doesn't depend on the machine's byte
// order: le32(3) gives 03 00 00 00.
QByteArray le32(quint32 v)
{
    QByteArray b;
    for (int i = 0; i < 4; ++i)
        b.append(char(v >> (8 * i)));
    return b;
}

QByteArray le64(double d)
{
    const quint64 v = std::bit_cast<quint64>(d);
    QByteArray b;
    for (int i = 0; i < 8; ++i)
        b.append(char(v >> (8 * i)));
    return b;
}

// Version 1 files have no checksum: the structural checks below are shown on them.
QByteArray header() { return QByteArray(frpMagic, 8) + le32(1); }

// Turns the outcome of decoding into a string that can be compared: the error message, or
// "(accepted)". Only FrpError is caught, so an exception of another type escapes to the test
// instead of passing as a refusal.
QString decodeError(const QByteArray& bytes)
{
    try {
        decodePreparedReport(bytes);
    } catch (const FrpError& e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("(accepted)");
}

} // namespace

// Qt Test runs each private slot as a test; a slot ending in _data is not a test itself but fills
// the table whose rows are fed one by one to the slot of the same name.
class TestPreparedPages : public QObject {
    Q_OBJECT
private slots:
    void emptyReportHasThePinnedBytes();
    void roundTripKeepsEveryField();
    void saveAndLoadThroughFiles();
    void fileErrorsNameThePath();
    void everyTruncationIsRefused();
    void checksumRefusesEveryFlippedBit();
    void damagedFilesAreRefused_data();
    void damagedFilesAreRefused();
    void imagesShareOneBudget();
    void pageRanges_data();
    void pageRanges();
    void findText_data();
    void findText();
};

// Fixes the layout byte for byte: magic, version 3, title length, title, page count, end mark,
// checksum. The length counts UTF-8 bytes, so the single letter "è" is stored with length 2.
// Comparing hex text keeps a failure readable.
void TestPreparedPages::emptyReportHasThePinnedBytes()
{
    PreparedReport r;
    r.title = QStringLiteral("è");
    const QByteArray expected =
        QByteArray("DKFRP\r\n\x1a", 8) + le32(3) + le32(2) + QByteArray("\xc3\xa8") + le32(0) + QByteArray("END!") +
        le32(0xa7226c34);   // CRC-32 of the bytes before it
    QCOMPARE(encodePreparedReport(r).toHex(' '), expected.toHex(' '));
}

void TestPreparedPages::roundTripKeepsEveryField()
{
    const PreparedReport original = previewtest::everyKindOfItem();
    const PreparedReport back = decodePreparedReport(encodePreparedReport(original));
    QCOMPARE(dump(back), dump(original));
    QCOMPARE(dump(back).size(), 9);   // title, two pages, seven items: nothing dropped by both sides
}

void TestPreparedPages::saveAndLoadThroughFiles()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("dichiarazione.frp"));
    const PreparedReport original = previewtest::pagesNamed({QStringLiteral("Rossi"), QStringLiteral("Bianchi")});
    SavePreparedReport(original, path);
    QCOMPARE(dump(LoadPreparedReport(path)), dump(original));

    // Saving again over it replaces it whole.
    const PreparedReport other = previewtest::pagesNamed({QStringLiteral("Verdi")});
    // The second report has one page where the first had two, so bytes left over from the longer
    // file would show on loading.
    SavePreparedReport(other, path);
    QCOMPARE(dump(LoadPreparedReport(path)), dump(other));

    // A save that fails part-way leaves the file as it was and no temporary file.
    store::testing::setSaveFault([](store::testing::SaveStep step) {
        // The hook returns an errno value for a step, or 0 to let it go ahead; here the sync step
        // alone fails.
        return step == store::testing::SaveStep::Sync ? EIO : 0;
    });
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, SavePreparedReport(original, path));
    // Removes the hook, so that saves made by later tests are not failed too.
    store::testing::setSaveFault({});
    QCOMPARE(dump(LoadPreparedReport(path)), dump(other));
    // Hidden entries are listed as well, so a leftover temporary file whose name starts with a dot
    // would be seen.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("dichiarazione.frp")});
}

void TestPreparedPages::fileErrorsNameThePath()
{
    QTemporaryDir dir;
    const QString missingDir = dir.filePath(QStringLiteral("no/such/dir/x.frp"));
    // Proves that saving throws at all; the try block after it checks the wording but would pass
    // silently if nothing were thrown.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, SavePreparedReport({}, missingDir));
    try {
        SavePreparedReport({}, missingDir);
    } catch (const std::runtime_error& e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Cannot create file %1: la cartella %2 non esiste")
                                                  .arg(missingDir, dir.filePath(QStringLiteral("no/such/dir"))));
    }
    const QString missing = dir.filePath(QStringLiteral("missing.frp"));
    try {
        LoadPreparedReport(missing);
        QFAIL("a missing file was read");
    } catch (const FrpError&) {
        // FrpError stands for damaged content, so it is caught ahead of the general runtime_error:
        // a file that can't be opened must not be reported as a broken one.
        QFAIL("a missing file was taken for a damaged one");
    } catch (const std::runtime_error& e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Cannot open file ") + missing);
    }

    // A file that is not a prepared report says so, with its name.
    const QString text = dir.filePath(QStringLiteral("notes.frp"));
    QFile file(text);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("Dear customer, here is the declaration.\n");
    // Closing flushes the buffered bytes, so the load below reads the complete text.
    file.close();
    try {
        LoadPreparedReport(text);
        QFAIL("a text file was read as a prepared report");
    } catch (const FrpError& e) {
        // The loader puts the path in front of the decoder's own message; "not a prepared report"
        // is the same text the damaged-file rows expect from decoding bytes directly.
        QCOMPARE(QString::fromUtf8(e.what()),
                 QStringLiteral("File %1 is not a readable prepared report: not a prepared report").arg(text));
    }
}

void TestPreparedPages::everyTruncationIsRefused()
{
    const QByteArray whole = encodePreparedReport(previewtest::everyKindOfItem());
    // Cuts the file at each length from 0 to one byte short. The cut four bytes before the end
    // leaves the end mark in place but no checksum, and must be refused as well.
    for (qsizetype n = 0; n < whole.size(); ++n) {
        const QString error = decodeError(whole.first(n));
        if (error == QLatin1String("(accepted)"))
            QFAIL(qPrintable(QStringLiteral("a file cut to %1 of %2 bytes was accepted").arg(n).arg(whole.size())));
    }
    // The uncut bytes must decode; otherwise the loop would also pass with a decoder that refuses
    // everything.
    QCOMPARE(decodeError(whole), QStringLiteral("(accepted)"));
}

void TestPreparedPages::checksumRefusesEveryFlippedBit()
{
    const QByteArray whole = encodePreparedReport(previewtest::pagesNamed({QStringLiteral("TORINO")}));
    // Tries each single-bit change, header included. Flipping bit 1 of the version byte turns 3
    // into 1, a version without a checksum; the four checksum bytes then remain after the end
    // mark, which is itself an error. The message isn't compared, because it depends on where the
    // flip lands.
    for (qsizetype i = 0; i < whole.size(); ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            QByteArray damaged = whole;
            damaged[i] = char(damaged[i] ^ (1 << bit));
            if (decodeError(damaged) == QLatin1String("(accepted)"))
                QFAIL(qPrintable(QStringLiteral("bit %1 of byte %2 flipped was accepted").arg(bit).arg(i)));
        }
    }

    // "TORINO" read as "TKRINO" is refused, with the file's name.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("torino.frp"));
    QByteArray damaged = whole;
    // Points at the "O" after the "T": 0x4f with bit 0x04 flipped is 0x4b, the letter "K". The
    // contains check below confirms that the intended byte was changed.
    const qsizetype at = damaged.indexOf("TORINO") + 1;
    damaged[at] = char(damaged[at] ^ 0x04);
    QVERIFY(damaged.contains("TKRINO"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(damaged);
    file.close();
    try {
        LoadPreparedReport(path);
        QFAIL("a damaged file was read");
    } catch (const FrpError& e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("File %1 is not a readable prepared report: its checksum "
                                                             "does not match its content: the file is damaged")
                                                  .arg(path));
    }

    // A file of the first version, without the checksum, still opens.
    QByteArray earlier = whole.chopped(4);
    // The version is the four bytes after the 8-byte magic. Both the version and the checksum have
    // to go, as a version 1 file ends at its end mark.
    earlier.replace(8, 4, le32(1));
    QCOMPARE(dump(decodePreparedReport(earlier)), dump(decodePreparedReport(whole)));

    // So does one written before pictures had flags (a photograph among them is then stored lossless).
    PreparedReport pictures;
    pictures.pages.emplace_back();
    QImage one(1, 1, QImage::Format_RGB32);
    one.fill(Qt::red);
    pictures.pages[0].items.push_back(ImageItem{QRectF(1, 2, 3, 4), one, true});
    QByteArray withFlags = encodePreparedReport(pictures).chopped(4);
    // Confirms that the picture's flags byte, 1 for a photograph, sits directly before the end
    // mark. The removal below depends on that position.
    QVERIFY(withFlags.endsWith(QByteArray("\x01") + "END!"));
    // Four bytes of end mark follow the flags byte, so it is at size - 5.
    QByteArray withoutFlags = withFlags.remove(withFlags.size() - 5, 1);
    withoutFlags.replace(8, 4, le32(1));
    const PreparedReport back = decodePreparedReport(withoutFlags);
    QCOMPARE(std::get<ImageItem>(back.pages.at(0).items.at(0)).image.pixel(0, 0), qRgb(255, 0, 0));
    // With no flags byte to read, the picture comes back as not a photograph, although it was
    // marked as one when encoded.
    QVERIFY(!std::get<ImageItem>(back.pages.at(0).items.at(0)).photo);
}

void TestPreparedPages::damagedFilesAreRefused_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error");

    // A title length of zero, with no title bytes after it.
    const QByteArray noTitle = le32(0);
    const QByteArray a4 = le64(210) + le64(297);
    QTest::newRow("empty file") << QByteArray() << "not a prepared report";
    QTest::newRow("other magic") << QByteArray("DKFRQ\r\n\x1a", 8) + le32(1) << "not a prepared report";
    // Nothing follows the version number, so the version must be judged before any other field is
    // read.
    QTest::newRow("newer version") << QByteArray(frpMagic, 8) + le32(4)
                                   << "a prepared report of version 4, which this program does not read";
    QTest::newRow("title longer than the file") << header() + le32(0x7fffffff) << "the file ends inside the title";
    // The count claims 4294967295 pages with no bytes behind it. The expected message shows that
    // counts are held against the file's size, not taken at their word.
    QTest::newRow("four billion pages") << header() + noTitle + le32(0xffffffff)
                                        << "the count of pages is larger than the file";
    QTest::newRow("billions of items") << header() + noTitle + le32(1) + a4 + le32(0xfffffff0) + QByteArray(64, 0)
                                       << "the count of items is larger than the file";
    // Zero is a valid number but not a valid page width, so its message differs from those for a
    // NaN or a huge measure below.
    QTest::newRow("page of no width") << header() + noTitle + le32(1) + le64(0) + le64(297) + le32(0) + "END!"
                                      << "a page size is out of range";
    // Comparisons with NaN are false, so a plain "too small or too large" test would let it
    // through; it has an error of its own.
    QTest::newRow("page size not a number")
        << header() + noTitle + le32(1) + le64(std::numeric_limits<double>::quiet_NaN()) + le64(297) + le32(0) + "END!"
        << "a measure of a page is not a number";
    // Page sizes are in millimetres, so 1e7 is ten kilometres.
    QTest::newRow("page kilometres wide") << header() + noTitle + le32(1) + le64(1e7) + le64(297) + le32(0) + "END!"
                                          << "a measure of a page is out of range";
    // Kind 9 is not one the format knows. The zero bytes after it leave enough to read, so the
    // refusal comes from the kind and not from the end of the file.
    QByteArray unknown = header() + noTitle + le32(1) + a4 + le32(1) + char(9) + QByteArray(64, 0);
    QTest::newRow("unknown item") << unknown << "an item of an unknown kind";
    // Kind 4 is a picture: a box of four doubles, a length of 8, then just the PNG signature. The
    // length is honest and the signature right, so the failure comes from decoding the image
    // itself.
    QByteArray image = header() + noTitle + le32(1) + a4 + le32(1) + char(4) + le64(0) + le64(0) + le64(1) + le64(1) +
                       le32(8) + QByteArray("\x89PNG\r\n\x1a\n", 8) + "END!";
    QTest::newRow("broken picture") << image << "an image is damaged";
    // Kind 1 is a text: its box, two empty strings, then a font size of 0.
    QByteArray zeroFont = header() + noTitle + le32(1) + a4 + le32(1) + char(1) + le64(0) + le64(0) + le64(1) +
                          le64(1) + le32(0) + le32(0) + le64(0) + QByteArray(64, 0);
    QTest::newRow("font size zero") << zeroFont << "a font size is out of range";
    QTest::newRow("no end mark") << header() + noTitle + le32(0) + "END?" << "the end mark is missing";
    QTest::newRow("bytes after the end") << header() + noTitle + le32(0) + "END!" + "x"
                                         << "there are bytes after the end mark";
}

void TestPreparedPages::damagedFilesAreRefused()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    // Comparing the whole message shows that the intended check refused the bytes, not another one
    // that happened to fail first.
    QCOMPARE(decodeError(bytes), error);
}

void TestPreparedPages::imagesShareOneBudget()
{
    // Noise does not pack, so a picture's pixels stay in proportion to its bytes.
    auto noise = [](int seed) {
        // One bit per pixel keeps a 16-million-pixel picture to 500 bytes a row, about 2 MB in
        // all.
        QImage image(4000, 4000, QImage::Format_Mono);
        // The generator state must not be zero, since shifts and xors would keep it zero; each
        // seed gives a different start and so a different picture.
        quint32 x = 2463534242u + quint32(seed);
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
            // A row of 500 bytes is filled as 125 words of 32 bits.
            for (int i = 0; i < image.bytesPerLine() / 4; ++i) {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                line[i] = x;
            }
        }
        return image;
    };
    auto reportWith = [](const std::vector<QImage>& images) {
        PreparedReport r;
        for (const QImage& image : images) {
            PreparedPage page;
            page.items.push_back(ImageItem{QRectF(10, 10, 20, 20), image});
            r.pages.push_back(page);
        }
        return r;
    };
    // Each picture has 16 million pixels. Three make 48 million, still under the limit, so it
    // takes the fourth to pass it.
    const QImage a = noise(1), b = noise(2), c = noise(3), d = noise(4);

    // The same picture on every page is decoded once and counted once.
    const PreparedReport same = decodePreparedReport(encodePreparedReport(reportWith({a, a, a, a, a, a})));
    // Counted once per page, six uses would make 96 million pixels and be refused; that this
    // decodes shows repeats are shared.
    QCOMPARE(same.pages.size(), std::size_t(6));
    QCOMPARE(std::get<ImageItem>(same.pages[5].items[0]).image.size(), QSize(4000, 4000));

    // Four different ones hold 64 million pixels: past the budget of 50 million.
    QCOMPARE(decodeError(encodePreparedReport(reportWith({a, b, c, d}))),
             QStringLiteral("the images are too large: together they hold more than 50 million pixels"));
}

// Pages are numbered from 1, as the user types them. Rows with an error expect an empty page list.
void TestPreparedPages::pageRanges_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("pageCount");
    QTest::addColumn<std::vector<int>>("pages");
    QTest::addColumn<QString>("error");

    QTest::newRow("list and range") << "1,3,5-12" << 20 << std::vector<int>{1, 3, 5, 6, 7, 8, 9, 10, 11, 12} << "";
    QTest::newRow("one page") << "4" << 4 << std::vector<int>{4} << "";
    // The result is sorted and without repeats, whatever the order typed, and blanks around
    // numbers, commas and dashes are ignored.
    QTest::newRow("blanks, order, repeats") << " 7 , 2 - 3,3, 2" << 9 << std::vector<int>{2, 3, 7} << "";
    QTest::newRow("range of one") << "5-5" << 5 << std::vector<int>{5} << "";
    QTest::newRow("whole report") << "1-10000" << 10000 << std::vector<int>{} << "";   // size checked below
    QTest::newRow("empty") << "  " << 3 << std::vector<int>{} << "Nessuna pagina indicata";
    QTest::newRow("page 0") << "0" << 3 << std::vector<int>{} << "La pagina 0 non esiste: il rapporto ha le pagine da 1 a 3";
    QTest::newRow("past the end") << "2,4" << 3 << std::vector<int>{}
                                  << "La pagina 4 non esiste: il rapporto ha le pagine da 1 a 3";
    // Too large for a 64-bit integer, yet still made of digits: it is reported as a page that
    // doesn't exist, quoted as typed, not as a bad number.
    QTest::newRow("huge number") << "99999999999999999999" << 3 << std::vector<int>{}
                                 << "La pagina 99999999999999999999 non esiste: il rapporto ha le pagine da 1 a 3";
    QTest::newRow("backwards") << "5-2" << 9 << std::vector<int>{} << "Nell'intervallo 5-2 la prima pagina viene dopo l'ultima";
    QTest::newRow("open range") << "3-" << 9 << std::vector<int>{} << "Manca un numero di pagina";
    // The dash is read as a range with no first page, not as a minus sign.
    QTest::newRow("leading dash") << "-3" << 9 << std::vector<int>{} << "Manca un numero di pagina";
    QTest::newRow("empty part") << "1,,2" << 9 << std::vector<int>{} << "Manca un numero di pagina";
    QTest::newRow("trailing comma") << "1," << 9 << std::vector<int>{} << "Manca un numero di pagina";
    QTest::newRow("word") << "1,due" << 9 << std::vector<int>{} << "\"due\" non è un numero di pagina";
    // QString's own number parsing would accept "+2", so a sign has to be refused separately.
    QTest::newRow("sign") << "+2" << 9 << std::vector<int>{} << "\"+2\" non è un numero di pagina";
    // The split is at the first dash, which leaves "2-3" as the supposed last page.
    QTest::newRow("two dashes") << "1-2-3" << 9 << std::vector<int>{} << "\"2-3\" non è un numero di pagina";
    QTest::newRow("no pages at all") << "1" << 0 << std::vector<int>{}
                                     << "La pagina 1 non esiste: il rapporto ha le pagine da 1 a 0";
}

void TestPreparedPages::pageRanges()
{
    QFETCH(QString, text);
    QFETCH(int, pageCount);
    QFETCH(std::vector<int>, pages);
    QFETCH(QString, error);
    const PageSelection chosen = parsePageRanges(text, pageCount);
    QCOMPARE(chosen.error, error);
    // The row leaves its page list empty to avoid spelling out 10000 numbers; the count and the
    // last page are checked instead.
    if (QTest::currentDataTag() == QLatin1String("whole report")) {
        QCOMPARE(int(chosen.pages.size()), 10000);
        QCOMPARE(chosen.pages.back(), 10000);
    } else {
        QCOMPARE(chosen.pages, pages);
    }
}

// Page and item are indexes from 0, unlike the printed page names. In rows with page -1 the item
// isn't compared.
void TestPreparedPages::findText_data()
{
    QTest::addColumn<QString>("needle");
    QTest::addColumn<bool>("matchCase");
    QTest::addColumn<int>("fromPage");
    QTest::addColumn<int>("fromItem");
    QTest::addColumn<int>("page");   // -1: not found
    QTest::addColumn<int>("item");

    // Pages: "Pagina n" then the customer; page 2 also holds a line and a rectangle.
    QTest::newRow("from the first page") << "rossi" << false << 0 << 0 << 0 << 1;
    QTest::newRow("letter case matters") << "ROSSI" << true << 0 << 0 << 2 << 1;
    QTest::newRow("exact case") << "Rossi" << true << 0 << 0 << 0 << 1;
    QTest::newRow("from the current page") << "rossi" << false << 1 << 0 << 2 << 1;
    // The search starts at item 1 of page 1, after "Pagina 2" at item 0. The next page is searched
    // from its item 0 again, giving 2/0.
    QTest::newRow("past a hit on the same page") << "pagina" << false << 1 << 1 << 2 << 0;
    QTest::newRow("no wrap-around") << "Bianchi" << false << 2 << 0 << -1 << 0;
    // "Però" is item 3 because the line at index 2 counts too: hits index all the page's items,
    // not just its texts.
    QTest::newRow("accented text") << "ò" << false << 0 << 0 << 1 << 3;
    QTest::newRow("not there") << "Verdi" << false << 0 << 0 << -1 << 0;
    // Any string contains the empty string, so without a rule of its own this would hit the first
    // text.
    QTest::newRow("empty text finds nothing") << "" << false << 0 << 0 << -1 << 0;
    QTest::newRow("start past the end") << "Pagina" << false << 7 << 0 << -1 << 0;
}

void TestPreparedPages::findText()
{
    QFETCH(QString, needle);
    QFETCH(bool, matchCase);
    QFETCH(int, fromPage);
    QFETCH(int, fromItem);
    QFETCH(int, page);
    QFETCH(int, item);
    PreparedReport r = previewtest::pagesNamed(
        {QStringLiteral("Rossi Mario"), QStringLiteral("Bianchi"), QStringLiteral("ROSSI ANNA")});
    r.pages[1].items.push_back(LineItem{QLineF(0, 0, 10, 0)});
    r.pages[1].items.push_back(previewtest::text({1, 1, 1, 1}, QStringLiteral("Però")));
    // The namespace is spelled out because inside this class plain findText means the test slot,
    // which hides the function being tested.
    const auto hit = report::findText(r, needle, matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive,
                                      TextHit{fromPage, fromItem});
    if (page < 0) {
        QVERIFY2(!hit, hit ? qPrintable(QStringLiteral("found on %1/%2").arg(hit->page).arg(hit->item)) : "");
    } else {
        // QVERIFY returns from the test on failure, so the line below never reads an empty result.
        QVERIFY(hit);
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(*hit, (TextHit{page, item}));
    }
}

// Supplies main(). The moc file is included after it because the Q_OBJECT class is defined in this
// source file, not in a header; without it the class's meta-object code would be missing at link
// time.
QTEST_MAIN(TestPreparedPages)
#include "tst_prepared_pages.moc"

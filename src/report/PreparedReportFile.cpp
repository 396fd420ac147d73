/*
 * Turns the pages of a report into one byte string and back, and moves that string to and from
 * disk. Encoding appends little-endian fields through a Writer and closes with an end mark and a
 * CRC-32. Decoding checks the magic, the version and, from version 2 on, the checksum, then pulls
 * the same fields in the same order through a bounds-checked Reader, so writeItem and readItem
 * have to match field for field. Damage found on the way is thrown as FrpError, and
 * LoadPreparedReport adds the file name to the reason.
 */
#include "report/PreparedReportFile.h"

#include "report/ImageBudget.h"
#include "report/Files.h"
#include "report/Overloaded.h"
#include "store/SafeSave.h"

#include <QBuffer>
#include <QHash>
#include <QImageReader>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>

namespace report {

namespace {

// Exactly four characters with no terminating zero, so its length has to come from sizeof, never
// from a string function.
constexpr char endMark[4] = {'E', 'N', 'D', '!'};

// These numbers are stored in files: giving one a new meaning would misread reports already saved.
enum Tag : quint8 { TagText = 1, TagLine = 2, TagRect = 3, TagImage = 4 };
// writeItem cannot compile without a kind; readItem needs its tag all the same.
static_assert(std::variant_size_v<PageItem> == 4, "a new kind of item needs a tag, and readItem its case");
// Stored as one byte, so 9 means bold and word wrap. readItem refuses a byte with any other bit
// set, such as 16.
enum Style : quint8 { StyleBold = 1, StyleItalic = 2, StyleUnderline = 4, StyleWrap = 8 };
enum ImageFlag : quint8 { ImagePhoto = 1 };

// Smallest encoding of a page and of an item: counts are checked against these before any
// reservation, so a damaged count can never make the reader allocate more than the file holds.
constexpr qsizetype minPageBytes = 8 + 8 + 4;
constexpr qsizetype minItemBytes = 1 + 4 * 8 + 4 + 5; // an image with no bytes

// Measures beyond a few metres are damage, not a page.
constexpr double maxMm = 10000;
constexpr double maxPointSize = 2000;

class Writer {
public:
    void bytes(const void* data, qsizetype n) { out_.append(static_cast<const char*>(data), n); }
    void u8(quint8 v) { out_.append(char(v)); }
    // The low byte goes first whatever the machine's own order: 0x01020304 is written as 04 03 02
    // 01.
    void u32(quint32 v)
    {
        char b[4];
        for (int i = 0; i < 4; ++i)
            b[i] = char(v >> (8 * i));
        bytes(b, 4);
    }
    void u64(quint64 v)
    {
        char b[8];
        for (int i = 0; i < 8; ++i)
            b[i] = char(v >> (8 * i));
        bytes(b, 8);
    }
    // Stores the bit pattern and no decimal text, so a finite value comes back exactly as it was.
    void f64(double v) { u64(std::bit_cast<quint64>(v)); }
    void blob(const QByteArray& data)
    {
        u32(quint32(data.size()));
        out_.append(data);
    }
    // The count in front is of UTF-8 bytes, not characters: "è" alone is written with a count of
    // 2.
    void str(const QString& s) { blob(s.toUtf8()); }
    void box(const QRectF& r)
    {
        f64(r.x());
        f64(r.y());
        f64(r.width());
        f64(r.height());
    }
    // An invalid colour, which stands for no fill, still takes its five bytes, so the fields after
    // it stay where the reader expects them. Opaque black is 1 followed by 0xFF000000.
    void color(const QColor& c)
    {
        u8(c.isValid() ? 1 : 0);
        u32(c.isValid() ? c.rgba() : 0);
    }
    // Moves the buffer out, so it has to be the last call on a writer.
    QByteArray take() { return std::move(out_); }

private:
    QByteArray out_;
};

// Walks over bytes it does not own: they must outlive the reader and the views that take and blob
// hand out. Every read ends in take, whose one bounds check therefore covers them all.
class Reader {
public:
    explicit Reader(QByteArrayView in) : in_(in) {}

    qsizetype remaining() const { return in_.size() - pos_; }

    QByteArrayView take(qsizetype n, const char* what)
    {
        // Compares n with what is left instead of adding it to pos_, so a huge count cannot
        // overflow the sum.
        if (n < 0 || n > remaining())
            throw FrpError(std::string("the file ends inside ") + what);
        QByteArrayView v = in_.sliced(pos_, n);
        pos_ += n;
        return v;
    }
    quint8 u8(const char* what) { return quint8(take(1, what)[0]); }
    quint32 u32(const char* what)
    {
        const QByteArrayView b = take(4, what);
        quint32 v = 0;
        // A char may be signed: without the cast to quint8, a byte of 0x80 or more would be
        // sign-extended and would spoil the higher bytes.
        for (int i = 0; i < 4; ++i)
            v |= quint32(quint8(b[i])) << (8 * i);
        return v;
    }
    double f64(const char* what)
    {
        const QByteArrayView b = take(8, what);
        quint64 v = 0;
        for (int i = 0; i < 8; ++i)
            v |= quint64(quint8(b[i])) << (8 * i);
        const double d = std::bit_cast<double>(v);
        // Infinities and NaN stop here. A NaN would slip through the range tests of the callers,
        // because every comparison with it is false.
        if (!std::isfinite(d))
            throw FrpError(std::string("a measure of ") + what + " is not a number");
        return d;
    }
    // Negative values down to -maxMm pass, since an item may start left of or above the page; a
    // caller that needs a positive number tests for it, as the page size does.
    double measure(const char* what)
    {
        const double d = f64(what);
        if (std::abs(d) > maxMm)
            throw FrpError(std::string("a measure of ") + what + " is out of range");
        return d;
    }
    QByteArrayView blob(const char* what) { return take(u32(what), what); }
    QString str(const char* what)
    {
        const QByteArrayView b = blob(what);
        return QString::fromUtf8(b.data(), b.size());
    }
    QRectF box(const char* what)
    {
        // Separate declarators are evaluated from left to right, which keeps the reads in file
        // order; as arguments of one function call their order would not be fixed.
        const double x = measure(what), y = measure(what), w = measure(what), h = measure(what);
        return {x, y, w, h};
    }
    QColor color(const char* what)
    {
        const quint8 valid = u8(what);
        const quint32 argb = u32(what);
        if (valid > 1)
            throw FrpError(std::string("a colour of ") + what + " is damaged");
        return valid ? QColor::fromRgba(argb) : QColor();
    }
    // A count of records that take at least minBytes each must fit in what remains.
    quint32 count(qsizetype minBytes, const char* what)
    {
        const quint32 n = u32(what);
        // Divides instead of multiplying, so a large n cannot overflow: with 100 bytes left and 20
        // to a record, 5 passes and 6 is refused.
        if (qsizetype(n) > remaining() / minBytes)
            throw FrpError(std::string("the count of ") + what + " is larger than the file");
        return n;
    }

private:
    QByteArrayView in_;
    qsizetype pos_ = 0;
};

// A null image becomes an empty array, which decodeImage turns back into a null image.
QByteArray encodeImage(const QImage& image)
{
    QByteArray png;
    if (image.isNull())
        return png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// The images of one file: one budget for all of them, and a picture repeated on many pages
// (the same bytes) decoded once and shared.
struct ImageStore {
    ImageBudget budget;
    // The key is the encoded PNG itself, so two pictures are shared only when their bytes are
    // equal. Only pictures that decoded without an error get in.
    QHash<QByteArray, QImage> seen;
};

QImage decodeImage(QByteArrayView bytes, ImageStore& images)
{
    if (bytes.isEmpty())
        return {};
    // This copy is the lookup key, the storage behind the buffer and the key kept in the store. A
    // hit returns before the budget is touched.
    QByteArray data = bytes.toByteArray();
    if (const auto it = images.seen.constFind(data); it != images.seen.constEnd())
        return *it;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "PNG");
    // A picture on a page is never larger than this, and a damaged header must not make us
    // allocate far beyond what its bytes can hold (zlib packs at most about 1000:1).
    const QSize size = reader.size();
    // Counted in pixels: 1,000 bytes may claim at most 3,048,000 of them, and from 7,325 bytes on
    // the flat cap of 16 million applies.
    const qint64 limit = std::min<qint64>(16'000'000, 1'000'000 + 2048 * qint64(bytes.size()));
    // The size comes from the header, before any pixels are decoded, and is invalid when the
    // header cannot be read. Widening to qint64 keeps the product from overflowing an int.
    if (!size.isValid() || qint64(size.width()) * size.height() > limit)
        throw FrpError("an image is damaged");
    QImage image;
    switch (images.budget.read(reader, image)) {
    case ImageBudget::Outcome::Read:
        break;
    case ImageBudget::Outcome::TooLarge:
        throw FrpError(images.budget.tooLargeMessage().toStdString());
    case ImageBudget::Outcome::NoMemory:
        throw FrpError(ImageBudget::noMemoryMessage().toStdString());
    case ImageBudget::Outcome::Unreadable:
        throw FrpError("an image is damaged");
    }
    images.seen.insert(data, image);
    return image;
}

// The order of the calls in each branch is the file format. Adding or moving a field needs a new
// frpVersion and a matching branch in readItem, or older files would be read out of step.
void writeItem(Writer& w, const PageItem& item)
{
    std::visit(Overloaded{[&](const TextItem& t) {
        w.u8(TagText);
        w.box(t.box);
        w.str(t.text);
        w.str(t.family);
        w.f64(t.pointSize);
        w.u8((t.bold ? StyleBold : 0) | (t.italic ? StyleItalic : 0) | (t.underline ? StyleUnderline : 0) |
             (t.wordWrap ? StyleWrap : 0));
        w.u32(quint32(t.alignment));
        // Masked to the four known sides, because readItem refuses a frame byte with any other
        // bit.
        w.u8(quint8(t.frame & FrameAll));
        w.f64(t.frameWidth);
        w.color(t.color);
        w.color(t.fill);
    }, [&](const LineItem& l) {
        w.u8(TagLine);
        w.f64(l.line.x1());
        w.f64(l.line.y1());
        w.f64(l.line.x2());
        w.f64(l.line.y2());
        w.f64(l.width);
        w.color(l.color);
    }, [&](const RectItem& r) {
        w.u8(TagRect);
        w.box(r.box);
        w.f64(r.lineWidth);
        w.color(r.lineColor);
        w.color(r.fill);
    }, [&](const ImageItem& i) {
        w.u8(TagImage);
        w.box(i.box);
        w.blob(encodeImage(i.image));
        w.u8(i.photo ? ImagePhoto : 0);
    }}, item);
}

PageItem readItem(Reader& r, ImageStore& images, quint32 version)
{
    switch (r.u8("an item")) {
    case TagText: {
        TextItem t;
        t.box = r.box("a text");
        t.text = r.str("a text");
        t.family = r.str("a text");
        // Read with f64 and not measure, because it is in points and has limits of its own: above
        // 0 and up to maxPointSize.
        t.pointSize = r.f64("a text");
        if (t.pointSize <= 0 || t.pointSize > maxPointSize)
            throw FrpError("a font size is out of range");
        const quint8 style = r.u8("a text");
        if (style & ~(StyleBold | StyleItalic | StyleUnderline | StyleWrap))
            throw FrpError("a text style is damaged");
        t.bold = style & StyleBold;
        t.italic = style & StyleItalic;
        t.underline = style & StyleUnderline;
        t.wordWrap = style & StyleWrap;
        // Only the low 16 bits are kept; the default alignment, 0x0021, comes through unchanged.
        t.alignment = int(r.u32("a text") & 0xffff);
        const quint8 frame = r.u8("a text");
        if (frame & ~FrameAll)
            throw FrpError("a text frame is damaged");
        t.frame = frame;
        t.frameWidth = r.measure("a text");
        t.color = r.color("a text");
        t.fill = r.color("a text");
        return t;
    }
    case TagLine: {
        LineItem l;
        const double x1 = r.measure("a line"), y1 = r.measure("a line");
        const double x2 = r.measure("a line"), y2 = r.measure("a line");
        l.line = QLineF(x1, y1, x2, y2);
        l.width = r.measure("a line");
        l.color = r.color("a line");
        return l;
    }
    case TagRect: {
        RectItem b;
        b.box = r.box("a rectangle");
        b.lineWidth = r.measure("a rectangle");
        b.lineColor = r.color("a rectangle");
        b.fill = r.color("a rectangle");
        return b;
    }
    case TagImage: {
        ImageItem i;
        i.box = r.box("an image");
        i.image = decodeImage(r.blob("an image"), images);
        // Before version 3 no flags byte follows the picture: reading one there would swallow the
        // tag of the next item. photo then stays false.
        if (version >= 3) {
            const quint8 flags = r.u8("an image");
            if (flags & ~ImagePhoto)
                throw FrpError("an image's flags are damaged");
            i.photo = flags & ImagePhoto;
        }
        return i;
    }
    default:
        // Items carry no length of their own, so an unknown one cannot be skipped and the whole
        // file is refused.
        throw FrpError("an item of an unknown kind");
    }
}

} // namespace

QByteArray encodePreparedReport(PageSource& report)
{
    Writer w;
    w.bytes(frpMagic, sizeof frpMagic);
    w.u32(frpVersion);
    w.str(report.title());
    w.u32(quint32(report.pageCount()));
    for (int index = 0; index < report.pageCount(); ++index) {
        const PreparedPage& page = report.page(index);
        w.f64(page.sizeMm.width());
        w.f64(page.sizeMm.height());
        w.u32(quint32(page.items.size()));
        for (const PageItem& item : page.items)
            writeItem(w, item);
    }
    w.bytes(endMark, sizeof endMark);
    QByteArray bytes = w.take();
    // The first writer has already given its buffer away, so a second one lays out the four bytes
    // of the sum, which covers the end mark too.
    Writer sum;
    sum.u32(crc32(bytes));
    bytes.append(sum.take());
    return bytes;
}

PreparedReport decodePreparedReport(QByteArrayView bytes)
{
    if (bytes.size() < qsizetype(sizeof frpMagic) || std::memcmp(bytes.data(), frpMagic, sizeof frpMagic) != 0)
        throw FrpError("not a prepared report");
    // A short-lived reader fetches the version alone, since it decides whether the last four bytes
    // are a checksum. A file that stops before the version is refused here.
    const quint32 version = Reader(bytes.sliced(sizeof frpMagic)).u32("the header");
    if (version < 1 || version > frpVersion)
        throw FrpError("a prepared report of version " + std::to_string(version) +
                       ", which this program does not read");
    if (version >= 2) {
        // The checksum covers everything before it; checked before any of it is trusted.
        if (bytes.size() < qsizetype(sizeof frpMagic) + 4 + 4)
            throw FrpError("the file ends inside the header");
        const QByteArrayView content = bytes.first(bytes.size() - 4);
        if (Reader(bytes.last(4)).u32("the checksum") != crc32(content))
            throw FrpError("its checksum does not match its content: the file is damaged");
        // With the checksum cut off, the end mark closes the bytes in every version, and the test
        // for leftover bytes below serves them all.
        bytes = content;
    }
    Reader r(bytes.sliced(sizeof frpMagic + 4));

    PreparedReport report;
    report.title = r.str("the title");
    const quint32 pageCount = r.count(minPageBytes, "pages");
    ImageStore images;
    report.pages.reserve(pageCount);
    for (quint32 p = 0; p < pageCount; ++p) {
        PreparedPage page;
        const double width = r.measure("a page"), height = r.measure("a page");
        // measure lets zero and negative values through, so they are refused here.
        if (width <= 0 || height <= 0)
            throw FrpError("a page size is out of range");
        page.sizeMm = QSizeF(width, height);
        const quint32 itemCount = r.count(minItemBytes, "items");
        page.items.reserve(itemCount);
        for (quint32 i = 0; i < itemCount; ++i)
            page.items.push_back(readItem(r, images, version));
        report.pages.push_back(std::move(page));
    }
    // Both sides are views of known length, so this compares four bytes of content, not addresses.
    if (r.take(sizeof endMark, "the end mark") != QByteArrayView(endMark, sizeof endMark))
        throw FrpError("the end mark is missing");
    if (r.remaining() != 0)
        throw FrpError("there are bytes after the end mark");
    return report;
}

void SavePreparedReport(PageSource& report, const QString& path)
{
    // Everything is encoded in memory before the disk is touched, so a page that fails to build
    // leaves an existing file alone. The size in the message below is rounded up: one byte over
    // 1024 MiB reads as 1025.
    const QByteArray bytes = encodePreparedReport(report);
    // A file this program writes always opens again.
    if (bytes.size() > maxPreparedReportBytes)
        throw std::runtime_error(QStringLiteral("Cannot write file %1: these %2 pages take %3 MiB, and a prepared "
                                                "report holds at most %4; save them as a PDF")
                                     .arg(path)
                                     .arg(report.pageCount())
                                     .arg((bytes.size() + (1 << 20) - 1) >> 20)
                                     .arg(sizeText(maxPreparedReportBytes))
                                     .toStdString());
    try {
        store::saveFileSafely(localPath(path),
                              {reinterpret_cast<const std::uint8_t*>(bytes.data()), std::size_t(bytes.size())});
    } catch (const store::SaveError& e) {
        throwSaveFailure(e, path);
    }
}

PreparedReport LoadPreparedReport(const QString& path)
{
    // Kept outside the try block, so that a file that cannot be opened keeps its own message and
    // is not called an unreadable report.
    const QByteArray bytes = readWholeFile(path, maxPreparedReportBytes, QStringLiteral("a prepared report"));
    try {
        return decodePreparedReport(bytes);
    } catch (const std::bad_alloc&) {
        // Throwing from one handler does not enter the next, so this message does not get the "not
        // a readable prepared report" text in front.
        throw FrpError(store::notEnoughMemory("open the prepared report " + path.toStdString()));
    } catch (const FrpError& e) {
        // The two-argument form of arg replaces both places in one pass, so a "%2" inside the path
        // stays as it is.
        throw FrpError(QStringLiteral("File %1 is not a readable prepared report: %2")
                           .arg(path, QString::fromStdString(e.what()))
                           .toStdString());
    }
}

} // namespace report

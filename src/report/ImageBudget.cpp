#include "report/ImageBudget.h"

#include "store/Error.h"

#include <QImageReader>

#include <new>

namespace report {

ImageBudget::Outcome ImageBudget::read(QImageReader& reader, QImage& image)
{
    image = QImage();
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        return Outcome::Unreadable;
    const qint64 pixels = qint64(size.width()) * size.height();
    if (pixels > left_)
        return Outcome::TooLarge;
    // The budget, not Qt's own per-image limit, decides how large one picture may be.
    reader.setAllocationLimit(0);
    try {
        image = reader.read();
        if (image.isNull()) {
            // A failed read is a damaged file unless the memory for the pixels is not there.
            const QImage probe(size, QImage::Format_ARGB32);
            return probe.isNull() ? Outcome::NoMemory : Outcome::Unreadable;
        }
    } catch (const std::bad_alloc&) {
        image = QImage();
        return Outcome::NoMemory;
    }
    left_ -= pixels;
    return Outcome::Read;
}

QString ImageBudget::tooLargeMessage() const
{
    return QStringLiteral("the images are too large: together they hold more than %1 million pixels")
        .arg(double(total_) / 1'000'000);
}

QString ImageBudget::noMemoryMessage()
{
    return QString::fromStdString(store::notEnoughMemory("open the images", true));
}

} // namespace report

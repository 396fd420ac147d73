#pragma once

// One allowance of decoded pixels for all the images of one file (a template or a prepared
// report): a small file of many small-looking pictures cannot decode to gigabytes.

#include <QImage>
#include <QString>

class QImageReader;

namespace report {

class ImageBudget {
public:
    // Enough for a few full-page scans at 300 dpi; a declaration holds a logo or two.
    static constexpr qint64 defaultPixels = 50'000'000;

    explicit ImageBudget(qint64 pixels = defaultPixels) : total_(pixels), left_(pixels) {}

    enum class Outcome { Read, TooLarge, NoMemory, Unreadable };

    // Reads the reader's image when its pixels fit in what is left of the budget, and takes
    // them from it. The image is left null unless the outcome is Read.
    Outcome read(QImageReader& reader, QImage& image);

    // What the user is told for TooLarge and NoMemory.
    QString tooLargeMessage() const;
    static QString noMemoryMessage();

private:
    qint64 total_;
    qint64 left_;
};

} // namespace report

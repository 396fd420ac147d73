/*
 * Hands out shared icons whose images are fetched from the style only when a size is first asked
 * for. standardIcon() keeps one icon per image, each backed by an engine that starts with the
 * style's single pixmap and turns to the full icon when that is too small. Once the full icon is
 * loaded, it serves every size.
 */
#include "ui/StandardIcon.h"

#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QPointer>

namespace ui {

namespace {

class StandardIconEngine : public QIconEngine {
public:
    StandardIconEngine(const QStyle* style, QStyle::StandardPixmap image) : style_(style), image_(image) {}

    QIconEngine* clone() const override { return new StandardIconEngine(*this); }
    QString key() const override { return QStringLiteral("DikelonStandardIcon"); }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        // The rectangle is in logical pixels: 16 wide on a device of ratio 2 needs an image 32
        // wide.
        const qreal scale = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
        iconFor(rect.size(), scale).paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return iconFor(size, 1.0).actualSize(size, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return iconFor(size, 1.0).pixmap(size, 1.0, mode, state);
    }
    // `size` is in device pixels already.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal) override
    {
        return iconFor(size, 1.0).pixmap(size, 1.0, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return whole().availableSizes(mode, state);
    }
    bool isNull() override { return iconFor(QSize(1, 1), 1.0).isNull(); }

private:
    // The style's single image is the smallest size of its icon: enough up to its own size.
    const QIcon& iconFor(const QSize& size, qreal scale)
    {
        if (whole_.isNull()) {
            if (small_.isNull() && style_)
                small_ = QIcon(style_->standardPixmap(image_));
            // An icon made from a pixmap does not report more than its own size, so asking for
            // 4096 yields the size it really has.
            const QSize have = small_.actualSize(QSize(4096, 4096));
            if (!small_.isNull() && size.width() * scale <= have.width() && size.height() * scale <= have.height())
                return small_;
        }
        return whole();
    }
    const QIcon& whole()
    {
        if (whole_.isNull() && style_)
            whole_ = style_->standardIcon(image_);
        return whole_;
    }

    // Becomes null when the style is destroyed; images already loaded still paint, and those not
    // yet loaded stay null.
    QPointer<const QStyle> style_;
    QStyle::StandardPixmap image_;
    QIcon small_;
    QIcon whole_;
};

} // namespace

QIcon standardIcon(const QStyle* style, QStyle::StandardPixmap image)
{
    // Kept for one style at a time: another style (or a new one at the same address) starts afresh.
    static QPointer<const QStyle> cachedStyle;
    static QHash<int, QIcon> icons;
    // The QPointer is null once its style is gone, so a new style at the old address does not
    // match.
    if (cachedStyle != style) {
        icons.clear();
        cachedStyle = style;
    }
    auto it = icons.find(image);
    // The QIcon takes ownership of the engine.
    if (it == icons.end())
        it = icons.insert(image, QIcon(new StandardIconEngine(style, image)));
    return *it;
}

} // namespace ui

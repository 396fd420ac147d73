#pragma once

// The style's standard images at a lower cost. A style's icon reads every size of its image
// from PNG files as it is made, up to 128 x 128 pixels, and is made afresh at each request; a
// button shows one small size. These icons are shared, and read the style's own single image
// (its standard pixmap) when that is large enough for the size asked, the whole icon only when
// a larger size is asked for (a high-density screen). What they paint is what the style's icon
// paints.

#include <QIcon>
#include <QStyle>

namespace ui {

// The icon that `style` gives for `image`.
QIcon standardIcon(const QStyle* style, QStyle::StandardPixmap image);

} // namespace ui

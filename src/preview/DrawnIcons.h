#pragma once

// Plain drawn icons where the style has none that says what the button does.

#include <QIcon>

namespace preview {

enum class Glyph { Magnifier, Printer, Help, Pdf, SignedPdf, Close };

// Drawn once for the run: each preview opened shows the same.
QIcon drawnIcon(Glyph glyph);

} // namespace preview

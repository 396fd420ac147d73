#pragma once

#include "preview/PreviewWindow.h"

class QWidget;
class TReport;

namespace preview {

// Gives a report its progress window and its modal, maximised preview, both owned by `parent`;
// with an issuer, the preview offers "Emetti…" for its pages (1-based).
void installPreview(TReport& report, QWidget* parent, PreviewWindow::Issuer issuer = {});

} // namespace preview

#pragma once

#include "preview/PreviewWindow.h"

#include <functional>

class QWidget;
class TReport;

namespace preview {

// Gives a report its progress window and its modal, maximised preview, both owned by `parent`;
// with an issuer, the preview offers "Emetti…" for its pages (1-based), disabled while
// `issueRefusal` gives a reason (asked each time a preview opens).
void installPreview(TReport& report, QWidget* parent, PreviewWindow::Issuer issuer = {},
                    std::function<QString()> issueRefusal = {});

} // namespace preview

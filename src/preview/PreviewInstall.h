#pragma once

class QWidget;
class TReport;

namespace preview {

// Gives a report its progress window and its modal, maximised preview, both owned by `parent`.
void installPreview(TReport& report, QWidget* parent);

} // namespace preview

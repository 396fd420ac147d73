#pragma once

#include <functional>
#include <vector>

class QWidget;
class TReport;

namespace preview {

// Gives a report its progress window and its modal, maximised preview, both owned by `parent`;
// with an issuer, the preview offers "Emetti…" for its pages (1-based).
void installPreview(TReport& report, QWidget* parent,
                    std::function<void(QWidget* parent, const std::vector<int>& pages)> issuer = {});

} // namespace preview

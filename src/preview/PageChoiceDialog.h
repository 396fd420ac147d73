#pragma once

// The dialog that asks which pages a PDF, a signed PDF or an issue is made of.

#include <QString>

#include <optional>
#include <vector>

class QWidget;

namespace preview {

// The pages (1-based): the same choice as printing offers, every page chosen at first, or the
// current page with `currentFirst`. With `sign`, also "Firma le dichiarazioni", starting as *sign
// and left there. `listName` is what a screen reader calls the page list. None when cancelled.
std::optional<std::vector<int>> choosePages(QWidget* parent, int pageCount, int currentPage, const QString& title,
                                            const QString& okText = QStringLiteral("Salva..."),
                                            const QString& listName = QStringLiteral("Pagine da salvare"),
                                            bool* sign = nullptr, bool currentFirst = false);

} // namespace preview

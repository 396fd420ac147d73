#include "preview/PreviewInstall.h"

#include "preview/BuildProgressWindow.h"
#include "preview/PreviewWindow.h"
#include "report/TReport.h"

#include <QPointer>

namespace preview {

using namespace report;

void installPreview(TReport& report, QWidget* parent, std::function<void(QWidget*, const std::vector<int>&)> issuer)
{
    QPointer<QWidget> owner(parent);
    report.progressFactory = [owner, &report]() -> std::unique_ptr<BuildProgress> {
        return std::make_unique<BuildProgressWindow>(owner.data(), report.Title);
    };
    report.previewer = [owner, issuer](TReport& r) {
        PreviewWindow preview(r.pages(), owner.data(), r.startPage());
        if (issuer)
            preview.setIssuer(issuer);
        if (!r.Title.isEmpty())
            preview.setWindowTitle(r.Title);
        preview.exec();
    };
}

} // namespace preview

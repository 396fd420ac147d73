/*
 * Gives a report its progress window and its modal preview through two stored callbacks.
 */
#include "report/PreviewInstall.h"

#include "report/BuildProgressWindow.h"
#include "report/PreviewWindow.h"
#include "report/TReport.h"

#include <QPointer>

namespace report {

void installPreview(TReport& report, QWidget* parent)
{
    // The callbacks may run after the parent is gone; QPointer then yields null instead of a
    // dangling pointer.
    QPointer<QWidget> owner(parent);
    report.progressFactory = [owner, &report]() -> std::unique_ptr<BuildProgress> {
        return std::make_unique<BuildProgressWindow>(owner.data(), report.Title);
    };
    report.previewer = [owner](TReport& r) {
        PreviewWindow preview(r.preparedReport(), r.onError, owner.data());
        if (!r.Title.isEmpty())
            preview.setWindowTitle(r.Title);
        preview.exec();
    };
}

} // namespace report

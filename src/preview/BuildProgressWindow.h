#pragma once

#include "report/TReport.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QProgressDialog>
#include <QString>

#include <functional>

class QWidget;

namespace preview {

// The small modal window shown while a report is built: the number of the page being produced
// and a cancel button. Pending window events are let through after every page, so the main
// window repaints while the build moves the customer cursor.
class BuildProgressWindow : public report::BuildProgress {
public:
    BuildProgressWindow(QWidget* parent, const QString& title);
    ~BuildProgressWindow() override;

    bool pageDone(int pagesSoFar) override;
    // Lets window events through at most every 50 ms, so that Cancel answers within a
    // fraction of a second even while one long page is being filled.
    bool stillWanted() override;

    QProgressDialog* dialog() const { return dialog_; }

    // Called after each page is counted and before the cancel button is looked at: lets a test
    // press that button part-way through a build.
    static std::function<void(BuildProgressWindow&, int pagesSoFar)>& onPage();

private:
    QPointer<QProgressDialog> dialog_;
    QElapsedTimer sinceEvents_;
};

} // namespace preview

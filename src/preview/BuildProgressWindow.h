#pragma once

#include "report/PageSource.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QProgressDialog>
#include <QString>

#include <functional>

class QWidget;

namespace preview {

// The small modal window shown while pages are built: the number of the page being produced and
// a cancel button. It is brought up to date, and pending window events are let through, on a
// timer (every 50 ms) rather than after every page, so that it costs a build nothing per page.
class BuildProgressWindow : public report::BuildProgress {
public:
    // Shown at once, or only when the build is still running after `showAfterMs`: a build that
    // does not make the user wait shows no window (and lets no event through meanwhile).
    BuildProgressWindow(QWidget* parent, const QString& title, int showAfterMs = 0);
    ~BuildProgressWindow() override;

    bool pageDone(int pagesSoFar) override;
    bool stillWanted() override;

    // For a search through `total` pages: the label names the page reached, counted on from the
    // one given to from() (0-based), instead of the pages prepared.
    void searching(int total) { searchTotal_ = total; }
    void from(int page)
    {
        base_ = page;
        done_ = 0;
    }

    QProgressDialog* dialog() const { return dialog_; }
    int pagesDone() const { return done_; }

    // Called after each page is counted and before the cancel button is looked at: lets a test
    // press that button part-way through a build.
    static std::function<void(BuildProgressWindow&, int pagesSoFar)>& onPage();
    // The same, each time the build asks from inside a page whether it is still wanted: lets a
    // test press the button in the middle of a page.
    static std::function<void(BuildProgressWindow&)>& onAsked();

private:
    void tick();

    QPointer<QProgressDialog> dialog_;
    QElapsedTimer clock_;
    QElapsedTimer sinceEvents_;
    int showAfterMs_;
    int done_ = 0;
    int base_ = 0;
    unsigned asked_ = 0;
    int searchTotal_ = -1;
};

} // namespace preview

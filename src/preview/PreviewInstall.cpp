#include "preview/PreviewInstall.h"

#include "preview/BuildProgressWindow.h"
#include "preview/PreviewWindow.h"
#include "report/TReport.h"

#include <QEvent>
#include <QLayout>
#include <QPointer>
#include <QTimer>

#include <memory>

namespace preview {

using namespace report;

namespace {

// The preview window for the next print, made while nobody waits for it: making its buttons and
// laying them out takes about as long as building and drawing the one page it opens on. The
// first is made once the owner has been painted (start-up does not wait for it), each next one
// after a preview closes.
class SparePreview : public QObject {
public:
    SparePreview(QWidget* owner, PreviewWindow::Issuer issuer)
        : QObject(owner), owner_(owner), issuer_(std::move(issuer))
    {
        owner->installEventFilter(this);
    }

    // The window made ahead, or a new one when there is none.
    std::unique_ptr<PreviewWindow> take()
    {
        std::unique_ptr<PreviewWindow> window(spare_.data());
        spare_.clear();
        if (!window)
            window = std::make_unique<PreviewWindow>(owner_.data());
        return window;
    }

    void makeLater(int ms)
    {
        QTimer::singleShot(ms, this, [this] { make(); });
    }

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (object == owner_ && event->type() == QEvent::Paint) {
            owner_->removeEventFilter(this);
            makeLater(firstDelayMs);
        }
        return false;
    }

private:
    static constexpr int firstDelayMs = 300;

    void make()
    {
        if (spare_ || !owner_)
            return;
        spare_ = new PreviewWindow(owner_.data());
        if (issuer_)
            spare_->setIssuer(issuer_);
        // Shown once where no one sees it, so that its layout is done at the size it will have.
        spare_->setWindowModality(Qt::NonModal);
        spare_->setAttribute(Qt::WA_DontShowOnScreen);
        spare_->show();
        spare_->hide();
        spare_->setAttribute(Qt::WA_DontShowOnScreen, false);
        spare_->setWindowModality(Qt::ApplicationModal);
    }

    QPointer<QWidget> owner_;
    PreviewWindow::Issuer issuer_;
    QPointer<PreviewWindow> spare_;   // a hidden child of the owner until taken
};

} // namespace

void installPreview(TReport& report, QWidget* parent, PreviewWindow::Issuer issuer,
                    std::function<QString()> issueRefusal)
{
    QPointer<QWidget> owner(parent);
    report.progressFactory = [owner, &report]() -> std::unique_ptr<BuildProgress> {
        return std::make_unique<BuildProgressWindow>(owner.data(), report.Title);
    };
    QPointer<SparePreview> spare = parent ? new SparePreview(parent, issuer) : nullptr;
    report.previewer = [owner, spare, issuer, issueRefusal](TReport& r) {
        std::unique_ptr<PreviewWindow> preview =
            spare ? spare->take() : std::make_unique<PreviewWindow>(owner.data());
        preview->setPages(r.pages(), r.startPage());
        if (issuer)
            preview->setIssuer(issuer, issueRefusal ? issueRefusal() : QString());
        if (!r.Title.isEmpty())
            preview->setWindowTitle(r.Title);
        preview->exec();
        preview.reset();
        if (spare)
            spare->makeLater(0);
    };
}

} // namespace preview

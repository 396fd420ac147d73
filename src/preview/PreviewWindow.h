#pragma once

#include "report/FindText.h"
#include "preview/PageView.h"
#include "preview/SigningDialog.h"
#include "report/PageSource.h"
#include "report/PreparedReport.h"

#include <QDialog>
#include <QTimer>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QPrinter;
class QToolBar;
class QToolButton;

namespace preview {

// What "Emetti…" asks first: the pages (1-based), and whether to sign them.
struct IssueChoice {
    std::vector<int> pages;
    bool sign = false;
};

// The dialogs the preview opens: the defaults show Qt's file and print dialogs; tests
// replace them to answer without a modal window. Errors and messages go through ui/ErrorBox.
using PageAsker = std::function<std::optional<std::vector<int>>(QWidget* parent, int pageCount, int currentPage)>;

struct PreviewSeams {
    enum class FileKind { OpenPrepared, SavePrepared, SavePdf, SaveSignedPdf, OpenCertificate, OpenPkcs11Module };
    // The chosen path, or an empty string when the user cancelled; `proposed` is the name
    // offered for a file to be saved, or the path already given for a certificate or module.
    std::function<QString(QWidget* parent, FileKind kind, const QString& proposed)> fileName;
    // The 1-based pages to save as PDF (all, the current page or a list such as 1,3,5-12),
    // or nothing when the user cancelled; `currentPage` is 0-based.
    PageAsker pdfPages;
    // The same choice for a signed PDF.
    PageAsker signedPdfPages;
    // The same choice for "Emetti…", with "Firma le dichiarazioni" offered when `canSign` (a
    // signing key is set up).
    std::function<std::optional<IssueChoice>(QWidget* parent, int pageCount, int currentPage, bool canSign)> issuePages;
    // Shows the print dialog on a printer already set up; true when the user confirmed.
    std::function<bool(QWidget* parent, QPrinter& printer, int pageCount)> printDialog;
    std::function<bool()> hasPrinter;
};

// The print preview: modal, maximised, the pages one under the other, and the buttons of
// PreviewButtons (zoom, open, save, print, find, help, close) plus a PDF export, signed or not.
// Pages not built yet are built when they come into sight, a few next to them between events, and
// those a command needs before it runs; a build that makes the user wait shows the progress
// window. When a build fails, the engine says why and the preview closes.
class PreviewWindow : public QDialog {
    Q_OBJECT
public:
    // `pages` must outlive the window; a prepared report opened from a file replaces them
    // inside the window only. Opens on `startPage` (0-based).
    PreviewWindow(report::PageSource& pages, QWidget* parent = nullptr, int startPage = 0);
    PreviewWindow(const report::PreparedReport& report, QWidget* parent = nullptr);
    // Without pages yet: made ahead, while nobody waits for it, and given its pages by setPages().
    explicit PreviewWindow(QWidget* parent);
    ~PreviewWindow() override;

    // Shows these pages from `startPage` (0-based) on, as a window made on them would.
    void setPages(report::PageSource& pages, int startPage);

    static PreviewSeams& seams();
    static void restoreDefaultSeams();
    // The scale is kept for the rest of the run; a new run starts at 100 %.
    static Zoom& lastZoom();
    // The file name offered for the PDF of these pages: for a single page that a customer
    // starts, the title with that customer ("Dichiarazione 42 ROSSI MARIO.pdf").
    static QString proposedPdfName(report::PageSource& report, const std::vector<int>& pages);
    static QString proposedPdfName(const report::PreparedReport& report, const std::vector<int>& pages);
    // How many pages on each side of those in sight are built between events (tests set 0).
    static int& readAheadPages();
    // How long a build runs before the progress window shows (tests set 0).
    static int& progressDelayMs();

    report::PageSource& pages() const { return *view_->pages(); }
    PageView* view() const { return view_; }
    int currentPage() const { return view_->currentPage(); }

    void setZoom(Zoom zoom);
    Zoom zoom() const { return view_->zoom(); }

    // The preview's commands, as its buttons run them.
    void openPrepared();
    void savePrepared();
    void saveAsPdf();
    // The pages chosen as for saveAsPdf, signed with the key chosen in SigningDialog.
    void saveAsSignedPdf();
    // "Emetti…": the pages chosen as for the PDF, handed to the issuer (1-based). The button shows
    // only once an issuer is set. When the user chose to sign, `signingKey` opens the signing
    // dialog (the PIN asked once) and gives the key, or nothing when the user cancelled; it is
    // empty for an unsigned batch.
    using KeyAsker = std::function<std::optional<SigningChoice>()>;
    using Issuer = std::function<void(QWidget* parent, const std::vector<int>& pages, const KeyAsker& signingKey)>;
    // A refusal (a copy opened read-only, say) shows the command disabled, with the reason as
    // its tip.
    void setIssuer(Issuer issuer, const QString& refusal = {});
    void issue();
    void print();
    void showFindDialog();
    void showHelp();
    // From the first page, or from the current page (past the last hit when it is there).
    bool find(const QString& text, Qt::CaseSensitivity cs, bool fromFirst);
    bool findNext();

private:
    void setUp(report::PageSource* pages, int startPage);
    void updatePrintCommand();
    void updateStatus();
    void zoomStep(int direction);
    void showPages(report::PageSource* pages, int startPage = 0);
    // Builds what is missing of these pages (0-based), with the progress window when that takes
    // a while. False when the user cancelled or the build failed (the preview then closes).
    bool havePages(const std::vector<int>& indexes);
    // The pages a PDF command is made of, asked with `ask` (1-based); none when there is no page
    // or none was chosen.
    std::optional<std::vector<int>> askPdfPages(const PageAsker& ask);
    void closeAfterFailure();
    void readAhead();

    std::optional<report::ReadyPages> own_;   // the pages given as a prepared report
    std::optional<report::PreparedReport> opened_;
    std::optional<report::ReadyPages> openedPages_;
    QTimer readAheadTimer_;
    PageView* view_ = nullptr;
    QToolBar* buttons_ = nullptr;
    QToolButton* zoomButton_ = nullptr;
    QAction* printAction_ = nullptr;
    bool checkPrinter_ = false;   // printers to be asked for after the next paint
    QAction* issueAction_ = nullptr;
    QString issueTip_;
    Issuer issuer_;
    QLabel* pageLabel_ = nullptr;
    QString lastText_;
    Qt::CaseSensitivity lastCase_ = Qt::CaseInsensitive;
};

} // namespace preview

// The preview window on prepared pages built in the test: its buttons, paging, zoom, search,
// prepared-report files, printing to a PDF printer and the PDF export.

#include "PreviewTestData.h"

#include "preview/BuildProgressWindow.h"
#include "report/PdfExport.h"
#include "report/PreparedReportFile.h"
#include "report/PrintPages.h"
#include "preview/PreviewWindow.h"
#include "ui/ErrorBox.h"
#include "store/SafeSave.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QCheckBox>
#include <QMenu>
#include <QPageRanges>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QProgressDialog>
#include <QRadioButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <cerrno>
#include <numeric>
#include <csignal>

#include <sys/resource.h>

using namespace report;
using namespace preview;

namespace {

// Runs an external tool and returns what it printed. A failure comes back as a text in parentheses
// with the tool's name and its error output, so a caller comparing page text fails with the reason
// in view.
QString run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    // waitForFinished is false on a timeout and also when the program could not be started, so a
    // tool that is not installed ends here too.
    if (!p.waitForFinished(20000) || p.exitCode() != 0)
        return QStringLiteral("(%1 failed: %2)").arg(program, QString::fromUtf8(p.readAllStandardError()));
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The text of each page of a PDF, as pdftotext reads it back.
QStringList pdfPages(const QString& path)
{
    // The "-" sends the text to standard output, where pdftotext ends each page with a form feed.
    // An error text from run() holds no form feed and so comes back as one odd page.
    QStringList pages = run(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")})
                            .split(QChar(u'\f'));
    // The form feed after the last page leaves one empty piece behind it. Just that piece goes, so
    // a blank last page still counts: "a\f\f" splits into three pieces and yields two pages.
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty())
        pages.removeLast();
    // The -layout option pads with spaces and line breaks to imitate the page. Collapsing them
    // lets the tests compare plain words such as "Pagina 4 Neri Carla".
    for (QString& page : pages)
        page = page.simplified();
    return pages;
}

QString pdfInfo(const QString& path)
{
    // The tests match lines such as "Title:" and "Page size:" in this output. An error text from
    // run() matches neither pattern, so a failed tool fails the test.
    return run(QStringLiteral("pdfinfo"), {path});
}

// What a PDF/A-1b of ours holds: the XMP metadata naming the part and conformance, the output
// intent, the trailer's /ID, and every font embedded. Empty when all is there.
QString pdfAProblems(const QString& path)
{
    // Problems are gathered instead of stopping at the first, and joined by "; ", so a failed
    // comparison with the empty string shows them together.
    QFile pdf(path);
    if (!pdf.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read ") + path;
    const QByteArray bytes = pdf.readAll();
    QStringList problems;
    // The search goes over the raw bytes of the file, so it finds the metadata only where it is
    // stored uncompressed.
    if (!bytes.contains(R"(pdfaid:part="1" pdfaid:conformance="B")"))
        problems << QStringLiteral("no PDF/A-1b metadata");
    if (!bytes.contains("/S/GTS_PDFA1"))
        problems << QStringLiteral("no output intent");
    // Latin-1 turns each byte into one character, so the binary streams in the file cannot upset
    // the conversion. The pattern looks for /ID before the first ">" of the trailer dictionary.
    if (!QRegularExpression(QStringLiteral("trailer\\s*<<[^>]*/ID\\s*\\[")).match(QString::fromLatin1(bytes)).hasMatch())
        problems << QStringLiteral("no /ID in the trailer");
    const QString fonts = run(QStringLiteral("pdffonts"), {path});
    // pdffonts prints a header and a line of dashes before the fonts, hence mid(2).
    for (const QString& line : fonts.split(u'\n', Qt::SkipEmptyParts).mid(2)) {
        const QStringList cols = line.split(u' ', Qt::SkipEmptyParts);   // ... emb sub uni object ID
        // Columns are counted from the end because a font's type may hold spaces. "ABCDEF+Serif
        // CID TrueType Identity-H yes yes yes 8 0" has 9 pieces, and piece 9 - 5 = 4 is the "emb"
        // column.
        if (cols.size() < 5 || cols[cols.size() - 5] != QLatin1String("yes"))
            problems << QStringLiteral("a font not embedded: ") + line;
    }
    return problems.join(QStringLiteral("; "));
}

} // namespace

// Qt Test runs each private slot as a test, apart from init(), cleanup() and the _data functions,
// which supply rows to the test of the same name. The dialogs a user would answer are replaced by
// seams that read and write the fields below, so a test sets its answers, clicks a button and then
// looks at what was recorded.
class TestPreviewWindow : public QObject {
    Q_OBJECT
private slots:
    // Runs before each test and again before each row of a data-driven one. pdfOfChosenPages also
    // calls it half-way to get the standard seams back.
    void init();
    void cleanup();

    void opensMaximisedWithItsButtons();
    void keysMoveThroughThePages();
    void zoomModes();
    void zoomLabelShowsTheScaleDrawn();
    void zoomCarriesToTheNextPreview();
    void reachesTheEndOfContentTallerThanTheScrollBarCounts();
    void ctrlWheelZooms();
    void helpExplainsTheButtons();
    void findFromDialogHighlightsAndScrolls();
    void findSaysPlainlyWhenNotFound();
    void saveAndOpenPreparedReport();
    void openingADamagedFileKeepsThePages();
    void printsTheChosenPages_data();
    void printsTheChosenPages();
    void printingToAFileThatCannotBeWrittenKeepsTheOldOne();
    void printDisabledWithoutPrinter();
    void exportsPdfA();
    void pdfOfChosenPages();
    void pdfPageDialog();
    void pdfFileNames_data();
    void pdfFileNames();
    void pdfPageLimit();
    void progressWindowSeesCancelInsideAPage();

private:
    // One folder serves the whole run, since the test object lives through all the tests. Files of
    // earlier tests are still there, so each test and each row uses file names of its own.
    QTemporaryDir dir_;
    // The texts of the error boxes in the order they came up. Most tests compare the whole list,
    // so an unexpected second box fails them as well.
    QStringList errors_;
    QStringList messages_;
    // The answer to the next file question, whether for opening, saving or a PDF. It is read when
    // the question comes, so it may change between clicks.
    QString nextFile_;
    // The file name the window proposed when it last asked for one.
    QString proposed_;
    // The pages picked for the PDF, counted from 1 and in the order wanted. No value stands for a
    // page choice that was cancelled.
    std::optional<std::vector<int>> pdfChoice_;
    // Plays the user in the print dialog by setting up the printer it is given. While it is empty,
    // the dialog answers false, as if cancelled.
    std::function<void(QPrinter&)> printChoice_;
    // The window is built on this member and not on the argument of open(), which is often a
    // temporary. It is declared before preview_, so the window is destroyed first.
    PreparedReport report_;
    std::unique_ptr<PreviewWindow> preview_;

    // Shows a new preview and waits until it is on screen, so that sizes and scroll positions are
    // real when the test reads them. The reference holds until preview_ is reset or open() is
    // called again.
    PreviewWindow& open(const PreparedReport& pages)
    {
        report_ = pages;
        // The new window is complete before the assignment destroys the old one. Tests that open a
        // second preview therefore reset preview_ first, so that two windows never overlap.
        preview_ = std::make_unique<PreviewWindow>(report_);
        preview_->show();
        if (!QTest::qWaitForWindowExposed(preview_.get()))
            qWarning("preview not exposed");
        return *preview_;
    }
};

// One page per customer, in this order: customers[i] stands on page i + 1, so page 4 is
// customers[3], "Neri Carla". The expected page texts below rest on this order.
static const QStringList customers{QStringLiteral("Rossi Mario"), QStringLiteral("Bianchi Luca"),
                                   QStringLiteral("Verdi Anna"), QStringLiteral("Neri Carla"),
                                   QStringLiteral("Gialli Piero")};

void TestPreviewWindow::init()
{
    errors_.clear();
    messages_.clear();
    nextFile_.clear();
    proposed_.clear();
    pdfChoice_.reset();
    // The last zoom is shared by successive windows, so without this a test would start at the
    // scale the one before it left.
    PreviewWindow::lastZoom() = Zoom{};
    PreviewSeams& seams = PreviewWindow::seams();
    // Answers for each kind of file question alike, so the kind is ignored. The proposal is kept
    // for pdfFileNames and for the test that no question was asked.
    seams.fileName = [this](QWidget*, PreviewSeams::FileKind, const QString& proposed) {
        proposed_ = proposed;
        return nextFile_;
    };
    seams.pdfPages = [this](QWidget*, int, int) { return pdfChoice_; };
    // Makes the print button usable on a machine without a printer. The tests of the other case
    // replace this before they open the window.
    seams.hasPrinter = [] { return true; };
    // The text is recorded in place of a box that would wait for a click nobody makes.
    ui::setErrorBoxInterceptor([this](const QString& shown) { errors_ << shown; });
    ui::setMessageBoxInterceptor([this](const ui::MessageBoxRequest& box) {
        messages_ << box.text;
        return QMessageBox::Ok;
    });
    // Runs inside the click on the print button, so the choices in printChoice_ are on the printer
    // by the time the window goes on to print.
    seams.printDialog = [this](QWidget*, QPrinter& printer, int) {
        if (!printChoice_)
            return false;
        printChoice_(printer);
        return true;
    };
}

void TestPreviewWindow::cleanup()
{
    // The window goes while the seams and interceptors still stand, so nothing it does on its way
    // out can reach a real dialog. After that the lambdas holding this object are removed.
    preview_.reset();
    PreviewWindow::restoreDefaultSeams();
    ui::setErrorBoxInterceptor({});
    ui::setMessageBoxInterceptor({});
}

void TestPreviewWindow::opensMaximisedWithItsButtons()
{
    // Set before open(), since init() has just said that there is a printer.
    PreviewWindow::seams().hasPrinter = [] { return false; };
    PreviewWindow& w = open(previewtest::pagesNamed(customers));
    QCOMPARE(w.windowTitle(), QStringLiteral("Dichiarazione"));
    QVERIFY(w.isModal());
    QVERIFY(w.windowState() & Qt::WindowMaximized);
    auto* bar = w.findChild<QToolBar*>(QStringLiteral("PreviewButtons"));
    QVERIFY(bar);
    // The buttons speak Italian, as the rest of the program does.
    const std::pair<const char*, const char*> captions[] = {
        {"pbZoom", "100 %"}, {"pbLoad", "Apri"},   {"pbSave", "Salva"}, {"pbPdf", "PDF"}, {"pbSignedPdf", "PDF firmato…"},
        {"pbPrint", "Stampa"}, {"pbFind", "Trova"}, {"pbHelp", "Guida"}, {"pbExit", "Chiudi"}};
    for (const auto& [name, caption] : captions) {
        auto* button = bar->findChild<QToolButton*>(QString::fromLatin1(name));
        QVERIFY2(button && button->isVisible(), name);
        // helpExplainsTheButtons compares the help with these accessible names and passes over
        // buttons without one, so a missing name has to fail here.
        QVERIFY2(!button->accessibleName().isEmpty(), name);
        // The ellipsis in "PDF firmato…" takes more than one byte, so captions are read as UTF-8,
        // while the object names are plain ASCII.
        QCOMPARE(button->text(), QString::fromUtf8(caption));
    }
    // No printer: printing is off, and the tip says why.
    QVERIFY(!bar->findChild<QToolButton*>(QStringLiteral("pbPrint"))->isEnabled());
    QCOMPARE(bar->findChild<QToolButton*>(QStringLiteral("pbPrint"))->toolTip(),
             QStringLiteral("Nessuna stampante installata"));
    QCOMPARE(w.findChild<QLabel*>(QStringLiteral("PageLabel"))->text(), QStringLiteral("Pagina 1 di 5"));
    QCOMPARE(w.zoom(), Zoom{});
    QCOMPARE(w.findChild<QToolButton*>(QStringLiteral("pbZoom"))->text(), QStringLiteral("100 %"));

    // "Chiudi" shows on a light tool bar and a dark one: its icon has light and dark ink.
    const QImage exit =
        bar->findChild<QToolButton*>(QStringLiteral("pbExit"))->icon().pixmap(20, 20).toImage();
    bool light = false, darkInk = false;
    for (int y = 0; y < exit.height(); ++y)
        for (int x = 0; x < exit.width(); ++x) {
            const QColor c = exit.pixelColor(x, y);
            // Transparent and half-transparent pixels take their look from the tool bar behind
            // them, so they say nothing about the ink itself.
            if (c.alpha() < 200)
                continue;
            // The two limits leave a gap: a mid grey of lightness 0.6 counts as neither light nor
            // dark, so one grey ink cannot satisfy both tests.
            light = light || c.lightnessF() > 0.8;
            darkInk = darkInk || c.lightnessF() < 0.5;
        }
    QVERIFY(light && darkInk);

    QTest::mouseClick(bar->findChild<QWidget*>(QStringLiteral("pbExit")), Qt::LeftButton);
    // Closing hides the window but does not delete it, as preview_ still owns it, so the reference
    // may be used here.
    QVERIFY(!w.isVisible());
}

void TestPreviewWindow::keysMoveThroughThePages()
{
    PreviewWindow& w = open(previewtest::pagesNamed(customers));
    auto* label = w.findChild<QLabel*>(QStringLiteral("PageLabel"));
    QScrollBar* bar = w.view()->verticalScrollBar();
    // Pages count from 0 here and from 1 in the label, so page 4 goes with "Pagina 5 di 5".
    struct Step {
        Qt::Key key;
        int page;
    };
    for (Step s : {Step{Qt::Key_PageDown, 1}, Step{Qt::Key_PageDown, 2}, Step{Qt::Key_End, 4},
                   Step{Qt::Key_PageDown, 4}, Step{Qt::Key_PageUp, 3}, Step{Qt::Key_Home, 0}}) {
        // Each key starts from where the one before it stopped. Page Down on the last page, index
        // 4, stays there, and Page Up then leads to index 3.
        QTest::keyClick(w.view(), s.key);
        QCOMPARE(w.currentPage(), s.page);
        QCOMPARE(label->text(), QStringLiteral("Pagina %1 di 5").arg(s.page + 1));
        // The page's top is in sight.
        const QRectF page = w.view()->pageRect(s.page);
        QVERIFY(page.top() >= bar->value() && page.top() < bar->value() + w.view()->viewport()->height());
    }
    // Scrolling by hand makes the page at the top the current one.
    bar->setValue(int(w.view()->pageRect(2).top() + 10));
    QCOMPARE(w.currentPage(), 2);

    // The key goes to the view, which has the focus in use, and still has to close the whole
    // window.
    QTest::keyClick(w.view(), Qt::Key_Escape);
    QVERIFY(!w.isVisible());
}

void TestPreviewWindow::zoomModes()
{
    PreviewWindow& w = open(previewtest::pagesNamed(customers));
    PageView* view = w.view();
    // Pixels per millimetre at 100 %. At 96 dpi this is 96 / 25.4 = 3.78, which makes an A4 page
    // of 210 mm about 793.7 pixels wide.
    const double mmAt100 = view->logicalDpiX() / 25.4;
    QCOMPARE(view->pageRect(0).width(), 210 * mmAt100);

    auto choose = [&](const char* action) {
        auto* a = w.findChild<QAction*>(QString::fromLatin1(action));
        // Inside a lambda this check leaves just the lambda. A missing action is recorded as a
        // failure and the null pointer is not used.
        QVERIFY2(a, action);
        a->trigger();
    };
    choose("Zoom200");
    QCOMPARE(view->pageRect(0).width(), 2 * 210 * mmAt100);
    QVERIFY(w.findChild<QAction*>(QStringLiteral("Zoom200"))->isChecked());
    // The zoom actions exclude one another: choosing one has to clear the mark on the one before.
    QVERIFY(!w.findChild<QAction*>(QStringLiteral("Zoom100"))->isChecked());
    QCOMPARE(w.findChild<QToolButton*>(QStringLiteral("pbZoom"))->text(), QStringLiteral("200 %"));

    const int width = view->viewport()->width(), height = view->viewport()->height();
    choose("ZoomPageWidth");
    // The page takes the viewport's width less 32 pixels, so a viewport 800 pixels wide shows a
    // page of 768.
    QCOMPARE(qRound(view->pageRect(0).width()), width - 32);
    choose("ZoomWholePage");
    // A whole page has to fit both ways, whichever of height and width sets the scale. The half
    // pixel allows for rounding.
    QVERIFY(view->pageRect(0).height() <= height - 32 + 0.5);
    QVERIFY(view->pageRect(0).width() <= width - 32 + 0.5);
    choose("ZoomTwoPages");
    QVERIFY(w.findChild<QAction*>(QStringLiteral("ZoomTwoPages"))->isChecked());
    QVERIFY(!w.findChild<QAction*>(QStringLiteral("Zoom200"))->isChecked());
    // Pages 1 and 2 share a row, side by side and inside the viewport, and page 3 starts the next
    // row under page 1.
    QCOMPARE(view->pageRect(1).top(), view->pageRect(0).top());
    QVERIFY(view->pageRect(1).left() > view->pageRect(0).right());
    QVERIFY(view->pageRect(1).right() <= width);
    QCOMPARE(view->pageRect(2).left(), view->pageRect(0).left());
    // Page Down turns a pair of pages.
    QTest::keyClick(view, Qt::Key_PageDown);
    QCOMPARE(w.currentPage(), 2);
    // Paging leaves 16 pixels above the page and rounds up to a whole pixel: a top at 612.3 gives
    // 596.3, and so a scroll value of 597.
    QCOMPARE(view->verticalScrollBar()->value(), int(std::ceil(view->pageRect(2).top() - 16)));
}

// Pages a kilometre tall: the content is some 7.5 billion pixels, beyond what a scroll bar
// counts in int. Every page, the last above all, is still reached.
void TestPreviewWindow::reachesTheEndOfContentTallerThanTheScrollBarCounts()
{
    PreparedReport tall;
    // A height of 1e6 mm is about 3.78 million pixels at 96 dpi. 2000 such pages come to more than
    // three times 2,147,483,647, the largest int.
    tall.pages.resize(2000, PreparedPage{QSizeF(210, 1e6), {}});
    PageView view;
    view.resize(800, 600);
    ReadyPages pages(tall);
    view.setPages(&pages);
    const int last = int(tall.pages.size()) - 1;
    // Makes sure the test still tests what it should: if the pages were shorter, the content would
    // fit an int and the checks below would prove nothing.
    QVERIFY(view.pageRect(last).bottom() > 4e9);
    QScrollBar* bar = view.verticalScrollBar();
    // A content height forced into an int could wrap round to a negative number, which would leave
    // nothing to scroll.
    QVERIFY(bar->maximum() > 0);

    view.goToPage(last);
    QCOMPARE(view.currentPage(), last);
    // With some 7.5 billion pixels over 2.1 billion int values, one step of the bar covers about
    // 3.5 pixels, so the position cannot be exact. Eight pixels allow for that, and scrollY()
    // gives the position in content pixels, which the bar's value no longer does.
    QVERIFY(std::abs(view.pageRect(last).top() - 16 - view.scrollY()) < 8);

    // Back to the top first, so that moving the bar to its end is a real move and not a repeat of
    // where goToPage left it.
    view.goToPage(0);
    bar->setValue(bar->maximum());
    QCOMPARE(view.currentPage(), last);
    // The end of the last page is in sight.
    const double bottom = view.pageRect(last).bottom() - view.scrollY();
    // The page's end is measured from the top of the viewport: above 0 means not scrolled past,
    // and at most the viewport's height means not cut off below.
    QVERIFY2(bottom > 0 && bottom <= view.viewport()->height(), qPrintable(QString::number(bottom)));
    view.grab();   // paints the pages in sight
}

void TestPreviewWindow::zoomLabelShowsTheScaleDrawn()
{
    // The fitted modes follow the window's size; the label must follow the scale drawn.
    for (const Zoom::Mode mode : {Zoom::PageWidth, Zoom::WholePage, Zoom::TwoPages}) {
        // Set before open(), as a new window takes its zoom from here. The 100 is a percentage
        // that the label must not simply repeat in a fitted mode.
        PreviewWindow::lastZoom() = Zoom{mode, 100};
        PreviewWindow& w = open(previewtest::pagesNamed(customers));
        auto* label = w.findChild<QToolButton*>(QStringLiteral("pbZoom"));
        const double mmAt100 = w.view()->logicalDpiX() / 25.4;
        for (const QSize size : {QSize(700, 600), QSize(420, 380)}) {
            // The preview opens maximised, and a maximised window would not keep the size asked
            // for in the next line.
            w.setWindowState(Qt::WindowNoState);
            w.resize(size);
            // A window system may apply the new size later, so this runs the event loop until the
            // size is there. Measuring earlier would compare the label with the old layout.
            QTRY_COMPARE(w.size(), size);
            // The scale is worked out from the page as laid out, not asked of the window. At 96
            // dpi a page 397 pixels wide gives 397 / 793.7 * 100, so the label must read "50 %".
            const int drawn = qRound(w.view()->pageRect(0).width() / (210 * mmAt100) * 100);
            QCOMPARE(label->text(), QStringLiteral("%1 %").arg(drawn));
        }
        preview_.reset();
    }
}

void TestPreviewWindow::zoomCarriesToTheNextPreview()
{
    open(previewtest::pagesNamed(customers)).setZoom({Zoom::Percent, 150});
    preview_.reset();
    // The parentheses round the Zoom keep the comma inside its braces from splitting the macro's
    // arguments.
    QCOMPARE(open(previewtest::pagesNamed(customers)).zoom(), (Zoom{Zoom::Percent, 150}));
    preview_->setZoom({Zoom::WholePage, 150});
    preview_.reset();
    // A fitted mode is carried over as a mode, not as the percentage it happened to give, so the
    // next window fits its own size.
    QCOMPARE(open(previewtest::pagesNamed(customers)).zoom().mode, Zoom::WholePage);
}

void TestPreviewWindow::ctrlWheelZooms()
{
    PreviewWindow& w = open(previewtest::pagesNamed(customers));
    QWidget* vp = w.view()->viewport();
    const QPoint at = vp->rect().center();
    // Builds the event by hand and sends it straight to the viewport, so it has been handled when
    // the call returns. A delta of 120 is one notch of an ordinary wheel, positive when turned
    // away from the user.
    auto wheel = [&](int delta, Qt::KeyboardModifiers mods) {
        QWheelEvent e(at, vp->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, mods, Qt::NoScrollPhase,
                      false);
        QApplication::sendEvent(vp, &e);
    };
    wheel(120, Qt::ControlModifier);
    // One notch is 25 points: 100 goes to 125, and the two notches back lead through 100 to 75.
    QCOMPARE(w.zoom(), (Zoom{Zoom::Percent, 125}));
    wheel(-120, Qt::ControlModifier);
    wheel(-120, Qt::ControlModifier);
    QCOMPARE(w.zoom(), (Zoom{Zoom::Percent, 75}));
    // Without Ctrl the wheel scrolls and leaves the scale alone.
    const int before = w.view()->verticalScrollBar()->value();
    wheel(-120, Qt::NoModifier);
    QVERIFY(w.view()->verticalScrollBar()->value() > before);
    QCOMPARE(w.zoom(), (Zoom{Zoom::Percent, 75}));
}

void TestPreviewWindow::helpExplainsTheButtons()
{
    PreviewWindow& w = open(previewtest::pagesNamed(customers));
    QString help;
    QTimer driver;
    driver.setInterval(10);
    // The click on the help button does not return while the dialog is open. The timer goes on
    // firing in the dialog's own event loop, which is how the test gets to read and close it.
    connect(&driver, &QTimer::timeout, this, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        // The preview is itself modal, so until the help opens the active modal widget is the
        // preview or none at all. The object name tells the dialogs apart.
        if (!dialog || dialog->objectName() != QLatin1String("PreviewHelp"))
            return;
        driver.stop();
        help = dialog->findChild<QTextBrowser*>()->toPlainText();
        // Ends the dialog's event loop, so the mouseClick below returns and the test goes on.
        dialog->reject();
    });
    driver.start();
    QTest::mouseClick(w.findChild<QWidget*>(QStringLiteral("pbHelp")), Qt::LeftButton);
    for (const char* part : {"Zoom", "Apri", "Salva", "PDF", "Stampa", "Trova", "Chiudi", "Pag Su"})
        QVERIFY2(help.contains(QLatin1String(part)), part);
    // The help names exactly the window's buttons, no more and no fewer.
    QStringList buttons, explained;
    for (QWidget* b : w.findChild<QToolBar*>(QStringLiteral("PreviewButtons"))->findChildren<QToolButton*>())
        if (!b->accessibleName().isEmpty())
            buttons << b->accessibleName();
    // Each explained button heads a row of its own: a short line of its name alone.
    for (const QString& line : help.split(u'\n'))
        if (line.contains(QRegularExpression(QStringLiteral("^[A-Za-z]+( [a-z]+)?…?$"))))
            explained << line;
    // The pattern above takes one word, or two with the second in lower case, and an optional
    // ellipsis. "PDF firmato…" fits, while a line reading "Pag Su" does not, because of its
    // capital S. Both lists are sorted since only their contents count, not the order on the bar.
    buttons.sort();
    explained.sort();
    QCOMPARE(explained, buttons);
    QVERIFY(w.isVisible());
}

void TestPreviewWindow::findFromDialogHighlightsAndScrolls()
{
    PreviewWindow& w = open(previewtest::pagesNamed(customers));
    int dialogs = 0;
    QTimer driver;
    driver.setInterval(10);
    // As in the help test, the timer works the dialog from inside its event loop, because Ctrl+F
    // below returns only once the dialog has closed.
    connect(&driver, &QTimer::timeout, this, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || dialog->objectName() != QLatin1String("PreviewFind"))
            return;
        driver.stop();
        ++dialogs;
        // Typed in lower case while the page says "Neri": a find with the dialog's case setting
        // left alone has to ignore case.
        dialog->findChild<QLineEdit*>(QStringLiteral("FindText"))->setText(QStringLiteral("neri"));
        dialog->findChild<QRadioButton*>(QStringLiteral("FindFromFirst"))->setChecked(true);
        QTest::mouseClick(dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    driver.start();
    QTest::keyClick(w.view(), Qt::Key_F, Qt::ControlModifier);
    QCOMPARE(dialogs, 1);
    // A hit is a page and a text on that page, both counted from 0: the name is the second text on
    // page 4, and "Pagina" is the first.
    QCOMPARE(w.view()->highlight(), (std::optional<TextHit>{TextHit{3, 1}}));
    QCOMPARE(w.currentPage(), 3);
    // The hit (near the bottom of page 4) is in sight.
    const QRectF page = w.view()->pageRect(3);
    // The place checked is 255 mm down the page, some 964 pixels at 96 dpi. In a viewport lower
    // than that, scrolling to the top of the page would not bring the hit into view.
    const double hitY = page.top() + 255 * w.view()->pixelsPerMm();
    const int top = w.view()->verticalScrollBar()->value();
    QVERIFY2(hitY > top && hitY < top + w.view()->viewport()->height(), qPrintable(QString::number(hitY)));
    QVERIFY(messages_.isEmpty());

    // Case sensitive from the current page: "Pagina" again on the pages after the hit, never before.
    QVERIFY(w.find(QStringLiteral("Pagina"), Qt::CaseSensitive, false));
    // The search goes on behind the hit {3, 1}. The "Pagina" of page 4 is text 0, in front of the
    // hit, so the next match is on page 5.
    QCOMPARE(w.view()->highlight(), (std::optional<TextHit>{TextHit{4, 0}}));
    QVERIFY(!w.find(QStringLiteral("pagina"), Qt::CaseSensitive, true));
    QVERIFY(w.find(QStringLiteral("pagina"), Qt::CaseInsensitive, true));
    QCOMPARE(w.view()->highlight(), (std::optional<TextHit>{TextHit{0, 0}}));
    // F3 goes on from the hit (the offscreen platform does not give the window back its
    // activation after the find dialog, which a window manager does).
    w.activateWindow();
    // Shortcuts reach only an active window, so without this wait F3 could be lost.
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QTest::keyClick(w.view(), Qt::Key_F3);
    // F3 repeats the text and case setting of the last find(), here "pagina" in either case, and
    // moves from page 1 to page 2.
    QCOMPARE(w.view()->highlight(), (std::optional<TextHit>{TextHit{1, 0}}));
}

void TestPreviewWindow::findSaysPlainlyWhenNotFound()
{
    PreviewWindow& w = open(previewtest::pagesNamed(customers));
    QVERIFY(!w.find(QStringLiteral("Marroni"), Qt::CaseInsensitive, true));
    QCOMPARE(messages_, QStringList{QStringLiteral("Il testo \"Marroni\" non è stato trovato.")});
    // No text was found earlier in this test, so a highlight here could only come from the failed
    // search.
    QVERIFY(!w.view()->highlight());
}

void TestPreviewWindow::saveAndOpenPreparedReport()
{
    PreviewWindow& w = open(previewtest::pagesNamed(customers));
    nextFile_ = dir_.filePath(QStringLiteral("five.frp"));
    QTest::mouseClick(w.findChild<QWidget*>(QStringLiteral("pbSave")), Qt::LeftButton);
    QVERIFY(errors_.isEmpty());
    // The file is read back and both reports are compared through dump(), so the test checks the
    // contents and not just that a file was made.
    QCOMPARE(previewtest::dump(LoadPreparedReport(nextFile_)), previewtest::dump(report_));

    const QString other = dir_.filePath(QStringLiteral("two.frp"));
    SavePreparedReport(previewtest::pagesNamed({QStringLiteral("Uno"), QStringLiteral("Due")}), other);
    nextFile_ = other;
    // Leaves the window on its fifth page before a report of two is opened. The current page then
    // has to go back to the first, as index 4 no longer exists.
    QTest::keyClick(w.view(), Qt::Key_End);
    QTest::mouseClick(w.findChild<QWidget*>(QStringLiteral("pbLoad")), Qt::LeftButton);
    QVERIFY(errors_.isEmpty());
    QCOMPARE(w.pages().pageCount(), 2);
    QCOMPARE(w.currentPage(), 0);
    QCOMPARE(w.findChild<QLabel*>(QStringLiteral("PageLabel"))->text(), QStringLiteral("Pagina 1 di 2"));
    // Finding "Due" shows that the search runs over the pages just opened and not over the old
    // ones.
    QVERIFY(w.find(QStringLiteral("Due"), Qt::CaseSensitive, true));

    // Saving into a folder that does not exist.
    nextFile_ = dir_.filePath(QStringLiteral("missing/x.frp"));
    QTest::mouseClick(w.findChild<QWidget*>(QStringLiteral("pbSave")), Qt::LeftButton);
    QCOMPARE(errors_, QStringList{QStringLiteral("Cannot create file %1: la cartella %2 non esiste.")
                                      .arg(nextFile_, dir_.filePath(QStringLiteral("missing")))});
}

void TestPreviewWindow::openingADamagedFileKeepsThePages()
{
    PreviewWindow& w = open(previewtest::pagesNamed(customers));
    const QString bad = dir_.filePath(QStringLiteral("cut.frp"));
    QFile file(bad);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // A well-formed report short of its last 10 bytes, like a file whose copying was broken off.
    file.write(encodePreparedReport(previewtest::pagesNamed(customers)).chopped(10));
    file.close();
    nextFile_ = bad;
    QTest::mouseClick(w.findChild<QWidget*>(QStringLiteral("pbLoad")), Qt::LeftButton);
    QCOMPARE(errors_.size(), 1);
    // Just the start of the message is compared; what follows the colon is the reader's own
    // account of the damage.
    QVERIFY2(errors_[0].startsWith(QStringLiteral("File %1 is not a readable prepared report: ").arg(bad)),
             qPrintable(errors_[0]));
    QCOMPARE(w.pages().pageCount(), 5);

    nextFile_ = dir_.filePath(QStringLiteral("absent.frp"));
    QTest::mouseClick(w.findChild<QWidget*>(QStringLiteral("pbLoad")), Qt::LeftButton);
    // The error of the damaged file is still in the list, so the new one is looked up at its end.
    QCOMPARE(errors_.last(), QStringLiteral("Cannot open file ") + nextFile_ + u'.');
}

void TestPreviewWindow::printsTheChosenPages_data()
{
    // The enum travels as an int and is cast back in the test.
    QTest::addColumn<int>("range");   // QPrinter::PrintRange
    // Page numbers count from 1, as typed in a print dialog: "1,3-4" means pages 1, 3 and 4. When
    // empty, no ranges are set on the printer.
    QTest::addColumn<QString>("pages");
    QTest::addColumn<int>("copies");
    QTest::addColumn<bool>("collate");
    QTest::addColumn<QStringList>("printed");   // the customer on each printed page
    // The text of the error box expected, or empty when the row has to print.
    QTest::addColumn<QString>("error");

    const QStringList all = customers;
    QTest::newRow("all pages") << int(QPrinter::AllPages) << "" << 1 << true << all << "";
    // The test goes to index 2 before printing, so the current page is the third customer's.
    QTest::newRow("current page") << int(QPrinter::CurrentPage) << "" << 1 << true
                                  << QStringList{customers[2]} << "";
    QTest::newRow("list and range") << int(QPrinter::PageRange) << "1,3-4" << 1 << true
                                    << QStringList{customers[0], customers[2], customers[3]} << "";
    // Collated copies come out as whole sets, pages 4 5 4 5; the next row asks for the same pages
    // uncollated and gets 4 4 5 5.
    QTest::newRow("two copies collated") << int(QPrinter::PageRange) << "4-5" << 2 << true
                                         << QStringList{customers[3], customers[4], customers[3], customers[4]} << "";
    QTest::newRow("two copies uncollated") << int(QPrinter::PageRange) << "4-5" << 2 << false
                                           << QStringList{customers[3], customers[3], customers[4], customers[4]}
                                           << "";
    // One missing page refuses the whole job: page 2 exists, yet nothing is printed.
    QTest::newRow("page past the end") << int(QPrinter::PageRange) << "2,9" << 1 << true << QStringList{}
                                       << "La pagina 9 non esiste: il rapporto ha le pagine da 1 a 5";
}

// Printing to a PDF file on a disk that fills up part-way: an error box, the file that was
// there byte for byte, no temporary file.
void TestPreviewWindow::printingToAFileThatCannotBeWrittenKeepsTheOldOne()
{
    PreviewWindow& w = open(previewtest::pagesNamed(customers));
    // A folder of its own, not dir_, so that the listing at the end has to be exactly the one
    // file.
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("printed.pdf"));
    const QByteArray previous("%PDF-1.4 printed yesterday");
    QFile old(out);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write(previous);
    old.close();
    printChoice_ = [&](QPrinter& printer) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(out);
    };
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // Writing past the size limit raises SIGXFSZ, which by default ends the process. Ignored, it
    // lets the write fail with EFBIG, whose text is the "File too large" expected below.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again without special rights.
    limit.rlim_cur = 4000;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // No check stands between the two setrlimit calls, because a failing one would leave the test
    // early with the limit and the ignored signal still in force for the tests after it.
    QTest::mouseClick(w.findChild<QWidget*>(QStringLiteral("pbPrint")), Qt::LeftButton);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    QCOMPARE(errors_, QStringList{QStringLiteral("Cannot write file %1: File too large.").arg(out)});
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), previous);
    // Hidden files are listed too, so a temporary file whose name starts with a dot would be
    // noticed.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("printed.pdf")});

    // With room, the same print replaces it.
    errors_.clear();
    // printChoice_ still names the same output file, so this differs from the failed print only in
    // the limit.
    QTest::mouseClick(w.findChild<QWidget*>(QStringLiteral("pbPrint")), Qt::LeftButton);
    QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join(u'\n')));
    QCOMPARE(pdfPages(out).size(), customers.size());
}

void TestPreviewWindow::printsTheChosenPages()
{
    QFETCH(int, range);
    QFETCH(QString, pages);
    QFETCH(int, copies);
    QFETCH(bool, collate);
    QFETCH(QStringList, printed);
    QFETCH(QString, error);

    PreviewWindow& w = open(previewtest::pagesNamed(customers));
    // Gives the "current page" row a page other than the first, which a print that ignored the
    // range could also start with.
    w.view()->goToPage(2);
    // Each row gets its own file, named after its tag with dashes for spaces, such as
    // "printed-list-and-range.pdf". A leftover from another row can then not pass for the output.
    const QString out = dir_.filePath(QStringLiteral("printed-%1.pdf").arg(QTest::currentDataTag()).replace(u' ', u'-'));
    QString docName;
    printChoice_ = [&](QPrinter& printer) {
        // Taken before anything is changed, so it shows the name the window itself gave the job.
        docName = printer.docName();
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(out);
        printer.setPrintRange(QPrinter::PrintRange(range));
        if (!pages.isEmpty()) {
            QPageRanges ranges;
            for (const QString& part : pages.split(u',')) {
                const QStringList ends = part.split(u'-');
                // A part without a dash splits into one piece, which is both first and last: "3"
                // gives the range 3 to 3, and "3-4" gives 3 to 4.
                ranges.addRange(ends.first().toInt(), ends.last().toInt());
            }
            printer.setPageRanges(ranges);
        }
        printer.setCopyCount(copies);
        printer.setCollateCopies(collate);
    };
    QTest::mouseClick(w.findChild<QWidget*>(QStringLiteral("pbPrint")), Qt::LeftButton);
    QCOMPARE(docName, QStringLiteral("Dichiarazione"));
    if (!error.isEmpty()) {
        QCOMPARE(errors_, QStringList{ui::errorBoxText(error)});
        // The page numbers are checked before the output is opened, so a refused job leaves no
        // file.
        QVERIFY(!QFile::exists(out));
        return;
    }
    QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join(u'\n')));
    // Printing to a file makes the same PDF/A as the PDF button, which a firm may file.
    QCOMPARE(pdfAProblems(out), QString());
    const QStringList text = pdfPages(out);
    QCOMPARE(text.size(), printed.size());
    for (int i = 0; i < printed.size(); ++i)
        QVERIFY2(text[i].endsWith(printed[i]), qPrintable(text[i]));
    // The paper is the page's own A4, so the printed page matches the PDF export.
    QVERIFY2(pdfInfo(out).contains(QRegularExpression(QStringLiteral("Page size: +595(\\.\\d+)? x 84[12](\\.\\d+)? pts \\(A4\\)"))),
             qPrintable(pdfInfo(out)));
}

void TestPreviewWindow::printDisabledWithoutPrinter()
{
    PreviewWindow::seams().hasPrinter = [] { return false; };
    bool asked = false;
    // Assigns and returns in one: if the dialog were reached, the flag would be set and the print
    // confirmed.
    PreviewWindow::seams().printDialog = [&](QWidget*, QPrinter&, int) { return asked = true; };
    PreviewWindow& w = open(previewtest::pagesNamed(customers));
    QWidget* print = w.findChild<QWidget*>(QStringLiteral("pbPrint"));
    QVERIFY(!print->isEnabled());
    // The shortcut has to be off along with the button, or printing could still start from the
    // keyboard.
    QTest::keyClick(w.view(), Qt::Key_P, Qt::ControlModifier);
    QVERIFY(!asked);
    // The rest of the preview works.
    QVERIFY(w.findChild<QWidget*>(QStringLiteral("pbFind"))->isEnabled());
    QVERIFY(w.find(QStringLiteral("Verdi"), Qt::CaseSensitive, true));
}

void TestPreviewWindow::exportsPdfA()
{
    PreviewWindow& w = open(previewtest::everyKindOfItem());
    nextFile_ = dir_.filePath(QStringLiteral("declaration.pdf"));
    // Two pages of the report, counted from 1, so the check on two pages of text also shows that
    // the choice was kept to.
    pdfChoice_ = std::vector<int>{1, 2};
    QTest::mouseClick(w.findChild<QWidget*>(QStringLiteral("pbPdf")), Qt::LeftButton);
    QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join(u'\n')));
    const QStringList text = pdfPages(nextFile_);
    QCOMPARE(text.size(), 2);
    // Accented letters have to come back out of the file as text, which takes a correct mapping
    // from the font's glyphs to Unicode.
    QVERIFY2(text[0].contains(QStringLiteral("Perché l'impianto è a norma")), qPrintable(text[0]));
    const QString info = pdfInfo(nextFile_);
    // The euro sign is not in Latin-1, so a title written byte by byte in that encoding would not
    // come back whole.
    QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Title: +Dichiarazione è €\n"))), qPrintable(info));
    // A4 is 595.28 by 841.89 points; the pattern takes 841.89 as well as a height rounded to 842.
    QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Page size: +595(\\.\\d+)? x 84[12](\\.\\d+)? pts \\(A4\\)"))),
             qPrintable(info));
    QCOMPARE(pdfAProblems(nextFile_), QString());
    QVERIFY2(run(QStringLiteral("pdffonts"), {nextFile_}).contains(QStringLiteral("LiberationSerif")),
             "the text's font is not in the file");
    QFile pdf(nextFile_);
    QVERIFY(pdf.open(QIODevice::ReadOnly));
    const QByteArray bytes = pdf.readAll();

    // A disk that fills up during the next export: an error box, the PDF as it was, no temporary file.
    const QStringList before = QDir(dir_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    // The hook is asked at each step of a save: ENOSPC makes the writing step fail as on a full
    // disk, and 0 lets the other steps go ahead.
    store::testing::setSaveFault([](store::testing::SaveStep step) {
        return step == store::testing::SaveStep::Write ? ENOSPC : 0;
    });
    QTest::mouseClick(w.findChild<QWidget*>(QStringLiteral("pbPdf")), Qt::LeftButton);
    // Removed straight after the click, before any check can leave the test and hand the fault on
    // to the next one.
    store::testing::setSaveFault({});
    QCOMPARE(errors_, QStringList{QStringLiteral("Cannot write file %1: No space left on device.").arg(nextFile_)});
    QFile again(nextFile_);
    QVERIFY(again.open(QIODevice::ReadOnly));
    QCOMPARE(again.readAll(), bytes);
    QCOMPARE(QDir(dir_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
}

void TestPreviewWindow::pdfOfChosenPages()
{
    PreviewWindow& w = open(previewtest::pagesNamed(customers));
    nextFile_ = dir_.filePath(QStringLiteral("chosen.pdf"));
    // Out of order on purpose: the file has to hold page 4 and then page 2, in the order chosen
    // and not sorted.
    pdfChoice_ = std::vector<int>{4, 2};
    QTest::mouseClick(w.findChild<QWidget*>(QStringLiteral("pbPdf")), Qt::LeftButton);
    QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join(u'\n')));
    // Only the chosen customers are in the file, and no one else's name.
    const QStringList text = pdfPages(nextFile_);
    QCOMPARE(text, (QStringList{"Pagina 4 " + customers[3], "Pagina 2 " + customers[1]}));

    // Out of memory is said as such, not as "std::bad_alloc".
    PreviewWindow::seams().fileName = [](QWidget*, PreviewSeams::FileKind, const QString&) -> QString {
        // Thrown from the file question, which the PDF button asks after the page choice. It
        // stands for memory running out anywhere in the command.
        throw std::bad_alloc();
    };
    pdfChoice_ = std::vector<int>{1};
    QTest::mouseClick(w.findChild<QWidget*>(QStringLiteral("pbPdf")), Qt::LeftButton);
    QCOMPARE(errors_, QStringList{QStringLiteral("There is not enough memory to finish this command.")});
    // Replaces the throwing seam and empties errors_ and pdfChoice_, while the open window stays
    // as it is.
    init();

    // Cancelled at the page choice: no file is asked for, none written.
    nextFile_ = dir_.filePath(QStringLiteral("cancelled.pdf"));
    // init() has left this empty, and an empty proposal would look the same as no question. The
    // marker text tells the two apart.
    proposed_ = QStringLiteral("(not asked)");
    pdfChoice_.reset();
    QTest::mouseClick(w.findChild<QWidget*>(QStringLiteral("pbPdf")), Qt::LeftButton);
    QCOMPARE(proposed_, QStringLiteral("(not asked)"));
    QVERIFY(!QFile::exists(nextFile_));
}

void TestPreviewWindow::pdfPageDialog()
{
    // The real page choice, as the user fills it in.
    PreviewWindow::restoreDefaultSeams();
    PreviewSeams& seams = PreviewWindow::seams();
    seams.hasPrinter = [] { return true; };
    seams.fileName = [this](QWidget*, PreviewSeams::FileKind, const QString& proposed) {
        proposed_ = proposed;
        return nextFile_;
    };
    PreviewWindow& w = open(previewtest::pagesNamed(customers));
    // "Current page" in the first step therefore means the third customer.
    w.view()->goToPage(2);

    struct Step {
        const char* radio;   // empty: from the keyboard, Alt+P, the list, Enter
        const char* list;
        QStringList pages;   // the customers in the file; empty: the choice is refused
    };
    const Step steps[] = {{"PdfCurrentPage", "", {customers[2]}},
                          {"", "2-3", {customers[1], customers[2]}},
                          {"PdfPageList", "1, 4-5", {customers[0], customers[3], customers[4]}},
                          {"PdfPageList", "2,9", {}},
                          {"PdfAllPages", "", customers}};
    int n = 0;
    for (const Step& step : steps) {
        // A new name for each step, so that after a refused choice the missing file really means
        // that nothing was written.
        nextFile_ = dir_.filePath(QStringLiteral("dialog-%1.pdf").arg(++n));
        QString refused;
        QTimer driver;
        driver.setInterval(10);
        connect(&driver, &QTimer::timeout, this, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog || dialog->objectName() != QLatin1String("PdfPages"))
                return;
            driver.stop();
            if (!*step.radio) {
                // The keys below depend on the focus, and the dialog has a focus widget for the
                // application only once it is the active window.
                dialog->activateWindow();
                // Alt+P has to lead into the list field. The page numbers are typed into whatever
                // then has the focus, as a user would do, and the object name confirms it is the
                // right field.
                QTest::keyClick(dialog, Qt::Key_P, Qt::AltModifier);
                QWidget* typed = QApplication::focusWidget();
                QVERIFY(typed);
                QCOMPARE(typed->objectName(), QStringLiteral("PdfPageListText"));
                QTest::keyClicks(typed, QString::fromLatin1(step.list));
                QTest::keyClick(typed, Qt::Key_Return);
                return;
            }
            dialog->findChild<QRadioButton*>(QString::fromLatin1(step.radio))->click();
            // Steps without a list type nothing here, since keyClicks on an empty string sends no
            // keys.
            QTest::keyClicks(dialog->findChild<QLineEdit*>(QStringLiteral("PdfPageListText")), QString::fromLatin1(step.list));
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
            // OK closes the dialog when the choice is accepted. If it is still open, the choice
            // was refused: the reason is read from its label and the dialog is cancelled, as the
            // click below would otherwise never return.
            if (dialog->isVisible()) {
                refused = dialog->findChild<QLabel*>(QStringLiteral("PdfPagesError"))->text();
                dialog->reject();
            }
        });
        driver.start();
        QTest::mouseClick(w.findChild<QWidget*>(QStringLiteral("pbPdf")), Qt::LeftButton);
        // Holds for the refused step as well, because the dialog shows that reason in its own
        // label and not in an error box.
        QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join(u'\n')));
        if (step.pages.isEmpty()) {
            QCOMPARE(refused, QStringLiteral("La pagina 9 non esiste: il rapporto ha le pagine da 1 a 5"));
            QVERIFY(!QFile::exists(nextFile_));
            continue;
        }
        QVERIFY2(refused.isEmpty(), qPrintable(refused));
        const QStringList text = pdfPages(nextFile_);
        QCOMPARE(text.size(), step.pages.size());
        for (int i = 0; i < text.size(); ++i)
            QVERIFY2(text[i].endsWith(step.pages[i]), qPrintable(text[i]));
    }
}

void TestPreviewWindow::pdfFileNames_data()
{
    QTest::addColumn<QString>("pageName");
    QTest::addColumn<QList<int>>("pages");
    QTest::addColumn<QString>("proposed");
    // One page chosen: its name follows the report's title. The page numbers count from 1, so 3 is
    // the page that the test names at index 2.
    QTest::newRow("one customer") << "42 ROSSI MARIO" << QList<int>{3} << "Dichiarazione 42 ROSSI MARIO.pdf";
    // With more than one page, no single customer fits the file, so the title stands alone.
    QTest::newRow("several pages") << "42 ROSSI MARIO" << QList<int>{2, 3} << "Dichiarazione.pdf";
    QTest::newRow("unnamed page") << "" << QList<int>{3} << "Dichiarazione pagina 3.pdf";
    // Each slash, quote, colon and question mark becomes one dash, so the closing quote and the
    // colon after PINO give two in a row.
    QTest::newRow("characters no file takes") << "7 CONDOMINIO VIA ROMA 3/A \"IL PINO\": SCALA B?"
                                              << QList<int>{3} << "Dichiarazione 7 CONDOMINIO VIA ROMA 3-A -IL PINO-- SCALA B-.pdf";
    // The last dot of the name is dropped before ".pdf" is added, which would otherwise give
    // "S.N.C..pdf". The dots inside the name stay.
    QTest::newRow("trailing dots") << "8 BIANCHI S.N.C." << QList<int>{3} << "Dichiarazione 8 BIANCHI S.N.C.pdf";
}

void TestPreviewWindow::pdfFileNames()
{
    QFETCH(QString, pageName);
    QFETCH(QList<int>, pages);
    QFETCH(QString, proposed);
    PreparedReport r = previewtest::pagesNamed(customers);
    r.pages[2].name = pageName;
    PreviewWindow& w = open(r);
    pdfChoice_ = std::vector<int>(pages.begin(), pages.end());
    QTest::mouseClick(w.findChild<QWidget*>(QStringLiteral("pbPdf")), Qt::LeftButton);
    // Only the proposal is looked at: nextFile_ is left empty, so the test gives the window no
    // file to write to.
    QCOMPARE(proposed_, proposed);
}

void TestPreviewWindow::pdfPageLimit()
{
    // The writer lists all pages in one array, which PDF/A-1 caps at 8191 entries.
    PreparedReport r;
    // One page more than the limit. The pages are left empty, as their number alone has to cause
    // the refusal.
    r.pages.resize(8192);
    const QString path = dir_.filePath(QStringLiteral("long.pdf"));
    try {
        writePdf(r, path);
        // Reached only when writePdf did not throw, so a missing limit fails the test.
        QFAIL("8192 pages written");
    } catch (const std::runtime_error& e) {
        // The message also tells the user how to split the job: 8192 pages make a first file of
        // 1-8191 and a second with the one page left, 8192-8192.
        QCOMPARE(QString::fromUtf8(e.what()),
                 QStringLiteral("Un documento PDF/A contiene al massimo 8191 pagine, e ne sono state scelte 8192: "
                                "salvale in più file, uno per ogni elenco scritto in \"Pagine:\" nella finestra \"Salva "
                                "come PDF\": 1-8191, poi 8192-8192"));
    }
    QVERIFY(!QFile::exists(path));

    // Printed to a file from the print window: the same limit, in the print window's words.
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    std::vector<int> pages(8192);
    // Fills in 1 to 8192, as printPages is given page numbers counted from 1.
    std::iota(pages.begin(), pages.end(), 1);
    try {
        printPages(printer, r, pages);
        QFAIL("8192 pages printed to a file");
    } catch (const std::runtime_error& e) {
        QCOMPARE(QString::fromUtf8(e.what()),
                 QStringLiteral("Un documento PDF/A contiene al massimo 8191 pagine, e ne sono state scelte 8192: "
                                "stampale su più file, uno per ogni intervallo di pagine scelto nella finestra di "
                                "stampa: 1-8191, poi 8192-8192"));
    }
    QVERIFY(!QFile::exists(path));
}

void TestPreviewWindow::progressWindowSeesCancelInsideAPage()
{
    BuildProgressWindow progress(nullptr, QStringLiteral("Dichiarazione"));
    // Asked once before the cancel, to show that the window does not start out cancelled, which
    // would let the loop below pass at once.
    QVERIFY(progress.stillWanted());
    // A press of Cancel waits in the event queue while the build fills a page; the build's
    // frequent question lets it through within a fraction of a second.
    QMetaObject::invokeMethod(progress.dialog(), "cancel", Qt::QueuedConnection);
    // Queued, the cancel runs only when events are processed, and nothing in the loop but
    // stillWanted() can do that. The clock ends the loop after 5 seconds, so a window that never
    // looks at its events fails the test instead of hanging it.
    QElapsedTimer clock;
    clock.start();
    bool wanted = true;
    while (wanted && clock.elapsed() < 5000)
        wanted = progress.stillWanted();
    QVERIFY(!wanted);
    QVERIFY(progress.dialog()->wasCanceled());
}

// Creates the application object the widgets need and runs the tests. The moc file is included
// after it because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_MAIN(TestPreviewWindow)
#include "tst_preview_window.moc"

// "Stampa" from the main window: the default template over the customers, the progress window,
// the preview, and what happens without a template.

#include "app/ProgramFixture.h"

#include "preview/BuildProgressWindow.h"
#include "preview/PreviewWindow.h"
#include "report/FindText.h"
#include "report/PdfExport.h"
#include "report/PreparedReportFile.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPrinter>
#include <QScrollBar>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimer>
#include <QToolButton>

using namespace report;
using namespace preview;

namespace {

QString pageText(const PreparedPage& page)
{
    QStringList parts;
    for (const PageItem& item : page.items)
        if (const auto* t = std::get_if<TextItem>(&item))
            parts << t->text;
    return parts.join(u' ');
}

// Runs `steps` on the preview once it is the active modal window, then closes it. Returns
// after the action that opened it has returned; `opened` tells whether it appeared at all.
class PreviewDriver : public QObject {
public:
    explicit PreviewDriver(std::function<void(PreviewWindow&)> steps) : steps_(std::move(steps))
    {
        timer_.setInterval(10);
        connect(&timer_, &QTimer::timeout, this, [this] {
            if (++ticks_ > 2000) {   // 20 s: give up, close whatever is modal
                timer_.stop();
                if (auto* w = QApplication::activeModalWidget())
                    w->close();
                return;
            }
            auto* preview = qobject_cast<PreviewWindow*>(QApplication::activeModalWidget());
            if (!preview || !preview->isVisible())
                return;
            timer_.stop();
            opened = true;
            steps_(*preview);
            if (preview->isVisible())
                preview->reject();
        });
        timer_.start();
    }
    bool opened = false;

private:
    std::function<void(PreviewWindow&)> steps_;
    QTimer timer_;
    int ticks_ = 0;
};

// Everything a page holds, its name included, as bytes to compare.
QByteArray pageBytes(const PreparedPage& page)
{
    return encodePreparedReport(PreparedReport{QString(), {page}}) + page.name.toUtf8();
}

// The pages of the preview's report that stand in its view.
std::vector<int> pagesInSight(PreviewWindow& preview)
{
    PageView* view = preview.view();
    const QRectF seen(view->horizontalScrollBar()->value(), view->scrollY(), view->viewport()->width(),
                      view->viewport()->height());
    std::vector<int> pages;
    for (int p = 0; p < view->pageCount(); ++p)
        if (view->pageRect(p).intersects(seen))
            pages.push_back(p);
    return pages;
}

const QString templatePath = QStringLiteral(DIKELON_TEMPLATE);

// A PDF's text as pdftotext reads it, page by page.
QString pdfText(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return QStringLiteral("(pdftotext failed on %1)").arg(path);
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace

class TestPrintCommand : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void previewHasOnePagePerCustomer();
    void opensOnTheCurrentCustomersPageBuildingOnlyIt();
    void commandsGiveTheWholeBuildsPages();
    void cancelWhileExportingAllKeepsThePreview();
    void cancelAnywhereThenEveryCommand_data();
    void cancelAnywhereThenEveryCommand();
    void findBuildsOnlyThePageItStopsOn();
    void pageThatFailsLaterClosesThePreview();
    void missingTemplateGivesOneErrorAndNoPreview();
    void cancelShowsThePagesFinishedSoFar();
    void noCustomersShowsNothing();
    void secondPreviewKeepsTheScale();

private:
    std::unique_ptr<ProgramFixture> f_;
    QTemporaryDir out_;
    TListaClienti& startWith(int customers, const std::function<QByteArray(QByteArray)>& changeTemplate = {});
};

void TestPrintCommand::init()
{
    PreviewWindow::lastZoom() = Zoom{};
    f_ = std::make_unique<ProgramFixture>();
}

void TestPrintCommand::cleanup()
{
    BuildProgressWindow::onPage() = nullptr;
    BuildProgressWindow::onAsked() = nullptr;
    PreviewWindow::restoreDefaultSeams();
    PreviewWindow::readAheadPages() = 8;
    PreviewWindow::progressDelayMs() = 300;
    f_.reset();
}

TListaClienti& TestPrintCommand::startWith(int customers, const std::function<QByteArray(QByteArray)>& changeTemplate)
{
    std::vector<ClienteRow> rows;
    for (int i = 1; i <= customers; ++i)
        rows.push_back({i, QStringLiteral("Cliente %1").arg(i), QStringLiteral("Via Roma %1").arg(i),
                        QStringLiteral("Torino"), QStringLiteral("011 %1").arg(i)});
    f_->writeClienti(rows);
    f_->writeImpresa({{QStringLiteral("Impresa"), QStringLiteral("Gas Sicuro S.r.l.")},
                      {QStringLiteral("NumeroRegistro"), QStringLiteral("TO-12345")}});
    QFile source(templatePath);
    if (source.open(QIODevice::ReadOnly)) {
        const QByteArray xml = source.readAll();
        f_->writeFile(QStringLiteral("Moduli/Modula1.frf"), changeTemplate ? changeTemplate(xml) : xml);
    }
    return f_->start();
}

void TestPrintCommand::previewHasOnePagePerCustomer()
{
    TListaClienti& lista = startWith(3);
    QStringList texts, names;
    QString caption, label, pdfName;
    bool maximised = false;
    PreviewDriver driver([&](PreviewWindow& preview) {
        caption = preview.windowTitle();
        maximised = preview.windowState() & Qt::WindowMaximized;
        label = preview.findChild<QLabel*>(QStringLiteral("PageLabel"))->text();
        for (int p = 0; p < preview.pages().pageCount(); ++p) {
            texts << pageText(preview.pages().page(p));
            names << preview.pages().page(p).name;
        }
        pdfName = PreviewWindow::proposedPdfName(preview.pages(), {2});
    });
    QTest::mouseClick(lista.BtnStampa, Qt::LeftButton);
    QVERIFY(driver.opened);
    QCOMPARE(caption, QStringLiteral("Dichiarazione"));
    QVERIFY(maximised);
    QCOMPARE(label, QStringLiteral("Pagina 1 di 3"));
    QCOMPARE(texts.size(), 3);
    // Each page is named after its customer: the PDF of one page is offered under that name.
    QCOMPARE(names, (QStringList{"1 Cliente 1", "2 Cliente 2", "3 Cliente 3"}));
    QCOMPARE(pdfName, QStringLiteral("Dichiarazione 2 Cliente 2.pdf"));
    for (int i = 0; i < 3; ++i) {
        QVERIFY2(texts[i].contains(QStringLiteral("Cliente %1").arg(i + 1)), qPrintable(texts[i]));
        QVERIFY2(texts[i].contains(QStringLiteral("Gas Sicuro S.r.l.")), qPrintable(texts[i]));
        for (int other = 1; other <= 3; ++other)
            if (other != i + 1)
                QVERIFY(!texts[i].contains(QRegularExpression(QStringLiteral("\\bCliente %1\\b").arg(other))));
    }
    QCOMPARE(f_->errors, QStringList{});
}

// A long list: the preview opens on the customer the grid shows as current, and only the pages
// in sight are built; the cursor stays on that customer.
void TestPrintCommand::opensOnTheCurrentCustomersPageBuildingOnlyIt()
{
    TListaClienti& lista = startWith(100000);
    const int row = 76543;
    lista.GrigliaClienti->selectionModel()->setCurrentIndex(lista.SourceClienti.index(row, 0),
                                                             QItemSelectionModel::ClearAndSelect |
                                                                 QItemSelectionModel::Rows);
    QCOMPARE(lista.TabellaClienti.recNo(), row);
    PreviewWindow::readAheadPages() = 0;
    int current = -1, built = -1, builtBeforePaint = -1;
    std::vector<int> inSight;
    bool allInSightBuilt = false;
    QString label, text;
    PreviewDriver driver([&](PreviewWindow& preview) {
        builtBeforePaint = preview.pages().builtCount();
        preview.view()->viewport()->grab();   // paints what is in sight
        current = preview.currentPage();
        label = preview.findChild<QLabel*>(QStringLiteral("PageLabel"))->text();
        built = preview.pages().builtCount();
        inSight = pagesInSight(preview);
        allInSightBuilt = std::all_of(inSight.begin(), inSight.end(), [&](int p) { return preview.pages().isBuilt(p); });
        text = pageText(preview.pages().page(row));
    });
    QTest::mouseClick(lista.BtnStampa, Qt::LeftButton);
    QVERIFY(driver.opened);
    QCOMPARE(current, row);
    QCOMPARE(label, QStringLiteral("Pagina 76544 di 100000"));
    QVERIFY2(text.contains(QRegularExpression(QStringLiteral("\\bCliente 76544\\b"))), qPrintable(text));
    // One page before the view is painted; after, those in sight (here the one page) and no more.
    QCOMPARE(builtBeforePaint, 1);
    QVERIFY(allInSightBuilt);
    QCOMPARE(built, int(inSight.size()));
    QCOMPARE(inSight, std::vector<int>{row});
    QCOMPARE(lista.TabellaClienti.recNo(), row);
    QCOMPARE(lista.GrigliaClienti->currentIndex().row(), row);
    QCOMPARE(f_->errors, QStringList{});
}

// Going to the last page, printing a list of pages and saving every page as PDF build what they
// need, each page once, and give the pages a whole build gives.
void TestPrintCommand::commandsGiveTheWholeBuildsPages()
{
    TListaClienti& lista = startWith(12);
    lista.GrigliaClienti->selectionModel()->setCurrentIndex(
        lista.SourceClienti.index(4, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    PreviewWindow::readAheadPages() = 0;
    const QString printed = out_.filePath(QStringLiteral("printed.pdf"));
    const QString saved = out_.filePath(QStringLiteral("every page.pdf"));
    PreviewWindow::seams().printDialog = [&](QWidget*, QPrinter& printer, int) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(printed);
        printer.setPrintRange(QPrinter::PageRange);
        QPageRanges ranges;
        ranges.addRange(3, 3);
        ranges.addRange(7, 9);
        printer.setPageRanges(ranges);
        return true;
    };
    PreviewWindow::seams().hasPrinter = [] { return true; };
    PreviewWindow::seams().pdfPages = [](QWidget*, int count, int) {
        std::vector<int> all;
        for (int p = 1; p <= count; ++p)
            all.push_back(p);
        return std::optional(all);
    };
    PreviewWindow::seams().fileName = [&](QWidget*, PreviewSeams::FileKind, const QString&) { return saved; };
    QList<QList<int>> builtAfter;
    std::vector<QByteArray> pages;
    PreviewDriver driver([&](PreviewWindow& preview) {
        auto built = [&] {
            QList<int> list;
            for (int p = 0; p < preview.pages().pageCount(); ++p)
                if (preview.pages().isBuilt(p))
                    list << p + 1;
            return list;
        };
        builtAfter << built();
        preview.view()->goToPage(preview.pages().pageCount() - 1);
        preview.view()->viewport()->grab();
        builtAfter << built();
        QTest::mouseClick(preview.findChild<QWidget*>(QStringLiteral("pbPrint")), Qt::LeftButton);
        builtAfter << built();
        QTest::mouseClick(preview.findChild<QWidget*>(QStringLiteral("pbPdf")), Qt::LeftButton);
        builtAfter << built();
        for (int p = 0; p < preview.pages().pageCount(); ++p)
            pages.push_back(pageBytes(preview.pages().page(p)));
    });
    QTest::mouseClick(lista.BtnStampa, Qt::LeftButton);
    QVERIFY(driver.opened);
    QCOMPARE(f_->errors, QStringList{});
    QCOMPARE(builtAfter, (QList<QList<int>>{{5}, {5, 12}, {3, 5, 7, 8, 9, 12}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}}));
    QVERIFY(QFileInfo(printed).size() > 0);
    QVERIFY(QFileInfo(saved).size() > 0);
    QCOMPARE(lista.TabellaClienti.recNo(), 4);

    QVERIFY(lista.Report.PrepareReport());
    const auto& whole = lista.Report.preparedReport().pages;
    QCOMPARE(whole.size(), pages.size());
    for (std::size_t p = 0; p < whole.size(); ++p)
        QCOMPARE(pages[p], pageBytes(whole[p]));
}

// Saving every page as PDF shows the progress window while the pages are built; its Cancel stops
// the saving, and the preview stays with the pages built so far.
void TestPrintCommand::cancelWhileExportingAllKeepsThePreview()
{
    TListaClienti& lista = startWith(40);
    PreviewWindow::readAheadPages() = 0;
    PreviewWindow::progressDelayMs() = 0;
    const QString saved = out_.filePath(QStringLiteral("all.pdf"));
    PreviewWindow::seams().pdfPages = [](QWidget*, int count, int) {
        std::vector<int> all;
        for (int p = 1; p <= count; ++p)
            all.push_back(p);
        return std::optional(all);
    };
    PreviewWindow::seams().fileName = [&](QWidget*, PreviewSeams::FileKind, const QString&) { return saved; };
    bool progressModal = false;
    BuildProgressWindow::onPage() = [&](BuildProgressWindow& progress, int pagesSoFar) {
        if (pagesSoFar != 2)
            return;
        progressModal = progress.dialog()->isVisible() && progress.dialog()->isModal();
        QTest::mouseClick(progress.dialog()->findChild<QPushButton*>(), Qt::LeftButton);
    };
    int built = 0;
    bool stillOpen = false;
    PreviewDriver driver([&](PreviewWindow& preview) {
        QTest::mouseClick(preview.findChild<QWidget*>(QStringLiteral("pbPdf")), Qt::LeftButton);
        built = preview.pages().builtCount();
        stillOpen = preview.isVisible();
    });
    QTest::mouseClick(lista.BtnStampa, Qt::LeftButton);
    QVERIFY(driver.opened);
    QVERIFY(progressModal);
    QVERIFY(stillOpen);
    QCOMPARE(built, 3);   // the first page, and two more before the Cancel
    QVERIFY(!QFile::exists(saved));
    QCOMPARE(f_->errors, QStringList{});
}

void TestPrintCommand::cancelAnywhereThenEveryCommand_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("moment");   // the build's question, from the first, that meets "Annulla"
    // Moments drawn once, at random, over the first pages of each command's build (about 150
    // questions a page), then kept so that a failure can be replayed.
    QRandomGenerator random(20261218);
    for (const char* command : {"Trova", "Salva come PDF", "Stampa"})
        for (int i = 0; i < 4; ++i) {
            const int moment = i == 0 ? 1 : int(random.bounded(2, 900));
            QTest::addRow("%s, question %d", command, moment) << QString::fromLatin1(command) << moment;
        }
}

// "Annulla" pressed at any moment while pages are built, inside a page or between two, in a
// search, a PDF of every page or printing: the preview stays, and every command afterwards
// works and gives the pages of a build that was never cancelled.
void TestPrintCommand::cancelAnywhereThenEveryCommand()
{
    QFETCH(QString, command);
    QFETCH(int, moment);
    TListaClienti& lista = startWith(12);
    PreviewWindow::readAheadPages() = 0;
    PreviewWindow::progressDelayMs() = 0;
    const QString printed = out_.filePath(QStringLiteral("printed.pdf"));
    const QString saved = out_.filePath(QStringLiteral("saved.pdf"));
    PreviewWindow::seams().printDialog = [&](QWidget*, QPrinter& printer, int) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(printed);
        printer.setPrintRange(QPrinter::AllPages);
        return true;
    };
    PreviewWindow::seams().hasPrinter = [] { return true; };
    PreviewWindow::seams().pdfPages = [](QWidget*, int count, int) {
        std::vector<int> all;
        for (int p = 1; p <= count; ++p)
            all.push_back(p);
        return std::optional(all);
    };
    PreviewWindow::seams().fileName = [&](QWidget*, PreviewSeams::FileKind, const QString&) { return saved; };
    int asked = 0;
    bool cancelled = false;
    BuildProgressWindow::onAsked() = [&](BuildProgressWindow& progress) {
        if (++asked == moment) {
            QTest::mouseClick(progress.dialog()->findChild<QPushButton*>(), Qt::LeftButton);
            cancelled = progress.dialog()->wasCanceled();
        }
    };
    const QString lastCustomer = QStringLiteral("Cliente 12");
    bool stillOpen = false, found = false;
    int foundOn = -1;
    std::vector<QByteArray> pages;
    PreviewDriver driver([&](PreviewWindow& preview) {
        auto click = [&](const char* button) { QTest::mouseClick(preview.findChild<QWidget*>(QLatin1String(button)), Qt::LeftButton); };
        if (command == QLatin1String("Trova"))
            preview.find(lastCustomer, Qt::CaseSensitive, true);
        else
            click(command == QLatin1String("Stampa") ? "pbPrint" : "pbPdf");
        BuildProgressWindow::onAsked() = nullptr;
        QFile::remove(saved);
        QFile::remove(printed);
        // Every command again, each building what the cancel left unbuilt.
        found = preview.find(lastCustomer, Qt::CaseSensitive, true);
        foundOn = preview.currentPage();
        click("pbPdf");
        click("pbPrint");
        for (int p = 0; p < preview.pages().pageCount(); ++p) {
            preview.view()->goToPage(p);
            preview.view()->viewport()->grab();
            pages.push_back(pageBytes(preview.pages().page(p)));
        }
        stillOpen = preview.isVisible();
    });
    QTest::mouseClick(lista.BtnStampa, Qt::LeftButton);
    QVERIFY(driver.opened);
    QVERIFY2(cancelled, qPrintable(QStringLiteral("the build asked %1 times").arg(asked)));
    QCOMPARE(f_->errors, QStringList{});
    QVERIFY(stillOpen);
    QVERIFY(found);
    QCOMPARE(foundOn, 11);

    QVERIFY(lista.Report.PrepareReport());
    const PreparedReport& whole = lista.Report.preparedReport();
    QCOMPARE(pages.size(), whole.pages.size());
    for (std::size_t p = 0; p < pages.size(); ++p)
        QVERIFY2(pages[p] == pageBytes(whole.pages[p]), qPrintable(QStringLiteral("page %1").arg(p + 1)));
    const QString reference = out_.filePath(QStringLiteral("whole.pdf"));
    writePdf(whole, reference);
    const QString text = pdfText(reference);
    QVERIFY(text.contains(lastCustomer));
    QCOMPARE(pdfText(saved), text);
    QCOMPARE(pdfText(printed), text);
}

// "Trova" reads the pages it passes as text alone and builds only the page it stops on: it finds
// what a search through the whole build finds, from the first page and on from a hit, and the
// preview then holds that page and the one in sight.
void TestPrintCommand::findBuildsOnlyThePageItStopsOn()
{
    TListaClienti& lista = startWith(300);
    PreviewWindow::readAheadPages() = 0;
    struct Search {
        QString text;
        Qt::CaseSensitivity cs;
        bool fromFirst;
    };
    const std::vector<Search> searches{
        {QStringLiteral("Cliente 250"), Qt::CaseSensitive, true},      // one customer's page
        {QStringLiteral("via roma 77"), Qt::CaseInsensitive, true},    // case folded
        {QStringLiteral("Via Roma 29"), Qt::CaseSensitive, false},     // on from the hit: 290 to 299
        {QStringLiteral("Gas Sicuro"), Qt::CaseSensitive, false},      // the firm, on every page
        {QStringLiteral("Cliente 3000"), Qt::CaseSensitive, true},     // nowhere
    };
    std::vector<std::optional<TextHit>> hits;
    std::vector<int> built;
    PreviewDriver driver([&](PreviewWindow& preview) {
        for (const Search& s : searches) {
            const int before = preview.pages().builtCount();
            preview.find(s.text, s.cs, s.fromFirst);
            hits.push_back(preview.view()->highlight());
            built.push_back(preview.pages().builtCount() - before);
        }
    });
    QTest::mouseClick(lista.BtnStampa, Qt::LeftButton);
    QVERIFY(driver.opened);
    QCOMPARE(int(hits.size()), int(searches.size()));

    QVERIFY(lista.Report.PrepareReport());
    const PreparedReport& whole = lista.Report.preparedReport();
    TextHit from{0, 0};
    for (std::size_t i = 0; i < searches.size(); ++i) {
        if (searches[i].fromFirst)
            from = {0, 0};
        const std::optional<TextHit> expected = findText(whole, searches[i].text, searches[i].cs, from);
        QVERIFY2(hits[i].has_value() == expected.has_value(), qPrintable(searches[i].text));
        if (expected) {
            QCOMPARE(hits[i]->page, expected->page);
            QCOMPARE(hits[i]->item, expected->item);
            from = {expected->page, expected->item + 1};
        }
        QVERIFY2(built[i] <= 2, qPrintable(QStringLiteral("%1: %2 pages built").arg(searches[i].text).arg(built[i])));
    }
    QCOMPARE(hits[0]->page, 249);
    QCOMPARE(hits[2]->page, 289);
}


// A page that cannot be built, reached after the preview opened: the engine's error box, once,
// and the preview closes as after a build that fails before it.
void TestPrintCommand::pageThatFailsLaterClosesThePreview()
{
    // The declaration with a text that repeats the customer's name 1 100 times: too long for a
    // name of 96 characters, not for the others.
    TListaClienti& lista = startWith(5, [](QByteArray xml) {
        return xml.replace("<!-- Heading -->",
                           "<text x=\"0\" y=\"0\" width=\"1\" height=\"1\">" + QByteArray("[Denominazione]").repeated(1100) +
                               "</text>");
    });
    lista.TabellaClienti.goTo(2);
    lista.TabellaClienti.edit();
    lista.TabellaClienti.fieldByName("Denominazione").setAsString(std::string(96, 'W'));
    lista.TabellaClienti.post();
    lista.TabellaClienti.goTo(0);
    PreviewWindow::readAheadPages() = 0;
    bool closed = false;
    int shownOn = -1;
    PreviewDriver driver([&](PreviewWindow& preview) {
        shownOn = preview.currentPage();
        preview.view()->goToPage(2);
        preview.view()->viewport()->grab();
        QTRY_VERIFY(!preview.isVisible());
        closed = true;
    });
    QTest::mouseClick(lista.BtnStampa, Qt::LeftButton);
    QVERIFY(driver.opened);
    QCOMPARE(shownOn, 0);
    QVERIFY(closed);
    QCOMPARE(f_->errors.size(), 1);
    QVERIFY2(f_->errors[0].contains(QStringLiteral("a text longer than 100000 characters")), qPrintable(f_->errors[0]));
    QCOMPARE(lista.TabellaClienti.recNo(), 0);
}

void TestPrintCommand::missingTemplateGivesOneErrorAndNoPreview()
{
    TListaClienti& lista = startWith(2);
    QVERIFY(QFile::remove(f_->path(QStringLiteral("Moduli/Modula1.frf"))));
    bool progressShown = false;
    BuildProgressWindow::onPage() = [&](BuildProgressWindow&, int) { progressShown = true; };
    PreviewDriver driver([](PreviewWindow&) {});
    QTest::mouseClick(lista.BtnStampa, Qt::LeftButton);
    QTRY_COMPARE(f_->errors,
                 QStringList{QStringLiteral("Cannot open file %1.").arg(f_->path(QStringLiteral("Moduli/Modula1.frf")))});
    // The click ran the command to its end; what it queued runs now.
    QCoreApplication::sendPostedEvents();
    QVERIFY(!driver.opened);
    QVERIFY(!progressShown);
    QCOMPARE(f_->errors.size(), 1);
}

// A template whose pages cannot be told from the rows (here: a summary after the last row) is
// built whole before the preview, with the progress window.
void TestPrintCommand::cancelShowsThePagesFinishedSoFar()
{
    TListaClienti& lista = startWith(6, [](QByteArray xml) {
        return xml.replace("</page>", "<band kind=\"ReportSummary\" height=\"0\"/></page>");
    });
    QString progressLabel;
    bool progressModal = false;
    BuildProgressWindow::onPage() = [&](BuildProgressWindow& progress, int pagesSoFar) {
        if (pagesSoFar != 2)
            return;
        QProgressDialog* dialog = progress.dialog();
        progressModal = dialog->isVisible() && dialog->isModal();
        progressLabel = dialog->labelText();
        QTest::mouseClick(dialog->findChild<QPushButton*>(), Qt::LeftButton);
    };
    QStringList texts;
    PreviewDriver driver([&](PreviewWindow& preview) {
        for (int p = 0; p < preview.pages().pageCount(); ++p)
            texts << pageText(preview.pages().page(p));
    });
    QTest::mouseClick(lista.BtnStampa, Qt::LeftButton);
    QVERIFY(progressModal);
    QVERIFY2(progressLabel.startsWith(QStringLiteral("Preparazione della pagina ")), qPrintable(progressLabel));
    QVERIFY(driver.opened);
    QCOMPARE(texts.size(), 2);
    QVERIFY(texts[0].contains(QStringLiteral("Cliente 1")));
    QVERIFY(texts[1].contains(QStringLiteral("Cliente 2")));
    QCOMPARE(f_->errors, QStringList{});
}

void TestPrintCommand::noCustomersShowsNothing()
{
    TListaClienti& lista = startWith(0);
    PreviewDriver driver([](PreviewWindow&) {});
    QTest::mouseClick(lista.BtnStampa, Qt::LeftButton);
    QCoreApplication::sendPostedEvents();
    QVERIFY(!driver.opened);
    QCOMPARE(f_->errors, QStringList{});
}

void TestPrintCommand::secondPreviewKeepsTheScale()
{
    TListaClienti& lista = startWith(2);
    Zoom first, second;
    {
        PreviewDriver driver([&](PreviewWindow& preview) {
            first = preview.zoom();
            preview.findChild<QAction*>(QStringLiteral("Zoom200"))->trigger();
        });
        QTest::mouseClick(lista.BtnStampa, Qt::LeftButton);
        QVERIFY(driver.opened);
    }
    {
        PreviewDriver driver([&](PreviewWindow& preview) { second = preview.zoom(); });
        QTest::mouseClick(lista.BtnStampa, Qt::LeftButton);
        QVERIFY(driver.opened);
    }
    QCOMPARE(first, (Zoom{Zoom::Percent, 100}));
    QCOMPARE(second, (Zoom{Zoom::Percent, 200}));
}

QTEST_MAIN(TestPrintCommand)
#include "tst_print_command.moc"

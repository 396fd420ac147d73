// "Stampa" from the main window: the default template over the customers, the progress window,
// the preview, and what happens without a template.

#include "app/ProgramFixture.h"

#include "preview/BuildProgressWindow.h"
#include "preview/PreviewWindow.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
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

const QString templatePath = QStringLiteral(DIKELON_TEMPLATE);

} // namespace

class TestPrintCommand : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void previewHasOnePagePerCustomer();
    void missingTemplateGivesOneErrorAndNoPreview();
    void cancelShowsThePagesFinishedSoFar();
    void noCustomersShowsNothing();
    void secondPreviewKeepsTheScale();

private:
    std::unique_ptr<ProgramFixture> f_;
    TListaClienti& startWith(int customers);
};

void TestPrintCommand::init()
{
    PreviewWindow::lastZoom() = Zoom{};
    f_ = std::make_unique<ProgramFixture>();
}

void TestPrintCommand::cleanup()
{
    BuildProgressWindow::onPage() = nullptr;
    f_.reset();
}

TListaClienti& TestPrintCommand::startWith(int customers)
{
    std::vector<ClienteRow> rows;
    for (int i = 1; i <= customers; ++i)
        rows.push_back({i, QStringLiteral("Cliente %1").arg(i), QStringLiteral("Via Roma %1").arg(i),
                        QStringLiteral("Torino"), QStringLiteral("011 %1").arg(i)});
    f_->writeClienti(rows);
    f_->writeImpresa({{QStringLiteral("Impresa"), QStringLiteral("Gas Sicuro S.r.l.")},
                      {QStringLiteral("NumeroRegistro"), QStringLiteral("TO-12345")}});
    QFile source(templatePath);
    if (source.open(QIODevice::ReadOnly))
        f_->writeFile(QStringLiteral("Moduli/Modula1.frf"), source.readAll());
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
        for (const PreparedPage& page : preview.pages().pages) {
            texts << pageText(page);
            names << page.name;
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

void TestPrintCommand::cancelShowsThePagesFinishedSoFar()
{
    TListaClienti& lista = startWith(6);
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
        for (const PreparedPage& page : preview.pages().pages)
            texts << pageText(page);
    });
    QTest::mouseClick(lista.BtnStampa, Qt::LeftButton);
    QVERIFY(progressModal);
    QCOMPARE(progressLabel, QStringLiteral("Preparazione della pagina 3"));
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

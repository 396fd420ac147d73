// "PDF firmato…" in the preview, through the signing dialog as a user fills it in: a certificate
// file and a SoftHSM token sign the chosen pages into a PDF/A that pdfsig reports valid; every
// refusal goes to the error box and leaves the file that stood there; the certificate list greys
// out what cannot sign; the choices are remembered and the PIN is not.

#include "PdfAChecks.h"
#include "PdfWords.h"
#include "SigningLab.h"
#include "TimestampServer.h"

#include "preview/PreviewWindow.h"
#include "preview/SigningDialog.h"
#include "sign/SigningKey.h"
#include "ui/ErrorBox.h"

#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <functional>
#include <memory>

using namespace report;
using namespace sign;
using namespace preview;

namespace {

// Declarations of three customers, each with its place and the room for the signer's line.
PreparedReport declarations()
{
    // The two lists are paired by index, so page 3 is VERDI ANNA in Rimini and page 1 is ROSSI
    // MARIO in Forlì. Tests that choose pages 3 and 1 rely on each customer and place being
    // different.
    const QStringList customers{"ROSSI MARIO", "BIANCHI LUCA", "VERDI ANNA"};
    const QStringList places{QStringLiteral("Forlì"), QStringLiteral("Cesena"), QStringLiteral("Rimini")};
    PreparedReport r;
    r.title = QStringLiteral("Dichiarazione");
    for (int i = 0; i < 3; ++i) {
        PreparedPage page;
        TextItem title;
        title.box = QRectF(20, 20, 170, 10);
        title.text = QStringLiteral("Pagina %1 %2").arg(i + 1).arg(customers[i]);
        page.items.emplace_back(title);
        TextItem line;
        line.box = QRectF(20, 260, 150, 6);
        line.pointSize = 9;
        // The mark is the item's whole text. On a signed page the tests expect the "Firmato
        // digitalmente da…" line, so an item without the mark would leave nothing for them to
        // find.
        line.text = QString(QChar(signatureMark));
        page.items.emplace_back(line);
        page.name = QStringLiteral("%1 %2").arg(i + 1).arg(customers[i]);
        page.place = places[i];
        r.pages.push_back(std::move(page));
    }
    return r;
}

// A file that cannot be opened reads as empty, so a file that has vanished fails the comparison
// with its expected content.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Looks up by object name and by class: a widget of another class under the same name counts as
// not found. The warning logs the name before the null pointer goes back to the caller.
template <class T>
T* child(QWidget& parent, const char* name)
{
    T* w = parent.findChild<T*>(QString::fromLatin1(name));
    if (!w)
        qWarning("no %s", name);
    return w;
}

void click(QWidget* w)
{
    QTest::mouseClick(w, Qt::LeftButton);
}

} // namespace

// One lab serves the whole run, while the preview window, the recorded answers and the remembered
// settings start afresh for each data row. init() replaces the file choosers, the page chooser and
// the error box with recorders, so a test drives only the signing dialog and then reads what was
// asked, what was shown and what was written.
class TestSignedPdf : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase() { lab_.reset(); }

    void signsFromThePreview_data();
    void signsFromThePreview();
    void refusalsWriteNothing_data();
    void refusalsWriteNothing();
    void signsAfterAWrongPinTypedAgain();
    void certificateListGreysOutWhatCannotSign();

private:
    // Presses "PDF firmato…" and runs `steps` on the signing dialog inside its own event loop;
    // a dialog the steps leave open is cancelled. False when no signing dialog opened.
    bool signFromPreview(const std::function<void(SigningDialog&)>& steps);
    // Fills in the dialog: the source ("file:<p12 name>" or "token:<module>"), the secret, and
    // the timestamp service; then presses "Firma".
    void fillIn(SigningDialog& dialog, const QString& source, const QString& secret, const QString& timestamp = {});

    // Made in initTestCase and shared by all tests. The settings folder and each row's directory
    // lie under its path.
    std::unique_ptr<SigningLab> lab_;
    QString dir_;
    // The text of each error box since init(), in order; a refusal is expected to add exactly one.
    QStringList errors_;
    // The answer of the replaced file chooser for any kind other than opening a certificate or a
    // module.
    QString nextFile_;
    // The name the program last proposed when it asked where to save; still empty if it never
    // asked.
    QString proposed_;
    // The kinds of file asked for, in order, so a test can tell whether the signing got as far as
    // choosing a file to write.
    QList<PreviewSeams::FileKind> asked_;
    PreparedReport report_;
    std::unique_ptr<PreviewWindow> preview_;
};

void TestSignedPdf::initTestCase()
{
    // The timestamp tests talk to 127.0.0.1. A proxy taken from the environment could catch those
    // requests, and both spellings of each variable are in use.
    for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        qunsetenv(v);
    // An exception must not leave a slot. Turned into a failure here, it makes Qt Test skip the
    // tests that need the lab.
    try {
        lab_ = std::make_unique<SigningLab>();
        // Only the certificate list test looks for this one: it is the row with id "04", shown as
        // expired.
        lab_->addToToken("expired", "04");
    } catch (const std::exception& e) {
        QFAIL(e.what());
    }
    // The test's own settings, never the user's.
    QCoreApplication::setApplicationName(QStringLiteral("Dikelon"));
    // Both formats are redirected before the first settings object is made, because setPath does
    // not move objects that already exist.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, lab_->path("settings"));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, lab_->path("settings"));
    report_ = declarations();
}

void TestSignedPdf::init()
{
    // The dialog remembers its choices between runs. Without this a row would start from the
    // source, module and timestamp address of the row before, and fillIn types into fields it
    // expects to be empty.
    signingSettings()->clear();
    errors_.clear();
    asked_.clear();
    proposed_.clear();
    // A directory for each row, so that the listing of its files shows only what this row wrote.
    // The row "certificate file" gives "signsFromThePreview-certificate_file"; a test without rows
    // has no tag and gives its function name alone.
    dir_ = lab_->path(QString::fromLatin1(QTest::currentDataTag()).isEmpty()
                          ? QString::fromLatin1(QTest::currentTestFunction())
                          : QStringLiteral("%1-%2").arg(QTest::currentTestFunction(), QTest::currentDataTag()).replace(' ', '_'));
    QDir().mkpath(dir_);
    nextFile_ = dir_ + "/Dichiarazione.pdf";
    PreviewSeams& seams = PreviewWindow::seams();
    seams.hasPrinter = [] { return false; };
    // Out of page order on purpose: the result must begin with page 3, and the place offered must
    // be that of page 3, not of the first page in the report.
    seams.signedPdfPages = [](QWidget*, int, int) { return std::optional<std::vector<int>>(std::vector<int>{3, 1}); };
    seams.fileName = [this](QWidget*, PreviewSeams::FileKind kind, const QString& proposed) {
        asked_ << kind;
        // The first two kinds hand back what the dialog proposes, so a test chooses a file by
        // writing its name in the field beforehand. Saving ignores the proposal, keeps it for
        // checking and answers with the path in this row's directory.
        switch (kind) {
        case PreviewSeams::FileKind::OpenCertificate:
            return lab_->path(proposed);   // the test puts the file's name in the field first
        case PreviewSeams::FileKind::OpenPkcs11Module:
            return proposed;
        default:
            proposed_ = proposed;
            return nextFile_;
        }
    };
    // Like the file chooser above, this captures the test object, so cleanup() has to take it out
    // again.
    ui::setErrorBoxInterceptor([this](const QString& shown) { errors_ << shown; });
    preview_ = std::make_unique<PreviewWindow>(report_);
    preview_->show();
    QVERIFY(QTest::qWaitForWindowExposed(preview_.get()));
}

void TestSignedPdf::cleanup()
{
    // The window goes first, while the replaced choosers and error box are still in place for
    // anything it does on closing.
    preview_.reset();
    PreviewWindow::restoreDefaultSeams();
    ui::setErrorBoxInterceptor({});
}

// The click on the button does not return while the dialog is open, so the steps cannot simply
// follow it. A timer started beforehand ticks inside the dialog's event loop, finds the dialog and
// runs the steps there. The lambda refers to local variables, which stay valid because the timer
// is destroyed with them on return.
bool TestSignedPdf::signFromPreview(const std::function<void(SigningDialog&)>& steps)
{
    bool opened = false;
    QTimer driver;
    driver.setInterval(10);
    connect(&driver, &QTimer::timeout, this, [&] {
        auto* dialog = qobject_cast<SigningDialog*>(QApplication::activeModalWidget());
        // Until the signing dialog is the active modal window and visible, a tick does nothing and
        // the next one looks again.
        if (!dialog || !dialog->isVisible())
            return;
        // Stopped before the steps run: they process events themselves, and another tick would
        // start them a second time on the same dialog.
        driver.stop();
        opened = true;
        steps(*dialog);
        // Steps that end early, through a refusal or a failed check, leave the dialog open.
        // Without the reject the click below would never return.
        if (dialog->isVisible())
            dialog->reject();
    });
    driver.start();
    // Returns once the dialog has closed and the signing that follows it is over. If no dialog
    // opened it comes back with `opened` still false.
    click(preview_->findChild<QWidget*>(QStringLiteral("pbSignedPdf")));
    return opened;
}

void TestSignedPdf::fillIn(SigningDialog& dialog, const QString& source, const QString& secret, const QString& timestamp)
{
    // Splits at the first colon only: "file:signer.p12" gives "file" and "signer.p12", and a
    // module path that has a colon of its own stays whole. A check that fails in this method
    // returns from here alone; the test is marked failed but its caller goes on.
    const QString kind = source.section(':', 0, 0), what = source.section(':', 1);
    if (kind == "file") {
        click(child<QRadioButton>(dialog, "SourceFile"));
        // The file chooser answers with the lab's file of this name.
        child<QLineEdit>(dialog, "CertificateFile")->setText(what);
        // Replaces the bare name in the field with the full path in the lab, the form in which the
        // next dialog is expected to offer it again.
        click(child<QPushButton>(dialog, "BrowseFile"));
    } else {
        click(child<QRadioButton>(dialog, "SourceToken"));
        child<QLineEdit>(dialog, "Pkcs11Module")->setText(what);
        click(child<QPushButton>(dialog, "BrowseModule"));   // chosen: the list is read again
    }
    QLineEdit* secretEdit = child<QLineEdit>(dialog, "Secret");
    QCOMPARE(secretEdit->echoMode(), QLineEdit::Password);
    // Typed key by key and added to what the field holds, so the field has to be empty at this
    // point. An empty secret or timestamp types nothing.
    QTest::keyClicks(secretEdit, secret);
    QTest::keyClicks(child<QLineEdit>(dialog, "TimestampUrl"), timestamp);
    // By the time this returns the attempt is over and the dialog may have closed. It still
    // exists, because the steps run inside its event loop, so its fields can be read below.
    click(child<QPushButton>(dialog, "SignButton"));
    // Whatever came of it, the secret is out of the field, and out of its undo history.
    QCOMPARE(secretEdit->text(), QString());
    // In a password echo mode undo only clears the line, so the check would pass even with the
    // secret still in the history. In normal mode undo really steps back to earlier text.
    secretEdit->setEchoMode(QLineEdit::Normal);
    secretEdit->undo();
    QCOMPARE(secretEdit->text(), QString());
    secretEdit->setEchoMode(QLineEdit::Password);
}

void TestSignedPdf::signsFromThePreview_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("secret");
    QTest::addColumn<bool>("timestamp");
    // The two rows cover both sources of the key and, between them, signing with and without a
    // timestamp.
    QTest::newRow("certificate file") << "file:signer.p12" << QString::fromLatin1(SigningLab::password) << false;
    QTest::newRow("SoftHSM token, timestamped") << QStringLiteral("token:%1").arg(SigningLab::softHsmModule)
                                               << QString::fromLatin1(SigningLab::pin) << true;
}

void TestSignedPdf::signsFromThePreview()
{
    QFETCH(QString, source);
    QFETCH(QString, secret);
    QFETCH(bool, timestamp);
    // Running in both rows, so that the row without a timestamp can show that no request was made.
    TimestampServer tsa(*lab_);
    const QString tsaUrl = timestamp ? tsa.url() : QString();
    QString place;
    QVERIFY(signFromPreview([&](SigningDialog& dialog) {
        place = child<QLineEdit>(dialog, "Place")->text();
        QCOMPARE(child<QLineEdit>(dialog, "Reason")->text(), QStringLiteral("Dichiarazione di conformità"));
        fillIn(dialog, source, secret, tsaUrl);
    }));
    QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
    // The place of the first page chosen; the file's name as for the unsigned PDF.
    QCOMPARE(place, QStringLiteral("Rimini"));
    QCOMPARE(proposed_, QStringLiteral("Dichiarazione firmata.pdf"));
    QCOMPARE(asked_.last(), PreviewSeams::FileKind::SaveSignedPdf);
    // One request although two pages are signed: the signature covers the document, not each page.
    QCOMPARE(tsa.requests, timestamp ? 1 : 0);

    QCOMPARE(lab_->signatureProblems(nextFile_), QString());
    const QByteArray bytes = readFile(nextFile_);
    QCOMPARE(pdfa::problems(bytes), QStringList());
    const QHash<QString, QString> entries = pdfa::signatureEntries(bytes);
    QCOMPARE(entries.value("/Location"), QStringLiteral("Rimini"));
    QCOMPARE(entries.value("/Reason"), QStringLiteral("Dichiarazione di conformità"));
    // The chosen pages in their order, each with the signer's line.
    const std::vector<PdfPage> pages = pdfWords(nextFile_);
    QCOMPARE(int(pages.size()), 2);
    // Built from the certificate's holder and today's date, which the signed pages must show in
    // place of the mark.
    const QString line = QStringLiteral("Firmato digitalmente da MARIO ROSSI il %1")
                             .arg(QDate::currentDate().toString(QStringLiteral("dd/MM/yyyy")));
    for (int i = 0; i < 2; ++i) {
        QStringList words;
        for (const PdfWord& w : pages[std::size_t(i)])
            words << w.text;
        // Joined with single spaces, so the comparison depends on the order of the words and not
        // on their spacing on the page.
        const QString text = words.join(' ');
        QVERIFY2(text.startsWith(i == 0 ? "Pagina 3 VERDI ANNA" : "Pagina 1 ROSSI MARIO"), qPrintable(text));
        QVERIFY2(text.contains(line), qPrintable(text));
    }
    // Hidden files are listed too, so a temporary file left beside the result makes this fail.
    QCOMPARE(QDir(dir_).entryList(QDir::Files | QDir::Hidden), QStringList{"Dichiarazione.pdf"});

    // The next dialog offers the same choices, with the PIN or password to type again; the
    // settings hold no secret.
    SigningDialog again(QString{});
    const bool file = source.startsWith("file:");
    QVERIFY(child<QRadioButton>(again, file ? "SourceFile" : "SourceToken")->isChecked());
    if (file) {
        QCOMPARE(child<QLineEdit>(again, "CertificateFile")->text(), lab_->p12());
    } else {
        QCOMPARE(child<QLineEdit>(again, "Pkcs11Module")->text(), QString::fromLatin1(SigningLab::softHsmModule));
        QTreeWidgetItem* current = child<QTreeWidget>(again, "Certificates")->currentItem();
        QVERIFY(current);
        // "01" is the id of the signer's certificate on the token. The list has to come back with
        // that row current, not merely with the same module.
        QCOMPARE(current->data(0, Qt::UserRole).toString(), QStringLiteral("01"));
    }
    QCOMPARE(child<QLineEdit>(again, "TimestampUrl")->text(), tsaUrl);
    QCOMPARE(child<QLineEdit>(again, "Secret")->text(), QString());
    const std::unique_ptr<QSettings> settings = signingSettings();
    // Written out first, because the file is read directly below and not through QSettings.
    settings->sync();
    QVERIFY2(settings->fileName().startsWith(lab_->path("settings")), qPrintable(settings->fileName()));
    const QByteArray written = readFile(settings->fileName());
    // Shows that the file read is the one the dialog wrote. On an empty or wrong file the search
    // for the password below would pass without proving anything.
    QVERIFY2(written.contains("[Firma]"), written.constData());
    // Compares whole values with this row's secret. The search of the raw bytes after it would
    // also find the file's password inside a longer value.
    for (const QString& key : settings->allKeys())
        QVERIFY2(settings->value(key).toString() != secret, qPrintable(key));
    QVERIFY(!written.contains(SigningLab::password));
}

void TestSignedPdf::refusalsWriteNothing_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("secret");
    QTest::addColumn<QString>("timestamp");
    QTest::addColumn<QString>("message");
    // Messages in these rows are fragments looked for in the error box, since the full text may go
    // on with a date or a port that changes from run to run.
    const QString token = QStringLiteral("token:%1").arg(SigningLab::softHsmModule);
    QTest::newRow("wrong password") << "file:signer.p12" << "sbagliata" << ""
                                    << "Password errata per il file del certificato signer.p12.";
    QTest::newRow("wrong PIN") << token << "0000" << "" << "PIN errato";
    QTest::newRow("no PIN") << token << "" << "" << "Scrivi il PIN della smart card: un PIN vuoto non viene provato";
    QTest::newRow("expired certificate file") << "file:expired.p12" << SigningLab::password << ""
                                              << "Il certificato di MARIO ROSSI (RSSMRA80A01H501U) è scaduto il";
    QTest::newRow("missing module") << "token:/nonexistent/libcard.so" << "1234" << ""
                                    << "Modulo PKCS#11 non trovato: /nonexistent/libcard.so";
    QTest::newRow("timestamp address not http") << "file:signer.p12" << SigningLab::password << "ftp://tsa.example"
                                                << "L'indirizzo del servizio di marca temporale ftp://tsa.example non è valido";
    // "closed" is not an address: the test replaces it with a local one that refuses connections.
    QTest::newRow("timestamp service unreachable") << "file:signer.p12" << SigningLab::password << "closed"
                                                   << "Il servizio di marca temporale http://127.0.0.1:";
}

void TestSignedPdf::refusalsWriteNothing()
{
    QFETCH(QString, source);
    QFETCH(QString, secret);
    QFETCH(QString, timestamp);
    QFETCH(QString, message);
    if (timestamp == "closed") {
        // The system picks a free port, and the server's end of scope closes it again. The address
        // keeps the number, so connecting to it is refused at once instead of waiting for a
        // timeout.
        QTcpServer closed;   // a port nobody listens on any more
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        timestamp = QStringLiteral("http://127.0.0.1:%1/tsa").arg(closed.serverPort());
    }
    // A file already stands where the signed one would go, so the test can tell a refusal that
    // leaves it alone from one that empties or removes it.
    QFile old(nextFile_);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("the old file");
    old.close();

    bool stayedOpen = false;
    QVERIFY(signFromPreview([&](SigningDialog& dialog) {
        fillIn(dialog, source, secret, timestamp);
        // Has to be read inside the steps: signFromPreview cancels a dialog left open, and
        // afterwards it is closed in every case.
        stayedOpen = dialog.isVisible();
    }));
    QCOMPARE(errors_.size(), 1);
    QVERIFY2(errors_[0].contains(message), qPrintable(errors_[0]));
    // A key that was not opened keeps the dialog open, for another try the user makes; the
    // file's name is asked only for an opened key.
    const bool keyOpened = timestamp.startsWith("http:");
    QCOMPARE(stayedOpen, !keyOpened);
    QCOMPARE(asked_.contains(PreviewSeams::FileKind::SaveSignedPdf), keyOpened);
    QCOMPARE(readFile(nextFile_), QByteArray("the old file"));
    QCOMPARE(QDir(dir_).entryList(QDir::Files | QDir::Hidden), QStringList{"Dichiarazione.pdf"});
}

// After a refusal the dialog waits for the user's next try, and the token then signs.
void TestSignedPdf::signsAfterAWrongPinTypedAgain()
{
    QVERIFY(signFromPreview([&](SigningDialog& dialog) {
        fillIn(dialog, QStringLiteral("token:%1").arg(SigningLab::softHsmModule), "9999");
        QCOMPARE(errors_.size(), 1);
        QVERIFY2(errors_[0].startsWith("PIN errato"), qPrintable(errors_[0]));
        QVERIFY(dialog.isVisible());
        // The failed attempt emptied the field, so these keys make up the whole PIN and are not
        // added to "9999".
        QTest::keyClicks(child<QLineEdit>(dialog, "Secret"), QString::fromLatin1(SigningLab::pin));
        // The second try goes through the Return key instead of the button, so this also covers
        // signing from the keyboard.
        QTest::keyClick(child<QLineEdit>(dialog, "Secret"), Qt::Key_Return);
        QVERIFY(!dialog.isVisible());
    }));
    QCOMPARE(errors_.size(), 1);   // the wrong PIN's, and no other
    QCOMPARE(lab_->signatureProblems(nextFile_), QString());
}

void TestSignedPdf::certificateListGreysOutWhatCannotSign()
{
    // Stored before the dialog is made, because the dialog takes the module from the settings and
    // lists its certificates without any click.
    signingSettings()->setValue("Firma/ModuloPkcs11", QString::fromLatin1(SigningLab::softHsmModule));
    SigningDialog dialog(QStringLiteral("Forlì"));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY(child<QRadioButton>(dialog, "SourceToken")->isChecked());
    QCOMPARE(child<QLabel>(dialog, "SecretLabel")->text(), QStringLiteral("&PIN:"));
    auto* list = child<QTreeWidget>(dialog, "Certificates");
    // The rows are expected as 01, 04, 03: the one that can sign, then the expired one, then the
    // one not meant for signing.
    QCOMPARE(list->topLevelItemCount(), 3);
    const QString signerUntil = italianDate(QDateTime::currentDateTimeUtc().addDays(10));
    // `until` is a fragment looked for in the last column, either a date or the reason the row is
    // greyed out.
    struct Row {
        const char* id;
        QString holder, until;
        bool choosable;
    };
    const Row rows[] = {{"01", "MARIO ROSSI", signerUntil, true},
                        {"04", "MARIO ROSSI", "(scaduto)", false},
                        {"03", "MARIO ROSSI (autenticazione)", "(non di firma)", false}};
    for (int i = 0; i < 3; ++i) {
        QTreeWidgetItem* item = list->topLevelItem(i);
        QCOMPARE(item->data(0, Qt::UserRole).toString(), QString::fromLatin1(rows[i].id));
        QCOMPARE(item->text(0), rows[i].holder);
        QCOMPARE(item->text(1), QString::fromLatin1(SigningLab::taxCode));
        QCOMPARE(item->text(2), QStringLiteral("Dikelon Test Firma CA"));
        QVERIFY2(item->text(3).contains(rows[i].until), qPrintable(item->text(3)));
        // Both flags matter: an item that is only not enabled, or only not selectable, would not
        // match a row that cannot be chosen.
        QCOMPARE(bool(item->flags() & Qt::ItemIsEnabled), rows[i].choosable);
        QCOMPARE(bool(item->flags() & Qt::ItemIsSelectable), rows[i].choosable);
        // Every column readable in full.
        for (int c = 0; c < list->columnCount(); ++c)
            QVERIFY2(list->header()->sectionSize(c) >= list->fontMetrics().horizontalAdvance(item->text(c)),
                     qPrintable(item->text(c)));
    }
    QCOMPARE(list->currentItem(), list->topLevelItem(0));
    // A click on the expired one does not choose it.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->topLevelItem(1)).center());
    QCOMPARE(list->currentItem(), list->topLevelItem(0));

    // The file: the password is asked for instead.
    click(child<QRadioButton>(dialog, "SourceFile"));
    QCOMPARE(child<QLabel>(dialog, "SecretLabel")->text(), QStringLiteral("&Password:"));
    QCOMPARE(child<QLineEdit>(dialog, "Place")->text(), QStringLiteral("Forlì"));
}

// Makes the QApplication that the widgets need. The moc file is included after the class because a
// Q_OBJECT class defined in a .cpp has no header for moc's code to include.
QTEST_MAIN(TestSignedPdf)
#include "tst_signed_pdf.moc"

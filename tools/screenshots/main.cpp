// dikelon-screenshots OUTDIR WORKDIR
//
// Retakes the pictures of docs/screenshots: builds the program on WORKDIR with a firm and five
// customers, and grabs the main window, the three dialogs (the date dialog with its calendar
// open), the print preview, the signing dialog (over a throw-away SoftHSM token, the signing
// tests' set-up) and the archive window (after issuing the five declarations) as PNG files in
// OUTDIR. WORKDIR is left for dikelon-pdf to print
// the same declarations (scripts/screenshots does both).

#include "app/Application.h"
#include "app/Program.h"
#include "forms/TInserimentoData.h"
#include "forms/TListaClienti.h"
#include "preview/SigningDialog.h"
#include "archive/Archive.h"
#include "report/Cp1252.h"
#include "report/DayNumber.h"
#include "store/TvdqBinaryStreamFormat.h"
#include "store/TableSchemas.h"
#include "store/TvdqMemTable.h"
#include "ui/ErrorBox.h"

#include "SigningLab.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTextStream>
#include <QTimer>
#include <QToolButton>

#include <filesystem>
#include <functional>

namespace {

struct Customer {
    const char* name;
    const char* address;
    const char* town;
    const char* phone;
};

const Customer customers[] = {
    {"Rossi Mario", "Via Roma 12", "Torino", "011 123 4567"},
    {"Bianchi Impianti Srl", "Corso Francia 210", "Collegno", "011 765 4321"},
    {"Verdi Luca", "Piazza Castello 3", "Chieri", "011 947 0033"},
    {"Condominio Aurora", "Via Nizza 45", "Torino", "011 650 2211"},
    {"Caff\u00e8 Torinese di Ferrero & C.", "Via Po 8", "Torino", "011 812 0099"},
};

void text(store::TvdqMemTable& t, const char* field, const QString& value)
{
    t.fieldByName(field).setAsString(report::toCp1252(value));
}

void writeTables(const QString& dir)
{
    QDir().mkpath(dir + QStringLiteral("Tabelle"));
    store::TvdqBinaryStreamFormat format;
    store::TvdqMemTable firm("TabellaImpresa", store::impresaFields());
    firm.open();
    firm.append();
    const std::pair<const char*, const char*> firmValues[] = {
        {"Titolare", "Mario Bianchi"},      {"Impresa", "Bianchi Impianti Srl"}, {"Settore", "Impianti gas"},
        {"Via", "Corso Francia"},           {"Civico", "210"},                   {"Comune", "Collegno"},
        {"Provincia", "TO"},                {"Telefono", "011 765 4321"},        {"PartitaIVA", "01234567890"},
        {"Registro", "Torino"},             {"NumeroRegistro", "TO-123456"},     {"Albo", "Torino"},
        {"NumeroAlbo", "AA-98765"},         {"Estremi", "Abilitazione D.M. 37/2008 lett.e"}};
    for (auto [field, value] : firmValues)
        text(firm, field, QString::fromUtf8(value));
    firm.post();
    firm.SaveToFileViaFormat(std::filesystem::path(QFile::encodeName(dir + QStringLiteral("Tabelle/Titolare.dat")).toStdString()), format);

    store::TvdqMemTable list("TabellaClienti", store::clientiFields());
    list.open();
    int id = 0;
    for (const Customer& c : customers) {
        list.append();
        list.fieldByName("Id").setAsInteger(++id);
        text(list, "Denominazione", QString::fromUtf8(c.name));
        text(list, "Indirizzo", QString::fromUtf8(c.address));
        text(list, "Comune", QString::fromUtf8(c.town));
        text(list, "Telefono", QString::fromUtf8(c.phone));
        text(list, "Tenuta", QStringLiteral("Prova di tenuta a 100 mbar per 15 minuti"));
        list.fieldByName("Uso").setAsInteger(id % 4);
        list.fieldByName("Opera").setAsInteger(id % 5);
        text(list, "ComuneOpera", QString::fromUtf8(c.town));
        text(list, "ViaOpera", QString::fromUtf8(c.address));
        text(list, "ProvinciaOpera", QStringLiteral("TO"));
        list.fieldByName("Data").setAsDateTime(report::dayZero().daysTo(QDate(2026, 12, 15)));
        text(list, "Loco", QStringLiteral("Collegno"));
        list.post();
    }
    list.SaveToFileViaFormat(std::filesystem::path(QFile::encodeName(dir + QStringLiteral("Tabelle/Clienti.dat")).toStdString()), format);
}

void settle()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(20);
    }
}

// A widget with the popups shown over it, as a screen shows them.
QPixmap grabWithPopups(QWidget* window)
{
    QRect area = window->frameGeometry();
    const QWidget* popup = QApplication::activePopupWidget();
    if (popup)
        area |= popup->geometry();
    QPixmap picture(area.size());
    picture.fill(Qt::white);
    QPainter p(&picture);
    p.drawPixmap(window->geometry().topLeft() - area.topLeft(), window->grab());
    if (popup)
        p.drawPixmap(popup->geometry().topLeft() - area.topLeft(), const_cast<QWidget*>(popup)->grab());
    return picture;
}

// Runs `open`, which shows a modal window; grabs that window (the one named `name`, when given,
// past the progress window of a build) after `prepare`, and closes it.
bool grabModal(const QString& file, const std::function<void()>& open,
               const std::function<void(QWidget*)>& prepare = {}, const QString& name = {})
{
    bool saved = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible() || (!name.isEmpty() && dialog->objectName() != name))
            return;
        poll.stop();
        settle();
        if (prepare) {
            prepare(dialog);
            settle();
        }
        saved = grabWithPopups(dialog).save(file);
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
        dialog->reject();
    });
    poll.start(20);
    open();
    return saved;
}

// The signing dialog as a firm with a smart card sees it: the signing certificate chosen, an
// expired one and the card's authentication certificate greyed out, the PIN being typed.
bool grabSigningDialog(const QString& file)
{
    std::unique_ptr<SigningLab> lab;
    try {
        lab = std::make_unique<SigningLab>();
        lab->addToToken("expired", "04");
    } catch (const std::exception& e) {
        QTextStream(stderr) << "dikelon-screenshots: no signing set-up: " << e.what() << '\n';
        return false;
    }
    const std::unique_ptr<QSettings> settings = preview::signingSettings();
    settings->setValue(QStringLiteral("Firma/Origine"), QStringLiteral("token"));
    settings->setValue(QStringLiteral("Firma/ModuloPkcs11"), QString::fromLatin1(SigningLab::softHsmModule));
    preview::SigningDialog dialog(QStringLiteral("Collegno"));
    dialog.show();
    settle();
    if (auto* secret = dialog.findChild<QLineEdit*>(QStringLiteral("Secret")))
        QTest::keyClicks(secret, QStringLiteral("123456"));
    settle();
    return dialog.grab().save(file);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Dikelon"));
    installQtTranslations(app, QLocale());   // as the program itself, under the system's language
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        QTextStream(stderr) << "usage: dikelon-screenshots OUTDIR WORKDIR\n";
        return 2;
    }
    const QString out = QDir(args.at(1)).absolutePath() + u'/';
    QString work = QDir(args.at(2)).absolutePath() + u'/';
    QDir().mkpath(out);
    QDir().mkpath(work + QStringLiteral("Moduli"));
    QFile::remove(work + QStringLiteral("Moduli/Modula1.frf"));
    if (!QFile::copy(QApplication::applicationDirPath() + QStringLiteral("/Moduli/Modula1.frf"),
                     work + QStringLiteral("Moduli/Modula1.frf"))) {
        QTextStream(stderr) << "dikelon-screenshots: no template beside the program\n";
        return 1;
    }
    writeTables(work);
    // This run's settings, never the user's.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, work + QStringLiteral("settings"));

    QStringList failures;
    ui::setErrorBoxInterceptor([&](const QString& message) { failures << message; });

    Program program(work);
    program.show();
    TListaClienti& lista = *program.forms().ListaClienti;
    lista.resize(qMax(lista.width(), lista.sizeHint().width()), 460);
    settle();
    // The third customer current, found through the search box as a user would.
    QTest::keyClicks(lista.EditCerca, QStringLiteral("castello"));
    settle();

    bool ok = lista.grab().save(out + QStringLiteral("main.png"));
    ok &= grabModal(out + QStringLiteral("titolare.png"), [&] { lista.BtnImpresa->click(); });
    ok &= grabModal(out + QStringLiteral("dichiarazione.png"), [&] { lista.BtnRapporto->click(); });
    ok &= grabModal(out + QStringLiteral("data.png"),
                    [&] { program.forms().InserimentoData->exec(); },
                    [](QWidget* dialog) {
                        if (auto* date = dialog->findChild<QLineEdit*>(QStringLiteral("EditData"))) {
                            date->setFocus();
                            QTest::keyClick(date, Qt::Key_Down, Qt::AltModifier);
                        }
                    });
    ok &= grabModal(out + QStringLiteral("preview.png"), [&] { lista.BtnStampa->click(); },
                    [](QWidget* preview) {
                        preview->setWindowState(Qt::WindowNoState);
                        preview->resize(1000, 760);
                    },
                    QStringLiteral("Preview"));
    ok &= grabSigningDialog(out + QStringLiteral("signing.png"));
    // The archive: the five declarations issued, the second one replaced.
    try {
        std::vector<archive::IssuedDeclaration> issued;
        archive::issueDeclarations(lista.issueSetup(), {}, issued);
        archive::issueReplacement(lista.issueSetup(), 1, archive::declarationNumberText(issued.at(1).number, issued.at(1).year));
    } catch (const std::exception& e) {
        failures << QString::fromUtf8(e.what());
    }
    ok &= grabModal(out + QStringLiteral("archivio.png"), [&] { lista.BtnArchivio->click(); });
    for (const QString& f : failures)
        QTextStream(stderr) << "dikelon-screenshots: " << f << '\n';
    return ok && failures.isEmpty() ? 0 : 1;
}

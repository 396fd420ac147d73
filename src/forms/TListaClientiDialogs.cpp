// The main window's commands that open the dialogs: "Impresa", "Rapporto", a double click
// anywhere in the customer grid, and the "Informazioni" box.

#include "forms/Forms.h"
#include "forms/TDatiDichiarazione.h"
#include "forms/TDatiTitolare.h"
#include "forms/TListaClienti.h"

#include "ui/ErrorBox.h"
#include "ui/Guard.h"

#include "DikelonVersion.h"

#include <QDir>

#include <QEvent>
#include <QHeaderView>
#include <QMouseEvent>
#include <QToolButton>

namespace {

// Catches double clicks on the grid's cells, its title row, its row indicators and its empty area.
class DoubleClickFilter : public QObject {
public:
    explicit DoubleClickFilter(TListaClienti* lista) : QObject(lista), lista_(lista) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::MouseButtonDblClick)
            return QObject::eventFilter(watched, event);
        // Only the left button opens the dialog; another button's double click does nothing.
        if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton)
            return true;
        // The first press already made a clicked data row current; the title row moves nothing,
        // so the dialog opens for the row that was current.
        ui::guarded([this] { lista_->GrigliaClientiDblClick(); })();
        return true;
    }

private:
    TListaClienti* lista_;
};

} // namespace

void TListaClienti::BtnInformazioniClick()
{
    auto shown = [](const QString& dir) { return QDir::toNativeSeparators(QDir::cleanPath(dir)); };
    ui::MessageBoxRequest request;
    request.icon = QMessageBox::Information;
    request.caption = QStringLiteral("Informazioni");
    request.text = QStringLiteral("Dikelon %1\n\nCartella dei dati:\n%2\n\nCartella dei moduli:\n%3\n\n"
                                  "Una copia portatile tiene i dati accanto al programma: la sua cartella "
                                  "contiene Moduli, Tabelle o un file dikelon-portable.\n\n"
                                  "Tasti: Alt+I Impresa, Alt+R Rapporto, Alt+S Stampa, Alt+A Archivio, "
                                  "Ctrl+F Cerca, F3 il cliente seguente, F1 queste informazioni.")
                       .arg(QStringLiteral(DIKELON_VERSION), shown(folders_.data), shown(folders_.templates()));
    request.selectableText = true;   // the folders can be copied, to find them or to say them
    ui::messageBox(request);
}

void TListaClienti::BtnImpresaClick()
{
    forms_->DatiTitolare->exec();
}

void TListaClienti::GrigliaClientiDblClick()
{
    forms_->DatiDichiarazione->exec();
}

void TListaClienti::connectDialogCommands()
{
    connect(BtnImpresa, &QToolButton::clicked, this, ui::guarded([this] { BtnImpresaClick(); }));
    connect(BtnRapporto, &QToolButton::clicked, this, ui::guarded([this] { GrigliaClientiDblClick(); }));
    auto* filter = new DoubleClickFilter(this);
    for (QWidget* area : {GrigliaClienti->viewport(), GrigliaClienti->horizontalHeader()->viewport(),
                          GrigliaClienti->verticalHeader()->viewport()})
        area->installEventFilter(filter);
}

/*
 * Shows one firm's row in a column of edit boxes and writes it back when the user confirms. The
 * constructor places the controls at planned pixel positions, and a layout pass at the first show
 * widens the dialog where the fields need more room. The row lives in TabellaImpresa, reached
 * through lista(), so the dialog itself holds just the text in its boxes. Opening goes from file
 * to table to boxes; confirming goes from boxes to an emptied table and then to the save. Two
 * check boxes decide whether the register and albo boxes take input.
 */
#include "forms/TDatiTitolare.h"

#include "forms/Forms.h"
#include "forms/TListaClienti.h"

#include "ui/ErrorBox.h"
#include "ui/Guard.h"
#include "ui/SaveTableFile.h"
#include "ui/TextBox.h"

#include "report/Files.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

#include <algorithm>
#include <tuple>

using ui::makeEdit;
using ui::makeLabel;

namespace {
constexpr int kClientWidth = 467;
constexpr int kClientHeight = 414;
constexpr int kStripHeight = 38;
// 475 - 467 = 8 across and 441 - 414 = 27 down. firstPosition() adds this to size() so that the
// window with its frame is centred, not the client area alone.
constexpr QSize kFrame(475 - kClientWidth, 441 - kClientHeight);   // the planned outer size less the client area
} // namespace

// Builds the controls first and reads the field sizes afterwards. lista() must already be usable
// here, because the sizes come from its TabellaImpresa.
TDatiTitolare::TDatiTitolare(Forms& forms) : TProgramDialog(QStringLiteral("DatiTitolare"), forms)
{
    resize(kClientWidth, kClientHeight);
    panel_ = new ui::BevelPanel(this, ui::BevelPanel::Lowered, ui::BevelPanel::Raised);
    strip_ = new QWidget(this);

    makeLabel(this, tr("Il sottoscritto"), {10, 11, 75, 13}, true);
    Titolare = makeEdit(this, QStringLiteral("Titolare"), tr("Il sottoscritto"), {10, 26, 444, 21});
    makeLabel(this, tr("Titolare o legale rappresentante dell'imprese(ragione sociale)"), {10, 54, 346, 13}, true);
    Impresa = makeEdit(this, QStringLiteral("Impresa"), tr("Ragione sociale"), {10, 68, 444, 21});
    makeLabel(this, tr("Operante nel settore"), {10, 95, 117, 13}, true);
    Settore = makeEdit(this, QStringLiteral("Settore"), tr("Operante nel settore"), {10, 109, 444, 21});
    makeLabel(this, tr("Con sede in via"), {10, 136, 89, 13}, true);
    QLabel* labelNumero = makeLabel(this, tr("Numero"), {414, 136, 44, 13}, true);
    Via = makeEdit(this, QStringLiteral("Via"), tr("Con sede in via"), {10, 150, 390, 21});
    Civico = makeEdit(this, QStringLiteral("Civico"), tr("Numero"), {414, 150, 41, 21});
    makeLabel(this, tr("Comune"), {10, 178, 46, 13}, true);
    QLabel* labelProvincia = makeLabel(this, tr("Prov."), {414, 177, 31, 13}, true);
    Comune = makeEdit(this, QStringLiteral("Comune"), tr("Comune"), {10, 192, 390, 21});
    Provincia = makeEdit(this, QStringLiteral("Provincia"), tr("Provincia"), {414, 192, 41, 21});
    ui::guardTextBox(Provincia, /*upperCase=*/true);
    makeLabel(this, tr("Telefono"), {10, 220, 51, 13}, true);
    makeLabel(this, tr("Paritita IVA"), {255, 220, 65, 13}, true);
    Telefono = makeEdit(this, QStringLiteral("Telefono"), tr("Telefono"), {10, 233, 200, 21});
    PartitaIVA = makeEdit(this, QStringLiteral("PartitaIVA"), tr("Partita IVA"), {255, 233, 200, 21});
    makeLabel(this, tr("Estremi del documento di qualifica"), {10, 264, 195, 13}, true);
    Estremi = makeEdit(this, QStringLiteral("Estremi"), tr("Estremi del documento di qualifica"), {10, 283, 444, 21});
    // The box takes no typing, yet ConfermaClick() stores its text like that of the others, so
    // what FormShow() put there goes back into the new row.
    Estremi->setEnabled(false);

    cb1 = new QCheckBox(tr("Iscritta nel registro delle ditte della camera C.I.I.A. di"), this);
    cb1->setObjectName(QStringLiteral("cb1"));
    cb1->setAccessibleName(cb1->text());
    cb1->setGeometry(9, 318, 265, 17);
    Registro = makeEdit(this, QStringLiteral("Registro"), tr("Camera di commercio"), {281, 314, 81, 21});
    QLabel* labelNumeroRegistro = makeLabel(this, tr("n°"), {376, 318, 10, 13}, false);
    NumeroRegistro = makeEdit(this, QStringLiteral("NumeroRegistro"), tr("Numero di registro"), {398, 314, 56, 21});

    cb2 = new QCheckBox(tr("Iscritta all'albo provinciale delle imprese artigiane di"), this);
    cb2->setObjectName(QStringLiteral("cb2"));
    cb2->setAccessibleName(cb2->text());
    cb2->setGeometry(9, 347, 257, 17);
    Albo = makeEdit(this, QStringLiteral("Albo"), tr("Albo provinciale"), {281, 343, 81, 21});
    QLabel* labelNumeroAlbo = makeLabel(this, tr("n°"), {376, 347, 10, 13}, false);
    NumeroAlbo = makeEdit(this, QStringLiteral("NumeroAlbo"), tr("Numero di albo"), {398, 343, 56, 21});
    // These four stay closed until their check box is ticked; toggleRegister() opens them in
    // pairs.
    for (QLineEdit* e : {Registro, NumeroRegistro, Albo, NumeroAlbo})
        e->setEnabled(false);
    // Every box holds its field's full size in the dialog's font, which is known only once the
    // dialog first shows: the dialog widens where the planned boxes are too narrow.
    atFirstShow([=, this] {
        // The four labels are locals of the constructor, so the lambda copies their pointers;
        // capturing by reference would leave it with dead variables when it runs at the first
        // show.
        layOutForFieldSizes({labelNumero, labelProvincia}, {labelNumeroRegistro, labelNumeroAlbo});
    });

    Conferma = ui::makeButton(this, QStringLiteral("Conferma"), tr("Conferma"), true, {368, 381, 95, 30});
    Conferma->setDefault(true);

    // The chain starts at Conferma, which firstFocus() also returns, so the first Tab leads to the
    // top box. Estremi comes last although it stands above the check boxes.
    setTabOrder(Conferma, Titolare);
    QWidget* previous = Titolare;
    for (QWidget* w : std::initializer_list<QWidget*>{Impresa, Settore, Via, Civico, Comune, Provincia, Telefono,
                                                       PartitaIVA, cb1, Registro, NumeroRegistro, cb2, Albo,
                                                       NumeroAlbo, Estremi}) {
        setTabOrder(previous, w);
        previous = w;
    }

    // Must follow the creation of all the boxes, since boxesInReadOrder() copies the member
    // pointers as they are at the call.
    for (const Box& box : boxesInReadOrder())
        ui::setFieldSize(box.edit, lista().TabellaImpresa, box.field);

    connectClosing(Conferma, Accepted, [this] { ConfermaClick(); });
    // clicked, unlike toggled, is not emitted by setChecked(), so ticking a box from code does not
    // clear or open its edit boxes.
    connect(cb1, &QCheckBox::clicked, this, ui::guarded([this] { cb1Click(); }));
    connect(cb2, &QCheckBox::clicked, this, ui::guarded([this] { cb2Click(); }));
}

// Works in two passes: the first finds the smallest dialog width that meets the needs, the second
// places the controls from that width. The width starts at kClientWidth, so the dialog can grow
// but not become narrower than planned.
void TDatiTitolare::layOutForFieldSizes(std::array<QLabel*, 2> rightColumnLabels, std::array<QLabel*, 2> numberLabels)
{
    const auto needed = [](QLineEdit* box, bool code) { return ui::fieldBoxWidth(box, code); };
    const auto grow = [](QLineEdit* box, int width) { box->resize(qMax(box->width(), width), box->height()); };

    // The full-width boxes set the dialog's width, with the planned margins of 10 and 13.
    int width = kClientWidth;
    for (QLineEdit* box : {Titolare, Impresa, Settore, Estremi})
        width = qMax(width, 10 + needed(box, false) + 13);
    // Left margin, box, gap, the 41 wide right column and its margin. A need of 400 gives a width
    // of 478; the right column then starts at 425 and the box gets 425 - 14 - 10 = 401.
    for (auto [box, code] : {std::pair{Via, false}, std::pair{Comune, false}})
        width = qMax(width, 10 + needed(box, code) + 14 + 41 + 13);

    // The register rows: check box caption, place, "n°", number, right-aligned numbers.
    const int captions = qMax(cb1->sizeHint().width(), cb2->sizeHint().width());
    // Both register rows share their columns, so the larger need of the two rows counts, with the
    // planned width as the floor.
    const int placeWidth = std::max({Registro->width(), needed(Registro, false), needed(Albo, false)});
    const int numberWidth = std::max({NumeroRegistro->width(), needed(NumeroRegistro, true), needed(NumeroAlbo, true)});
    const int numberLabel = qMax(numberLabels[0]->width(), numberLabels[1]->width());
    // With the planned sizes this is 9 + 265 + 7 + 81 + 14 + 10 + 12 + 56 + 13 = 467, exactly
    // kClientWidth; any wider part pushes the dialog out by the difference.
    width = qMax(width, 9 + captions + 7 + placeWidth + 14 + numberLabel + 12 + numberWidth + 13);

    resize(width, height());
    for (QLineEdit* box : {Titolare, Impresa, Settore, Estremi})
        box->resize(width - 23, box->height());
    // 467 - 53 = 414, the planned left edge of that column.
    const int right = width - 53;   // the column of "Numero" and "Prov."
    for (QLineEdit* box : {Civico, Provincia}) {
        box->move(right, box->y());
        grow(box, needed(box, true));
    }
    for (QLabel* label : rightColumnLabels)
        label->move(right, label->y());
    for (QLineEdit* box : {Via, Comune})
        box->resize(right - 14 - box->x(), box->height());
    for (auto [box, code] : {std::pair{Telefono, true}, std::pair{PartitaIVA, true}})
        grow(box, needed(box, code));

    // The row is worked out from the right edge inwards. At 467 with a number box of 56 and a
    // label of 10: numberLeft is 398, labelLeft 376, placeLeft 281.
    const int numberLeft = width - 13 - numberWidth;
    const int labelLeft = numberLeft - 12 - numberLabel;
    const int placeLeft = 9 + captions + 7;
    for (auto [check, place, label, number] : {std::tuple{cb1, Registro, numberLabels[0], NumeroRegistro},
                                               std::tuple{cb2, Albo, numberLabels[1], NumeroAlbo}}) {
        check->resize(captions, check->height());
        // The place box takes what is left between the two sides, 376 - 14 - 281 = 81 in the
        // planned layout. Extra dialog width therefore goes here, while caption and number keep
        // their widths.
        place->setGeometry(placeLeft, place->y(), labelLeft - 14 - placeLeft, place->height());
        label->move(labelLeft, label->y());
        number->setGeometry(numberLeft, number->y(), numberWidth, number->height());
    }
    // Sets x alone, 467 - 99 = 368 as planned; resizeEvent() keeps that x and sets y.
    Conferma->move(width - 99, Conferma->y());
}

// Centres on the whole screen, not on the part free of task bars. On 1024 x 768 the planned size
// gives (1024 - 475) / 2 = 274 and (768 - 441) / 2 = 163. A window larger than the screen starts
// at its top left corner, so the title bar stays reachable.
QPoint TDatiTitolare::firstPosition() const
{
    const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    const QRect area = s ? s->geometry() : QRect(0, 0, 800, 600);
    const QSize outer = size() + kFrame;
    return {area.left() + qMax(0, (area.width() - outer.width()) / 2),
            area.top() + qMax(0, (area.height() - outer.height()) / 2)};
}

QWidget* TDatiTitolare::firstFocus() const
{
    return Conferma;
}

void TDatiTitolare::keyPressEvent(QKeyEvent* event)
{
    // No cancel button: Esc does nothing here; the close box is the only way out unsaved.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        return;
    }
    TProgramDialog::keyPressEvent(event);
}

// Uses panel_, strip_ and Conferma, which the constructor creates after its own resize(). That
// works because Qt holds back the resize event of a hidden widget until it is shown.
void TDatiTitolare::resizeEvent(QResizeEvent* event)
{
    TProgramDialog::resizeEvent(event);
    panel_->setGeometry(0, 0, width(), height() - kStripHeight);
    // Panel and strip are siblings of the controls, so they are kept at the bottom of the stacking
    // order or they could cover them.
    panel_->lower();
    strip_->setGeometry(0, height() - kStripHeight, width(), kStripHeight);
    strip_->lower();
    // At the planned height 414 - 38 + 5 = 381, the y given in the constructor.
    Conferma->move(Conferma->x(), height() - kStripHeight + 5);
}

// Pairs each field name with its box, for the constructor's size pass and for FormShow().
// ConfermaClick() has a list of its own, so a new field has to be added to both.
std::vector<TDatiTitolare::Box> TDatiTitolare::boxesInReadOrder() const
{
    return {{"Titolare", Titolare},   {"Impresa", Impresa},       {"Settore", Settore},
            {"Via", Via},             {"Civico", Civico},         {"Comune", Comune},
            {"Provincia", Provincia}, {"Telefono", Telefono},     {"PartitaIVA", PartitaIVA},
            {"Registro", Registro},   {"NumeroRegistro", NumeroRegistro}, {"Albo", Albo},
            {"NumeroAlbo", NumeroAlbo}, {"Estremi", Estremi}};
}

// Chooses the source of the text: the table as it stands when a save is still outstanding,
// otherwise the file just loaded. When loadImpresaFile() returns false, the boxes keep what they
// held.
void TDatiTitolare::FormShow()
{
    TListaClienti& l = lista();
    auto fillBoxes = [&] {
        for (const Box& box : boxesInReadOrder())
            ui::showField(box.edit, l.TabellaImpresa, box.field);
    };
    // Data whose save failed are shown as they were typed, not replaced by the file's.
    if (!l.impresaUnsaved()) {
        try {
            if (!l.loadImpresaFile())
                return;
        } catch (const store::UnreadBytesError&) {
            // Bytes after the rows: the firm's row before them was read whole, and the boxes show it.
            if (l.TabellaImpresa.recordCount() > 0) {
                // A second error must not leave this handler, or it would replace the one being
                // reported.
                try {
                    fillBoxes();
                } catch (const store::Error&) {
                    // a field missing from a hand-made file: the load's message is what counts
                }
            }
            // The inner handler has ended by now, so this rethrows the UnreadBytesError, and the
            // caller still learns of it after the boxes are filled.
            throw;
        }
    }
    fillBoxes();
}

// Replaces the row instead of editing it: the table is emptied and one record appended, so it
// holds a single row after post(). Posting comes before saving, so if the save throws, the typed
// values are already in the table, where FormShow() can find them.
void TDatiTitolare::ConfermaClick()
{
    TListaClienti& l = lista();
    store::TvdqMemTable& t = l.TabellaImpresa;
    t.EmptyTable();
    t.append();
    // Same fourteen fields as boxesInReadOrder(), but NumeroAlbo is stored before Albo.
    const std::vector<Box> writeOrder{
        {"Titolare", Titolare},   {"Impresa", Impresa},       {"Settore", Settore},
        {"Via", Via},             {"Civico", Civico},         {"Comune", Comune},
        {"Provincia", Provincia}, {"Telefono", Telefono},     {"PartitaIVA", PartitaIVA},
        {"Registro", Registro},   {"NumeroRegistro", NumeroRegistro}, {"NumeroAlbo", NumeroAlbo},
        {"Albo", Albo},           {"Estremi", Estremi}};
    for (const Box& box : writeOrder)
        ui::storeField(t, box.field, box.edit);
    t.post();
    l.saveImpresaTable();
}

void TDatiTitolare::toggleRegister(QCheckBox* check, QLineEdit* place, QLineEdit* number)
{
    // clicked arrives after the check box has changed, so this is the new state.
    const bool on = check->isChecked();
    if (!on) {
        // Unticking discards both texts, and a later Conferma stores them empty; ticking again
        // opens the boxes without bringing the old text back.
        place->clear();
        number->clear();
    }
    place->setEnabled(on);
    number->setEnabled(on);
}

void TDatiTitolare::cb1Click()
{
    toggleRegister(cb1, Registro, NumeroRegistro);
}

void TDatiTitolare::cb2Click()
{
    toggleRegister(cb2, Albo, NumeroAlbo);
}

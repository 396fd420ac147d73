/*
 * Lets the user edit the declaration data of the current customer: the tightness test, the use of
 * the building, the kind of work and its location. FormShow copies the fields of the customer
 * table into the boxes and radio groups, and BtnConfermaClick writes them back, posts the record
 * and opens the next dialog. The radio groups exchange plain item positions with the table. The
 * constructor places the controls for the design size, a step at the first showing widens the
 * boxes to the real font, and resizeEvent keeps panels, groups and buttons in step with the
 * dialog's size.
 */
#include "forms/TDatiDichiarazione.h"

#include "forms/Forms.h"
#include "forms/TInserimentoData.h"
#include "forms/TListaClienti.h"

#include "ui/TextBox.h"

#include <QButtonGroup>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>

using ui::makeEdit;
using ui::makeLabel;

namespace {
constexpr int kClientWidth = 475;
// Between the right column of "Ubicazione" and the group's right edge.
constexpr int kBoxesRightMargin = 12;
constexpr int kClientHeight = 500;
constexpr int kStripHeight = 41;
constexpr int kSectionLeft = 11;
constexpr int kSection1Top = 11;
constexpr int kSection1Bottom = 90;
constexpr int kGroupsHeight = 91 + 113 + 95;
// Comes to 500 - 41 - 446 = 13, where 446 is the lower edge of the last group as first placed (351
// + 95).
constexpr int kGroupsBottomGap = kClientHeight - kStripHeight - 446;   // below "Ubicazione"

// An item of a choice group answers a click anywhere on its row, not only on its caption.
class GroupItem : public QRadioButton {
public:
    using QRadioButton::QRadioButton;

protected:
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

// A white square with a black border and a big bold digit: the section numbers.
class NumberSquare : public QLabel {
public:
    NumberSquare(const QString& digit, QPoint place, QWidget* parent) : QLabel(digit, parent)
    {
        setFont(ui::dialogFont(16, true));
        setAlignment(Qt::AlignCenter);
        setAutoFillBackground(true);
        setStyleSheet(QStringLiteral("QLabel { background: white; color: black; border: 1px solid black; }"));
        setGeometry(place.x(), place.y(), 35, 34);
        setAccessibleName(tr("Sezione %1").arg(digit));
    }
};

QLabel* heading(QWidget* parent, const QString& text, const QRect& place)
{
    auto* label = new QLabel(text, parent);
    label->setFont(ui::dialogFont(8, true));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setGeometry(place);
    // Two lines of the bold font, however tall it turns out to be.
    auto fit = [label, place] {
        // The given height is a minimum: the label only grows when the wrapped text needs more in
        // the font it has by then.
        label->resize(place.width(), qMax(place.height(), label->heightForWidth(place.width())));
    };
    // Inside a form dialog the measuring waits for the first showing; fit captures by value
    // because it then runs after this function has returned.
    if (auto* dialog = qobject_cast<ui::TFormDialog*>(parent->window()))
        dialog->atFirstShow(fit);
    else
        fit();
    return label;
}
} // namespace

TRadioGroup::TRadioGroup(const QString& name, const QString& caption, const QStringList& items, QWidget* parent)
    : QGroupBox(caption, parent), group_(new QButtonGroup(this))
{
    setObjectName(name);
    setAccessibleName(caption);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 2, 8, 2);
    column->setSpacing(0);
    for (int i = 0; i < items.size(); ++i) {
        auto* button = new GroupItem(items.at(i), this);
        button->setObjectName(QStringLiteral("%1_%2").arg(name).arg(i));
        button->setAccessibleName(items.at(i));
        // The button's id is its position in the list, which makes checkedId() the same number
        // that setItemIndex() takes.
        group_->addButton(button, i);
        column->addWidget(button);
        items_.append(button);
        button->installEventFilter(this);
    }
    connect(group_, &QButtonGroup::buttonToggled, this, [this] { updateTabStops(); });
    updateTabStops();
}

int TRadioGroup::ItemIndex() const
{
    // Gives -1 when no item is checked, the state that a negative setItemIndex() produces.
    return group_->checkedId();
}

void TRadioGroup::setItemIndex(int index)
{
    if (index < 0) {
        // An exclusive group will not let its last button go.
        group_->setExclusive(false);
        for (QRadioButton* b : items_)
            b->setChecked(false);
        group_->setExclusive(true);
    } else {
        // A position past the end selects the last item: with four items, 7 becomes 3. The group
        // must have at least one item here.
        items_.at(qMin(index, int(items_.size()) - 1))->setChecked(true);
    }
    updateTabStops();
}

bool TRadioGroup::eventFilter(QObject* watched, QEvent* event)
{
    auto* item = qobject_cast<QRadioButton*>(watched);
    const int at = item ? int(items_.indexOf(item)) : -1;
    if (at < 0)
        return QGroupBox::eventFilter(watched, event);
    QRadioButton* checked = selectedItem();
    if (event->type() == QEvent::FocusIn && static_cast<QFocusEvent*>(event)->reason() != Qt::MouseFocusReason) {
        // The focus frame never stands on an item other than the checked one, which is what
        // the arrow keys move and what is stored; with none checked (a stored code outside the
        // items), on the first item, checking nothing until the user chooses.
        QRadioButton* home = checked ? checked : items_.first();
        if (home != item) {
            // The nested focus event arrives at home itself, where home equals item, so the
            // redirection happens once. Mouse focus is left alone because the click is about to
            // choose the item under it.
            home->setFocus(static_cast<QFocusEvent*>(event)->reason());
            return false;
        }
    }
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        int step = 0;
        if (key->key() == Qt::Key_Up || key->key() == Qt::Key_Left)
            step = -1;
        else if (key->key() == Qt::Key_Down || key->key() == Qt::Key_Right)
            step = 1;
        if (step != 0 && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            // From the checked item, so that the check moves with the focus.
            const int from = checked ? int(items_.indexOf(checked)) : at;
            // The ends do not wrap: with five items, Down on position 4 gives 5 and is held at 4.
            // With nothing checked the step starts from the focused item, so Down on the first one
            // checks the second.
            QRadioButton* next = items_.at(qBound(0, from + step, int(items_.size()) - 1));
            // The check must move before the focus: the focus event passes through this same
            // filter, which would send it back to the item still checked.
            next->setChecked(true);
            next->setFocus(Qt::TabFocusReason);
            // Consumes the key, so that the radio button's own arrow handling does not move a
            // second time.
            return true;
        }
    }
    return QGroupBox::eventFilter(watched, event);
}

QRadioButton* TRadioGroup::item(int index) const
{
    return items_.at(index);
}

int TRadioGroup::count() const
{
    return int(items_.size());
}

QRadioButton* TRadioGroup::selectedItem() const
{
    return qobject_cast<QRadioButton*>(group_->checkedButton());
}

void TRadioGroup::updateTabStops()
{
    // The group is one tab stop, its selected item; with nothing selected Tab passes it by.
    // The arrow keys still move between the items.
    for (QRadioButton* b : items_)
        b->setFocusPolicy(b->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
}

TDatiDichiarazione::TDatiDichiarazione(Forms& forms) : TProgramDialog(QStringLiteral("DatiDichiarazione"), forms)
{
    // Qt holds back the resize event of a hidden widget until it is shown, so resizeEvent finds
    // the panels, groups and buttons that are created below.
    resize(kClientWidth, kClientHeight);
    panel_ = new ui::BevelPanel(this, ui::BevelPanel::Lowered, ui::BevelPanel::Raised);
    section1_ = new ui::BevelPanel(this, ui::BevelPanel::Raised, ui::BevelPanel::None);
    section2_ = new ui::BevelPanel(this, ui::BevelPanel::Raised, ui::BevelPanel::None);

    new NumberSquare(QStringLiteral("1"), {14, 14}, this);
    heading(this,
            tr("Di avere effettuato con esito positivo la prova di tenuta sull’impianto interno secondo quanto "
               "previsto dalla norma tecnica vigente:"),
            {56, 17, 394, 26});
    makeLabel(this, tr("Prova tenuta"), {14, 60, 61, 13}, false);
    EditTenuta = makeEdit(this, QStringLiteral("EditTenuta"), tr("Prova tenuta"), {83, 56, 210, 21});

    new NumberSquare(QStringLiteral("2"), {14, 104}, this);
    heading(this,
            tr("Di avere effettuato, nel rispetto della legislazione e delle norme tecniche vigenti, in edificio "
               "adibito ad uso:"),
            {56, 107, 326, 26});

    // The order of the items is part of the stored data, since the table receives the position: 0
    // for the first caption, 3 for the last. Reordering them, or inserting one before the end,
    // would change the meaning of existing records; the same holds for RadioOpera.
    RadioUso = new TRadioGroup(QStringLiteral("RadioUso"), tr("Uso edificio"),
                               {tr("Industriale"), tr("Civile"), tr("Commercio"), tr("Altri usi")}, this);
    RadioUso->setGeometry(13, 147, 449, 91);
    RadioOpera = new TRadioGroup(QStringLiteral("RadioOpera"), tr("Opera"),
                                 {tr("Nuovo impianto"), tr("Trasformazione"), tr("Ampliamento"),
                                  tr("Manutenzione straordinaria"),
                                  tr("Sostituzione di apparecchio installato in modo fisso")},
                                 this);
    RadioOpera->setGeometry(13, 238, 449, 113);

    GroupUbicazione = new QGroupBox(tr("Ubicazione"), this);
    GroupUbicazione->setObjectName(QStringLiteral("GroupUbicazione"));
    GroupUbicazione->setAccessibleName(tr("Ubicazione"));
    GroupUbicazione->setGeometry(13, 351, 449, 95);
    // Places inside the group: the client places less the group's own.
    const auto in = [](int x, int y, int w, int h) { return QRect(x - 13, y - 351, w, h); };
    // For example, the dialog's (25, 377) becomes (12, 26) inside the group.
    makeLabel(GroupUbicazione, tr("Comune"), in(25, 377, 39, 13), false);
    EditComune = makeEdit(GroupUbicazione, QStringLiteral("EditComune"), tr("Comune dell'opera"), in(75, 374, 121, 21));
    QLabel* labelProvincia = makeLabel(GroupUbicazione, tr("Provincia"), in(225, 377, 44, 13), false);
    EditProvincia = makeEdit(GroupUbicazione, QStringLiteral("EditProvincia"), tr("Provincia dell'opera"),
                             in(283, 374, 50, 21));
    ui::guardTextBox(EditProvincia, /*upperCase=*/true);
    makeLabel(GroupUbicazione, tr("Via"), in(25, 406, 15, 13), false);
    EditVia = makeEdit(GroupUbicazione, QStringLiteral("EditVia"), tr("Via dell'opera"), in(75, 403, 121, 21));
    QLabel* labelCivico = makeLabel(GroupUbicazione, tr("Nr."), in(225, 406, 14, 13), false);
    EditCivico = makeEdit(GroupUbicazione, QStringLiteral("EditCivico"), tr("Numero civico dell'opera"),
                          in(283, 403, 50, 21));

    const store::TvdqMemTable& clienti = lista().TabellaClienti;
    for (auto [box, field] : {std::pair{EditTenuta, "Tenuta"}, std::pair{EditComune, "ComuneOpera"},
                              std::pair{EditProvincia, "ProvinciaOpera"}, std::pair{EditVia, "ViaOpera"},
                              std::pair{EditCivico, "CivicoOpera"}})
        ui::setFieldSize(box, clienti, field);
    // Each box holds its field's full size in the dialog's font, known at the first showing: the
    // left column of "Ubicazione" widens and the right one moves along, inside the group.
    atFirstShow([=, this] {
        EditTenuta->resize(qMax(EditTenuta->width(), ui::fieldBoxWidth(EditTenuta)), EditTenuta->height());
        const int left = std::max({EditComune->width(), ui::fieldBoxWidth(EditComune), ui::fieldBoxWidth(EditVia)});
        // Taken before EditComune is resized, or the difference would be lost. If the left boxes
        // need 200 instead of 121, the shift is 79 and the right boxes move from x 270 to 349.
        const int shift = left - EditComune->width();
        for (QLineEdit* box : {EditComune, EditVia})
            box->resize(left, box->height());
        for (QWidget* w : std::initializer_list<QWidget*>{labelProvincia, labelCivico, EditProvincia, EditCivico})
            w->move(w->x() + shift, w->y());
        for (auto [box, digits] : {std::pair{EditProvincia, false}, std::pair{EditCivico, true}})
            box->resize(qMax(box->width(), ui::fieldBoxWidth(box, digits)), box->height());
        // A wider font of the boxes widens the dialog, keeping the group's right margin.
        const int right = std::max(EditProvincia->geometry().right(), EditCivico->geometry().right()) + 1;
        if (const int overflow = right + kBoxesRightMargin - GroupUbicazione->width(); overflow > 0)
            resize(width() + overflow, height());
    });

    BtnCancella = ui::makeButton(this, QStringLiteral("BtnCancella"), tr("Annulla"), false, {265, 464, 95, 30});
    BtnConferma = ui::makeButton(this, QStringLiteral("BtnConferma"), tr("Conferma"), true, {368, 464, 95, 30});
    BtnConferma->setDefault(true);

    // Section 2 before section 1; in "Ubicazione" the left column before the right one.
    QList<QWidget*> chain;
    // All the radio buttons go into the chain, not just the checked ones, so the order stays right
    // whichever item is the group's tab stop later.
    for (TRadioGroup* g : {RadioUso, RadioOpera})
        for (int i = 0; i < g->count(); ++i)
            chain.append(g->item(i));
    chain << EditComune << EditVia << EditProvincia << EditCivico << EditTenuta << BtnConferma << BtnCancella;
    for (int i = 1; i < chain.size(); ++i)
        setTabOrder(chain.at(i - 1), chain.at(i));

    connectClosing(BtnConferma, Accepted, [this] { BtnConfermaClick(); });
    connect(BtnCancella, &QPushButton::clicked, this, &QDialog::reject);
}

QPoint TDatiDichiarazione::firstPosition() const
{
    return {192, 108};
}

// Starts on the first control that Tab would reach: a group with nothing checked is no tab stop,
// so it is passed over, down to the first text box.
QWidget* TDatiDichiarazione::firstFocus() const
{
    if (QRadioButton* b = RadioUso->selectedItem())
        return b;
    return RadioOpera->selectedItem() ? static_cast<QWidget*>(RadioOpera->selectedItem()) : EditComune;
}

void TDatiDichiarazione::resizeEvent(QResizeEvent* event)
{
    TProgramDialog::resizeEvent(event);
    const int w = width();
    const int panelHeight = height() - kStripHeight;
    panel_->setGeometry(0, 0, w, panelHeight);
    section1_->setGeometry(kSectionLeft, kSection1Top, w - 2 * kSectionLeft, kSection1Bottom - kSection1Top);
    const int section2Top = kSection1Bottom + 2;
    const int section2Bottom = panelHeight - kGroupsBottomGap + 2;
    section2_->setGeometry(kSectionLeft, section2Top, w - 2 * kSectionLeft, section2Bottom - section2Top);
    // Each lower() puts its widget beneath all its siblings, so the last one called ends up at the
    // very back: panel_ lies under the section frames, and these under the controls.
    for (QWidget* back : std::initializer_list<QWidget*>{section2_, section1_, panel_})
        back->lower();

    // The groups stay stacked at the bottom of section 2 and span its width.
    const int groupWidth = w - 26;
    // Counted up from the bottom, so extra height opens above the groups. At the design height the
    // panel is 459 high and this gives 459 - 13 - 299 = 147, the place set in the constructor.
    int top = panelHeight - kGroupsBottomGap - kGroupsHeight;
    RadioUso->setGeometry(13, top, groupWidth, 91);
    top += 91;
    RadioOpera->setGeometry(13, top, groupWidth, 113);
    top += 113;
    GroupUbicazione->setGeometry(13, top, groupWidth, 95);

    // The buttons keep to the right edge.
    const int buttonTop = height() - kStripHeight + 5;
    // BtnConferma moves first because BtnCancella is placed from its left edge. At a width of 475
    // with buttons 95 wide they land at 475 - 12 - 95 = 368 and 368 - 8 - 95 = 265.
    BtnConferma->move(w - 12 - BtnConferma->width(), buttonTop);
    BtnCancella->move(BtnConferma->x() - 8 - BtnCancella->width(), buttonTop);
}

void TDatiDichiarazione::FormShow()
{
    store::TvdqMemTable& t = lista().TabellaClienti;
    ui::showField(EditTenuta, t, "Tenuta");
    // The groups take the stored number as a position, so a negative one leaves every item
    // unchecked.
    RadioUso->setItemIndex(t.fieldByName("Uso").asInteger());
    RadioOpera->setItemIndex(t.fieldByName("Opera").asInteger());
    ui::showField(EditComune, t, "ComuneOpera");
    ui::showField(EditProvincia, t, "ProvinciaOpera");
    ui::showField(EditVia, t, "ViaOpera");
    ui::showField(EditCivico, t, "CivicoOpera");
}

void TDatiDichiarazione::BtnConfermaClick()
{
    store::TvdqMemTable& t = lista().TabellaClienti;
    // Comes before the first field is written, and post() after the last one, so that all the
    // values go into the same edit of the customer's record.
    lista().editCurrentCustomer();
    ui::storeField(t, "Tenuta", EditTenuta);
    // With no item checked this stores -1, which FormShow turns back into an empty choice.
    t.fieldByName("Uso").setAsInteger(RadioUso->ItemIndex());
    t.fieldByName("Opera").setAsInteger(RadioOpera->ItemIndex());
    ui::storeField(t, "ComuneOpera", EditComune);
    ui::storeField(t, "ProvinciaOpera", EditProvincia);
    ui::storeField(t, "ViaOpera", EditVia);
    ui::storeField(t, "CivicoOpera", EditCivico);
    t.post();
    // Runs only after the post, so the next dialog starts with this record already written; exec()
    // returns when that dialog is closed.
    forms_.InserimentoData->exec();
}

#include "ui/FormDialog.h"

#include "ui/StandardIcon.h"
#include "ui/TextBox.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QStyle>
#include <qdrawutil.h>

#include <cmath>
#include <utility>

namespace ui {

QFont dialogFont(int pointSize, bool bold)
{
    // Liberation Sans has Arial's metrics, the nearest to "MS Sans Serif" at 8 points.
    static const QString family = [] {
        const QStringList families = QFontDatabase::families();
        for (const QString& f : {QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                                 QStringLiteral("Nimbus Sans"), QStringLiteral("DejaVu Sans")}) {
            if (families.contains(f))
                return f;
        }
        return QApplication::font().family();
    }();
    QFont font(family, pointSize);
    font.setBold(bold);
    return font;
}

QFont entryFont()
{
    static const bool dejaVu = QFontDatabase::families().contains(QStringLiteral("DejaVu Sans"));
    return dejaVu ? QFont(QStringLiteral("DejaVu Sans"), 8) : dialogFont();
}

BevelPanel::BevelPanel(QWidget* parent, Bevel outer, Bevel inner)
    : QFrame(parent), outer_(outer), inner_(inner)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void BevelPanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QRect r = rect();
    for (const Bevel bevel : {outer_, inner_}) {
        if (bevel == None)
            continue;
        qDrawShadeRect(&p, r, palette(), bevel == Lowered, 1);
        r.adjust(1, 1, -1, -1);
    }
}

QLabel* makeLabel(QWidget* parent, const QString& text, const QRect& place, bool bold)
{
    auto* label = new QLabel(text, parent);
    label->setFont(dialogFont(8, bold));
    label->setGeometry(place);
    // Grown to its text where the text is wider than planned: better than clipping.
    auto fit = [label, place] {
        const QSize hint = label->sizeHint();
        label->resize(qMax(place.width(), hint.width()), qMax(place.height(), hint.height()));
    };
    if (auto* dialog = qobject_cast<TFormDialog*>(parent->window()))
        dialog->atFirstShow(fit);
    else
        fit();
    return label;
}

QLineEdit* makeEdit(QWidget* parent, const QString& name, const QString& accessibleName, const QRect& place)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setAccessibleName(accessibleName);
    edit->setGeometry(place);
    guardTextBox(edit);
    return edit;
}

int fieldBoxWidth(const QLineEdit* box, bool digits)
{
    const TextBoxValidator* validator = textBoxValidator(box);
    const int size = validator ? validator->maxSize() : 0;
    const QFontMetricsF metrics(box->font());
    qreal letter = 0;
    if (digits) {
        for (char16_t d = u'0'; d <= u'9'; ++d)
            letter = qMax(letter, metrics.horizontalAdvance(QChar(d)));
    } else {
        // A sentence of the kind the boxes hold, among the wider ones: the font's own average
        // counts every glyph it has, most of them wide, and would make the boxes far too long.
        const QString typical = QStringLiteral("Prova di tenuta eseguita a 100 mbar per 15 minuti");
        letter = metrics.horizontalAdvance(typical) / typical.size();
    }
    // The frame and the inner margins of a box, and room for the cursor after the last letter.
    const int chrome = 2 * box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, box) + 2 * 2 + 2;
    return int(std::ceil(size * letter)) + chrome;
}

QPushButton* makeButton(QWidget* parent, const QString& name, const QString& text, bool ok, const QRect& place)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setAccessibleName(text);
    button->setIcon(standardIcon(button->style(), ok ? QStyle::SP_DialogOkButton : QStyle::SP_DialogCancelButton));
    button->setGeometry(place);
    return button;
}


TFormDialog::TFormDialog(const QString& name) : QDialog(nullptr)
{
    setObjectName(name);
    setWindowTitle(name);
    setAccessibleName(name);
    // Taken on the first showing: the controls made with it would load a second font family
    // at start-up, for a dialog that may never open.
    atFirstShow([this] {
        setFont(ui::dialogFont());
        for (QLineEdit* box : findChildren<QLineEdit*>())
            box->setFont(ui::entryFont());
    });
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint
                   | Qt::WindowCloseButtonHint);
    setModal(true);
    setSizeGripEnabled(false);
}

void TFormDialog::atFirstShow(std::function<void()> step)
{
    firstShowSteps_.push_back(std::move(step));
}

void TFormDialog::setVisible(bool visible)
{
    if (visible == isVisible()) {
        QDialog::setVisible(visible);
        return;
    }
    if (!visible) {
        lastFocus_ = focusWidget();
        lastGeometry_ = geometry();
        QDialog::setVisible(false);
        return;
    }
    for (auto& step : std::exchange(firstShowSteps_, {}))
        step();
    runGuarded([this] { FormShow(); });
    if (!shownBefore_)
        move(firstPosition());
    else
        setGeometry(lastGeometry_);
    QDialog::setVisible(true);
    QWidget* focus = shownBefore_ && lastFocus_ ? lastFocus_.data() : firstFocus();
    shownBefore_ = true;
    if (focus && focus->isEnabled() && focus->focusPolicy() != Qt::NoFocus)
        focus->setFocus(Qt::OtherFocusReason);
    else
        focusNextChild();
    // The focus frame shows from the start, not only after the first key: the user sees where
    // Enter, the space bar or typing goes.
    setAttribute(Qt::WA_KeyboardFocusChange);
}

} // namespace ui

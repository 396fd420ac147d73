#pragma once

// What the three dialogs share: the look (font, bevelled panels, glyph buttons), the place,
// size and focus carried from one opening to the next, and FormShow run before each showing.

#include <QDialog>
#include <QFrame>
#include <QPointer>
#include <QString>

#include <filesystem>
#include <functional>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;

namespace ui {

// The dialogs' font: a sans close to the 8-point "MS Sans Serif" of the design.
QFont dialogFont(int pointSize = 8, bool bold = false);
// The font of the boxes one types in: at 8 points the dialogs' own font draws the accent of "ì"
// as one pixel over the dot, so "Forlì" reads "Forli"; DejaVu Sans draws it plainly.
QFont entryFont();

// A panel with an outer and an inner bevel, each raised, lowered or none.
class BevelPanel : public QFrame {
public:
    enum Bevel { None, Raised, Lowered };
    BevelPanel(QWidget* parent, Bevel outer, Bevel inner);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Bevel outer_;
    Bevel inner_;
};

QLabel* makeLabel(QWidget* parent, const QString& text, const QRect& place, bool bold);
// A single-line box that takes only what the table files can hold.
QLineEdit* makeEdit(QWidget* parent, const QString& name, const QString& accessibleName, const QRect& place);
// The width a guarded box needs to show its field's full size in its font: names and addresses
// in the average letter of such texts, numbers and codes (`digits`) in the widest digit.
int fieldBoxWidth(const QLineEdit* box, bool digits = false);
QPushButton* makeButton(QWidget* parent, const QString& name, const QString& text, bool ok, const QRect& place);

class TFormDialog : public QDialog {
    Q_OBJECT
public:
    explicit TFormDialog(const QString& name);

    void setVisible(bool visible) override;

    // Runs `step` just before the dialog is first shown. Sizing controls to their texts loads
    // the dialog's fonts, which the main window does not use: not worth doing at start-up for a
    // dialog that may never open.
    void atFirstShow(std::function<void()> step);

protected:
    // Fills the controls; run each time before the dialog is shown. Errors are reported and
    // the dialog opens all the same.
    virtual void FormShow() = 0;
    // Where the frame stands the first time the dialog opens in a run.
    virtual QPoint firstPosition() const = 0;
    // The control that has the focus the first time.
    virtual QWidget* firstFocus() const = 0;

    // Connects a "Conferma"-like button: the handler runs guarded, then the dialog closes with
    // `result` however the handler ended; a handler that returns false keeps it open.
    template <class F>
    void connectClosing(QPushButton* button, DialogCode result, F handler);

private:
    bool shownBefore_ = false;
    std::vector<std::function<void()>> firstShowSteps_;
    QPointer<QWidget> lastFocus_;
    QRect lastGeometry_;
};

} // namespace ui

#include "ui/Guard.h"

#include <QPushButton>

#include <type_traits>

namespace ui {

template <class F>
void TFormDialog::connectClosing(QPushButton* button, DialogCode result, F handler)
{
    if constexpr (std::is_same_v<std::invoke_result_t<F>, bool>) {
        connect(button, &QPushButton::clicked, this, [this, result, handler = std::move(handler)]() mutable {
            bool close = true;
            runGuarded([&] { close = handler(); });
            if (close)
                done(result);
        });
    } else {
        connect(button, &QPushButton::clicked, this, guarded(std::move(handler)));
        connect(button, &QPushButton::clicked, this, [this, result] { done(result); });
    }
}

} // namespace ui

#pragma once

// The error box and every other message box of the program go through these functions, so that
// tests can read what would be shown and preset the answers.

#include <QMessageBox>
#include <QString>

#include <functional>

namespace ui {

// The application title: the caption of every error box.
QString applicationTitle();

// The message as the error box shows it: "." appended when the message is not empty and its last
// character's code is above that of ".".
QString errorBoxText(const QString& message);

// Shows the error box (caption the application title, stop icon, one "OK", modal to the whole
// program) after the current handler has returned. Boxes reported together are shown one after
// the other. Safe to call from any thread.
void reportError(const QString& message);

// Shows the error box at once and returns when it is dismissed (for errors that escape start-up).
void showErrorBoxNow(const QString& message);

// Test seam: when set, receives the text the error box would show (with the "." rule applied)
// instead of a box being shown. Pass an empty function to show boxes again.
void setErrorBoxInterceptor(std::function<void(const QString& shownText)> interceptor);

// Every other message box: shown modally to the whole program, returns the button pressed.
struct MessageBoxRequest {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString caption;
    QString text;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    bool selectableText = false;
    // Captions of our own for some of the buttons (Italian ones, where the platform's are not).
    QList<QPair<QMessageBox::StandardButton, QString>> captions{};
    QString objectName{};
    // A choice shown under the text when `checked` is set: starts as *checked, and *checked gets
    // what the user left it at.
    QString checkBoxText{};
    QString checkBoxTip{};
    bool* checked = nullptr;
};
QMessageBox::StandardButton messageBox(const MessageBoxRequest& request);

// Test seam: when set, answers every messageBox() call instead of a box being shown.
void setMessageBoxInterceptor(std::function<QMessageBox::StandardButton(const MessageBoxRequest&)> interceptor);

// "OK"/"Cancel" question with a question-mark icon; true for "OK".
bool confirmBox(const QString& caption, const QString& text);

// Information box with one "OK" and the application title as caption.
void informationBox(const QString& text);

} // namespace ui

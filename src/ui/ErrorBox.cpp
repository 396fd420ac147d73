/*
 * Shows errors and other messages as application-modal boxes, or hands them to an interceptor when
 * one is set. reportError queues its text and returns, and a single drain started from the event
 * loop shows the queue box by box; showErrorBoxNow and messageBox block until the user answers.
 * The interceptors, the queue and the drain flag have no lock, so reportError moves itself to the
 * GUI thread before it touches them.
 */
#include "ui/ErrorBox.h"
#include "ui/Text.h"

#include <QApplication>
#include <QCheckBox>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QThread>

#include <deque>

namespace ui {

namespace {

// Returned by reference so that the setter can assign through it; built on first use, hence
// independent of the order of static initialisation.
std::function<void(const QString&)>& errorInterceptor()
{
    static std::function<void(const QString&)> f;
    return f;
}

std::function<QMessageBox::StandardButton(const MessageBoxRequest&)>& boxInterceptor()
{
    static std::function<QMessageBox::StandardButton(const MessageBoxRequest&)> f;
    return f;
}

// Errors waiting for their box; drained one box at a time so that boxes never stack.
std::deque<QString>& pendingErrors()
{
    static std::deque<QString> q;
    return q;
}
// True from the posting of a drain until the queue is empty, so also while a box is open.
bool drainScheduled = false;

bool onGuiThread()
{
    // False as well when there is no application object yet.
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

void execBox(QMessageBox& box)
{
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

void drainErrors()
{
    while (!pendingErrors().empty()) {
        // Taken off the queue before the box opens: the box runs its own event loop, in which
        // reportError may add more errors. This loop then shows those too.
        const QString text = pendingErrors().front();
        pendingErrors().pop_front();
        showErrorBoxNow(text);
    }
    drainScheduled = false;
}

} // namespace

QString applicationTitle()
{
    const QString name = QCoreApplication::applicationName();
    return name.isEmpty() ? QStringLiteral("Dikelon") : name;
}

QString errorBoxText(const QString& message)
{
    // Compares character codes: "File not found" gets its full stop and so does a final "?", while
    // "!", ")" and "." itself lie at or below "." and stay as they are.
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}

// Creates a widget, so it must be called on the GUI thread.
void showErrorBoxNow(const QString& message)
{
    const QString text = errorBoxText(message);
    if (errorInterceptor()) {
        errorInterceptor()(text);
        return;
    }
    QMessageBox box(QMessageBox::Critical, applicationTitle(), text, QMessageBox::Ok);
    box.setObjectName(QStringLiteral("ErrorBox"));
    execBox(box);
}

void reportError(const QString& message)
{
    if (!onGuiThread()) {
        // The message is copied into the call, which runs later on the application's thread.
        // Without an application object the message is dropped.
        if (auto* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, [message] { reportError(message); }, Qt::QueuedConnection);
        return;
    }
    if (errorInterceptor()) {
        errorInterceptor()(errorBoxText(message));
        return;
    }
    // Stored without the "." rule, which showErrorBoxNow applies when the box's turn comes.
    pendingErrors().push_back(message);
    // Three errors reported in one handler post one drain, which shows three boxes.
    if (!drainScheduled) {
        drainScheduled = true;
        QMetaObject::invokeMethod(QCoreApplication::instance(), &drainErrors, Qt::QueuedConnection);
    }
}

void setErrorBoxInterceptor(std::function<void(const QString& shownText)> interceptor)
{
    errorInterceptor() = std::move(interceptor);
}

QMessageBox::StandardButton messageBox(const MessageBoxRequest& request)
{
    // The interceptor gets the whole request; *checked changes here just if the interceptor writes
    // to it.
    if (boxInterceptor())
        return boxInterceptor()(request);
    QMessageBox box(request.icon, request.caption, request.text, request.buttons);
    if (request.defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(request.defaultButton);
    if (request.selectableText)
        box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Each answer from the keyboard too: Alt and its letter.
    QStringList captions;
    for (const auto& choice : request.captions)
        captions << choice.second;
    captions = withMnemonics(captions);
    // Matched by index, so the list must keep the order and length of request.captions. A caption
    // for a button the box does not have is skipped.
    for (qsizetype i = 0; i < request.captions.size(); ++i)
        if (QAbstractButton* b = box.button(request.captions[i].first))
            b->setText(captions[i]);
    if (!request.objectName.isEmpty())
        box.setObjectName(request.objectName);
    if (request.checked) {
        auto* check = new QCheckBox(request.checkBoxText, &box);
        check->setToolTip(request.checkBoxTip);
        check->setChecked(*request.checked);
        box.setCheckBox(check);
    }
    execBox(box);
    // Written back whichever button closed the box, Cancel included.
    if (request.checked)
        *request.checked = box.checkBox()->isChecked();
    return static_cast<QMessageBox::StandardButton>(box.result());
}

void setMessageBoxInterceptor(std::function<QMessageBox::StandardButton(const MessageBoxRequest&)> interceptor)
{
    boxInterceptor() = std::move(interceptor);
}

bool confirmBox(const QString& caption, const QString& text)
{
    MessageBoxRequest request;
    request.icon = QMessageBox::Question;
    request.caption = caption;
    request.text = text;
    request.buttons = QMessageBox::Ok | QMessageBox::Cancel;
    // Enter therefore confirms; Escape counts as Cancel and gives false.
    request.defaultButton = QMessageBox::Ok;
    return messageBox(request) == QMessageBox::Ok;
}

void informationBox(const QString& text)
{
    MessageBoxRequest request;
    request.icon = QMessageBox::Information;
    request.caption = applicationTitle();
    request.text = text;
    request.buttons = QMessageBox::Ok;
    messageBox(request);
}

} // namespace ui

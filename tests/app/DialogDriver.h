#pragma once

// Driving a modal dialog from a test: the steps run inside the dialog's own event loop.

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

// Runs `steps` on the next modal dialog that opens (other than `below`), inside its event loop.
// A wrong dialog, a time-out or a failed check rejects the dialog so that the test cannot hang.
template <class D>
inline std::shared_ptr<bool> onNextDialog(std::function<void(D&)> steps, QWidget* below = nullptr)
{
    auto ran = std::make_shared<bool>(false);
    auto* timer = new QTimer;
    auto deadline = std::make_shared<QDeadlineTimer>(10000);
    QObject::connect(timer, &QTimer::timeout, [=] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == below || !modal->isVisible()) {
            if (deadline->hasExpired()) {
                timer->stop();
                timer->deleteLater();
            }
            return;
        }
        timer->stop();
        timer->deleteLater();
        auto* dialog = qobject_cast<D*>(modal);
        if (!dialog) {
            if (auto* other = qobject_cast<QDialog*>(modal))
                other->reject();
            return;
        }
        *ran = true;
        steps(*dialog);
        if (QTest::currentTestFailed() && dialog->isVisible())
            dialog->reject();
    });
    timer->start(10);
    return ran;
}


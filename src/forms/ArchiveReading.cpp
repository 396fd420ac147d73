/*
 * Runs a reading on a worker thread while a local event loop keeps the windows painting. The
 * worker updates `progress`; a timer copies the counts to the dialog and carries a cancel back
 * through `progress.stop`. The worker uses this function's locals by reference, so it is joined
 * before they go out of scope.
 */
#include "forms/ArchiveReading.h"

#include <QEventLoop>
#include <QProgressDialog>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

std::function<void()>& readingStartsHook()
{
    static std::function<void()> hook;
    return hook;
}

archive::ReadFiles readingInBackground(QWidget* parent, const QString& label, bool cancellable, int showAfterMs)
{
    return [parent, label, cancellable, showAfterMs](const std::function<void()>& read, archive::ReadingProgress& progress) {
        auto run = [&read] {
            if (readingStartsHook())
                readingStartsHook()();
            read();
        };
        // A file or two, as after a crash: read at once, no thread and no window.
        if (progress.total >= 0 && progress.total < 8) {
            run();
            return;
        }
        std::atomic<bool> finished{false};
        std::exception_ptr failure;
        QEventLoop loop;
        std::thread worker;
        try {
            worker = std::thread([&] {
                try {
                    run();
                } catch (...) {
                    // An exception leaving a thread's function would end the program, so it is
                    // carried over. It is looked at only after join(), and therefore needs no
                    // lock.
                    failure = std::current_exception();
                }
                finished = true;
                QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
            });
        } catch (const std::system_error&) {
            run();   // no thread to spare: read here
            return;
        }
        // No length while the files are still being counted: the bar just moves.
        QProgressDialog dialog(label, QStringLiteral("Annulla"), 0, std::max(0, progress.total.load()), parent);
        dialog.setObjectName(QStringLiteral("LetturaArchivioProgress"));
        dialog.setWindowTitle(QStringLiteral("Archivio delle dichiarazioni"));
        dialog.setWindowModality(Qt::ApplicationModal);
        dialog.setMinimumDuration(showAfterMs);
        // Otherwise the dialog would reset and hide itself as soon as the count reached the
        // maximum, perhaps with the reading still running.
        dialog.setAutoReset(false);
        dialog.setAutoClose(false);
        if (!cancellable)
            dialog.setCancelButton(nullptr);
        QTimer tick;
        bool busy = false;
        QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
            // setValue() on a modal dialog processes events, so the timer can fire again inside
            // this handler; the nested call returns at once.
            if (std::exchange(busy, true))
                return;
            if (dialog.wasCanceled())
                progress.stop = true;
            // A quit delivered before loop.exec() starts is lost, so the timer looks at the flag
            // too.
            if (finished) {
                loop.quit();
            } else {
                if (const int total = progress.total; total > 0 && dialog.maximum() != total)
                    dialog.setMaximum(total);
                dialog.setValue(progress.done);   // shows the window once the reading has lasted
            }
            busy = false;
        });
        tick.start(50);
        if (!finished)
            loop.exec();
        worker.join();
        if (failure)
            std::rethrow_exception(failure);
    };
}

#pragma once

// Exceptions must never cross Qt's frames: every handler is connected through guarded(), which
// runs it, catches whatever it throws and hands the message to the error box. The remaining
// steps of the handler are skipped and the program goes on.
//
//   connect(btn, &QPushButton::clicked, this, guarded([this] { BtnAggiungiClick(); }));
//
// The call operator accepts exactly the arguments the wrapped callable takes, so that connect()
// can drop the signal's extra arguments as it does for a plain lambda.

#include "ui/ErrorBox.h"

#include "store/Error.h"

#include <concepts>
#include <exception>
#include <functional>
#include <new>
#include <utility>

namespace ui {

// The message the user reads for the exception being handled; call it only inside a catch.
inline QString currentErrorMessage()
{
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return QString::fromStdString(store::notEnoughMemory("finish this command"));
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

template <class F>
class Guarded {
public:
    explicit Guarded(F f) : f_(std::move(f)) {}

    template <class... Args>
        requires std::invocable<F&, Args...>
    void operator()(Args&&... args) const
    {
        try {
            std::invoke(f_, std::forward<Args>(args)...);
        } catch (...) {
            reportError(currentErrorMessage());
        }
    }

private:
    mutable F f_;
};

template <class F>
Guarded<F> guarded(F f)
{
    return Guarded<F>(std::move(f));
}

// Runs f at once through the guard; true when it finished without an error.
template <class F>
bool runGuarded(F f)
{
    bool finished = false;
    guarded([&] {
        f();
        finished = true;
    })();
    return finished;
}

} // namespace ui

#pragma once

#include "store/Error.h"

#include <functional>
#include <string>

// The message of the store error that f throws, or "(no error)".
inline std::string messageOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const store::Error& e) {
        return e.what();
    }
    return "(no error)";
}

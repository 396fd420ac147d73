#pragma once

#include <stdexcept>
#include <string>

namespace store {

// Every failure of the store is an Error carrying the exact message the user is shown.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
};

} // namespace store

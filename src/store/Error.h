#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace store {

// Every failure of the store is an Error carrying the exact message the user is shown.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// A load that reached the end of a table's rows with bytes of the file after it: a damaged list
// mark ended the rows early, or something was added to the file. The table holds what was read
// before; `bytes` were not read.
class UnreadBytesError : public Error {
public:
    UnreadBytesError(const std::string& message, std::uint64_t bytes) : Error(message), bytes(bytes) {}
    std::uint64_t bytes;
};

// A lack of memory, in the one wording every message uses: "There is not enough memory to
// <task>"; as a clause inside a longer message it starts in lower case.
inline std::string notEnoughMemory(std::string_view task, bool clause = false)
{
    return std::string(clause ? "there" : "There") + " is not enough memory to " + std::string(task);
}

} // namespace store

#pragma once

// Windows-1252 bytes to UTF-8, for messages and tools that leave the store as UTF-8.
// The five codes that Windows-1252 leaves undefined map to the C1 controls of the same number.

#include <string>
#include <string_view>

namespace store {

std::string cp1252ToUtf8(std::string_view bytes);

} // namespace store

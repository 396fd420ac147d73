#pragma once

// Windows-1252, the code page of every text in the table files: the one table of its characters,
// used by the store's messages and tools and, through report/Cp1252.h, by the page and the screen.
// The five codes that Windows-1252 leaves undefined map to the C1 controls of the same number, as
// the platform's own decoders do, so every byte has a character and back.

#include <string>
#include <string_view>

namespace store {

// The character of a byte.
char32_t cp1252Char(unsigned char byte);

// The byte of a character, or -1 when the code page has none.
int cp1252Byte(char32_t c);

std::string cp1252ToUtf8(std::string_view bytes);

} // namespace store

#pragma once

// Text fields hold Windows-1252 bytes. These two functions are the only way text crosses
// between the tables and the screen or the keyboard.

#include <QString>

#include <string>

// The bytes of a text field as the user reads them.
QString fromStore(const std::string& bytes);

// The bytes of a text field as a box or the grid shows them, on one line: a tab, CR, LF or CR LF
// that another program wrote shows as one space, as a box would store it.
QString shownFromStore(const std::string& bytes);
// The same on the bytes.
std::string oneLine(const std::string& bytes);

// A typed text as the bytes of a text field; a character with no Windows-1252 byte becomes "?".
std::string toStore(const QString& text);

// True when the table files can hold `c`: it has a Windows-1252 byte.
bool storable(char32_t c);

// A byte of a text field as a search compares it: lower case, without its accent ("À" and "à"
// both give "a"). Bytes with no plain letter behind them stay as they are, lowered.
unsigned char searchFold(unsigned char byte);

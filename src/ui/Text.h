#pragma once

// Text fields hold Windows-1252 bytes. These two functions are the only way text crosses
// between the tables and the screen or the keyboard.

#include <QString>

#include <string>

// The bytes of a text field as the user reads them.
QString fromStore(const std::string& bytes);

// A typed text as the bytes of a text field; a character with no Windows-1252 byte becomes "?".
std::string toStore(const QString& text);

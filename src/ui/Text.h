#pragma once

// Text fields hold Windows-1252 bytes (report/Cp1252.h converts them): what the boxes may take
// and how a search compares them.

#include "report/Counted.h"

#include <QString>
#include <QStringList>

#include <string>
#include <string_view>

namespace ui {

// The bytes of a text field as a box or the grid shows them, on one line: a tab, CR, LF or CR LF
// that another program wrote shows as one space, as a box would store it.
QString shownText(std::string_view bytes);
// The same on the bytes.
std::string oneLine(std::string_view bytes);

// True when the table files can hold `c`: it has a Windows-1252 byte.
bool storable(char32_t c);

// A byte of a text field as a search compares it: lower case, without its accent ("À" and "à"
// both give "a"). Bytes with no plain letter behind them stay as they are, lowered.
unsigned char searchFold(unsigned char byte);

// Button captions with a mnemonic each (Alt + the underlined letter), where they have none: the
// first letter not taken by another, at a word's start where one is free ("Salva", "Scarta",
// "Annulla" give "&Salva", "S&carta", "&Annulla").
QStringList withMnemonics(const QStringList& captions);

using report::counted;

} // namespace ui

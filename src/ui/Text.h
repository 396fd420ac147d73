#pragma once

// Text fields hold Windows-1252 bytes (report/Cp1252.h converts them): what the boxes may take
// and how a search compares them.

// True when the table files can hold `c`: it has a Windows-1252 byte.
bool storable(char32_t c);

// A byte of a text field as a search compares it: lower case, without its accent ("À" and "à"
// both give "a"). Bytes with no plain letter behind them stay as they are, lowered.
unsigned char searchFold(unsigned char byte);

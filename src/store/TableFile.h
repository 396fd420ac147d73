#pragma once

// The table file reader and writer over memory, for tests, tools and fuzzing. The table's
// SaveToFileViaFormat / LoadFromFileViaFormat use the same code over a file.

#include "store/TvdqBinaryStreamFormat.h"
#include "store/TvdqMemTable.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace store {

std::vector<std::uint8_t> saveToBytes(const TvdqMemTable& table);

// Loads as from a file holding these bytes: same results, same failures, same table states;
// `name` stands for the file's path in the messages that name it.
void loadFromBytes(TvdqMemTable& table, std::span<const std::uint8_t> bytes, TvdqBinaryStreamFormat& format,
                   const std::string& name = "(memory)");

// Type names by type number, as they travel in the file.
const char* fieldTypeName(FieldType type);

} // namespace store

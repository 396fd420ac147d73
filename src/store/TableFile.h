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

struct FileIdentity;

std::vector<std::uint8_t> saveToBytes(const TvdqMemTable& table);

// Loads as from a file holding these bytes: same results, same failures, same table states;
// `name` stands for the file's path in the messages that name it.
void loadFromBytes(TvdqMemTable& table, std::span<const std::uint8_t> bytes, TvdqBinaryStreamFormat& format,
                   const std::string& name = "(memory)");

// SaveToFileViaFormat that replaces only the version of the file the caller knows: when the file
// at `path` is no longer `expected`, throws FileChangedError and writes nothing. `written` gets
// the new file's identity as soon as it is in place (also when a later step then fails).
void saveToFileChecked(TvdqMemTable& table, const std::filesystem::path& path, TvdqBinaryStreamFormat& format,
                       const FileIdentity& expected, FileIdentity& written);

// Type names by type number, as they travel in the file.
const char* fieldTypeName(FieldType type);

} // namespace store

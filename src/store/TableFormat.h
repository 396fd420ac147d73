#pragma once

// The table file: what the reader and the writer share.
//
//   "TPF0"                       signature
//   03 FB 00                     layout number 251 (an integer item; absent in layout 100)
//   01 <field definition>* 00    each: name, type name, size, label, edit mask, display width,
//                                required, read-only, kind name (>= 250), reserved "" (>= 251)
//   01 <index definition>* 00    7 items each (>= 200); this program writes none
//   01 <row>* 00                 a row (>= 230): 01, status, per field [null flag (>= 249)] value,
//                                then older versions (status and values) until 00
//
// Items, by tag byte: 00 list end, 01 list start, 02/03/04 little-endian integer of 8/16/32
// bits, 05 real of 80 bits (x87 extended, little-endian), 06 text with a 1-byte length,
// 0C text with a 4-byte length, 08 false, 09 true. Each item is encoded and decoded in
// TableCoding.h.

#include <cstdint>

namespace store::format {

inline constexpr std::uint8_t kListEnd = 0x00;
inline constexpr std::uint8_t kListStart = 0x01;
inline constexpr std::uint8_t kInt8 = 0x02;
inline constexpr std::uint8_t kInt16 = 0x03;
inline constexpr std::uint8_t kInt32 = 0x04;
inline constexpr std::uint8_t kReal = 0x05;
inline constexpr std::uint8_t kShortText = 0x06;
inline constexpr std::uint8_t kFalse = 0x08;
inline constexpr std::uint8_t kTrue = 0x09;
inline constexpr std::uint8_t kLongText = 0x0C;

inline constexpr char kSignature[4] = {'T', 'P', 'F', '0'};
inline constexpr int kLayout = 251;

// Type names by type number (FieldType), and the kind names, as they travel in the file.
inline constexpr const char* kTypeNames[] = {
    "Unknown", "String",  "SmallInt", "Integer", "Word",     "Boolean",    "Float",    "Currency",
    "BCD",     "Date",    "Time",     "DateTime", "Bytes",   "VarBytes",   "AutoInc",  "Blob",
    "Memo",    "Graphic", "FmtMemo",  "ParadoxOle", "dBaseOle", "TypedBinary", "Cursor",
};
inline constexpr const char* kKindNames[] = {"Data", "Calculated", "Lookup", "InternalCalc", "Aggregate"};

} // namespace store::format

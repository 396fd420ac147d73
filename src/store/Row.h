#pragma once

// How a table holds its rows: one heap block per row, so that a table of a million customers
// costs little more than its file.
//
//   u32 size of the block | i32 row status | null bitmap, 1 = null | values of the non-null fields
//
// A value is a varint length and the bytes for text, 4 bytes for an integer, 8 for a real
// (the IEEE double) and 1 for a boolean. Nothing points into the block, so rows move freely.

#include "store/TvdqMemTable.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace store::detail {

// How a value of each field type is held.
enum class Storage : std::uint8_t { Text, Int, Real, Bool };

Storage storageOf(FieldType type);
bool isDateType(FieldType type);   // Date, Time, DateTime: a stored 0.0 reads back as null

// One value of a pending row, decoded.
struct Value {
    bool null = true;
    std::string text;
    std::int32_t i = 0;
    double d = 0.0;
    bool b = false;
};

class Row {
public:
    Row() = default;
    Row(const Row& other) { *this = other; }
    Row(Row&&) noexcept = default;
    Row& operator=(Row&&) noexcept = default;
    Row& operator=(const Row& other)
    {
        if (this != &other) {
            if (!other.bytes_) {
                bytes_.reset();
            } else {
                auto copy = std::make_unique_for_overwrite<std::uint8_t[]>(other.size());
                std::memcpy(copy.get(), other.bytes_.get(), other.size());
                bytes_ = std::move(copy);
            }
        }
        return *this;
    }

    explicit Row(std::unique_ptr<std::uint8_t[]> bytes) : bytes_(std::move(bytes)) {}

    std::uint32_t size() const { return load<std::uint32_t>(bytes_.get()); }
    std::int32_t status() const { return load<std::int32_t>(bytes_.get() + 4); }
    bool isNull(int field) const { return (bytes_[8 + field / 8] >> (field % 8)) & 1u; }
    const std::uint8_t* data() const { return bytes_.get(); }

    // Start of the values, past the header of a row with fieldCount fields.
    const std::uint8_t* values(std::size_t fieldCount) const { return bytes_.get() + 8 + (fieldCount + 7) / 8; }

    template <class T>
    static T load(const std::uint8_t* p)
    {
        T v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }

private:
    std::unique_ptr<std::uint8_t[]> bytes_;
};

// Reads a varint length at p; returns the position after it.
inline const std::uint8_t* readVarint(const std::uint8_t* p, std::uint32_t& value)
{
    std::uint32_t v = 0;
    int shift = 0;
    while (*p & 0x80u) {
        v |= std::uint32_t(*p++ & 0x7Fu) << shift;
        shift += 7;
    }
    value = v | (std::uint32_t(*p++) << shift);
    return p;
}

// Position of the value after the one at p, of the given storage.
inline const std::uint8_t* skipValue(const std::uint8_t* p, Storage kind)
{
    switch (kind) {
    case Storage::Text: {
        std::uint32_t n;
        p = readVarint(p, n);
        return p + n;
    }
    case Storage::Int: return p + 4;
    case Storage::Real: return p + 8;
    case Storage::Bool: return p + 1;
    }
    return p;
}

// A text as a text field keeps it: up to its first code 0, and a String at most Size characters.
std::string_view cutText(std::string_view text, const FieldDef& def);

// The value of one field of a row, null or not.
Value valueAt(const Row& row, const std::vector<Storage>& kinds, int field);

// Builds a row field by field, in field order, into a scratch buffer that is reused.
class RowBuilder {
public:
    void start(std::size_t fieldCount, std::int32_t status)
    {
        fieldCount_ = fieldCount;
        const std::size_t header = 8 + (fieldCount + 7) / 8;
        buf_.assign(header, 0);
        std::memcpy(buf_.data() + 4, &status, 4);
        for (std::size_t f = 0; f < fieldCount; ++f) buf_[8 + f / 8] |= std::uint8_t(1u << (f % 8));
    }
    void putText(std::size_t field, const char* text, std::size_t n)
    {
        present(field);
        std::uint32_t v = std::uint32_t(n);
        while (v >= 0x80u) {
            buf_.push_back(std::uint8_t(v | 0x80u));
            v >>= 7;
        }
        buf_.push_back(std::uint8_t(v));
        buf_.insert(buf_.end(), reinterpret_cast<const std::uint8_t*>(text), reinterpret_cast<const std::uint8_t*>(text) + n);
    }
    void putInt(std::size_t field, std::int32_t v) { present(field); append(&v, 4); }
    void putReal(std::size_t field, double v) { present(field); append(&v, 8); }
    void putBool(std::size_t field, bool v) { present(field); buf_.push_back(v ? 1 : 0); }
    void put(std::size_t field, Storage kind, const Value& v)
    {
        if (v.null) return;
        switch (kind) {
        case Storage::Text: putText(field, v.text.data(), v.text.size()); break;
        case Storage::Int: putInt(field, v.i); break;
        case Storage::Real: putReal(field, v.d); break;
        case Storage::Bool: putBool(field, v.b); break;
        }
    }
    Row finish()
    {
        const std::uint32_t size = std::uint32_t(buf_.size());
        std::memcpy(buf_.data(), &size, 4);
        auto bytes = std::make_unique_for_overwrite<std::uint8_t[]>(size);
        std::memcpy(bytes.get(), buf_.data(), size);
        return Row(std::move(bytes));
    }

private:
    void present(std::size_t field) { buf_[8 + field / 8] &= std::uint8_t(~(1u << (field % 8))); }
    void append(const void* p, std::size_t n)
    {
        const auto* b = static_cast<const std::uint8_t*>(p);
        buf_.insert(buf_.end(), b, b + n);
    }
    std::vector<std::uint8_t> buf_;
    std::size_t fieldCount_ = 0;
};

} // namespace store::detail

// The table file writer, and the save of a table to a file.

#include "store/SafeSave.h"
#include "store/TableCoding.h"
#include "store/TableFile.h"
#include "store/TableImpl.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

namespace store {

using detail::Row;
using detail::Storage;

namespace {

using namespace format;

// Items go through a buffer to a sink (a file, a vector).
class Writer {
public:
    using Sink = std::function<void(const std::uint8_t*, std::size_t)>;
    Writer(std::size_t bufferSize, Sink sink) : buf_(bufferSize), sink_(std::move(sink)) {}

    void byte(std::uint8_t b)
    {
        if (n_ == buf_.size()) flush();
        buf_[n_++] = b;
    }
    void append(const std::uint8_t* p, std::size_t n)
    {
        while (n > 0) {
            if (n_ == buf_.size()) flush();
            const std::size_t take = std::min(n, buf_.size() - n_);
            std::memcpy(buf_.data() + n_, p, take);
            n_ += take;
            p += take;
            n -= take;
        }
    }
    // The buffer doubles at each flush up to kPiece: a small table is written with one system
    // call, a large one with a few hundred rather than ten thousand.
    void flush()
    {
        if (n_ > 0) sink_(buf_.data(), n_);
        n_ = 0;
        if (buf_.size() < kPiece) buf_.resize(std::min(buf_.size() * 2, kPiece));
    }

private:
    static constexpr std::size_t kPiece = 1 << 20;
    std::vector<std::uint8_t> buf_;
    std::size_t n_ = 0;
    Sink sink_;
};

int defaultDisplayWidth(const FieldDef& def)
{
    return detail::storageOf(def.DataType) == Storage::Text && def.DataType == FieldType::String ? def.Size : 10;
}

void writeTable(const TvdqMemTable::Impl& t, Writer& w)
{
    w.append(reinterpret_cast<const std::uint8_t*>(kSignature), sizeof kSignature);
    putIntItem(w, kLayout);

    w.byte(kListStart);
    for (const FieldDef& def : t.fields) {
        putText(w, def.FieldName);
        putText(w, fieldTypeName(def.DataType));
        putIntItem(w, def.Size);
        putText(w, def.DisplayLabel.empty() ? def.FieldName : def.DisplayLabel);
        putText(w, def.EditMask);
        putIntItem(w, def.DisplayWidth != 0 ? def.DisplayWidth : defaultDisplayWidth(def));
        putBool(w, def.Required);
        putBool(w, def.ReadOnly);
        putText(w, def.FieldKind.empty() ? std::string_view("Data") : std::string_view(def.FieldKind));
        putText(w, "");
    }
    w.byte(kListEnd);

    w.byte(kListStart);   // index definitions: none
    w.byte(kListEnd);

    // Rows hold their entries as the file does: each is written as it stands.
    w.byte(kListStart);
    for (const Row& row : t.rows) {
        std::uint8_t head[1 + kMaxIntItem];
        head[0] = kListStart;
        const std::uint8_t* end = encodeIntItem(head + 1, row.status());
        w.append(head, std::size_t(end - head));
        w.append(row.entries(), row.size());
        w.byte(kListEnd);
    }
    w.byte(kListEnd);
    w.flush();
}

} // namespace

const char* fieldTypeName(FieldType type)
{
    const auto i = std::size_t(type);
    return i < std::size(kTypeNames) ? kTypeNames[i] : "Unknown";
}

std::vector<std::uint8_t> saveToBytes(const TvdqMemTable& table)
{
    const auto& t = detail::TableAccess::impl(table);
    if (t.state == TvdqMemTable::State::Closed) detail::throwClosed();
    std::vector<std::uint8_t> out;
    Writer w(TvdqBinaryStreamFormat::MinBufferSize,
             [&](const std::uint8_t* p, std::size_t n) { out.insert(out.end(), p, p + n); });
    writeTable(t, w);
    return out;
}

// A save goes through SafeFile: a failed or killed save leaves the stored file as it was.
void TvdqMemTable::SaveToFileViaFormat(const std::filesystem::path& path, TvdqBinaryStreamFormat& format)
{
    if (d->state == State::Closed) detail::throwClosed();
    SafeFile out(path);
    Writer w(format.BufferSize(), [&](const std::uint8_t* p, std::size_t n) { out.write(p, n); });
    writeTable(*d, w);
    out.commit();
}

void saveToFileChecked(TvdqMemTable& table, const std::filesystem::path& path, TvdqBinaryStreamFormat& format,
                       const FileIdentity& expected, FileIdentity& written)
{
    const auto& t = detail::TableAccess::impl(table);
    if (t.state == TvdqMemTable::State::Closed) detail::throwClosed();
    SafeFile out(path);
    out.expect(expected);
    try {
        Writer w(format.BufferSize(), [&](const std::uint8_t* p, std::size_t n) { out.write(p, n); });
        writeTable(t, w);
        out.commit();
    } catch (...) {
        if (out.replaced()) written = out.written();
        throw;
    }
    written = out.written();
}

} // namespace store

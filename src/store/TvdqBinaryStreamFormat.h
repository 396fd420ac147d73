#pragma once

// The table file format object: the settings shared by every load and save.

#include <cstddef>

namespace store {

class TvdqBinaryStreamFormat {
public:
    static constexpr std::size_t MinBufferSize = 16384;

    std::size_t BufferSize() const { return bufferSize_; }
    void setBufferSize(std::size_t size) { bufferSize_ = size < MinBufferSize ? MinBufferSize : size; }

    // Layout number of the file read by the last successful load (251 for files this program writes).
    int lastLayout() const { return lastLayout_; }
    void setLastLayout(int layout) { lastLayout_ = layout; }

private:
    std::size_t bufferSize_ = MinBufferSize;
    int lastLayout_ = 0;
};

} // namespace store

// A range of a byte array that is shared, never copied: a parsed message
// holds its input once and every body part refers to a slice of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "base/streams.h"

namespace mailunwrap {

using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

struct ByteRange {
    // The first byte of the shared array; owns the array (a vector, or a
    // block handed over by a ByteBuffer).
    std::shared_ptr<const std::uint8_t> bytes;
    std::size_t offset = 0;
    std::size_t size = 0;

    ByteRange() = default;
    ByteRange(std::shared_ptr<const std::uint8_t> base, std::size_t off, std::size_t n)
        : bytes(std::move(base)), offset(off), size(n) {}
    ByteRange(const SharedBytes& b, std::size_t off, std::size_t n)
        : bytes(b, b ? b->data() : nullptr), offset(off), size(n) {}
    explicit ByteRange(const SharedBytes& b) : ByteRange(b, 0, b ? b->size() : 0) {}

    const std::uint8_t* data() const { return bytes ? bytes.get() + offset : nullptr; }
    const std::uint8_t* end() const { return data() + size; }
    ByteRange slice(std::size_t off, std::size_t n) const { return ByteRange(bytes, offset + off, n); }
    std::string_view view() const { return {reinterpret_cast<const char*>(data()), size}; }
};

// A reader over a range that keeps the underlying array alive.
class RangeInputStream : public MemoryInputStream {
public:
    explicit RangeInputStream(ByteRange range)
        : MemoryInputStream(range.data(), range.size), range_(std::move(range)) {}

private:
    ByteRange range_;
};

}  // namespace mailunwrap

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
    SharedBytes bytes;
    std::size_t offset = 0;
    std::size_t size = 0;

    ByteRange() = default;
    ByteRange(SharedBytes b, std::size_t off, std::size_t n) : bytes(std::move(b)), offset(off), size(n) {}
    explicit ByteRange(SharedBytes b) : bytes(std::move(b)), offset(0), size(bytes ? bytes->size() : 0) {}

    const std::uint8_t* data() const { return bytes ? bytes->data() + offset : nullptr; }
    const std::uint8_t* end() const { return data() + size; }
    ByteRange slice(std::size_t off, std::size_t n) const { return ByteRange(bytes, offset + off, n); }
    std::string_view view() const { return {reinterpret_cast<const char*>(data()), size}; }
};

// A reader over a range that keeps the underlying array alive.
class RangeInputStream : public MemoryInputStream {
public:
    explicit RangeInputStream(ByteRange range) : MemoryInputStream(range.data(), range.size), range_(std::move(range)) {}

private:
    ByteRange range_;
};

}  // namespace mailunwrap

// A growable in-memory byte buffer that grows in place (realloc), so a large
// buffer is never held twice while it grows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/streams.h"

namespace mailunwrap {

class ByteBuffer : public OutputStream {
public:
    ByteBuffer() = default;
    ~ByteBuffer() override;
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;
    ByteBuffer(ByteBuffer&& o) noexcept
        : data_(o.data_), size_(o.size_), capacity_(o.capacity_), populated_(o.populated_) {
        o.data_ = nullptr;
        o.size_ = o.capacity_ = o.populated_ = 0;
    }
    ByteBuffer& operator=(ByteBuffer&&) = delete;

    void write(const std::uint8_t* buf, std::size_t n) override;
    // Room for n more octets at the end, to be filled by the caller and
    // then counted with commit (at most n).
    std::uint8_t* appendSpace(std::size_t n);
    void commit(std::size_t n) { size_ += n; }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    // Hands the bytes over to a shared owner (freed with the last owner);
    // the buffer is empty afterwards.
    std::shared_ptr<const std::uint8_t> release();

private:
    void grow(std::size_t want);
    void populate(std::size_t upTo);

    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    std::size_t populated_ = 0;  // the front that has been populated
};

}  // namespace mailunwrap

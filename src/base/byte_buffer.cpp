#include "base/byte_buffer.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace mailunwrap {

ByteBuffer::~ByteBuffer() { std::free(data_); }

void ByteBuffer::grow(std::size_t want) {
    // Grow by half again: glibc moves large blocks by remapping pages,
    // so the old and the new block never both hold the data.
    std::size_t cap = capacity_ < 4096 ? 4096 : capacity_ + capacity_ / 2;
    if (cap < want) cap = want;
    void* p = std::realloc(data_, cap);
    if (!p) throw std::bad_alloc();
    data_ = static_cast<std::uint8_t*>(p);
    capacity_ = cap;
}

void ByteBuffer::write(const std::uint8_t* buf, std::size_t n) {
    if (n == 0) return;
    std::memcpy(appendSpace(n), buf, n);
    size_ += n;
}

std::uint8_t* ByteBuffer::appendSpace(std::size_t n) {
    if (n > capacity_ - size_) grow(size_ + n);
    return data_ + size_;
}

std::shared_ptr<const std::uint8_t> ByteBuffer::release() {
    std::shared_ptr<const std::uint8_t> owner(data_, [](const std::uint8_t* p) { std::free(const_cast<std::uint8_t*>(p)); });
    data_ = nullptr;
    size_ = capacity_ = 0;
    return owner;
}

}  // namespace mailunwrap

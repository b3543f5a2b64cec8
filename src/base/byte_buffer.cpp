#include "base/byte_buffer.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace mailunwrap {

ByteBuffer::~ByteBuffer() { std::free(data_); }

void ByteBuffer::write(const std::uint8_t* buf, std::size_t n) {
    if (n == 0) return;
    if (n > capacity_ - size_) {
        std::size_t want = size_ + n;
        // Grow by half again: glibc moves large blocks by remapping pages,
        // so the old and the new block never both hold the data.
        std::size_t cap = capacity_ < 4096 ? 4096 : capacity_ + capacity_ / 2;
        if (cap < want) cap = want;
        void* p = std::realloc(data_, cap);
        if (!p) throw std::bad_alloc();
        data_ = static_cast<std::uint8_t*>(p);
        capacity_ = cap;
    }
    std::memcpy(data_ + size_, buf, n);
    size_ += n;
}

std::shared_ptr<const std::uint8_t> ByteBuffer::release() {
    std::shared_ptr<const std::uint8_t> owner(data_, [](const std::uint8_t* p) { std::free(const_cast<std::uint8_t*>(p)); });
    data_ = nullptr;
    size_ = capacity_ = 0;
    return owner;
}

}  // namespace mailunwrap

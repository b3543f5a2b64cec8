#include "base/byte_buffer.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/mman.h>
#include <unistd.h>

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
    populated_ = std::min(populated_, size_);
}

void ByteBuffer::write(const std::uint8_t* buf, std::size_t n) {
    if (n == 0) return;
    std::memcpy(appendSpace(n), buf, n);
    size_ += n;
}

std::uint8_t* ByteBuffer::appendSpace(std::size_t n) {
    if (n > capacity_ - size_) grow(size_ + n);
    if (size_ + n > populated_) populate(size_ + n);
    return data_ + size_;
}

// A large buffer is filled front to back; asking the kernel for its pages
// a few megabytes at a time, ahead of the writes, costs one call where
// touching them costs one fault per page. Only a hint: nothing fails
// without it.
void ByteBuffer::populate(std::size_t upTo) {
    constexpr std::size_t kStep = 2 << 20;
    if (capacity_ < 2 * kStep) {
        populated_ = capacity_;
        return;
    }
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto base = reinterpret_cast<std::uintptr_t>(data_);
    const std::uintptr_t from = (base + populated_ + page - 1) & ~(page - 1);
    const std::size_t want = std::min(capacity_, std::max(upTo, populated_ + kStep));
    const std::uintptr_t to = (base + want) & ~(page - 1);
    if (to > from) madvise(data_ + (from - base), to - from, MADV_POPULATE_WRITE);
    populated_ = want;
}

std::shared_ptr<const std::uint8_t> ByteBuffer::release() {
    // Emptied first: when the owner's control block cannot be allocated,
    // the owner frees the bytes itself before std::bad_alloc leaves here.
    std::uint8_t* bytes = data_;
    data_ = nullptr;
    size_ = capacity_ = populated_ = 0;
    return std::shared_ptr<const std::uint8_t>(bytes,
                                               [](const std::uint8_t* p) { std::free(const_cast<std::uint8_t*>(p)); });
}

}  // namespace mailunwrap

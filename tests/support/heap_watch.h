// Watches the ordinary heap for a secret: while a HeapWatch is alive, every
// block the program frees through operator delete is searched for the
// secret's octets before it is freed (and every block operator new gives
// out is cleared first, so that only what was written while watching can
// match). A copy of the secret in an ordinary heap block freed while
// watching is then seen; the watched code's own blocks must be freed while
// the HeapWatch is alive.
//
// This header replaces the global operator new and delete: include it in
// exactly one source file of a test program.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>

#include <malloc.h>

namespace mailunwrap::test {

namespace heap_watch_detail {
inline std::atomic<const std::uint8_t*> secret{nullptr};
inline std::atomic<std::size_t> secretSize{0};
inline std::atomic<bool> seen{false};
inline std::atomic<std::size_t> blocksSearched{0};
}  // namespace heap_watch_detail

class HeapWatch {
public:
    explicit HeapWatch(std::span<const std::uint8_t> secret) {
        heap_watch_detail::seen = false;
        heap_watch_detail::blocksSearched = 0;
        heap_watch_detail::secretSize = secret.size();
        heap_watch_detail::secret = secret.data();
    }
    ~HeapWatch() { heap_watch_detail::secret = nullptr; }
    HeapWatch(const HeapWatch&) = delete;
    HeapWatch& operator=(const HeapWatch&) = delete;

    // Whether a freed heap block held the secret.
    bool seenInHeap() const { return heap_watch_detail::seen; }
    // Whether any block was searched at all (a watch over nothing proves nothing).
    bool searchedAny() const { return heap_watch_detail::blocksSearched > 0; }
};

}  // namespace mailunwrap::test

void* operator new(std::size_t n) {
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr) throw std::bad_alloc();
    if (mailunwrap::test::heap_watch_detail::secret.load() != nullptr) std::memset(p, 0, ::malloc_usable_size(p));
    return p;
}

void operator delete(void* p) noexcept {
    namespace d = mailunwrap::test::heap_watch_detail;
    const std::uint8_t* secret = d::secret.load();
    if (p != nullptr && secret != nullptr) {
        ++d::blocksSearched;
        if (::memmem(p, ::malloc_usable_size(p), secret, d::secretSize) != nullptr) d::seen = true;
    }
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }

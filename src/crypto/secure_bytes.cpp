#include "crypto/secure_bytes.h"

#include <cstdlib>

#include <botan/mem_ops.h>

namespace mailunwrap {

namespace secure_memory {

void* allocate(std::size_t count, std::size_t size) { return Botan::allocate_memory(count, size); }

void deallocate(void* p, std::size_t count, std::size_t size) noexcept { Botan::deallocate_memory(p, count, size); }

void keepPoolSmall() {
    // Botan makes its pool at the first secure allocation; its default size
    // (512 KiB, every page locked and fenced with guard pages) costs about
    // 4 ms per start, more than a whole run otherwise takes. 32 KiB holds
    // the secret values of a key attempt.
    ::setenv("BOTAN_MLOCK_POOL_SIZE", "32", 0);
}

}  // namespace secure_memory

void secureScrub(void* p, std::size_t n) noexcept { Botan::secure_scrub_memory(p, n); }

bool constantTimeEqual(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) noexcept {
    return Botan::constant_time_compare(a, b, n);
}

}  // namespace mailunwrap

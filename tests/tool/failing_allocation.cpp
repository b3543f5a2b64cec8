/*
 * Replaces the global allocation functions with ones that can throw std::bad_alloc on a chosen
 * allocation. The two file-scope variables are shared by the operators and the switch:
 * failAllocation arms the countdown, each throwing form of operator new counts it down, and
 * allocationFailed disarms it and tells whether the failure came. Blocks come from malloc or
 * aligned_alloc, and all deletes hand them to free.
 */
#include "failing_allocation.h"

#include <cstdlib>
#include <new>

namespace mailunwrap::test {
namespace {

// Allocations left before the failing one; negative when none is armed.
long long countdown = -1;
// Set by the failing allocation, cleared only by failAllocation.
bool failed = false;

void* allocate(std::size_t size) {
    // With n = 2 the countdown goes 2, 1, and the third allocation sees 0, throws and leaves -1,
    // so later ones succeed again.
    if (countdown >= 0 && countdown-- == 0) {
        failed = true;
        throw std::bad_alloc();
    }
    // Zero-size new must still return a distinct non-null pointer, so at least one byte is asked
    // for.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::align_val_t align) {
    if (countdown >= 0 && countdown-- == 0) {
        failed = true;
        throw std::bad_alloc();
    }
    std::size_t a = static_cast<std::size_t>(align);
    // aligned_alloc wants a size that is a multiple of the alignment: 40 bytes at alignment 32
    // become 64.
    if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a)) return p;
    throw std::bad_alloc();
}

}  // namespace

void failAllocation(std::size_t n) {
    failed = false;
    countdown = static_cast<long long>(n);
}

bool allocationFailed() {
    // Disarming here keeps an unreached failure from striking code that runs after the check.
    countdown = -1;
    return failed;
}

}  // namespace mailunwrap::test

using mailunwrap::test::allocate;
using mailunwrap::test::allocateAligned;

// Every replaceable form, so that no allocation bypasses the switch and every
// block goes back to the allocator it came from. The nothrow forms never
// fail on purpose: callers of those are ready for a null result.
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t align) { return allocateAligned(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return allocateAligned(size, align); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    std::size_t a = static_cast<std::size_t>(align);
    return std::aligned_alloc(a, (size + a - 1) / a * a);
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t& nt) noexcept {
    return operator new(size, align, nt);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

// Memory for secret values (keys, passphrases, decrypted secret parts): in
// pages of their own that are locked into memory and left out of core
// dumps, wiped before they are given back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace mailunwrap {

namespace secure_memory {
// Room for `count` elements of `size` octets, zeroed; nullptr for none.
// Raises std::bad_alloc when there is no memory.
void* allocate(std::size_t count, std::size_t size);
// Wipes and frees what allocate gave for the same count and size.
void deallocate(void* p, std::size_t count, std::size_t size) noexcept;

// For C libraries whose free is told no size, or a wrong one (GMP's memory
// functions as nettle calls them free its scratch with a count of limbs,
// not of octets): the size is kept in a 16-octet header in front of the
// block, so that the block keeps the alignment of the heap, and the size a
// caller passes is never used.
//
// Room for `bytes` octets, zeroed; a block also for 0. Raises
// std::bad_alloc when there is no memory.
void* allocateSized(std::size_t bytes);
// A block of `bytes` octets holding the first octets of p's block (as many
// as both have); p's whole block is wiped and freed. p may be nullptr.
void* reallocateSized(void* p, std::size_t bytes);
// Wipes and frees the whole block that allocateSized or reallocateSized
// gave; nullptr is ignored.
void freeSized(void* p) noexcept;

// Whether every page handed out so far was locked (false once the limit on
// locked memory refused one; each new mapping is still tried).
bool pagesLocked();
// For one run of the filter, before the first allocation: makes the process
// not dumpable and turns core dumps off.
void setUpProcess();

// Clears the 64 KiB of stack below the caller's frame: what a library left
// there of a key while it worked (GMP's and nettle's temporary numbers live
// on the stack). Never inlined, so that it clears the stack below the
// caller, where the caller's callees ran.
void scrubStack() noexcept;
// Calls scrubStack when it goes, on every way out of the scope that holds
// it: declared first in a function that works with a key, it clears what
// the function's callees left below it.
class StackScrub {
public:
    StackScrub() = default;
    ~StackScrub() { scrubStack(); }
    StackScrub(const StackScrub&) = delete;
    StackScrub& operator=(const StackScrub&) = delete;
};

// For tests: while one lives, `seen` is told of every block of secret
// memory, with its length in octets: when it is handed out (freed false),
// and when it is given back (freed true), after it has been wiped and
// before it is reused or unmapped. One at a time; `seen` must not allocate
// secret memory.
class BlockWatchForTesting {
public:
    using Callback = void (*)(const void* block, std::size_t length, bool freed);
    explicit BlockWatchForTesting(Callback seen);
    ~BlockWatchForTesting();
    BlockWatchForTesting(const BlockWatchForTesting&) = delete;
    BlockWatchForTesting& operator=(const BlockWatchForTesting&) = delete;
};
}  // namespace secure_memory

template <class T>
class SecureAllocator {
public:
    static_assert(std::is_integral_v<T>, "secure memory holds integers only");
    using value_type = T;

    SecureAllocator() noexcept = default;
    template <class U>
    SecureAllocator(const SecureAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) { return static_cast<T*>(secure_memory::allocate(n, sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { secure_memory::deallocate(p, n, sizeof(T)); }

    template <class U>
    bool operator==(const SecureAllocator<U>&) const noexcept {
        return true;
    }
};

// Octets of a secret value.
using SecureBytes = std::vector<std::uint8_t, SecureAllocator<std::uint8_t>>;

// Overwrites n octets at p with zeros in a way the compiler keeps.
void secureScrub(void* p, std::size_t n) noexcept;

// Whether the n octets at a and at b are equal, in a time that does not
// depend on where they differ.
bool constantTimeEqual(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) noexcept;

}  // namespace mailunwrap

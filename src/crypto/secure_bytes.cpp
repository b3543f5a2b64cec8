#include "crypto/secure_bytes.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <nettle/memops.h>

namespace mailunwrap {

namespace secure_memory {

namespace {

// Secret values live in pages of their own: anonymous mappings excluded
// from core dumps and locked into memory as each page is first touched, so
// that they are never written to swap. Small blocks are cut from 64 KiB
// arenas by size class (16 to 4096 octets, powers of two) and kept for
// reuse once freed; a larger block gets a mapping of its own, unmapped when
// freed. Every block is wiped when freed, and fresh pages come zeroed, so a
// block handed out holds zeros.
constexpr std::size_t kArenaSize = 65536;
constexpr std::size_t kMinClass = 16;
constexpr std::size_t kMaxClass = 4096;
constexpr std::size_t kClasses = 9;  // 16, 32, ..., 4096

struct FreeBlock {
    FreeBlock* next;
};

std::mutex lock;
std::array<FreeBlock*, kClasses> freeLists{};
std::uint8_t* arenaNext = nullptr;
std::uint8_t* arenaEnd = nullptr;
// Set by a refused lock (large blocks are mapped outside the lock). Each
// new mapping is locked all the same: the limit may have room again once
// a block is freed.
std::atomic<bool> lockingRefused{false};
// A test's watch over the blocks (BlockWatchForTesting).
std::atomic<BlockWatchForTesting::Callback> watch{nullptr};

void tell(const void* block, std::size_t length, bool freed) {
    if (BlockWatchForTesting::Callback seen = watch.load(std::memory_order_relaxed)) seen(block, length, freed);
}

// The header in front of a block of allocateSized: its size in its first
// octets, then nothing; 16 octets keep the block aligned as the heap's are.
constexpr std::size_t kHeader = 16;
static_assert(kHeader >= sizeof(std::size_t) && kHeader % alignof(std::max_align_t) == 0);

// Under AddressSanitizer secret values come from the ordinary heap, where
// it watches every block's bounds; it does not look inside our arenas.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

std::size_t pageSize() {
    static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

// Pages for secrets. When the limit on locked memory refuses them the pages
// stay in use unlocked: they are still kept out of core dumps, and the
// process is not dumpable at all (setUpProcess).
void* mapSecretPages(std::size_t length) {
    void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    ::madvise(p, length, MADV_DONTDUMP);
    if (::mlock2(p, length, MLOCK_ONFAULT) != 0) lockingRefused = true;
    return p;
}

std::size_t classOf(std::size_t bytes) {
    std::size_t c = 0;
    while ((kMinClass << c) < bytes) ++c;
    return c;
}

void* allocateBytes(std::size_t bytes) {
    if constexpr (kSanitized) {
        if (void* p = std::calloc(bytes, 1)) return p;
        throw std::bad_alloc();
    }
    if (bytes > kMaxClass) {
        if (bytes > static_cast<std::size_t>(-1) - pageSize()) throw std::bad_alloc();
        return mapSecretPages((bytes + pageSize() - 1) / pageSize() * pageSize());
    }
    const std::size_t c = classOf(bytes);
    const std::lock_guard<std::mutex> guard(lock);
    if (FreeBlock* b = freeLists[c]) {
        freeLists[c] = b->next;
        b->next = nullptr;  // the rest of the block was wiped when it was freed
        return b;
    }
    const std::size_t blockSize = kMinClass << c;
    if (static_cast<std::size_t>(arenaEnd - arenaNext) < blockSize) {
        // What is left of the old arena is dropped: at most 4 KiB, and only
        // when a larger block than it holds is asked for.
        arenaNext = static_cast<std::uint8_t*>(mapSecretPages(kArenaSize));
        arenaEnd = arenaNext + kArenaSize;
    }
    void* p = arenaNext;
    arenaNext += blockSize;
    return p;
}

// The block in front of what allocateSized gave, and the size it keeps.
std::uint8_t* blockOf(void* p) { return static_cast<std::uint8_t*>(p) - kHeader; }

std::size_t sizeOf(void* p) {
    std::size_t bytes;
    std::memcpy(&bytes, blockOf(p), sizeof bytes);
    return bytes;
}

}  // namespace

void* allocate(std::size_t count, std::size_t size) {
    if (count == 0 || size == 0) return nullptr;
    if (count > static_cast<std::size_t>(-1) / size) throw std::bad_alloc();
    void* p = allocateBytes(count * size);
    tell(p, count * size, false);
    return p;
}

void deallocate(void* p, std::size_t count, std::size_t size) noexcept {
    if (p == nullptr) return;
    const std::size_t bytes = count * size;
    ::explicit_bzero(p, bytes);
    tell(p, bytes, true);
    if constexpr (kSanitized) {
        std::free(p);
        return;
    }
    if (bytes > kMaxClass) {
        ::munmap(p, (bytes + pageSize() - 1) / pageSize() * pageSize());
        return;
    }
    const std::size_t c = classOf(bytes);
    const std::lock_guard<std::mutex> guard(lock);
    FreeBlock* b = static_cast<FreeBlock*>(p);
    b->next = freeLists[c];
    freeLists[c] = b;
}

void* allocateSized(std::size_t bytes) {
    if (bytes > static_cast<std::size_t>(-1) - kHeader) throw std::bad_alloc();
    auto* block = static_cast<std::uint8_t*>(allocate(kHeader + bytes, 1));
    std::memcpy(block, &bytes, sizeof bytes);
    return block + kHeader;
}

void* reallocateSized(void* p, std::size_t bytes) {
    void* q = allocateSized(bytes);
    if (p != nullptr) {
        std::memcpy(q, p, std::min(sizeOf(p), bytes));
        freeSized(p);
    }
    return q;
}

void freeSized(void* p) noexcept {
    if (p == nullptr) return;
    deallocate(blockOf(p), kHeader + sizeOf(p), 1);
}

bool pagesLocked() { return !lockingRefused; }

void setUpProcess() {
    // No core dump of this process, and nothing to attach to it: what a
    // library holds of a key for a moment in its own heap blocks (libgcrypt's
    // Tiger context) is covered by this, what we hold by the pages above.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    const struct rlimit none = {0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
}

[[gnu::noinline]] void scrubStack() noexcept {
    // Below this frame: the callee frames of the caller that are gone.
    std::uint8_t below[65536];
    ::explicit_bzero(below, sizeof below);
    // Keeps the array, and the clearing of it, from being optimized away.
    asm volatile("" : : "r"(below) : "memory");
}

BlockWatchForTesting::BlockWatchForTesting(Callback seen) { watch.store(seen); }

BlockWatchForTesting::~BlockWatchForTesting() { watch.store(nullptr); }

}  // namespace secure_memory

void secureScrub(void* p, std::size_t n) noexcept {
    if (n != 0) ::explicit_bzero(p, n);
}

bool constantTimeEqual(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) noexcept {
    return ::nettle_memeql_sec(a, b, n) != 0;
}

}  // namespace mailunwrap

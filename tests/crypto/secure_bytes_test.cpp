#include "crypto/secure_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "crypto/rsa_private.h"
#include "support/numbers.h"

#if defined(__SANITIZE_ADDRESS__)
#define MU_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MU_ASAN 1
#endif
#endif

namespace mailunwrap {
namespace {

std::vector<std::uint8_t> pattern(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 131 + 7);
    return v;
}

// Secret buffers grow from the locked pool's small blocks to ordinary heap
// blocks several megabytes long; what they hold survives every move.
TEST(SecureBytes, KeepTheirContentsWhileGrowingAndCopied) {
    SecureBytes b;
    std::vector<std::uint8_t> expected;
    for (std::size_t n : {1u, 15u, 16u, 100u, 4096u, 40000u, 600000u, 3000000u}) {
        const std::vector<std::uint8_t> more = pattern(n);
        b.insert(b.end(), more.begin(), more.end());
        expected.insert(expected.end(), more.begin(), more.end());
        ASSERT_TRUE(std::equal(b.begin(), b.end(), expected.begin(), expected.end())) << n;
    }
    const SecureBytes copy = b;
    EXPECT_TRUE(std::equal(copy.begin(), copy.end(), expected.begin(), expected.end()));
    b.resize(10);
    b.shrink_to_fit();
    EXPECT_TRUE(std::equal(b.begin(), b.end(), expected.begin(), expected.begin() + 10));
    EXPECT_EQ(SecureBytes(5).size(), 5u);
    for (std::uint8_t v : SecureBytes(5)) EXPECT_EQ(v, 0);
}

// The VmFlags line of the mapping that holds p, from /proc/self/smaps.
std::string mappingFlags(const void* p) {
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        std::uintptr_t from = 0, to = 0;
        char dash = 0;
        std::istringstream range(line);
        if (range >> std::hex >> from >> dash >> to && dash == '-') {
            inside = from <= at && at < to;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return line;
        }
    }
    return "";
}

// Small blocks and blocks of their own pages alike: locked (lo) and left
// out of core dumps (dd); handed out zeroed, reused blocks too.
TEST(SecureBytes, LiveInLockedPagesLeftOutOfDumps) {
#ifdef MU_ASAN
    GTEST_SKIP() << "under AddressSanitizer secret values live in the ordinary heap";
#endif
    for (std::size_t n : {1u, 40u, 4096u, 4097u, 100000u}) {
        SecureBytes b(n);
        for (std::uint8_t v : b) ASSERT_EQ(v, 0) << n;
        const std::string flags = mappingFlags(b.data());
        EXPECT_NE(flags.find(" dd"), std::string::npos) << n << ": " << flags;
        if (secure_memory::pagesLocked()) {
            EXPECT_NE(flags.find(" lo"), std::string::npos) << n << ": " << flags;
        }
        std::fill(b.begin(), b.end(), 0xA5);
    }
    struct rlimit limit;
    ASSERT_EQ(::getrlimit(RLIMIT_MEMLOCK, &limit), 0);
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= (1u << 20)) {
        EXPECT_TRUE(secure_memory::pagesLocked());
    }
}

// A lock the limit refuses leaves that mapping unlocked, and the next
// mapping is locked again once the limit allows it: locking is not given up
// for the rest of the run.
TEST(SecureBytes, RefusedLockIsTriedAgainForTheNextMapping) {
#ifdef MU_ASAN
    GTEST_SKIP() << "under AddressSanitizer secret values live in the ordinary heap";
#endif
    struct rlimit limit;
    ASSERT_EQ(::getrlimit(RLIMIT_MEMLOCK, &limit), 0);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < (1u << 20)) GTEST_SKIP() << "ulimit -Hl below 1 MiB";
    EXPECT_EXIT(
        {
            // Root locks past any limit: run as nobody, where the limit holds.
            if (::geteuid() == 0 && ::setresuid(65534, 65534, 65534) != 0) ::_exit(3);
            ::prctl(PR_SET_DUMPABLE, 1);
            struct rlimit none = limit;
            none.rlim_cur = 0;
            if (::setrlimit(RLIMIT_MEMLOCK, &none) != 0) ::_exit(3);
            SecureBytes refused(100000);  // a mapping of its own
            struct rlimit room = limit;
            room.rlim_cur = std::min<rlim_t>(limit.rlim_max, 1u << 20);
            if (::setrlimit(RLIMIT_MEMLOCK, &room) != 0) ::_exit(3);
            SecureBytes later(100000);
            const bool refusedLocked = mappingFlags(refused.data()).find(" lo") != std::string::npos;
            const bool laterLocked = mappingFlags(later.data()).find(" lo") != std::string::npos;
            ::_exit(refusedLocked || secure_memory::pagesLocked() ? 1 : laterLocked ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(SecureBytes, RunSetUpMakesTheProcessNotDumpable) {
    EXPECT_EXIT(
        {
            secure_memory::setUpProcess();
            struct rlimit core;
            const bool noCore = ::getrlimit(RLIMIT_CORE, &core) == 0 && core.rlim_cur == 0;
            ::_exit(::prctl(PR_GET_DUMPABLE) == 0 && noCore ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(SecureBytes, ScrubZeroesExactlyTheRange) {
    std::vector<std::uint8_t> v = pattern(64);
    const std::vector<std::uint8_t> before = v;
    secureScrub(v.data() + 8, 40);
    for (std::size_t i = 0; i < v.size(); ++i) EXPECT_EQ(v[i], i >= 8 && i < 48 ? 0 : before[i]) << i;
}

TEST(SecureBytes, ConstantTimeEqual) {
    const std::vector<std::uint8_t> a = pattern(20);
    for (std::size_t at : {0u, 9u, 19u}) {
        std::vector<std::uint8_t> b = a;
        EXPECT_TRUE(constantTimeEqual(a.data(), b.data(), b.size()));
        b[at] ^= 0x01;
        EXPECT_FALSE(constantTimeEqual(a.data(), b.data(), b.size())) << at;
        EXPECT_TRUE(constantTimeEqual(a.data(), b.data(), at)) << at;
    }
    EXPECT_TRUE(constantTimeEqual(a.data(), a.data() + 1, 0));
}

// What the allocator's watch saw: the length each block was handed out
// with, and each freed block that was not all zeros over that length when
// the allocator was done with it (wiped, not yet reused).
struct Watched {
    std::unordered_map<const void*, std::size_t> live;
    std::size_t freed = 0;
    std::vector<std::string> dirty;
};
Watched watched;

void watchBlock(const void* block, std::size_t length, bool freed) {
    if (!freed) {
        watched.live[block] = length;
        return;
    }
    ++watched.freed;
    const auto it = watched.live.find(block);
    // A block handed out before the watch began: only its freed length is known.
    const std::size_t whole = it != watched.live.end() ? it->second : length;
    const auto* octets = static_cast<const std::uint8_t*>(block);
    if (whole != length || std::any_of(octets, octets + whole, [](std::uint8_t v) { return v != 0; })) {
        watched.dirty.push_back("a block of " + std::to_string(whole) + " octets freed as " + std::to_string(length));
    }
    if (it != watched.live.end()) watched.live.erase(it);
}

// The sized blocks that C libraries get: zeroed, aligned as the heap's,
// contents kept through growing and shrinking, and wiped whole when freed
// or moved, however large they are.
TEST(SecureMemory, SizedBlocksKeepTheirSizeAndAreWipedWhole) {
    watched = {};
    {
        secure_memory::BlockWatchForTesting watch(watchBlock);
        const std::vector<std::uint8_t> content = pattern(20000);
        void* p = secure_memory::allocateSized(0);
        std::size_t written = 0;  // octets of `content` at the front of p's block
        for (std::size_t n : {1u, 100u, 4080u, 4081u, 20000u, 300u, 0u}) {
            void* q = secure_memory::allocateSized(n);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(q) % alignof(std::max_align_t), 0u) << n;
            for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(static_cast<std::uint8_t*>(q)[i], 0) << n;
            secure_memory::freeSized(q);
            p = secure_memory::reallocateSized(p, n);
            // What the old block held, as far as both reach, and zeros behind it.
            for (std::size_t i = 0; i < n; ++i) {
                ASSERT_EQ(static_cast<std::uint8_t*>(p)[i], i < written ? content[i] : 0) << n << " at " << i;
            }
            written = std::min<std::size_t>(n, 3000);
            std::memcpy(p, content.data(), written);
        }
        secure_memory::freeSized(p);
        secure_memory::freeSized(nullptr);
    }
    EXPECT_EQ(watched.freed, 15u);
    EXPECT_TRUE(watched.live.empty());
    EXPECT_EQ(watched.dirty, std::vector<std::string>{});
}

// Every block of secret memory freed while one RSA decryption runs, GMP's
// and nettle's scratch included, is all zeros over the whole length it was
// handed out with, looked at inside the allocator after the wipe and before
// the block is reused. nettle frees its scratch through GMP's free with a
// count of limbs for its size: a block freed by that size kept most of its
// octets, parts of the exponentiation's table among them.
TEST(SecureMemory, EveryBlockFreedDuringAnRsaDecryptionIsWipedWhole) {
    const test::RsaNumbers k = test::generateRsa(2048);
    const auto n = test::octetsOf(k.n), e = test::octetsOf(k.e), d = test::octetsOf(k.d), p = test::octetsOf(k.p),
               q = test::octetsOf(k.q), u = test::octetsOf(k.u);
    const auto c = test::octetsOf(test::randomBetween(2, k.n));
    watched = {};
    {
        secure_memory::BlockWatchForTesting watch(watchBlock);
        const SecureBytes m = rsaDecrypt(RsaPrivateNumbers{n, e, d, p, q, u}, c);
        EXPECT_EQ(test::powerMod(test::numberOf(m), k.e, k.n), test::numberOf(c));
    }
    EXPECT_GT(watched.freed, 10u);  // the library's blocks were seen
    EXPECT_TRUE(watched.live.empty());
    EXPECT_EQ(watched.dirty, std::vector<std::string>{});
}

// The resident size of secret memory: the mappings left out of core dumps.
std::size_t secretResidentKiB() {
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    std::size_t rss = 0, total = 0;
    while (std::getline(smaps, line)) {
        if (line.rfind("Rss:", 0) == 0) rss = std::stoul(line.substr(4));
        if (line.rfind("VmFlags:", 0) == 0 && line.find(" dd") != std::string::npos) total += rss;
    }
    return total;
}

// Secret memory stays flat over many RSA decryptions: every block goes back
// whole to where it came from. (Blocks freed by a wrong size grew it by
// some 20 KB per decryption, and used up an ordinary user's limit on locked
// memory after a few hundred.)
TEST(SecureMemory, StaysFlatOverManyRsaDecryptions) {
#ifdef MU_ASAN
    GTEST_SKIP() << "under AddressSanitizer secret values live in the ordinary heap";
#endif
    const test::RsaNumbers k = test::generateRsa(2048);
    const auto n = test::octetsOf(k.n), e = test::octetsOf(k.e), d = test::octetsOf(k.d), p = test::octetsOf(k.p),
               q = test::octetsOf(k.q), u = test::octetsOf(k.u);
    const auto c = test::octetsOf(test::randomBetween(2, k.n));
    auto decrypt = [&](int times) {
        for (int i = 0; i < times; ++i) rsaDecrypt(RsaPrivateNumbers{n, e, d, p, q, u}, c);
    };
    decrypt(20);
    const std::size_t before = secretResidentKiB();
    ASSERT_GT(before, 0u);
    decrypt(300);
    EXPECT_LE(secretResidentKiB(), before + 64) << "from " << before << " KiB";
}

// The stack a callee used, holding what it computed, is cleared below the
// caller by scrubStack.
// Fills 4 KiB of its frame with `value`; returns the address of the middle
// of it, where the pattern stays once the frame is gone.
[[gnu::noinline]] std::uintptr_t leaveOnStack(std::uint8_t value) {
    volatile std::uint8_t area[4096];
    for (volatile std::uint8_t& v : area) v = value;
    return reinterpret_cast<std::uintptr_t>(area) + 2048;
}

[[gnu::noinline]] bool patternBelow(std::uintptr_t at, std::uint8_t value) {
    const auto* octets = reinterpret_cast<const volatile std::uint8_t*>(at);
    bool all = true;
    for (std::size_t i = 0; i < 1024; ++i) all = all && octets[i] == value;
    return all;
}

TEST(SecureMemory, ScrubStackClearsWhatCalleesLeft) {
#ifdef MU_ASAN
    GTEST_SKIP() << "AddressSanitizer keeps stack frames apart";
#endif
    const std::uintptr_t left = leaveOnStack(0xA7);
    ASSERT_TRUE(patternBelow(left, 0xA7));  // left there, as without a scrub
    leaveOnStack(0xA7);
    secure_memory::scrubStack();
    EXPECT_TRUE(patternBelow(left, 0));
}

}  // namespace
}  // namespace mailunwrap

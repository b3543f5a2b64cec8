#include "crypto/secure_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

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
#if defined(__SANITIZE_ADDRESS__)
#define MU_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MU_ASAN 1
#endif
#endif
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

}  // namespace
}  // namespace mailunwrap

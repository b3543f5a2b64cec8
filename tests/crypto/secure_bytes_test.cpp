#include "crypto/secure_bytes.h"

#include <gtest/gtest.h>

#include <vector>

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

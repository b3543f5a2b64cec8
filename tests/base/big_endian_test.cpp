#include "base/big_endian.h"

#include <gtest/gtest.h>

#include <vector>

namespace mailunwrap {
namespace {

TEST(BigEndian, WrittenOctetsReadBackAsTheNumber) {
    struct Case {
        std::uint64_t value;
        std::vector<std::uint8_t> octets;
    } cases[] = {
        {0xAB, {0xAB}},
        {0x0102, {0x01, 0x02}},
        {0xC0FFEE, {0x00, 0xC0, 0xFF, 0xEE}},
        {0x0102030405060708, {1, 2, 3, 4, 5, 6, 7, 8}},
        // Only the low n octets are written.
        {0x12345678, {0x56, 0x78}},
    };
    for (const auto& c : cases) {
        const std::size_t n = c.octets.size();
        std::vector<std::uint8_t> put(n);
        putBigEndian(put.data(), c.value, n);
        EXPECT_EQ(put, c.octets) << c.value;

        VectorOutputStream out;
        writeBigEndian(out, c.value, n);
        EXPECT_EQ(out.bytes(), c.octets) << c.value;

        const std::uint64_t low = n == 8 ? c.value : c.value & ((std::uint64_t{1} << (8 * n)) - 1);
        EXPECT_EQ(bigEndian(c.octets.data(), n), low) << c.value;
        MemoryInputStream in(c.octets.data(), n);
        EXPECT_EQ(readBigEndian(in, n), low) << c.value;
    }
}

}  // namespace
}  // namespace mailunwrap

// The armor checksum: the catalogue check value, and the carry-less path
// against the tables for every length and starting register.
#include "armor/crc24.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace mailunwrap {
namespace {

TEST(Crc24, CheckValue) {
    const std::uint8_t text[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    Crc24 one, each;
    one.update(text, sizeof text);
    for (std::uint8_t b : text) each.update(b);
    EXPECT_EQ(one.value(), 0x21CF02u);
    EXPECT_EQ(each.value(), 0x21CF02u);
}

TEST(Crc24, BulkPathAgreesWithTheTables) {
    std::mt19937 rng(5);
    std::vector<std::uint8_t> data(5000);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    for (std::size_t n = 0; n <= 1100; ++n) {
        const std::uint32_t start = rng() & 0xffffff;
        const std::size_t at = rng() % 16;
        ASSERT_EQ(crc24detail::bulkUpdate(start, data.data() + at, n),
                  crc24detail::tableUpdate(start, data.data() + at, n))
            << n;
    }
    EXPECT_EQ(crc24detail::bulkUpdate(0xB704CE, data.data(), data.size()),
              crc24detail::tableUpdate(0xB704CE, data.data(), data.size()));
}

}  // namespace
}  // namespace mailunwrap

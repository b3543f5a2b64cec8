// The CRC-24 of ASCII armor (RFC 4880 §6.1).
#pragma once

#include <cstddef>
#include <cstdint>

namespace mailunwrap {

namespace crc24detail {
// The CRC kept in the top 24 bits of a 32-bit register (generator
// 0x1864CFB), with tables that take eight octets per step: t[k][i] is the
// change for octet i followed by k zero octets.
struct SliceTables {
    std::uint32_t t[8][256];
    constexpr SliceTables() : t() {
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i << 24;
            for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x864CFB00u : c << 1;
            t[0][i] = c;
        }
        for (int k = 1; k < 8; ++k)
            for (std::uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 24];
    }
};
inline constexpr SliceTables kSlices{};

// The CRC of n octets after `crc`, eight octets per step.
inline std::uint32_t tableUpdate(std::uint32_t crc, const std::uint8_t* data, std::size_t n) {
    const auto& t = kSlices.t;
    std::uint32_t c = crc << 8;
    std::size_t i = 0;
    for (; n - i >= 8; i += 8) {
        c ^= std::uint32_t{data[i]} << 24 | std::uint32_t{data[i + 1]} << 16 | std::uint32_t{data[i + 2]} << 8 |
             data[i + 3];
        c = t[7][c >> 24] ^ t[6][(c >> 16) & 0xff] ^ t[5][(c >> 8) & 0xff] ^ t[4][c & 0xff] ^  //
            t[3][data[i + 4]] ^ t[2][data[i + 5]] ^ t[1][data[i + 6]] ^ t[0][data[i + 7]];
    }
    for (; i < n; ++i) c = (c << 8) ^ t[0][(c >> 24) ^ data[i]];
    return c >> 8;
}

// The same for long runs: carry-less multiplication where the processor has
// it, else the tables.
std::uint32_t bulkUpdate(std::uint32_t crc, const std::uint8_t* data, std::size_t n);
constexpr std::size_t kBulkFrom = 256;
}  // namespace crc24detail

class Crc24 {
public:
    void update(std::uint8_t b) { crc_ = crc24detail::tableUpdate(crc_, &b, 1); }
    void update(const std::uint8_t* data, std::size_t n) {
        crc_ = n >= crc24detail::kBulkFrom ? crc24detail::bulkUpdate(crc_, data, n)
                                           : crc24detail::tableUpdate(crc_, data, n);
    }
    std::uint32_t value() const { return crc_; }

private:
    std::uint32_t crc_ = 0xB704CE;
};

}  // namespace mailunwrap

// The CRC-24 of ASCII armor (RFC 4880 §6.1).
#pragma once

#include <cstddef>
#include <cstdint>

namespace mailunwrap {

namespace crc24detail {
// Entry i: the register change for octet i shifted in at the top
// (generator 0x1864CFB).
struct Table {
    std::uint32_t v[256];
    constexpr Table() : v() {
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i << 16;
            for (int k = 0; k < 8; ++k) {
                c <<= 1;
                if (c & 0x1000000) c ^= 0x1864CFB;
            }
            v[i] = c & 0xffffff;
        }
    }
};
inline constexpr Table kTable{};
}  // namespace crc24detail

class Crc24 {
public:
    void update(std::uint8_t b) { crc_ = ((crc_ << 8) ^ crc24detail::kTable.v[((crc_ >> 16) ^ b) & 0xff]) & 0xffffff; }
    void update(const std::uint8_t* data, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) update(data[i]);
    }
    std::uint32_t value() const { return crc_; }

private:
    std::uint32_t crc_ = 0xB704CE;
};

}  // namespace mailunwrap

// The 16-bit checksum of OpenPGP: the sum of the octets modulo 65536, stored
// after a session key (RFC 4880 §5.1) and after the numbers of a secret key
// (§5.5.3).
#pragma once

#include <cstdint>
#include <span>

namespace mailunwrap {

inline std::uint16_t checksum16(std::span<const std::uint8_t> octets) {
    unsigned sum = 0;
    for (std::uint8_t o : octets) sum += o;
    return static_cast<std::uint16_t>(sum);
}

}  // namespace mailunwrap

// Unsigned numbers stored most significant octet first, as OpenPGP stores
// every number (RFC 4880 §3.1, §3.2).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace mailunwrap {

// The octets of a number of any length without its leading zero octets.
inline std::span<const std::uint8_t> significantOctets(std::span<const std::uint8_t> v) {
    std::size_t i = 0;
    while (i < v.size() && v[i] == 0) ++i;
    return v.subspan(i);
}

}  // namespace mailunwrap

// Unsigned numbers stored most significant octet first, as OpenPGP stores
// every number (RFC 4880 §3.1, §3.2).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/streams.h"

namespace mailunwrap {

// The number in the n octets at p (n <= 8).
inline std::uint64_t bigEndian(const std::uint8_t* p, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

// Reads a number of n octets (n <= 8); EndOfInputFailure (no message) when
// the data ends first.
inline std::uint64_t readBigEndian(InputStream& in, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | static_cast<std::uint64_t>(readOctet(in));
    return v;
}

// Stores the low n octets of v at p, most significant first (n <= 8).
inline void putBigEndian(std::uint8_t* p, std::uint64_t v, std::size_t n) {
    for (std::size_t i = n; i-- > 0; v >>= 8) p[i] = static_cast<std::uint8_t>(v);
}

// Writes the low n octets of v, most significant first (n <= 8).
inline void writeBigEndian(OutputStream& out, std::uint64_t v, std::size_t n) {
    std::uint8_t octets[8];
    putBigEndian(octets, v, n);
    out.write(octets, n);
}

// The octets of a number of any length without its leading zero octets.
inline std::span<const std::uint8_t> significantOctets(std::span<const std::uint8_t> v) {
    std::size_t i = 0;
    while (i < v.size() && v[i] == 0) ++i;
    return v.subspan(i);
}

}  // namespace mailunwrap

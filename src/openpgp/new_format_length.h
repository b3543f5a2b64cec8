// New-format lengths (RFC 4880 §4.2.2): one octet below 192, two octets
// from 192, five octets after 255, and the partial body lengths 224 to 254
// (a power of two; more of the body follows). Signature subpacket lengths
// (§5.2.3.1) take the same form without partial lengths: there every first
// octet from 192 to 254 begins a two-octet length.
#pragma once

#include <cstdint>

#include "base/big_endian.h"
#include "base/streams.h"

namespace mailunwrap {

struct NewFormatLength {
    std::uint64_t length = 0;
    bool partial = false;  // a partial body length: another length follows the part
};

enum class PartialLengths { Allowed, None };

// The length whose first octet is `first`. `next()` gives each further
// octet, and raises whatever the caller's data calls ending too early.
template <class NextOctet>
NewFormatLength decodeNewFormatLength(unsigned first, PartialLengths partials, NextOctet&& next) {
    if (first < 192) return {first, false};
    if (first < 224 || (first < 255 && partials == PartialLengths::None)) {
        const std::uint64_t second = static_cast<std::uint64_t>(next());
        return {((std::uint64_t{first} - 192) << 8) + second + 192, false};
    }
    if (first == 255) {
        std::uint64_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint64_t>(next());
        return {v, false};
    }
    return {std::uint64_t{1} << (first & 0x1f), true};
}

// Writes `length` (below 2^32) in the shortest form that holds it, never as
// a partial length.
inline void writeNewFormatLength(OutputStream& out, std::uint64_t length) {
    if (length < 192) {
        out.writeByte(static_cast<std::uint8_t>(length));
    } else if (length < 8384) {
        writeBigEndian(out, length - 192 + (192 << 8), 2);
    } else {
        out.writeByte(0xff);
        writeBigEndian(out, length, 4);
    }
}

}  // namespace mailunwrap

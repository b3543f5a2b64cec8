// Numbers between Botan's form, which the tests compute with, and their
// octets (most significant first, no leading zero octets), which the code
// under test holds.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <botan/bigint.h>

#include "crypto/secure_bytes.h"

namespace mailunwrap::test {

inline std::vector<std::uint8_t> octetsOf(const Botan::BigInt& v) {
    std::vector<std::uint8_t> out(v.bytes());
    if (!out.empty()) v.binary_encode(out.data());
    return out;
}

inline SecureBytes secretOctetsOf(const Botan::BigInt& v) {
    SecureBytes out(v.bytes());
    if (!out.empty()) v.binary_encode(out.data());
    return out;
}

inline Botan::BigInt numberOf(std::span<const std::uint8_t> octets) {
    return Botan::BigInt(octets.data(), octets.size());
}

}  // namespace mailunwrap::test

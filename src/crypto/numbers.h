// Numbers between their octets (most significant first) and Botan's form,
// and what the private-key operations share. For the code of this folder.
#pragma once

#include <cstdint>
#include <span>

#include <botan/bigint.h>

#include "base/big_endian.h"
#include "base/failures.h"
#include "crypto/secure_bytes.h"

namespace mailunwrap::crypto_detail {

inline Botan::BigInt toBigInt(std::span<const std::uint8_t> v) { return Botan::BigInt(v.data(), v.size()); }

// The octets of v without leading zero octets (none for 0).
inline SecureBytes toOctets(const Botan::BigInt& v) {
    SecureBytes out(v.bytes());
    if (!out.empty()) v.binary_encode(out.data());
    return out;
}

// An encrypted value longer than the key's modulus.
[[noreturn]] inline void tooLongForKey() { throw DataLengthFailure("attempt to process message too long for cipher"); }

}  // namespace mailunwrap::crypto_detail

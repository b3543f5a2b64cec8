// HKDF (RFC 5869) with HMAC-SHA256 or HMAC-SHA512, from nettle: the key
// derivation of X25519/X448 session keys and of SEIPD v2 message keys
// (RFC 9580 §5.1.6-5.1.7, §5.13.2).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/secure_bytes.h"

namespace mailunwrap {

// `length` octets of HKDF-Expand(HKDF-Extract(salt, ikm), info, length),
// in secret memory. An empty salt is HashLen zero octets (RFC 5869 §2.2).
// `hashAlgorithm` is hashalgo::kSha256 or kSha512; another one, or a length
// above 255 times the hash's length, is ArgumentFailure.
SecureBytes hkdf(int hashAlgorithm, std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt,
                 std::span<const std::uint8_t> info, std::size_t length);

}  // namespace mailunwrap

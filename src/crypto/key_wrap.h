// AES key unwrap (RFC 3394 §2.2.2), which wraps the session key of ECDH,
// X25519 and X448 recipients (RFC 9580 §5.1.6, §11.5), with nettle.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "crypto/secure_bytes.h"

namespace mailunwrap {

// The key wrapped in `wrapped` under the key-encryption key `kek` (16, 24
// or 32 octets: AES-128, -192 or -256), with the default initial value
// A6A6A6A6A6A6A6A6: `wrapped` less its first 8 octets, in secret memory.
// Nothing when the integrity check fails, or when `wrapped` is not a
// multiple of 8 octets of at least 24. A KEK of another length is
// ArgumentFailure "AES key unwrap needs a key of 16, 24 or 32 octets".
std::optional<SecureBytes> aesKeyUnwrap(std::span<const std::uint8_t> kek, std::span<const std::uint8_t> wrapped);

}  // namespace mailunwrap

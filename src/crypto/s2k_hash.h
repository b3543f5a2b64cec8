// The hashing of the string-to-key specifiers (RFC 4880 §3.7.1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "crypto/algorithms.h"
#include "crypto/secure_bytes.h"

namespace mailunwrap {

// Derives `keyLength` octets from `salt` (empty for the simple S2K) followed
// by `passphrase`. `digest` is used for every hash context in turn, context
// i preloaded with i zero octets. With `count` 0 each context hashes salt
// and passphrase once; otherwise (iterated and salted) it hashes `count`
// octets of their endless repetition, and the whole of them at least once.
SecureBytes s2kHash(Digest& digest, std::span<const std::uint8_t> salt, std::string_view passphrase,
                    std::uint64_t count, std::size_t keyLength);

}  // namespace mailunwrap

// Multiprecision integers (RFC 4880 §3.2). A number is held as its octets,
// most significant first, without leading zero octets (zero has none):
// public numbers in plain vectors, secret ones in secure memory. Only the
// crypto folder turns them into numbers to compute with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/streams.h"
#include "crypto/secure_bytes.h"

namespace mailunwrap {

// Reads one MPI: a two-octet bit count, then (bits + 7) / 8 octets of
// magnitude. Raises EndOfInputFailure (no message) when the data ends first.
std::vector<std::uint8_t> readMpi(InputStream& in);
// The same for a secret number.
SecureBytes readSecretMpi(InputStream& in);

// The bit count of a number given by its octets (leading zero octets do not
// count).
std::size_t mpiBits(std::span<const std::uint8_t> number);

// Writes a number given by its octets as an MPI with its exact bit count.
void writeMpi(OutputStream& out, std::span<const std::uint8_t> number);

}  // namespace mailunwrap

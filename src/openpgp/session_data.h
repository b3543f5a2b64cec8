// EME-PKCS1-v1_5 decoding of a recovered session block (RFC 4880 13.1.2).
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/secure_bytes.h"

namespace mailunwrap {

// Decodes the value m that a private-key operation produced (its octets
// without leading zero octets), for a key whose modulus (RSA) or prime
// (ElGamal) is k octets long, and returns the message it carries. The encoded block is 0x00 0x02, at least 8 non-zero
// padding octets, 0x00 and the message: m must therefore be exactly k - 1 octets long (its leading 0x00 falls away). A
// block that does not decode raises OpenPgpFailure "exception encrypting session info: " and the reason:
//   "block truncated"      m is shorter than k - 11 octets;
//   "unknown block type"   the first octet of m is not 0x02;
//   "block incorrect size" m is not k - 1 octets long;
//   "no data in block"     no zero separator, or fewer than 8 padding octets.
SecureBytes decodeSessionData(const SecureBytes& m, std::size_t k);

}  // namespace mailunwrap

// Modular inverse by the binary extended Euclidean algorithm: a few hundred
// times faster than Botan 2's constant-time inverse for RSA-sized moduli,
// but its running time depends on the value inverted. Call it only on
// values that carry no secret, for instance a secret multiplied by a fresh
// random factor.
#pragma once

#include <botan/bigint.h>

namespace mailunwrap {

// x^-1 mod m for an odd m > 1 and 0 <= x < m; 0 when x has no inverse.
Botan::BigInt inverseModVartime(const Botan::BigInt& x, const Botan::BigInt& m);

}  // namespace mailunwrap

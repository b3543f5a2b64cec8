// Modular exponentiation for the RSA private-key operation on processors
// with AVX-512 IFMA (52-bit multiply-add on eight lanes): Montgomery
// multiplication in radix 2^52, several times faster than Botan 2's
// portable arithmetic. Elsewhere, or for moduli beyond its sizes, it
// declines and the caller uses Botan.
#pragma once

#include <optional>
#include <utility>

#include <botan/bigint.h>
#include <botan/rng.h>

namespace mailunwrap {

// Whether the processor runs the IFMA path.
bool haveIfma();

// base^exp mod p for 0 <= base < p and an odd p of 2 to 3326 bits, with
// fixed 4-bit windows whose table entry is picked by a constant-time scan,
// so that the sequence of operations depends only on the size of p. Empty
// when the IFMA path cannot run.
std::optional<Botan::BigInt> ifmaPowerMod(const Botan::BigInt& p, const Botan::BigInt& base,
                                          const Botan::BigInt& exp);

// The RSA private operation's two halves, c^dp mod p and c^dq mod q, with
// the base of each blinded by a fresh random r from `rng` (the result of
// (c r^e)^dx is multiplied by r^-1). Both exponentiations run interleaved.
// Empty when the IFMA path cannot run, or p and q differ in size.
std::optional<std::pair<Botan::BigInt, Botan::BigInt>> ifmaRsaHalves(const Botan::BigInt& c, const Botan::BigInt& p,
                                                                     const Botan::BigInt& dp, const Botan::BigInt& q,
                                                                     const Botan::BigInt& dq, const Botan::BigInt& e,
                                                                     Botan::RandomNumberGenerator& rng);

}  // namespace mailunwrap

// Modular exponentiation for the RSA private-key operation on processors
// with AVX-512 IFMA (52-bit multiply-add on eight lanes): Montgomery
// multiplication in radix 2^52, several times faster than Botan 2's
// portable arithmetic. Elsewhere, or for moduli beyond its sizes, it
// declines and the caller uses Botan.
#pragma once

#include <optional>
#include <utility>

#include <botan/bigint.h>
#include <botan/monty.h>

namespace mailunwrap {

// Whether the processor runs the IFMA path.
bool haveIfma();

// base^exp mod p for 0 <= base < p and an odd p of at most 3300 bits, with
// fixed 4-bit windows whose table entry is picked by a constant-time scan,
// so that the sequence of operations depends only on the size of p.
// `mp` holds p and Botan's Montgomery constants, from which the radix-2^52
// constants are derived. Empty when the IFMA path cannot run.
std::optional<Botan::BigInt> ifmaPowerMod(const Botan::Montgomery_Params& mp, const Botan::BigInt& base,
                                          const Botan::BigInt& exp);

// Two such exponentiations at once, for moduli of the same number of bits
// (the two primes of an RSA key), interleaved: about the time of one.
// Empty when the IFMA path cannot run or the sizes differ.
std::optional<std::pair<Botan::BigInt, Botan::BigInt>> ifmaPowerMod2(const Botan::Montgomery_Params& mp1,
                                                                     const Botan::BigInt& base1,
                                                                     const Botan::BigInt& exp1,
                                                                     const Botan::Montgomery_Params& mp2,
                                                                     const Botan::BigInt& base2,
                                                                     const Botan::BigInt& exp2);

}  // namespace mailunwrap

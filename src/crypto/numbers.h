// Numbers between their octets (most significant first) and GMP's limbs,
// kept in secret memory, and what the private-key operations share. For the
// code of this folder. Every GMP allocation in the process (nettle's
// included) comes from secret memory as a block that keeps its own size
// (secure_memory::allocateSized), and is wiped whole when freed, whatever
// size the caller passes: numbers.cpp sets GMP's memory functions in a
// constructor that runs before the program's own initialisation, before
// any GMP number is made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <gmp.h>

#include "base/failures.h"
#include "crypto/secure_bytes.h"

namespace mailunwrap::crypto_detail {

using Limbs = std::vector<mp_limb_t, SecureAllocator<mp_limb_t>>;

// The limbs that the number with these octets needs (0 for zero).
std::size_t limbsNeeded(std::span<const std::uint8_t> octets);
// The number as `size` limbs, least significant first; `size` is at least
// limbsNeeded(octets). Its time depends on the lengths only.
Limbs toLimbs(std::span<const std::uint8_t> octets, std::size_t size);
// The number in the `size` limbs at v as exactly `length` big-endian
// octets, leading zeros kept (the value must fit), in a time and an access
// pattern that depend on the lengths only: the result of a private-key
// operation keeps the fixed length of its modulus, so that nothing after it
// learns how many of its first octets are zero.
SecureBytes toOctets(const mp_limb_t* v, std::size_t size, std::size_t length);
// Whether the `size` limbs at v are all zero, in a time that depends on
// size only.
bool isZero(const mp_limb_t* v, std::size_t size);
// Whether a < b, both of `size` limbs, in a time that depends on size only.
bool isLess(const mp_limb_t* a, const mp_limb_t* b, std::size_t size);
// Whether the `size` limbs at a and b are equal, in a time that depends on
// size only.
bool isEqual(const mp_limb_t* a, const mp_limb_t* b, std::size_t size);
// A limb count as GMP's functions take it.
inline mp_size_t sizeOf(std::size_t limbs) { return static_cast<mp_size_t>(limbs); }
// v mod m (m's top limb not 0), as m's number of limbs, with GMP's
// side-channel silent division; v is destroyed.
Limbs reduce(Limbs v, const Limbs& m);
// base^exponent mod modulus (odd, top limb not 0) with GMP's side-channel
// silent exponentiation, the exponent's length fixed at `bits`; base of the
// modulus's number of limbs, above 0 and below the modulus.
Limbs power(const Limbs& base, const Limbs& exponent, mp_bitcnt_t bits, const Limbs& modulus);
// `length` octets from the operating system's random generator (getrandom),
// in the form nettle's random functions have.
void randomOctets(void* ctx, std::size_t length, std::uint8_t* out);

// An encrypted value longer than the key's modulus.
[[noreturn]] inline void tooLongForKey() { throw DataLengthFailure("attempt to process message too long for cipher"); }

}  // namespace mailunwrap::crypto_detail

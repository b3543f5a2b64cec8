// Numbers for tests: GMP's C++ numbers, which the tests compute with, and
// their octets (most significant first, no leading zero octets), which the
// code under test holds.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <gmpxx.h>

#include "crypto/secure_bytes.h"

namespace mailunwrap::test {

using BigInt = mpz_class;

inline std::size_t bitsOf(const BigInt& v) { return v == 0 ? 0 : mpz_sizeinbase(v.get_mpz_t(), 2); }
inline std::size_t bytesOf(const BigInt& v) { return (bitsOf(v) + 7) / 8; }

inline std::vector<std::uint8_t> octetsOf(const BigInt& v) {
    std::vector<std::uint8_t> out(bytesOf(v));
    if (!out.empty()) mpz_export(out.data(), nullptr, 1, 1, 1, 0, v.get_mpz_t());
    return out;
}

inline SecureBytes secretOctetsOf(const BigInt& v) {
    SecureBytes out(bytesOf(v));
    if (!out.empty()) mpz_export(out.data(), nullptr, 1, 1, 1, 0, v.get_mpz_t());
    return out;
}

inline BigInt numberOf(std::span<const std::uint8_t> octets) {
    BigInt v;
    if (!octets.empty()) mpz_import(v.get_mpz_t(), octets.size(), 1, 1, 1, 0, octets.data());
    return v;
}

inline BigInt powerMod(const BigInt& base, const BigInt& exponent, const BigInt& modulus) {
    BigInt r;
    mpz_powm(r.get_mpz_t(), base.get_mpz_t(), exponent.get_mpz_t(), modulus.get_mpz_t());
    return r;
}

// a^-1 mod m; 0 when there is none.
inline BigInt inverseMod(const BigInt& a, const BigInt& m) {
    BigInt r;
    if (mpz_invert(r.get_mpz_t(), a.get_mpz_t(), m.get_mpz_t()) == 0) return 0;
    return r;
}

inline BigInt powerOf2(std::size_t bits) {
    BigInt r;
    mpz_ui_pow_ui(r.get_mpz_t(), 2, bits);
    return r;
}

// Uniform in [low, high).
BigInt randomBetween(const BigInt& low, const BigInt& high);
// A random number of exactly `bits` bits.
BigInt randomOfBits(std::size_t bits);
// A random prime of exactly `bits` bits with gcd(p - 1, e) = 1.
BigInt randomPrime(std::size_t bits, const BigInt& e);

// The MODP group primes of RFC 2409 (1024 bits, generator 2) and RFC 3526
// (2048 bits, generator 2).
BigInt modpPrime(std::size_t bits);

// An RSA key of `bits` bits: p < q, u = p^-1 mod q (as OpenPGP has it),
// d = e^-1 mod lcm(p - 1, q - 1).
struct RsaNumbers {
    BigInt n, e, d, p, q, u;
};
RsaNumbers generateRsa(std::size_t bits, unsigned long e = 65537);

}  // namespace mailunwrap::test

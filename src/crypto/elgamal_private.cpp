#include "crypto/elgamal_private.h"

#include <algorithm>

#include "base/big_endian.h"
#include "base/failures.h"
#include "crypto/numbers.h"

namespace mailunwrap {

namespace {

using crypto_detail::Limbs;
using crypto_detail::power;
using crypto_detail::reduce;
using crypto_detail::sizeOf;

// a * b mod m, all of m's number of limbs.
Limbs multiply(const Limbs& a, const Limbs& b, const Limbs& m) {
    const std::size_t n = m.size();
    Limbs product(2 * n);
    Limbs scratch(static_cast<std::size_t>(mpn_sec_mul_itch(sizeOf(n), sizeOf(n))));
    mpn_sec_mul(product.data(), a.data(), sizeOf(n), b.data(), sizeOf(n), scratch.data());
    return reduce(std::move(product), m);
}

}  // namespace

SecureBytes elGamalDecrypt(const ElGamalPrivateNumbers& key, std::span<const std::uint8_t> c1Octets,
                           std::span<const std::uint8_t> c2Octets) {
    // GMP's temporary numbers on the stack go with the result.
    const secure_memory::StackScrub scrub;
    const std::span<const std::uint8_t> pOctets = significantOctets(key.p);
    const bool pUsable = (pOctets.size() > 1 || (pOctets.size() == 1 && pOctets[0] >= 3)) && (pOctets.back() & 1) != 0;
    const std::size_t n = crypto_detail::limbsNeeded(pOctets);
    if (!pUsable || crypto_detail::limbsNeeded(key.x) > n) {
        throw InvalidStateFailure("ElGamal private key parameters are not usable");
    }
    const Limbs p = crypto_detail::toLimbs(pOctets, n);
    const Limbs x = crypto_detail::toLimbs(key.x, n);
    // 1 <= x < p - 1 (p - 1 is p with its lowest bit cleared).
    Limbs pMinus1 = p;
    pMinus1[0] &= ~mp_limb_t{1};
    if (crypto_detail::isZero(x.data(), n) || !crypto_detail::isLess(x.data(), pMinus1.data(), n)) {
        throw InvalidStateFailure("ElGamal private key parameters are not usable");
    }
    if (significantOctets(c1Octets).size() > pOctets.size() || significantOctets(c2Octets).size() > pOctets.size()) {
        crypto_detail::tooLongForKey();
    }
    // c1 in [2, p - 2] and c2 in [1, p - 1]; they are public, and the check
    // may branch. c1 = p - 1 has order 2: whether the message opened would
    // tell its sender whether x is even, one bit of the key per message.
    // (Other small orders dividing p - 1 would tell x modulo them; GnuPG's
    // Lim-Lee primes and safe primes have none.) 0 and 1 carry no message.
    const Limbs c1 = crypto_detail::toLimbs(c1Octets, n);
    const Limbs c2 = crypto_detail::toLimbs(c2Octets, n);
    Limbs two(n);
    two[0] = 2;
    if (crypto_detail::isLess(c1.data(), two.data(), n) || !crypto_detail::isLess(c1.data(), pMinus1.data(), n) ||
        crypto_detail::isZero(c2.data(), n) || !crypto_detail::isLess(c2.data(), p.data(), n)) {
        throw ArgumentFailure("ElGamal value out of range");
    }

    // m = c2 / c1^x mod p, with the base blinded by a fresh r in 1..p-1:
    // c1^x = (c1 r)^x / r^x. Every step from here on is one of GMP's
    // side-channel silent functions, the exponent as long as p.
    mp_bitcnt_t bits = 8 * pOctets.size();
    for (std::uint8_t top = pOctets.front(); (top & 0x80) == 0; top = static_cast<std::uint8_t>(top << 1)) --bits;
    Limbs r, blinded;
    do {
        Limbs wide(n + 1);
        crypto_detail::randomOctets(nullptr, wide.size() * sizeof(mp_limb_t),
                                    reinterpret_cast<std::uint8_t*>(wide.data()));
        r = reduce(std::move(wide), p);
        blinded = multiply(c1, r, p);
    } while (crypto_detail::isZero(r.data(), n) || crypto_detail::isZero(blinded.data(), n));
    const Limbs sBlinded = power(blinded, x, bits, p);  // (c1 r)^x
    const Limbs rx = power(r, x, bits, p);               // r^x
    // m = c2 * r^x / (c1 r)^x. No inverse (p not prime): m = 0, as before.
    Limbs inverse(n);
    Limbs toInvert = sBlinded;
    Limbs scratch(static_cast<std::size_t>(mpn_sec_invert_itch(sizeOf(n))));
    if (mpn_sec_invert(inverse.data(), toInvert.data(), p.data(), sizeOf(n), 2 * n * GMP_NUMB_BITS, scratch.data()) ==
        0) {
        return {};
    }
    const Limbs m = multiply(multiply(c2, rx, p), inverse, p);
    return crypto_detail::toOctets(m.data(), n, pOctets.size());
}

}  // namespace mailunwrap

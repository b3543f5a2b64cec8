#include "crypto/numbers.h"

#include <sys/random.h>

#include <cerrno>

#include "base/big_endian.h"

namespace mailunwrap::crypto_detail {

namespace {

// GMP's memory functions. The sizes GMP's callers pass are not used: each
// block keeps its own (nettle frees its scratch with a count of limbs where
// GMP expects octets, so that a block freed by that size would be wiped in
// part only and filed under the wrong size).
void* gmpAllocate(std::size_t size) { return secure_memory::allocateSized(size); }

void* gmpReallocate(void* p, std::size_t, std::size_t newSize) { return secure_memory::reallocateSized(p, newSize); }

void gmpFree(void* p, std::size_t) { secure_memory::freeSized(p); }

// Before every other initialisation of the program, so that no GMP number
// is made with another allocator and freed with this one.
__attribute__((constructor(101))) void useWipingAllocators() {
    mp_set_memory_functions(gmpAllocate, gmpReallocate, gmpFree);
}

constexpr std::size_t kLimbOctets = sizeof(mp_limb_t);

}  // namespace

std::size_t limbsNeeded(std::span<const std::uint8_t> octets) {
    return (significantOctets(octets).size() + kLimbOctets - 1) / kLimbOctets;
}

Limbs toLimbs(std::span<const std::uint8_t> octets, std::size_t size) {
    Limbs out(size);
    const std::size_t n = octets.size();
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t position = n - 1 - i;  // octets from the least significant one
        const std::size_t limb = position / kLimbOctets;
        const mp_limb_t octet = octets[i];
        if (limb < size) {
            out[limb] |= octet << (8 * (position % kLimbOctets));
        } else if (octet != 0) {
            throw InvalidStateFailure("number longer than its room");
        }
    }
    return out;
}

SecureBytes toOctets(const mp_limb_t* v, std::size_t size, std::size_t length) {
    SecureBytes all(length);
    for (std::size_t i = 0; i < length; ++i) {
        const std::size_t position = length - 1 - i;
        if (position / kLimbOctets < size)
            all[i] = static_cast<std::uint8_t>(v[position / kLimbOctets] >> (8 * (position % kLimbOctets)));
    }
    return all;
}

bool isZero(const mp_limb_t* v, std::size_t size) {
    mp_limb_t any = 0;
    for (std::size_t i = 0; i < size; ++i) any |= v[i];
    return any == 0;
}

bool isLess(const mp_limb_t* a, const mp_limb_t* b, std::size_t size) {
    if (size == 0) return false;
    Limbs difference(size);
    return mpn_sub_n(difference.data(), a, b, static_cast<mp_size_t>(size)) != 0;
}

bool isEqual(const mp_limb_t* a, const mp_limb_t* b, std::size_t size) {
    mp_limb_t differ = 0;
    for (std::size_t i = 0; i < size; ++i) differ |= a[i] ^ b[i];
    return differ == 0;
}

void randomOctets(void*, std::size_t length, std::uint8_t* out) {
    while (length > 0) {
        const ssize_t got = ::getrandom(out, length, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw RuntimeFailure("no random numbers from the system");
        }
        out += got;
        length -= static_cast<std::size_t>(got);
    }
}

Limbs reduce(Limbs v, const Limbs& m) {
    if (v.size() < m.size()) v.resize(m.size());
    Limbs scratch(static_cast<std::size_t>(mpn_sec_div_r_itch(sizeOf(v.size()), sizeOf(m.size()))));
    mpn_sec_div_r(v.data(), sizeOf(v.size()), m.data(), sizeOf(m.size()), scratch.data());
    v.resize(m.size());
    return v;
}

Limbs power(const Limbs& base, const Limbs& exponent, mp_bitcnt_t bits, const Limbs& modulus) {
    const std::size_t n = modulus.size();
    Limbs out(n);
    Limbs scratch(static_cast<std::size_t>(mpn_sec_powm_itch(sizeOf(n), bits, sizeOf(n))));
    mpn_sec_powm(out.data(), base.data(), sizeOf(n), exponent.data(), bits, modulus.data(), sizeOf(n), scratch.data());
    return out;
}

}  // namespace mailunwrap::crypto_detail

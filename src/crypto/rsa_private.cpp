#include "crypto/rsa_private.h"

#include <algorithm>

#include <nettle/rsa.h>

#include "base/big_endian.h"
#include "base/failures.h"
#include "crypto/numbers.h"

namespace mailunwrap {

namespace {

using crypto_detail::Limbs;

[[noreturn]] void refused(const char* reason) {
    throw InvalidStateFailure(std::string("private key refused: ") + reason);
}

using crypto_detail::sizeOf;

// Whether the number with these octets is at least `least` (0 to 255).
bool atLeast(std::span<const std::uint8_t> octets, unsigned least) {
    const std::span<const std::uint8_t> v = significantOctets(octets);
    return v.size() > 1 || (v.size() == 1 && v[0] >= least);
}

// Whether the number is odd.
bool isOdd(std::span<const std::uint8_t> octets) { return !octets.empty() && (octets.back() & 1) != 0; }

// z = the number in the limbs.
void setNumber(mpz_ptr z, const Limbs& limbs) {
    mp_limb_t* out = mpz_limbs_write(z, sizeOf(std::max<std::size_t>(limbs.size(), 1)));
    std::copy(limbs.begin(), limbs.end(), out);
    mpz_limbs_finish(z, sizeOf(limbs.size()));
}

// A GMP number, in secret memory as all of GMP's, cleared when it goes.
class Number {
public:
    Number() { mpz_init(v_); }
    ~Number() { mpz_clear(v_); }
    Number(const Number&) = delete;
    Number& operator=(const Number&) = delete;
    void set(const Limbs& limbs) { setNumber(v_, limbs); }
    mpz_ptr get() { return v_; }

private:
    mpz_t v_;
};

// value mod (prime - 1) for an odd prime, computed without branches or
// memory accesses that depend on the numbers: prime - 1 is the prime with
// its lowest bit cleared. As many limbs as the prime, whose top limb is not 0.
Limbs reduceByPrimeMinusOne(const Limbs& value, const Limbs& prime) {
    Limbs divisor = prime;
    divisor[0] &= ~mp_limb_t{1};
    return crypto_detail::reduce(value, divisor);
}

// The limbs of the octets, exactly as many as the number needs.
Limbs limbsOf(std::span<const std::uint8_t> octets) {
    return crypto_detail::toLimbs(octets, crypto_detail::limbsNeeded(octets));
}

// base^exponent mod modulus, the exponent's length fixed at its limbs.
Limbs securePower(const Limbs& base, const Limbs& exponent, const Limbs& modulus) {
    return crypto_detail::power(base, exponent, exponent.size() * GMP_NUMB_BITS, modulus);
}

// c^d mod n, the plain exponentiation, for a key whose CRT numbers cannot be
// used; the value only if its e-th power is c again.
SecureBytes plainRoot(const RsaPrivateNumbers& key, const Limbs& c, const Limbs& n) {
    const Limbs d = limbsOf(key.d), e = limbsOf(key.e);
    if (d.empty() || e.empty()) refused("an exponent is 0");
    if (!isOdd(significantOctets(key.n))) refused("the modulus is even");
    const std::size_t k = significantOctets(key.n).size();
    if (crypto_detail::isZero(c.data(), c.size())) return SecureBytes(k);  // 0^d = 0
    const Limbs m = securePower(c, d, n);
    if (crypto_detail::isZero(m.data(), m.size())) refused("the key's numbers do not fit together");
    const Limbs back = securePower(m, e, n);
    if (!crypto_detail::isEqual(back.data(), c.data(), n.size())) refused("the key's numbers do not fit together");
    return crypto_detail::toOctets(m.data(), m.size(), k);
}

}  // namespace

SecureBytes rsaDecrypt(const RsaPrivateNumbers& key, std::span<const std::uint8_t> c) {
    // GMP's and hogweed's temporary numbers on the stack go with the result.
    const secure_memory::StackScrub scrub;
    if (!atLeast(key.n, 3) || !atLeast(key.p, 3) || !atLeast(key.q, 3) || !atLeast(key.e, 1) || !atLeast(key.d, 1) ||
        !atLeast(key.u, 1)) {
        throw InvalidStateFailure("RSA private key parameters are not usable");
    }
    const std::span<const std::uint8_t> n = significantOctets(key.n), value = significantOctets(c);
    if (value.size() > n.size()) crypto_detail::tooLongForKey();
    if (value.size() == n.size() && !std::lexicographical_compare(value.begin(), value.end(), n.begin(), n.end())) {
        throw DataLengthFailure("input too large for RSA cipher.");
    }
    return rsaPrivateOperation(key, c);
}

SecureBytes rsaPrivateOperation(const RsaPrivateNumbers& key, std::span<const std::uint8_t> c) {
    const Limbs n = limbsOf(key.n);
    const std::size_t nn = n.size();
    if (nn == 0 || crypto_detail::limbsNeeded(c) > nn) refused("the value is not below the modulus");
    const Limbs value = crypto_detail::toLimbs(c, nn);
    if (!crypto_detail::isLess(value.data(), n.data(), nn)) refused("the value is not below the modulus");

    // nettle's CRT form with the primes swapped: its p is OpenPGP's q, its q
    // is OpenPGP's p, so that its c = q^-1 mod p is OpenPGP's u = p^-1 mod q;
    // its a and b are d mod (q - 1) and d mod (p - 1).
    const Limbs p = limbsOf(key.q), q = limbsOf(key.p), u = limbsOf(key.u), d = limbsOf(key.d);
    // hogweed aborts or writes out of bounds on numbers that do not fit
    // together: each is checked first, in time that depends on the lengths
    // only. p and q odd; p * q = n; 1 <= u < p (nettle's p); no CRT exponent 0.
    auto aboveOne = [](const Limbs& v) { return v.size() > 1 || (v.size() == 1 && v[0] > 1); };
    // An even prime is damage like any other: the plain exponentiation with
    // d still gives the right value when n, d and e are intact.
    bool usable = aboveOne(p) && aboveOne(q) && isOdd(significantOctets(key.p)) && isOdd(significantOctets(key.q)) &&
                  p.size() + q.size() <= nn + 1 && u.size() <= p.size();
    Limbs a, b;
    if (usable) {
        const Limbs& longer = p.size() >= q.size() ? p : q;
        const Limbs& shorter = p.size() >= q.size() ? q : p;
        Limbs product(longer.size() + shorter.size());
        Limbs scratch(static_cast<std::size_t>(mpn_sec_mul_itch(sizeOf(longer.size()), sizeOf(shorter.size()))));
        mpn_sec_mul(product.data(), longer.data(), sizeOf(longer.size()), shorter.data(), sizeOf(shorter.size()),
                    scratch.data());
        Limbs modulus = n;
        modulus.resize(std::max(product.size(), nn));
        product.resize(modulus.size());
        Limbs uWide = u;
        uWide.resize(p.size());
        a = reduceByPrimeMinusOne(d, p);
        b = reduceByPrimeMinusOne(d, q);
        // All of them computed, whichever fails, and combined without a
        // branch.
        const unsigned fits = unsigned{crypto_detail::isEqual(product.data(), modulus.data(), modulus.size())} &
                              unsigned{!crypto_detail::isZero(uWide.data(), uWide.size())} &
                              unsigned{crypto_detail::isLess(uWide.data(), p.data(), p.size())} &
                              unsigned{!crypto_detail::isZero(a.data(), a.size())} &
                              unsigned{!crypto_detail::isZero(b.data(), b.size())};
        usable = fits != 0;
    }
    if (!usable) return plainRoot(key, value, n);

    Number x, m;
    rsa_public_key pub;
    rsa_private_key priv;
    rsa_public_key_init(&pub);
    rsa_private_key_init(&priv);
    struct Clear {
        rsa_public_key* pub;
        rsa_private_key* priv;
        ~Clear() {
            rsa_public_key_clear(pub);
            rsa_private_key_clear(priv);
        }
    } clear{&pub, &priv};
    const Limbs e = limbsOf(key.e);
    const auto set = setNumber;
    set(pub.n, n);
    set(pub.e, e);
    pub.size = significantOctets(key.n).size();
    set(priv.p, p);
    set(priv.q, q);
    set(priv.a, a);
    set(priv.b, b);
    set(priv.c, u);
    priv.size = pub.size;
    m.set(value);
    // Blinded with fresh randomness, its CRT result checked against e.
    if (rsa_compute_root_tr(&pub, &priv, nullptr, crypto_detail::randomOctets, x.get(), m.get()) != 1) {
        return plainRoot(key, value, n);
    }
    return crypto_detail::toOctets(mpz_limbs_read(x.get()), mpz_size(x.get()), pub.size);
}

}  // namespace mailunwrap

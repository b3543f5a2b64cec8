#include "support/numbers.h"

#include <openssl/bn.h>
#include <sys/random.h>

#include <stdexcept>
#include <utility>

namespace mailunwrap::test {

namespace {

gmp_randclass& generator() {
    static gmp_randclass* g = [] {
        auto* r = new gmp_randclass(gmp_randinit_default);
        unsigned long seed = 0;
        if (::getrandom(&seed, sizeof seed, 0) != sizeof seed) throw std::runtime_error("getrandom");
        r->seed(seed);
        return r;
    }();
    return *g;
}

}  // namespace

BigInt randomBetween(const BigInt& low, const BigInt& high) {
    const BigInt span = high - low;
    return low + generator().get_z_range(span);
}

BigInt randomOfBits(std::size_t bits) {
    BigInt v = generator().get_z_bits(bits);
    mpz_setbit(v.get_mpz_t(), bits - 1);
    return v;
}

BigInt randomPrime(std::size_t bits, const BigInt& e) {
    for (;;) {
        BigInt p = randomOfBits(bits);
        mpz_setbit(p.get_mpz_t(), bits - 2);  // products of two have the full length
        mpz_nextprime(p.get_mpz_t(), p.get_mpz_t());
        if (bitsOf(p) != bits) continue;
        if (e == 0) return p;
        BigInt g;
        const BigInt pm1 = p - 1;
        mpz_gcd(g.get_mpz_t(), pm1.get_mpz_t(), e.get_mpz_t());
        if (g == 1) return p;
    }
}

BigInt modpPrime(std::size_t bits) {
    BIGNUM* p = bits == 1024 ? BN_get_rfc2409_prime_1024(nullptr) : BN_get_rfc3526_prime_2048(nullptr);
    if (p == nullptr) throw std::runtime_error("no MODP prime");
    std::vector<std::uint8_t> octets(static_cast<std::size_t>(BN_num_bytes(p)));
    BN_bn2bin(p, octets.data());
    BN_free(p);
    return numberOf(octets);
}

RsaNumbers generateRsa(std::size_t bits, unsigned long e) {
    for (;;) {
        RsaNumbers k;
        k.e = e;
        k.p = randomPrime(bits / 2, k.e);
        k.q = randomPrime(bits - bits / 2, k.e);
        if (k.p == k.q) continue;
        if (k.p > k.q) std::swap(k.p, k.q);
        k.n = k.p * k.q;
        if (bitsOf(k.n) != bits) continue;
        BigInt lambda;
        const BigInt p1 = k.p - 1, q1 = k.q - 1;
        mpz_lcm(lambda.get_mpz_t(), p1.get_mpz_t(), q1.get_mpz_t());
        k.d = inverseMod(k.e, lambda);
        k.u = inverseMod(k.p, k.q);
        return k;
    }
}

}  // namespace mailunwrap::test

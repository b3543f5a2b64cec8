// The RSA private operation against the public one: for every key shape and
// edge value, m = c^d mod n must satisfy m^e = c mod n (e is invertible
// modulo lambda(n), so that m is the only such value below n).
#include "crypto/rsa_private.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <botan/auto_rng.h>
#include <botan/numthry.h>

#include "base/failures.h"
#include "support/numbers.h"

namespace mailunwrap {
namespace {

using Botan::BigInt;

// An RSA key's numbers, computed with here and handed over as octets.
struct RsaKey {
    BigInt n, e, d, p, q, u;
};

BigInt rsaPrivateOperation(const RsaKey& k, const BigInt& c) {
    using test::octetsOf;
    const auto n = octetsOf(k.n), e = octetsOf(k.e), d = octetsOf(k.d), p = octetsOf(k.p), q = octetsOf(k.q),
               u = octetsOf(k.u), value = octetsOf(c);
    return test::numberOf(mailunwrap::rsaPrivateOperation(RsaPrivateNumbers{n, e, d, p, q, u}, value));
}

// An OpenPGP RSA key from primes of the given sizes and the public exponent
// e; e == 0 picks a random odd exponent as long as the modulus.
RsaKey makeKey(Botan::RandomNumberGenerator& rng, std::size_t pBits, std::size_t qBits, const BigInt& e) {
    for (;;) {
        RsaKey k;
        k.p = Botan::random_prime(rng, pBits, e);
        k.q = Botan::random_prime(rng, qBits, e);
        if (k.p == k.q) continue;
        if (pBits == qBits && k.p > k.q) std::swap(k.p, k.q);  // as OpenPGP orders them
        k.n = k.p * k.q;
        if (k.n.bits() != pBits + qBits) continue;
        const BigInt lambda = Botan::lcm(k.p - 1, k.q - 1);
        k.e = e;
        while (k.e == 0 || Botan::gcd(k.e, lambda) != 1) {
            k.e = BigInt::random_integer(rng, BigInt::power_of_2(pBits + qBits - 1), k.n);
            k.e.set_bit(0);
        }
        k.d = Botan::inverse_mod(k.e, lambda);
        k.u = Botan::inverse_mod(k.p, k.q);  // OpenPGP's u = p^-1 mod q
        return k;
    }
}

struct Shape {
    const char* name;
    std::size_t pBits, qBits;
    unsigned e;  // 0: a random exponent as long as n
};

// RSA-2048 takes OpenSSL 3.0's AVX-512 IFMA code where the processor has
// it, the other sizes its portable code; 2047 and 3071 bits: primes of one
// bit's difference; 480 + 560: primes of different word counts.
const Shape kShapes[] = {
    {"RSA-1024", 512, 512, 65537},   {"RSA-2047", 1023, 1024, 65537},   {"RSA-2048", 1024, 1024, 65537},
    {"RSA-3071", 1535, 1536, 65537}, {"RSA-3072", 1536, 1536, 65537},   {"RSA-4096", 2048, 2048, 65537},
    {"e = 3", 1024, 1024, 3},        {"e as long as n", 1024, 1024, 0}, {"unequal primes", 480, 560, 65537},
    {"p > q", 1040, 1008, 65537},
};

TEST(RsaPrivate, AgreesWithThePublicOperation) {
    Botan::AutoSeeded_RNG rng;
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(shape.name);
        const RsaKey k = makeKey(rng, shape.pBits, shape.qBits, shape.e);
        ASSERT_EQ(k.p > k.q, shape.pBits > shape.qBits);
        struct Value {
            const char* name;
            BigInt c;
        } values[] = {
            {"0", 0},
            {"1", 1},
            {"2", 2},
            {"n - 1", k.n - 1},
            {"p", k.p},
            {"q", k.q},
            {"2p", k.p * 2},
            {"n - p", k.n - k.p},
            {"n - q", k.n - k.q},
            {"random", BigInt::random_integer(rng, 0, k.n)},
            {"random below p", BigInt::random_integer(rng, 0, k.p)},
        };
        for (const Value& v : values) {
            SCOPED_TRACE(v.name);
            const BigInt m = rsaPrivateOperation(k, v.c);
            EXPECT_LT(m, k.n);
            EXPECT_EQ(Botan::power_mod(m, k.e, k.n), v.c);
        }
        // The textbook values: 0 and 1 are fixed points, and d is odd.
        EXPECT_EQ(rsaPrivateOperation(k, 0), 0);
        EXPECT_EQ(rsaPrivateOperation(k, 1), 1);
        EXPECT_EQ(rsaPrivateOperation(k, k.n - 1), k.n - 1);
    }
}

// A key whose secret numbers do not fit together: the library's check of
// its CRT result catches the damage, so the operation gives the right value
// (by the plain exponentiation with d) or fails with a report; it never
// returns a wrong value.
TEST(RsaPrivate, DamagedKeyGivesTheRightValueOrAReport) {
    Botan::AutoSeeded_RNG rng;
    const RsaKey good = makeKey(rng, 1024, 1024, 65537);
    const BigInt m = BigInt::random_integer(rng, 0, good.n);
    const BigInt c = Botan::power_mod(m, good.e, good.n);
    enum Outcome { kRightValue, kReport };
    struct Damage {
        const char* name;
        std::function<void(RsaKey&)> apply;
        Outcome outcome;
    } damages[] = {
        {"p + 2", [](RsaKey& k) { k.p += 2; }, kRightValue},
        {"p with its top bit cleared", [](RsaKey& k) { k.p.clear_bit(k.p.bits() - 1); }, kRightValue},
        {"p twice as long", [](RsaKey& k) { k.p = k.p * k.p; }, kRightValue},
        {"p = q", [](RsaKey& k) { k.p = k.q; }, kRightValue},
        {"p = 3", [](RsaKey& k) { k.p = 3; }, kRightValue},
        {"q + 2", [](RsaKey& k) { k.q += 2; }, kRightValue},
        {"u + 1", [](RsaKey& k) { k.u += 1; }, kRightValue},
        {"p even", [](RsaKey& k) { k.p -= 1; }, kReport},
        {"q even", [](RsaKey& k) { k.q += 1; }, kReport},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        RsaKey k = good;
        damage.apply(k);
        try {
            const BigInt got = rsaPrivateOperation(k, c);
            EXPECT_EQ(got, m);
            EXPECT_EQ(damage.outcome, kRightValue);
        } catch (const InvalidStateFailure& f) {
            EXPECT_EQ(std::string(f.report()).rfind("mailunwrap::InvalidStateFailure: private key refused", 0), 0u)
                << f.report();
            EXPECT_EQ(damage.outcome, kReport);
        }
    }
}

}  // namespace
}  // namespace mailunwrap

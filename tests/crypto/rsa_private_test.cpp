// The RSA private operation against the public one: for every key shape and
// edge value, m = c^d mod n must satisfy m^e = c mod n (e is invertible
// modulo lambda(n), so that m is the only such value below n).
#include "crypto/rsa_private.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/failures.h"
#include "support/numbers.h"

namespace mailunwrap {
namespace {

using test::BigInt;
using test::powerMod;

// An RSA key's numbers, computed with here and handed over as octets.
struct RsaKey {
    BigInt n, e, d, p, q, u;
};

BigInt rsaPrivateOperation(const RsaKey& k, const BigInt& c) {
    using test::octetsOf;
    const auto n = octetsOf(k.n), e = octetsOf(k.e), d = octetsOf(k.d), p = octetsOf(k.p), q = octetsOf(k.q),
               u = octetsOf(k.u), value = octetsOf(c);
    const mailunwrap::SecureBytes m = mailunwrap::rsaPrivateOperation(RsaPrivateNumbers{n, e, d, p, q, u}, value);
    // Always as many octets as n has, leading zeros kept: the block's
    // length tells nothing about its first octets.
    EXPECT_EQ(m.size(), n.size());
    return test::numberOf(m);
}

// An OpenPGP RSA key from primes of the given sizes and the public exponent
// e; e == 0 picks a random odd exponent as long as the modulus.
RsaKey makeKey(std::size_t pBits, std::size_t qBits, const BigInt& e) {
    for (;;) {
        RsaKey k;
        k.p = test::randomPrime(pBits, e);
        k.q = test::randomPrime(qBits, e);
        if (k.p == k.q) continue;
        if (pBits == qBits && k.p > k.q) std::swap(k.p, k.q);  // as OpenPGP orders them
        k.n = k.p * k.q;
        if (test::bitsOf(k.n) != pBits + qBits) continue;
        BigInt lambda, g;
        const BigInt p1 = k.p - 1, q1 = k.q - 1;
        mpz_lcm(lambda.get_mpz_t(), p1.get_mpz_t(), q1.get_mpz_t());
        k.e = e;
        for (;;) {
            if (k.e != 0) mpz_gcd(g.get_mpz_t(), k.e.get_mpz_t(), lambda.get_mpz_t());
            if (k.e != 0 && g == 1) break;
            k.e = test::randomBetween(test::powerOf2(pBits + qBits - 1), k.n);
            mpz_setbit(k.e.get_mpz_t(), 0);
        }
        k.d = test::inverseMod(k.e, lambda);
        k.u = test::inverseMod(k.p, k.q);  // OpenPGP's u = p^-1 mod q
        return k;
    }
}

struct Shape {
    const char* name;
    std::size_t pBits, qBits;
    unsigned e;  // 0: a random exponent as long as n
};

// 2047 and 3071 bits: primes of one bit's difference; 480 + 560: primes of
// different word counts.
const Shape kShapes[] = {
    {"RSA-1024", 512, 512, 65537},   {"RSA-2047", 1023, 1024, 65537},   {"RSA-2048", 1024, 1024, 65537},
    {"RSA-3071", 1535, 1536, 65537}, {"RSA-3072", 1536, 1536, 65537},   {"RSA-4096", 2048, 2048, 65537},
    {"e = 3", 1024, 1024, 3},        {"e as long as n", 1024, 1024, 0}, {"unequal primes", 480, 560, 65537},
    {"p > q", 1040, 1008, 65537},
};

TEST(RsaPrivate, AgreesWithThePublicOperation) {
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(shape.name);
        const RsaKey k = makeKey(shape.pBits, shape.qBits, shape.e);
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
            {"random", test::randomBetween(0, k.n)},
            {"random below p", test::randomBetween(0, k.p)},
        };
        for (const Value& v : values) {
            SCOPED_TRACE(v.name);
            const BigInt m = rsaPrivateOperation(k, v.c);
            EXPECT_LT(m, k.n);
            EXPECT_EQ(powerMod(m, k.e, k.n), v.c);
        }
        // The textbook values: 0 and 1 are fixed points, and d is odd.
        EXPECT_EQ(rsaPrivateOperation(k, 0), 0);
        EXPECT_EQ(rsaPrivateOperation(k, 1), 1);
        EXPECT_EQ(rsaPrivateOperation(k, k.n - 1), k.n - 1);
    }
}

// A key whose secret numbers do not fit together: the checks before the CRT
// and the check of its result catch the damage, so the operation gives the
// right value (by the plain exponentiation with d, checked with e) or fails
// with a report; it never returns a wrong value, and never aborts. The
// shapes that would make hogweed abort or write out of bounds (u >= q,
// p * q longer than n, a CRT exponent 0) are among them.
TEST(RsaPrivate, DamagedKeyGivesTheRightValueOrAReport) {
    const RsaKey good = makeKey(1024, 1024, 65537);
    const BigInt m = test::randomBetween(0, good.n);
    const BigInt c = powerMod(m, good.e, good.n);
    enum Outcome { kRightValue, kReport };
    struct Damage {
        const char* name;
        std::function<void(RsaKey&)> apply;
        Outcome outcome;
    } damages[] = {
        {"p + 2", [](RsaKey& k) { k.p += 2; }, kRightValue},
        {"p with its top bit cleared", [](RsaKey& k) { mpz_clrbit(k.p.get_mpz_t(), test::bitsOf(k.p) - 1); }, kRightValue},
        {"p twice as long", [](RsaKey& k) { k.p = k.p * k.p; }, kRightValue},
        {"p and q twice as long", [](RsaKey& k) { k.p = k.p * k.q, k.q = k.q * k.q; }, kRightValue},
        {"p = q", [](RsaKey& k) { k.p = k.q; }, kRightValue},
        {"p = 3", [](RsaKey& k) { k.p = 3; }, kRightValue},
        {"q + 2", [](RsaKey& k) { k.q += 2; }, kRightValue},
        {"u + 1", [](RsaKey& k) { k.u += 1; }, kRightValue},
        {"u = q", [](RsaKey& k) { k.u = k.q; }, kRightValue},
        {"u = q + 1", [](RsaKey& k) { k.u = k.q + 1; }, kRightValue},
        {"u longer than q", [](RsaKey& k) { k.u = k.q * k.q; }, kRightValue},
        {"u = 0", [](RsaKey& k) { k.u = 0; }, kRightValue},
        {"q = 3: d mod (q - 1) = 1, p * q != n", [](RsaKey& k) { k.q = 3; }, kRightValue},
        {"p - 1 divides d: CRT exponent 0", [](RsaKey& k) { k.d = k.d * (k.q - 1) * (k.p - 1); }, kReport},
        {"d + 2", [](RsaKey& k) { k.d += 2; }, kReport},
        {"d with its top bit cleared", [](RsaKey& k) { mpz_clrbit(k.d.get_mpz_t(), test::bitsOf(k.d) - 1); },
         kReport},
        {"d = 1", [](RsaKey& k) { k.d = 1; }, kReport},
        {"e + 2", [](RsaKey& k) { k.e += 2; }, kReport},
        {"e = 3", [](RsaKey& k) { k.e = 3; }, kReport},
        {"d + 2 and p + 2", [](RsaKey& k) { k.d += 2, k.p += 2; }, kReport},
        {"d + 2 and u = q", [](RsaKey& k) { k.d += 2, k.u = k.q; }, kReport},
        {"p even", [](RsaKey& k) { k.p -= 1; }, kRightValue},
        {"q even", [](RsaKey& k) { k.q += 1; }, kRightValue},
        {"n even", [](RsaKey& k) { k.n += 1; }, kReport},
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

// A value not below n, handed to the operation directly (rsaDecrypt turns
// it away before): a report, never an abort inside hogweed.
TEST(RsaPrivate, ValueNotBelowTheModulusIsAReport) {
    const RsaKey k = makeKey(512, 512, 65537);
    for (const BigInt& c : {BigInt(k.n), BigInt(k.n + 1), BigInt(k.n * 256)}) {
        try {
            rsaPrivateOperation(k, c);
            ADD_FAILURE() << "no report for " << c;
        } catch (const InvalidStateFailure& f) {
            EXPECT_EQ(std::string(f.report()),
                      "mailunwrap::InvalidStateFailure: private key refused: the value is not below the modulus");
        }
    }
}

}  // namespace
}  // namespace mailunwrap

// The IFMA exponentiation against Botan's, over the sizes it serves.
#include "openpgp/ifma_power.h"

#include <gtest/gtest.h>

#include <botan/auto_rng.h>
#include <botan/numthry.h>

namespace mailunwrap {
namespace {

TEST(IfmaPower, AgreesWithBotanForEverySize) {
    if (!haveIfma()) GTEST_SKIP() << "no AVX-512 IFMA on this processor";
    Botan::AutoSeeded_RNG rng;
    for (std::size_t bits : {60, 100, 412, 414, 416, 512, 1000, 1024, 1025, 1030, 1536, 1537, 2048, 3000, 3326}) {
        SCOPED_TRACE(bits);
        // A prime, and an odd composite with its top bit set.
        Botan::BigInt odd(rng, bits);
        odd.set_bit(bits - 1);
        odd.set_bit(0);
        for (const Botan::BigInt& p : {Botan::random_prime(rng, bits < 64 ? 64 : bits), odd}) {
            std::vector<Botan::BigInt> bases = {0, 1, 2, p - 1};
            for (int i = 0; i < 4; ++i) bases.push_back(Botan::BigInt::random_integer(rng, 0, p));
            for (const auto& base : bases) {
                for (const Botan::BigInt& exp : {Botan::BigInt(0), Botan::BigInt(1), Botan::BigInt(65537), p - 2,
                                                 Botan::BigInt::random_integer(rng, 0, p)}) {
                    auto got = ifmaPowerMod(p, base, exp);
                    ASSERT_TRUE(got.has_value());
                    ASSERT_EQ(*got, Botan::power_mod(base, exp, p)) << "base " << base << " exp " << exp;
                }
            }
        }
    }
}

TEST(IfmaPower, RsaHalvesAgreeWithBotan) {
    if (!haveIfma()) GTEST_SKIP() << "no AVX-512 IFMA on this processor";
    Botan::AutoSeeded_RNG rng;
    const Botan::BigInt e(65537);
    for (std::size_t bits : {512, 1000, 1024, 1536, 2048}) {
        SCOPED_TRACE(bits);
        const Botan::BigInt p = Botan::random_prime(rng, bits, e), q = Botan::random_prime(rng, bits, e);
        const Botan::BigInt n = p * q;
        const Botan::BigInt d = Botan::inverse_mod(e, Botan::lcm(p - 1, q - 1));
        const Botan::BigInt dp = d % (p - 1), dq = d % (q - 1);
        for (const Botan::BigInt& c : {Botan::BigInt(0), Botan::BigInt(1), p, q, n - 1,
                                       Botan::BigInt::random_integer(rng, 0, n),
                                       Botan::BigInt::random_integer(rng, 0, n)}) {
            auto halves = ifmaRsaHalves(c, p, dp, q, dq, e, rng);
            ASSERT_TRUE(halves.has_value());
            EXPECT_EQ(halves->first, Botan::power_mod(c, dp, p)) << c;
            EXPECT_EQ(halves->second, Botan::power_mod(c, dq, q)) << c;
        }
    }
    // Primes of different lengths are left to the portable arithmetic.
    const Botan::BigInt p = Botan::random_prime(rng, 500, e), q = Botan::random_prime(rng, 520, e);
    EXPECT_FALSE(ifmaRsaHalves(5, p, 3, q, 3, e, rng).has_value());
}

TEST(IfmaPower, DeclinesModuliBeyondItsSize) {
    if (!haveIfma()) GTEST_SKIP() << "no AVX-512 IFMA on this processor";
    Botan::AutoSeeded_RNG rng;
    Botan::BigInt big(rng, 3400);
    big.set_bit(3399);
    big.set_bit(0);
    EXPECT_FALSE(ifmaPowerMod(big, 3, 5).has_value());
    EXPECT_FALSE(ifmaPowerMod(Botan::BigInt(1000), 3, 5).has_value());  // even
}

}  // namespace
}  // namespace mailunwrap

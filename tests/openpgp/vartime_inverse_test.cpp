// The fast inverse against Botan's constant-time one.
#include "openpgp/vartime_inverse.h"

#include <gtest/gtest.h>

#include <botan/auto_rng.h>
#include <botan/numthry.h>

namespace mailunwrap {
namespace {

TEST(VartimeInverse, AgreesWithBotanForRandomValuesAndEdges) {
    Botan::AutoSeeded_RNG rng;
    for (std::size_t bits : {64, 65, 512, 1024, 1536, 2048}) {
        SCOPED_TRACE(bits);
        const Botan::BigInt p = Botan::random_prime(rng, bits);
        std::vector<Botan::BigInt> xs = {1, 2, p - 1, p - 2, p >> 1};
        for (int i = 0; i < 20; ++i) xs.push_back(Botan::BigInt::random_integer(rng, 1, p));
        for (const auto& x : xs) {
            const Botan::BigInt inv = inverseModVartime(x, p);
            EXPECT_EQ(inv, Botan::inverse_mod(x, p)) << x;
            EXPECT_EQ((inv * x) % p, 1);
        }
    }
}

TEST(VartimeInverse, ZeroWhenThereIsNoInverse) {
    const Botan::BigInt m = Botan::BigInt(1000003) * 1000033;  // odd, composite
    EXPECT_EQ(inverseModVartime(Botan::BigInt(1000003) * 7, m), 0);
    EXPECT_EQ(inverseModVartime(0, m), 0);
    EXPECT_EQ(inverseModVartime(m, m), 0);     // not below m
    EXPECT_EQ(inverseModVartime(3, 1000), 0);  // even modulus
    EXPECT_EQ(inverseModVartime(5, 7) * 5 % 7, 1);
}

}  // namespace
}  // namespace mailunwrap

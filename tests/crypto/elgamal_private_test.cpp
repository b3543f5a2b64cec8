// The ElGamal private operation against the textbook one: m = c2 / c1^x
// mod p for every value it takes, and a report for every value outside
// c1 in [2, p - 2], c2 in [1, p - 1].
#include "crypto/elgamal_private.h"

#include <gtest/gtest.h>

#include <string>

#include "base/failures.h"
#include "support/numbers.h"

namespace mailunwrap {
namespace {

using test::BigInt;

TEST(ElGamalPrivate, ValueRanges) {
    const BigInt p = test::modpPrime(1024);
    const BigInt x = test::randomBetween(2, p - 2);
    const auto pOctets = test::octetsOf(p), xOctets = test::octetsOf(x);
    const BigInt c1 = test::randomBetween(2, p - 1), c2 = test::randomBetween(1, p);
    const std::string outOfRange = "mailunwrap::ArgumentFailure: ElGamal value out of range";
    const std::string tooLong = "mailunwrap::DataLengthFailure: attempt to process message too long for cipher";
    const BigInt pLength = test::powerOf2(8 * test::bytesOf(p));  // one octet longer than p
    struct Case {
        const char* name;
        BigInt c1, c2;
        std::string report;  // "" when the value comes out
    } cases[] = {
        {"c1 = 2", 2, c2, ""},
        {"c1 = p - 2", p - 2, c2, ""},
        {"c2 = 1", c1, 1, ""},
        {"c2 = p - 1", c1, p - 1, ""},
        {"c1 = 0", 0, c2, outOfRange},
        {"c1 = 1", 1, c2, outOfRange},
        {"c1 = p - 1, of order 2: its outcome would give x's parity", p - 1, c2, outOfRange},
        {"c1 = p", p, c2, outOfRange},
        {"c1 = p + 1", p + 1, c2, outOfRange},
        {"c1 as long as p, all ones", pLength - 1, c2, outOfRange},
        {"c2 = 0", c1, 0, outOfRange},
        {"c2 = p", c1, p, outOfRange},
        {"c2 = p + 2", c1, p + 2, outOfRange},
        {"c1 longer than p", pLength, c2, tooLong},
        {"c2 longer than p", c1, pLength, tooLong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto c1Octets = test::octetsOf(c.c1), c2Octets = test::octetsOf(c.c2);
        try {
            const SecureBytes m = elGamalDecrypt({pOctets, xOctets}, c1Octets, c2Octets);
            EXPECT_EQ(c.report, "");
            EXPECT_EQ(m.size(), pOctets.size());
            // m c1^x = c2 (mod p).
            EXPECT_EQ(BigInt(test::numberOf(m) * test::powerMod(c.c1, x, p) % p), c.c2);
        } catch (const Failure& f) {
            EXPECT_EQ(f.report(), c.report);
        }
    }
}

}  // namespace
}  // namespace mailunwrap

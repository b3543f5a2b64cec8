#include "crypto/curve_points.h"

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/objects.h>

#include <memory>
#include <vector>

#include "support/ec_keys.h"

namespace mailunwrap {
namespace {

using Bytes = std::vector<std::uint8_t>;

// What libcrypto, called directly, says of the point: the answers isOnCurve
// gave when it asked libcrypto for every curve.
bool libcryptoSays(const char* curve, const Bytes& point) {
    std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> group(EC_GROUP_new_by_curve_name(OBJ_sn2nid(curve)),
                                                              EC_GROUP_free);
    std::unique_ptr<EC_POINT, decltype(&EC_POINT_free)> p(EC_POINT_new(group.get()), EC_POINT_free);
    return EC_POINT_oct2point(group.get(), p.get(), point.data(), point.size(), nullptr) == 1 &&
           EC_POINT_is_on_curve(group.get(), p.get(), nullptr) == 1;
}

// The NIST curves are checked with nettle now: its answers are libcrypto's
// for points on and off the curve, in every form, of every length, and with
// a coordinate of p or more (y + p fits in P-521's 66 octets).
TEST(CurvePoints, NistAnswersAreLibcryptos) {
    for (const char* curve : {"prime256v1", "secp384r1", "secp521r1", "brainpoolP256r1"}) {
        SCOPED_TRACE(curve);
        const test::EcTestKey k = test::ecTestKey(curve);
        const Bytes point = test::octetsOf(k.point);
        const test::BigInt p521 = test::powerOf2(521) - 1;
        Bytes longer = point;
        longer.push_back(0);
        const Bytes inputs[] = {
            point,
            test::octetsOf(k.point + 1),
            test::octetsOf(k.compressed),
            test::octetsOf(k.compressed + 1),
            Bytes(point.begin(), point.end() - 1),
            longer,
            {0x04},
            test::octetsOf(k.point + p521),
        };
        ASSERT_TRUE(libcryptoSays(curve, point));
        for (const Bytes& input : inputs) {
            EXPECT_EQ(isOnCurve(k.oid, input), std::optional<bool>(libcryptoSays(curve, input)))
                << test::numberOf(input).get_str(16);
        }
    }
}

}  // namespace
}  // namespace mailunwrap

#include "crypto/ecdh.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/objects.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "crypto/curve_points.h"
#include "crypto/lazy_library.h"
#include "support/ec_keys.h"
#include "support/failure_report.h"
#include "support/reference_crypto.h"

namespace mailunwrap {
namespace {

using test::BigInt;
using test::Bytes;
using test::failureReport;
using test::fromHex;

std::string hexOf(const SecureBytes& b) { return test::toHex(b.data(), b.size()); }

struct WeierstrassCurve {
    EcdhCurve id;
    const char* name;  // OpenSSL's
};
constexpr WeierstrassCurve kWeierstrass[] = {
    {EcdhCurve::kP256, "prime256v1"},
    {EcdhCurve::kP384, "secp384r1"},
    {EcdhCurve::kP521, "secp521r1"},
    {EcdhCurve::kBrainpoolP256r1, "brainpoolP256r1"},
    {EcdhCurve::kBrainpoolP384r1, "brainpoolP384r1"},
    {EcdhCurve::kBrainpoolP512r1, "brainpoolP512r1"},
};

// OpenSSL's group of a curve, called directly.
struct Group {
    explicit Group(const char* name) : group(EC_GROUP_new_by_curve_name(OBJ_sn2nid(name)), EC_GROUP_free) {
        if (!group) throw std::runtime_error(name);
    }
    BigInt order() const {
        Bytes out(static_cast<std::size_t>(BN_num_bytes(EC_GROUP_get0_order(group.get()))));
        BN_bn2bin(EC_GROUP_get0_order(group.get()), out.data());
        return test::numberOf(out);
    }
    BigInt prime() const {
        std::unique_ptr<BIGNUM, decltype(&BN_free)> p(BN_new(), BN_free);
        EC_GROUP_get_curve(group.get(), p.get(), nullptr, nullptr, nullptr);
        Bytes out(static_cast<std::size_t>(BN_num_bytes(p.get())));
        BN_bn2bin(p.get(), out.data());
        return test::numberOf(out);
    }
    // The x coordinate of secret*point, `size` octets.
    std::string shared(const BigInt& secret, const BigInt& point, std::size_t size) const {
        const Bytes s = test::octetsOf(secret);
        const Bytes p = test::octetsOf(point);
        std::unique_ptr<EC_POINT, decltype(&EC_POINT_free)> in(EC_POINT_new(group.get()), EC_POINT_free);
        std::unique_ptr<EC_POINT, decltype(&EC_POINT_free)> out(EC_POINT_new(group.get()), EC_POINT_free);
        std::unique_ptr<BIGNUM, decltype(&BN_free)> k(BN_bin2bn(s.data(), static_cast<int>(s.size()), nullptr),
                                                      BN_free);
        std::unique_ptr<BIGNUM, decltype(&BN_free)> x(BN_new(), BN_free);
        Bytes octets(size);
        if (EC_POINT_oct2point(group.get(), in.get(), p.data(), p.size(), nullptr) != 1 ||
            EC_POINT_mul(group.get(), out.get(), nullptr, in.get(), k.get(), nullptr) != 1 ||
            EC_POINT_get_affine_coordinates(group.get(), out.get(), x.get(), nullptr, nullptr) != 1 ||
            BN_bn2binpad(x.get(), octets.data(), static_cast<int>(size)) != static_cast<int>(size)) {
            throw std::runtime_error("OpenSSL ECDH");
        }
        return test::toHex(octets.data(), size);
    }
    std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> group;
};

// The x coordinate of an uncompressed point, as hex.
std::string xOf(const BigInt& point, std::size_t size) {
    const Bytes p = test::octetsOf(point);
    return test::toHex(p.data() + 1, size);
}

Bytes padded(const BigInt& v, std::size_t size) {
    const Bytes octets = test::octetsOf(v);
    Bytes out(size - octets.size(), 0);
    out.insert(out.end(), octets.begin(), octets.end());
    return out;
}

// RFC 7748 §5.2 (the function) and §6.1, §6.2 (both sides of each
// exchange). The second X25519 point has its top bit set, which is ignored.
TEST(Ecdh, Rfc7748KnownAnswers) {
    const struct {
        EcdhCurve curve;
        const char *scalar, *point, *shared;
    } cases[] = {
        {EcdhCurve::kCurve25519, "a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
         "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
         "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
        {EcdhCurve::kCurve25519, "4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
         "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
         "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
        {EcdhCurve::kCurve25519, "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
         "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f",
         "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"},
        {EcdhCurve::kCurve25519, "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
         "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a",
         "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"},
        {EcdhCurve::kX448,
         "3d262fddf9ec8e88495266fea19a34d28882acef045104d0d1aae121700a779c984c24f8cdd78fbff44943eba368f54b29259a4f1c600ad3",
         "06fce640fa3487bfda5f6cf2d5263f8aad88334cbd07437f020f08f9814dc031ddbdc38c19c6da2583fa5429db94ada18aa7a7fb4ef8a086",
         "ce3e4ff95a60dc6697da1db1d85e6afbdf79b50a2412d7546d5f239fe14fbaadeb445fc66a01b0779d98223961111e21766282f73dd96b6f"},
        {EcdhCurve::kX448,
         "203d494428b8399352665ddca42f9de8fef600908e0d461cb021f8c538345dd77c3e4806e25f46d3315c44e0a5b4371282dd2c8d5be3095f",
         "0fbcc2f993cd56d3305b0b7d9e55d4c1a8fb5dbb52f8e9a1e9b6201b165d015894e56c4d3570bee52fe205e28a78b91cdfbde71ce8d157db",
         "884a02576239ff7a2f2f63b2db6a9ff37047ac13568e1e30fe63c4a7ad1b3ee3a5700df34321d62077e63633c575c1c954514e99da7c179d"},
        {EcdhCurve::kX448,
         "9a8f4925d1519f5775cf46b04b5800d4ee9ee8bae8bc5565d498c28dd9c9baf574a9419744897391006382a6f127ab1d9ac2d8c0a598726b",
         "3eb7a829b0cd20f5bcfc0b599b6feccf6da4627107bdb0d4f345b43027d8b972fc3e34fb4232a13ca706dcb57aec3dae07bdc1c67bf33609",
         "07fff4181ac6cc95ec1c16a94a0f74d12da232ce40a77552281d282bb60c0b56fd2464c335543936521c24403085d59a449a5037514a879d"},
        {EcdhCurve::kX448,
         "1c306a7ac2a0e2e0990b294470cba339e6453772b075811d8fad0d1d6927c120bb5ee8972b0d3e21374c9c921b09d1b0366f10b65173992d",
         "9b08f7cc31b7e3e67d22d5aea121074a273bd2b83de09c63faa73d2c22c5d9bbc836647241d953d40c5b12da88120d53177f80e532c41fa0",
         "07fff4181ac6cc95ec1c16a94a0f74d12da232ce40a77552281d282bb60c0b56fd2464c335543936521c24403085d59a449a5037514a879d"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hexOf(ecdhSharedSecret(c.curve, fromHex(c.scalar), fromHex(c.point))), c.shared) << c.scalar;
    }
}

// Points of small order (and their encodings of p and more) make the
// all-zero output: a report, never a shared secret anyone could know
// (RFC 7748 §6.1, §7).
TEST(Ecdh, LowOrderMontgomeryPointsAreRefused) {
    const char* x25519Scalar = "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
    const char* x448Scalar =
        "9a8f4925d1519f5775cf46b04b5800d4ee9ee8bae8bc5565d498c28dd9c9baf574a9419744897391006382a6f127ab1d9ac2d8c0a598726b";
    const std::string ff27(54, 'f');
    const std::string zero27(54, '0');
    const struct {
        EcdhCurve curve;
        const char* scalar;
        std::string point;
    } cases[] = {
        {EcdhCurve::kCurve25519, x25519Scalar, std::string(64, '0')},
        {EcdhCurve::kCurve25519, x25519Scalar, "01" + std::string(62, '0')},
        {EcdhCurve::kCurve25519, x25519Scalar, "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800"},
        {EcdhCurve::kCurve25519, x25519Scalar, "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157"},
        {EcdhCurve::kCurve25519, x25519Scalar, "ec" + std::string(60, 'f') + "7f"},  // p - 1
        {EcdhCurve::kCurve25519, x25519Scalar, "ed" + std::string(60, 'f') + "7f"},  // p
        {EcdhCurve::kCurve25519, x25519Scalar, "ee" + std::string(60, 'f') + "7f"},  // p + 1
        {EcdhCurve::kCurve25519, x25519Scalar, "ed" + std::string(60, 'f') + "ff"},  // p, top bit set
        {EcdhCurve::kX448, x448Scalar, std::string(112, '0')},
        {EcdhCurve::kX448, x448Scalar, "01" + std::string(110, '0')},
        {EcdhCurve::kX448, x448Scalar, "fe" + ff27 + "fe" + ff27},    // p - 1
        {EcdhCurve::kX448, x448Scalar, "ff" + ff27 + "fe" + ff27},    // p
        {EcdhCurve::kX448, x448Scalar, "00" + zero27 + "ff" + ff27},  // p + 1
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failureReport([&] { ecdhSharedSecret(c.curve, fromHex(c.scalar), fromHex(c.point)); }),
                  "mailunwrap::ArgumentFailure: ECDH shared secret is zero")
            << c.point;
    }
}

// On each Weierstrass curve the shared secret is the x coordinate of a*B,
// computed by OpenSSL as b*A; a scalar with leading zero octets is the same
// number. Scalars 1 and order-1 give the point's own x coordinate, its
// leading zero octet kept.
TEST(Ecdh, WeierstrassCurvesAgreeWithOpenSsl) {
    for (const auto& curve : kWeierstrass) {
        SCOPED_TRACE(curve.name);
        const Group group(curve.name);
        const std::size_t size = ecdhFieldSize(curve.id);
        const test::EcTestKey a = test::ecTestKey(curve.name);
        const test::EcTestKey b = test::ecTestKey(curve.name);
        const std::string expected = group.shared(b.secret, a.point, size);
        const Bytes bPoint = test::octetsOf(b.point);
        EXPECT_EQ(hexOf(ecdhSharedSecret(curve.id, test::octetsOf(a.secret), bPoint)), expected);
        EXPECT_EQ(hexOf(ecdhSharedSecret(curve.id, padded(a.secret, test::bytesOf(group.order())), bPoint)), expected);

        test::EcTestKey leadingZero = test::ecTestKey(curve.name);
        while (test::octetsOf(leadingZero.point)[1] != 0) leadingZero = test::ecTestKey(curve.name);
        const Bytes point = test::octetsOf(leadingZero.point);
        for (const BigInt& scalar : {BigInt(1), BigInt(group.order() - 1)}) {
            EXPECT_EQ(hexOf(ecdhSharedSecret(curve.id, test::octetsOf(scalar), point)), xOf(leadingZero.point, size));
        }
    }
}

// Points that are not an uncompressed point of the curve, and scalars
// outside [1, order-1] or longer than the order, are reports.
TEST(Ecdh, RefusedPointsAndScalars) {
    const std::string offCurve = "mailunwrap::ArgumentFailure: ECDH point is not on the curve";
    const std::string outOfRange = "mailunwrap::InvalidStateFailure: ECDH secret scalar out of range";
    for (const auto& curve : kWeierstrass) {
        SCOPED_TRACE(curve.name);
        const Group group(curve.name);
        const std::size_t size = ecdhFieldSize(curve.id);
        // y + p still fits in the field's octets for P-521 and brainpool
        // (not for P-256 and P-384, whose primes are too near 2^(8 size)):
        // a key whose y leaves room for it.
        const BigInt room = test::powerOf2(8 * size) - group.prime();
        const bool unreducible = room > test::powerOf2(8 * size - 8);
        test::EcTestKey k = test::ecTestKey(curve.name);
        while (unreducible && k.point % test::powerOf2(8 * size) >= room) k = test::ecTestKey(curve.name);
        const Bytes point = test::octetsOf(k.point);
        const Bytes scalar = test::octetsOf(k.secret);
        Bytes tooLong = padded(k.secret, size);
        tooLong.insert(tooLong.begin(), 0);
        Bytes hybrid = point;
        hybrid[0] = 0x06;
        struct Case {
            const char* what;
            Bytes scalar, point;
            const std::string& report;
        };
        std::vector<Case> cases = {
            {"point off the curve", scalar, test::octetsOf(k.point + 1), offCurve},
            {"compressed point", scalar, test::octetsOf(k.compressed), offCurve},
            {"hybrid form", scalar, hybrid, offCurve},
            {"point cut short", scalar, Bytes(point.begin(), point.end() - 1), offCurve},
            {"no point", scalar, {}, offCurve},
            {"scalar 0", {0}, point, outOfRange},
            {"no scalar", {}, point, outOfRange},
            {"scalar of the order", test::octetsOf(group.order()), point, outOfRange},
            {"scalar above the order", test::octetsOf(group.order() + 1), point, outOfRange},
            {"scalar longer than the order", tooLong, point, outOfRange},
        };
        if (unreducible) cases.push_back({"y + p", scalar, test::octetsOf(k.point + group.prime()), offCurve});
        for (const auto& c : cases) {
            EXPECT_EQ(failureReport([&] { ecdhSharedSecret(curve.id, c.scalar, c.point); }), c.report) << c.what;
        }
    }
    const struct {
        EcdhCurve curve;
        std::size_t scalarSize, pointSize;
        const std::string& report;
    } montgomery[] = {
        {EcdhCurve::kCurve25519, 31, 32, outOfRange}, {EcdhCurve::kCurve25519, 32, 33, offCurve},
        {EcdhCurve::kCurve25519, 32, 0, offCurve},    {EcdhCurve::kX448, 57, 56, outOfRange},
        {EcdhCurve::kX448, 56, 32, offCurve},
    };
    for (const auto& c : montgomery) {
        EXPECT_EQ(failureReport([&] { ecdhSharedSecret(c.curve, Bytes(c.scalarSize, 9), Bytes(c.pointSize, 9)); }),
                  c.report)
            << c.scalarSize << " " << c.pointSize;
    }
}

// Only brainpool needs libcrypto: without it brainpool is a report naming
// it, and the NIST curves, X25519, X448 and the NIST point check go on.
TEST(Ecdh, OnlyBrainpoolNeedsLibcrypto) {
    const test::EcTestKey brainpool = test::ecTestKey("brainpoolP256r1");
    const test::EcTestKey nist = test::ecTestKey("secp384r1");
    crypto_detail::LibraryNameForTesting missing(crypto_detail::kLibcrypto, "libmailunwrap-missing.so.3");
    EXPECT_EQ(failureReport([&] {
                  ecdhSharedSecret(EcdhCurve::kBrainpoolP256r1, test::octetsOf(brainpool.secret),
                                   test::octetsOf(brainpool.point));
              }),
              "mailunwrap::RuntimeFailure: Brainpool ECDH needs libmailunwrap-missing.so.3, which cannot be loaded: "
              "libmailunwrap-missing.so.3: cannot open shared object file: No such file or directory");
    EXPECT_EQ(ecdhSharedSecret(EcdhCurve::kP384, test::octetsOf(nist.secret), test::octetsOf(nist.point)).size(), 48u);
    EXPECT_EQ(ecdhSharedSecret(EcdhCurve::kCurve25519, Bytes(32, 7), Bytes(32, 9)).size(), 32u);
    EXPECT_EQ(isOnCurve(nist.oid, test::octetsOf(nist.point)), std::optional<bool>(true));
    EXPECT_EQ(isOnCurve(nist.oid, test::octetsOf(nist.point + 1)), std::optional<bool>(false));
}

}  // namespace
}  // namespace mailunwrap

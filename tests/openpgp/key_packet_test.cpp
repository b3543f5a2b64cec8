#include <gtest/gtest.h>

#include <algorithm>

#include "support/failure_report.h"

#include "base/failures.h"
#include "crypto/lazy_library.h"
#include "openpgp/named_curves.h"
#include "openpgp/pgp_public_key.h"
#include "openpgp/secret_key_packet.h"
#include "support/ec_keys.h"
#include "support/key_builder.h"
#include "support/modern_keys.h"

namespace mailunwrap {
namespace {

using test::Bytes;

// As the ring file's keys are read: points checked.
PGPPublicKey parse(const Bytes& body) {
    MemoryInputStream in(body.data(), body.size());
    return PGPPublicKey(PublicKeyPacket::read(in, KeyPoints::Checked), false);
}

using test::failureReport;

test::BigInt ecPoint(const std::string& curve) { return test::ecTestKey(curve).point; }

const Bytes kGoodKdf{3, 1, 8, 7};

TEST(KeyPacket, Version3KeyIdIsLowModulusBits) {
    const auto& rsa = test::testRsaKey();
    for (int version : {2, 3}) {
        auto key = parse(test::publicKeyBody(version, 1, rsa.publicMpis()));
        EXPECT_EQ(key.getKeyID(), mpz_getlimbn(rsa.n.get_mpz_t(), 0)) << version;  // 64-bit limbs
        EXPECT_EQ(key.fingerprint().size(), 16u);
    }
}

TEST(KeyPacket, Version4KeyIdIsLowFingerprintBits) {
    auto body = test::publicKeyBody(4, 1, test::testRsaKey().publicMpis());
    auto key = parse(body);
    EXPECT_EQ(key.getKeyID(), test::v4KeyId(body));
    EXPECT_EQ(key.fingerprint().size(), 20u);
}

TEST(KeyPacket, Version3KeyOfAnotherAlgorithmHasNoKeyId) {
    Bytes dsa = test::publicKeyBody(3, 17, {23, 11, 4, 9});
    EXPECT_EQ(failureReport([&] { parse(dsa); }).rfind("mailunwrap::TypeMismatchFailure: ", 0), 0u);
}

// Keys on curves of each family load, their points compressed or not, and a
// point moved off its curve (y + 1) is refused: the check covers every
// prime curve of the tables (libcrypto, loaded on first use).
TEST(KeyPacket, EcKeysOnPrimeCurvesAndPointsOffThem) {
    for (const char* curve : {"prime256v1", "secp384r1", "secp521r1", "prime192v2", "prime239v1", "secp112r1",
                              "secp256k1", "brainpoolP256r1", "brainpoolP384t1", "brainpoolP512r1"}) {
        SCOPED_TRACE(curve);
        const test::EcTestKey k = test::ecTestKey(curve);
        const Bytes oid = test::oidContents(k.oid);
        for (const test::BigInt& point : {k.point, k.compressed}) {
            auto ecdsa = parse(test::ecPublicKeyBody(19, oid, point));
            EXPECT_EQ(ecdsa.packet().curveOid(), k.oid);
            auto ecdh = parse(test::ecPublicKeyBody(18, oid, point, kGoodKdf));
            EXPECT_EQ(ecdh.packet().kdfHashAlgorithm(), 8);
        }
        EXPECT_EQ(failureReport([&] { parse(test::ecPublicKeyBody(19, oid, k.point + 1)); }),
                  "mailunwrap::IOFailure: invalid point");
        EXPECT_EQ(failureReport([&] { parse(test::ecPublicKeyBody(18, oid, k.point + 1, kGoodKdf)); }),
                  "mailunwrap::IOFailure: invalid point");
    }
}

// A ring with an EC key on a curve other than NIST's (whose points nettle
// checks) cannot be checked without libcrypto: a report that names it.
TEST(KeyPacket, EcKeyWithoutTheCheckingLibraryIsAReport) {
    const test::EcTestKey k = test::ecTestKey("brainpoolP256r1");
    const Bytes body = test::ecPublicKeyBody(19, test::oidContents(k.oid), k.point);
    crypto_detail::LibraryNameForTesting missing(crypto_detail::kLibcrypto, "libmailunwrap-missing.so.3");
    EXPECT_EQ(failureReport([&] { parse(body); }),
              "mailunwrap::RuntimeFailure: The on-curve check of EC keys needs libmailunwrap-missing.so.3, which "
              "cannot be loaded: libmailunwrap-missing.so.3: cannot open shared object file: No such file or "
              "directory");
}

// Key packets met in a message are read without decoding their points:
// without libcrypto, a point off its curve or of another size is taken as
// it stands, while the reports of the key's other fields stay.
TEST(KeyPacket, PointsOfKeysInAMessageAreNotDecoded) {
    const test::EcTestKey k = test::ecTestKey("prime256v1");
    const Bytes oid = test::oidContents(k.oid);
    crypto_detail::LibraryNameForTesting missing(crypto_detail::kLibcrypto, "libmailunwrap-missing.so.3");
    auto read = [](const Bytes& body) {
        MemoryInputStream in(body.data(), body.size());
        return PGPPublicKey(PublicKeyPacket::read(in), false);
    };
    for (const test::BigInt& point : {k.point, test::BigInt(k.point + 1), test::BigInt(7)}) {
        EXPECT_EQ(read(test::ecPublicKeyBody(19, oid, point)).packet().point(), test::octetsOf(point));
        EXPECT_EQ(read(test::ecPublicKeyBody(18, oid, point, kGoodKdf)).packet().kdfHashAlgorithm(), 8);
    }
    EXPECT_EQ(failureReport([&] {
                  read(test::ecPublicKeyBody(18, oid, k.point + 1, {3, 1, 11, 7}));
              }),
              "mailunwrap::InvalidStateFailure: Hash algorithm must be SHA-256 or stronger.");
    EXPECT_EQ(failureReport([&] { read(test::ecPublicKeyBody(19, test::oidContents("1.3.132.0.1"), 7)); }),
              "mailunwrap::IOFailure: Only FPCurves are supported.");
}

TEST(KeyPacket, RefusedKeys) {
    Bytes p256 = test::oidContents("1.2.840.10045.3.1.7");
    test::BigInt point = ecPoint("prime256v1");
    test::BigInt offCurve = point + 1;
    Bytes cv25519 = test::oidContents("1.3.6.1.4.1.3029.1.5.1");
    const test::ModernKeyPair x = test::legacyCurve25519Pair();
    test::BigInt nativeAsNumber = test::numberOf(Bytes(x.publicValue.begin() + 1, x.publicValue.end()));
    test::BigInt shortLegacyPoint = test::numberOf(Bytes(x.publicValue.begin(), x.publicValue.end() - 1));
    struct Case {
        const char* what;
        Bytes body;
        std::string report;
    } cases[] = {
        {"algorithm 21", test::publicKeyBody(4, 21, {1}),
         "mailunwrap::IOFailure: unknown PGP public key algorithm encountered"},
        {"EdDSA on P-256", test::ecPublicKeyBody(22, p256, point),
         "mailunwrap::IOFailure: 1.2.840.10045.3.1.7 does not match any known curve."},
        {"ECDSA on Curve25519Legacy", test::ecPublicKeyBody(19, cv25519, point),
         "mailunwrap::IOFailure: 1.3.6.1.4.1.3029.1.5.1 does not match any known curve."},
        {"ECDH on Ed25519Legacy",
         test::ecPublicKeyBody(18, test::oidContents("1.3.6.1.4.1.11591.15.1"), point, kGoodKdf),
         "mailunwrap::IOFailure: 1.3.6.1.4.1.11591.15.1 does not match any known curve."},
        {"Curve25519Legacy point without 0x40", test::ecPublicKeyBody(18, cv25519, nativeAsNumber, kGoodKdf),
         "mailunwrap::IOFailure: invalid point encoding"},
        {"Curve25519Legacy point of 31 octets", test::ecPublicKeyBody(18, cv25519, shortLegacyPoint, kGoodKdf),
         "mailunwrap::IOFailure: invalid point encoding"},
        {"sect163k1", test::ecPublicKeyBody(19, test::oidContents("1.3.132.0.1"), point),
         "mailunwrap::IOFailure: Only FPCurves are supported."},
        {"c2tnb431r1", test::ecPublicKeyBody(18, test::oidContents("1.2.840.10045.3.0.20"), point, kGoodKdf),
         "mailunwrap::IOFailure: Only FPCurves are supported."},
        {"kdf size", test::ecPublicKeyBody(18, p256, point, {4, 1, 8, 7}),
         "mailunwrap::InvalidStateFailure: kdf parameters size of 3 expected."},
        {"kdf SHA-224", test::ecPublicKeyBody(18, p256, point, {3, 1, 11, 7}),
         "mailunwrap::InvalidStateFailure: Hash algorithm must be SHA-256 or stronger."},
        {"kdf CAST5", test::ecPublicKeyBody(18, p256, point, {3, 1, 10, 3}),
         "mailunwrap::InvalidStateFailure: Symmetric key algorithm must be AES-128 or stronger."},
        {"point off the curve", test::ecPublicKeyBody(19, p256, offCurve), "mailunwrap::IOFailure: invalid point"},
        {"point of another size", test::ecPublicKeyBody(19, test::oidContents("1.3.132.0.34"), point),
         "mailunwrap::IOFailure: invalid point encoding"},
        {"truncated MPI", Bytes{4, 0, 0, 0, 0, 1, 0x08, 0x00, 1, 2}, "mailunwrap::EndOfInputFailure"},
    };
    for (const auto& c : cases) EXPECT_EQ(failureReport([&] { parse(c.body); }), c.report) << c.what;
}

// Hands out `data`, then fails, as a packet cut short by broken armor does.
class FailingAtTheEnd : public InputStream {
public:
    explicit FailingAtTheEnd(const Bytes& data) : data_(data) {}
    std::size_t read(std::uint8_t* buf, std::size_t n) override {
        if (pos_ == data_.size()) throw IOFailure("crc check failed in armored message.");
        n = std::min(n, data_.size() - pos_);
        std::copy(data_.begin() + static_cast<std::ptrdiff_t>(pos_),
                  data_.begin() + static_cast<std::ptrdiff_t>(pos_ + n), buf);
        pos_ += n;
        return n;
    }

private:
    const Bytes& data_;
    std::size_t pos_ = 0;
};

[[gnu::noinline]] std::string readSecretKeyThatFails(const Bytes& body) {
    FailingAtTheEnd in(body);
    return failureReport([&] { SecretKeyPacket::read(in); });
}

// Whether `pattern` is in the 64 KiB of stack below this call, where the
// frames of the calls before it were.
[[gnu::noinline]] bool leftOnTheStack(const Bytes& pattern) {
    volatile std::uint8_t mark = 0;
    const auto top = reinterpret_cast<std::uintptr_t>(&mark);
    const auto* from = reinterpret_cast<const std::uint8_t*>(top - 65536);
    const auto* to = reinterpret_cast<const std::uint8_t*>(top);
    return std::search(from, to, pattern.begin(), pattern.end()) != to;
}

// The secret part of a key packet goes straight into secret memory: when
// reading it fails, no copy of it is left in the frames below.
TEST(KeyPacket, SecretPartLeavesNoCopyOnTheStackWhenReadingFails) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer keeps stack frames apart";
#endif
    const test::RsaMaterial& rsa = test::testRsaKey();
    const Bytes body = test::secretKeyBody(test::publicKeyBody(4, 1, rsa.publicMpis()), rsa.secretMpis(), {});
    const Bytes d = test::octetsOf(rsa.d);
    const Bytes pattern(d.begin(), d.begin() + 32);
    EXPECT_EQ(readSecretKeyThatFails(body), "mailunwrap::IOFailure: crc check failed in armored message.");
    EXPECT_FALSE(leftOnTheStack(pattern));
}

TEST(NamedCurves, OidDecodingAndTables) {
    EXPECT_EQ(oidToDotted(test::oidContents("1.3.36.3.3.2.8.1.1.14")), "1.3.36.3.3.2.8.1.1.14");
    EXPECT_EQ(oidToDotted(test::oidContents("2.999.1")), "2.999.1");
    EXPECT_EQ(oidToDotted({0x2b, 0x81}), std::nullopt);        // unterminated arc
    EXPECT_EQ(oidToDotted({0x2b, 0x80, 0x01}), std::nullopt);  // padded arc
    ASSERT_NE(findNamedCurve("1.3.36.3.3.2.8.1.1.8"), nullptr);
    EXPECT_STREQ(findNamedCurve("1.3.36.3.3.2.8.1.1.8")->name, "brainpoolP256t1");
    EXPECT_TRUE(findNamedCurve("1.3.132.0.10")->primeField);
    EXPECT_FALSE(findNamedCurve("1.3.132.0.39")->primeField);
    EXPECT_EQ(findNamedCurve("1.3.6.1.4.1.11591.15.1"), nullptr);
}

}  // namespace
}  // namespace mailunwrap

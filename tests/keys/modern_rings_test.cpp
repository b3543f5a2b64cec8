// The rings of today's producers (tests/data/modern: gpg, sq, OpenPGP.js):
// they load with the key IDs their makers list, their encryption keys
// unlock to the scalars of their public keys, their signing keys never
// unlock, and rings of Curve25519 and NIST keys load without libcrypto.
#include <gtest/gtest.h>
#include <nettle/curve25519.h>
#include <nettle/curve448.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/objects.h>

#include <memory>
#include <stdexcept>

#include "crypto/lazy_library.h"
#include "keys/secret_key_rings.h"
#include "openpgp/pbe_secret_key_decryptor.h"
#include "support/failure_report.h"
#include "support/files.h"
#include "support/reference_crypto.h"

namespace mailunwrap {
namespace {

using test::Bytes;

std::string modern(const std::string& name) { return test::dataPath("modern/" + name); }

// Key IDs in collection order, each ring's keys in ring order.
std::vector<std::string> keyIds(const PGPSecretKeyRingCollection& rings) {
    std::vector<std::string> ids;
    for (const PGPSecretKeyRing* ring : rings.getKeyRings())
        for (const PGPSecretKey& key : ring->getSecretKeys()) {
            char text[20];
            std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(key.getKeyID()));
            ids.push_back(text);
        }
    return ids;
}

struct Ring {
    const char* file;
    std::vector<std::string> keyIds;  // as the fixtures' README and packets-openpgpjs.txt list them
};
const Ring kRings[] = {
    {"gpg-cv25519.sec", {"5E65481DCCEC0C6A", "AAA58AA38E78588E"}},
    {"gpg-nistp256.sec", {"65B3CD3504FDE2BA", "F8C5283DBD87FDEE"}},
    {"gpg-nistp384.sec", {"6F57E27F33902B8E", "5D65D832F40F8856"}},
    {"gpg-nistp521.sec", {"20B7AC6F8A3CAB5B", "A59E7ABB4E1740A3"}},
    {"gpg-brainpoolp256r1.sec", {"BBAA261DBB88CDEA", "A101F481FED7E0C7"}},
    {"gpg-brainpoolp384r1.sec", {"133823700F9E9B8D", "21A4BB83E782065F"}},
    {"gpg-brainpoolp512r1.sec", {"895C1D39DCDB5CFE", "24B45746611B3D84"}},
    {"gpg-secp256k1.sec", {"CE438367B6C6BE8B", "2CD7A5A628206EFC"}},
    {"sq-cv25519.sec", {"4CCC4103104FDFD4", "40269DED8940D131", "B4F211C812A7D0AC", "DDD52C389CDC5F6F"}},
    {"ojs-v4-cv25519.sec", {"87EAD31C254D51C9", "A0E628DC9FBB336D"}},
    {"ojs-v4-x25519.sec", {"F981B31E0B8CBB75", "AD86DFE54F4949F7"}},
    {"ojs-v6-x25519.sec", {"273E0E307D578AF3", "A45C63A2626EB8A9"}},
    {"ojs-v6-x448.sec", {"42958B8C6EECA507", "D87139A3C2D5C7A9"}},
    {"ring-cv25519-rsa.sec", {"5E65481DCCEC0C6A", "AAA58AA38E78588E", "07CEBA3AE60442A6", "BF603DB1C5735FF7"}},
    {"ring-unusable-first.sec", {"CE438367B6C6BE8B", "2CD7A5A628206EFC", "5E65481DCCEC0C6A", "AAA58AA38E78588E"}},
    // gpg 2.2's ed25519 and cv25519 keys of the older fixtures (their IDs as
    // gpg --list-packets shows them).
    {"../keys/ed25519.gpg", {"DFD87434640AE6DF", "FFB70A7D95646242"}},
    {"../keys/rsa_cv25519.gpg", {"5F1A18B57ADCC195", "714C77AAAF860204"}},
};

TEST(ModernRings, LoadWithTheKeyIdsTheirMakersList) {
    for (const Ring& r : kRings) {
        SCOPED_TRACE(r.file);
        EXPECT_EQ(keyIds(loadSecretKeyRings(modern(r.file))), r.keyIds);
    }
}

// The fingerprints of OpenPGP.js's version 6 keys, as it lists them: SHA-256
// over the packet (RFC 9580 §5.5.4.3), the key ID their first 8 octets.
TEST(ModernRings, Version6FingerprintsAreTheMakersOnes) {
    struct Case {
        const char* file;
        std::vector<std::string> fingerprints;
    } cases[] = {
        {"ojs-v6-x25519.sec",
         {"273e0e307d578af3590a89cdbf8c16c70852ec1a5ab231e1693c668fbf72cb04",
          "a45c63a2626eb8a95822dd6a12929dfafec49911d7db9511010f5a13522da889"}},
        {"ojs-v6-x448.sec",
         {"42958b8c6eeca507dfe3ec683f3a1f4998e1d90e1f24e9af3e6f1d50f5be05d4",
          "d87139a3c2d5c7a956b920f515f5b217f81bdf1f4661a78cdfcaf4b6ceb2165a"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> fingerprints;
        const auto rings = loadSecretKeyRings(modern(c.file));
        for (const PGPSecretKey& key : rings.getKeyRings().at(0)->getSecretKeys()) {
            EXPECT_EQ(key.publicKey().version(), 6);
            const auto& fp = key.publicKey().fingerprint();
            fingerprints.push_back(test::toHex(fp.data(), fp.size()));
        }
        EXPECT_EQ(fingerprints, c.fingerprints) << c.file;
    }
}

// The public key of a scalar, computed by nettle and OpenSSL called
// directly: X25519 and X448 native octets, 0x04 || x || y otherwise.
Bytes publicKeyOf(EcdhCurve curve, const SecureBytes& scalar) {
    if (curve == EcdhCurve::kCurve25519 || curve == EcdhCurve::kX448) {
        Bytes out(curve == EcdhCurve::kX448 ? 56 : 32);
        if (scalar.size() != out.size()) throw std::runtime_error("scalar length");
        if (curve == EcdhCurve::kX448) curve448_mul_g(out.data(), scalar.data());
        else curve25519_mul_g(out.data(), scalar.data());
        return out;
    }
    const char* name = curve == EcdhCurve::kP256              ? "prime256v1"
                       : curve == EcdhCurve::kP384            ? "secp384r1"
                       : curve == EcdhCurve::kP521            ? "secp521r1"
                       : curve == EcdhCurve::kBrainpoolP256r1 ? "brainpoolP256r1"
                       : curve == EcdhCurve::kBrainpoolP384r1 ? "brainpoolP384r1"
                                                              : "brainpoolP512r1";
    std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> group(EC_GROUP_new_by_curve_name(OBJ_sn2nid(name)),
                                                              EC_GROUP_free);
    std::unique_ptr<BIGNUM, decltype(&BN_free)> k(BN_bin2bn(scalar.data(), static_cast<int>(scalar.size()), nullptr),
                                                  BN_free);
    std::unique_ptr<EC_POINT, decltype(&EC_POINT_free)> point(EC_POINT_new(group.get()), EC_POINT_free);
    if (!group || !k || !point || EC_POINT_mul(group.get(), point.get(), k.get(), nullptr, nullptr, nullptr) != 1)
        throw std::runtime_error("EC_POINT_mul");
    Bytes out(EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, nullptr, 0, nullptr));
    EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(), nullptr);
    return out;
}

// Every encryption key unlocks to a scalar whose public key is the key's
// own (so the secret's encoding is read right: legacy Curve25519's reversed
// MPI, native X25519/X448 octets, big-endian NIST and brainpool scalars);
// every signing key fails as RFC 4880 keys of other algorithms do.
TEST(ModernRings, EncryptionKeysUnlockToTheirOwnPublicKeys) {
    const PBESecretKeyDecryptor unlocker = BcPBESecretKeyDecryptorBuilder(BcPGPDigestCalculatorProvider()).build("");
    int encryptionKeys = 0;
    for (const Ring& r : kRings) {
        const auto rings = loadSecretKeyRings(modern(r.file));
        for (const PGPSecretKeyRing* ring : rings.getKeyRings())
            for (const PGPSecretKey& key : ring->getSecretKeys()) {
                SCOPED_TRACE(std::string(r.file) + " " + std::to_string(key.publicKey().algorithm()));
                if (!key.publicKey().packet().ecdhCurve()) {
                    if (key.publicKey().algorithm() == 1) continue;  // the RSA key of ring-cv25519-rsa.sec
                    EXPECT_EQ(test::failureReport([&] { key.extractPrivateKey(unlocker); }),
                              "mailunwrap::OpenPgpFailure: unknown public key algorithm encountered");
                    continue;
                }
                const std::optional<PGPPrivateKey> priv = key.extractPrivateKey(unlocker);
                ASSERT_TRUE(priv);
                EXPECT_EQ(publicKeyOf(*priv->curve, priv->ecScalar), priv->ecPublic);
                ++encryptionKeys;
            }
    }
    // The loop met every encryption key of the fixtures: gpg's Curve25519,
    // 3 NIST and 3 brainpool keys, sq's, OpenPGP.js's 4, those of the two
    // combined rings and of the two older gpg rings.
    EXPECT_EQ(encryptionKeys, 16);
}

// Rings of Curve25519, X25519, X448 and NIST keys are checked without
// libcrypto; only brainpool's points need it, and say so when it is missing.
TEST(ModernRings, OnlyBrainpoolRingsNeedLibcrypto) {
    crypto_detail::LibraryNameForTesting missing(crypto_detail::kLibcrypto, "libmailunwrap-missing.so.3");
    for (const char* file : {"gpg-cv25519.sec", "gpg-nistp256.sec", "gpg-nistp384.sec", "gpg-nistp521.sec",
                             "sq-cv25519.sec", "ojs-v4-cv25519.sec", "ojs-v4-x25519.sec", "ojs-v6-x25519.sec",
                             "ojs-v6-x448.sec", "ring-cv25519-rsa.sec", "../keys/ed25519.gpg"})
        EXPECT_EQ(test::failureReport([&] { loadSecretKeyRings(modern(file)); }), "no failure") << file;
    EXPECT_EQ(test::failureReport([&] { loadSecretKeyRings(modern("gpg-brainpoolp256r1.sec")); }),
              "mailunwrap::RuntimeFailure: The on-curve check of EC keys needs libmailunwrap-missing.so.3, which "
              "cannot be loaded: libmailunwrap-missing.so.3: cannot open shared object file: No such file or "
              "directory");
}

}  // namespace
}  // namespace mailunwrap

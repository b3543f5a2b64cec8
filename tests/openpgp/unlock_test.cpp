
#include <gtest/gtest.h>

#include "base/failures.h"
#include "openpgp/key_ring_reader.h"
#include "openpgp/mpi.h"
#include "openpgp/pbe_secret_key_decryptor.h"
#include "openpgp/pgp_secret_key.h"
#include "openpgp/pgp_secret_key_ring.h"
#include "support/ec_keys.h"
#include "support/files.h"
#include "support/key_builder.h"
#include "support/numbers.h"

namespace mailunwrap {
namespace {

using test::Bytes;
using test::Protection;

PGPSecretKey secretKey(const Bytes& body) {
    MemoryInputStream in(body.data(), body.size());
    return PGPSecretKey(SecretKeyPacket::read(in), false);
}

PBESecretKeyDecryptor unlocker(std::string_view pass = "") {
    return BcPBESecretKeyDecryptorBuilder(BcPGPDigestCalculatorProvider()).build(pass);
}

// The outcome of unlocking: "key", "nothing" or the failure's report.
std::string outcome(const PGPSecretKey& key, const PBESecretKeyDecryptor& dec) {
    try {
        auto k = key.extractPrivateKey(dec);
        if (!k) return "nothing";
        const auto& rsa = test::testRsaKey();
        using test::numberOf;
        if (k->isRsa() && !(numberOf(k->d) == rsa.d && numberOf(k->p) == rsa.p && numberOf(k->q) == rsa.q &&
                            numberOf(k->u) == rsa.u && numberOf(k->n) == rsa.n))
            return "wrong values";
        return "key";
    } catch (const OpenPgpFailure& e) {
        return *e.message();
    } catch (const std::exception& e) {
        return std::string("unexpected ") + e.what();
    }
}

std::string rsaOutcome(int version, const Protection& p) {
    const auto& rsa = test::testRsaKey();
    auto pub = test::publicKeyBody(version, 1, rsa.publicMpis());
    return outcome(secretKey(test::secretKeyBody(pub, rsa.secretMpis(), p)), unlocker());
}

Protection s2k(int usage, int alg, int type, int hash = 2, const std::string& pass = "") {
    Protection p;
    p.usage = usage;
    p.symAlgorithm = alg;
    p.s2kType = type;
    p.hashAlgorithm = hash;
    p.passphrase = pass;
    return p;
}

// "checksum mismatch at i of n" with i a position below n.
bool isV4Mismatch(const std::string& r, int n) {
    const std::string prefix = "checksum mismatch at ", suffix = " of " + std::to_string(n);
    if (r.rfind(prefix, 0) != 0 || r.size() <= prefix.size() + suffix.size()) return false;
    if (r.compare(r.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
    std::string i = r.substr(prefix.size(), r.size() - prefix.size() - suffix.size());
    if (i.empty() || i.find_first_not_of("0123456789") != std::string::npos) return false;
    return std::stoi(i) < n;
}

// Lower-case hexadecimal without leading zeros.
bool isLowerHex(const std::string& h) {
    return !h.empty() && h.find_first_not_of("0123456789abcdef") == std::string::npos && (h == "0" || h[0] != '0');
}

TEST(Unlock, EmptyPassphraseOpensEveryUsableCipherAndS2K) {
    for (int alg : {2, 3, 4, 6, 7, 8, 9, 10})
        for (int type : {0, 1, 3})
            for (int usage : {254, 255})
                for (int version : {3, 4})
                    EXPECT_EQ(rsaOutcome(version, s2k(usage, alg, type)), "key")
                        << "v" << version << " usage " << usage << " alg " << alg << " type " << type;
}

// MD2 (nettle) and Tiger (libgcrypt, loaded on first use) included.
TEST(Unlock, KeysLongerThanTheHashUseSeveralContexts) {
    for (int hash : {1, 2, 3, 5, 6, 11}) EXPECT_EQ(rsaOutcome(4, s2k(254, 9, 3, hash)), "key") << hash;
}

TEST(Unlock, LegacyUsageUsesMd5OfThePassphrase) {
    for (int alg : {2, 3, 4, 7, 9, 10})
        for (int version : {3, 4}) {
            Protection p;
            p.usage = alg;
            EXPECT_EQ(rsaOutcome(version, p), "key") << "v" << version << " alg " << alg;
        }
}

TEST(Unlock, UnprotectedKeyIgnoresItsChecksum) {
    Protection p;
    p.corruptCheck = true;
    EXPECT_EQ(rsaOutcome(4, p), "key");
    EXPECT_EQ(rsaOutcome(3, p), "key");
}

TEST(Unlock, FailuresInTheOrderTheirChecksRun) {
    Protection legacy11;
    legacy11.usage = 11;
    Protection legacyIdea;
    legacyIdea.usage = 1;
    struct Case {
        const char* what;
        Protection protection;
        std::string message;
    } cases[] = {
        {"HAVAL before algorithm 11", s2k(254, 11, 3, 7), "cannot recognise digest"},
        {"MD2-less hash 4", s2k(254, 7, 3, 4), "cannot recognise digest"},
        {"algorithm 11", s2k(254, 11, 3), "unknown symmetric algorithm: 11"},
        {"legacy algorithm 11", legacy11, "unknown symmetric algorithm: 11"},
        {"S2K type 2 before IDEA", s2k(254, 1, 2), "unknown S2K type: 2"},
        {"Argon2 before the digest", s2k(255, 7, 4), "cannot unlock a key protected with Argon2 (S2K type 4)"},
        {"IDEA", s2k(254, 1, 3), "cannot recognise cipher"},
        {"SAFER", s2k(254, 5, 1), "cannot recognise cipher"},
        {"legacy IDEA", legacyIdea, "cannot recognise cipher"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rsaOutcome(4, c.protection), c.message) << c.what;
        EXPECT_EQ(rsaOutcome(3, c.protection), c.message) << c.what << " v3";
    }
}

TEST(Unlock, Version4CheckValueMismatch) {
    Protection sha1 = s2k(254, 7, 3);
    sha1.corruptCheck = true;
    EXPECT_EQ(rsaOutcome(4, sha1), "checksum mismatch at 19 of 20");
    Protection sum = s2k(255, 7, 3);
    sum.corruptCheck = true;
    EXPECT_EQ(rsaOutcome(4, sum), "checksum mismatch at 1 of 2");

    EXPECT_TRUE(isV4Mismatch(rsaOutcome(4, s2k(254, 9, 3, 8, "secret")), 20));
    // A 16-bit sum can match by chance (1 in 65536); the cipher choice makes
    // that fixed for this key, so a retry would not help: accept "key" only
    // with the right values, which a wrong passphrase cannot give.
    std::string r = rsaOutcome(4, s2k(255, 3, 1, 2, "secret"));
    EXPECT_TRUE(isV4Mismatch(r, 2)) << r;
}

TEST(Unlock, Version3ChecksumMismatchNamesBothValues) {
    const auto& rsa = test::testRsaKey();
    VectorOutputStream plain;
    for (const auto& m : rsa.secretMpis()) writeMpi(plain, test::octetsOf(m));
    unsigned sum = 0;
    for (auto b : plain.bytes()) sum += b;
    sum &= 0xffff;
    char expected[64];
    Protection corrupt = s2k(255, 7, 3);
    corrupt.corruptCheck = true;
    std::snprintf(expected, sizeof expected, "expected %x found %x", sum ^ 1, sum);
    EXPECT_EQ(rsaOutcome(3, corrupt), std::string("checksum mismatch: passphrase wrong, ") + expected);

    Protection legacyCast;
    legacyCast.usage = 3;
    legacyCast.passphrase = "secret";
    std::string r = rsaOutcome(3, legacyCast);
    const std::string prefix = "checksum mismatch: passphrase wrong, expected ";
    ASSERT_EQ(r.rfind(prefix, 0), 0u) << r;
    std::size_t found = r.find(" found ");
    ASSERT_NE(found, std::string::npos) << r;
    EXPECT_TRUE(isLowerHex(r.substr(prefix.size(), found - prefix.size()))) << r;
    EXPECT_TRUE(isLowerHex(r.substr(found + 7))) << r;
}

TEST(Unlock, MalformedSecretParts) {
    const auto& rsa = test::testRsaKey();
    auto pub4 = test::publicKeyBody(4, 1, rsa.publicMpis());
    auto pub3 = test::publicKeyBody(3, 1, rsa.publicMpis());
    Bytes iv16(16, 0x11);
    auto withTail = [](Bytes b, std::initializer_list<std::uint8_t> tail) {
        b.insert(b.end(), tail);
        return b;
    };
    // usage 254, AES-128, simple S2K SHA-1, IV, then too little data.
    Bytes shortV4 = withTail(pub4, {254, 7, 0, 2});
    shortV4.insert(shortV4.end(), iv16.begin(), iv16.end());
    shortV4.insert(shortV4.end(), {1, 2, 3, 4, 5});
    Bytes shortV3 = withTail(pub3, {255, 7, 0, 2});
    shortV3.insert(shortV3.end(), iv16.begin(), iv16.end());
    shortV3.insert(shortV3.end(), {0x04, 0x00, 1, 2, 3});  // a 1024-bit MPI of 3 octets
    struct Case {
        const char* what;
        Bytes body;
        std::string message;
    } cases[] = {
        {"v4 data shorter than SHA-1", shortV4, "Exception decrypting key"},
        {"v3 MPI past the end", shortV3, "Exception decrypting key"},
        {"unprotected, no MPI", withTail(pub4, {0, 0x04}), "Exception constructing key"},
        {"unprotected, p = 0", test::secretKeyBody(pub4, {rsa.d, 0, rsa.q, rsa.u}, {}), "Exception constructing key"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(secretKey(c.body), unlocker()), c.message) << c.what;
}

// ECDSA keys load but never unlock; ECDH keys unlock on the curves ECDH
// runs on, and on the other curves of the tables fail as ECDSA keys do.
TEST(Unlock, EcKeysUnlockForEcdhOnly) {
    for (const char* curve : {"prime256v1", "secp256k1"}) {
        SCOPED_TRACE(curve);
        const test::EcTestKey k = test::ecTestKey(curve);
        auto oid = test::oidContents(k.oid);
        auto ecdsa = test::ecPublicKeyBody(19, oid, k.point);
        auto ecdh = test::ecPublicKeyBody(18, oid, k.point, {3, 1, 8, 7});
        const bool ecdhRuns = std::string(curve) == "prime256v1";
        for (const auto& pub : {ecdsa, ecdh}) {
            const std::string expected = pub == ecdh && ecdhRuns ? "key" : "unknown public key algorithm encountered";
            EXPECT_EQ(outcome(secretKey(test::secretKeyBody(pub, {k.secret}, {})), unlocker()), expected);
            // The algorithm is looked at only once the data is recovered.
            auto locked = secretKey(test::secretKeyBody(pub, {k.secret}, s2k(254, 7, 3, 2, "secret")));
            EXPECT_EQ(outcome(locked, unlocker()).rfind("checksum mismatch at ", 0), 0u);
        }
    }
}

TEST(Unlock, StubsGiveNothingAndCardStubsFail) {
    const auto& rsa = test::testRsaKey();
    auto pub = test::publicKeyBody(4, 1, rsa.publicMpis());
    auto stub = secretKey(test::stubSecretKeyBody(pub));
    EXPECT_TRUE(stub.isPrivateKeyEmpty());
    EXPECT_EQ(outcome(stub, unlocker()), "nothing");
    // GnuPG divert-to-card stubs: the card's serial number follows, no IV.
    // It loads; unlocking fails, by the S2K type under a cipher, or because
    // the serial number, taken as plain data, holds no key.
    for (std::uint8_t alg : {std::uint8_t{7}, std::uint8_t{0}}) {
        Bytes card = pub;
        card.insert(card.end(), {254, alg, 101, 2, 'G', 'N', 'U', 2, 4, 0xd2, 0x76, 0x00, 0x01});
        EXPECT_EQ(outcome(secretKey(card), unlocker()), alg ? "unknown S2K type: 101" : "Exception constructing key");
    }
}

TEST(Unlock, OneUnlockerServesManyKeysAndKeysCanBeRetried) {
    const auto& rsa = test::testRsaKey();
    auto pub = test::publicKeyBody(4, 1, rsa.publicMpis());
    auto good = secretKey(test::secretKeyBody(pub, rsa.secretMpis(), s2k(254, 9, 3)));
    auto locked = secretKey(test::secretKeyBody(pub, rsa.secretMpis(), s2k(254, 9, 3, 2, "secret")));
    auto stub = secretKey(test::stubSecretKeyBody(pub));
    auto dec = unlocker();
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(outcome(good, dec), "key");
        EXPECT_EQ(outcome(locked, dec).rfind("checksum mismatch at ", 0), 0u);
        EXPECT_EQ(outcome(stub, dec), "nothing");
    }
}

// gpg's own protection (iterated and salted S2K, AES, SHA-1 check): opens
// with the right passphrase, and the empty one gets the check failure.
TEST(Unlock, GpgProtectedKey) {
    auto data = test::readFile(test::dataPath("keys/passphrase.gpg"));
    BcpgInputStream bcpg(std::make_unique<MemoryInputStream>(data.data(), data.size()));
    auto object = readSecretKeyRing(bcpg);
    auto* ring = static_cast<PGPSecretKeyRing*>(object.get());
    ASSERT_EQ(ring->getSecretKeys().size(), 2u);
    for (const auto& key : ring->getSecretKeys()) {
        EXPECT_EQ(key.packet().s2kUsage(), 254);
        auto priv = key.extractPrivateKey(unlocker("secret"));
        ASSERT_TRUE(priv);
        EXPECT_EQ(test::numberOf(priv->p) * test::numberOf(priv->q), test::numberOf(priv->n));
        std::string r = outcome(key, unlocker());
        EXPECT_TRUE(isV4Mismatch(r, 20)) << r;
    }
}

}  // namespace
}  // namespace mailunwrap

// Keys of today's kinds, built byte for byte: version 6 packets, ECDH on
// Curve25519Legacy, NIST and brainpool curves, X25519, X448 and the signing
// keys; their refusals, their unlocking, and the protections that are only
// reported. Real keys are in tests/keys/modern_rings_test.cpp.
#include <gtest/gtest.h>

#include <optional>

#include "base/failures.h"
#include "openpgp/bcpg_input_stream.h"
#include "openpgp/pbe_secret_key_decryptor.h"
#include "openpgp/pgp_secret_key.h"
#include "openpgp/signature_packet.h"
#include "support/ec_keys.h"
#include "support/failure_report.h"
#include "support/files.h"
#include "support/key_builder.h"
#include "support/modern_keys.h"
#include "support/packet_builder.h"
#include "support/reference_crypto.h"

namespace mailunwrap {
namespace {

using test::Bytes;
using test::Locking;
using test::ModernKeyPair;

PGPSecretKey secretKey(const Bytes& body) {
    MemoryInputStream in(body.data(), body.size());
    return PGPSecretKey(SecretKeyPacket::read(in, KeyPoints::Checked), false);
}

PGPPublicKey publicKey(const Bytes& body) {
    MemoryInputStream in(body.data(), body.size());
    return PGPPublicKey(PublicKeyPacket::read(in, KeyPoints::Checked), false);
}

PBESecretKeyDecryptor emptyPassphrase() {
    return BcPBESecretKeyDecryptorBuilder(BcPGPDigestCalculatorProvider()).build("");
}

// The key of each kind that decrypts, and the version 6 refusal of the
// legacy OID.
struct EcdhKind {
    const char* name;
    ModernKeyPair (*make)();
    std::optional<EcdhCurve> curve;
    bool v6Allowed;
};
const EcdhKind kEcdhKinds[] = {
    {"X25519", test::x25519Pair, EcdhCurve::kCurve25519, true},
    {"X448", test::x448Pair, EcdhCurve::kX448, true},
    {"Curve25519Legacy", [] { return test::legacyCurve25519Pair(); }, EcdhCurve::kCurve25519, false},
    {"Curve25519Legacy, scalar's high octet 0", [] { return test::legacyCurve25519Pair(true); }, EcdhCurve::kCurve25519,
     false},
    {"P-256", [] { return test::weierstrassEcdhPair("prime256v1"); }, EcdhCurve::kP256, true},
    {"P-384", [] { return test::weierstrassEcdhPair("secp384r1"); }, EcdhCurve::kP384, true},
    {"P-521", [] { return test::weierstrassEcdhPair("secp521r1"); }, EcdhCurve::kP521, true},
    {"brainpoolP256r1", [] { return test::weierstrassEcdhPair("brainpoolP256r1"); }, EcdhCurve::kBrainpoolP256r1, true},
    {"brainpoolP384r1", [] { return test::weierstrassEcdhPair("brainpoolP384r1"); }, EcdhCurve::kBrainpoolP384r1, true},
    {"brainpoolP512r1", [] { return test::weierstrassEcdhPair("brainpoolP512r1"); }, EcdhCurve::kBrainpoolP512r1, true},
};

// Key ID and fingerprint as RFC 9580 §5.5.4 has them for the body's version.
void expectIdentity(const PGPPublicKey& key, const Bytes& body) {
    if (body[0] == 6) {
        const Bytes fp = test::v6Fingerprint(body);
        EXPECT_EQ(key.fingerprint(), fp);
        std::uint64_t high = 0;
        for (int i = 0; i < 8; ++i) high = high << 8 | fp[static_cast<std::size_t>(i)];
        EXPECT_EQ(key.getKeyID(), high);
    } else {
        EXPECT_EQ(key.fingerprint().size(), 20u);
        EXPECT_EQ(key.getKeyID(), test::v4KeyId(body));
    }
}

// Each kind, version 4 and 6, stored in the clear and under the empty
// passphrase: the key loads with its points checked, and unlocking gives
// the scalar as the shared secret's computation takes it, with what the
// derivation of the key-encryption key needs.
TEST(ModernKeys, EcdhKeysUnlockToTheirScalarAndDerivationInputs) {
    for (const EcdhKind& kind : kEcdhKinds) {
        const ModernKeyPair pair = kind.make();
        for (int version : {4, 6}) {
            if (version == 6 && !kind.v6Allowed) continue;
            for (Locking locking : {Locking::None, Locking::EmptyPassphrase}) {
                SCOPED_TRACE(std::string(kind.name) + " v" + std::to_string(version) +
                             (locking == Locking::None ? " clear" : " empty passphrase"));
                const Bytes pub = test::modernPublicKeyBody(version, pair.algorithm, test::keyMaterial(pair));
                const PGPSecretKey key = secretKey(test::modernSecretKeyBody(pub, pair.secretFields, locking));
                expectIdentity(key.publicKey(), pub);
                EXPECT_EQ(key.publicKey().packet().ecdhCurve(), kind.curve);

                const std::optional<PGPPrivateKey> priv = key.extractPrivateKey(emptyPassphrase());
                ASSERT_TRUE(priv);
                EXPECT_EQ(priv->curve, kind.curve);
                EXPECT_TRUE(priv->isEcdh());
                EXPECT_EQ(Bytes(priv->ecScalar.begin(), priv->ecScalar.end()), pair.scalar);
                const bool legacy = pair.publicValue[0] == 0x40 && pair.algorithm == 18;
                EXPECT_EQ(priv->ecPublic,
                          legacy ? Bytes(pair.publicValue.begin() + 1, pair.publicValue.end()) : pair.publicValue);
                EXPECT_EQ(priv->version, version);
                EXPECT_EQ(priv->fingerprint, key.publicKey().fingerprint());
                EXPECT_EQ(priv->keyId, key.getKeyID());
                if (pair.algorithm == 18) {
                    EXPECT_EQ(priv->curveOid, test::oidContents(pair.oid));
                    EXPECT_EQ(priv->kdfHash, 8);
                    EXPECT_EQ(priv->kdfCipher, 7);
                } else {
                    EXPECT_TRUE(priv->curveOid.empty());
                }
            }
        }
    }
}

// EdDSA, Ed25519, Ed448 and ECDSA load (v6 too) and never unlock; a locked
// one fails its check first, as every key does.
TEST(ModernKeys, SigningKeysLoadButNeverUnlock) {
    const test::EcTestKey ecdsa = test::ecTestKey("prime256v1");
    ModernKeyPair p256;
    p256.algorithm = 19;
    p256.oid = ecdsa.oid;
    p256.publicValue = test::octetsOf(ecdsa.point);
    p256.secretFields = test::mpiOf(ecdsa.secret);
    struct Case {
        ModernKeyPair pair;
        int version;
    } cases[] = {{test::signingPair(22), 4}, {test::signingPair(27), 4}, {test::signingPair(27), 6},
                 {test::signingPair(28), 4}, {test::signingPair(28), 6}, {p256, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE("algorithm " + std::to_string(c.pair.algorithm) + " v" + std::to_string(c.version));
        const Bytes pub = test::modernPublicKeyBody(c.version, c.pair.algorithm, test::keyMaterial(c.pair));
        const PGPSecretKey key = secretKey(test::modernSecretKeyBody(pub, c.pair.secretFields));
        expectIdentity(key.publicKey(), pub);
        EXPECT_FALSE(key.publicKey().packet().ecdhCurve());
        if (c.pair.oid.empty()) EXPECT_EQ(key.publicKey().packet().nativeKey(), c.pair.publicValue);
        else EXPECT_EQ(key.publicKey().packet().point(), c.pair.publicValue);
        EXPECT_EQ(test::failureReport([&] { key.extractPrivateKey(emptyPassphrase()); }),
                  "mailunwrap::OpenPgpFailure: unknown public key algorithm encountered");
        const PGPSecretKey locked = secretKey(test::modernSecretKeyBody(pub, c.pair.secretFields, Locking::Passphrase));
        EXPECT_EQ(test::failureReport([&] {
                      locked.extractPrivateKey(emptyPassphrase());
                  }).rfind("mailunwrap::OpenPgpFailure: checksum mismatch at ", 0),
                  0u);
    }
}

// Key material that does not fit: each a report that names it.
TEST(ModernKeys, RefusedKeyMaterial) {
    const ModernKeyPair x = test::x25519Pair();
    const ModernKeyPair legacy = test::legacyCurve25519Pair();
    const ModernKeyPair eddsa = test::signingPair(22);
    const ModernKeyPair p256 = test::weierstrassEcdhPair("prime256v1");
    Bytes offCurve = p256.publicValue;
    offCurve.back() ^= 1;
    ModernKeyPair p256Off = p256;
    p256Off.publicValue = offCurve;
    const Bytes xMaterial = test::keyMaterial(x);
    struct Case {
        const char* what;
        Bytes body;
        std::string report;
    } cases[] = {
        {"v6 material cut short",
         test::modernPublicKeyBody(6, 25, Bytes(xMaterial.begin(), xMaterial.begin() + 20), 12),
         "mailunwrap::EndOfInputFailure"},
        {"v6 length longer than the fields", test::modernPublicKeyBody(6, 25, test::joinBytes({xMaterial, {0}})),
         "mailunwrap::IOFailure: key material length 33 does not match its fields"},
        {"v6 length one less than the fields", test::modernPublicKeyBody(6, 25, xMaterial, -1),
         "mailunwrap::IOFailure: key material length 31 does not match its fields"},
        {"v6 ECDH on Curve25519Legacy", test::modernPublicKeyBody(6, 18, test::keyMaterial(legacy)),
         "mailunwrap::IOFailure: 1.3.6.1.4.1.3029.1.5.1 is a legacy curve, not allowed in a version 6 key"},
        {"v6 EdDSA on Ed25519Legacy", test::modernPublicKeyBody(6, 22, test::keyMaterial(eddsa)),
         "mailunwrap::IOFailure: 1.3.6.1.4.1.11591.15.1 is a legacy curve, not allowed in a version 6 key"},
        {"v6 ECDH point off its curve", test::modernPublicKeyBody(6, 18, test::keyMaterial(p256Off)),
         "mailunwrap::IOFailure: invalid point"},
        {"X448 cut short", test::modernPublicKeyBody(4, 26, Bytes(55, 1)), "mailunwrap::EndOfInputFailure"},
    };
    for (const Case& c : cases) EXPECT_EQ(test::failureReport([&] { publicKey(c.body); }), c.report) << c.what;
}

// Secret fields that cannot be a key of the kind.
TEST(ModernKeys, MalformedSecretsDoNotFormAKey) {
    const ModernKeyPair x = test::x25519Pair();
    const ModernKeyPair legacy = test::legacyCurve25519Pair();
    const ModernKeyPair p256 = test::weierstrassEcdhPair("prime256v1");
    const Bytes xPub6 = test::modernPublicKeyBody(6, 25, test::keyMaterial(x));
    const Bytes legacyPub = test::modernPublicKeyBody(4, 18, test::keyMaterial(legacy));
    const Bytes p256Pub = test::modernPublicKeyBody(4, 18, test::keyMaterial(p256));
    struct Case {
        const char* what;
        Bytes body;
    } cases[] = {
        {"X25519 v6, 31 octets", test::modernSecretKeyBody(xPub6, Bytes(x.scalar.begin(), x.scalar.end() - 1))},
        {"Curve25519Legacy, an MPI of 33 octets",
         test::modernSecretKeyBody(legacyPub, test::mpiOf(test::powerOf2(257) - 1))},
        {"P-256, the scalar 0", test::modernSecretKeyBody(p256Pub, {0, 0})},
        {"P-256, a scalar longer than the field",
         test::modernSecretKeyBody(p256Pub, test::mpiOf(test::powerOf2(260) - 1))},
    };
    for (const Case& c : cases)
        EXPECT_EQ(test::failureReport([&] { secretKey(c.body).extractPrivateKey(emptyPassphrase()); }),
                  "mailunwrap::OpenPgpFailure: Exception constructing key")
            << c.what;
}

// AEAD (usage 253) and Argon2 (S2K type 4), as RFC 9580 keys under a
// passphrase have them: read, said, never unlocked.
TEST(ModernKeys, AeadAndArgon2ProtectionsAreReadAndNotUnlocked) {
    const ModernKeyPair x = test::x25519Pair();
    for (int version : {4, 6}) {
        const Bytes pub = test::modernPublicKeyBody(version, 25, test::keyMaterial(x));
        const PGPSecretKey aead = secretKey(test::modernSecretKeyBody(pub, x.secretFields, Locking::Aead));
        const PGPSecretKey argon2 = secretKey(test::modernSecretKeyBody(pub, x.secretFields, Locking::Argon2));
        SCOPED_TRACE(version);
        EXPECT_EQ(aead.packet().s2kUsage(), 253);
        EXPECT_EQ(aead.packet().encAlgorithm(), 9);
        EXPECT_EQ(aead.packet().aeadAlgorithm(), 2);
        ASSERT_NE(argon2.packet().s2k(), nullptr);
        EXPECT_EQ(argon2.packet().s2k()->type, 4);
        EXPECT_EQ(argon2.packet().s2k()->argon2MemoryExponent, 21);
        EXPECT_EQ(argon2.packet().iv().size(), 16u);
        EXPECT_EQ(test::failureReport([&] { aead.extractPrivateKey(emptyPassphrase()); }),
                  "mailunwrap::OpenPgpFailure: cannot unlock a key protected with AEAD (S2K usage 253)");
        EXPECT_EQ(test::failureReport([&] { argon2.extractPrivateKey(emptyPassphrase()); }),
                  "mailunwrap::OpenPgpFailure: cannot unlock a key protected with Argon2 (S2K type 4)");
    }
}

// The bodies of the signature packets in a file of packets.
std::vector<Bytes> signatureBodies(const Bytes& data) {
    BcpgInputStream in(std::make_unique<MemoryInputStream>(data.data(), data.size()));
    std::vector<Bytes> bodies;
    while (auto h = in.readPacketHeader()) {
        Bytes body;
        std::uint8_t buf[4096];
        for (std::size_t got; (got = h->body->read(buf, sizeof buf)) != 0;) body.insert(body.end(), buf, buf + got);
        if (h->tag == 2) bodies.push_back(std::move(body));
    }
    return bodies;
}

// OpenPGP.js's version 6 signatures (the self-signatures of a v6 key, by
// its Ed25519 primary): read with their salt and issuer, written back octet
// for octet.
TEST(SignatureV6, RealSignaturesAreReadAndWrittenBackAsTheyCame) {
    const std::vector<Bytes> bodies = signatureBodies(test::readFile(test::dataPath("modern/ojs-v6-x25519.sec")));
    ASSERT_FALSE(bodies.empty());
    for (const Bytes& body : bodies) {
        MemoryInputStream in(body.data(), body.size());
        const SignaturePacket sig = SignaturePacket::read(in);
        EXPECT_EQ(sig.version(), 6);
        EXPECT_EQ(sig.keyAlgorithm(), 27);
        // SHA-512's salt has 32 octets, SHA-256's 16 (RFC 9580 §9.5).
        EXPECT_EQ(sig.salt().size(), sig.hashAlgorithm() == 10 ? 32u : 16u);
        EXPECT_EQ(sig.keyId(), 0x273E0E307D578AF3u);
        EXPECT_EQ(sig.creationTime(), 1577836800u);
        VectorOutputStream out;
        sig.encodeBody(out);
        EXPECT_EQ(out.bytes(), body);
    }
}

// A version 6 subpacket area's four-octet length is taken as the data backs
// it: one that claims 4 GiB in a short body ends the read, without asking
// for the memory first.
TEST(SignatureV6, AreaLengthBeyondTheBodyIsTheEndOfTheData) {
    const Bytes body{6, 0x13, 27, 10, 0xff, 0xff, 0xff, 0xff, 1, 2, 3};
    MemoryInputStream in(body.data(), body.size());
    EXPECT_EQ(test::failureReport([&] { SignaturePacket::read(in); }), "mailunwrap::EndOfInputFailure");
}

}  // namespace
}  // namespace mailunwrap

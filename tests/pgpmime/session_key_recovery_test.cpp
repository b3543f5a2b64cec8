// Session key recovery and unpacking on precisely malformed messages made by
// the packet builder.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/failures.h"
#include "keys/secret_key_rings.h"
#include "openpgp/pbe_secret_key_decryptor.h"
#include "pgpmime/armored_payload.h"
#include "pgpmime/plaintext_unpacker.h"
#include "pgpmime/session_key_recovery.h"
#include "support/failure_report.h"
#include "support/files.h"
#include "support/packet_builder.h"

namespace mailunwrap {
namespace {

using namespace test;

// "false", "fail: <report>" or "ok: <plaintext>" followed by " sigs:" and the
// hash algorithm of each collected signature.
std::string run(const Bytes& ring, const Bytes& binaryPayload) {
    TempDir dir;
    writeFile(dir.path() + "/ring", ring);
    try {
        PGPSecretKeyRingCollection skrc = loadSecretKeyRings(dir.path() + "/ring");
        auto payload = readArmoredPayload(std::make_unique<SharedBytesInputStream>(
            std::make_shared<std::vector<std::uint8_t>>(bytesOf(armor(binaryPayload)))));
        if (!payload) return "false";
        PBESecretKeyDecryptor unlocker = BcPBESecretKeyDecryptorBuilder(BcPGPDigestCalculatorProvider()).build("");
        UnlockedKeys keys(unlocker);
        auto opened = recoverSessionKey(*payload->list, skrc, keys);
        if (!opened) return "false";
        auto unpacked = unpackPlaintext(std::move(opened->plaintext));
        if (!unpacked) return "false";
        std::string r =
            "ok: " + std::string(reinterpret_cast<const char*>(unpacked->plaintext.data()), unpacked->plaintext.size());
        r += " sigs:";
        for (const auto& s : unpacked->signatures) r += " " + std::to_string(s.getHashAlgorithm());
        return r;
    } catch (const Failure& f) {
        return "fail: " + f.report();
    }
}

const BuilderKey& k0() { return rsaKey(0); }
const BuilderKey& k1() { return rsaKey(1); }
const BuilderKey& k2() { return rsaKey(2); }
Bytes ringOf(std::initializer_list<const BuilderKey*> keys) {
    Bytes all;
    for (const BuilderKey* k : keys) {
        Bytes r = keyRing(*k);
        all.insert(all.end(), r.begin(), r.end());
    }
    return all;
}

const Bytes& helloLiteral() {
    static const Bytes b = literalPacket("hello");
    return b;
}
const Bytes& sessionKey() {
    static const Bytes b = randomSessionKey(9);
    return b;
}
#define kHello helloLiteral()
#define kSk sessionKey()

Bytes data(const Bytes& inner = kHello) { return encryptedDataPacket(true, 9, kSk, inner); }
Bytes entry(const BuilderKey& k, std::uint64_t id, int checksumDelta = 0) {
    return pkeskPacket(k, id, sessionBlock(9, kSk, checksumDelta));
}

TEST(SessionKeyRecovery, KeyIdPass) {
    Bytes ring = ringOf({&k0()});
    // An entry for a key no ring holds, then ours.
    EXPECT_EQ(run(ring, joinBytes({entry(k1(), k1().keyId()), entry(k0(), k0().keyId()), data()})), "ok: hello sigs:");
    // A password entry before the entry that opens ends the run; after it,
    // it is never reached.
    EXPECT_EQ(run(ring, joinBytes({skeskPacket(), entry(k0(), k0().keyId()), data()}))
                  .rfind("fail: mailunwrap::TypeMismatchFailure", 0),
              0u);
    EXPECT_EQ(run(ring, joinBytes({entry(k0(), k0().keyId()), skeskPacket(), data()})), "ok: hello sigs:");
    // A checksum off by one is reported.
    EXPECT_EQ(run(ring, joinBytes({entry(k0(), k0().keyId(), 1), data()})),
              "fail: mailunwrap::KeyValidationFailure: key checksum failed");
    // A key ID whose top bit is set is an ordinary ID.
    BuilderKey top = withTopBitKeyId(k0());
    EXPECT_EQ(run(keyRing(top), joinBytes({entry(top, top.keyId()), data()})), "ok: hello sigs:");
    // No key of the user at all: silent.
    EXPECT_EQ(run(ring, joinBytes({entry(k1(), k1().keyId()), data()})), "false");
}

TEST(SessionKeyRecovery, WildcardPass) {
    // Only the third key opens the entry; the first two fail silently.
    EXPECT_EQ(run(ringOf({&k0(), &k1(), &k2()}), joinBytes({entry(k2(), 0), data()})), "ok: hello sigs:");
    // With an entry for an unknown ID beside it, the wildcard pass still runs.
    EXPECT_EQ(run(ringOf({&k0()}), joinBytes({entry(k0(), 0), entry(k1(), k1().keyId()), data()})), "ok: hello sigs:");
    // When a ring holds the other entry's key ID, the wildcard pass never
    // runs: that entry decides (here with a bad checksum).
    EXPECT_EQ(run(ringOf({&k0(), &k1()}), joinBytes({entry(k0(), 0), entry(k1(), k1().keyId(), 1), data()})),
              "fail: mailunwrap::KeyValidationFailure: key checksum failed");
    // A bad checksum is dropped in the wildcard pass, and nothing else opens.
    EXPECT_EQ(run(ringOf({&k0()}), joinBytes({entry(k0(), 0, 1), data()})), "false");
}

// Each secret key is unlocked once in a run, however many entries the
// wildcard pass tries it on: the ones that unlock, and the ones whose
// failure (a passphrase) is kept and raised again when they are asked for.
TEST(SessionKeyRecovery, WildcardPassUnlocksEachKeyOnce) {
    RingOptions withSubkey;
    withSubkey.subkeys = {&k2()};
    // protected.sec's two keys, locked by a passphrase, then k0, then k1
    // with k2 as its subkey: five secret keys.
    const Bytes ring = joinBytes({readFile(dataPath("gpg/protected.sec")), ringOf({&k0()}), keyRing(k1(), withSubkey)});
    // Six hidden entries for a key the ring does not hold: every key is
    // tried on each, and none opens one.
    const Bytes block = sessionBlock(9, kSk);
    const Bytes stranger = pkeskPacket(rsaKey(3), 0, block);
    const Bytes payload = joinBytes({stranger, stranger, stranger, stranger, stranger, stranger, data()});

    TempDir dir;
    writeFile(dir.path() + "/ring", ring);
    PGPSecretKeyRingCollection skrc = loadSecretKeyRings(dir.path() + "/ring");
    auto armored = readArmoredPayload(
        std::make_unique<SharedBytesInputStream>(std::make_shared<std::vector<std::uint8_t>>(bytesOf(armor(payload)))));
    ASSERT_TRUE(armored);
    PBESecretKeyDecryptor unlocker = BcPBESecretKeyDecryptorBuilder(BcPGPDigestCalculatorProvider()).build("");
    UnlockedKeys keys(unlocker);
    EXPECT_FALSE(recoverSessionKey(*armored->list, skrc, keys));
    EXPECT_EQ(keys.unlockings(), 5u);

    // Asked again, each key gives what it gave the first time.
    const PGPSecretKey& locked = skrc.getKeyRings().at(0)->getSecretKeys().at(0);
    const PGPSecretKey& open = skrc.getKeyRings().at(1)->getSecretKeys().at(0);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(failureReport([&] { keys.unlock(locked); }),
                  "mailunwrap::OpenPgpFailure: checksum mismatch at 0 of 20");
        EXPECT_EQ(keys.unlock(open), keys.unlock(open));
        ASSERT_NE(keys.unlock(open), nullptr);
        EXPECT_EQ(keys.unlock(open)->keyId, k0().keyId());
    }
    EXPECT_EQ(keys.unlockings(), 5u);
}

// The key that opened the entry, by ID (0: nothing opened).
std::uint64_t openingKeyId(const Bytes& ring, const Bytes& binaryPayload) {
    TempDir dir;
    writeFile(dir.path() + "/ring", ring);
    PGPSecretKeyRingCollection skrc = loadSecretKeyRings(dir.path() + "/ring");
    auto payload = readArmoredPayload(std::make_unique<SharedBytesInputStream>(
        std::make_shared<std::vector<std::uint8_t>>(bytesOf(armor(binaryPayload)))));
    PBESecretKeyDecryptor unlocker = BcPBESecretKeyDecryptorBuilder(BcPGPDigestCalculatorProvider()).build("");
    UnlockedKeys keys(unlocker);
    auto opened = recoverSessionKey(*payload->list, skrc, keys);
    return opened ? opened->key->getKeyID() : 0;
}

TEST(SessionKeyRecovery, OpenedEntryNamesItsKey) {
    EXPECT_EQ(openingKeyId(ringOf({&k0(), &k1(), &k2()}), joinBytes({entry(k2(), 0), data()})), k2().keyId());
    EXPECT_EQ(
        openingKeyId(ringOf({&k0(), &k1()}), joinBytes({entry(k2(), k2().keyId()), entry(k1(), k1().keyId()), data()})),
        k1().keyId());
}

TEST(SessionKeyRecovery, SymmetricAlgorithms) {
    Bytes ring = ringOf({&k0()});
    for (int alg : {1, 5, 11, 12, 13}) {
        Bytes sk = randomSessionKey(alg);
        EXPECT_EQ(run(ring, joinBytes({pkeskPacket(k0(), k0().keyId(), sessionBlock(alg, sk)),
                                       encryptedDataPacket(true, alg, sk, kHello)})),
                  "fail: mailunwrap::OpenPgpFailure: cannot recognise cipher")
            << alg;
    }
}

TEST(SessionKeyRecovery, DataPacketFaults) {
    Bytes ring = ringOf({&k0()});
    DataOptions wrongRepeat;
    wrongRepeat.wrongRepeat = true;
    EXPECT_EQ(run(ring, joinBytes({entry(k0(), k0().keyId()), encryptedDataPacket(true, 9, kSk, kHello, wrongRepeat)})),
              "ok: hello sigs:");
    DataOptions tampered;
    tampered.tamperMdc = true;
    EXPECT_EQ(run(ring, joinBytes({entry(k0(), k0().keyId()), encryptedDataPacket(true, 9, kSk, kHello, tampered)}))
                  .rfind("fail: mailunwrap::OpenPgpFailure: integrity check failed", 0),
              0u);
    DataOptions shortData;
    shortData.truncateTo = 10;
    EXPECT_EQ(run(ring, joinBytes({entry(k0(), k0().keyId()), encryptedDataPacket(true, 9, kSk, kHello, shortData)})),
              "fail: mailunwrap::OpenPgpFailure: Exception starting decryption");
}

// Data without integrity protection is refused once a key has unwrapped a
// session key whose checksum holds, before any of it is decrypted: tag 9
// under every cipher, bodies of tags 0, 8 and 11, and a session key that
// names no cipher, whatever the data packet. The key that unwrapped it is
// the recipient, so the refusal ends the run in the wildcard pass too.
TEST(SessionKeyRecovery, DataWithoutIntegrityProtectionIsRefused) {
    const std::string refused = "fail: mailunwrap::OpenPgpFailure: encrypted data without integrity protection refused";
    const Bytes inner = compressedPacket(2, kHello);
    struct Case {
        std::string name;
        int algorithm;
        std::function<Bytes(const Bytes& sessionKey)> dataPacket;
    };
    std::vector<Case> cases;
    for (int algorithm : {2, 3, 4, 6, 7, 8, 9, 10}) {
        cases.push_back({"tag 9 under algorithm " + std::to_string(algorithm), algorithm,
                         [&, algorithm](const Bytes& sk) { return encryptedDataPacket(false, algorithm, sk, inner); }});
    }
    cases.push_back({"a tag 0 body", 9, [](const Bytes&) { return framedPacket(0, Bytes(40, 0x5A)); }});
    cases.push_back({"a tag 8 body", 9, [&](const Bytes&) { return inner; }});
    cases.push_back({"a tag 11 body", 9, [](const Bytes&) { return literalPacket("not encrypted at all"); }});
    cases.push_back(
        {"algorithm 0, tag 18", 0, [&](const Bytes& sk) { return encryptedDataPacket(true, 0, sk, inner); }});
    cases.push_back(
        {"algorithm 0, tag 9", 0, [&](const Bytes& sk) { return encryptedDataPacket(false, 0, sk, inner); }});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes sk = randomSessionKey(c.algorithm == 0 ? 9 : c.algorithm);
        const Bytes block = sessionBlock(c.algorithm, sk);
        // Key-ID pass.
        EXPECT_EQ(run(ringOf({&k0()}), joinBytes({pkeskPacket(k0(), k0().keyId(), block), c.dataPacket(sk)})), refused);
        // Wildcard pass: k1 fails silently, k0 unwraps the session key and
        // the run ends there, the second entry (k1's own) not tried.
        EXPECT_EQ(run(ringOf({&k1(), &k0()}),
                      joinBytes({pkeskPacket(k0(), 0, block), pkeskPacket(k1(), 0, block), c.dataPacket(sk)})),
                  refused);
    }
    // A session key that does not unwrap is still only a failed attempt.
    EXPECT_EQ(run(ringOf({&k0()}), joinBytes({entry(k0(), 0, 1), encryptedDataPacket(false, 9, kSk, kHello)})),
              "false");
}

struct UnpackCase {
    const char* name;
    std::function<Bytes()> inner;  // built when the test runs, not at start-up
    std::string expect;
};

class Unpacking : public ::testing::TestWithParam<UnpackCase> {};

TEST_P(Unpacking, Outcome) {
    const UnpackCase& c = GetParam();
    EXPECT_EQ(run(ringOf({&k0()}), joinBytes({entry(k0(), k0().keyId()), data(c.inner())})), c.expect) << c.name;
}

Bytes sig(int hash) {
    SignatureSpec s;
    s.hashAlgo = hash;
    return signaturePacket(s);
}
Bytes ops() { return onePassSignaturePacket(0, 8, 1, 0x0102030405060708ULL); }
RingOptions publicRing() {
    RingOptions o;
    o.secret = false;
    o.selfSignatures = false;
    return o;
}
Bytes lit(std::size_t n) { return literalPacket(Bytes(n, 'x')); }
Bytes corruptBzip2() {
    Bytes c = compress(3, bytesOf(std::string(5000, 'a') + "tail"));
    c[c.size() / 2] ^= 0x55;
    return compressedPacketRaw(3, c);
}
Bytes truncatedZlib() {
    Bytes c = compress(2, literalPacket(Bytes(100000, 0x7a)));
    c.resize(c.size() / 2);
    return compressedPacketRaw(2, c);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Unpacking,
    ::testing::Values(UnpackCase{"empty", [] { return Bytes(); }, "ok:  sigs:"},
                      UnpackCase{"two literals joined",
                                 [] {
                                     return joinBytes({literalPacket("ab"), literalPacket("cd")});
                                 },
                                 "ok: abcd sigs:"},
                      UnpackCase{"signed",
                                 [] {
                                     return joinBytes({ops(), ops(), kHello, sig(8), sig(2), sig(10)});
                                 },
                                 "ok: hello sigs: 8 2 10"},
                      UnpackCase{"signature runs before and after",
                                 [] {
                                     return joinBytes({sig(2), kHello, sig(8)});
                                 },
                                 "ok: hello sigs: 2 8"},
                      UnpackCase{"zlib with signatures",
                                 [] {
                                     return compressedPacket(2, joinBytes({ops(), kHello, sig(8)}));
                                 },
                                 "ok: hello sigs: 8"},
                      UnpackCase{"zip", [] { return compressedPacket(1, kHello); }, "ok: hello sigs:"},
                      UnpackCase{"bzip2", [] { return compressedPacket(3, kHello); }, "ok: hello sigs:"},
                      UnpackCase{"uncompressed", [] { return compressedPacket(0, kHello); }, "ok: hello sigs:"},
                      UnpackCase{"empty decompressed stream", [] { return compressedPacket(2, {}); }, "false"},
                      UnpackCase{"compressed first inside compressed",
                                 [] { return compressedPacket(1, compressedPacket(1, kHello)); }, "false"},
                      UnpackCase{"compressed after one-pass inside compressed",
                                 [] {
                                     return compressedPacket(1, joinBytes({ops(), compressedPacket(2, kHello)}));
                                 },
                                 "ok: hello sigs:"},
                      UnpackCase{"literal then compressed",
                                 [] {
                                     return joinBytes({literalPacket("a"), compressedPacket(1, literalPacket("b"))});
                                 },
                                 "ok: ab sigs:"},
                      UnpackCase{"packets after compressed never read",
                                 [] {
                                     return joinBytes({compressedPacket(1, kHello), sig(8), markerPacket()});
                                 },
                                 "ok: hello sigs:"},
                      UnpackCase{"marker",
                                 [] {
                                     return joinBytes({markerPacket(), kHello});
                                 },
                                 "false"},
                      UnpackCase{"public key ring",
                                 [] {
                                     return joinBytes({kHello, keyRing(rsaKey(1), publicRing())});
                                 },
                                 "false"},
                      UnpackCase{"compression 4", [] { return compressedPacketRaw(4, Bytes(10, 1)); },
                                 "fail: mailunwrap::OpenPgpFailure: can't recognise compression algorithm: 4"},
                      UnpackCase{"tag 9 inside",
                                 [] {
                                     return joinBytes({kHello, framedPacket(9, Bytes(20, 0))});
                                 },
                                 "fail: mailunwrap::IOFailure: unknown object in stream: 9"},
                      UnpackCase{"truncated zlib", [] { return truncatedZlib(); },
                                 "fail: mailunwrap::EndOfInputFailure: Unexpected end of ZIP input stream"},
                      UnpackCase{"corrupt bzip2", [] { return corruptBzip2(); },
                                 "fail: mailunwrap::IOFailure: CRC Error"},
                      UnpackCase{"nesting beyond the limit", [] { return nestedCompressed(40, kHello, 1, ops()); },
                                 "fail: mailunwrap::OpenPgpFailure: compressed data nested more than 32 levels deep"},
                      UnpackCase{"nesting within the limit", [] { return nestedCompressed(30, kHello, 1, ops()); },
                                 "ok: hello sigs:"}));

TEST(UnpackingSizes, LiteralBodiesAroundTheCopyBuffer) {
    for (std::size_t n : {0u, 65535u, 65536u, 65537u, 300000u}) {
        std::string r = run(ringOf({&k0()}), joinBytes({entry(k0(), k0().keyId()), data(lit(n))}));
        EXPECT_EQ(r, "ok: " + std::string(n, 'x') + " sigs:") << n;
    }
}

}  // namespace
}  // namespace mailunwrap

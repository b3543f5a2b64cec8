// Checks the test-support builders against gpg: what gpg reads from them is
// what the builders meant to write.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/files.h"
#include "support/gpg.h"
#include "support/packet_builder.h"
#include "support/pgp_mime_builder.h"
#include "support/test_armor.h"

namespace mailunwrap::test {
namespace {

// Runs gpg over what the test-support builders write and checks that gpg reads back the intended
// content. The BuilderAgainstGpg fixture imports one builder ring for each test, so its RSA and
// ElGamal subkeys can decrypt builder messages; cases cover ciphers, compression, framing,
// breaking hooks, shared session keys and a real signature. Armor and the PGP/MIME fixtures are
// also run through gpg, while packet length headers and the PGP/MIME envelope are compared octet
// for octet without gpg. hexKeyId gives the 16 uppercase hex digits that gpg's colon listing uses
// for a key ID.
std::string hexKeyId(std::uint64_t id) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(id));
    return buf;
}

// A home holding the builder's ring: RSA primary, RSA and ElGamal subkeys.
class BuilderAgainstGpg : public ::testing::Test {
protected:
    // The ring has primary rsaKey(0) and subkeys rsaKey(1) and elgamalKey(0), with secret packets
    // and self-signatures by default. The decrypting tests below depend on these two subkeys being
    // present.
    void SetUp() override {
        MU_REQUIRE_GPG();
        RingOptions ring;
        ring.subkeys = {&rsaKey(1), &elgamalKey(0)};
        GpgResult r = gpg.importKey(keyRing(rsaKey(0), ring));
        ASSERT_TRUE(r.ok()) << r.err;
    }
    Gpg gpg;
};

TEST_F(BuilderAgainstGpg, RingImportsWithAllSecretKeys) {
    GpgResult r = gpg.run({"--with-colons", "--list-secret-keys"});
    ASSERT_TRUE(r.ok()) << r.err;
    for (const BuilderKey* k : {&rsaKey(0), &rsaKey(1), &elgamalKey(0)}) {
        // "sec"/"ssb" lines: field 5 is the key ID; a secret that gpg holds
        // is not marked "#" (missing) in field 15.
        EXPECT_NE(r.out.find(":" + hexKeyId(k->keyId()) + ":"), std::string::npos) << r.out;
    }
    EXPECT_EQ(r.out.find(":#:"), std::string::npos) << r.out;
    GpgResult sigs = gpg.run({"--check-sigs", hexKeyId(rsaKey(0).keyId())});
    EXPECT_TRUE(sigs.ok()) << sigs.err;
    EXPECT_EQ(sigs.out.find("sig-"), std::string::npos) << sigs.out;  // no bad self-signature
}

TEST_F(BuilderAgainstGpg, EncryptedMessagesDecryptToTheLiteralBody) {
    const Bytes text = bytesOf("Content-Type: text/plain\r\n\r\nbuilder body\r\n");
    const Bytes big(70000, 'x');
    const Bytes textLf = bytesOf("Content-Type: text/plain\n\nbuilder body\n");  // gpg writes text mode with LF
    struct Case {
        const char* name;
        const BuilderKey* key;
        EncryptOptions options;
        Bytes inner;
        Bytes expected;
    };
    // Only the cipher and the choice of tag 18 or tag 9 vary. Key ID, PKCS#1, data and armor
    // options keep their defaults.
    auto opts = [](int algo, bool integrity) {
        EncryptOptions o;
        o.symAlgo = algo;
        o.integrity = integrity;
        return o;
    };
    // The encrypted packet uses 1024-octet partial chunks, and the literal inside it uses
    // 512-octet ones. The 70000-octet body spans many chunks at both levels: 70000 / 512 gives 136
    // full chunks and a final 368.
    EncryptOptions partial = opts(9, true);
    partial.data.format = {Framing::Partial, 1024};
    // A tag 9 packet with an old 4-octet header. The literal inside is text mode ('t') with a file
    // name, a date and an old 2-octet header.
    EncryptOptions oldFraming = opts(7, false);
    oldFraming.data.format = {Framing::Old4, 0};
    const Case cases[] = {
        {"aes256", &rsaKey(1), opts(9, true), literalPacket(text), text},
        {"aes128 elgamal", &elgamalKey(0), opts(7, true), literalPacket(text), text},
        {"aes192", &rsaKey(1), opts(8, true), literalPacket(text), text},
        {"cast5 no mdc", &rsaKey(1), opts(3, false), literalPacket(text), text},
        {"3des no mdc", &rsaKey(1), opts(2, false), literalPacket(text), text},
        {"blowfish", &rsaKey(1), opts(4, true), literalPacket(text), text},
        {"twofish", &rsaKey(1), opts(10, true), literalPacket(text), text},
        {"zip", &rsaKey(1), opts(9, true), compressedPacket(1, literalPacket(text)), text},
        {"zlib", &rsaKey(1), opts(9, true), compressedPacket(2, literalPacket(text)), text},
        {"bzip2", &rsaKey(1), opts(9, true), compressedPacket(3, literalPacket(big)), big},
        {"partial lengths", &rsaKey(1), partial, literalPacket(big, 'b', "", 0, {Framing::Partial, 512}), big},
        {"old framing aes128 no mdc", &rsaKey(1), oldFraming,
         literalPacket(text, 't', "name.txt", 1577836800, {Framing::Old2, 0}), textLf},
    };
    for (const Case& c : cases) {
        GpgResult r = gpg.decrypt(encryptToKey(*c.key, c.inner, c.options), {"--ignore-mdc-error"});
        EXPECT_TRUE(r.ok()) << c.name << ": " << r.err;
        // EXPECT_TRUE on the comparison means a mismatch prints only the case name, not two
        // 70000-octet strings.
        EXPECT_TRUE(r.out == stringOf(c.expected)) << c.name;
    }
}

// Each of the three hooks breaks one check: a session-key checksum off by one, a flipped MDC bit,
// or PKCS#1 block type 0x01 where 0x02 belongs. decrypt runs without extra options here, so each
// one must fail.
TEST_F(BuilderAgainstGpg, BreakingHooksAreNoticedByGpg) {
    const Bytes inner = literalPacket(bytesOf("body"));
    EncryptOptions checksum;
    checksum.checksumDelta = 1;
    EncryptOptions mdc;
    mdc.data.tamperMdc = true;
    EncryptOptions blockType;
    blockType.pkcs1.blockType = 0x01;
    for (const EncryptOptions* o : {&checksum, &mdc, &blockType}) {
        GpgResult r = gpg.decrypt(encryptToKey(rsaKey(1), inner, *o));
        EXPECT_FALSE(r.ok()) << r.err;
    }
    // Wrong prefix repeat octets do not stop gpg with a public-key session key.
    EncryptOptions repeat;
    repeat.data.wrongRepeat = true;
    EXPECT_EQ(gpg.decrypt(encryptToKey(rsaKey(1), inner, repeat)).out, "body");
}

// The ElGamal entry comes first and names no recipient (key ID 0), while the RSA entry names its
// own key. Both wrap the same AES-128 (7) session block.
TEST_F(BuilderAgainstGpg, SeveralEntriesShareOneSessionKey) {
    const Bytes sk = randomSessionKey(7);
    const Bytes block = sessionBlock(7, sk);
    const Bytes msg = joinBytes({pkeskPacket(elgamalKey(0), 0, block), pkeskPacket(rsaKey(1), rsaKey(1).keyId(), block),
                                 encryptedDataPacket(true, 7, sk, literalPacket("two entries"))});
    GpgResult r = gpg.decrypt(armor(msg));
    EXPECT_TRUE(r.ok()) << r.err;
    EXPECT_EQ(r.out, "two entries");
}

// The one-pass packet, the literal and the signature agree on hash 8 and public-key algorithm 1,
// and the primary rsaKey(0) signs. All three are zlib-compressed and encrypted to subkey
// rsaKey(1). Status lines go to descriptor 2, so GOODSIG is searched for in r.err.
TEST_F(BuilderAgainstGpg, RealSignatureVerifies) {
    const Bytes body = bytesOf("signed\r\nbody\r\n");
    const Bytes inner = joinBytes(
        {onePassSignaturePacket(0, 8, 1, rsaKey(0).keyId()), literalPacket(body), signDocument(rsaKey(0), 8, body)});
    GpgResult r = gpg.run({"--status-fd", "2", "--decrypt"}, encryptToKey(rsaKey(1), compressedPacket(2, inner)));
    EXPECT_TRUE(r.ok()) << r.err;
    EXPECT_NE(r.err.find("GOODSIG " + hexKeyId(rsaKey(0).keyId())), std::string::npos) << r.err;
}

TEST(TestArmor, GpgDearmorsItAndRejectsABadChecksum) {
    MU_REQUIRE_GPG();
    Gpg gpg;
    const Bytes data = randomBytes(1000);
    for (bool crlf : {false, true}) {
        ArmorOptions o;
        o.crlf = crlf;
        o.headers = {{"Comment", "builder"}};
        GpgResult r = gpg.dearmor(armor(data, o));
        EXPECT_TRUE(r.ok()) << r.err;
        EXPECT_TRUE(r.out == stringOf(data)) << "crlf " << crlf;
    }
    ArmorOptions bad;
    bad.wrongChecksum = true;
    EXPECT_FALSE(gpg.dearmor(armor(data, bad)).ok());
    EXPECT_EQ(crc24(bytesOf("")), 0xB704CEu);
}

TEST(PacketFraming, LengthForms) {
    const Bytes body(300, 'a');
    struct Case {
        Framing framing;
        Bytes header;
    };
    // 300 is above 191, so even the shortest new-format length takes two octets.
    const Case cases[] = {
        {Framing::NewMinimal, {0xCB, 0xC0, 0x6C}}, {Framing::New5, {0xCB, 0xFF, 0, 0, 0x01, 0x2C}},
        {Framing::Old2, {0xAD, 0x01, 0x2C}},       {Framing::Old4, {0xAE, 0, 0, 0x01, 0x2C}},
        {Framing::OldIndeterminate, {0xAF}},
    };
    for (const Case& c : cases) {
        Bytes p = framedPacket(11, body, {c.framing, 0});
        EXPECT_EQ(Bytes(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(c.header.size())), c.header);
        EXPECT_EQ(p.size(), c.header.size() + body.size());
    }
    // 300 octets in 128-octet chunks: 128, 128, then a final 44.
    Bytes p = framedPacket(11, body, {Framing::Partial, 128});
    ASSERT_EQ(p.size(), 1 + 3 + 300u);
    // 224 + 7 is a partial length octet for 2^7 = 128 octets. The next length octet sits at 2 +
    // 128, and the final one-octet length 44 sits at 3 + 256. That gives 1 tag octet, 3 length
    // octets and 300 body octets.
    EXPECT_EQ(p[1], 224 + 7);
    EXPECT_EQ(p[2 + 128], 224 + 7);
    EXPECT_EQ(p[3 + 256], 44);
}

// After both secret key files are imported, each fixture message in the data directory must
// decrypt to its matching .txt entity. For msg-hidden, only the output is compared, not whether
// gpg reports success.
TEST(PgpMimeBuilder, GpgFixturesAreTheEntities) {
    MU_REQUIRE_GPG();
    Gpg gpg;
    ASSERT_TRUE(gpg.importKeyFile(dataPath("gpg/both.sec")).ok());
    ASSERT_TRUE(gpg.importKeyFile(dataPath("gpg/rsa.sec")).ok());
    const char* entities[] = {"plain-ascii", "utf8", "nocharset-8bit", "longline", "mixed", "base64-body"};
    for (const char* e : entities) {
        GpgResult r = gpg.decrypt(readFileString(dataPath(std::string("gpg/msg-") + e + ".asc")));
        EXPECT_TRUE(r.ok()) << e << ": " << r.err;
        EXPECT_EQ(r.out, readFileString(dataPath(std::string("gpg/") + e + ".txt"))) << e;
    }
    GpgResult hidden = gpg.decrypt(readFileString(dataPath("gpg/msg-hidden.asc")));
    EXPECT_EQ(hidden.out, readFileString(dataPath("gpg/plain-ascii.txt")));
}

TEST(PgpMimeBuilder, MessageShape) {
    PgpMimeOptions o;
    // With eol set to LF, the CR LF armor passed in must come out with no CR anywhere. Resetting
    // messageId drops that field, and the default Content-Type folds before boundary.
    o.eol = "\n";
    o.messageId.reset();
    const std::string m = pgpMimeMessage("-----BEGIN PGP MESSAGE-----\r\n\r\nAAAA\r\n-----END PGP MESSAGE-----\r\n", o);
    EXPECT_EQ(m.find('\r'), std::string::npos);
    EXPECT_EQ(m.find("Message-ID"), std::string::npos);
    EXPECT_NE(m.find("Content-Type: multipart/encrypted; protocol=\"application/pgp-encrypted\";\n boundary=\""
                     "=-=fixture-boundary=-=\"\n"),
              std::string::npos);
    EXPECT_NE(m.find("\n\nVersion: 1\n\n--=-=fixture-boundary=-=\nContent-Type: application/octet-stream"),
              std::string::npos);
    EXPECT_NE(m.find("-----END PGP MESSAGE-----\n\n--=-=fixture-boundary=-=--\n"), std::string::npos);
}

}  // namespace
}  // namespace mailunwrap::test
